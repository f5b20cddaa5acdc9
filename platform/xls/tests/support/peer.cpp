#include "peer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef XLSTEST_SCRIPT_DIR
#error "XLSTEST_SCRIPT_DIR must name the folder of the Python helpers"
#endif

namespace xlstest {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "xlstest.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int run(const std::string& command, std::string* out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int runPython(const std::string& script, const std::vector<std::string>& args, std::string* out)
{
    std::string path = script.find('/') == std::string::npos ? std::string(XLSTEST_SCRIPT_DIR) + "/" + script : script;
    std::string cmd = "/usr/bin/python3 " + quote(path);
    for (const std::string& a : args)
        cmd += " " + quote(a);
    return run(cmd, out);
}

Json xlrdDump(const std::string& xls_path, std::string* diagnostics)
{
    std::string out;
    int rc = runPython("xlrd_dump.py", {xls_path}, &out);
    if (diagnostics)
        *diagnostics = out;
    if (rc != 0)
        return nullptr;
    return Json(cJSON_Parse(out.c_str()));
}

int jsonInt(cJSON* object, const char* key)
{
    return cJSON_GetObjectItem(object, key)->valueint;
}

std::string jsonText(cJSON* object, const char* key)
{
    cJSON* v = cJSON_GetObjectItem(object, key);
    return cJSON_IsString(v) ? v->valuestring : std::string();
}

cJSON* jsonCell(cJSON* sheet, int row, int col)
{
    cJSON* c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(sheet, "cells"))
    {
        if (jsonInt(c, "row") == row && jsonInt(c, "col") == col)
            return c;
    }
    return nullptr;
}

bool libreOfficeConvert(const std::string& profile_dir, const std::vector<std::string>& inputs,
                        const std::string& format, const std::string& out_dir)
{
    std::string filter = format == "csv"
                             ? "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
                             : "xls:MS Excel 97";
    std::string cmd = "cd " + quote(out_dir) + " && HOME=" + quote(profile_dir) +
                      " timeout 240 soffice --headless --norestore -env:UserInstallation=file://" + profile_dir +
                      "/lo --convert-to " + quote(filter) + " --outdir " + quote(out_dir);
    for (const std::string& in : inputs)
        cmd += " " + quote(in);
    cmd += " >/dev/null 2>&1";
    return run(cmd) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field), field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field), field.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
        any = true;
    }
    if (!field.empty() || (any && !rows.back().empty()))
        rows.back().push_back(field);
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

} // namespace xlstest
