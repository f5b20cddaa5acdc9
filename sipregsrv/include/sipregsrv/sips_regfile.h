// The register-from-database module: answers the engine messages by which
// the SIP channel asks who a user is ("user.auth") and whether a
// registration is accepted ("user.register", "user.unregister"), from the
// imported devices and the configuration object; and "engine.status".
#ifndef SIPREGSRV_SIPS_REGFILE_H
#define SIPREGSRV_SIPS_REGFILE_H

#include <telengine/MessageHandler.h>
#include <telengine/Plugin.h>

#include <atomic>

namespace regfile {

class RegfilePlugin : public TelEngine::Plugin {
public:
    RegfilePlugin();
    ~RegfilePlugin() override;
    // Installs the handlers once; later calls only print their line.
    void initialize() override;

private:
    std::atomic<bool> m_installed{false};
};

} // namespace regfile

#endif
