#include <telengine/client/rtp.h>

#include <stun/stun.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TelEngine {
namespace {

constexpr unsigned kRtpHeader = 12;
constexpr int kPollMs = 50;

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
    unsigned offs = kRtpHeader + 4u * (data[0] & 0x0f);
    if ((data[0] & 0x10) && len >= offs + 4)
        offs += 4 + 4u * (unsigned(data[offs + 2]) << 8 | data[offs + 3]);
    return offs <= len ? offs : 0;
}

} // namespace

char rtpEventTone(int event)
{
    static const char tones[] = "0123456789*#ABCDF";
    return (event >= 0 && event < int(sizeof(tones) - 1)) ? tones[event] : 0;
}

RtpSender::RtpSender(int sock, const sockaddr_in& remote) : m_sock(sock), m_remote(remote) {}

int RtpSender::send(const void* data, unsigned len)
{
    if (!data || !len)
        return -1;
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

RtpStream::RtpStream(const char* media)
    : DataSource("rtp"), m_media(media), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

RtpStream::~RtpStream()
{
    stop();
    if (m_sock >= 0)
        ::close(m_sock);
    if (m_wake >= 0)
        ::close(m_wake);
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
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        ::close(sock);
        return false;
    }
    m_sock = sock;
    m_localPort = ntohs(local.sin_port);
    RtpSender* sender = new RtpSender(sock, sockaddr_in{});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sender = sender;
    sender->deref();
    return true;
}

bool RtpStream::setRemote(const char* host, int port)
{
    sockaddr_in remote{};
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
    if (m_sock < 0 || m_thread.joinable())
        return false;
    m_stop = false;
    m_thread = std::thread([this] { receiveLoop(); });
    return true;
}

void RtpStream::stop()
{
    m_stop = true;
    // The receive loop leaves its wait now: whoever stops a call does not wait a poll for it.
    if (m_wake >= 0) {
        uint64_t one = 1;
        ssize_t written = ::write(m_wake, &one, sizeof one);
        (void)written;
    }
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sender)
        m_sender->detach();
}

RtpSender* RtpStream::sender() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sender;
}

void RtpStream::receiveLoop()
{
    uint8_t buf[2048];
    while (!m_stop) {
        pollfd pfd[2] = {{m_sock, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int n = ::poll(pfd, m_wake >= 0 ? 2 : 1, kPollMs);
        if (n > 0 && (pfd[1].revents & POLLIN)) {
            uint64_t count;
            ssize_t got = ::read(m_wake, &count, sizeof count);
            (void)got;
        }
        if (n <= 0 || !(pfd[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t flen = sizeof(from);
        ssize_t got = ::recvfrom(m_sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (got > 0)
            handleDatagram(buf, unsigned(got), from);
    }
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
        if ((data[1] & 0x7f) != m_eventPayload || !m_toneHandler)
            return;
        uint32_t stamp = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
        if (m_eventSeen && stamp == m_lastEventStamp)
            return;
        m_eventSeen = true;
        m_lastEventStamp = stamp;
        handler = m_toneHandler;
    }
    char tone = rtpEventTone(data[offs]);
    if (tone)
        handler(tone);
}

} // namespace TelEngine
