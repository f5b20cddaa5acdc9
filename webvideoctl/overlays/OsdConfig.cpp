/*
 * Turns an OSD document into a pane's list of overlay records and writes that list back out as a
 * document. Parsing empties the list, then fills a fresh record per element: the enabled state and
 * the text come first and the placement last, because a right-aligned text is placed by its
 * length. Finished records go through SetOverlay, which replaces a matching record or appends.
 * FormatDateTime keeps its result inside the record, so parsing and repeated paints share one
 * formatting per second.
 */
#include "OsdConfig.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "LastError.h"
#include "WinUtility.h"
#include "XmlNode.h"

namespace {

// A missing element and an empty one both give null, so the callers treat them alike.
const char* TextOf(const XMLNode& element, const char* name)
{
    const char* text = element.getChildNode(name).getText();
    return (text && *text) ? text : nullptr;
}

// The field keeps its value when the element has no text. Text that is not a number gives 0, as
// std::atoi does.
void ReadNumber(const XMLNode& element, const char* name, int32_t& field)
{
    if (const char* text = TextOf(element, name))
        field = std::atoi(text);
}

// Text other than exactly "false" enables the overlay; without text the record keeps its state,
// which is disabled for a fresh one.
void ReadEnabled(const XMLNode& element, OSDOverlayInfo& o)
{
    if (const char* text = TextOf(element, "enabled"))
        o.enabled = std::strcmp(text, "false") != 0;
}

void ReadText(const XMLNode& element, const char* name, OSDOverlayInfo& o)
{
    const char* text = TextOf(element, name);
    // Converted before placement, since the width is counted in bytes of the ANSI text, not of the
    // UTF-8 one.
    o.text = text ? Utf8ToAnsiString(text) : std::string();
}

// Alignment, step and position, which depends on both and on the text.
void ReadPlacement(const XMLNode& element, OSDOverlayInfo& o)
{
    ReadNumber(element, "alignment", o.alignment);
    // Read into a local so that zero or a negative step leaves the default of 16; the divisions
    // below rely on a positive step.
    int32_t step = 0;
    ReadNumber(element, "minMoveValue", step);
    if (step > 0)
        o.minMoveValue = step;
    const char* x = TextOf(element, "positionX");
    const char* y = TextOf(element, "positionY");
    // Both coordinates must be present even where the alignment ignores one; otherwise the
    // position stays as it was.
    if (!x || !y)
        return;
    // Rounds towards zero to a multiple of the step: 100 with step 16 gives 100 / 16 * 16 = 96.
    const int32_t sx = std::atoi(x) / o.minMoveValue * o.minMoveValue;
    const int32_t sy = std::atoi(y) / o.minMoveValue * o.minMoveValue;
    switch (o.alignment) {
    case 0: o.positionX = sx, o.positionY = sy; break;
    case 1: o.positionX = 0, o.positionY = sy; break;
    case 2: {
        // A byte of text takes 16 picture pixels: 10 bytes at width 704 start at 704 - 160 = 544.
        // A text wider than the picture starts at 0.
        const int32_t right = o.resolutionWidth - 16 * int32_t(o.text.size());
        o.positionX = right < 0 ? 0 : right, o.positionY = sy;
        break;
    }
    default: o.positionX = 0, o.positionY = 0; break;
    }
}

void AddBool(XMLNode& parent, const char* name, bool value)
{
    parent.addChild(name).setText(value ? "true" : "false");
}

void AddText(XMLNode& parent, const char* name, const std::string& ansi)
{
    // The element is added even for an empty text, which reads back as empty.
    XMLNode element = parent.addChild(name);
    if (!ansi.empty())
        element.setText(AnsiToUtf8String(ansi.c_str()).c_str());
}

void AddPlacement(XMLNode& parent, const OSDOverlayInfo& o)
{
    AddNumber(parent, "positionX", o.positionX);
    AddNumber(parent, "positionY", o.positionY);
    // Left out when 0, the record's default, so reading the document back gives the same
    // alignment.
    if (o.alignment != 0)
        AddNumber(parent, "alignment", o.alignment);
    AddNumber(parent, "minMoveValue", o.minMoveValue);
}

// As std::time, which the runtime answers by reading the time zone each time:
// too slow for every paint of every pane.
std::time_t CurrentTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t ticks = int64_t(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime); // 100 ns since 1601
    const int64_t unixEpoch = 11644473600LL;                                               // seconds, 1601 to 1970
    // Whole seconds are taken before the epoch is moved: 116444736000000000 ticks give 11644473600
    // seconds and so time 0.
    return std::time_t(ticks / 10000000 - unixEpoch);
}

} // namespace

const char* OSDOverlayInfo::FormatDateTime()
{
    static const char* const formats[3][4] = {
        {"%m-%d-%Y %A %H:%M:%S", "%m-%d-%Y %H:%M:%S", "%m-%d-%Y %A %I:%M:%S %p", "%m-%d-%Y %I:%M:%S %p"},
        {"%d-%m-%Y %A %H:%M:%S", "%d-%m-%Y %H:%M:%S", "%d-%m-%Y %A %I:%M:%S %p", "%d-%m-%Y %I:%M:%S %p"},
        {"%Y-%m-%d %A %H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %A %I:%M:%S %p", "%Y-%m-%d %I:%M:%S %p"},
    };
    // Picks the row: types 1 and 3 put the month first, 4 and 5 the day, and other values the
    // year.
    const int order = (dateFormatType == 1 || dateFormatType == 3)   ? 0
                      : (dateFormatType == 4 || dateFormatType == 5) ? 1
                                                                     : 2;
    // Columns 0 and 1 are twenty-four-hour, 2 and 3 twelve-hour; the odd ones omit the weekday.
    // Type 4 with clockType 0 and displayWeek 1 gives row 1, column 2, so format 1 * 4 + 2 = 6.
    const int column = (clockType != 0 ? 0 : 2) + ((displayWeek & 0xFF) ? 0 : 1);
    const std::time_t now = CurrentTime();
    const int32_t format = order * 4 + column;
    // The format is compared too, so a changed setting shows at once and not at the next second.
    if (now == formattedSecond && format == formattedFormat)
        return timeText;
    formattedSecond = now;
    formattedFormat = format;
    // Cleared first, so a failed std::localtime leaves an empty text and not the former time.
    std::memset(timeText, 0, sizeof timeText);
    if (const std::tm* local = std::localtime(&now))
        std::strftime(timeText, sizeof timeText - 1, formats[order][column], local);
    return timeText;
}

int COSDConfig::ParseXml(const char* xml)
{
    // Emptied before the document is looked at, so a failed parse leaves no texts either.
    m_overlays.clear();
    if (!xml)
        return 0;
    XMLNode doc = XMLNode::parseString(xml);
    if (doc.isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    XMLNode osd = doc.getChildNode("OSD");
    if (osd.isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        return -1;
    }
    // Width and height are taken as a pair or not at all; otherwise the resolution already held
    // stays in force.
    const char* width = TextOf(osd, "videoResolutionWidth");
    const char* height = TextOf(osd, "videoResolutionHeight");
    // Positions are divided by the resolution: only positive values are taken.
    if (width && height && std::atoi(width) > 0 && std::atoi(height) > 0) {
        m_iResolutionWidth = std::atoi(width);
        m_iResolutionHeight = std::atoi(height);
    }
    // Copies the resolution into the record, where placement and dragging read it, so it must be
    // settled before the first record is made.
    const auto fresh = [&](int32_t kind) {
        OSDOverlayInfo o;
        o.kind = kind;
        o.resolutionWidth = m_iResolutionWidth;
        o.resolutionHeight = m_iResolutionHeight;
        return o;
    };

    XMLNode dateTime = osd.getChildNode("DateTimeOverlay");
    if (!dateTime.isEmpty()) {
        OSDOverlayInfo o = fresh(OSD_DATETIME);
        ReadEnabled(dateTime, o);
        ReadNumber(dateTime, "Type", o.dateFormatType);
        // Clock text other than "12hour" means twenty-four-hour, while the weekday needs exactly
        // "true". Absent elements leave twelve-hour and no weekday.
        if (const char* clock = TextOf(dateTime, "clockType"))
            o.clockType = std::strcmp(clock, "12hour") != 0;
        if (const char* week = TextOf(dateTime, "displayWeek"))
            o.displayWeek = std::strcmp(week, "true") == 0;
        // The text must exist before placement. A 19-byte time is 19 * 16 = 304 pixels wide, so
        // right alignment at width 704 puts it at 400.
        o.text = o.FormatDateTime();
        ReadPlacement(dateTime, o);
        SetOverlay(o);
    }
    XMLNode channel = osd.getChildNode("channelNameOverlay");
    if (!channel.isEmpty()) {
        OSDOverlayInfo o = fresh(OSD_CHANNEL_NAME);
        ReadEnabled(channel, o);
        ReadText(channel, "ChannelName", o);
        ReadPlacement(channel, o);
        SetOverlay(o);
    }
    XMLNode texts = osd.getChildNode("TextOverlayList");
    for (int i = 0, n = texts.nChildNode("TextOverlay"); i < n; ++i) {
        XMLNode element = texts.getChildNode("TextOverlay", i);
        OSDOverlayInfo o = fresh(OSD_TEXT);
        // The id decides which stored text SetOverlay replaces. Elements without one share id 0,
        // so the last of them wins.
        ReadNumber(element, "id", o.id);
        ReadEnabled(element, o);
        ReadText(element, "displayText", o);
        ReadPlacement(element, o);
        SetOverlay(o);
    }
    return 0;
}

const char* COSDConfig::BuildXml()
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode osd = doc.addChild("OSD");
    AddNumber(osd, "videoResolutionWidth", m_iResolutionWidth);
    AddNumber(osd, "videoResolutionHeight", m_iResolutionHeight);
    XMLNode textList;
    for (const OSDOverlayInfo& o : m_overlays) {
        if (o.kind == OSD_DATETIME) {
            XMLNode e = osd.addChild("DateTimeOverlay");
            AddNumber(e, "Type", o.dateFormatType);
            e.addChild("clockType").setText(o.clockType ? "24hour" : "12hour");
            AddBool(e, "displayWeek", (o.displayWeek & 0xFF) != 0);
            AddBool(e, "enabled", o.enabled != 0);
            AddPlacement(e, o);
        } else if (o.kind == OSD_CHANNEL_NAME) {
            XMLNode e = osd.addChild("channelNameOverlay");
            AddBool(e, "enabled", o.enabled != 0);
            AddText(e, "ChannelName", o.text);
            AddPlacement(e, o);
        } else {
            // The list element is made at the first free text and reused, so all free texts share
            // one list wherever they stand among the records.
            if (textList.isEmpty())
                textList = osd.addChild("TextOverlayList");
            XMLNode e = textList.addChild("TextOverlay");
            AddNumber(e, "id", o.id);
            AddBool(e, "enabled", o.enabled != 0);
            AddText(e, "displayText", o.text);
            AddPlacement(e, o);
        }
    }
    // Held in a member because the returned pointer points into it.
    m_strDocument = doc.createXMLString();
    return m_strDocument.c_str();
}

void COSDConfig::SetOverlay(const OSDOverlayInfo& overlay)
{
    for (OSDOverlayInfo& stored : m_overlays) {
        // The date/time and the channel name exist once per pane, so their ids are not compared.
        const bool same = stored.kind == overlay.kind &&
                          (overlay.kind == OSD_DATETIME || overlay.kind == OSD_CHANNEL_NAME || stored.id == overlay.id);
        if (same) {
            // Overwriting in place keeps the record's position in the list, and with it the order
            // of painting and picking.
            stored = overlay;
            return;
        }
    }
    m_overlays.push_back(overlay);
}
