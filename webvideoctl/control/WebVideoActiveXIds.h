// COM identities of the control, its property page and its type library.
#pragma once

#include <windows.h>

extern const CLSID CLSID_WebVideoActiveX;
extern const CLSID CLSID_WebVideoActiveXPropPage;
extern const GUID LIBID_WebVideoActiveXLib;
extern const IID DIID__DWebVideoActiveX;
extern const IID DIID__DWebVideoActiveXEvents;
extern const GUID CATID_WvcSafeForScripting;
extern const GUID CATID_WvcSafeForInitializing;

constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;
constexpr LCID kTypeLibLocale = 0x409;

extern const wchar_t kControlProgId[];
extern const wchar_t kPropPageProgId[];

// OLEMISC_SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE | INSIDEOUT | CANTLINKINSIDE | RECOMPOSEONRESIZE
constexpr DWORD kControlMiscStatus = 0x20191;
