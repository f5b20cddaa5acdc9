// Registry entries of the in-process server: control and property-page
// classes, the control's safety categories and the type library.
#pragma once

#include <windows.h>

#include <string>

// Control class: categories first (a failure writes nothing further), then
// the class and ProgID keys.
bool RegisterControlClass();
// Category marks first (a failure leaves the class keys), then the keys.
bool UnregisterControlClass();
bool RegisterPropertyPageClass();
bool UnregisterPropertyPageClass();

HRESULT RegisterModuleTypeLib();
HRESULT UnregisterModuleTypeLib();

// "{XXXXXXXX-...}"
std::wstring GuidText(const GUID& id);
// A string resource of the module; empty when missing.
std::wstring ResourceText(UINT id);
