/*
 * Plays both ends of the DSP segment: one thread writes generated audio and video RTP packets into
 * a chosen network ring at their real pace, and another empties the decoder ring into optional
 * files. start_media_side checks the configuration into g_settings before it launches the threads,
 * which then read it without a lock because it does not change while they run. stop_media_side
 * raises g_stop, which both loops poll, and joins the threads. The segment must therefore stay
 * attached until that call returns.
 */
#include "media_side.h"

#include "sim.h"

#include <dsp_shm/dsp_ring.h>
#include <dsp_shm/dsp_shm_layout.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace sim {

namespace {

constexpr int k_audio_rate = 8000;
constexpr int k_samples_per_packet = 160; // 20 ms
// Has to agree with the two values above: 160 samples at 8000 per second last 20 ms. Otherwise the
// audio time stamps would drift from the pace of sending.
constexpr int64_t k_audio_period_ns = 20000000;
constexpr int k_video_clock = 90000;
constexpr uint8_t k_pcmu = 0, k_pcma = 8, k_video = 96;
// Audio and video share one ring, and the differing SSRCs mark them as separate RTP streams.
constexpr uint32_t k_audio_ssrc = 0x5157a001, k_video_ssrc = 0x5157a002;

struct AudioFeed {
    bool on = true;
    uint8_t payload = k_pcmu;
    double toneHz = 1000;
    double amplitude = 0.5; // of full scale
};

struct VideoFeed {
    bool on = true;
    int fps = 25;
    int packetsPerFrame = 4;
    // This is the size of the whole packet, RTP header included.
    uint32_t packetBytes = 1000; // a multiple of 4, so no entry cuts a header at the ring's end
};

struct Settings {
    int stream = 1;
    AudioFeed audio;
    VideoFeed video;
    std::string audioFile;  // decoded audio payload: WAV (.wav) or raw G.711
    std::string packetList; // one line per decoder entry
};

std::atomic<bool> g_stop{false};
std::thread g_feeder, g_drainer;

// ---- G.711 -------------------------------------------------------------

uint8_t mulaw(int16_t sample)
{
    constexpr int bias = 0x84, clip = 32635;
    // Widened to int so that -32768 can be negated. The clip at 32635 leaves room for the bias of
    // 132 within 15 bits.
    int s = sample;
    const uint8_t sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    if (s > clip)
        s = clip;
    s += bias;
    // The exponent is the position of the highest set bit, counted from bit 7. The bias sets at
    // least that bit, so the search ends at 0. A sample of 1000 becomes 1132, whose highest bit is
    // 10: exponent 3, mantissa 1, and after inversion the byte 0xCE.
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && !(s & mask); mask >>= 1)
        --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

uint8_t alaw(int16_t sample)
{
    int s = sample >> 3; // 13 bits
    uint8_t sign = 0x80;
    if (s < 0) {
        sign = 0;
        // Maps -1 to 0 and -4096 to 4095, so negative values use the same 12-bit range as positive
        // ones.
        s = -s - 1;
    }
    int exponent = 0;
    for (int v = s >> 5; v; v >>= 1)
        ++exponent;
    // Exponents 0 and 1 both shift by 1, as the two lowest segments have the same step. A sample
    // of 1000 gives s = 125, exponent 2 and mantissa 15, so 0xAF, which the XOR turns into 0xFA.
    const int mantissa = exponent ? (s >> exponent) & 0x0f : (s >> 1) & 0x0f;
    return uint8_t((sign | exponent << 4 | mantissa) ^ 0x55);
}

// ---- settings ----------------------------------------------------------

double number(const cJSON* object, const char* name, double fallback)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

std::string text(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : std::string();
}

bool read_settings(Settings& s)
{
    const cJSON* media = config_section("media");
    s.stream = int(number(media, "stream", 1));
    const cJSON* audio = cJSON_GetObjectItem(media, "audio");
    // Only an explicit false switches the feed off. The members then take their defaults, which
    // pass the checks below.
    s.audio.on = !cJSON_IsFalse(audio);
    s.audio.payload = uint8_t(number(audio, "payloadType", k_pcmu));
    s.audio.toneHz = number(audio, "toneHz", 1000);
    s.audio.amplitude = number(audio, "amplitude", 0.5);
    const cJSON* video = cJSON_GetObjectItem(media, "video");
    s.video.on = !cJSON_IsFalse(video);
    s.video.fps = int(number(video, "fps", 25));
    s.video.packetsPerFrame = int(number(video, "packetsPerFrame", 4));
    // Rounded down to a multiple of 4 before the range check, so 1002 becomes 1000 and 1503 is
    // accepted as 1500.
    s.video.packetBytes = uint32_t(number(video, "packetBytes", 1000)) & ~3u;
    s.audioFile = text(media, "decoderAudioFile");
    s.packetList = text(media, "decoderPacketList");
    // Holds the one complaint to print. The limits protect later code: fps is a divisor, the tone
    // must stay below half the sample rate, and a packet must fit the DSP_RTP_MAX buffer in
    // videoFrame.
    const char* bad = nullptr;
    if (s.stream < 1 || s.stream > 3)
        bad = "stream is 1, 2 or 3";
    else if (s.audio.payload != k_pcmu && s.audio.payload != k_pcma)
        bad = "audio payloadType is 0 (PCMU) or 8 (PCMA)";
    else if (s.audio.toneHz <= 0 || s.audio.toneHz >= k_audio_rate / 2 || s.audio.amplitude < 0 ||
             s.audio.amplitude > 1)
        bad = "toneHz is above 0 and below 4000, amplitude 0 to 1";
    else if (s.video.fps < 1 || s.video.fps > 100 || s.video.packetsPerFrame < 1 || s.video.packetBytes < 16 ||
             s.video.packetBytes > DSP_RTP_MAX)
        bad = "fps is 1 to 100, packetsPerFrame 1 or more, packetBytes 16 to 1500";
    if (bad)
        fprintf(stderr, "mainapp-sim: media: %s\n", bad);
    return !bad;
}

// ---- the network ring's producer ----------------------------------------

void put_header(unsigned char* p, uint8_t typeAndMarker, uint16_t seq, uint32_t stamp, uint32_t ssrc)
{
    // RTP version 2 with no padding, no extension and no CSRC list, so the payload follows the 12
    // fixed bytes directly.
    p[0] = 0x80;
    p[1] = typeAndMarker;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    // Shifting writes the most significant byte first, as RTP requires, whatever the byte order of
    // the host.
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = uint8_t(stamp >> (24 - 8 * i));
        p[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    }
}

// Sends audio and video from a single thread, so the two never write to the ring at the same time
// and the ring state needs no lock between them.
class Feeder {
public:
    Feeder(const Settings& s, const DspSegment& seg) : m_s(s)
    {
        m_pool = reinterpret_cast<dsp_net_pool*>(seg.base + (s.stream == 1   ? DSP_NET_POOL_MAIN
                                                             : s.stream == 2 ? DSP_NET_POOL_SUB
                                                                             : DSP_NET_POOL_THIRD));
        m_area = seg.base + DSP_SHM_HEADER_SIZE;
        // The areas lie behind the header in the order of the lengths; stream 3 skips the main and
        // sub areas.
        for (int i = 0; i < s.stream - 1; ++i)
            m_area += seg.lengths[i];
        m_poolLen = seg.lengths[s.stream - 1];
    }

    void run()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t nextAudio = ns(now), nextVideo = ns(now);
        // Whole nanoseconds, with the remainder dropped: 30 frames a second give 33333333.
        const int64_t videoPeriod = 1000000000 / m_s.video.fps;
        while (!g_stop) {
            // Picks the feed that is due first, audio on a tie. With one feed off the other is
            // always chosen; start_media_side creates no feeder when both are off.
            const bool audioDue = m_s.audio.on && (!m_s.video.on || nextAudio <= nextVideo);
            // A reference, so that the additions below move the schedule of the feed just served.
            int64_t& due = audioDue ? nextAudio : nextVideo;
            const timespec at = {time_t(due / 1000000000), long(due % 1000000000)};
            // Sleeps until an absolute time, and each due time is derived from the previous one
            // rather than from now. Lateness therefore does not add up, and a delayed thread
            // catches up by sending without pause.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            // A stop request is noticed only after the sleep, so ending can take up to one period,
            // a full second for video alone at 1 fps.
            if (g_stop)
                break;
            if (audioDue) {
                audioPacket();
                due += k_audio_period_ns;
            } else {
                videoFrame();
                due += videoPeriod;
            }
        }
    }

private:
    static int64_t ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

    void put(const unsigned char* packet, uint32_t n)
    {
        // Each packet is still offered after a refusal, but the message appears once. A refused
        // packet is lost while its sequence number is used up, which shows as a gap to the reader.
        if (!dsp_ring::put_net_packet(*m_pool, m_area, m_poolLen, packet, n) && !m_complained) {
            fprintf(stderr, "mainapp-sim: media: the network ring refuses %u-byte packets\n", n);
            m_complained = true;
        }
    }

    void audioPacket()
    {
        unsigned char p[DSP_RTP_HEADER + k_samples_per_packet];
        // The first packet starts the talk spurt.
        put_header(p, uint8_t(m_s.audio.payload | (m_audioSeq == 0 ? 0x80 : 0)), m_audioSeq, m_audioStamp,
                   k_audio_ssrc);
        const double step = 2 * M_PI * m_s.audio.toneHz / k_audio_rate;
        for (int i = 0; i < k_samples_per_packet; ++i) {
            // m_sample runs on across packets, so the tone has no jump at their borders. An
            // amplitude of at most 1 keeps the value within 16 bits.
            const auto sample = int16_t(std::lround(32767 * m_s.audio.amplitude * std::sin(step * double(m_sample++))));
            p[DSP_RTP_HEADER + i] = m_s.audio.payload == k_pcmu ? mulaw(sample) : alaw(sample);
        }
        put(p, sizeof p);
        ++m_audioSeq;
        // The audio stamp counts samples, not milliseconds.
        m_audioStamp += k_samples_per_packet;
    }

    // One frame in packetsPerFrame packets, the marker on its last.
    void videoFrame()
    {
        unsigned char p[DSP_RTP_MAX];
        for (int k = 0; k < m_s.video.packetsPerFrame; ++k) {
            const bool last = k == m_s.video.packetsPerFrame - 1;
            // All packets of a frame carry the same time stamp, while the sequence number rises
            // with each.
            put_header(p, uint8_t(k_video | (last ? 0x80 : 0)), m_videoSeq, m_videoStamp, k_video_ssrc);
            // The pattern starts from the sequence number, so neighbouring packets differ in
            // content.
            for (uint32_t i = DSP_RTP_HEADER; i < m_s.video.packetBytes; ++i)
                p[i] = uint8_t(m_videoSeq + i);
            put(p, m_s.video.packetBytes);
            ++m_videoSeq;
        }
        // At 25 frames a second the stamp moves on by 90000 / 25 = 3600.
        m_videoStamp += uint32_t(k_video_clock / m_s.video.fps);
    }

    // Kept by reference, so the settings must outlive the feeder, as the global g_settings does.
    const Settings& m_s;
    dsp_net_pool* m_pool;
    unsigned char* m_area;
    uint32_t m_poolLen;
    bool m_complained = false;
    uint16_t m_audioSeq = 0, m_videoSeq = 0;
    uint32_t m_audioStamp = 0, m_videoStamp = 0;
    uint64_t m_sample = 0;
};

// ---- the decoder ring's consumer ----------------------------------------

// Audio payload as a WAV file of G.711 (its sizes kept current, so the file
// is whole at any moment) or, for other names, as raw G.711 bytes.
class AudioFile {
public:
    explicit AudioFile(const std::string& path) : m_path(path), m_wav(ends_with(path, ".wav")) {}
    ~AudioFile()
    {
        if (m_file)
            fclose(m_file);
    }
    bool open()
    {
        m_file = m_path.empty() ? nullptr : fopen(m_path.c_str(), "wb");
        // An empty path counts as success: no file is wanted, and write() then does nothing.
        return m_path.empty() || m_file;
    }
    void write(uint8_t payloadType, const unsigned char* data, uint32_t n)
    {
        if (!m_file)
            return;
        // The header waits for the first packet because its format code depends on the payload
        // type.
        if (m_wav && m_bytes == 0)
            header(payloadType);
        fwrite(data, 1, n, m_file);
        m_bytes += n;
        if (m_wav) {
            // The end is remembered because put32 moves the file position back into the header;
            // the next packet must be appended again.
            const long end = ftell(m_file);
            // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 plus the data. After 160
            // bytes of audio it is 198, and the data size at offset 42 is 160.
            put32(4, 38 + m_bytes);
            put32(42, m_bytes);
            fseek(m_file, end, SEEK_SET);
        }
        fflush(m_file);
    }

private:
    static bool ends_with(const std::string& s, const char* tail)
    {
        const size_t n = strlen(tail);
        return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
    }
    void put32(long at, uint32_t v)
    {
        const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        fseek(m_file, at, SEEK_SET);
        fwrite(b, 1, 4, m_file);
    }
    // RIFF, a WAVE_FORMAT_MULAW (7) or _ALAW (6) fmt chunk of 18 bytes, data.
    void header(uint8_t payloadType)
    {
        const uint16_t format = payloadType == k_pcma ? 6 : 7;
        unsigned char h[46] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0};
        h[20] = uint8_t(format);
        h[22] = 1; // mono
        // WAV numbers are little-endian: 8000 is 0x1F40, stored as 0x40, 0x1F. One byte per sample
        // makes the byte rate the same.
        h[24] = uint8_t(k_audio_rate & 0xff);
        h[25] = uint8_t(k_audio_rate >> 8);
        h[28] = h[24]; // bytes per second
        h[29] = h[25];
        h[32] = 1; // block align
        h[34] = 8; // bits per sample
        memcpy(h + 38, "data", 4);
        fwrite(h, 1, sizeof h, m_file);
    }

    std::string m_path;
    bool m_wav;
    FILE* m_file = nullptr;
    uint32_t m_bytes = 0;
};

// The RTP payload's offset after the CSRC list and any extension; n when there is none.
uint32_t payload_offset(const unsigned char* p, uint32_t n)
{
    // The low four bits count the CSRC entries of 4 bytes each, so two entries move the payload
    // from 12 to 20.
    uint32_t at = DSP_RTP_HEADER + 4 * (p[0] & 0x0f);
    // An extension has a 4-byte head whose second half gives its length in 32-bit words; one word
    // adds 8 bytes in all.
    if ((p[0] & 0x10) && at + 4 <= n)
        at += 4 + 4 * (uint32_t(p[at + 2]) << 8 | p[at + 3]);
    uint32_t end = n;
    if ((p[0] & 0x20) && n > 0 && p[n - 1] <= n)
        end -= p[n - 1];
    // A header that claims more than the packet holds gives n, so the callers' n - at is 0 and
    // they read no payload.
    return at <= end ? at : n;
}

void drain(const DspSegment& seg, const std::string& audioPath, const std::string& listPath)
{
    auto& buf = *reinterpret_cast<dsp_dec_share_buff*>(seg.base + DSP_DEC_SHARE_BUFF);
    unsigned char* area = seg.base + DSP_SHM_HEADER_SIZE;
    // Steps over the three network and two record areas to reach the decoder area, the sixth
    // length.
    for (int i = 0; i < 5; ++i)
        area += seg.lengths[i];
    AudioFile audio(audioPath);
    FILE* list = listPath.empty() ? nullptr : fopen(listPath.c_str(), "w");
    // A file that cannot be opened is only reported; the ring is still drained.
    if (!audio.open() || (!listPath.empty() && !list))
        fprintf(stderr, "mainapp-sim: media: cannot write the decoder's files\n");
    uint64_t skipped = 0;
    unsigned char packet[65536];
    while (!g_stop) {
        unsigned char channel = 0;
        uint32_t n = 0;
        switch (dsp_ring::take_dec_entry(buf, area, seg.lengths[5], packet, sizeof packet, channel, n)) {
        case dsp_ring::Take::Empty: {
            // An empty ring is polled every millisecond, which also keeps the wait for a stop
            // short.
            const timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
            break;
        }
        case dsp_ring::Take::Skipped:
            // Every skipped entry is counted, but only the first is reported.
            if (skipped++ == 0)
                fprintf(stderr, "mainapp-sim: media: bad decoder ring entry skipped\n");
            break;
        case dsp_ring::Take::Packet: {
            const uint8_t type = packet[1] & 0x7f;
            const uint32_t at = payload_offset(packet, n);
            // Only the audio channel reaches the audio file; packets of other channels show up in
            // the list alone.
            if (channel == DSP_DEC_AUDIO_CHANNEL)
                audio.write(type, packet + at, n - at);
            if (list) {
                const uint32_t stamp =
                    uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
                // The multiplication wraps at 32 bits, as FNV-1a intends. An empty payload leaves
                // the start value, printed as 811c9dc5.
                uint32_t hash = 2166136261u; // FNV-1a of the payload
                for (uint32_t i = at; i < n; ++i)
                    hash = (hash ^ packet[i]) * 16777619u;
                // The length is that of the whole packet, header included, while the hash begins
                // at the payload.
                fprintf(list, "channel=%u pt=%u marker=%u seq=%u ts=%u len=%u payload=%08x\n", channel, type,
                        packet[1] >> 7, uint32_t(packet[2]) << 8 | packet[3], stamp, n, hash);
                fflush(list);
            }
            break;
        }
        }
    }
    if (list)
        fclose(list);
}

Settings g_settings;

} // namespace

bool start_media_side(const DspSegment& segment)
{
    // Checked before any thread exists, so after a false result the caller can detach the segment
    // at once.
    if (!read_settings(g_settings))
        return false;
    // Must be cleared before the threads start, as a flag still set from an earlier stop would end
    // their loops at once.
    g_stop = false;
    if (g_settings.audio.on || g_settings.video.on)
        g_feeder = std::thread([segment] { Feeder(g_settings, segment).run(); });
    // The segment is captured by value because the caller's copy is a local variable that goes
    // away while the thread runs.
    g_drainer = std::thread([segment] { drain(segment, g_settings.audioFile, g_settings.packetList); });
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "event", "media side");
    cJSON_AddNumberToObject(line, "stream", g_settings.stream);
    // A feed that is off is reported as payload type -1 here, since 0 is a valid type, and as 0
    // frames a second for video.
    cJSON_AddNumberToObject(line, "audioPayloadType", g_settings.audio.on ? g_settings.audio.payload : -1);
    cJSON_AddNumberToObject(line, "videoFps", g_settings.video.on ? g_settings.video.fps : 0);
    print_line(line);
    return true;
}

void stop_media_side()
{
    // The flag has to be set before the joins, or they would wait forever. The joinable tests
    // cover a feeder that was never started and a second call.
    g_stop = true;
    if (g_feeder.joinable())
        g_feeder.join();
    if (g_drainer.joinable())
        g_drainer.join();
}

} // namespace sim
