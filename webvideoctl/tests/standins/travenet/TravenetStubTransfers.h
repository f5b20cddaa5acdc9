// The stand-in's transfers, voice talk, alarm channels and texts: downloads,
// upgrades and uploads whose progress advances with the library's clock, that
// fail on demand and refuse handles that are not running; exports that write
// small real files and imports that read them.
#pragma once

#include <cstdint>

namespace tnstub {

void ResetTransfers();

// What runs under a handle; a handle stops and reports only as its own kind.
enum class Kind {
    Download,
    Upgrade,
    Upload,
    Talk,
    Alarm
};
int32_t Start(Kind kind);
int32_t Stop(Kind kind, int32_t handle);
int32_t Status(Kind kind, int32_t handle, int32_t* state, int32_t* progress);

int32_t StartDownload(const char* url, const char* path);
// Starts an upgrade or upload of a file that can be read.
int32_t StartSending(Kind kind, const char* file);
int32_t GetUploadErrorInfo(int32_t upload, char* buffer);
int32_t GetHTTPErrorInfo(char* buffer, int32_t size);
int32_t Export(const char* what, const char* url, const char* path);
int32_t Import(const char* url, const char* path);
int32_t Encrypt(const char* text, char* out, int32_t* length);
int32_t Decrypt(const char* text, char* out, int32_t* length);

// The behaviour of these functions on top of `Base`, the stand-in's defaults.
template <class Base> struct WithTransfers : Base {
    static int32_t StartDownload(const char* url, const char*, const char* path, const char*)
    {
        return tnstub::StartDownload(url, path);
    }
    static int32_t StartDownloadEx(const char* url, const char*, const char* path, int32_t, const char*)
    {
        return tnstub::StartDownload(url, path);
    }
    static int32_t StopDownload(int32_t h) { return Stop(Kind::Download, h); }
    static int32_t GetDownloadStatus(int32_t h, int32_t* state, int32_t* progress)
    {
        return Status(Kind::Download, h, state, progress);
    }
    static int32_t StartUpgrade(const char*, const char*, const char*, const char* file, const char*, const char*)
    {
        return StartSending(Kind::Upgrade, file);
    }
    static int32_t StopUpgrade(int32_t h) { return Stop(Kind::Upgrade, h); }
    static int32_t UpgradeStatus(int32_t h, int32_t* state, int32_t* progress)
    {
        return Status(Kind::Upgrade, h, state, progress);
    }
    static int32_t StartAsynUpload(const char*, const char*, const char*, const char* file, int32_t, int32_t)
    {
        return StartSending(Kind::Upload, file);
    }
    static int32_t StopAsynUpload(int32_t h) { return Stop(Kind::Upload, h); }
    static int32_t GetUploadErrorInfo(int32_t h, char* buffer) { return tnstub::GetUploadErrorInfo(h, buffer); }
    static int32_t GetHTTPErrorInfo(char* buffer, int32_t size) { return tnstub::GetHTTPErrorInfo(buffer, size); }
    static int32_t StartVoiceTalk(const char*, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t)
    {
        return Start(Kind::Talk);
    }
    static int32_t StopVoiceTalk(int32_t h) { return Stop(Kind::Talk, h); }
    static int32_t StartAlarmChan(const char*, const char*, const char*) { return Start(Kind::Alarm); }
    static int32_t StopAlarmChan(int32_t h) { return Stop(Kind::Alarm, h); }
    static int32_t ExportDeviceLog(const char* url, const char* path, int32_t) { return Export("log", url, path); }
    static int32_t ExportReport(const char* url, const char* path, int32_t) { return Export("report", url, path); }
    static int32_t ExportDeviceConfig(const char* url, const char*, const char* path)
    {
        return Export("config", url, path);
    }
    static int32_t ExportFile(const char* url, const char*, const char* path, const char*, int32_t, int32_t)
    {
        return Export("file", url, path);
    }
    static int32_t ImportDeviceConfig(const char* url, const char*, const char* path) { return Import(url, path); }
    static int32_t Encrypt(int32_t, const char* text, char* out, int32_t* length, int32_t, int32_t)
    {
        return tnstub::Encrypt(text, out, length);
    }
    static int32_t Decrypt(int32_t, const char* text, char* out, int32_t* length, int32_t, int32_t)
    {
        return tnstub::Decrypt(text, out, length);
    }
};

} // namespace tnstub
