// The plug-in-wide last error that failing operations leave for the page.
#pragma once

#include <cstdint>

// Reason codes the plug-in stores itself; any other stored code is the
// streaming library's own last error.
enum PluginErrorCode : int32_t {
    PLUGIN_ERR_ARGUMENT = 5,        // text argument missing, or no such channel or object
    PLUGIN_ERR_STATE = 6,           // already running, or not running
    PLUGIN_ERR_SETTINGS_WRITE = 11, // the settings file was not written
    PLUGIN_ERR_XML_PARSE = 22,
    PLUGIN_ERR_XML_ELEMENT = 23,
    PLUGIN_ERR_NO_LIBRARY = 600, // streaming library or one of its functions missing
    PLUGIN_ERR_DISK_FULL = 602,
    PLUGIN_ERR_FOLDER_CREATE = 603,
    PLUGIN_ERR_FOLDER_ACCESS = 605,
};

// Stores the code; success never clears it. Answers the code.
int32_t SetPluginLastError(int32_t code);
void ReportPluginError(int32_t code);
int32_t GetPluginLastError();
