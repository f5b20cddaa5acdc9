/*
 * Opens a BIFF8 workbook and turns its sheets into cells with text. openMemory() takes the
 * workbook stream out of the compound file, and parseGlobals() collects the sheet list and the
 * shared strings into a BookData. The WorkBook and the sheets it hands out share that object, so a
 * sheet can outlive its workbook. A WorkSheet starts with just an offset into the stream; parse()
 * reads its records into rows_, and cell() then looks them up.
 */
#include "xls/reader.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "biff.h"
#include "bytes.h"
#include "cfb.h"
#include "text.h"

namespace xls {

using namespace detail;

// What the sheets of a workbook need while parsing. It is filled by openMemory() and reached as
// const from the sheets.
struct BookData {
    std::vector<uint8_t> stream;
    std::vector<SheetEntry> sheets;
    std::vector<std::string> sst;
    std::unique_ptr<Converter> conv;

    bool utf8 = false;

    std::string text(const std::vector<uint16_t>& units) const
    {
        // Skips the converter for the common case of plain ASCII. This holds only for a UTF-8
        // target; another character set might encode these characters differently.
        if (utf8 && std::all_of(units.begin(), units.end(), [](uint16_t u) { return u < 0x80; }))
            return std::string(units.begin(), units.end()); // ASCII reads the same in UTF-8
        // The converter was opened for UTF-16LE, so the bytes are laid out low byte first whatever
        // the host's order.
        std::vector<uint8_t> bytes(units.size() * 2);
        for (size_t i = 0; i < units.size(); ++i) {
            bytes[2 * i] = uint8_t(units[i]);
            bytes[2 * i + 1] = uint8_t(units[i] >> 8);
        }
        std::string out;
        conv->convert(bytes.data(), bytes.size(), out);
        return out;
    }
};

namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Converts the shared strings once, in file order, because LABELSST cells refer to them by
// position. The declared count reserves no memory; a count that is too high ends with an error
// when the data runs out.
bool parseSst(BookData& book, const Record& rec, std::string* error)
{
    PartReader in(rec);
    uint32_t total, unique;
    if (!in.u32(total) || !in.u32(unique))
        return fail(error, "workbook: truncated shared-string table");
    std::vector<uint16_t> units;
    for (uint32_t i = 0; i < unique; ++i) {
        if (in.atEnd())
            return fail(error, "workbook: shared-string table holds fewer strings than it declares");
        if (!in.unicodeString(2, units))
            return fail(error, "workbook: damaged shared-string table");
        book.sst.push_back(book.text(units));
    }
    return true;
}

// Reads the records from the first BOF up to its EOF. The sheets are not read here: their offsets
// are stored, and WorkSheet::parse() starts from them.
bool parseGlobals(BookData& book, std::string* error)
{
    RecordCursor cur(book.stream, 0);
    Record rec;
    if (!cur.next(rec) || rec.id != kRecBof || rec.size() < 4)
        return fail(error, "workbook: no BOF record");
    if (le16(rec.data()) != kBiff8Version)
        return fail(error, "workbook: not a BIFF8 workbook");
    while (cur.next(rec)) {
        switch (rec.id) {
        case kRecEof: return true;
        // Stops at once, since the contents of the records that follow would be encrypted.
        case kRecFilePass: return fail(error, "workbook: encrypted workbooks are not supported");
        case kRecBoundSheet: {
            if (rec.size() < 8)
                return fail(error, "workbook: damaged sheet entry");
            SheetEntry entry;
            entry.offset = le32(rec.data());
            entry.visibility = rec.data()[4];
            entry.type = rec.data()[5];
            PartReader in(rec);
            std::vector<uint16_t> units;
            // The name comes after the four-byte offset and the two single bytes read above, and
            // has a one-byte length.
            if (!in.skip(6) || !in.unicodeString(1, units))
                return fail(error, "workbook: damaged sheet name");
            entry.name = book.text(units);
            book.sheets.push_back(std::move(entry));
            break;
        }
        case kRecSst:
            if (!parseSst(book, rec, error))
                return false;
            break;
        default: break;
        }
    }
    return fail(error, "workbook: truncated before the end of its global records");
}

// The number as "%lf" prints it; integral values without the printf machinery.
std::string numberText(double d)
{
    // Negative zero is left to snprintf, which keeps its sign, as are infinities, NaN and values
    // of 1e15 or more. Below that limit the conversion to int64_t is exact and -v cannot overflow.
    if (d == std::floor(d) && std::fabs(d) < 1e15 && !(d == 0 && std::signbit(d))) {
        char digits[32];
        char* p = digits + sizeof digits;
        int64_t v = int64_t(d);
        uint64_t u = v < 0 ? uint64_t(-v) : uint64_t(v);
        // Digits are written from the end of the buffer backwards. The do loop gives 0 its single
        // digit.
        do
            *--p = char('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0)
            *--p = '-';
        std::string text(p, size_t(digits + sizeof digits - p));
        text += ".000000";
        return text;
    }
    // The largest double prints as 309 digits plus the point, six decimals and perhaps a sign, so
    // 512 bytes are enough.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%lf", d);
    return buf;
}

// Unpacks the four-byte number form. Bit 1 marks a signed 30-bit integer, and bit 0 a value stored
// times 100. For 0x134B both are set: 0x134B >> 2 is 1234, which gives 12.34.
double rkValue(uint32_t rk)
{
    double d;
    if (rk & 0x02) {
        d = double(int32_t(rk) >> 2);
    } else {
        // Without bit 1, the value is the upper half of a double whose lower half is zero, with
        // the two flag bits cleared: 0x3FF00000 gives 1.0.
        uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 0x01) ? d / 100 : d;
}

const char* errorText(uint8_t code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
    }
}

} // namespace

std::unique_ptr<WorkBook> WorkBook::openMemory(const uint8_t* data, size_t size, const char* charset,
                                               std::string* error)
{
    auto book = std::make_shared<BookData>();
    if (size > kMaxFileSize) {
        fail(error, "workbook: file too large");
        return nullptr;
    }
    if (!readCompoundStream(data, size, u"Workbook", book->stream, error)) {
        // Looks for the older stream name only after a failure and replaces the general message
        // with a clearer one.
        if (hasCompoundStream(data, size, u"Book"))
            fail(error, "workbook: BIFF5 workbooks are not supported");
        return nullptr;
    }
    const char* target = charset ? charset : "UTF-8";
    // The converter must be ready before parseGlobals(), which converts sheet names and shared
    // strings as it reads them.
    book->conv = std::make_unique<Converter>(target, "UTF-16LE");
    book->utf8 = strcasecmp(target, "UTF-8") == 0;
    if (!book->conv->ok()) {
        fail(error, std::string("workbook: unknown character set ") + (charset ? charset : ""));
        return nullptr;
    }
    if (!parseGlobals(*book, error))
        return nullptr;
    return std::unique_ptr<WorkBook>(new WorkBook(std::move(book)));
}

std::unique_ptr<WorkBook> WorkBook::open(const std::string& path, const char* charset, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, "workbook: cannot open " + path);
        return nullptr;
    }
    // The size is taken from the end position, so the limit is checked before the buffer is
    // allocated.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > kMaxFileSize) {
        fail(error, "workbook: file too large");
        return nullptr;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        fail(error, "workbook: cannot read " + path);
        return nullptr;
    }
    return openMemory(bytes.data(), bytes.size(), charset, error);
}

WorkBook::WorkBook(std::shared_ptr<BookData> data) : data_(std::move(data)) {}
WorkBook::~WorkBook() = default;

size_t WorkBook::sheetCount() const
{
    return data_->sheets.size();
}
// An index out of range throws std::out_of_range, while workSheet() returns null for one.
const SheetEntry& WorkBook::sheet(size_t index) const
{
    return data_->sheets.at(index);
}

std::unique_ptr<WorkSheet> WorkBook::workSheet(size_t index) const
{
    if (index >= data_->sheets.size())
        return nullptr;
    // The sheet comes back unparsed; parse() has to run before its cells can be read.
    return std::make_unique<WorkSheet>(data_, data_->sheets[index].offset);
}

WorkSheet::WorkSheet(std::shared_ptr<const BookData> book, uint32_t offset) : book_(std::move(book)), offset_(offset) {}

// Drops the cells read so far, so a failed parse shows an empty sheet: with last_row_ at -1,
// cell() returns null for every row.
bool WorkSheet::fail(const std::string& why)
{
    error_ = why;
    last_row_ = -1;
    last_col_ = 0;
    rows_.clear();
    return false;
}

// Returns an emptied cell at its place in the row, which is kept sorted by column without
// duplicates. The reference holds only until another cell is stored.
Cell& WorkSheet::store(uint16_t row, uint16_t col)
{
    std::vector<Cell>& cells = rowAt(row)->cells;
    // place() has already called extend(), so last_col_ is at least 1 here and hints at the width
    // of the row.
    if (cells.capacity() == 0)
        cells.reserve(std::min<size_t>(16, size_t(last_col_)));
    auto it = cells.end();
    // Cells mostly arriving in column order are appended without a search. If a row has columns 0,
    // 2 and 5, then 3 goes in before 5, and a second 2 reuses the old cell.
    if (!cells.empty() && cells.back().col >= col)
        it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, uint16_t v) { return c.col < v; });
    if (it == cells.end() || it->col != col)
        it = cells.insert(it, Cell());
    *it = Cell();
    it->row = row;
    it->col = col;
    return *it;
}

// A blank cell widens the sheet but is not stored; cell() answers for it with the shared blank_.
// An earlier cell at the same place is erased, so the later record wins.
void WorkSheet::blank(uint16_t row, uint16_t col)
{
    if (col >= kMaxCols)
        return;
    extend(row, col);
    std::vector<Cell>& cells = rowAt(row)->cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, uint16_t v) { return c.col < v; });
    if (it != cells.end() && it->col == col)
        cells.erase(it);
}

// Null means outside the sheet or past the row's end; a gap inside the row gives blank_. The
// pointer is valid until the sheet is parsed again.
const Cell* WorkSheet::cell(uint32_t row, uint32_t col) const
{
    // The comparison is made in 64 bits, so the -1 of an empty sheet is not turned into a large
    // unsigned number.
    if (int64_t(row) > last_row_)
        return nullptr;
    const Row& r = rows_[row];
    // A ROW record can make its row shorter than the sheet but not wider. With last_col_ 5 and a
    // row count of 3, column 3 is already outside.
    uint32_t count = r.has_record ? std::min<uint32_t>(r.col_count, uint32_t(last_col_)) : uint32_t(last_col_);
    if (col >= count)
        return nullptr;
    auto it =
        std::lower_bound(r.cells.begin(), r.cells.end(), col, [](const Cell& c, uint32_t v) { return c.col < v; });
    return (it != r.cells.end() && it->col == col) ? &*it : &blank_;
}

namespace {

// Records that may stand between a FORMULA and the STRING of its text result.
bool keepsFormulaPending(uint16_t id)
{
    return id == kRecString || id == kRecShrFmla || id == kRecArray || id == kRecTable;
}

} // namespace

// Creates the rows up to the one asked for. Growing rows_ can move them, so the pointer must not
// be kept across another call.
WorkSheet::Row* WorkSheet::rowAt(uint16_t row)
{
    if (row >= rows_.size())
        rows_.resize(size_t(row) + 1);
    return &rows_[row];
}

// Null for a column past the sheet's 256, and callers then ignore that cell. A row needs no check,
// since 16 bits cannot exceed the limit.
Cell* WorkSheet::place(uint16_t row, uint16_t col)
{
    if (col >= kMaxCols)
        return nullptr;
    extend(row, col);
    return &store(row, col);
}

// last_row_ is the last row itself, but last_col_ is one past the last column: a lone cell at row
// 9, column 3 gives 9 and 4.
void WorkSheet::extend(uint16_t row, uint16_t col)
{
    last_row_ = std::max<int32_t>(last_row_, row);
    last_col_ = std::max<int32_t>(last_col_, int32_t(col) + 1);
}

bool WorkSheet::parse()
{
    error_.clear();
    // Clearing the old state lets parse() be called again on the same sheet.
    rows_.clear();
    last_row_ = -1;
    last_col_ = 0;
    const std::vector<uint8_t>& stream = book_->stream;
    if (size_t(offset_) + 4 > stream.size())
        return fail("sheet: offset outside the workbook stream");
    RecordCursor cur(stream, offset_);
    Record rec;
    if (!cur.next(rec) || rec.id != kRecBof)
        return fail("sheet: no BOF record");
    // Counts open BOF records. The sheet's own EOF brings it to 0 and ends the loop; a nested
    // substream only raises and lowers it.
    int depth = 1;
    Cell* pending_formula = nullptr; // waits for its STRING record
    std::vector<uint16_t> units;

    // The extent comes from the cells present, not from the DIMENSIONS record:
    // writers put rows there that a BIFF8 sheet cannot hold (1,048,576).
    while (depth > 0) {
        if (!cur.next(rec))
            return fail("sheet: truncated before its EOF record");
        const uint8_t* d = rec.data();
        size_t n = rec.size();
        if (rec.id == kRecBof) {
            ++depth;
            continue;
        }
        if (rec.id == kRecEof) {
            --depth;
            continue;
        }
        if (depth > 1)
            continue; // embedded chart or object substream
        // Another kind of record ends the wait. This runs before the switch, because storing a
        // cell there could move the one pending_formula points to.
        if (!keepsFormulaPending(rec.id))
            pending_formula = nullptr;
        switch (rec.id) {
        case kRecDimensions:
            if (n < 14)
                return fail("sheet: damaged dimensions record");
            break;
        case kRecRow: {
            if (n < 6)
                return fail("sheet: damaged row record");
            // Does not call extend(), so a row that has a ROW record but no cells beyond it does
            // not make the sheet longer.
            Row* row = rowAt(le16(d));
            row->has_record = true;
            row->col_count = le16(d + 4);
            break;
        }
        case kRecBlank:
            if (n < 6)
                return fail("sheet: damaged cell record");
            blank(le16(d), le16(d + 2));
            break;
        case kRecMulBlank: {
            if (n < 6)
                return fail("sheet: damaged cell record");
            uint16_t row = le16(d), first = le16(d + 2);
            // Six bytes hold the row and the first and last columns, the rest two per cell: 12
            // bytes make three cells.
            for (size_t i = 0; i < (n - 6) / 2 && first + i < kMaxCols; ++i)
                blank(row, uint16_t(first + i));
            break;
        }
        case kRecNumber:
        case kRecRk: {
            if (n < (rec.id == kRecNumber ? 14u : 10u))
                return fail("sheet: damaged cell record");
            if (Cell* c = place(le16(d), le16(d + 2))) {
                c->id = rec.id;
                c->xf = le16(d + 4);
                c->d = rec.id == kRecNumber ? leDouble(d + 6) : rkValue(le32(d + 6));
                c->text = numberText(c->d);
                c->has_text = true;
            }
            break;
        }
        case kRecMulRk: {
            if (n < 6)
                return fail("sheet: damaged cell record");
            uint16_t row = le16(d), first = le16(d + 2);
            // Each cell is a two-byte format index and a four-byte number, starting after the row
            // and first column. A record of 24 bytes has three, at 4, 10 and 16.
            for (size_t i = 0; i < (n - 6) / 6 && first + i < kMaxCols; ++i) {
                const uint8_t* p = d + 4 + 6 * i;
                if (Cell* c = place(row, uint16_t(first + i))) {
                    c->id = kRecMulRk;
                    c->xf = le16(p);
                    c->d = rkValue(le32(p + 2));
                    c->text = numberText(c->d);
                    c->has_text = true;
                }
            }
            break;
        }
        case kRecLabelSst: {
            if (n < 10)
                return fail("sheet: damaged cell record");
            uint32_t index = le32(d + 6);
            // The table was filled completely before a sheet could be created, so an index past
            // its end means damage.
            if (index >= book_->sst.size())
                return fail("sheet: shared-string index out of range");
            if (Cell* c = place(le16(d), le16(d + 2))) {
                c->id = kRecLabelSst;
                c->xf = le16(d + 4);
                c->text = book_->sst[index];
                c->has_text = true;
            }
            break;
        }
        case kRecLabel:
        case kRecRString: {
            PartReader in(rec);
            // The length test covers the first part alone, since the row, column and format are
            // read from there, while skip() could go on into a continuation.
            if (n < 6 || !in.skip(6) || !in.unicodeString(2, units))
                return fail("sheet: damaged text cell");
            if (Cell* c = place(le16(d), le16(d + 2))) {
                c->id = rec.id;
                c->xf = le16(d + 4);
                c->text = book_->text(units);
                c->has_text = true;
            }
            break;
        }
        case kRecBoolErr: {
            if (n < 8)
                return fail("sheet: damaged cell record");
            if (Cell* c = place(le16(d), le16(d + 2))) {
                c->id = kRecBoolErr;
                c->xf = le16(d + 4);
                c->d = d[6];
                // The second byte tells whether the first is an error code or a truth value: 7
                // with the flag set reads "#DIV/0!", and 1 without it reads "TRUE".
                c->text = d[7] ? errorText(d[6]) : (d[6] ? "TRUE" : "FALSE");
                c->has_text = true;
            }
            break;
        }
        case kRecFormula: {
            if (n < 20)
                return fail("sheet: damaged formula record");
            Cell* c = place(le16(d), le16(d + 2));
            if (!c)
                break;
            c->id = kRecFormula;
            c->xf = le16(d + 4);
            const uint8_t* r = d + 6;
            c->has_text = true;
            // The formula is not evaluated; its stored result is used. Those eight bytes are a
            // double unless the top two are 0xFFFF, in which case the first byte gives the kind of
            // result.
            if (le16(r + 6) != 0xFFFF) {
                c->d = leDouble(r);
                c->text = numberText(c->d);
            } else if (r[0] == 0) {
                // The text comes in a later STRING record, so the cell is remembered and its text
                // filled in then.
                pending_formula = c;
            } else if (r[0] == 1) {
                c->d = r[2];
                c->text = r[2] ? "TRUE" : "FALSE";
            } else if (r[0] == 2) {
                c->text = errorText(r[2]);
            }
            break;
        }
        case kRecString: {
            PartReader in(rec);
            // The string is decoded even when no formula waits for it, so a damaged one still
            // fails the sheet.
            if (!in.unicodeString(2, units))
                return fail("sheet: damaged formula string");
            if (pending_formula)
                pending_formula->text = book_->text(units);
            pending_formula = nullptr;
            break;
        }
        default: break;
        }
    }
    return true;
}

} // namespace xls
