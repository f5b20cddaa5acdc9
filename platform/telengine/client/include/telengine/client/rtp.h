// RTP of a call: one UDP socket per media stream, read by the process's one
// RTP receive thread, which hands every datagram whole to the stream's
// consumers (STUN answers go to the STUN client instead), and a raw sender
// that puts whole RTP packets on the wire. No codec, no jitter buffer.
#pragma once

#include <telengine/DataNode.h>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace TelEngine {

class RtpReceiver;

// The DTMF character of an RFC 2833 event number, 0 for other events.
char rtpEventTone(int event);

// Sends whole RTP packets of one stream to the far end. It is referenced by
// whoever may call it; once the stream detaches it (the call is over), send
// refuses, so a sender that outlives its call never touches a socket.
class RtpSender : public RefObject {
public:
    // Sends one packet; its length, or -1 when detached, without a far end
    // yet, or when the send failed.
    int send(const void* data, unsigned len);
    int socket() const;
    bool attached() const;

private:
    friend class RtpStream;
    RtpSender(int sock, const sockaddr_in& remote);
    void setRemote(const sockaddr_in& remote);
    void detach();

    mutable std::mutex m_mutex;
    int m_sock;
    sockaddr_in m_remote;
};

// One media stream ("audio" or "video") of a call.
class RtpStream : public DataSource {
public:
    using ToneHandler = std::function<void(char tone)>;

    explicit RtpStream(const char* media = "audio");
    ~RtpStream() override;
    RtpStream(const RtpStream&) = delete;
    RtpStream& operator=(const RtpStream&) = delete;

    const char* media() const { return m_media; }
    // Binds the socket to addr:port (port 0: any free port).
    bool bind(const char* addr, int port);
    int socket() const { return m_sock; }
    int localPort() const { return m_localPort; }
    // The far end; datagrams from other hosts are dropped.
    bool setRemote(const char* host, int port);
    // RFC 2833 events of that payload type are reported to handler, once
    // per event (the first packet of each event timestamp).
    void setEventPayload(int payload, ToneHandler handler);

    // Starts reading the socket; false when not bound or already started.
    bool start();
    // Stops reading (no datagram reaches the consumers once it returns,
    // unless it is called from their own handling) and detaches the sender;
    // the socket stays bound.
    void stop();
    // The stream's sender (not referenced); null until the stream is bound.
    RtpSender* sender() const;

    uint64_t packetsReceived() const { return m_received; }
    uint64_t packetsDropped() const { return m_dropped; }

private:
    friend class RtpReceiver;
    void handleDatagram(const uint8_t* data, unsigned len, const sockaddr_in& from);
    void checkEvent(const uint8_t* data, unsigned len);

    const char* m_media;
    int m_sock = -1;
    int m_localPort = 0;
    mutable std::mutex m_mutex; // remote, sender and handlers
    bool m_hasRemote = false;
    sockaddr_in m_remote{};
    RefPointer<RtpSender> m_sender;
    int m_eventPayload = -1;
    ToneHandler m_toneHandler;
    bool m_eventSeen = false;
    uint32_t m_lastEventStamp = 0;
    std::atomic<uint64_t> m_receiving{0}; // the stream's key with the receive thread, 0 when not read
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace TelEngine
