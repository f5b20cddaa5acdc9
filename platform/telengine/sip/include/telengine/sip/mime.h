// MIME header lines and message bodies of the SIP stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <telengine/DataBlock.h>
#include <telengine/NamedList.h>

namespace TelEngine {

template <class Item, size_t Slot> class ListStore;
// Named strings made in blocks with the list nodes that hold them.
using NamedStringStore = ListStore<NamedString, sizeof(NamedString)>;

// One header line: the NamedString's name is the header name (as received or
// given), its value the header value without parameters; the parameters
// (";name=value", or "," separated for authentication headers) are kept in
// order with their spelling.
class MimeHeaderLine : public NamedString {
public:
    // sep 0 picks by header name: no parameters for headers that have none
    // (Call-ID, CSeq, User-Agent...), ';' otherwise.
    MimeHeaderLine(const char* name, const String& value, char sep = 0);
    MimeHeaderLine(const MimeHeaderLine& original, const char* newName = nullptr);
    ~MimeHeaderLine() override;
    void* getObject(const String& name) const override;

    virtual MimeHeaderLine* clone(const char* newName = nullptr) const;
    // Appends "Name: value;params" (only the value and parameters when header is false).
    virtual void buildLine(String& line, bool header = true) const;

    MimeHeaderLine& operator=(const char* value)
    {
        NamedString::operator=(value);
        return *this;
    }
    const ObjList& params() const
    {
        ensureParams();
        return m_params;
    }
    // Parameter names are compared without regard to case.
    void setParam(const char* name, const char* value = nullptr);
    void delParam(const char* name);
    const NamedString* getParam(const char* name) const;
    // ';' or ',' between parameters; 0 when the header takes none.
    char separator() const { return m_separator; }

    static void addQuotes(String& str, bool force = false);
    static void delQuotes(String& str, bool force = false);
    static String quote(const String& str, bool force = false);
    static String unquote(const String& str, bool force = false);
    // Offset of sep in str at or after offs, outside quotes and <...>; -1 when none.
    static int findSep(const char* str, char sep, int offs = 0);
    // Builds the right kind of line for a header name (authentication headers
    // become MimeAuthLine).
    static MimeHeaderLine* build(const char* name, const String& value);
    // The same from a C string, or len bytes of value.
    static MimeHeaderLine* build(const char* name, const char* value, int len = -1);

protected:
    // Text that lines and their copies share by reference count: a received
    // message's lines all point into one copy of its datagram. Never
    // changed once made.
    class SharedText {
    public:
        SharedText() = default;
        SharedText(const SharedText& other);
        SharedText& operator=(const SharedText& other);
        ~SharedText();
        // A text of its own: the pieces copied one after the other.
        static SharedText copy(std::initializer_list<std::string_view> pieces);
        // text shared when it lies inside this one, else copied.
        SharedText slice(std::string_view text) const;
        std::string_view view() const { return std::string_view(m_data, m_size); }
        bool empty() const { return !m_size; }

    private:
        struct Block;
        void release();
        Block* m_block = nullptr;
        const char* m_data = nullptr;
        size_t m_size = 0;
    };

    // Name of nameLen and value text of len bytes, parameters split at sep
    // (none when sep is 0). The parameters share text when they lie in it.
    MimeHeaderLine(const char* name, unsigned nameLen, const char* value, unsigned len, char sep,
                   const SharedText* text = nullptr);
    void parseValue(const char* value, unsigned len, const SharedText* text);
    // Parameters are split from their text on first use.
    void ensureParams() const;
    // Appends the parameters as received, or as changed since through
    // setParam() and delParam().
    void appendParams(String& line, const char* first, const char* next) const;

    mutable ObjList m_params;
    char m_separator;

private:
    // What getParam() would find, without splitting the parameters.
    bool hasParam(const char* name) const;

    SharedText m_rawParams;
    // The split parameters; m_params points to them.
    mutable NamedStringStore* m_paramStore = nullptr;
    bool m_lazy = false;
    // The split list, written with the usual separators, gives m_rawParams.
    mutable bool m_rawMatchesList = false;
    mutable std::atomic<bool> m_split{false};
    friend class SIPMessage;
    template <class Item, size_t Slot> friend class ListStore;
};

// Authentication header: "Scheme name=value, name=value".
class MimeAuthLine : public MimeHeaderLine {
public:
    MimeAuthLine(const char* name, const String& value);
    MimeAuthLine(const MimeAuthLine& original, const char* newName = nullptr);
    void* getObject(const String& name) const override;
    MimeHeaderLine* clone(const char* newName = nullptr) const override;
    void buildLine(String& line, bool header = true) const override;

protected:
    MimeAuthLine(const char* name, unsigned nameLen, const char* value, unsigned len, const SharedText* text = nullptr);
    friend class MimeHeaderLine;
    friend class SIPMessage;
    template <class Item, size_t Slot> friend class ListStore;
};

// A message body or one part of a multipart body. getType() is its
// Content-Type line; headers() holds the other part headers.
class MimeBody : public GenObject {
public:
    ~MimeBody() override;
    void* getObject(const String& name) const override;

    const MimeHeaderLine& getType() const { return m_type; }
    // This body when it is of that type, else the first part of a multipart
    // body (searched in depth) that is; null when none.
    MimeBody* getFirst(const String& type) const;
    const ObjList& headers() const { return m_headers; }
    void appendHdr(MimeHeaderLine* hdr);
    void removeHdr(const char* name);
    MimeHeaderLine* findHdr(const char* name, const MimeHeaderLine* start = nullptr) const;
    // Body parameters live on the Content-Type line unless another part
    // header is named.
    bool setParam(const char* name, const char* value, const char* header = nullptr);
    bool delParam(const char* name, const char* header = nullptr);
    const NamedString* getParam(const char* name, const char* header = nullptr) const;

    // The encoded body bytes.
    const DataBlock& getBody() const;
    // Appends the part headers (Content-Type first) as header lines.
    void buildHeaders(String& buf) const;

    virtual bool isSDP() const { return false; }
    virtual bool isMultipart() const { return false; }
    virtual MimeBody* clone() const = 0;

    // Builds the body class that fits the content type; never null.
    static MimeBody* build(const char* buf, int len, const MimeHeaderLine& type);
    // Takes one line off buf (folded lines joined); buf and len advance.
    static String getUnfoldedLine(const char*& buf, int& len);

protected:
    explicit MimeBody(const String& type);
    explicit MimeBody(const MimeHeaderLine& type);
    MimeBody(const MimeBody& original);
    virtual void buildBody() const = 0;
    void invalidate() const { m_built = false; }
    // Takes the received bytes as the encoded form until the body changes.
    void keep(const char* buf, int len);

    mutable DataBlock m_body;
    mutable bool m_built = false;
    ObjList m_headers;
    MimeHeaderLine m_type;
};

// application/sdp: an ordered list of NamedString lines ("v", "o", "m", "a"...).
class MimeSdpBody : public MimeBody {
public:
    MimeSdpBody();
    MimeSdpBody(const String& type, const char* buf, int len);
    MimeSdpBody(const MimeHeaderLine& type, const char* buf, int len);
    ~MimeSdpBody() override;
    void* getObject(const String& name) const override;
    bool isSDP() const override { return true; }
    MimeBody* clone() const override;

    // Received bodies are split into lines on first use.
    const ObjList& lines() const;
    NamedString* addLine(const char* name, const char* value = nullptr);
    const NamedString* getLine(const char* name) const;
    // The next line after this one that has the same name.
    const NamedString* getNextLine(const NamedString* line) const;

protected:
    MimeSdpBody(const MimeSdpBody& original);
    void buildBody() const override;

private:
    void parse(const char* buf, int len) const;
    mutable ObjList m_lines;
    // The received or copied lines; m_lines points to them.
    mutable NamedStringStore* m_lineStore = nullptr;
    bool m_lazy = false;
    mutable std::atomic<bool> m_parsed{false};
};

// A text body.
class MimeStringBody : public MimeBody {
public:
    MimeStringBody(const String& type, const char* buf, int len = -1);
    MimeStringBody(const MimeHeaderLine& type, const char* buf, int len = -1);
    void* getObject(const String& name) const override;
    MimeBody* clone() const override;
    const String& text() const { return m_text; }

protected:
    MimeStringBody(const MimeStringBody& original);
    void buildBody() const override;

private:
    String m_text;
};

// Opaque bytes.
class MimeBinaryBody : public MimeBody {
public:
    MimeBinaryBody(const String& type, const char* buf, int len);
    MimeBinaryBody(const MimeHeaderLine& type, const char* buf, int len);
    void* getObject(const String& name) const override;
    MimeBody* clone() const override;

protected:
    MimeBinaryBody(const MimeBinaryBody& original);
    void buildBody() const override;
};

// A body read as text lines (application/dtmf-relay and the like).
class MimeLinesBody : public MimeBody {
public:
    MimeLinesBody(const String& type, const char* buf, int len);
    MimeLinesBody(const MimeHeaderLine& type, const char* buf, int len);
    void* getObject(const String& name) const override;
    MimeBody* clone() const override;
    const ObjList& lines() const { return m_lines; }
    void addLine(const char* line);

protected:
    MimeLinesBody(const MimeLinesBody& original);
    void buildBody() const override;

private:
    void parse(const char* buf, int len);
    ObjList m_lines;
};

// multipart/*: parts in order, each a MimeBody with its own headers.
class MimeMultipartBody : public MimeBody {
public:
    explicit MimeMultipartBody(const char* subtype = "mixed", const char* boundary = nullptr);
    MimeMultipartBody(const String& type, const char* buf, int len);
    MimeMultipartBody(const MimeHeaderLine& type, const char* buf, int len);
    ~MimeMultipartBody() override;
    void* getObject(const String& name) const override;
    bool isMultipart() const override { return true; }
    MimeBody* clone() const override;

    const ObjList& parts() const { return m_parts; }
    void appendPart(MimeBody* part);
    // The first part (in depth) of that type after skipping skip matches.
    MimeBody* findBody(const String& type, unsigned skip = 0) const;

protected:
    MimeMultipartBody(const MimeMultipartBody& original);
    void buildBody() const override;

private:
    void parse(const char* buf, int len);
    String boundary() const;
    ObjList m_parts;
};

} // namespace TelEngine
