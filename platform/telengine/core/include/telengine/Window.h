// Windows through which client logic reads and shows settings.
#pragma once

#include <telengine/NamedList.h>

namespace TelEngine {

// A client window, found by its id. The base keeps a title and a context
// text and has no elements; a headless client answers element queries
// (getText and the like) from its own fields.
class Window : public GenObject {
public:
    explicit Window(const char* id = nullptr) : m_id(id) {}
    ~Window() override = default;

    const String& id() const { return m_id; }
    const String& toString() const override { return m_id; }
    virtual void title(const String& text) { m_title = text; }
    const String& title() const { return m_title; }
    virtual void context(const String& text) { m_context = text; }
    virtual const String& context() const { return m_context; }
    // Applies "title" and "context" of params; true when any was given.
    virtual bool setParams(const NamedList& params);

    // Element access; each answers false when the window has no such element.
    virtual bool hasElement(const String& name) { return false; }
    virtual bool getText(const String& name, String& text) { return false; }
    virtual bool setText(const String& name, const String& text) { return false; }
    virtual bool getCheck(const String& name, bool& checked) { return false; }
    virtual bool setCheck(const String& name, bool checked) { return false; }
    virtual bool getSelect(const String& name, String& item) { return false; }
    virtual bool setSelect(const String& name, const String& item) { return false; }
    virtual bool setShow(const String& name, bool visible) { return false; }
    virtual bool addTableRow(const String& name, const String& item, const NamedList* data = nullptr) { return false; }
    virtual bool delTableRow(const String& name, const String& item) { return false; }
    void* getObject(const String& name) const override;

private:
    String m_id;
    String m_title;
    String m_context;
};

} // namespace TelEngine
