// Test helpers for workbooks: the real programs that
// read and write .xls files (python3-xlrd, python3-xlwt, LibreOffice).
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

namespace xlstest {

// Runs a shell command; its standard output in *out. The exit status.
int run(const std::string& command, std::string* out = nullptr);

// Runs a Python script (a bare name: one of the helpers beside these tests)
// with the system's python3.
int runPython(const std::string& script, const std::vector<std::string>& args, std::string* out = nullptr);

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// xlrd's view of a workbook (formatting_info) as JSON; null when it fails.
Json xlrdDump(const std::string& xls_path, std::string* diagnostics = nullptr);

// In an xlrd dump: the cell at (row, col) of a sheet, null when xlrd saw none;
// an integer member and a text member (empty when not a text) of an object.
cJSON* jsonCell(cJSON* sheet, int row, int col);
int jsonInt(cJSON* object, const char* key);
std::string jsonText(cJSON* object, const char* key);

// LibreOffice headless in a profile of its own under `profile_dir`: converts
// every input file to `format` ("xls", or "csv" as UTF-8, every sheet to a
// file of its own: NAME-SHEET.csv) into out_dir. True when all outputs exist;
// else what went wrong, with soffice's output, in *diagnostics.
bool libreOfficeConvert(const std::string& profile_dir, const std::vector<std::string>& inputs,
                        const std::string& format, const std::string& out_dir, std::string* diagnostics = nullptr);

// An edit made in LibreOffice as a user makes it: the formula (English syntax)
// into the first row of fill_range ("G3:H12") of the sheet at index `sheet`,
// filled down the range, then the row delete_row (0-based) deleted, if any.
struct LibreOfficeEdit {
    int sheet = 0;
    std::string fill_range;
    std::string formula;
    int delete_row = -1;
};

// Opens src in LibreOffice (profile under profile_dir), makes the edit and
// saves the workbook as .xls at dst. False with *diagnostics on failure.
bool libreOfficeRework(const std::string& profile_dir, const std::string& src, const std::string& dst,
                       const LibreOfficeEdit& edit, std::string* diagnostics = nullptr);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A CSV file parsed into rows of fields.
std::vector<std::vector<std::string>> parseCsv(const std::string& text);

} // namespace xlstest
