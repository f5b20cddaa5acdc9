// What the main window and its panes take from the plug-in's process-wide
// state: the streaming-library binding, the user's local settings and the
// pane layout type a page set. The plugin manager implements it; the control
// hands it to its main window, which hands it to the panes.
#pragma once

#include <cstdint>

#include "LocalConfig.h"
#include "TravenetDso.h"

class IPluginServices {
public:
    virtual CTravenetDso& GetTravenetDso() = 0;
    virtual const CLocalConfig& GetLocalConfigObject() = 0;
    // The layout override: once the page set a layout type it takes the place
    // of the local setting's PlayWndType.
    virtual int32_t GetPlayWndType() const = 0;
    virtual uint8_t IsPlayWndTypeSet() const = 0;

protected:
    ~IPluginServices() = default;
};
