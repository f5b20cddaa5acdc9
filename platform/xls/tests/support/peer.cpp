/*
 * Runs outside programs on workbook files and reads back what they made of them. Each program goes
 * through run(), which starts a shell command and collects its output: the Python helpers by way
 * of runPython(), the office with a command line built here. A conversion first sees to the office
 * profile, then starts the office and looks for the files it should have left. Failures show in
 * the return value, with the program's output in the caller's diagnostics string if one is given.
 */
#include "peer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef XLSTEST_SCRIPT_DIR
#error "XLSTEST_SCRIPT_DIR must name the folder of the Python helpers"
#endif

namespace xlstest {

// Returns the exit status, or -1 if the command could not be started or was ended by a signal.
// Only standard output is captured, so callers that want error text add 2>&1.
int run(const std::string& command, std::string* out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose(), since a child facing a full pipe would otherwise never
    // finish.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Within single quotes the shell takes all but the quote itself literally. A quote is written by
// closing, adding an escaped one and opening again: it's becomes 'it'\''s'.
static std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int runPython(const std::string& script, const std::vector<std::string>& args, std::string* out)
{
    // A bare name is looked up in the helper folder; one with a slash is used as given.
    std::string path = script.find('/') == std::string::npos ? std::string(XLSTEST_SCRIPT_DIR) + "/" + script : script;
    std::string cmd = "/usr/bin/python3 " + quote(path);
    for (const std::string& a : args)
        cmd += " " + quote(a);
    return run(cmd, out);
}

// Error output is not merged in, so warnings from the script cannot spoil the JSON. A nonzero
// status gives null, and so does text that cJSON cannot parse.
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

// Searches the sheet's cells one by one and returns null if none has this position. The result
// belongs to the parsed document and must not outlive it.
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

// The profile lives apart from the outputs (lo_rework.py keeps it in the same
// place), and its first start (which ends in a restart of the office) is a
// step of its own, so a conversion never rides on that restart.
static std::string libreOfficeProfilePath(const std::string& profile_dir)
{
    return profile_dir + "/soffice-profile";
}

// The timeout ends a hung office after 240 seconds, which run() reports as a nonzero status.
static std::string libreOfficeCommand(const std::string& profile_dir)
{
    return "HOME=" + quote(profile_dir) + " timeout 240 soffice --headless --norestore -env:UserInstallation=file://" +
           libreOfficeProfilePath(profile_dir);
}

static bool libreOfficeProfile(const std::string& profile_dir, std::string* diagnostics)
{
    // The user folder is the sign that the first start is done; while it exists, later calls skip
    // that start.
    std::string user = libreOfficeProfilePath(profile_dir) + "/user";
    if (std::filesystem::exists(user))
        return true;
    std::string out;
    int rc = run(libreOfficeCommand(profile_dir) + " --terminate_after_init 2>&1", &out);
    if (rc == 0 && std::filesystem::exists(user))
        return true;
    if (diagnostics)
        *diagnostics = "soffice --terminate_after_init: status " + std::to_string(rc) + "\n" + out;
    return false;
}

// Whether out_dir holds a file of the format written since `since` for the
// input: NAME.FORMAT, or NAME-SHEET.csv for each sheet.
static bool hasOutput(const std::string& out_dir, const std::string& input, const std::string& format,
                      std::filesystem::file_time_type since)
{
    // For book.xls and csv, both book.csv and book-Sheet1.csv count. The time test keeps leftovers
    // of an earlier run from passing as new output.
    std::string stem = std::filesystem::path(input).stem().string();
    for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
        const std::filesystem::path& p = entry.path();
        bool named = p.stem() == stem || p.filename().string().rfind(stem + "-", 0) == 0;
        if (named && p.extension() == "." + format && entry.last_write_time() >= since)
            return true;
    }
    return false;
}

bool libreOfficeConvert(const std::string& profile_dir, const std::vector<std::string>& inputs,
                        const std::string& format, const std::string& out_dir, std::string* diagnostics)
{
    if (!libreOfficeProfile(profile_dir, diagnostics))
        return false;
    // Any format but csv gets the xls filter, while hasOutput() looks for the format as the
    // extension, so "csv" and "xls" are the values that work.
    std::string filter = format == "csv"
                             ? "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"
                             : "xls:MS Excel 97";
    // The shell changes into out_dir first, so relative paths would be resolved from there; pass
    // absolute ones.
    std::string cmd = "cd " + quote(out_dir) + " && " + libreOfficeCommand(profile_dir) + " --convert-to " +
                      quote(filter) + " --outdir " + quote(out_dir);
    for (const std::string& in : inputs)
        cmd += " " + quote(in);
    // File times come from a coarser clock than now(): a second of slack.
    auto since = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    std::string out;
    int rc = run(cmd + " 2>&1", &out);
    // soffice answers 0 also when it could not load an input: the outputs decide.
    std::string missing;
    for (const std::string& in : inputs)
        if (!hasOutput(out_dir, in, format, since))
            missing += " " + in;
    if (rc == 0 && missing.empty())
        return true;
    if (diagnostics)
        *diagnostics = "soffice --convert-to: status " + std::to_string(rc) + ", no output for" + missing + "\n" + out;
    return false;
}

bool libreOfficeRework(const std::string& profile_dir, const std::string& src, const std::string& dst,
                       const LibreOfficeEdit& edit, std::string* diagnostics)
{
    std::vector<std::string> args = {profile_dir, src, dst, std::to_string(edit.sheet), edit.fill_range, edit.formula};
    // A negative delete_row means that no row is deleted, and the argument is left out.
    if (edit.delete_row >= 0)
        args.push_back(std::to_string(edit.delete_row));
    std::string out;
    int rc = runPython("lo_rework.py", args, &out);
    if (rc == 0 && std::filesystem::exists(dst))
        return true;
    if (diagnostics)
        *diagnostics = "lo_rework.py: status " + std::to_string(rc) + "\n" + out;
    return false;
}

// A file that cannot be opened reads as an empty string.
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

// Reads one character at a time, with quoted telling whether commas and line ends are data. The
// line a,"b""c" gives the two fields a and b"c, as a doubled quote inside quotes stands for one. A
// carriage return is dropped outside quotes and kept inside.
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
    // Closes a last line that has no line end. After "a," the row already holds a field, so the
    // empty one behind the comma is added too.
    if (!field.empty() || (any && !rows.back().empty()))
        rows.back().push_back(field);
    // A final line end has opened a row that nothing followed; it is removed, and empty text gives
    // no rows.
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

} // namespace xlstest
