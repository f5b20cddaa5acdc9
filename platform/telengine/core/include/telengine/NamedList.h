// Named values and ordered lists of them.
#pragma once

#include <telengine/ObjList.h>
#include <telengine/String.h>

namespace TelEngine {

struct TokenDict;

// A String value with a name.
class NamedString : public String {
public:
    NamedString(const char* name, const char* value = nullptr);
    // The same from texts of known length, which need no terminating NUL.
    NamedString(const char* name, int nameLen, const char* value, int valueLen);
    const String& name() const { return m_name; }
    NamedString& operator=(const char* value)
    {
        String::operator=(value);
        return *this;
    }
    void* getObject(const String& name) const override;

private:
    String m_name;
};

// A named value that also owns an object (the raw bytes of a body, for
// one); the text says what the object is.
class NamedPointer : public NamedString {
public:
    NamedPointer(const char* name, GenObject* data, const char* value = nullptr);
    ~NamedPointer() override;
    NamedPointer(const NamedPointer&) = delete;
    NamedPointer& operator=(const NamedPointer&) = delete;
    GenObject* userData() const { return m_data; }
    void* getObject(const String& name) const override;

private:
    GenObject* m_data;
};

// A String (the list's name) holding named parameters in insertion order.
// Several parameters may share a name; lookups find the first.
class NamedList : public String {
public:
    explicit NamedList(const char* name = nullptr) : String(name) {}
    NamedList(const NamedList& original);
    NamedList& operator=(const NamedList& value);
    // Renames the list, keeping its parameters.
    NamedList& operator=(const char* name)
    {
        String::operator=(name);
        return *this;
    }

    ~NamedList() override;

    // Number of parameters.
    unsigned length() const { return m_params.length(); }
    unsigned count() const { return m_params.count(); }

    // Appends a parameter even when one of that name exists.
    NamedList& addParam(const char* name, const char* value, bool emptyOK = true);
    NamedList& addParam(NamedString* param);
    // Sets the first parameter of that name, appending it when there is none.
    NamedList& setParam(const String& name, const char* value);
    NamedList& setParam(NamedString* param);
    // Removes every parameter of that name.
    NamedList& clearParam(const String& name);
    void clearParams();

    NamedString* getParam(const String& name) const;
    NamedString* getParam(unsigned index) const;
    int getIndex(const String& name) const;
    bool hasParam(const String& name) const { return getParam(name) != nullptr; }
    const String& operator[](const String& name) const;
    const char* getValue(const String& name, const char* defvalue = nullptr) const;
    int getIntValue(const String& name, int defvalue = 0) const;
    int getIntValue(const String& name, const TokenDict* tokens, int defvalue = 0) const;
    bool getBoolValue(const String& name, bool defvalue = false) const;
    double getDoubleValue(const String& name, double defvalue = 0.0) const;

    // Appends copies of every parameter of original.
    NamedList& copyParams(const NamedList& original);
    // Replaces this list's parameters named in list (separated by sep) by copies of original's.
    NamedList& copyParams(const NamedList& original, const String& list, char sep = ',');
    // Appends copies of the parameters whose names begin with prefix,
    // without the prefix when skipPrefix.
    NamedList& copySubParams(const NamedList& original, const String& prefix, bool skipPrefix = true);

    // The parameters in order, for iteration.
    const ObjList& paramList() const { return m_params; }
    void* getObject(const String& name) const override;

private:
    // Appends a parameter the list owns, in a node of its own blocks while
    // they last: a message is built with one allocation per parameter.
    void appendOwned(NamedString* param);

    // Nodes the list hands to its parameters, a block at a time; the list
    // unlinks them but never deletes them, and they go with the list.
    struct NodeBlock;
    NodeBlock* m_nodes = nullptr;
    ObjList m_params;
};

} // namespace TelEngine
