// The plug-in's one process-wide object: it owns the streaming-library binding
// and the local settings, keeps the live controls and routes the library's
// callbacks, which arrive on the library's threads, to the control and pane
// they concern as WM_USER+201 messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LocalConfig.h"
#include "PluginServices.h"
#include "PluginWindow.h"
#include "TravenetDso.h"
#include "XmlNode.h"

// What the routings read of a live control: its main window and the handles
// it keeps. Called on the library's threads.
class IPluginControl {
public:
    virtual ~IPluginControl() = default;
    virtual HWND GetMainWindowHwnd() const = 0;
    virtual int32_t GetVoiceTalkHandle() const = 0;
    virtual int GetWndIndexByPlayID(int32_t play) const = 0; // pane index or -1
    virtual int32_t GetFishListenerHandle() const = 0;
    virtual int32_t GetAlarmChanHandle() const = 0;
    virtual int32_t GetManualCapHandle() const = 0;
};

// The page's web version, from its special information.
struct WebVersionInfo {
    int32_t type = 0; // 1 "dvr", 2 "ipc", 0 anything else
    std::string version;
    std::string build;
};

class CPluginManager : public IPluginServices {
public:
    CPluginManager() = default;
    virtual ~CPluginManager();
    CPluginManager(const CPluginManager&) = delete;
    CPluginManager& operator=(const CPluginManager&) = delete;

    virtual bool AddControl(IPluginControl* control);
    virtual bool RemoveControl(IPluginControl* control);
    virtual void ProcessStreamMsgCallBack(int32_t play, int32_t type) = 0;
    // Kept in the table of virtual operations; no library callback is bound to it.
    virtual void ProcessOtherCallBack(int32_t, int32_t, int32_t, int32_t) {}
    virtual int32_t ProcessFishMsgCallBack(int32_t kind, int32_t listener, const void* data, int32_t length) = 0;
    virtual void ProcessStreamSnapMsgCb(int32_t type, int32_t channel, const void* data, int32_t length) = 0;
    // Kept in the table of virtual operations: the control never sets the user
    // agent, so the browser tests answer false there, and never asks AnswerTrue.
    virtual void SetUserAgent(const char* agent) { m_strUserAgent = agent ? agent : ""; }
    virtual bool AnswerTrue() { return true; }
    virtual bool IsSafari() { return Has("Safari") && !IsChrome(); }
    virtual bool IsChrome() { return Has("Chrome"); }
    virtual bool IsFirefox() { return Has("Firefox"); }
    // Kept in the table of virtual operations; the control lets GetInstallDir find the folder.
    virtual void SetInstallDir(const char* folder);
    // The folder of the module that holds the plug-in, computed once.
    virtual std::string GetInstallDir();
    CTravenetDso& GetTravenetDso() override { return m_dso; }
    CLocalConfig& GetLocalConfigObject() override { return m_config; }
    // Type 0 takes an Information document (web version, pane layout type):
    // 0, or -1 (last error 5 without a text, 22 when it does not parse). Other
    // types answer -1.
    virtual int32_t SetSpecialInfo(const char* document, int32_t type);
    // Type 0: the plug-in version document; other types an empty text.
    virtual std::string GetSpecialInfo(int32_t type);
    // Null until the page sent a WebVersion element. Kept in the table of
    // virtual operations; nothing in the control reads it.
    virtual const WebVersionInfo* GetWebVersionInfo() const { return m_webVersion.get(); }
    int32_t GetPlayWndType() const override { return m_iPlayWndType; }
    uint8_t IsPlayWndTypeSet() const override { return m_bPlayWndTypeSet; }
    // Always 0. Kept in the table of virtual operations; nothing reads it.
    virtual int32_t GetExtraFlag() const { return m_iExtraFlag; }
    virtual std::string GetIpcImportErrorInfo();
    // Reads the Information element of a parsed document: 0, or -1 without one.
    virtual int32_t ParseWebVersionXml(const XMLNode& document);
    // The version of webvideoctl.ocx in the install folder as a document.
    virtual std::string GetPluginVersionXml();

    // The wpq library's point list as a WPQPointList document; empty on failure.
    std::string GetWpqPointList(const char* first, const char* second);
    // The wpq library's version as "%.2f".
    std::string GetWpqVersion();

protected:
    bool Has(const char* text) const { return m_strUserAgent.find(text) != std::string::npos; }

    // Guards the control list against the library's threads: routings hold it
    // while they look a control up, so a removed control is never reached.
    std::mutex m_controlsLock;
    std::list<IPluginControl*> m_controls;

private:
    std::string m_strInstallDir;
    CTravenetDso m_dso;
    CLocalConfig m_config;
    std::unique_ptr<WebVersionInfo> m_webVersion;
    std::string m_strUserAgent;
    int32_t m_iPlayWndType = 0;
    uint8_t m_bPlayWndTypeSet = 0;
    int32_t m_iExtraFlag = 0;
};

class CPluginManager_win : public CPluginManager {
public:
    ~CPluginManager_win() override;
    void ProcessStreamMsgCallBack(int32_t play, int32_t type) override;
    int32_t ProcessFishMsgCallBack(int32_t kind, int32_t listener, const void* data, int32_t length) override;
    void ProcessStreamSnapMsgCb(int32_t type, int32_t channel, const void* data, int32_t length) override;

private:
    // PTZ records whose send gave up while the main window may still read them.
    std::mutex m_lateLock;
    std::vector<TN_FISH_DATA*> m_lateRecords;
};

CPluginManager* GetPluginManager();

// Entry functions the module registers with the streaming library.
int32_t TN_CALL PluginStreamMsgCallBack(int32_t play, int32_t type, void* user);
int32_t TN_CALL PluginFishMsgCallBack(int32_t kind, int32_t listener, const void* data, int32_t length);
int32_t TN_CALL PluginStreamSnapMsgCb(int32_t type, int32_t channel, const void* data, int32_t length);
