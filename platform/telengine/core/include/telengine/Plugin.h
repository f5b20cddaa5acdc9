// Engine plugins.
#pragma once

#include <telengine/Debug.h>
#include <telengine/String.h>

namespace TelEngine {

// A part of the program the engine initialises at start-up. A plugin makes
// itself known to the engine when constructed (usually as a static object)
// and leaves when destroyed.
class Plugin : public GenObject, public DebugEnabler {
public:
    explicit Plugin(const char* name, bool earlyInit = false);
    ~Plugin() override;

    // Called by the engine at each initialisation of its plugins.
    virtual void initialize() = 0;
    // True while the plugin has work in progress.
    virtual bool isBusy() const { return false; }
    const String& name() const { return m_name; }
    bool earlyInit() const { return m_early; }
    const String& toString() const override { return m_name; }
    void* getObject(const String& name) const override;

private:
    String m_name;
    bool m_early;
};

} // namespace TelEngine
