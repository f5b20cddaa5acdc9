/*
 * Loads and saves the settings file and converts the secret key on the way. GetLocalConfig reads
 * the file into the base class and then unprotects the key; SetLocalConfig applies a page's
 * document and saves it through WriteFile, which protects the key again. The page-facing text in
 * m_strDocument is built with an empty key each time.
 */
#include "LocalConfig.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "LastError.h"
#include "WinUtility.h"
#include "XmlNode.h"

std::string ProtectSecretKey(const std::string& key)
{
    if (key.empty())
        return std::string();
    DATA_BLOB in{DWORD(key.size()), reinterpret_cast<BYTE*>(const_cast<char*>(key.data()))};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::string();
    std::string text;
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // The first call asks for the length including the ending zero; the second sets length to the
    // characters without it, so the zero stays out of the text.
    if (CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &length) && length > 0) {
        std::vector<char> buffer(length);
        if (CryptBinaryToStringA(out.pbData, out.cbData, flags, buffer.data(), &length))
            text.assign(buffer.data(), length);
    }
    LocalFree(out.pbData);
    return text;
}

std::string UnprotectSecretKey(const std::string& text)
{
    DWORD length = 0;
    if (text.empty() ||
        !CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr) ||
        length == 0)
        return text;
    std::vector<BYTE> blob(length);
    if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64, blob.data(), &length, nullptr,
                              nullptr))
        return text;
    DATA_BLOB in{length, blob.data()};
    DATA_BLOB out{0, nullptr};
    // A plain key can happen to be valid Base64: "abcd" decodes to three bytes, fails here and is
    // returned as "abcd".
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return text;
    std::string key(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Wipes the plain key before the memory goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return key;
}

CLocalConfig::CLocalConfig() : LocalSettings(AnsiToUtf8String(GetUserHomeFolder()))
{
    m_strFilePath = std::string(GetUserHomeFolder()) + "\\webvideoctl\\localconfig.xml";
    // Built from the defaults first, because GetLocalConfig does not rebuild the text when it
    // finds no usable file.
    m_strDocument = BuildDocument(std::string());
    GetLocalConfig();
}

const std::string& CLocalConfig::GetLocalConfig()
{
    int result = 0;
    XMLNode file = XMLNode::parseFile(m_strFilePath.c_str(), &result);
    if (file.isEmpty()) {
        WriteFile();
    } else {
        ApplyDocument(file);
        // Must follow ApplyDocument, which has just stored the file's text, possibly still
        // protected, as the key.
        SetSecretKey(UnprotectSecretKey(GetSecretKey()));
        m_strDocument = BuildDocument(std::string());
    }
    return m_strDocument;
}

int CLocalConfig::SetLocalConfig(const char* document)
{
    if (!document || !*document) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    int result = 0;
    XMLNode doc = XMLNode::parseString(document, &result);
    if (doc.isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    ApplyPageDocument(doc);
    // Rebuilt before writing, so the page text matches the values in memory even if the write
    // fails.
    m_strDocument = BuildDocument(std::string());
    return WriteFile();
}

int CLocalConfig::WriteFile()
{
    const std::string folder = m_strFilePath.substr(0, m_strFilePath.rfind('\\'));
    // The folder is hidden only when it is created here; an existing one keeps its attributes.
    // Only this one level is created, so the profile folder must exist.
    if (CreateDirectoryA(folder.c_str(), nullptr)) {
        DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesA(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        SetPluginLastError(PLUGIN_ERR_FOLDER_CREATE);
        return -1;
    }
    // A key that cannot be protected is written as an empty element, not as plain text.
    if (BuildDocumentNode(ProtectSecretKey(GetSecretKey())).writeToFile(m_strFilePath.c_str()) != eXMLFileOk) {
        SetPluginLastError(PLUGIN_ERR_SETTINGS_WRITE);
        return -1;
    }
    return 0;
}
