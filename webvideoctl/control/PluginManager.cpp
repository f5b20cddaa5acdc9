/*
 * Connects the streaming library's callbacks to the windows of the live controls, and builds or
 * reads the XML documents exchanged with the page. A callback enters through one of the free
 * functions at the end, reaches the single manager object, and is matched under the list lock to
 * the first control holding the play, listener or channel handle. Stream events and alarms are
 * posted, so the library's thread does not wait, whereas fish-eye data is sent and waited for.
 * Memory handed over with a message has its own ownership rule on each path, and the receiving
 * window must follow it.
 */
#include "PluginManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FileVersion.h"
#include "LastError.h"
#include "RoutedMessages.h"
#include "Utility.h"
#include "VersionText.h"
#include "WpqApi.h"

// LinkTrafficPictures stores each picture address in a 4-byte field, which would cut off a 64-bit
// pointer.
static_assert(sizeof(void*) == 4, "the traffic record holds 32-bit picture addresses");

namespace {

// Constructed when the module is loaded, so GetPluginManager has no creation step and does not
// return null.
CPluginManager_win g_manager;

// Other alarm types are dropped by this test before the control list is locked or anything is
// copied.
bool IsHandledAlarmType(int32_t type)
{
    static const int32_t handled[] = {4, 5, 6, 170, 171, 990, 991};
    return std::find(std::begin(handled), std::end(handled), type) != std::end(handled);
}

// Points each non-empty picture entry of a traffic copy at its picture, which
// follow the record in entry order. An entry whose picture does not lie wholly
// inside the copy gets no length and no address. False when the copy is too
// short for the record itself.
bool LinkTrafficPictures(uint8_t* copy, size_t size)
{
    // This check also keeps size - offset below from wrapping: offset starts no higher than size
    // and grows only by lengths that still fit.
    if (size < size_t(TRAFFIC_RECORD_BYTES))
        return false;
    size_t offset = TRAFFIC_RECORD_BYTES;
    for (int i = 0; i < TRAFFIC_PICTURES; ++i) {
        // The layout is counted in 4-byte words: the header, then i entries before this one, times
        // 4 for the byte position.
        uint8_t* entry = copy + (TRAFFIC_HEADER_WORDS + i * TRAFFIC_ENTRY_WORDS) * 4;
        uint32_t length, pointer = 0;
        std::memcpy(&length, entry, 4);
        // An empty entry has no bytes after the record, so the offset stays where it is.
        if (length == 0)
            continue;
        // Comparing with the remaining space avoids the overflow that offset + length could have.
        // With 100 bytes left, a picture of 60 fits and leaves 40; a following one of 50 does not,
        // so its length and address become 0.
        if (length > size - offset) {
            length = 0;
        } else {
            // The address points into the copy itself, so the pictures live exactly as long as the
            // copy and must not be freed one by one.
            pointer = uint32_t(reinterpret_cast<uintptr_t>(copy + offset));
            offset += length;
        }
        std::memcpy(entry, &length, 4);
        std::memcpy(entry + TRAFFIC_ENTRY_POINTER_WORD * 4, &pointer, 4);
    }
    return true;
}

} // namespace

CPluginManager* GetPluginManager()
{
    return &g_manager;
}

CPluginManager::~CPluginManager() = default;

// Stores the bare pointer without taking ownership, so a control must be removed before it is
// destroyed. Duplicates are not checked: a control added twice needs two removals. List order
// decides which control is matched first.
bool CPluginManager::AddControl(IPluginControl* control)
{
    if (!control)
        return false;
    std::lock_guard<std::mutex> lock(m_controlsLock);
    m_controls.push_back(control);
    return true;
}

// Waits for a routing that holds the lock, so once this returns no list walk is still using the
// control. False means null or not in the list.
bool CPluginManager::RemoveControl(IPluginControl* control)
{
    if (!control)
        return false;
    std::lock_guard<std::mutex> lock(m_controlsLock);
    auto it = std::find(m_controls.begin(), m_controls.end(), control);
    if (it == m_controls.end())
        return false;
    m_controls.erase(it);
    return true;
}

// A non-empty folder set here replaces the lookup in GetInstallDir; null changes nothing.
void CPluginManager::SetInstallDir(const char* folder)
{
    if (folder)
        m_strInstallDir = folder;
}

std::string CPluginManager::GetInstallDir()
{
    if (m_strInstallDir.empty()) {
        HMODULE self = nullptr;
        // Looking the module up by the address of a function in it finds the plug-in and not the
        // host program. The reference count is left alone, so there is no handle to release.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&GetPluginManager), &self);
        char name[512] = {};
        GetModuleFileNameA(self, name, sizeof name - 1);
        std::string path = name;
        // C:\App\webvideoctl.ocx becomes C:\App, without a closing backslash, so code that appends
        // a file name must add its own.
        const size_t cut = path.rfind('\\');
        m_strInstallDir = cut == std::string::npos ? path : path.substr(0, cut);
    }
    return m_strInstallDir;
}

std::string CPluginManager::GetIpcImportErrorInfo()
{
    std::vector<char> buffer(102400, '\0');
    m_dso.GetIpcImportErrorInfo(buffer.data());
    // Puts an end mark in the last byte, so that the conversion to a string stops inside the
    // buffer.
    buffer.back() = '\0';
    return buffer.data();
}

// The text is parsed before the type is looked at, so a broken document reports a parse error for
// any type. A well-formed one of another type gives -1 without setting a last error here.
int32_t CPluginManager::SetSpecialInfo(const char* document, int32_t type)
{
    if (!document) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    int result = 0;
    XMLNode doc = XMLNode::parseString(document, &result);
    if (doc.isEmpty()) {
        WriteDebugLog("SetSpecialInfo: XML parse error %d\n", result);
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    return type == 0 ? ParseWebVersionXml(doc) : -1;
}

std::string CPluginManager::GetSpecialInfo(int32_t type)
{
    return type == 0 ? GetPluginVersionXml() : std::string();
}

// Both WebVersion and PlayWndType are optional, and 0 is returned even if neither is there. A
// child without text keeps the value from an earlier document.
int32_t CPluginManager::ParseWebVersionXml(const XMLNode& document)
{
    XMLNode information = document.getChildNode("Information");
    if (information.isEmpty())
        return -1;
    XMLNode web = information.getChildNode("WebVersion");
    if (!web.isEmpty()) {
        if (!m_webVersion)
            m_webVersion = std::make_unique<WebVersionInfo>();
        // The comparison is case-sensitive: "dvr" gives 1, "ipc" gives 2 and "DVR" gives 0.
        if (const char* type = web.getChildNode("Type").getText())
            m_webVersion->type = std::strcmp(type, "dvr") == 0 ? 1 : std::strcmp(type, "ipc") == 0 ? 2 : 0;
        if (const char* version = web.getChildNode("Version").getText())
            m_webVersion->version = version;
        if (const char* build = web.getChildNode("Build").getText())
            m_webVersion->build = build;
    }
    if (const char* layout = information.getChildNode("PlayWndType").getText()) {
        const int value = std::atoi(layout);
        // A value of 2 is stored and marked as set; 5 leaves both members as they were.
        if (value >= 0 && value <= 3) {
            m_iPlayWndType = value;
            m_bPlayWndTypeSet = 1;
        }
    }
    return 0;
}

std::string CPluginManager::GetPluginVersionXml()
{
    const std::string file = GetInstallDir() + "\\webvideoctl.ocx";
    XMLNode doc = XMLNode::createDeclaration();
    // Each addChild continues from the element just added, which nests Version in PluginVersion in
    // Information.
    doc.addChild("Information")
        .addChild("PluginVersion")
        .addChild("Version")
        .setText(DotVersionText(GetFileVersionString(file.c_str(), "FileVersion").c_str()).c_str());
    return doc.createXMLString();
}

std::string CPluginManager::GetWpqPointList(const char* first, const char* second)
{
    if (!first || !second)
        return std::string();
    auto points = std::make_unique<WPQ_POINT_LIST>();
    // Clears the count as well, so a record the library leaves unfilled reads as an empty list.
    std::memset(points.get(), 0, sizeof *points);
    if (ZARQWPQ_WebProcess(first, second, points.get()) != 1)
        return std::string();
    // Limits the loop whatever count the library reports: -3 becomes 0 and gives a list without
    // points, 700 becomes 500.
    const int32_t count = std::min<int32_t>(std::max<int32_t>(points->count, 0), 500);
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode list = doc.addChild("WPQPointList");
    char number[64];
    // Writes six decimals, so 0.5 becomes 0.500000. The largest float needs 39 digits before the
    // point, 47 characters with sign and decimals, which fits the shared buffer.
    const auto add = [&](XMLNode& parent, const char* name, float value) {
        std::snprintf(number, sizeof number, "%f", double(value));
        parent.addChild(name).setText(number);
    };
    for (int32_t i = 0; i < count; ++i) {
        const WPQ_POINT& p = points->points[i];
        XMLNode point = list.addChild("WPQPoint");
        XMLNode image = point.addChild("ImagePoint");
        add(image, "x", p.x);
        add(image, "y", p.y);
        XMLNode ptz = point.addChild("PTZValue");
        add(ptz, "p", p.p);
        add(ptz, "t", p.t);
        add(ptz, "z", p.z);
    }
    return doc.createXMLString();
}

std::string CPluginManager::GetWpqVersion()
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", WPQ_Get_Cur_Version());
    return text;
}

// Late records are freed only here, since nothing reports when a window has finished with one.
CPluginManager_win::~CPluginManager_win()
{
    for (TN_FISH_DATA* record : m_lateRecords)
        delete record;
}

// Voice-talk events are matched by talk handle, other events by the pane that plays the handle.
// The first match ends the search; an event without one is dropped.
void CPluginManager_win::ProcessStreamMsgCallBack(int32_t play, int32_t type)
{
    std::lock_guard<std::mutex> lock(m_controlsLock);
    for (IPluginControl* control : m_controls) {
        // Stays -1 for voice talk, which belongs to no pane, and is posted like that.
        int pane = -1;
        if (type == TN_MSG_VOICE_TALK) {
            if (control->GetVoiceTalkHandle() != play)
                continue;
        } else if ((pane = control->GetWndIndexByPlayID(play)) < 0) {
            continue;
        }
        WriteDebugLog("iPlayID = %d, iMsgType = %d, playViewIndex = %d\n", play, type, pane);
        // Posting returns at once, so it can be done under the list lock. Both values travel in
        // the message itself and nothing needs freeing.
        PostMessageA(control->GetMainWindowHwnd(), WM_PLUGIN_TRAVENET_EVENT, WPARAM(type), LPARAM(pane));
        return;
    }
}

// Finds the window under the lock, then sends it a zeroed or filled record whose second word
// selects the message. The answer to the library is 0 on every path.
int32_t CPluginManager_win::ProcessFishMsgCallBack(int32_t kind, int32_t listener, const void* data, int32_t length)
{
    if (kind != 2)
        return 0;
    try {
        HWND target = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_controlsLock);
            for (IPluginControl* control : m_controls) {
                if (control->GetFishListenerHandle() == listener) {
                    target = control->GetMainWindowHwnd();
                    break;
                }
            }
        }
        if (!target)
            return 0;
        // Sent without the list lock: the user-interface thread may be waiting
        // for it to add or remove a control.
        auto record = std::make_unique<TN_FISH_DATA>();
        std::memset(record.get(), 0, sizeof *record);
        // Data of another size is not copied. The record then stays zero, its second word matches
        // no case below, and nothing is sent.
        if (data && length == int32_t(sizeof(TN_FISH_DATA)))
            std::memcpy(record.get(), data, sizeof *record);
        const LPARAM address = reinterpret_cast<LPARAM>(record.get());
        switch (record->words[1]) {
        case 2: {
            DWORD_PTR result = 0;
            // Waits at most 500 ms for the window. On success the record is freed when this
            // function ends; on failure it moves to the late list.
            if (!SendMessageTimeoutA(target, WM_PLUGIN_TRAVENET_EVENT, PLUGIN_MSG_FISH_PTZ, address, SMTO_ABORTIFHUNG,
                                     500, &result)) {
                std::lock_guard<std::mutex> lock(m_lateLock);
                m_lateRecords.push_back(record.release()); // the window may still read it
            }
            break;
        }
        // SendMessage returns only after the window has processed the message, so the local record
        // outlives its use.
        case 1: SendMessageA(target, WM_PLUGIN_TRAVENET_EVENT, PLUGIN_MSG_FISH_STATE_1, address); break;
        case 3: SendMessageA(target, WM_PLUGIN_TRAVENET_EVENT, PLUGIN_MSG_FISH_STATE_3, address); break;
        default: break;
        }
    } catch (...) {
        // Exceptions stop here and do not pass into the library's thread that made the callback.
        OutputDebugStringA("FishInfo CallBack Exception!\n");
    }
    return 0;
}

void CPluginManager_win::ProcessStreamSnapMsgCb(int32_t type, int32_t channel, const void* data, int32_t length)
{
    if (!IsHandledAlarmType(type))
        return;
    try {
        std::lock_guard<std::mutex> lock(m_controlsLock);
        for (IPluginControl* control : m_controls) {
            int32_t code;
            // The alarm channel is tested first, so a control whose two handles both equal the
            // channel gets the plain alarm type.
            if (control->GetAlarmChanHandle() == channel) {
                code = type;
            } else if (control->GetManualCapHandle() == channel) {
                // A manual capture channel has message codes of its own for these two types.
                // Another type ends the search without trying later controls.
                if (type == 4)
                    code = PLUGIN_MSG_MANUAL_CAPTURE;
                else if (type == TN_ALARM_TRAFFIC)
                    code = PLUGIN_MSG_MANUAL_TRAFFIC;
                else
                    return;
            } else {
                continue;
            }
            // A report shorter than its record is dropped: the main window
            // reads the record by its offsets.
            const size_t arrived = data ? size_t(std::max(length, 0)) : 0;
            if (arrived < RoutedRecordBytes(type))
                return;
            // The window reads a posted message after this callback has returned, so it needs a
            // copy of its own.
            std::unique_ptr<uint8_t[]> copy;
            if (data && length > 0) {
                copy.reset(new (std::nothrow) uint8_t[size_t(length)]);
                if (!copy)
                    return;
                std::memcpy(copy.get(), data, size_t(length));
            }
            if (type == TN_ALARM_TRAFFIC && (!copy || !LinkTrafficPictures(copy.get(), size_t(length))))
                return;
            // Ownership passes to the window only if the post succeeds, and the window must
            // release the block as an array of uint8_t. If posting fails, the unique_ptr frees it.
            if (PostMessageA(control->GetMainWindowHwnd(), WM_PLUGIN_TRAVENET_EVENT, WPARAM(code),
                             reinterpret_cast<LPARAM>(copy.get())))
                copy.release(); // the main window owns it now
            return;
        }
    } catch (...) {
        OutputDebugStringA("New Alarm Exception!\n");
    }
}

int32_t TN_CALL PluginStreamMsgCallBack(int32_t play, int32_t type, void*)
{
    GetPluginManager()->ProcessStreamMsgCallBack(play, type);
    return 0;
}

int32_t TN_CALL PluginFishMsgCallBack(int32_t kind, int32_t listener, const void* data, int32_t length)
{
    return GetPluginManager()->ProcessFishMsgCallBack(kind, listener, data, length);
}

int32_t TN_CALL PluginStreamSnapMsgCb(int32_t type, int32_t channel, const void* data, int32_t length)
{
    GetPluginManager()->ProcessStreamSnapMsgCb(type, channel, data, length);
    return 0;
}
