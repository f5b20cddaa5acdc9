/*
 * Carries a call's media between UDP sockets and the stream's consumers. After bind() opens the
 * socket and start() registers it, the receive thread waits in run(), serve() turns an epoll key
 * back into a stream, and handleDatagram() sorts STUN from RTP, reports tones through checkEvent()
 * and forwards the packet. Sending bypasses that thread: RtpSender writes to the same socket on
 * its caller's thread, once setRemote() has given it a target. Two locks are taken in a fixed
 * order, the stream's before the sender's, and the receiver's lock is not held while a datagram is
 * handled.
 */
#include <telengine/client/rtp.h>

#include <stun/stun.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace TelEngine {
namespace {

constexpr unsigned kRtpHeader = 12;
constexpr int kEventsPerWait = 32;
// Datagrams read from one socket before the others get their turn.
constexpr int kReadsPerTurn = 16;

// Takes a dotted IPv4 address only and looks up no names; a null host fails. out is overwritten
// even on failure, so callers pass a local.
bool resolveIPv4(const char* host, int port, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(port));
    return host && ::inet_pton(AF_INET, host, &out.sin_addr) == 1;
}

// Offset of the payload of an RTP packet, 0 when it is not one.
unsigned payloadOffset(const uint8_t* data, unsigned len)
{
    if (len < kRtpHeader || (data[0] >> 6) != 2)
        return 0;
    // Each contributing source adds 4 bytes, and an extension adds its 4-byte header plus its
    // length in words. A first byte of 0x92 (two sources, extension) with extension length 1 gives
    // 12 + 8 = 20, then 20 + 4 + 4 = 28.
    unsigned offs = kRtpHeader + 4u * (data[0] & 0x0f);
    if ((data[0] & 0x10) && len >= offs + 4)
        offs += 4 + 4u * (unsigned(data[offs + 2]) << 8 | data[offs + 3]);
    return offs <= len ? offs : 0;
}

} // namespace

char rtpEventTone(int event)
{
    static const char tones[] = "0123456789*#ABCDF";
    // The terminating NUL is excluded, so 11 gives '#', 16 gives 'F' and 17 gives 0.
    return (event >= 0 && event < int(sizeof(tones) - 1)) ? tones[event] : 0;
}

RtpSender::RtpSender(int sock, const sockaddr_in& remote) : m_sock(sock), m_remote(remote) {}

int RtpSender::send(const void* data, unsigned len)
{
    if (!data || !len)
        return -1;
    // Held across sendto, so detach() waits for a send in progress and the descriptor can be
    // closed after it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sock < 0 || !m_remote.sin_port)
        return -1;
    ssize_t sent = ::sendto(m_sock, data, len, 0, reinterpret_cast<const sockaddr*>(&m_remote), sizeof(m_remote));
    return sent < 0 ? -1 : int(sent);
}

int RtpSender::socket() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sock;
}

bool RtpSender::attached() const
{
    return socket() >= 0;
}

void RtpSender::setRemote(const sockaddr_in& remote)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remote = remote;
}

void RtpSender::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sock = -1;
}

// The one thread that reads the sockets of every started stream, so a call
// starts no thread of its own. A stream is known by a key that is never
// reused: a datagram waiting for a stream that stopped finds nothing.
class RtpReceiver {
public:
    static RtpReceiver& instance()
    {
        static RtpReceiver* receiver = new RtpReceiver; // never destroyed: streams may stop after main()
        return *receiver;
    }

    uint64_t add(RtpStream* stream, int sock)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_epoll < 0)
            return 0;
        uint64_t key = m_nextKey++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = key;
        // The lock is still held here, so an event that fires at once makes serve() wait until the
        // map entry below exists.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, sock, &ev) != 0)
            return 0;
        m_streams[key] = stream;
        return key;
    }

    // Once it returns, the stream's datagrams are no longer handled; on the
    // receive thread itself (a consumer stopping its stream) it does not wait.
    void remove(uint64_t key, int sock)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_streams.erase(key);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, sock, nullptr);
        // Waits out a datagram already being handled. The receive thread must not wait for itself,
        // since only it clears m_handling.
        if (std::this_thread::get_id() != m_thread)
            m_idle.wait(lock, [&] { return m_handling != key; });
    }

private:
    RtpReceiver() : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_epoll < 0)
            return;
        // The thread starts after m_epoll is set, and m_thread is stored before instance()
        // returns, so no stream can be served before remove() can recognise the thread.
        std::thread loop([this] { run(); });
        m_thread = loop.get_id();
        loop.detach();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "rtp");
        epoll_event events[kEventsPerWait];
        for (;;) {
            // An interrupted wait returns -1, which skips the inner loop and waits again.
            int n = ::epoll_wait(m_epoll, events, kEventsPerWait, -1);
            for (int i = 0; i < n; ++i)
                serve(events[i].data.u64);
        }
    }

    void serve(uint64_t key)
    {
        RtpStream* stream;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_streams.find(key);
            // The map holds no reference. The lock keeps the pointer valid, because a stream being
            // destroyed must pass through remove() first; ref() then refuses one whose count has
            // already run out.
            if (it == m_streams.end() || !it->second->ref())
                return;
            stream = it->second;
            m_handling = key;
        }
        uint8_t buf[2048];
        // Epoll is level-triggered here, so what is left is reported again: 40 queued datagrams
        // take turns of 16, 16 and 8.
        for (int i = 0; i < kReadsPerTurn; ++i) {
            sockaddr_in from{};
            socklen_t flen = sizeof(from);
            ssize_t got =
                ::recvfrom(stream->socket(), buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
            // Checked after each read, so a consumer that stops the stream gets no further
            // datagram from this turn.
            if (got <= 0 || !stream->m_receiving)
                break;
            stream->handleDatagram(buf, unsigned(got), from);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handling = 0;
        }
        m_idle.notify_all();
        // The last reference may go here: the stream's stop() then runs on this thread.
        stream->deref();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    // Not referenced; a stream leaves the map through its own stop().
    std::unordered_map<uint64_t, RtpStream*> m_streams;
    uint64_t m_nextKey = 1;
    uint64_t m_handling = 0; // the stream being served, 0 when none
    const int m_epoll;
    std::thread::id m_thread;
};

RtpStream::RtpStream(const char* media) : DataSource("rtp"), m_media(media) {}

RtpStream::~RtpStream()
{
    // Must precede the close: the descriptor number may be reused, and neither the receive thread
    // nor a surviving sender may still hold it.
    stop();
    if (m_sock >= 0)
        ::close(m_sock);
}

bool RtpStream::bind(const char* addr, int port)
{
    if (m_sock >= 0)
        return false;
    sockaddr_in local{};
    if (!resolveIPv4(addr && *addr ? addr : "0.0.0.0", port, local))
        return false;
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    socklen_t len = sizeof(local);
    // Reading the address back yields the port the system picked when port was 0.
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ::close(sock);
        return false;
    }
    m_sock = sock;
    m_localPort = ntohs(local.sin_port);
    // The zero port in this address makes send() refuse until setRemote() is called.
    RtpSender* sender = new RtpSender(sock, sockaddr_in{});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sender = sender;
    // m_sender holds its own reference now, so the one from creation is given up.
    sender->deref();
    return true;
}

bool RtpStream::setRemote(const char* host, int port)
{
    sockaddr_in remote{};
    // A bound socket also means m_sender exists, which the call below relies on.
    if (m_sock < 0 || port < 1 || port > 65535 || !resolveIPv4(host, port, remote))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remote = remote;
    m_hasRemote = true;
    m_sender->setRemote(remote);
    return true;
}

void RtpStream::setEventPayload(int payload, ToneHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventPayload = payload;
    m_toneHandler = std::move(handler);
}

bool RtpStream::start()
{
    if (m_sock < 0 || m_receiving)
        return false;
    m_receiving = RtpReceiver::instance().add(this, m_sock);
    return m_receiving != 0;
}

void RtpStream::stop()
{
    // Done before m_mutex is taken: remove() may wait for handleDatagram(), which needs that
    // mutex, so holding it would deadlock. The exchange hands the key to one caller, making
    // repeated stops harmless.
    if (uint64_t key = m_receiving.exchange(0))
        RtpReceiver::instance().remove(key, m_sock);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sender)
        m_sender->detach();
}

RtpSender* RtpStream::sender() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sender;
}

void RtpStream::handleDatagram(const uint8_t* data, unsigned len, const sockaddr_in& from)
{
    // RTP (version 2) never looks like STUN: such a datagram is a STUN
    // answer or nothing this stream carries.
    if (stun::isStunMessage(data, len)) {
        if (!stun::deliverAnswer(data, len, from))
            ++m_dropped;
        return;
    }
    bool fromRemote;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the host is compared, so the far end may send from another port than the one it
        // receives on. Until setRemote() everything but STUN is dropped.
        fromRemote = m_hasRemote && from.sin_addr.s_addr == m_remote.sin_addr.s_addr;
    }
    if (!fromRemote) {
        ++m_dropped;
        return;
    }
    ++m_received;
    checkEvent(data, len);
    Forward(DataBlock(data, len));
}

void RtpStream::checkEvent(const uint8_t* data, unsigned len)
{
    unsigned offs = payloadOffset(data, len);
    if (!offs || len < offs + 4)
        return;
    ToneHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The mask removes the marker bit: 0xE5 becomes 101. The initial payload of -1 matches no
        // packet.
        if ((data[1] & 0x7f) != m_eventPayload || !m_toneHandler)
            return;
        uint32_t stamp = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
        // An event's packets share one timestamp, so three packets stamped 1600 report one tone.
        // m_eventSeen lets a first event stamped 0 through.
        if (m_eventSeen && stamp == m_lastEventStamp)
            return;
        m_eventSeen = true;
        m_lastEventStamp = stamp;
        // Copied so that it runs without the lock, which lets the handler call back into the
        // stream.
        handler = m_toneHandler;
    }
    char tone = rtpEventTone(data[offs]);
    if (tone)
        handler(tone);
}

} // namespace TelEngine
