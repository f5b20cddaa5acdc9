// The user's local settings kept in localconfig.xml, in the hidden folder
// "webvideoctl" under the user's profile folder. One object per process.
#pragma once

#include <string>

#include "LocalSettings.h"

class CLocalConfig : public LocalSettings {
public:
    // Sets the defaults and reads the file, creating it when it is missing.
    CLocalConfig();

    // Reads the file again and answers the current LocalConfigInfo text (UTF-8)
    // with an empty "SecretKey": any page may ask, so the key is write-only.
    // A file that does not parse is rewritten from the current settings.
    const std::string& GetLocalConfig();
    // Takes a page's document (LocalSettings::ApplyPageDocument): 0, or -1 with
    // last error 5 (no text), 22 (does not parse), 603 or 11 (file not written;
    // the new values stay in memory).
    int SetLocalConfig(const char* document);

    const std::string& GetFilePath() const { return m_strFilePath; }

private:
    int WriteFile();

    std::string m_strFilePath; // ANSI
    std::string m_strDocument; // page-facing, without the key
};

// The key protected for the current Windows user, as Base64; empty when the key
// is empty or cannot be protected.
std::string ProtectSecretKey(const std::string& key);
// The key from the file's text: unprotected when the text is a protected key of
// this user, else the text itself.
std::string UnprotectSecretKey(const std::string& text);
