// Sections of key = value settings.
#pragma once

#include <telengine/NamedList.h>

namespace TelEngine {

// Settings in named sections, empty or loaded from an .ini-style file.
// The String itself is the file name. Lines: "[section]", "key=value",
// comments starting with ';' or '#'. Not locked: guard shared objects.
class Configuration : public String {
public:
    Configuration() = default;
    // Names the file and loads it when load is true.
    explicit Configuration(const char* filename, bool load = true);
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;
    Configuration& operator=(const String& filename)
    {
        String::operator=(filename);
        return *this;
    }

    // Number of sections.
    unsigned sections() const { return m_sections.count(); }
    NamedList* getSection(unsigned index) const;
    NamedList* getSection(const String& name) const;
    NamedList* createSection(const String& name);
    void clearSection(const char* name = nullptr);

    NamedString* getKey(const String& section, const String& key) const;
    const char* getValue(const String& section, const String& key, const char* defvalue = nullptr) const;
    int getIntValue(const String& section, const String& key, int defvalue = 0) const;
    bool getBoolValue(const String& section, const String& key, bool defvalue = false) const;
    double getDoubleValue(const String& section, const String& key, double defvalue = 0.0) const;

    void setValue(const String& section, const char* key, const char* value);
    void setValue(const String& section, const char* key, int value);
    void addValue(const String& section, const char* key, const char* value);
    void clearKey(const String& section, const String& key);

    // Replaces the settings by the file's; false (and empty) when it cannot be read.
    bool load();
    // Writes the settings to the file; false when there is no file name or it fails.
    bool save() const;

private:
    ObjList m_sections;
};

} // namespace TelEngine
