// The streaming library's 92 functions in the order the loader resolves them.
// X(kind, name, result, parameters, arguments): `name` without its TN_ prefix;
// `kind` is how the binding reads the result (see TravenetDso.cpp):
//   H          fails on exactly -1 (handles)
//   S          fails on any non-zero result (status)
//   S_QUIET    as S, but an empty entry answers -1 without storing 600
//   ZERO       no failure test; an empty entry answers 0 and stores 600
//   S_MINUS1   as S, and every failure is answered as -1
//   NEG        fails on a negative result
//   NEG_QUIET  a negative result is answered as -1 without touching the last error
//   PLAIN      answered unchecked
//   SPECIAL    written out by hand in the binding
// No include guard on purpose: the X-list is expanded once per use.
// clang-format off
#define TN_FUNCTIONS(X) \
    X(SPECIAL, InitLib, int32_t, (const char* folder), (folder)) \
    X(SPECIAL, FiniLib, int32_t, (), ()) \
    X(H, Play, int32_t, (const char* url, const char* auth, int32_t protocol, HWND wnd, const char* start, const char* stop, int32_t fishEye, const void* transcode, const void* superRes, int32_t playbackType), (url, auth, protocol, wnd, start, stop, fishEye, transcode, superRes, playbackType)) \
    X(S, Stop, int32_t, (int32_t play), (play)) \
    X(S_QUIET, ResetPlayWnd, int32_t, (int32_t a, int32_t b), (a, b)) \
    X(S, Pause, int32_t, (int32_t play), (play)) \
    X(H, FEC_Play, int32_t, (int32_t port, HWND wnd, void* param, int32_t placeType, int32_t viewFlags), (port, wnd, param, placeType, viewFlags)) \
    X(S_MINUS1, FEC_UpDateParam, int32_t, (int32_t port, int32_t view, void* param), (port, view, param)) \
    X(S, FEC_GetParam, int32_t, (int32_t port, int32_t view, void* param), (port, view, param)) \
    X(S, FEC_TestScan, int32_t, (int32_t port, int32_t scanA, int32_t scanB, float* x, float* y, int32_t placeType), (port, scanA, scanB, x, y, placeType)) \
    X(SPECIAL, FEC_PTZ2WindowEx, int32_t, (int32_t port, int32_t srcView, int32_t dstView, TN_POINTF* current, TN_POINTF* centre, TN_POINTF* requested, float* x, float* y), (port, srcView, dstView, current, centre, requested, x, y)) \
    X(S, FEC_IsInFinshDraw, int32_t, (int32_t port, float x, float y, int32_t* view), (port, x, y, view)) \
    X(S, FEC_SetFinshDraw, int32_t, (int32_t port, int32_t play), (port, play)) \
    X(S, FEC_CapturePIC, int32_t, (int32_t format, int32_t port, int32_t play, const char* path), (format, port, play, path)) \
    X(S, FEC_SetDrawType, int32_t, (int32_t play, int32_t type), (play, type)) \
    X(S_QUIET, Resume, int32_t, (int32_t play), (play)) \
    X(S, Fast, int32_t, (int32_t play), (play)) \
    X(S, Slow, int32_t, (int32_t play), (play)) \
    X(S, FrameForward, int32_t, (int32_t play), (play)) \
    X(S, ChangeRange, int32_t, (int32_t play, const char* start, const char* stop), (play, start, stop)) \
    X(S, RefreshPlay, int32_t, (int32_t play), (play)) \
    X(S, StartSave, int32_t, (int32_t play, const char* path, int32_t packageType), (play, path, packageType)) \
    X(S, SwitchFile, int32_t, (int32_t play, const char* path), (play, path)) \
    X(S, StopSave, int32_t, (int32_t play), (play)) \
    X(S, JPEGCapture, int32_t, (int32_t play, const char* path), (play, path)) \
    X(S, BMPCapture, int32_t, (int32_t play, const char* path), (play, path)) \
    X(S, OpenSound, int32_t, (int32_t play), (play)) \
    X(S, CloseSound, int32_t, (), ()) \
    X(ZERO, GetVolume, uint16_t, (int32_t play), (play)) \
    X(S, SetVolume, int32_t, (int32_t play, uint16_t volume), (play, volume)) \
    X(S, FECRigisterDrawFun, int32_t, (int32_t port, int32_t subPlay, TN_FecDrawCallback callback, void* user), (port, subPlay, callback, user)) \
    X(S, RigisterDrawFun, int32_t, (int32_t play, TN_DrawCallback callback, void* user), (play, callback, user)) \
    X(S, RegAdditionFun, int32_t, (int32_t play, int32_t kind, TN_AdditionCallback callback, void* user), (play, kind, callback, user)) \
    X(S, EnableIVS, int32_t, (int32_t play, int32_t kind, int32_t enable), (play, kind, enable)) \
    X(S, RenderPrivateDataEx, int32_t, (int32_t play, int32_t kind, int32_t subKind, int32_t enable), (play, kind, subKind, enable)) \
    X(S, SetOverlayPriInfoFlag, int32_t, (int32_t play, int32_t kind, int32_t value), (play, kind, value)) \
    X(S, SetTrackDurationTime, int32_t, (int32_t a, int32_t b), (a, b)) \
    X(S, SetDisplayBuf, int32_t, (int32_t frames), (frames)) \
    X(ZERO, GetPlayedTime, int32_t, (int32_t play), (play)) \
    X(S, GetOSDTime, int32_t, (int32_t play, TN_OSD_TIME* time), (play, time)) \
    X(ZERO, GetRecordFileSize, int64_t, (int32_t play), (play)) \
    X(H, StartDownload, int32_t, (const char* url, const char* auth, const char* path, const char* extra), (url, auth, path, extra)) \
    X(H, StartDownloadEx, int32_t, (const char* url, const char* auth, const char* path, int32_t packageType, const char* extra), (url, auth, path, packageType, extra)) \
    X(S, StopDownload, int32_t, (int32_t download), (download)) \
    X(S, GetDownloadStatus, int32_t, (int32_t download, int32_t* state, int32_t* progress), (download, state, progress)) \
    X(S, SetMessageHandler, int32_t, (TN_MessageCallback callback, void* user), (callback, user)) \
    X(H, StartUpgrade, int32_t, (const char* url, const char* statusUrl, const char* auth, const char* file, const char* extraA, const char* extraB), (url, statusUrl, auth, file, extraA, extraB)) \
    X(S, StopUpgrade, int32_t, (int32_t upgrade), (upgrade)) \
    X(S, UpgradeStatus, int32_t, (int32_t upgrade, int32_t* state, int32_t* progress), (upgrade, state, progress)) \
    X(SPECIAL, GetLastError, int32_t, (), ()) \
    X(S, ExportDeviceLog, int32_t, (const char* url, const char* path, int32_t value), (url, path, value)) \
    X(S, ExportReport, int32_t, (const char* url, const char* path, int32_t type), (url, path, type)) \
    X(S, ExportDeviceConfig, int32_t, (const char* url, const char* text, const char* path), (url, text, path)) \
    X(S, ExportFile, int32_t, (const char* url, const char* text, const char* path, const char* textB, int32_t a, int32_t b), (url, text, path, textB, a, b)) \
    X(S, ImportDeviceConfig, int32_t, (const char* url, const char* text, const char* path), (url, text, path)) \
    X(H, StartVoiceTalk, int32_t, (const char* a, const char* b, const char* c, const char* d, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5), (a, b, c, d, v1, v2, v3, v4, v5)) \
    X(S, StopVoiceTalk, int32_t, (int32_t talk), (talk)) \
    X(S, Upload, int32_t, (const char* a, const char* b, const char* c, const char* d, int32_t value), (a, b, c, d, value)) \
    X(S, Download, int32_t, (int32_t a, int32_t b, int32_t c, int32_t d, int32_t e), (a, b, c, d, e)) \
    X(S, SetDisplayCallBack, int32_t, (int32_t a, int32_t b, int32_t c), (a, b, c)) \
    X(S, SetDisplayRegion, int32_t, (int32_t play, int32_t region, const RECT* source, HWND wnd, int32_t enable), (play, region, source, wnd, enable)) \
    X(S, GetPictureSize, int32_t, (int32_t play, int32_t* width, int32_t* height), (play, width, height)) \
    X(H, ReversePlay, int32_t, (const char* url, const char* auth, int32_t protocol, HWND wnd, const char* start, const char* stop), (url, auth, protocol, wnd, start, stop)) \
    X(H, Encrypt, int32_t, (int32_t value, const char* text, char* out, int32_t* outLength, int32_t zero, int32_t mode), (value, text, out, outLength, zero, mode)) \
    X(H, Decrypt, int32_t, (int32_t value, const char* text, char* out, int32_t* outLength, int32_t zero, int32_t mode), (value, text, out, outLength, zero, mode)) \
    X(H, GetNetworkInfo, int32_t, (char* buffer), (buffer)) \
    X(H, GetIpcImportErrorInfo, int32_t, (char* buffer), (buffer)) \
    X(H, StartAlarmChan, int32_t, (const char* a, const char* b, const char* c), (a, b, c)) \
    X(S, StopAlarmChan, int32_t, (int32_t channel), (channel)) \
    X(S, SetDVRMessageCallBack, int32_t, (TN_AlarmCallback callback), (callback)) \
    X(S, SetFishMsgCallBack, int32_t, (TN_FishCallback callback), (callback)) \
    X(H, StartFishListener, int32_t, (const char* a, const char* b, const char* c), (a, b, c)) \
    X(S, StopFishListener, int32_t, (int32_t listener), (listener)) \
    X(S, SetSecretKey, int32_t, (int32_t value, const char* key), (value, key)) \
    X(NEG_QUIET, SubmitHttpRequest, int32_t, (int32_t a, int32_t b, int32_t c, int32_t d, int32_t e), (a, b, c, d, e)) \
    X(NEG_QUIET, SendHttpSynRequest, int32_t, (int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f), (a, b, c, d, e, f)) \
    X(PLAIN, StopHttpRequest, int32_t, (int32_t request), (request)) \
    X(S, SetHttpRequestCallBack, int32_t, (void* callback), (callback)) \
    X(NEG, StartAsynUpload, int32_t, (const char* a, const char* b, const char* c, const char* path, int32_t zeroA, int32_t zeroB), (a, b, c, path, zeroA, zeroB)) \
    X(S, StopAsynUpload, int32_t, (int32_t upload), (upload)) \
    X(H, GetUploadErrorInfo, int32_t, (int32_t upload, char* buffer), (upload, buffer)) \
    X(H, SR_Rotate, int32_t, (int32_t play, void* command), (play, command)) \
    X(H, GetHTTPErrorInfo, int32_t, (char* buffer, int32_t size), (buffer, size)) \
    X(S, FEC_GetViewParam, int32_t, (int32_t port, int32_t a, int32_t b, void* record), (port, a, b, record)) \
    X(S, FEC_SetViewParam, int32_t, (int32_t port, int32_t a, int32_t b, int32_t c), (port, a, b, c)) \
    X(S, FEC_SetDisplayRegion, int32_t, (int32_t port, int32_t play, int32_t a, int32_t b, void* record, int32_t c, int32_t d), (port, play, a, b, record, c, d)) \
    X(S, FEC_SetCorrectEffect, int32_t, (int32_t port, int32_t play, int32_t a, int32_t b), (port, play, a, b)) \
    X(S, GetEngineSupport, int32_t, (TN_ENGINE_CAP* capability), (capability)) \
    X(H, SetReconnectInfo, int32_t, (int32_t play, const char* text), (play, text)) \
    X(S, D3DCapture, int32_t, (int32_t play, const char* path, int32_t bmp), (play, path, bmp)) \
    X(S, FEC_GetSpecialViewParam, int32_t, (int32_t a, int32_t b, int32_t c, int32_t d, int32_t e), (a, b, c, d, e)) \
    X(S, FEC_Set3DModelParam, int32_t, (int32_t port, int32_t play, int32_t value, void* record), (port, play, value, record))
// clang-format on
