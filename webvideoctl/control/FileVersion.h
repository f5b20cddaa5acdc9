// Version resources of the install folder's files and the documents of the
// update check.
#pragma once

#include <string>

// The file's "\StringFileInfo\<language><code page>\<value>" string for its
// first translation; "0, 0, 0, 0" when it cannot be read.
std::string GetFileVersionString(const char* path, const char* valueName);
// TRUE when a file the update document lists (every listed file but the last)
// is older in the install folder than listed.
bool CheckPluginUpdate(const char* installFolder, const char* document);
// The installed-file document: name and version of every plain file of the
// folder, then the fixed entry for "qhost.dll".
std::string GetInstallFileVersionXml(const char* installFolder);
