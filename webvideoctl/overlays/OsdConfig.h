// A pane's on-screen texts (date/time, channel name, free texts) and their OSD
// document. Guarded by the overlay painter's lock; no lock of its own.
#pragma once

#include <cstdint>
#include <list>
#include <string>

enum OsdKind {
    OSD_DATETIME = 0,
    OSD_CHANNEL_NAME = 1,
    OSD_TEXT = 2
};

struct OSDOverlayInfo {
    int32_t kind = OSD_DATETIME;
    int32_t id = 0;
    int32_t dateFormatType = 0;
    int32_t clockType = 0; // 0 twelve-hour, else twenty-four-hour
    int32_t displayWeek = 0;
    uint8_t enabled = 0;
    int32_t positionX = 0, positionY = 0;
    std::string text; // ANSI code page
    char timeText[256] = {};
    // The second and the format timeText holds: one formatting per second.
    int64_t formattedSecond = -1;
    int32_t formattedFormat = -1;
    int32_t resolutionWidth = 704, resolutionHeight = 576;
    int32_t alignment = 0; // 0 free, 1 left edge, 2 right edge
    int32_t minMoveValue = 16;

    // The current local time in the record's format, in timeText.
    const char* FormatDateTime();
};

class COSDConfig {
public:
    // Replaces the texts from a UTF-8 OSD document: 0, or -1 with last error 22
    // (does not parse) or 23 (no OSD element). A null text only empties.
    int ParseXml(const char* xml);
    // The OSD document of the current texts, valid until the next call.
    const char* BuildXml();
    // Replaces the record of the same kind (and id, for free texts), else appends.
    void SetOverlay(const OSDOverlayInfo& overlay);
    void Clear() { m_overlays.clear(); }

    const std::list<OSDOverlayInfo>& GetOverlays() const { return m_overlays; }
    // In place, for the painter to format the date/time in.
    std::list<OSDOverlayInfo>& GetOverlays() { return m_overlays; }
    int32_t GetResolutionWidth() const { return m_iResolutionWidth; }
    int32_t GetResolutionHeight() const { return m_iResolutionHeight; }

private:
    std::string m_strDocument;
    std::list<OSDOverlayInfo> m_overlays;
    int32_t m_iResolutionWidth = 704;
    int32_t m_iResolutionHeight = 576;
};
