/*
 * Moves whole RTP packets between the DSP shared memory and the engine, without transcoding. A
 * source thread polls one network ring, sorts packets by payload type and hands them to the
 * client's audio or video sender; consumers pass received packets to the decoder ring while their
 * decode flag is 1. Two counts under one lock tie the sources together: one caps how many exist,
 * the other also acts as the stop switch for the thread loops. The call endpoint pointer is
 * guarded separately, by the engine's common mutex.
 */
#include "dsp_media.h"

#include "virtual_dsp.h"

#include <dsp_shm/dsp_ring.h>

#include <telengine/Client.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Mutex.h>

using namespace TelEngine;

namespace {

constexpr uint8_t k_pcmu = 0;
constexpr uint8_t k_pcma = 8;
constexpr uint8_t k_video = 96;
constexpr int k_drop = 2; // an action type that drops the station's media

// Guards both counts; never held while calling into the engine or the segment.
Mutex s_countLock(false, "WaveFile");
int32_t s_live = 0;
int32_t s_running = 0;

int sequence(const unsigned char* packet)
{
    // The RTP sequence number is big-endian: bytes 0x12, 0x34 give 0x1234, which is 4660.
    return int(packet[2]) << 8 | packet[3];
}

bool isAudio(uint8_t type)
{
    return type == k_pcmu || type == k_pcma;
}

} // namespace

int32_t getDspSourceRunning()
{
    Lock lock(s_countLock);
    return s_running;
}

void setDspSourceRunning(int32_t value)
{
    Lock lock(s_countLock);
    s_running = value;
}

int32_t getDspSourceLive()
{
    Lock lock(s_countLock);
    return s_live;
}

dspSource* dspSource::create(const String&, CallEndpoint* chan, bool, bool, const NamedString*)
{
    Debug("dspSource", 10, "dspSource create\n");
    {
        Lock lock(s_countLock);
        // Test and increment share one lock hold, so with 99 sources live two simultaneous
        // creations cannot both pass: one makes it 100, the other is refused.
        if (s_live >= DSP_SOURCE_LIMIT) {
            Debug("dspSource", 0, "%d sources live, no more\n", int(s_live));
            return nullptr;
        }
        ++s_live;
        // Counted before the thread starts; a new thread that found 0 here would leave its loop at
        // once.
        ++s_running;
    }
    dspSource* source = new dspSource(chan);
    if (!source->init()) {
        // init() has already taken back the running count; dropping the reference runs the
        // destructor, which takes back the live count.
        source->deref();
        return nullptr;
    }
    return source;
}

dspSource::dspSource(CallEndpoint* chan) : ThreadedSource("slin"), m_chan(chan)
{
    Debug("dspSource", 1, "dspSource dspSource\n");
}

bool dspSource::init()
{
    Debug("dspSource", 10, "dspSource init\n");
    // Set before start(), so that a thread ending quickly cannot have its cleanup() overwritten by
    // a late true.
    m_started = true;
    if (start("dspSource", Thread::Highest))
        return true;
    m_started = false;
    Debug("dspSource", 0, "dspSource thread did not start\n");
    Lock lock(s_countLock);
    if (s_running > 0)
        --s_running;
    return false;
}

dspSource::~dspSource()
{
    {
        Lock lock(s_countLock);
        --s_live;
    }
    Debug("dspSource", 1, "dspSource ~dspSource\n");
    stop();
}

void dspSource::run()
{
    Client* client = Client::s_client;
    // The stream type is read once, so a later change does not move a running source to another
    // ring.
    dsp_net_pool* pool = client ? vdif_get_net_pool(uint8_t(client->m_streamType.load()), 0) : nullptr;
    if (pool)
        forward(client, pool);
    else
        Debug("dspSource", 0, "get pool wrong!!\n");
    // Every thread that ends gives back what its source's creation counted.
    Lock lock(s_countLock);
    // setDspSourceRunning(0) may have cleared the count already. Going to -1 would read as
    // "running" in forward(), which tests only for not 0.
    if (s_running > 0)
        --s_running;
}

void dspSource::forward(Client* client, dsp_net_pool* pool)
{
    // Starts at the writer's current position, so packets already in the ring are skipped.
    uint32_t readIdx = dsp_ring::load(pool->writeIdx);
    Debug("dspSource", 2, "net pool streamType:%d index is  %u,vaddr is %p\n", int(client->m_streamType.load()),
          readIdx, static_cast<void*>(pool));
    // The station's media leaves through the client's senders, not through
    // consumers of this source, so it runs as long as somebody holds it.
    const bool runWithoutConsumers = true;
    bool audioSent = false;
    unsigned char packet[DSP_RTP_MAX];
    while (looping(runWithoutConsumers) && getDspSourceRunning() != 0) {
        const int32_t len = vdif_get_rtp_packet(pool, &readIdx, packet, sizeof packet);
        if (len < 1 || len > int32_t(DSP_RTP_MAX)) {
            Thread::msleep(1);
            continue;
        }
        uint8_t type = 0;
        vdif_parse_rtp_payload(packet, len, &type);
        if (client->m_audioForward && isAudio(type)) {
            if (!looping(runWithoutConsumers))
                continue;
            PacketSender* sender = client->m_audioSender;
            if (!sender) {
                // A missing sender means different things over time: before the first audio packet
                // is sent, packets are dropped while waiting for one; afterwards it ends the loop.
                if (audioSent)
                    break;
                continue;
            }
            if (Engine::s_audioActionType == k_drop)
                continue;
            audioSent = true;
            sender->send(packet, unsigned(len));
            Debug("audio", 10, "audio len:%d seqNum:%d", int(len), sequence(packet));
            continue;
        }
        if (client->m_videoForward && type == k_video && looping(runWithoutConsumers)) {
            PacketSender* sender = client->m_videoSender;
            // Unlike audio, a missing video sender only drops the packet and never ends the loop.
            if (sender && Engine::s_videoActionType != k_drop) {
                sender->send(packet, unsigned(len));
                Debug("video", 10, "video len:%d seqNum:%d", int(len), sequence(packet));
            }
        }
    }
    Debug("dspSource", 2, "dspSource Exit reading:%d times:%d", int(getDspSourceRunning()), int(getDspSourceLive()));
    client->m_audioSender = nullptr;
    client->m_videoSender = nullptr;
}

void dspSource::cleanup()
{
    m_started = false;
    // Declared outside the locked block so that the reference is released after the mutex, as
    // dropping the last one may destroy the endpoint.
    RefPointer<CallEndpoint> chan;
    {
        Lock lock(DataEndpoint::commonMutex());
        Debug("dspSource", 1, "dspSource cleanup %p", static_cast<void*>(m_chan));
        chan = m_chan;
        m_chan = nullptr;
    }
    ThreadedSource::cleanup();
}

void dspSource::attached(bool added)
{
    Debug("dspSource", 10, "dspSource attached\n");
    if (added)
        return;
    Lock lock(DataEndpoint::commonMutex());
    // m_chan holds no reference, so a dying endpoint must be forgotten here before the pointer
    // dangles.
    if (m_chan && !m_chan->alive()) {
        Debug("dspSource", 10, "dspSource attached\n");
        m_chan = nullptr;
    }
}

void dspSource::setNotify(const String& id)
{
    m_id = id;
    // With no thread running, the call is let go at once.
    if (!m_started)
        notify(this);
}

void dspSource::notify(dspSource* source)
{
    Debug("dspSource", 10, "dspSource notify\n");
    RefPointer<CallEndpoint> chan;
    {
        Lock lock(DataEndpoint::commonMutex());
        // A null source only skips taking the reference; the call is still forgotten and the
        // thread stopped.
        if (source)
            chan = m_chan;
        m_chan = nullptr;
    }
    stop();
}

unsigned long dspDecodeConsumer::Consume(const DataBlock& data, unsigned long, unsigned long)
{
    Debug("trans", m_kind.receivedLevel, m_kind.received, data.length());
    Client* client = Client::s_client;
    if (client && (client->*m_kind.decode) == 1) {
        Debug("trans", 9, m_kind.routed, data.length());
        vdif_dec_rtp_packet(data.data(), int32_t(data.length()));
    }
    return invalidStamp();
}

namespace {

// Consumers keep a reference to their kind, so both need static lifetime.
const dspDecodeConsumer::Kind s_audioKind = {&Client::m_audioDecode, 9, "audio:r :%u\n", "a:d :%u\n"};
const dspDecodeConsumer::Kind s_videoKind = {&Client::m_videoDecode, 10, "video:r :%u\n", "v:d :%u\n"};

} // namespace

dspConsumer::dspConsumer(const String&, CallEndpoint*, unsigned) : dspDecodeConsumer(s_audioKind) {}

videoConsumer::videoConsumer(const String&, CallEndpoint*, unsigned) : dspDecodeConsumer(s_videoKind) {}

videoConsumer::~videoConsumer()
{
    // Video is decoded again only once the next call start sets the flag.
    if (Client* client = Client::s_client)
        client->m_videoDecode = 0;
}
