/*
 * Holds an ini-style file in memory as a list of named sections, each a list of key and value
 * pairs. load() replaces the content from the file named by the object's own string, the getters
 * and setters work on the memory copy, and nothing reaches the disk until save(). Comment lines
 * are skipped on load, so a load followed by a save drops them.
 */
#include <telengine/Configuration.h>

#include <cstdio>
#include <cstring>

namespace TelEngine {

Configuration::Configuration(const char* filename, bool load) : String(filename)
{
    if (load)
        this->load();
}

NamedList* Configuration::getSection(unsigned index) const
{
    return static_cast<NamedList*>(m_sections.skipNull() ? m_sections.at((int)index) : nullptr);
}

NamedList* Configuration::getSection(const String& name) const
{
    ObjList* l = m_sections.find(name);
    return l ? static_cast<NamedList*>(l->get()) : nullptr;
}

// Returns an existing section as it is, so a header that appears twice in a file adds to one
// section. An empty name gives null, which callers must check.
NamedList* Configuration::createSection(const String& name)
{
    NamedList* s = getSection(name);
    if (!s && !name.null()) {
        s = new NamedList(name);
        m_sections.append(s);
    }
    return s;
}

void Configuration::clearSection(const char* name)
{
    if (name)
        m_sections.remove(String(name));
    else
        m_sections.clear();
}

NamedString* Configuration::getKey(const String& section, const String& key) const
{
    NamedList* s = getSection(section);
    return s ? s->getParam(key) : nullptr;
}

const char* Configuration::getValue(const String& section, const String& key, const char* defvalue) const
{
    NamedString* s = getKey(section, key);
    return s ? s->c_str() : defvalue;
}

int Configuration::getIntValue(const String& section, const String& key, int defvalue) const
{
    NamedString* s = getKey(section, key);
    // The default serves twice: for a missing key here, and for text that toInteger() can't
    // convert.
    return s ? s->toInteger(defvalue) : defvalue;
}

bool Configuration::getBoolValue(const String& section, const String& key, bool defvalue) const
{
    NamedString* s = getKey(section, key);
    return s ? s->toBoolean(defvalue) : defvalue;
}

double Configuration::getDoubleValue(const String& section, const String& key, double defvalue) const
{
    NamedString* s = getKey(section, key);
    return s ? s->toDouble(defvalue) : defvalue;
}

void Configuration::setValue(const String& section, const char* key, const char* value)
{
    NamedList* s = createSection(section);
    if (s && !TelEngine::null(key))
        s->setParam(key, value);
}

void Configuration::setValue(const String& section, const char* key, int value)
{
    setValue(section, key, String(value).c_str());
}

void Configuration::addValue(const String& section, const char* key, const char* value)
{
    NamedList* s = createSection(section);
    // Unlike setValue(), this adds another entry when the key exists, so one key can carry several
    // values.
    if (s && !TelEngine::null(key))
        s->addParam(key, value);
}

void Configuration::clearKey(const String& section, const String& key)
{
    NamedList* s = getSection(section);
    if (s)
        s->clearParam(key);
}

bool Configuration::load()
{
    // The old content goes first, so a file that can't be opened leaves the configuration empty.
    m_sections.clear();
    if (null())
        return false;
    FILE* f = fopen(c_str(), "r");
    if (!f)
        return false;
    NamedList* section = nullptr;
    String line;
    char buf[1024];
    bool ok = true;
    while (fgets(buf, sizeof(buf), f)) {
        line.append(buf);
        // a line longer than the buffer continues in the next read
        if (!line.endsWith("\n") && !feof(f))
            continue;
        String text(line);
        line.clear();
        text.trimBlanks();
        if (text.null() || text.at(0) == ';' || text.at(0) == '#')
            continue;
        if (text.at(0) == '[') {
            // For "[general]" the bracket is at 8, so 7 characters are taken from position 1.
            // Without a closing bracket the rest of the line is the name.
            int close = text.find(']');
            String name = text.substr(1, close < 0 ? -1 : close - 1);
            name.trimBlanks();
            // After a header with an empty name, keys are ignored until the next usable header.
            section = name.null() ? nullptr : createSection(name);
            continue;
        }
        if (!section)
            continue;
        // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". A line without one
        // becomes a key with an empty value.
        int eq = text.find('=');
        String key = eq < 0 ? text : text.substr(0, eq);
        String value = eq < 0 ? String() : text.substr(eq + 1);
        key.trimBlanks();
        value.trimBlanks();
        if (!key.null())
            section->addParam(key, value);
    }
    // Sections read before the error stay loaded, though the result is false.
    if (ferror(f))
        ok = false;
    fclose(f);
    return ok;
}

bool Configuration::save() const
{
    if (null())
        return false;
    // Writing goes to a second file that is renamed over the real one at the end, so a failed
    // write leaves the previous configuration in place.
    String tmp = *this + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    bool first = true;
    for (ObjList* l = m_sections.skipNull(); l; l = l->skipNext()) {
        const NamedList* s = static_cast<const NamedList*>(l->get());
        fprintf(f, "%s[%s]\n", first ? "" : "\n", s->c_str());
        first = false;
        for (ObjList* p = s->paramList().skipNull(); p; p = p->skipNext()) {
            const NamedString* ns = static_cast<const NamedString*>(p->get());
            fprintf(f, "%s=%s\n", ns->name().c_str(), ns->c_str());
        }
    }
    bool ok = !ferror(f);
    // Buffered data may reach the disk only in fclose(), so its result counts too. It is called
    // first in the expression so that the file is closed even after an earlier error.
    ok = !fclose(f) && ok;
    if (!ok || rename(tmp.c_str(), c_str())) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace TelEngine
