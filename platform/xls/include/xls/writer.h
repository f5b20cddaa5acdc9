// Writer of BIFF8 workbooks (.xls in an OLE2 compound file).
//
// Narrow texts are UTF-8. Wide texts are zero-terminated arrays of wchar_t
// holding one UTF-16 code unit each, in host order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace xls {

namespace detail {
class ByteWriter;
}

// Palette indices of the default BIFF8 palette.
enum Colour : uint8_t {
    kColourBlack = 8,
    kColourRed = 10,
    kColourGrey25 = 22, // RGB C0C0C0
};

enum class HAlign : uint8_t {
    General = 0,
    Left = 1,
    Centre = 2,
    Right = 3
};
enum class VAlign : uint8_t {
    Top = 0,
    Centre = 1,
    Bottom = 2
};
enum class Side : uint8_t {
    Left,
    Right,
    Top,
    Bottom
};
enum class Border : uint8_t {
    None = 0,
    Thin = 1,
    Medium = 2
};
enum class Fill : uint8_t {
    None = 0,
    Solid = 1
};

class Font {
public:
    explicit Font(std::string name) : name_(std::move(name)) {}
    void setHeight(uint16_t twips) { height_ = twips; }
    void setBold(bool bold) { weight_ = bold ? 700 : 400; }
    void setColour(uint8_t palette_index) { colour_ = palette_index; }

    const std::string& name() const { return name_; }
    uint16_t height() const { return height_; }
    uint16_t weight() const { return weight_; }
    uint16_t colour() const { return colour_; }

private:
    std::string name_;
    uint16_t height_ = 200;
    uint16_t weight_ = 400;
    uint16_t colour_ = 0x7FFF; // automatic
};

class Format {
public:
    explicit Format(int font_index) : font_index_(font_index) {}
    void setHAlign(HAlign a) { halign_ = a; }
    void setVAlign(VAlign a) { valign_ = a; }
    void setWrap(bool wrap) { wrap_ = wrap; }
    void setBorder(Side side, Border style) { borders_[int(side)] = style; }
    void setFill(Fill fill) { fill_ = fill; }
    void setFillColour(uint8_t palette_index) { fill_colour_ = palette_index; }

    int fontIndex() const { return font_index_; }
    HAlign hAlign() const { return halign_; }
    VAlign vAlign() const { return valign_; }
    bool wrap() const { return wrap_; }
    Border border(Side side) const { return borders_[int(side)]; }
    Fill fill() const { return fill_; }
    uint8_t fillColour() const { return fill_colour_; }

private:
    int font_index_; // -1: the default font
    HAlign halign_ = HAlign::General;
    VAlign valign_ = VAlign::Bottom;
    bool wrap_ = false;
    Border borders_[4] = {Border::None, Border::None, Border::None, Border::None};
    Fill fill_ = Fill::None;
    uint8_t fill_colour_ = 0x40; // automatic foreground
};

class Workbook;

class Worksheet {
public:
    // Every call gives false for a cell outside the format's 65536 x 256 grid.
    bool label(uint32_t row, uint32_t col, const std::string& utf8, const Format* format = nullptr);
    bool labelWide(uint32_t row, uint32_t col, const wchar_t* text, const Format* format = nullptr);
    bool number(uint32_t row, uint32_t col, double value, const Format* format = nullptr);
    bool blank(uint32_t row, uint32_t col, const Format* format = nullptr);
    bool merge(uint32_t first_row, uint32_t first_col, uint32_t last_row, uint32_t last_col);
    bool setRowHeight(uint32_t row, uint16_t twips);
    void setDefaultColWidth(uint16_t characters) { def_col_width_ = characters; }
    void setDefaultRowHeight(uint16_t points) { def_row_height_ = uint16_t(points * 20); }

private:
    friend class Workbook;
    enum class Kind : uint8_t {
        Blank,
        Text,
        Number
    };
    struct CellData {
        Kind kind = Kind::Blank;
        uint16_t xf = 0;
        uint32_t sst = 0;
        double value = 0;
    };
    struct Merge {
        uint16_t r1, r2;
        uint8_t c1, c2;
    };
    Worksheet(Workbook& book, std::vector<uint16_t> name) : book_(book), name_(std::move(name)) {}
    bool put(uint32_t row, uint32_t col, const CellData& cell);

    Workbook& book_;
    std::vector<uint16_t> name_;
    // Cells of each row, sorted by column.
    std::map<uint32_t, std::vector<std::pair<uint16_t, CellData>>> rows_;
    std::vector<std::pair<uint16_t, CellData>>* last_cells_ = nullptr; // the row written last
    uint32_t last_row_ = 0;
    std::map<uint32_t, uint16_t> heights_;
    std::vector<Merge> merges_;
    uint16_t def_col_width_ = 8;
    uint16_t def_row_height_ = 255;
};

class Workbook {
public:
    Workbook();
    ~Workbook();

    // Width of the sheet tab bar in thousandths of the window; kept at most 1000.
    void setTabBarWidth(uint32_t thousandths);
    // Null for a name the format refuses (empty, over 31 characters, one of
    // : \ / ? * [ ], or the name of another sheet).
    Worksheet* addSheet(const std::string& utf8_name);
    Worksheet* addSheetWide(const wchar_t* name);
    Font* addFont(const std::string& name);
    // A cell format with the font, or the default font when it is null.
    Format* addFormat(const Font* font = nullptr);

    // Writes the workbook; false with *error set when the file cannot be written.
    bool dump(const std::string& path, std::string* error = nullptr) const;
    // The file's bytes.
    bool build(std::vector<uint8_t>& image, std::string* error = nullptr) const;

private:
    friend class Worksheet;
    uint32_t intern(std::vector<uint16_t> units);
    Worksheet* addSheetUnits(std::vector<uint16_t> name);
    uint16_t xfIndexOf(const Format* format) const;
    void writeGlobals(std::vector<uint8_t>& out, std::vector<size_t>& sheet_offset_at) const;
    void writeSheet(const Worksheet& sheet, bool selected, detail::ByteWriter& out) const;

    uint16_t tab_ratio_ = 600;
    std::deque<Font> fonts_;
    std::deque<Format> formats_;
    std::vector<std::unique_ptr<Worksheet>> sheets_;
    std::vector<std::vector<uint16_t>> strings_;
    std::unordered_map<std::u16string, uint32_t> string_index_;
};

// UTF-16 units of a zero-terminated wide text.
std::vector<uint16_t> wideUnits(const wchar_t* text);

} // namespace xls
