/*
 * Splits SIP header lines and message bodies into objects and writes them back as text. A header
 * line takes its main value at construction but leaves its parameters as raw text, which
 * ensureParams() turns into a list when a caller first needs one; parameters nobody touched are
 * written by copying that text. MimeBody::build() picks a body class from the content type, and a
 * multipart body calls it again for its parts. getBody() returns the bytes kept in m_body and
 * calls the class's buildBody() first when m_built is false, so methods that edit a body end with
 * invalidate().
 */
#include <telengine/sip/mime.h>

#include <cstring>
#include <vector>

#include "liststore.h"
#include "once.h"
#include "wire.h"

namespace TelEngine {

namespace {

// The view borrows the String's buffer, so it must not outlive the String or a change to it. It
// covers the full length, including bytes after an embedded NUL.
std::string_view view(const String& s)
{
    return std::string_view(s.c_str(), s.length());
}

// Names compare without regard to case and the first match wins, so a later duplicate is hidden
// until the first is removed.
const NamedString* findParam(const ObjList& list, const char* name)
{
    if (!name)
        return nullptr;
    for (ObjList* l = list.skipNull(); l; l = l->skipNext()) {
        const NamedString* p = static_cast<const NamedString*>(l->get());
        if (SipWire::equalNoCase(view(p->name()), name))
            return p;
    }
    return nullptr;
}

// Up to the first NUL, as the text reads as a C string.
std::string_view cText(std::string_view s)
{
    // strnlen() keeps the search inside the view, which need not end with a NUL. The seven bytes
    // "abc\0def" give "abc".
    return s.substr(0, strnlen(s.data(), s.size()));
}

// Appends named strings to list, made in store with their nodes, so the
// list does not delete them; count is how many are expected, for the size of
// new blocks. fill(add) calls add(name, nameLen, value, valueLen) for each.
template <class Fill> void appendStored(ObjList& list, NamedStringStore*& store, size_t count, Fill fill)
{
    // The end of the list is looked up once and then carried along, so adding many items does not
    // walk the list for each of them.
    ObjList* tail = list.last();
    fill([&](const char* name, int nameLen, const char* value, int valueLen) {
        // The call can hand back another block, so the result goes into the caller's pointer,
        // which is the one released at the end.
        store = NamedStringStore::roomForItem(store, unsigned(count));
        // Counts down what is still expected but stops at 1, so more items than announced still
        // ask for room. An expected 3 passes 3, 2, 1 and then 1 again.
        count = count > 1 ? count - 1 : 1;
        ObjList* node = nullptr;
        NamedString* s = store->make<NamedString>(node, name, nameLen, value, valueLen);
        tail = tail->append(s, false, *node);
    });
}

// Copies of the named strings of original, appended to list as appendStored() does.
void copyStored(ObjList& list, NamedStringStore*& store, const ObjList& original)
{
    appendStored(list, store, original.count(), [&](const auto& add) {
        for (ObjList* l = original.skipNull(); l; l = l->skipNext()) {
            const NamedString* s = static_cast<const NamedString*>(l->get());
            const std::string_view name = cText(view(s->name())), value = cText(view(*s));
            add(name.data(), int(name.size()), value.data(), int(value.size()));
        }
    });
}

bool isQuoted(std::string_view s)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote.
    return s.size() >= 2 && s.front() == '"' && s.back() == '"';
}

// s in double quotes, with '"' and '\\' escaped.
String quoted(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        // The text a"b comes out as "a\"b", which unquoted() turns back into a"b.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return String(std::move(out));
}

// The text between the quotes of s (isQuoted), escapes undone.
String unquoted(std::string_view s)
{
    std::string out;
    // Needs isQuoted() to hold: for a shorter text the subtraction would wrap around to a huge
    // size.
    out.reserve(s.size() - 2);
    for (size_t i = 1; i + 1 < s.size(); i++) {
        char c = s[i];
        // The second test keeps the closing quote from being taken as an escaped character. In
        // "a\" the backslash stands just before the last quote, so it is copied as it is.
        if (c == '\\' && i + 2 < s.size())
            c = s[++i];
        out += c;
    }
    return String(std::move(out));
}

// One line off buf (folded lines joined, each without its line break); buf
// and len advance. Views buf unless the line was folded, else scratch.
std::string_view takeLine(const char*& buf, int& len, std::string& scratch)
{
    // Callers pass the same scratch for line after line, so a folded line returned earlier is
    // overwritten here. Use or copy the result before the next call.
    scratch.clear();
    bool folded = false;
    while (len > 0) {
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', size_t(len)));
        int lineLen = nl ? int(nl - buf) : len;
        int taken = nl ? lineLen + 1 : lineLen;
        // A CR goes only when it is the last byte before the LF, or the last byte of a text
        // without an LF; other CRs stay in the line.
        if (lineLen > 0 && buf[lineLen - 1] == '\r')
            lineLen--;
        std::string_view piece(buf, size_t(lineLen));
        buf += taken;
        len -= taken;
        // A line is continued when the next one starts with a blank or a tab. That character is
        // kept, so "a\r\n b" is joined to "a b".
        const bool more = len > 0 && (*buf == ' ' || *buf == '\t');
        // The common case, a line that neither continues nor is continued, returns here without
        // copying a byte.
        if (!folded && !more)
            return piece;
        scratch.append(piece.data(), piece.size());
        folded = true;
        if (!more)
            break;
    }
    return scratch;
}

} // namespace

// ---- MimeHeaderLine::SharedText

// The reference count; the text follows it.
struct MimeHeaderLine::SharedText::Block {
    // Starts at 1 for the SharedText that creates the block, so copy() does not add a reference
    // itself.
    std::atomic<unsigned> refs{1};
    // The characters sit in the same allocation, directly after this object. There is no
    // terminating NUL, so readers must go by the size.
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

MimeHeaderLine::SharedText::SharedText(const SharedText& other)
    : m_block(other.m_block), m_data(other.m_data), m_size(other.m_size)
{
    // Relaxed order is enough for adding a reference, as the source already holds one and the
    // block cannot go away meanwhile.
    if (m_block)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

MimeHeaderLine::SharedText& MimeHeaderLine::SharedText::operator=(const SharedText& other)
{
    // The new reference is taken before the old one is dropped. On self assignment with a count of
    // 1, the other order would free the block and then go on using it.
    if (other.m_block)
        other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    m_block = other.m_block;
    m_data = other.m_data;
    m_size = other.m_size;
    return *this;
}

MimeHeaderLine::SharedText::~SharedText()
{
    release();
}

void MimeHeaderLine::SharedText::release()
{
    // fetch_sub() returns the count before the subtraction, so 1 means this was the last holder.
    // The acquire and release order makes what other threads did with the block complete before it
    // is freed.
    if (m_block && m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The block was placed in raw memory from ::operator new, with room for the text, so it is
        // destroyed and freed in two steps rather than with delete.
        m_block->~Block();
        ::operator delete(m_block);
    }
    m_block = nullptr;
}

MimeHeaderLine::SharedText MimeHeaderLine::SharedText::copy(std::initializer_list<std::string_view> pieces)
{
    SharedText t;
    // Sizes are added up first so that the count and all the pieces fit in one allocation.
    for (std::string_view piece : pieces)
        t.m_size += piece.size();
    // Empty text needs no block, and a null m_block is what the copying and releasing code tests
    // for.
    if (!t.m_size)
        return t;
    t.m_block = new (::operator new(sizeof(Block) + t.m_size)) Block;
    char* at = t.m_block->text();
    t.m_data = at;
    for (std::string_view piece : pieces) {
        // An empty view may have a null data pointer, which memcpy() must not be given even for
        // zero bytes.
        if (piece.empty())
            continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    return t;
}

MimeHeaderLine::SharedText MimeHeaderLine::SharedText::slice(std::string_view text) const
{
    // Sharing works only for text that lies wholly inside this block; text from elsewhere is
    // copied into a block of its own.
    if (!m_block || text.data() < m_data || text.data() + text.size() > m_data + m_size)
        return copy({text});
    // The slice takes one more reference and narrows only its own pointer and size. The whole
    // block therefore stays in memory as long as a small slice of it does.
    SharedText t(*this);
    t.m_data = text.data();
    t.m_size = text.size();
    return t;
}

// ---- MimeHeaderLine

MimeHeaderLine::MimeHeaderLine(const char* name, const String& value, char sep)
    : MimeHeaderLine(c_safe(name), unsigned(std::strlen(c_safe(name))), value.c_str(), value.length(),
                     sep ? sep : (SipWire::isPlainHeader(c_safe(name)) ? 0 : ';'))
{}

MimeHeaderLine::MimeHeaderLine(const char* name, unsigned nameLen, const char* value, unsigned len, char sep,
                               const SharedText* text)
    : NamedString(name, int(nameLen), nullptr, 0), m_separator(sep)
{
    // A zero separator marks a plain header: the trimmed value is kept whole, and a ';' in it is
    // ordinary text.
    if (sep)
        parseValue(value, len, text);
    else {
        std::string_view v = SipWire::trim(std::string_view(value, len));
        assign(v.data(), int(v.size()));
    }
}

MimeHeaderLine::MimeHeaderLine(const MimeHeaderLine& original, const char* newName)
    : NamedString(newName ? newName : original.name().c_str(),
                  int(newName ? std::strlen(newName) : cText(view(original.name())).size()), original.c_str(),
                  int(cText(view(original)).size())),
      m_separator(original.m_separator)
{
    // Parameters not changed since they were split are taken as text again,
    // so a copy that is only read splits nothing.
    const bool unchanged =
        !original.m_split.load(std::memory_order_acquire) || (original.m_rawMatchesList && original.m_separator == ';');
    // The raw text stands for the parameters only while they are unsplit, or split with a list
    // that would write the same text. m_rawMatchesList is set by the split, so it is looked at
    // only after m_split has been seen as set. A split line with another separator than ';' has
    // its list copied.
    if (original.m_lazy && unchanged) {
        m_rawParams = original.m_rawParams;
        // The copy shares the text block but has its own m_split, so it does its own split when
        // first asked for a parameter.
        m_lazy = true;
        return;
    }
    // After a change the list is the only valid source. m_rawParams stays empty here, so the copy
    // writes its parameters from the list.
    copyStored(m_params, m_paramStore, original.m_params);
}

MimeHeaderLine::~MimeHeaderLine()
{
    // The order matters: the list's nodes and strings may lie in the store, so the list must be
    // emptied while that memory still exists. Parameters added by setParam() are on the heap
    // instead.
    m_params.clear();
    NamedStringStore::release(m_paramStore);
}

void MimeHeaderLine::parseValue(const char* value, unsigned len, const SharedText* text)
{
    std::string_view v = SipWire::trim(std::string_view(value, len));
    std::string_view main = v, rest;
    // With ',' the main value ends at the first blank. Digest realm="a", nonce="b" gives the main
    // value Digest and the raw text realm="a", nonce="b".
    if (m_separator == ',') {
        size_t sp = v.find_first_of(" \t");
        if (sp != std::string_view::npos) {
            main = v.substr(0, sp);
            rest = SipWire::trim(v.substr(sp));
        }
    } else {
        size_t sep = SipWire::findTopLevel(v, m_separator);
        if (sep != std::string_view::npos) {
            main = SipWire::trim(v.substr(0, sep));
            // The raw text keeps its leading separator: <sip:a>;tag=1 gives the main value <sip:a>
            // and the raw text ;tag=1. appendParams() can then append it directly after the main
            // value.
            rest = v.substr(sep);
        }
    }
    assign(main.data(), int(main.size()));
    if (!rest.empty()) {
        // A caller that holds the received text as SharedText passes it, and the parameters become
        // a slice of it without copying. Otherwise they are copied, since value belongs to the
        // caller.
        m_rawParams = text ? text->slice(rest) : SharedText::copy({rest});
        m_lazy = true;
    }
}

void MimeHeaderLine::ensureParams() const
{
    // m_lazy means the parameters came as raw text and stays set after the split; m_split tells
    // whether the list has been filled.
    if (!m_lazy)
        return;
    fillOnce(m_split, [this] {
        // Kept per thread, so that it keeps its room from line to line.
        thread_local std::vector<SipWire::Param> found;
        // The entries are views into the raw text of the line split before on this thread, so they
        // must be dropped before new ones are collected. Collecting first also gives
        // appendStored() its exact count.
        found.clear();
        const std::string_view raw = m_rawParams.view();
        const char* const rawEnd = raw.data() + raw.size();
        const bool list = m_separator == ',';
        // Where the next parameter must start for the list to write the raw text.
        const char* at = raw.data();
        // Tracks whether writing the list would give back the raw text byte for byte. For ;a=1;b
        // each name starts right after its ';' and the end is reached, so it stays true. In ;a=1;
        // b the blank puts the second name one byte too far, and it becomes false.
        bool matches = true;
        SipWire::forEachParam(raw, m_separator, [&](const SipWire::Param& p) {
            // A name ends at a NUL, as it did when it was read as a C string.
            const size_t nameLen = strnlen(p.name.data(), p.name.size());
            found.push_back(p);
            found.back().name = p.name.substr(0, nameLen);
            // Parameters after the first mismatch are still collected; only the comparison stops.
            if (!matches)
                return;
            std::string_view gap = !list ? ";" : at == raw.data() ? "" : ", ";
            // The size is tested first so that the view of the gap does not read past the end. A
            // name cut at a NUL also counts as a mismatch, as the list would write it shorter.
            matches = size_t(rawEnd - at) >= gap.size() && std::string_view(at, gap.size()) == gap &&
                      p.name.data() == at + gap.size() && nameLen == p.name.size();
            at = p.name.data() + p.name.size();
            if (matches && p.hasValue) {
                // An empty value is written without its '='.
                matches = !p.value.empty() && at < rawEnd && *at == '=' && p.value.data() == at + 1;
                at = p.value.data() + p.value.size();
            }
        });
        appendStored(m_params, m_paramStore, found.size(), [&](const auto& add) {
            for (const SipWire::Param& p : found)
                add(p.name.data(), int(p.name.size()), p.hasValue ? p.value.data() : nullptr, int(p.value.size()));
        });
        // Text left over after the last parameter would be lost when writing from the list, so the
        // end must have been reached too.
        m_rawMatchesList = matches && at == rawEnd;
    });
}

void MimeHeaderLine::appendParams(String& line, const char* first, const char* next) const
{
    // Unchanged parameters whose list would write the received text again
    // are copied in one piece.
    auto usualSeparators = [&] {
        return m_separator == ',' ? !std::strcmp(first, " ") && !std::strcmp(next, ", ")
                                  : !std::strcmp(first, ";") && !std::strcmp(next, ";");
    };
    // Unsplit text is copied whatever separators the caller asks for. After a split the copy is
    // made only when they are the ones the comparison in ensureParams() assumed, so other
    // separators take effect through the list.
    if (m_lazy && (!m_split.load(std::memory_order_acquire) || (m_rawMatchesList && usualSeparators()))) {
        // parseValue() trimmed the blank after the main value of such a line, so it is put back
        // here. Raw text of other lines starts with its own separator.
        if (m_separator == ',')
            line += ' ';
        line.append(m_rawParams.view().data(), int(m_rawParams.view().size()));
        return;
    }
    bool isFirst = true;
    for (ObjList* l = m_params.skipNull(); l; l = l->skipNext()) {
        const NamedString* p = static_cast<const NamedString*>(l->get());
        line += isFirst ? first : next;
        isFirst = false;
        line += p->name();
        // A parameter without a value is written as its bare name, such as ;lr, with no '='.
        if (!p->null()) {
            line += '=';
            line += *p;
        }
    }
}

void* MimeHeaderLine::getObject(const String& name) const
{
    // Answers to its own class name and passes other names up to the base class; the other
    // getObject() methods here work the same way.
    if (name == "MimeHeaderLine")
        return const_cast<MimeHeaderLine*>(this);
    return NamedString::getObject(name);
}

MimeHeaderLine* MimeHeaderLine::clone(const char* newName) const
{
    return new MimeHeaderLine(*this, newName);
}

void MimeHeaderLine::buildLine(String& line, bool header) const
{
    if (header) {
        line += name();
        line += ": ";
    }
    line += *this;
    // A plain header has a zero separator, yet setParam() can still add parameters to it; these
    // are written with ';'.
    const char sep[2] = {m_separator ? m_separator : ';', 0};
    appendParams(line, sep, sep);
}

bool MimeHeaderLine::hasParam(const char* name) const
{
    // After the split the list must be asked, because setParam() and delParam() change only the
    // list and the raw text may be out of date.
    if (!m_lazy || m_split.load(std::memory_order_acquire))
        return findParam(m_params, name);
    bool found = false;
    SipWire::forEachParam(m_rawParams.view(), m_separator, [&](const SipWire::Param& p) {
        // Searches the raw text without building the list, so a mere test leaves the line unsplit.
        // The visit has no early end, hence the earlier result is carried along.
        found = found || SipWire::equalNoCase(cText(p.name), c_safe(name));
    });
    return found;
}

void MimeHeaderLine::setParam(const char* name, const char* value)
{
    if (TelEngine::null(name))
        return;
    // The split must come before the change: while m_split is unset, appendParams() writes the raw
    // text and would leave the new parameter out.
    ensureParams();
    // From now on the raw text is stale, and this makes appendParams() and the copy constructor
    // use the list.
    m_rawMatchesList = false;
    NamedString* p = const_cast<NamedString*>(findParam(m_params, name));
    if (p)
        *p = value;
    else
        m_params.append(new NamedString(name, value));
}

void MimeHeaderLine::delParam(const char* name)
{
    ensureParams();
    m_rawMatchesList = false;
    const NamedString* p = findParam(m_params, name);
    // Only the first match goes. If the name occurs twice, the second one is what getParam() finds
    // afterwards.
    if (p)
        m_params.remove(const_cast<NamedString*>(p));
}

// The result belongs to this line, so callers must not delete it or keep it past a delParam() of
// that name. The first call may do the split, though the method is const.
const NamedString* MimeHeaderLine::getParam(const char* name) const
{
    ensureParams();
    return findParam(m_params, name);
}

void MimeHeaderLine::addQuotes(String& str, bool force)
{
    const std::string_view t = SipWire::trim(view(str));
    // Without force, text already in quotes is only trimmed. With force it is quoted once more, so
    // "a" becomes "\"a\"".
    if (!force && isQuoted(t))
        str.trimBlanks();
    else
        str = quoted(t);
}

void MimeHeaderLine::delQuotes(String& str, bool force)
{
    const std::string_view t = SipWire::trim(view(str));
    if (isQuoted(t))
        str = unquoted(t);
    else if (!force)
        str.trimBlanks();
}

String MimeHeaderLine::quote(const String& str, bool force)
{
    const std::string_view t = SipWire::trim(view(str));
    if (!force && isQuoted(t))
        return String(t.data(), int(t.size()));
    return quoted(t);
}

String MimeHeaderLine::unquote(const String& str, bool force)
{
    const std::string_view t = SipWire::trim(view(str));
    if (isQuoted(t))
        return unquoted(t);
    // As in delQuotes(), force returns unquoted text with its blanks, and without force they are
    // trimmed.
    return force ? str : String(t.data(), int(t.size()));
}

int MimeHeaderLine::findSep(const char* str, char sep, int offs)
{
    // An offset equal to the length is accepted and simply leaves nothing to search; one beyond it
    // gives -1, the same result as a separator not found.
    if (!str || offs < 0 || size_t(offs) > std::strlen(str))
        return -1;
    size_t pos = SipWire::findTopLevel(std::string_view(str), sep, size_t(offs));
    return pos == std::string_view::npos ? -1 : int(pos);
}

MimeHeaderLine* MimeHeaderLine::build(const char* name, const String& value)
{
    return build(name, value.c_str(), int(value.length()));
}

MimeHeaderLine* MimeHeaderLine::build(const char* name, const char* value, int len)
{
    name = c_safe(name);
    value = c_safe(value);
    const unsigned nameLen = unsigned(std::strlen(name));
    // A negative length means value is a C string; otherwise exactly len bytes are used and no NUL
    // is needed after them.
    const unsigned valueLen = len < 0 ? unsigned(std::strlen(value)) : unsigned(len);
    const unsigned kind = SipWire::headerKind(std::string_view(name, nameLen));
    // Authentication headers are split at ',' after the scheme, plain ones are not split at all,
    // and the rest use ';'. The caller owns the new object.
    if (kind & SipWire::KindAuth)
        return new MimeAuthLine(name, nameLen, value, valueLen);
    return new MimeHeaderLine(name, nameLen, value, valueLen, (kind & SipWire::KindPlain) ? 0 : ';');
}

// ---- MimeAuthLine

MimeAuthLine::MimeAuthLine(const char* name, const String& value)
    : MimeHeaderLine(c_safe(name), unsigned(std::strlen(c_safe(name))), value.c_str(), value.length(), ',')
{}

MimeAuthLine::MimeAuthLine(const char* name, unsigned nameLen, const char* value, unsigned len, const SharedText* text)
    : MimeHeaderLine(name, nameLen, value, len, ',', text)
{}

MimeAuthLine::MimeAuthLine(const MimeAuthLine& original, const char* newName) : MimeHeaderLine(original, newName) {}

void* MimeAuthLine::getObject(const String& name) const
{
    if (name == "MimeAuthLine")
        return const_cast<MimeAuthLine*>(this);
    return MimeHeaderLine::getObject(name);
}

MimeHeaderLine* MimeAuthLine::clone(const char* newName) const
{
    return new MimeAuthLine(*this, newName);
}

void MimeAuthLine::buildLine(String& line, bool header) const
{
    if (header) {
        line += name();
        line += ": ";
    }
    line += *this;
    // The first parameter follows the scheme after a blank and the others after a comma, as in
    // Digest realm="a", nonce="b".
    appendParams(line, " ", ", ");
}

// ---- MimeBody

MimeBody::MimeBody(const String& type) : m_type("Content-Type", type, ';') {}

// The copy is named Content-Type whatever the given line was called, and buildHeaders() writes it
// under that name.
MimeBody::MimeBody(const MimeHeaderLine& type) : m_type(type, "Content-Type") {}

MimeBody::MimeBody(const MimeBody& original) : GenObject(original), m_type(original.m_type)
{
    // Only the type and the headers are copied here, not the bytes in m_body. The derived copy
    // constructors take over the content, from which getBody() builds the bytes again.
    for (ObjList* l = original.m_headers.skipNull(); l; l = l->skipNext())
        m_headers.append(static_cast<MimeHeaderLine*>(l->get())->clone());
}

MimeBody::~MimeBody() = default;

void MimeBody::keep(const char* buf, int len)
{
    if (len < 0)
        len = buf ? int(std::strlen(buf)) : 0;
    m_body.assign(buf, unsigned(len));
    // The bytes now count as built, so getBody() returns them exactly as received until an edit
    // discards them.
    m_built = true;
}

void* MimeBody::getObject(const String& name) const
{
    if (name == "MimeBody")
        return const_cast<MimeBody*>(this);
    return GenObject::getObject(name);
}

MimeBody* MimeBody::getFirst(const String& type) const
{
    if (SipWire::equalNoCase(view(m_type), view(type)))
        return const_cast<MimeBody*>(this);
    // The cast relies on isMultipart() being true for MimeMultipartBody objects only.
    if (isMultipart())
        return static_cast<const MimeMultipartBody*>(this)->findBody(type);
    return nullptr;
}

// The body takes over the header, so the caller must not delete it afterwards.
void MimeBody::appendHdr(MimeHeaderLine* hdr)
{
    if (hdr)
        m_headers.append(hdr);
}

void MimeBody::removeHdr(const char* name)
{
    // Removes every header of that name, starting the search afresh each time because the removed
    // entry can no longer serve as a starting point.
    while (MimeHeaderLine* h = findHdr(name))
        m_headers.remove(h);
}

MimeHeaderLine* MimeBody::findHdr(const char* name, const MimeHeaderLine* start) const
{
    ObjList* l = m_headers.skipNull();
    if (start) {
        // Passing the previous result as start steps through headers of the same name, since the
        // search goes on after it. A start that is not in the list gives null.
        for (; l && l->get() != start; l = l->skipNext()) {
        }
        if (l)
            l = l->skipNext();
    }
    for (; l; l = l->skipNext()) {
        MimeHeaderLine* h = static_cast<MimeHeaderLine*>(l->get());
        if (SipWire::sameName(view(h->name()), c_safe(name)))
            return h;
    }
    return nullptr;
}

bool MimeBody::setParam(const char* name, const char* value, const char* header)
{
    // Without a header name the change goes to the content type; a named header that does not
    // exist is not created.
    MimeHeaderLine* h = header ? findHdr(header) : &m_type;
    if (!h)
        return false;
    h->setParam(name, value);
    // The content type can affect the bytes as well: a new boundary changes each delimiter line of
    // a multipart body.
    invalidate();
    return true;
}

bool MimeBody::delParam(const char* name, const char* header)
{
    MimeHeaderLine* h = header ? findHdr(header) : &m_type;
    if (!h)
        return false;
    h->delParam(name);
    invalidate();
    // True means the header was found, even if it had no such parameter.
    return true;
}

const NamedString* MimeBody::getParam(const char* name, const char* header) const
{
    const MimeHeaderLine* h = header ? findHdr(header) : &m_type;
    return h ? h->getParam(name) : nullptr;
}

const DataBlock& MimeBody::getBody() const
{
    if (!m_built) {
        buildBody();
        m_built = true;
    }
    // The reference is to m_body itself, whose content is replaced at the next rebuild after an
    // edit.
    return m_body;
}

// Writes the content type first, then the other headers. The empty line that ends the headers is
// left to the caller.
void MimeBody::buildHeaders(String& buf) const
{
    m_type.buildLine(buf);
    buf.append("\r\n", 2);
    for (ObjList* l = m_headers.skipNull(); l; l = l->skipNext()) {
        static_cast<MimeHeaderLine*>(l->get())->buildLine(buf);
        buf.append("\r\n", 2);
    }
}

String MimeBody::getUnfoldedLine(const char*& buf, int& len)
{
    std::string scratch;
    const std::string_view line = takeLine(buf, len, scratch);
    // The line is copied because the view may point into scratch, which is gone on return.
    return String(line.data(), int(line.size()));
}

MimeBody* MimeBody::build(const char* buf, int len, const MimeHeaderLine& type)
{
    if (len < 0)
        len = buf ? int(std::strlen(buf)) : 0;
    // Only this copy is lowered for the comparisons; the new body gets type as it was received.
    // Its parameters play no part, as the String holds just the main value.
    String t(type);
    t.toLower();
    if (t == "application/sdp")
        return new MimeSdpBody(type, buf, len);
    if (t.startsWith("multipart/"))
        return new MimeMultipartBody(type, buf, len);
    if (t == "application/dtmf-relay")
        return new MimeLinesBody(type, buf, len);
    // The suffix test sends types such as application/pidf+xml to the string body. A type that
    // matches none of the tests is kept as plain bytes.
    if (t.startsWith("text/") || t == "application/dtmf" || t.endsWith("+xml") || t == "application/xml" ||
        t == "message/sipfrag")
        return new MimeStringBody(type, buf, len);
    return new MimeBinaryBody(type, buf, len);
}

// ---- MimeSdpBody

MimeSdpBody::MimeSdpBody() : MimeBody(String("application/sdp")) {}

MimeSdpBody::MimeSdpBody(const String& type, const char* buf, int len) : MimeBody(type)
{
    keep(buf, len);
    // The lines are parsed on the first lines() call, so a body that is only passed on goes out as
    // received without being split.
    m_lazy = true;
}

MimeSdpBody::MimeSdpBody(const MimeHeaderLine& type, const char* buf, int len) : MimeBody(type)
{
    keep(buf, len);
    m_lazy = true;
}

MimeSdpBody::~MimeSdpBody()
{
    m_lines.clear();
    NamedStringStore::release(m_lineStore);
}

MimeSdpBody::MimeSdpBody(const MimeSdpBody& original) : MimeBody(original)
{
    // Calling lines() makes the original parse its text if it has not yet done so. The copy gets
    // the finished list and no received bytes, so its body text is built from the lines.
    copyStored(m_lines, m_lineStore, original.lines());
}

const ObjList& MimeSdpBody::lines() const
{
    // The parse reads m_body, which must still hold the received bytes. For this reason addLine()
    // and buildBody() call lines() before m_body is changed.
    if (m_lazy)
        fillOnce(m_parsed, [this] {
            const DataBlock& d = m_body;
            parse(reinterpret_cast<const char*>(d.data()), int(d.length()));
        });
    return m_lines;
}

void MimeSdpBody::parse(const char* buf, int len) const
{
    if (len < 0)
        len = buf ? int(std::strlen(buf)) : 0;
    // Calls each(name, value) for the "name=value" lines.
    const auto forEachLine = [buf, len](const auto& each) {
        std::string scratch;
        const char* at = buf;
        int left = len;
        while (left > 0) {
            const std::string_view line = takeLine(at, left, scratch);
            const size_t eq = line.find('=');
            // Lines without '=' or with nothing before it are skipped. The first '=' splits, so
            // a=fmtp:101 x=1 gives the name a and the value fmtp:101 x=1.
            if (eq == 0 || eq == std::string_view::npos)
                continue;
            const std::string_view name = SipWire::trim(line.substr(0, eq));
            if (!name.empty())
                each(cText(name), cText(line.substr(eq + 1)));
        }
    };
    size_t count = 0;
    forEachLine([&](std::string_view, std::string_view) { count++; });
    appendStored(m_lines, m_lineStore, count, [&](const auto& add) {
        forEachLine([&](std::string_view name, std::string_view value) {
            add(name.data(), int(name.size()), value.data(), int(value.size()));
        });
    });
}

void* MimeSdpBody::getObject(const String& name) const
{
    if (name == "MimeSdpBody")
        return const_cast<MimeSdpBody*>(this);
    return MimeBody::getObject(name);
}

MimeBody* MimeSdpBody::clone() const
{
    return new MimeSdpBody(*this);
}

NamedString* MimeSdpBody::addLine(const char* name, const char* value)
{
    // Parsing must come first, or the received lines would be added after the new one.
    lines();
    NamedString* s = new NamedString(name, value);
    m_lines.append(s);
    invalidate();
    // The list owns the line. Change it through this pointer before getBody() is called, as bytes
    // already built do not follow such a change.
    return s;
}

const NamedString* MimeSdpBody::getLine(const char* name) const
{
    for (ObjList* l = lines().skipNull(); l; l = l->skipNext()) {
        const NamedString* s = static_cast<const NamedString*>(l->get());
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

const NamedString* MimeSdpBody::getNextLine(const NamedString* line) const
{
    if (!line)
        return nullptr;
    // The given line must be one of this body's own, as got from getLine() or an earlier call;
    // otherwise the result is null. This way a caller can go through all the m lines in order.
    ObjList* l = lines().find(line);
    if (!l)
        return nullptr;
    for (l = l->skipNext(); l; l = l->skipNext()) {
        const NamedString* s = static_cast<const NamedString*>(l->get());
        if (s->name() == line->name())
            return s;
    }
    return nullptr;
}

void MimeSdpBody::buildBody() const
{
    String buf;
    for (ObjList* l = lines().skipNull(); l; l = l->skipNext()) {
        const NamedString* s = static_cast<const NamedString*>(l->get());
        buf << s->name() << "=" << *s << "\r\n";
    }
    // The text is gathered in buf first because lines() may still need the old m_body for its
    // parse.
    m_body.assign((void*)buf.c_str(), buf.length());
}

// ---- MimeStringBody

MimeStringBody::MimeStringBody(const String& type, const char* buf, int len) : MimeBody(type), m_text(buf, len) {}

MimeStringBody::MimeStringBody(const MimeHeaderLine& type, const char* buf, int len) : MimeBody(type), m_text(buf, len)
{}

MimeStringBody::MimeStringBody(const MimeStringBody& original) : MimeBody(original), m_text(original.m_text) {}

void* MimeStringBody::getObject(const String& name) const
{
    if (name == "MimeStringBody")
        return const_cast<MimeStringBody*>(this);
    return MimeBody::getObject(name);
}

MimeBody* MimeStringBody::clone() const
{
    return new MimeStringBody(*this);
}

void MimeStringBody::buildBody() const
{
    // m_text is the master copy; the bytes are taken from it when getBody() first asks for them.
    m_body.assign((void*)m_text.c_str(), m_text.length());
}

// ---- MimeBinaryBody

MimeBinaryBody::MimeBinaryBody(const String& type, const char* buf, int len) : MimeBody(type)
{
    // A negative length means no data here, unlike in keep(): binary content may hold NULs, so its
    // length cannot be measured.
    m_body.assign((void*)buf, len > 0 ? unsigned(len) : 0);
    m_built = true;
}

MimeBinaryBody::MimeBinaryBody(const MimeHeaderLine& type, const char* buf, int len) : MimeBody(type)
{
    m_body.assign((void*)buf, len > 0 ? unsigned(len) : 0);
    m_built = true;
}

MimeBinaryBody::MimeBinaryBody(const MimeBinaryBody& original) : MimeBody(original)
{
    // The base copy constructor leaves the bytes out, and there is no other form to rebuild them
    // from, so they are copied here.
    m_body = original.getBody();
    m_built = true;
}

void* MimeBinaryBody::getObject(const String& name) const
{
    if (name == "MimeBinaryBody")
        return const_cast<MimeBinaryBody*>(this);
    return MimeBody::getObject(name);
}

MimeBody* MimeBinaryBody::clone() const
{
    return new MimeBinaryBody(*this);
}

// Nothing to do, as m_body is the only copy of the content. After a header change getBody() ends
// up here and returns the same bytes.
void MimeBinaryBody::buildBody() const {}

// ---- MimeLinesBody

MimeLinesBody::MimeLinesBody(const String& type, const char* buf, int len) : MimeBody(type)
{
    parse(buf, len);
    // The received bytes are kept beside the parsed lines, so an unedited body is returned with
    // its own line breaks.
    keep(buf, len);
}

MimeLinesBody::MimeLinesBody(const MimeHeaderLine& type, const char* buf, int len) : MimeBody(type)
{
    parse(buf, len);
    keep(buf, len);
}

MimeLinesBody::MimeLinesBody(const MimeLinesBody& original) : MimeBody(original)
{
    for (ObjList* l = original.m_lines.skipNull(); l; l = l->skipNext())
        m_lines.append(new String(*static_cast<const String*>(l->get())));
}

void MimeLinesBody::parse(const char* buf, int len)
{
    if (len < 0)
        len = buf ? int(std::strlen(buf)) : 0;
    std::string scratch;
    ObjList* tail = m_lines.last();
    while (len > 0) {
        const std::string_view line = takeLine(buf, len, scratch);
        // Empty lines are added too, so that a rebuilt body keeps them in place.
        tail = tail->append(new String(line.data(), int(line.size())));
    }
}

void* MimeLinesBody::getObject(const String& name) const
{
    if (name == "MimeLinesBody")
        return const_cast<MimeLinesBody*>(this);
    return MimeBody::getObject(name);
}

MimeBody* MimeLinesBody::clone() const
{
    return new MimeLinesBody(*this);
}

void MimeLinesBody::addLine(const char* line)
{
    m_lines.append(new String(line));
    invalidate();
}

void MimeLinesBody::buildBody() const
{
    String buf;
    // After an edit each line ends in CRLF, whatever it had before: the received text "a\nb" is
    // rebuilt as "a\r\nb\r\n" plus the new lines.
    for (ObjList* l = m_lines.skipNull(); l; l = l->skipNext())
        buf << *static_cast<const String*>(l->get()) << "\r\n";
    m_body.assign((void*)buf.c_str(), buf.length());
}

// ---- MimeMultipartBody

MimeMultipartBody::MimeMultipartBody(const char* subtype, const char* boundary)
    : MimeBody(String("multipart/") + c_safe(subtype))
{
    // The mask keeps the number between 0 and 16777215, so a generated boundary runs from b0 to
    // b16777215.
    String b = boundary ? String(boundary) : String("b") + String(int(std::rand() & 0xffffff));
    m_type.setParam("boundary", b.c_str());
}

MimeMultipartBody::MimeMultipartBody(const String& type, const char* buf, int len) : MimeBody(type)
{
    // The received text is not kept, so getBody() writes the body anew from its parts; text before
    // the first delimiter is not carried over.
    parse(buf, len);
}

MimeMultipartBody::MimeMultipartBody(const MimeHeaderLine& type, const char* buf, int len) : MimeBody(type)
{
    parse(buf, len);
}

MimeMultipartBody::MimeMultipartBody(const MimeMultipartBody& original) : MimeBody(original)
{
    for (ObjList* l = original.m_parts.skipNull(); l; l = l->skipNext())
        m_parts.append(static_cast<MimeBody*>(l->get())->clone());
}

MimeMultipartBody::~MimeMultipartBody() = default;

String MimeMultipartBody::boundary() const
{
    const NamedString* b = m_type.getParam("boundary");
    // A boundary may arrive in quotes, but the delimiter lines carry it without them: "abc" gives
    // abc.
    return b ? MimeHeaderLine::unquote(*b) : String();
}

void MimeMultipartBody::parse(const char* buf, int len)
{
    if (len < 0)
        len = buf ? int(std::strlen(buf)) : 0;
    String b = boundary();
    if (b.null() || !buf || len <= 0)
        return;
    std::string_view all(buf, size_t(len));
    std::string delim = std::string("--") + b.c_str();
    size_t pos = all.find(delim);
    while (pos != std::string_view::npos) {
        size_t start = pos + delim.size();
        // The boundary followed by "--" closes the body, and what comes after it is ignored.
        if (all.substr(start, 2) == "--")
            break;
        size_t eol = all.find('\n', start);
        if (eol == std::string_view::npos)
            break;
        start = eol + 1;
        // A body that lacks its closing delimiter ends its last part.
        size_t next = all.find(delim, start);
        size_t stop = next == std::string_view::npos ? all.size() : next;
        // The line break before the delimiter belongs to it.
        if (stop > start && all[stop - 1] == '\n')
            stop--;
        if (stop > start && all[stop - 1] == '\r')
            stop--;
        const char* p = buf + start;
        int plen = int(stop - start);
        // Headers are collected first because the class of the part depends on its content type,
        // which may come after other headers.
        ObjList hdrs;
        MimeHeaderLine* ctype = nullptr;
        while (plen > 0) {
            String line = getUnfoldedLine(p, plen);
            // The empty line ends the headers. p and plen have moved past it by then, so they
            // describe just the part's body.
            if (line.null())
                break;
            int colon = line.find(':');
            if (colon <= 0)
                continue;
            String name = line.substr(0, colon);
            name.trimBlanks();
            MimeHeaderLine* h = MimeHeaderLine::build(name, line.substr(colon + 1));
            // The first Content-Type becomes the type of the part; a further one is kept as an
            // ordinary header.
            if (!ctype && SipWire::sameName(view(name), "Content-Type"))
                ctype = h;
            else
                hdrs.append(h);
        }
        // A part that names no type counts as text/plain, the MIME default.
        MimeHeaderLine plainType("Content-Type", String("text/plain"), ';');
        MimeBody* part = build(p, plen > 0 ? plen : 0, ctype ? *ctype : plainType);
        // The part made its own copy of the type during construction, so the parsed line is no
        // longer needed.
        delete ctype;
        // remove(false) takes a header out of the list without deleting it, and appendHdr() hands
        // it to the part.
        while (GenObject* h = hdrs.remove(false))
            part->appendHdr(static_cast<MimeHeaderLine*>(h));
        m_parts.append(part);
        // next is the delimiter that ended this part, and the next round reads it as the start of
        // another part or as the close. With no further delimiter it is npos and the loop ends.
        pos = next;
    }
}

void* MimeMultipartBody::getObject(const String& name) const
{
    if (name == "MimeMultipartBody")
        return const_cast<MimeMultipartBody*>(this);
    return MimeBody::getObject(name);
}

MimeBody* MimeMultipartBody::clone() const
{
    return new MimeMultipartBody(*this);
}

void MimeMultipartBody::appendPart(MimeBody* part)
{
    if (part) {
        m_parts.append(part);
        invalidate();
    }
}

MimeBody* MimeMultipartBody::findBody(const String& type, unsigned skip) const
{
    for (ObjList* l = m_parts.skipNull(); l; l = l->skipNext()) {
        MimeBody* part = static_cast<MimeBody*>(l->get());
        // Parts are tried in order, and a nested multipart is searched before the parts after it.
        // With skip 1 and two matching direct parts, the second is returned. A part that matches
        // but is skipped is not searched inside.
        if (SipWire::equalNoCase(view(part->getType()), view(type))) {
            if (!skip)
                return part;
            skip--;
            continue;
        }
        if (part->isMultipart()) {
            MimeBody* inner = static_cast<MimeMultipartBody*>(part)->findBody(type, skip);
            if (inner)
                return inner;
        }
    }
    return nullptr;
}

void MimeMultipartBody::buildBody() const
{
    String b = boundary();
    String buf;
    for (ObjList* l = m_parts.skipNull(); l; l = l->skipNext()) {
        const MimeBody* part = static_cast<const MimeBody*>(l->get());
        buf << "--" << b << "\r\n";
        part->buildHeaders(buf);
        buf << "\r\n";
        // A nested part builds its own bytes on demand, so one call on the outermost body writes
        // the whole tree.
        const DataBlock& d = part->getBody();
        buf.append(reinterpret_cast<const char*>(d.data()), int(d.length()));
        // This line break belongs to the delimiter that follows and is what parse() strips again,
        // so the part's bytes survive a round trip.
        buf << "\r\n";
    }
    buf << "--" << b << "--\r\n";
    m_body.assign((void*)buf.c_str(), buf.length());
}

} // namespace TelEngine
