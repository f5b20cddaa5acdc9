/*
 * Collects cells, fonts and formats in memory and writes them out as a BIFF8 workbook stream
 * inside a compound file. Cells hold only indices into tables of the book: the label methods
 * intern their text there, and a format is turned into an XF index as the cell is stored. Output
 * starts with dump(), which calls build(); that lays down the globals, then the sheets, and
 * patches each sheet's start back into the globals. Fonts, formats and strings must be written in
 * the order their indices were handed out, so both sides have to change together.
 */
#include "xls/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "biff.h"
#include "bytes.h"
#include "cfb.h"
#include "text.h"

namespace xls {

using namespace detail;

namespace {

constexpr size_t kMaxTextUnits = 32767;
constexpr uint16_t kDefaultFontCount = 4; // font index 4 does not exist in the format
constexpr uint16_t kFirstUserXf = 16;     // 15 style formats and the default cell format
constexpr uint16_t kDefaultCellXf = 15;
constexpr uint16_t kRowsPerBlock = 32;

// The body must fit one record, as its length goes out in 16 bits; the string table, which can
// outgrow that, is split by sstRecords().
void record(ByteWriter& out, uint16_t id, ByteWriter& body)
{
    out.u16(id);
    out.u16(uint16_t(body.size()));
    out.raw(body.bytes().data(), body.size());
}

void bofRecord(ByteWriter& out, uint16_t type)
{
    ByteWriter b;
    b.u16(kBiff8Version);
    b.u16(type);
    b.u16(0x0DBB); // build
    b.u16(0x07CC); // year
    b.u32(0);
    b.u32(0x06); // lowest version that can read the file
    record(out, kRecBof, b);
}

// One unit above 0xFF makes the whole string two bytes a unit; otherwise the low bytes are enough.
// 0xE9 stays narrow, 0x0416 does not.
bool isWide(const std::vector<uint16_t>& units)
{
    return std::any_of(units.begin(), units.end(), [](uint16_t u) { return u > 0xFF; });
}

void characters(ByteWriter& w, const uint16_t* units, size_t n, bool wide)
{
    for (size_t i = 0; i < n; ++i) {
        if (wide)
            w.u16(units[i]);
        else
            w.u8(uint8_t(units[i]));
    }
}

void shortString(ByteWriter& w, const std::vector<uint16_t>& units)
{
    // The count is a single byte, hence the cut at 255 units. Sheet names arrive with at most 31,
    // so only font names can reach it.
    size_t n = std::min<size_t>(units.size(), 255);
    bool wide = isWide(units);
    w.u8(uint8_t(n));
    w.u8(wide ? 1 : 0);
    characters(w, units.data(), n, wide);
}

void xfRecord(ByteWriter& out, uint16_t font, uint16_t type, uint8_t align, uint8_t used, uint32_t border1,
              uint32_t border2, uint16_t colours)
{
    ByteWriter b;
    b.u16(font);
    b.u16(0); // general number format
    b.u16(type);
    b.u8(align);
    b.u8(0); // rotation
    b.u8(0); // indent
    b.u8(used);
    b.u32(border1);
    b.u32(border2);
    b.u16(colours);
    record(out, kRecXf, b);
}

// Pattern colour in the low seven bits, background colour above it: 0x40 | (0x41 << 7) = 0x20C0.
constexpr uint16_t kAutoColours = 0x40 | (0x41 << 7);

void userXf(ByteWriter& out, const Format& f, uint16_t font)
{
    // Horizontal alignment sits in the low bits, wrap in bit 3, vertical alignment from bit 4 up:
    // values 2 and 1 with wrap give 0x1A.
    uint8_t align = uint8_t(uint8_t(f.hAlign()) | (f.wrap() ? 0x08 : 0) | (uint8_t(f.vAlign()) << 4));
    auto style = [&](Side s) { return uint32_t(f.border(s)) & 0x0F; };
    auto colour = [&](Side s) { return f.border(s) == Border::None ? 0u : uint32_t(kColourBlack); };
    // Four bits of style per side fill bits 0 to 15, so style 1 all round gives 0x1111; two
    // seven-bit colours follow at bits 16 and 23. The other two colours go into border2, below the
    // fill pattern at bit 26.
    uint32_t border1 = style(Side::Left) | (style(Side::Right) << 4) | (style(Side::Top) << 8) |
                       (style(Side::Bottom) << 12) | (colour(Side::Left) << 16) | (colour(Side::Right) << 23);
    uint32_t border2 = colour(Side::Top) | (colour(Side::Bottom) << 7) | (uint32_t(f.fill()) << 26);
    uint16_t colours = f.fill() == Fill::None ? kAutoColours : uint16_t((f.fillColour() & 0x7F) | (0x41 << 7));
    xfRecord(out, font, 0x0001, align, 0xF8, border1, border2, colours);
}

void fontRecord(ByteWriter& out, uint16_t height, uint16_t weight, uint16_t colour, const std::string& name)
{
    ByteWriter b;
    b.u16(height);
    b.u16(weight >= 700 ? 0x0001 : 0); // bold flag as older readers look for it
    b.u16(colour);
    b.u16(weight);
    b.u16(0); // no super- or subscript
    b.u8(0);  // no underline
    b.u8(0);  // font family
    b.u8(0);  // character set
    b.u8(0);
    shortString(b, utf8ToUtf16(name));
    record(out, kRecFont, b);
}

// The shared-string table, split into CONTINUE records where it outgrows one,
// and its EXTSST index of string positions.
void sstRecords(ByteWriter& w, const std::vector<std::vector<uint16_t>>& strings, uint32_t total)
{
    // Start of the current record's header. used() and finish() measure from it, and begin() moves
    // it on to each CONTINUE record.
    size_t rec_start = w.size();
    // The length goes out as 0 and is patched by finish(), which therefore has to run before the
    // next begin().
    auto begin = [&](uint16_t id) {
        rec_start = w.size();
        w.u16(id);
        w.u16(0);
    };
    auto used = [&] { return w.size() - rec_start - 4; };
    auto finish = [&] { w.put16(rec_start + 2, uint16_t(used())); };

    begin(kRecSst);
    w.u32(total);
    w.u32(uint32_t(strings.size()));
    // At least eight strings a bucket, and more where needed to stay within 128 buckets: 2000
    // strings give (2000 + 127) / 128 = 16 per bucket, so 125 buckets.
    uint16_t per_bucket = uint16_t(std::max<size_t>(8, (strings.size() + 127) / 128));
    std::vector<std::pair<uint32_t, uint16_t>> buckets;
    for (size_t i = 0; i < strings.size(); ++i) {
        const std::vector<uint16_t>& s = strings[i];
        bool wide = isWide(s);
        // The three header bytes of a string and its first character must share a record; only
        // later characters may spill over. A narrow string thus needs 4 free bytes, a wide one 5.
        if (kMaxRecordData - used() < 3u + (wide ? 2u : 1u)) {
            finish();
            begin(kRecContinue);
        }
        // Taken after the possible split above, so that it names the record the string really
        // starts in. The first position counts from the start of the stream, which holds because
        // the globals open it; the second counts from the record's header.
        if (i % per_bucket == 0)
            buckets.emplace_back(uint32_t(w.size()), uint16_t(w.size() - rec_start));
        w.u16(uint16_t(s.size()));
        w.u8(wide ? 1 : 0);
        size_t pos = 0;
        while (pos < s.size()) {
            // Rounds down, so a wide unit is never cut in half: with one byte left, fit is 0. The
            // CONTINUE record then repeats the width flag before the characters go on.
            size_t fit = (kMaxRecordData - used()) / (wide ? 2 : 1);
            if (fit == 0) {
                finish();
                begin(kRecContinue);
                w.u8(wide ? 1 : 0);
                continue;
            }
            size_t n = std::min(fit, s.size() - pos);
            characters(w, s.data() + pos, n, wide);
            pos += n;
        }
    }
    finish();

    ByteWriter ext;
    ext.u16(per_bucket);
    for (auto& b : buckets) {
        ext.u32(b.first);
        ext.u16(b.second);
        ext.u16(0);
    }
    record(w, kRecExtSst, ext);
}

bool validSheetName(const std::vector<uint16_t>& name)
{
    // The length counts UTF-16 units, so a character stored as a surrogate pair takes two of the
    // 31.
    if (name.empty() || name.size() > 31)
        return false;
    for (uint16_t u : name)
        if (u == ':' || u == '\\' || u == '/' || u == '?' || u == '*' || u == '[' || u == ']' || u == 0)
            return false;
    return true;
}

// Folds ASCII letters only: "Data" and "DATA" clash as sheet names, while names that differ in the
// case of an accented letter do not.
uint16_t foldAscii(uint16_t u)
{
    return (u >= 'a' && u <= 'z') ? uint16_t(u - 32) : u;
}

bool sameSheetName(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](uint16_t x, uint16_t y) { return foldAscii(x) == foldAscii(y); });
}

} // namespace

// A null pointer reads as empty text, which labelWide() turns into a blank cell and addSheetWide()
// refuses.
std::vector<uint16_t> wideUnits(const wchar_t* text)
{
    std::vector<uint16_t> units;
    for (; text && *text; ++text)
        units.push_back(uint16_t(*text));
    return units;
}

// ---- Worksheet

bool Worksheet::put(uint32_t row, uint32_t col, const CellData& cell)
{
    if (row >= kMaxRows || col >= kMaxCols)
        return false;
    // Remembering the last row saves the lookup while one row is being filled. The pointer is kept
    // across calls, so rows_ has to leave its elements in place when other rows are added.
    if (!last_cells_ || row != last_row_) {
        last_cells_ = &rows_[row];
        last_row_ = row;
    }
    auto& cells = *last_cells_;
    uint16_t c = uint16_t(col);
    // Cells stay sorted by column, each column once; writeSheet() takes front() and back() as the
    // row's bounds. A column beyond the last is appended without a search.
    if (cells.empty() || cells.back().first < c) {
        cells.emplace_back(c, cell);
        return true;
    }
    // With columns 0 and 4 present, column 2 goes in before 4, while a second write to 4 replaces
    // its cell.
    auto it = std::lower_bound(cells.begin(), cells.end(), c,
                               [](const std::pair<uint16_t, CellData>& e, uint16_t v) { return e.first < v; });
    if (it != cells.end() && it->first == c)
        it->second = cell;
    else
        cells.insert(it, {c, cell});
    return true;
}

bool Worksheet::label(uint32_t row, uint32_t col, const std::string& utf8, const Format* format)
{
    std::vector<uint16_t> units = utf8ToUtf16(utf8);
    // Empty text becomes a blank cell, which keeps the format and puts no empty entry into the
    // string table.
    if (units.empty())
        return blank(row, col, format);
    if (units.size() > kMaxTextUnits)
        units.resize(kMaxTextUnits);
    CellData c{Kind::Text, book_.xfIndexOf(format), 0, 0};
    // Checked here although put() checks too: a refused cell must not leave its text in the string
    // table.
    if (row >= kMaxRows || col >= kMaxCols)
        return false;
    c.sst = book_.intern(std::move(units));
    return put(row, col, c);
}

bool Worksheet::labelWide(uint32_t row, uint32_t col, const wchar_t* text, const Format* format)
{
    std::vector<uint16_t> units = wideUnits(text);
    if (units.empty())
        return blank(row, col, format);
    if (units.size() > kMaxTextUnits)
        units.resize(kMaxTextUnits);
    if (row >= kMaxRows || col >= kMaxCols)
        return false;
    CellData c{Kind::Text, book_.xfIndexOf(format), 0, 0};
    c.sst = book_.intern(std::move(units));
    return put(row, col, c);
}

bool Worksheet::number(uint32_t row, uint32_t col, double value, const Format* format)
{
    return put(row, col, CellData{Kind::Number, book_.xfIndexOf(format), 0, value});
}

bool Worksheet::blank(uint32_t row, uint32_t col, const Format* format)
{
    return put(row, col, CellData{Kind::Blank, book_.xfIndexOf(format), 0, 0});
}

bool Worksheet::merge(uint32_t first_row, uint32_t first_col, uint32_t last_row, uint32_t last_col)
{
    // Checking the order and the last row and column bounds all four values. The narrowing casts
    // below lose nothing as long as kMaxRows fits 16 bits and kMaxCols 8.
    if (first_row > last_row || first_col > last_col || last_row >= kMaxRows || last_col >= kMaxCols)
        return false;
    merges_.push_back(Merge{uint16_t(first_row), uint16_t(last_row), uint8_t(first_col), uint8_t(last_col)});
    return true;
}

bool Worksheet::setRowHeight(uint32_t row, uint16_t twips)
{
    if (row >= kMaxRows)
        return false;
    // Larger heights are capped, so 9000 is stored as 8192. A row with a height but no cells still
    // gets its row record in writeSheet().
    heights_[row] = std::min<uint16_t>(twips, 8192);
    return true;
}

// ---- Workbook

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

void Workbook::setTabBarWidth(uint32_t thousandths)
{
    tab_ratio_ = uint16_t(std::min<uint32_t>(thousandths, 1000));
}

Worksheet* Workbook::addSheetUnits(std::vector<uint16_t> name)
{
    if (!validSheetName(name))
        return nullptr;
    for (auto& s : sheets_)
        if (sameSheetName(s->name_, name))
            return nullptr;
    // The book owns the sheet. The pointer returned stays good as the list grows, because only the
    // unique_ptr moves.
    sheets_.push_back(std::unique_ptr<Worksheet>(new Worksheet(*this, std::move(name))));
    return sheets_.back().get();
}

Worksheet* Workbook::addSheet(const std::string& utf8_name)
{
    return addSheetUnits(utf8ToUtf16(utf8_name));
}
Worksheet* Workbook::addSheetWide(const wchar_t* name)
{
    return addSheetUnits(wideUnits(name));
}

Font* Workbook::addFont(const std::string& name)
{
    if (name.empty())
        return nullptr;
    // The address returned is the font's identity: addFormat() finds the index by comparing
    // addresses, so fonts_ must not move its elements when it grows. The same holds for formats_
    // and xfIndexOf().
    fonts_.emplace_back(name);
    return &fonts_.back();
}

Format* Workbook::addFormat(const Font* font)
{
    // -1 stays for a null font or one this book does not own, and writeGlobals() then uses font 0.
    int index = -1;
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (&fonts_[i] == font)
            index = int(i);
    formats_.emplace_back(index);
    return &formats_.back();
}

uint16_t Workbook::xfIndexOf(const Format* format) const
{
    // The place in formats_ gives the index, counted on from 16 because writeGlobals() writes that
    // many XF records first: the third format is 18. A null or foreign format falls back to the
    // default cell format.
    for (size_t i = 0; format && i < formats_.size(); ++i)
        if (&formats_[i] == format)
            return uint16_t(kFirstUserXf + i);
    return kDefaultCellXf;
}

uint32_t Workbook::intern(std::vector<uint16_t> units)
{
    std::u16string key(units.begin(), units.end());
    // A new string's index is the table size before it is added, which is its place in strings_. A
    // known text adds nothing and returns its first index: "a", "b", "a" give 0, 1, 0.
    auto [it, added] = string_index_.emplace(std::move(key), uint32_t(strings_.size()));
    if (added)
        strings_.push_back(std::move(units));
    return it->second;
}

void Workbook::writeGlobals(std::vector<uint8_t>& out, std::vector<size_t>& sheet_offset_at) const
{
    ByteWriter w, b;
    bofRecord(w, 0x0005); // workbook globals

    b.u16(1200); // UTF-16
    record(w, kRecCodePage, b);

    b = ByteWriter();
    b.u16(0);
    b.u16(0);
    b.u16(0x4000);
    b.u16(0x2000);
    b.u16(0x0038); // scroll bars and sheet tabs shown
    b.u16(0);      // active sheet
    b.u16(0);      // first visible tab
    b.u16(1);      // selected sheets
    b.u16(tab_ratio_);
    record(w, kRecWindow1, b);

    for (uint16_t i = 0; i < kDefaultFontCount; ++i)
        fontRecord(w, 200, 400, 0x7FFF, "Arial");
    for (const Font& f : fonts_)
        fontRecord(w, f.height(), f.weight(), f.colour(), f.name());

    // This record, the fourteen of the loop and the default cell format fill indices 0 to 15,
    // which kFirstUserXf and kDefaultCellXf count on.
    xfRecord(w, 0, 0xFFF5, 0x20, 0x00, 0, 0, kAutoColours);
    for (int i = 1; i < 15; ++i)
        xfRecord(w, 0, 0xFFF5, 0x20, 0xF4, 0, 0, kAutoColours);
    xfRecord(w, 0, 0x0001, 0x20, 0x00, 0, 0, kAutoColours);
    for (const Format& f : formats_) {
        uint16_t font = 0;
        // Steps over the missing index 4: the first added font has fontIndex() 0 and becomes 4 + 1
        // + 0 = 5.
        if (f.fontIndex() >= 0)
            font = uint16_t(kDefaultFontCount + 1 + f.fontIndex());
        userXf(w, f, font);
    }

    b = ByteWriter();
    b.u16(0x8000); // built-in style on format 0
    b.u8(0);       // Normal
    b.u8(0xFF);
    record(w, kRecStyle, b);

    for (size_t i = 0; i < sheets_.size(); ++i) {
        b = ByteWriter();
        b.u32(0); // offset, filled in once the sheets are laid out
        b.u8(0);  // visible
        b.u8(0);  // worksheet
        shortString(b, sheets_[i]->name_);
        // The offset field comes right after the four bytes of record header. The position stays
        // valid in build() because the globals are copied to the very start of the stream.
        sheet_offset_at.push_back(w.size() + 4);
        record(w, kRecBoundSheet, b);
    }

    // The table states its uses as well as its strings: three cells with the same text count 3
    // here but add one string.
    uint32_t text_cells = 0;
    for (auto& s : sheets_)
        for (auto& row : s->rows_)
            for (auto& cell : row.second)
                if (cell.second.kind == Worksheet::Kind::Text)
                    ++text_cells;
    sstRecords(w, strings_, text_cells);

    b = ByteWriter();
    record(w, kRecEof, b);
    out.swap(w.bytes());
}

bool Workbook::build(std::vector<uint8_t>& image, std::string* error) const
{
    std::vector<uint8_t> globals;
    std::vector<size_t> offset_at;
    writeGlobals(globals, offset_at);
    ByteWriter all;
    size_t cells = 0;
    for (auto& sheet : sheets_)
        for (auto& row : sheet->rows_)
            cells += row.second.size();
    // 14 bytes is what a text or integer cell takes: 4 of header, 6 for row, column and XF, 4 of
    // value. It is only an estimate; the buffer grows if more is needed.
    all.bytes().reserve(globals.size() + cells * 14 + sheets_.size() * 4096);
    all.raw(globals.data(), globals.size());
    for (size_t i = 0; i < sheets_.size(); ++i) {
        // Has to come before writeSheet(), while the size still marks where this sheet's BOF
        // record will start.
        all.put32(offset_at[i], uint32_t(all.size()));
        writeSheet(*sheets_[i], i == 0, all);
    }
    return buildCompoundFile(u"Workbook", std::move(all.bytes()), image, error);
}

void Workbook::writeSheet(const Worksheet& s, bool selected, ByteWriter& w) const
{
    bofRecord(w, 0x0010); // worksheet

    size_t at = w.begin(kRecDefColWidth);
    w.u16(s.def_col_width_);
    w.end(at);

    at = w.begin(kRecDefaultRowHeight);
    w.u16(s.def_row_height_ == 255 ? 0 : 1); // height differs from the font's
    w.u16(s.def_row_height_);
    w.end(at);

    // Bounds of the used area, with exclusive ends: cells in rows 2 to 5 and columns 1 to 3 give
    // 2, 6, 1 and 4. The row bounds rely on rows_ running in ascending order.
    uint32_t first_row = 0, end_row = 0;
    uint16_t first_col = 0xFFFF, end_col = 0;
    for (auto& row : s.rows_) {
        if (row.second.empty())
            continue;
        if (end_row == 0)
            first_row = row.first;
        end_row = row.first + 1;
        first_col = std::min<uint16_t>(first_col, row.second.front().first);
        end_col = std::max<uint16_t>(end_col, uint16_t(row.second.back().first + 1));
    }
    // Without cells the start value 0xFFFF would remain; this makes all four bounds 0.
    if (end_row == 0)
        first_col = 0;
    at = w.begin(kRecDimensions);
    w.u32(first_row);
    w.u32(end_row);
    w.u16(first_col);
    w.u16(end_col);
    w.u16(0);
    w.end(at);

    // A row needs a record if it has cells or a set height. The two lists are joined, and a row
    // found in both must appear once.
    std::vector<uint32_t> rows;
    for (auto& row : s.rows_)
        rows.push_back(row.first);
    for (auto& h : s.heights_)
        rows.push_back(h.first);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Blocks of 32 rows: their row records, then their cells.
    for (size_t start = 0; start < rows.size();) {
        // Relies on the sorted list: rows 3, 31 and 40 make two blocks, since 3 / 32 and 31 / 32
        // are 0 and 40 / 32 is 1.
        size_t end = start;
        uint32_t block = rows[start] / kRowsPerBlock;
        while (end < rows.size() && rows[end] / kRowsPerBlock == block)
            ++end;
        for (size_t k = start; k < end; ++k) {
            uint32_t r = rows[k];
            auto cells = s.rows_.find(r);
            auto height = s.heights_.find(r);
            bool has_cells = cells != s.rows_.end() && !cells->second.empty();
            bool custom = height != s.heights_.end();
            at = w.begin(kRecRow);
            w.u16(uint16_t(r));
            w.u16(has_cells ? cells->second.front().first : 0);
            w.u16(has_cells ? uint16_t(cells->second.back().first + 1) : 0);
            w.u16(custom ? height->second : s.def_row_height_);
            w.u32(0);
            w.u16(0x0100 | (custom ? 0x40 : 0));
            w.u16(kDefaultCellXf);
            w.end(at);
        }
        for (size_t k = start; k < end; ++k) {
            auto cells = s.rows_.find(rows[k]);
            if (cells == s.rows_.end())
                continue;
            for (auto& [col, c] : cells->second) {
                // Whole numbers below 2^29 in size fit the 30-bit signed integer of an RK value.
                // Fractions, larger numbers, infinities and NaN fail the test and go out as
                // eight-byte doubles.
                bool rk = c.kind == Worksheet::Kind::Number && std::nearbyint(c.value) == c.value &&
                          std::fabs(c.value) < (1 << 29);
                uint16_t id = c.kind == Worksheet::Kind::Text    ? kRecLabelSst
                              : c.kind == Worksheet::Kind::Blank ? kRecBlank
                              : rk                               ? kRecRk
                                                                 : kRecNumber;
                at = w.begin(id);
                w.u16(uint16_t(rows[k]));
                w.u16(col);
                w.u16(c.xf);
                // RK keeps the integer above two flag bits, of which 0x02 marks an integer: 5
                // becomes (5 << 2) | 2 = 22. A blank cell ends after its XF index.
                if (id == kRecLabelSst)
                    w.u32(c.sst);
                else if (id == kRecRk)
                    w.u32((uint32_t(int32_t(c.value)) << 2) | 0x02);
                else if (id == kRecNumber)
                    w.f64(c.value);
                w.end(at);
            }
        }
        start = end;
    }

    // Each record takes up to 1026 ranges, 2 + 1026 * 8 = 8210 bytes; 2000 ranges go out as 1026
    // and 974. Without merges no record is written.
    for (size_t m = 0; m < s.merges_.size(); m += 1026) {
        size_t n = std::min<size_t>(1026, s.merges_.size() - m);
        at = w.begin(kRecMergedCells);
        w.u16(uint16_t(n));
        for (size_t k = m; k < m + n; ++k) {
            w.u16(s.merges_[k].r1);
            w.u16(s.merges_[k].r2);
            w.u16(s.merges_[k].c1);
            w.u16(s.merges_[k].c2);
        }
        w.end(at);
    }

    at = w.begin(kRecWindow2);
    // The extra 0x0600 goes to the first sheet alone, in step with active sheet 0 in the globals'
    // window record.
    w.u16(selected ? 0x06B6 : 0x00B6);
    w.zeros(4);
    w.u16(0x40); // grid line colour: automatic
    w.zeros(10);
    w.end(at);

    w.end(w.begin(kRecEof));
}

bool Workbook::dump(const std::string& path, std::string* error) const
{
    std::vector<uint8_t> image;
    if (!build(image, error))
        return false;
    // Written beside the target and renamed over it: a failed write leaves no
    // half file and keeps what stood there before.
    static std::atomic<unsigned> serial{0};
    // Process id and counter keep the names of parallel writers apart, and O_EXCL refuses a file
    // that already exists. The file shares the target's folder because rename() cannot cross file
    // systems.
    std::string temp = path + "." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < image.size()) {
        // write() may take only part of the data, so the loop goes on from done; a call
        // interrupted by a signal is repeated.
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // Saved before close() and unlink() can overwrite errno. A later step replaces it only if all
    // went well until then, so the message gives the first cause.
    int saved = errno;
    bool ok = done == image.size();
    if (::close(fd) != 0 && ok)
        ok = false, saved = errno;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false, saved = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        if (error)
            *error = "cannot write " + path + ": " + std::strerror(saved);
    }
    return ok;
}

} // namespace xls
