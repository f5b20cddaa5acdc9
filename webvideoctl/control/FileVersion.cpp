/*
 * Reads version strings from files' version resources and uses them in two XML jobs. One compares
 * the installed files with an update document and stops at the first older one; the other lists
 * the folder's files with their versions. Both get a file's version from GetFileVersionString,
 * which answers a fixed all-zero version instead of an error, so an unreadable file still takes
 * part in the comparison and the list.
 */
#include "FileVersion.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "Utility.h"
#include "VersionText.h"
#include "XmlNode.h"

namespace {
const char kNoVersion[] = "0, 0, 0, 0";
} // namespace

std::string GetFileVersionString(const char* path, const char* valueName)
{
    if (!path || !valueName)
        return kNoVersion;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0)
        return kNoVersion;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path, 0, size, data.data()))
        return kNoVersion;
    struct Translation {
        WORD language, codePage;
    };
    // This pointer and the value pointer below point into data, so the result is copied into a
    // string before data goes away.
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation))
        return kNoVersion;
    std::string query(64 + strlen(valueName), '\0');
    // The language fills the high word and the code page the low one: 0x0409 and 0x04B0 give
    // "040904b0". The prefix, these eight digits and the separator fit well within the 64 spare
    // characters.
    int n = snprintf(&query[0], query.size(), "\\StringFileInfo\\%08lx\\%s",
                     (unsigned long)((DWORD(translation->language) << 16) | translation->codePage), valueName);
    query.resize(size_t(n));
    char* value = nullptr;
    if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value || length == 0)
        return kNoVersion;
    return std::string(value, strnlen(value, length));
}

// Returns false for a missing argument or a document without the expected nodes as well as for an
// up-to-date folder, so false alone does not prove that a comparison took place.
bool CheckPluginUpdate(const char* installFolder, const char* document)
{
    if (!installFolder || !document)
        return false;
    int result = 0;
    XMLNode top = XMLNode::parseString(document, &result);
    if (top.isEmpty()) {
        printf("XML parseString error:%d\n", result);
        return false;
    }
    XMLNode root = top.getChildNode("FileVersion");
    if (root.isEmpty()) {
        printf("XML FileVersion node not found\n");
        return false;
    }
    XMLNode platform = root.getChildNodeWithAttribute("Platform", "name", "win32");
    if (platform.isEmpty()) {
        printf("XML Platform node not found\n");
        return false;
    }
    const int files = platform.nChildNode();
    // With three children, only 0 and 1 are compared; with one or none, the loop does not run.
    for (int i = 0; i + 1 < files; ++i) {
        XMLNode file = platform.getChildNode(i);
        const char* name = file.getName();
        const char* listed = file.getText();
        // The name comes from the document and is joined to the folder path below, so one that
        // could lead elsewhere is skipped.
        if (!name || !listed || !IsPlainFileName(name))
            continue; // nothing to compare in the folder
        std::string path = std::string(installFolder) + "\\" + name;
        if (CompareVersion(GetFileVersionString(path.c_str(), "FileVersion").c_str(), listed) == -1)
            return true;
    }
    return false;
}

std::string GetInstallFileVersionXml(const char* installFolder)
{
    XMLNode declaration = XMLNode::createDeclaration();
    XMLNode list = declaration.addChild("FileVersionInfoList");
    auto add = [&list](const char* name, const std::string& version) {
        XMLNode info = list.addChild("FileVersionInfo");
        info.addChild("name").setText(name);
        info.addChild("version").setText(version.c_str());
    };
    // Without a folder, or when the search fails, the document still holds the fixed entry added
    // last.
    if (installFolder) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((std::string(installFolder) + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // FindFirstFileA has already filled found with the first match, so the body runs
            // before FindNextFileA is asked for more.
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                std::string path = std::string(installFolder) + "\\" + found.cFileName;
                add(found.cFileName, GetFileVersionString(path.c_str(), "FileVersion"));
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    add("qhost.dll", "1.0.0.0");
    return declaration.createXMLString();
}
