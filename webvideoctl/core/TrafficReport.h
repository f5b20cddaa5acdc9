// Traffic reports of alarm and manual-capture channels: vehicle pictures
// stored below the scene-picture folder by violation and date, and the
// PictureInformation, TrafficLight and TrafficCollect documents for the page.
#pragma once

#include <cstdint>
#include <string>

#include "RoutedMessages.h"

// Where the documents and the disk-full report go.
class ITrafficReportSink {
public:
    // type: MSG_ALARM_INFO, MSG_LIGHTS_INFO or MSG_TRAFFIC_COLLECT; the text
    // is valid only during the call.
    virtual void SendDocument(int32_t type, const char* document) = 0;
    virtual void ReportDiskFull() = 0;

protected:
    ~ITrafficReportSink() = default;
};

// Each takes a routed copy that holds at least its record's bytes, with the
// pictures of a vehicle-picture record linked inside the copy (the plugin
// manager sees to both). The entries' counts, lengths and texts are checked
// here; device texts become file and folder names only when they are plain
// names.
void StoreTrafficPictures(const uint8_t* record, bool manualCapture, const std::string& sceneFolderUtf8,
                          ITrafficReportSink& sink);
// type 990 (eight lights) or 991 (left, straight, right).
void SendTrafficLight(int32_t type, const uint8_t* record, ITrafficReportSink& sink);
void SendTrafficCollect(const uint8_t* record, ITrafficReportSink& sink);
