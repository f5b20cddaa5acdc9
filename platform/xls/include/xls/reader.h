// Reader of BIFF8 workbooks (.xls in an OLE2 compound file).
//
// Cell semantics: a sheet spans rows 0..lastRow() and columns 0..lastCol()-1
// (lastCol() is the column count), the extent of the cell records present
// (formatted blanks included) within the format's 65,536 rows and 256 columns. A cell exists only within its row's
// column count (the row record's last column + 1, the sheet's column count for rows without a row record); cell() gives
// null outside. Text comes converted to the character set given at open: strings as stored, numbers printed with
// "%lf", booleans as "TRUE"/"FALSE"; blank cells have no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xls {

// Record ids of the cell kinds the reader keeps.
enum CellKind : uint16_t {
    kCellBlank = 0x0201,
    kCellNumber = 0x0203,
    kCellLabel = 0x0204,
    kCellBoolErr = 0x0205,
    kCellFormula = 0x0006,
    kCellRk = 0x027E,
    kCellMulRk = 0x00BD,
    kCellLabelSst = 0x00FD,
    kCellRString = 0x00D6,
};

struct Cell {
    uint16_t id = kCellBlank;
    uint16_t row = 0;
    uint16_t col = 0;
    uint16_t xf = 0;
    double d = 0;
    bool has_text = false;
    std::string text;
    // The cell's text, or null for a blank cell.
    const char* str() const { return has_text ? text.c_str() : nullptr; }
};

struct SheetEntry {
    std::string name;    // converted to the workbook's character set
    uint32_t offset = 0; // of the sheet's BOF record in the workbook stream
    uint8_t visibility = 0;
    uint8_t type = 0; // 0 worksheet, 2 chart, 6 macro module
};

struct BookData;

class WorkSheet {
public:
    // Reads the sheet's records; false with error() on a malformed sheet.
    bool parse();
    const std::string& error() const { return error_; }

    // Index of the last row (-1 for an empty sheet) and the column count.
    int32_t lastRow() const { return last_row_; }
    int32_t lastCol() const { return last_col_; }
    const Cell* cell(uint32_t row, uint32_t col) const;

    WorkSheet(std::shared_ptr<const BookData> book, uint32_t offset);

private:
    struct Row {
        uint16_t col_count = 0;
        bool has_record = false;
        std::vector<Cell> cells; // sorted by column, blanks not stored
    };
    Row* rowAt(uint16_t row);
    void extend(uint16_t row, uint16_t col);
    Cell* place(uint16_t row, uint16_t col);
    Cell& store(uint16_t row, uint16_t col);
    void blank(uint16_t row, uint16_t col);
    bool fail(const std::string& why);

    std::shared_ptr<const BookData> book_;
    uint32_t offset_;
    int32_t last_row_ = -1;
    int32_t last_col_ = 0;
    std::vector<Row> rows_;
    Cell blank_;
    std::string error_;
};

class WorkBook {
public:
    // Opens a workbook file; charset names the text encoding of every name and
    // cell text ("UTF-8"). Null with *error set when the file is not a BIFF8
    // workbook or is damaged.
    static std::unique_ptr<WorkBook> open(const std::string& path, const char* charset, std::string* error);
    static std::unique_ptr<WorkBook> openMemory(const uint8_t* data, size_t size, const char* charset,
                                                std::string* error);
    ~WorkBook();

    size_t sheetCount() const;
    const SheetEntry& sheet(size_t index) const;
    // The sheet at index, not yet parsed; null beyond the last sheet.
    std::unique_ptr<WorkSheet> workSheet(size_t index) const;

private:
    explicit WorkBook(std::shared_ptr<BookData> data);
    std::shared_ptr<BookData> data_;
};

// Largest workbook file the reader takes.
constexpr size_t kMaxFileSize = 64u << 20;

} // namespace xls
