// The media nodes of a call: the station's own RTP out of a network ring of
// the DSP segment, the far end's RTP into its decoder ring. Whole packets
// pass both ways; nothing is transcoded.
#ifndef VOIPBRIDGE_DSP_MEDIA_H
#define VOIPBRIDGE_DSP_MEDIA_H

#include <telengine/CallEndpoint.h>
#include <telengine/DataNode.h>
#include <telengine/NamedList.h>

#include <atomic>
#include <cstdint>

#include <telengine/Client.h>

struct dsp_net_pool;

// At most this many sources live at once; the next one is refused.
constexpr int32_t DSP_SOURCE_LIMIT = 100;

// Reads the ring that the client's stream type names on a thread of its own
// and hands each packet to the client's audio or video sender.
class dspSource : public TelEngine::ThreadedSource {
public:
    // A source with its thread started, or null when DSP_SOURCE_LIMIT
    // sources live already or the thread did not start. The name, the
    // close and repeat switches and the parameter change nothing here.
    static dspSource* create(const TelEngine::String& name, TelEngine::CallEndpoint* chan, bool autoclose,
                             bool autorepeat, const TelEngine::NamedString* param);
    ~dspSource() override;

    void attached(bool added) override;
    void setNotify(const TelEngine::String& id);
    // Lets go of the call and stops the thread; source may be null.
    void notify(dspSource* source);

protected:
    void run() override;
    void cleanup() override;

private:
    explicit dspSource(TelEngine::CallEndpoint* chan);
    bool init();
    // Hands the ring's packets to the client's senders until the source stops.
    void forward(TelEngine::Client* client, dsp_net_pool* pool);

    TelEngine::CallEndpoint* m_chan; // not referenced; guard: DataEndpoint::commonMutex()
    std::atomic<bool> m_started{false};
    TelEngine::String m_id;
};

// Routes each received packet into the decoder ring while the client's
// decode flag of its kind is 1; the whole block always counts as consumed.
class dspDecodeConsumer : public TelEngine::DataConsumer {
public:
    bool setFormat(const TelEngine::String&) override { return true; }
    void attached(bool) override {}
    unsigned long Consume(const TelEngine::DataBlock& data, unsigned long tStamp, unsigned long flags) override;
    void setNotify(const TelEngine::String& id) { m_id = id; }

    // What tells one kind of media from the other.
    struct Kind {
        std::atomic<int32_t> TelEngine::Client::*decode;
        int receivedLevel;
        const char* received; // debug lines, with the block's length
        const char* routed;
    };

protected:
    explicit dspDecodeConsumer(const Kind& kind) : DataConsumer("slin"), m_kind(kind) {}

private:
    const Kind& m_kind;
    TelEngine::String m_id;
};

// Audio. The name, the call and the length limit change nothing here.
class dspConsumer : public dspDecodeConsumer {
public:
    dspConsumer(const TelEngine::String& name, TelEngine::CallEndpoint* chan, unsigned maxlen);
};

// Video; its end clears the video decode flag.
class videoConsumer : public dspDecodeConsumer {
public:
    videoConsumer(const TelEngine::String& name, TelEngine::CallEndpoint* chan, unsigned maxlen);
    ~videoConsumer() override;
};

// Source threads run while this count is not 0; a call start sets it to 0
// to end the previous call's source.
int32_t getDspSourceRunning();
void setDspSourceRunning(int32_t value);
// Sources alive now.
int32_t getDspSourceLive();

#endif
