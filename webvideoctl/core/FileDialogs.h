// The file and folder dialogs the main window's transfers show, behind a
// narrow interface so that tests answer them in place of a user.
#pragma once

#include <windows.h>

#include <string>

class IFileDialogs {
public:
    // A save dialog with `filter` (pairs of description and pattern, each
    // ended by a zero, the list by a second zero), pre-filled with
    // `suggested`; the chosen path, empty when cancelled, and the chosen filter
    // index from 1.
    virtual std::string PickSaveFile(HWND owner, const std::string& suggested, const char* filter,
                                     const char* extension, int& filterIndex) = 0;
    // An open dialog for an existing file: "*.<extension>", or "*.*" without one.
    virtual std::string PickOpenFile(HWND owner, const std::string& extension) = 0;
    // A file-system folder below the desktop.
    virtual std::string PickFolder(HWND owner) = 0;

protected:
    ~IFileDialogs() = default;
};

// The system's common dialogs.
IFileDialogs& SystemFileDialogs();
