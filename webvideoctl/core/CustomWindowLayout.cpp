/*
 * Turns a CustomWindowList document into a list of windows, changes single windows by id and
 * writes the list out again. ParseXml builds each window from the defaults through the Read
 * helpers and passes it to AddWindow, which drops or merges it. Lookups by id go through Find
 * while the caller holds m_lock, and results leave as copies, so no pointer into the list gets
 * out.
 */
#include "CustomWindowLayout.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "LastError.h"
#include "XmlNode.h"

namespace {

// An integer element is taken only when it has a text.
void ReadInt(const XMLNode& element, const char* name, int32_t& field)
{
    if (const char* text = element.getChildNode(name).getText())
        field = std::atoi(text);
}

// A missing component reads as 0; one outside 0..255 becomes 255.
int32_t ReadColourComponent(const XMLNode& colour, const char* name)
{
    const char* text = colour.getChildNode(name).getText();
    const int32_t value = text ? std::atoi(text) : 0;
    // A negative value goes to the top as well: -5 and 300 both give 255.
    return (value < 0 || value > 255) ? 255 : value;
}

// Both children must exist; when either has no text both values become 0.
void ReadFractionPair(const XMLNode& element, const char* name, const char* firstName, const char* secondName,
                      float& first, float& second)
{
    const XMLNode pair = element.getChildNode(name);
    const XMLNode a = pair.getChildNode(firstName), b = pair.getChildNode(secondName);
    if (a.isEmpty() || b.isEmpty())
        return;
    const char* aText = a.getText();
    const char* bText = b.getText();
    // Half a pair is not used: x "0.5" beside a y without text gives 0 and 0.
    const bool both = aText && bText;
    first = both ? float(std::atof(aText)) : 0.0f;
    second = both ? float(std::atof(bText)) : 0.0f;
}

CustomWindowInfo ReadWindow(const XMLNode& element)
{
    // Elements that are missing keep these defaults. A window without an id therefore stays at 0,
    // and AddWindow drops it.
    CustomWindowInfo w;
    ReadInt(element, "id", w.id);
    ReadInt(element, "zIndex", w.zIndex);
    const XMLNode colour = element.getChildNode("color");
    if (!colour.isEmpty()) {
        w.r = ReadColourComponent(colour, "r");
        w.g = ReadColourComponent(colour, "g");
        w.b = ReadColourComponent(colour, "b");
    }
    ReadInt(element, "windowType", w.windowType);
    ReadFractionPair(element, "StartPos", "x", "y", w.x, w.y);
    ReadFractionPair(element, "WHLength", "width", "height", w.width, w.height);
    ReadInt(element, "EditType", w.editType);
    return w;
}

} // namespace

int CCustomWindowList::ParseXml(const char* xml)
{
    if (!xml)
        return 0;
    int result = eXMLErrorNone;
    const XMLNode doc = XMLNode::parseString(xml, &result);
    if (result != eXMLErrorNone) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    const XMLNode root = doc.getChildNode("CustomWindowList");
    if (root.isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        return -1;
    }
    // Cleared only after both checks, so that a bad document cannot cost the present layout.
    m_windows.clear();
    const int count = root.nChildNode("CustomWindow");
    // Elements that repeat an id and type are merged, so the list can end up shorter than count.
    for (int i = 0; i < count; ++i)
        AddWindow(ReadWindow(root.getChildNode("CustomWindow", i)));
    return 0;
}

void CCustomWindowList::AddWindow(const CustomWindowInfo& w)
{
    if (w.id <= 0)
        return;
    CAutoLock hold(m_lock);
    // Two windows may share an id if their types differ; the lookups by id then see only the one
    // added first.
    const auto same = std::find_if(m_windows.begin(), m_windows.end(), [&](const CustomWindowInfo& stored) {
        return stored.id == w.id && stored.windowType == w.windowType;
    });
    if (same == m_windows.end()) {
        m_windows.push_back(w);
        return;
    }
    // The assignment below replaces the whole record, so the z index has to be saved first.
    const int32_t zIndex = same->zIndex;
    *same = w;
    same->zIndex = zIndex;
}

// The pointer leads into the list and must not be used once the lock is released, as RemoveWindow
// could then free the element.
CustomWindowInfo* CCustomWindowList::Find(int id)
{
    const auto found =
        std::find_if(m_windows.begin(), m_windows.end(), [id](const CustomWindowInfo& w) { return w.id == id; });
    return found == m_windows.end() ? nullptr : &*found;
}

CustomWindowInfo CCustomWindowList::GetWindow(int id)
{
    CAutoLock hold(m_lock);
    CustomWindowInfo copy;
    if (const CustomWindowInfo* w = Find(id))
        copy = *w;
    copy.zIndex = 1;
    return copy;
}

int CCustomWindowList::GetZIndex(int id)
{
    CAutoLock hold(m_lock);
    const CustomWindowInfo* w = Find(id);
    return w ? w->zIndex : 1;
}

void CCustomWindowList::DragWindow(int id, float dx, float dy)
{
    CAutoLock hold(m_lock);
    CustomWindowInfo* w = Find(id);
    if (!w || w->editType != 1)
        return;
    // With x 0.2 and width 0.5, a dx of -0.3 stops at 0, while a dx of 0.4 gives 0.6 + 0.5 > 1 and
    // drops the whole step, its vertical part included.
    const float x = std::clamp(w->x + dx, 0.0f, 1.0f);
    const float y = std::clamp(w->y + dy, 0.0f, 1.0f);
    if (x + w->width > 1.0f || y + w->height > 1.0f)
        return;
    w->x = x;
    w->y = y;
}

void CCustomWindowList::RemoveWindow(int id, int windowType)
{
    CAutoLock hold(m_lock);
    m_windows.remove_if([&](const CustomWindowInfo& w) { return w.id == id && w.windowType == windowType; });
}

const char* CCustomWindowList::BuildXml()
{
    CAutoLock hold(m_lock);
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("CustomWindowList");
    // Position, size and z index are not written, and the window type goes out as "polygonType".
    for (const CustomWindowInfo& w : m_windows) {
        XMLNode window = root.addChild("CustomWindow");
        AddNumber(window, "id", w.id);
        AddNumber(window, "polygonType", w.windowType);
        XMLNode colour = window.addChild("color");
        AddNumber(colour, "r", w.r);
        AddNumber(colour, "g", w.g);
        AddNumber(colour, "b", w.b);
        AddNumber(window, "EditType", w.editType);
    }
    // Kept in a member because the returned pointer must outlive this call.
    m_strXml = doc.createXMLString();
    return m_strXml.c_str();
}
