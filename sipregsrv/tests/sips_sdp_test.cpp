// The media of received SDP bodies and the private-address test.
#include "sipregsrv/sips_sdp.h"

#include <gtest/gtest.h>

#include <memory>

using namespace TelEngine;
using sips::NetMedia;

namespace {

// The caller owns the returned list, and addr receives the connection address. Entries of old that
// match the new media are moved into the result, so old is changed as well.
std::unique_ptr<ObjList> parse(const std::string& sdp, String& addr, ObjList* old = nullptr)
{
    MimeSdpBody body("application/sdp", sdp.data(), int(sdp.size()));
    return std::unique_ptr<ObjList>(sips::parseSdpMedia(body, addr, old));
}

// The pointer is borrowed and is good only while the list keeps the entry. A body without media
// gives a null list and so null here.
const NetMedia* first(const std::unique_ptr<ObjList>& list)
{
    return list ? static_cast<const NetMedia*>(list->skipNull()->get()) : nullptr;
}

std::string sdp(const std::string& media)
{
    return "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n" + media;
}

TEST(SdpMedia, PayloadsBecomeFormatsWithTheirMappings)
{
    // The rfc2833 column is the payload number of the telephone events as text, or "false" when
    // none are offered. The third case also writes the transport in lower case, which must come
    // out as RTP/AVP.
    const struct {
        const char* name;
        std::string media;
        const char* formats;
        const char* mappings;
        const char* rfc2833;
    } cases[] = {
        // No rtpmap matched, so the table number stays -1 and every payload is mapped.
        {"no rtpmap lines", "m=audio 4000 RTP/AVP 0 8\r\n", "mulaw,alaw", "mulaw=0,alaw=8", "false"},
        {"rtpmap lines of the table", "m=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n",
         "mulaw,alaw", "", "false"},
        {"telephone events add no format",
         "m=audio 4000 rtp/avp 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n", "alaw", "",
         "101"},
        {"a format the engine cannot translate is left out",
         "m=audio 4000 RTP/AVP 97 0\r\na=rtpmap:97 iLBC/8000\r\n"
         "a=fmtp:97 mode=20\r\na=rtpmap:0 PCMU/8000\r\n",
         "mulaw", "", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        String addr;
        auto list = parse(sdp(c.media), addr);
        const NetMedia* m = first(list);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ("192.0.2.1", addr);
        EXPECT_TRUE(m->isAudio());
        EXPECT_EQ("RTP/AVP", m->transport());
        EXPECT_EQ(c.formats, m->formats());
        EXPECT_EQ(c.mappings, m->mappings());
        EXPECT_EQ(c.rfc2833, m->rfc2833());
        EXPECT_EQ("4000", m->remotePort());
        EXPECT_FALSE(m->isModified());
    }
}

TEST(SdpMedia, ConnectionTransportsAndAttributes)
{
    String addr = "198.51.100.1";
    auto muted = parse("v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 4000 RTP/AVP 0\r\n", addr);
    EXPECT_EQ("", addr);

    auto list = parse(sdp("m=image 5000 udptl t38\r\nm=audio 4002 RTP/XYZ 0\r\n"
                          "m=audio 4004 RTP/AVP 0\r\na=ptime:20\r\na=sendrecv\r\n"),
                      addr);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, list->count()); // the unknown transport is left out
    const NetMedia* image = static_cast<const NetMedia*>((*list)[0]);
    EXPECT_EQ("udptl", image->transport());
    EXPECT_EQ("", image->formats());
    EXPECT_EQ("_image", image->suffix());
    const NetMedia* audio = static_cast<const NetMedia*>((*list)[1]);
    EXPECT_EQ("4004", audio->remotePort());
    EXPECT_TRUE(audio->hasParam("sendrecv"));

    // The suffix of each media is added to its parameter names: the image fills media_image and
    // transport_image, while audio has no suffix and fills plain formats and rtp_port.
    NamedList params("");
    sips::putMediaParams(params, list.get(), true);
    EXPECT_STREQ("yes", params.getValue("media_image"));
    EXPECT_STREQ("udptl", params.getValue("transport_image"));
    EXPECT_STREQ("mulaw", params.getValue("formats"));
    EXPECT_STREQ("4004", params.getValue("rtp_port"));
    EXPECT_STREQ("false", params.getValue("rtp_rfc2833"));
    EXPECT_TRUE(params.hasParam("sdp_sendrecv"));

    // No media line at all gives null, not an empty list.
    EXPECT_EQ(nullptr, parse("v=0\r\nc=IN IP4 192.0.2.1\r\n", addr));
}

TEST(SdpMedia, ALaterOfferChangesTheFormatsOnlyToOnesAlreadyOffered)
{
    String addr;
    auto list = parse(sdp("m=audio 4000 RTP/AVP 0 8\r\n"), addr);
    // Borrowed from the list and kept on purpose, to check below that the later offer reuses this
    // very object.
    NetMedia* media = static_cast<NetMedia*>(list->skipNull()->get());
    // g722 was not in the first offer, so the update reports no change and both formats stay.
    // Next, alaw was offered and narrows the list to itself, also becoming the format in use.
    EXPECT_FALSE(media->updateFromSdp("g722"));
    EXPECT_EQ("mulaw,alaw", media->formats());
    EXPECT_TRUE(media->updateFromSdp("alaw", 4010));
    EXPECT_EQ("alaw", media->formats());
    EXPECT_EQ("alaw", media->format());
    EXPECT_EQ("4010", media->remotePort());

    // A new offer takes the media out of the old list and updates it.
    auto again = parse(sdp("m=audio 4020 RTP/AVP 8\r\n"), addr, list.get());
    // Same address, so the object was moved and not copied. From here the new list owns it, and
    // the old one must be empty, or both would delete it.
    EXPECT_EQ(media, first(again));
    EXPECT_EQ(0u, list->count());
    EXPECT_EQ("4020", media->remotePort());
}

TEST(SdpMedia, PrivateAddresses)
{
    const struct {
        const char* host;
        bool is_private;
    } cases[] = {
        {"192.168.1.2", true},  {"169.254.0.1", true}, {"10.0.0.1", true},    {"172.16.0.1", true},
        {"172.31.255.1", true}, {"172.15.0.1", false}, {"172.32.0.1", false}, {"172.160.0.1", false},
        {"8.8.8.8", false},     {"100.64.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(c.is_private, sips::isPrivateAddress(c.host));
        EXPECT_EQ(!c.is_private, sips::isPublicAddress(c.host));
    }
}

} // namespace
