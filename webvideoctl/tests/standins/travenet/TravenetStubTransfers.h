// The stand-in's transfers, voice talk, alarm channels and texts: downloads,
// upgrades and uploads whose progress advances with the library's clock, that
// fail on demand and refuse handles that are not running; exports that write
// small real files and imports that read them.
#pragma once

#include <cstdint>

namespace tnstub {

void ResetTransfers();

int32_t StartDownload(const char* url, const char* path);
int32_t StopDownload(int32_t download);
int32_t GetDownloadStatus(int32_t download, int32_t* state, int32_t* progress);
int32_t StartUpgrade(const char* file);
int32_t StopUpgrade(int32_t upgrade);
int32_t UpgradeStatus(int32_t upgrade, int32_t* state, int32_t* progress);
int32_t StartAsynUpload(const char* file);
int32_t StopAsynUpload(int32_t upload);
int32_t GetUploadErrorInfo(int32_t upload, char* buffer);
int32_t GetHTTPErrorInfo(char* buffer, int32_t size);
int32_t StartVoiceTalk();
int32_t StopVoiceTalk(int32_t talk);
int32_t StartAlarmChan();
int32_t StopAlarmChan(int32_t channel);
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
    static int32_t StopDownload(int32_t h) { return tnstub::StopDownload(h); }
    static int32_t GetDownloadStatus(int32_t h, int32_t* state, int32_t* progress)
    {
        return tnstub::GetDownloadStatus(h, state, progress);
    }
    static int32_t StartUpgrade(const char*, const char*, const char*, const char* file, const char*, const char*)
    {
        return tnstub::StartUpgrade(file);
    }
    static int32_t StopUpgrade(int32_t h) { return tnstub::StopUpgrade(h); }
    static int32_t UpgradeStatus(int32_t h, int32_t* state, int32_t* progress)
    {
        return tnstub::UpgradeStatus(h, state, progress);
    }
    static int32_t StartAsynUpload(const char*, const char*, const char*, const char* file, int32_t, int32_t)
    {
        return tnstub::StartAsynUpload(file);
    }
    static int32_t StopAsynUpload(int32_t h) { return tnstub::StopAsynUpload(h); }
    static int32_t GetUploadErrorInfo(int32_t h, char* buffer) { return tnstub::GetUploadErrorInfo(h, buffer); }
    static int32_t GetHTTPErrorInfo(char* buffer, int32_t size) { return tnstub::GetHTTPErrorInfo(buffer, size); }
    static int32_t StartVoiceTalk(const char*, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t)
    {
        return tnstub::StartVoiceTalk();
    }
    static int32_t StopVoiceTalk(int32_t h) { return tnstub::StopVoiceTalk(h); }
    static int32_t StartAlarmChan(const char*, const char*, const char*) { return tnstub::StartAlarmChan(); }
    static int32_t StopAlarmChan(int32_t h) { return tnstub::StopAlarmChan(h); }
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
