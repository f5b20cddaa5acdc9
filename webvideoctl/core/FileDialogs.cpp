/*
 * Shows the Windows save, open and folder dialogs and turns each answer into a string, which is
 * empty when the user cancels or the dialog fails. The ANSI calls are used, so paths go in and out
 * in the system code page. One object without state serves every caller through SystemFileDialogs.
 */
#include "FileDialogs.h"

#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>

namespace {

// Also the limit for a chosen path: a longer one makes the dialog call fail, which looks like a
// cancel to the caller.
const size_t kFileBuffer = 512;

class CSystemFileDialogs final : public IFileDialogs {
public:
    std::string PickSaveFile(HWND owner, const std::string& suggested, const char* filter, const char* extension,
                             int& filterIndex) override
    {
        char file[kFileBuffer] = {};
        // The dialog shows the buffer's content as the initial name; a longer suggestion is cut to
        // 511 characters and still ends in a zero.
        std::snprintf(file, sizeof file, "%s", suggested.c_str());
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = filter;
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file;
        dialog.nMaxFile = sizeof file;
        dialog.Flags = OFN_OVERWRITEPROMPT;
        dialog.lpstrDefExt = extension;
        if (!GetSaveFileNameA(&dialog))
            return std::string();
        // Written only after a choice; on cancel the caller's value stays.
        filterIndex = int(dialog.nFilterIndex);
        return file;
    }

    std::string PickOpenFile(HWND owner, const std::string& extension) override
    {
        // Description and pattern are both "*.<extension>"; c_str() ends the list.
        const std::string pattern = "*." + (extension.empty() ? std::string("*") : extension);
        const std::string filter = pattern + '\0' + pattern + '\0';
        char file[kFileBuffer] = {};
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = filter.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file;
        dialog.nMaxFile = sizeof file;
        dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
        return GetOpenFileNameA(&dialog) ? file : std::string();
    }

    std::string PickFolder(HWND owner) override
    {
        // Receives only the folder's display name, so the full path is taken from the item list
        // below.
        char display[MAX_PATH] = {};
        BROWSEINFOA browse = {};
        browse.hwndOwner = owner;
        browse.pszDisplayName = display;
        browse.ulFlags = BIF_RETURNONLYFSDIRS;
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&browse);
        if (!chosen)
            return std::string();
        char path[MAX_PATH] = {};
        const bool named = SHGetPathFromIDListA(chosen, path);
        // The caller owns the item list, so it is freed whether or not it named a path.
        CoTaskMemFree(chosen);
        return named ? path : std::string();
    }
};

} // namespace

IFileDialogs& SystemFileDialogs()
{
    static CSystemFileDialogs dialogs;
    return dialogs;
}
