// Names a page gives for files in the plug-in's own folders.
#pragma once

#include <string>

// True for a name that stays in the folder it is joined to: no folder
// separator, no drive or stream colon and no parent step. The empty name
// (the plug-in then picks one) is plain.
bool IsPlainFileName(const std::string& name);
