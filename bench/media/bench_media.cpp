// The station's media source under load: packets written into a network
// ring of the DSP segment are timed until their datagram arrives on
// loopback, with 1, 8 and 32 calls' sources reading the ring at once (each
// call carries audio every 20 ms and 25 video frames of 4 packets a
// second). Beside the engine's node runs a plain relay (one thread per call
// reading the same ring with the same poll), and the floor both are bound
// to, the ring's poll interval.
#include "dsp_media.h"
#include "dsp_segment.h"
#include "virtual_dsp.h"

#include <syskit/dev_debug.h>
#include <telengine/Client.h>
#include <telengine/Debug.h>
#include <telengine/Thread.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace TelEngine;

namespace {

constexpr int k_seconds = 10;
constexpr double k_poll_us = 1000; // the source's sleep on an empty ring
constexpr uint32_t k_audio_bytes = 172, k_video_bytes = 1000;
constexpr int k_video_packets = 4;

int64_t now_ns(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sends every packet to the receiver, as a call's RTP sender would.
class UdpSender : public PacketSender {
public:
    explicit UdpSender(const sockaddr_in& to)
    {
        m_sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::connect(m_sock, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ~UdpSender() override { ::close(m_sock); }
    int send(const void* data, unsigned len) override { return int(::send(m_sock, data, len, 0)); }

private:
    int m_sock;
};

// Collects the age of every datagram: its arrival on loopback less the
// write time in its payload (both on the system clock).
class Receiver {
public:
    Receiver()
    {
        m_sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof m_addr;
        ::getsockname(m_sock, reinterpret_cast<sockaddr*>(&m_addr), &len);
        int size = 8 << 20;
        ::setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval tv{0, 100000};
        ::setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The kernel's arrival time, so the receiver's own queueing does not count.
        int on = 1;
        ::setsockopt(m_sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    ~Receiver() { ::close(m_sock); }
    const sockaddr_in& address() const { return m_addr; }

    // Receives until stop is set; its own thread's CPU time, in ns.
    int64_t run(const std::atomic<bool>& stop, std::vector<int64_t>& ages)
    {
        const int64_t cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
        unsigned char buf[2048];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        while (!stop) {
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_sock, &msg, 0);
            const cmsghdr* c = n >= 20 ? CMSG_FIRSTHDR(&msg) : nullptr;
            if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec arrived;
            memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
            int64_t written;
            memcpy(&written, buf + 12, sizeof written);
            ages.push_back(int64_t(arrived.tv_sec) * 1000000000 + arrived.tv_nsec - written);
        }
        return now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu;
    }

private:
    int m_sock;
    sockaddr_in m_addr{};
};

// The media side: audio every 20 ms, a video frame every 40 ms, each packet
// carrying the time it was written. Its own thread's CPU time, in ns.
int64_t produce(const dsptest::Segment& seg, const std::atomic<bool>& stop)
{
    const int64_t cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
    unsigned char p[DSP_RTP_MAX] = {0x80};
    uint16_t seq = 0;
    int64_t next = now_ns();
    for (int tick = 0; !stop; ++tick) {
        const timespec at = {time_t(next / 1000000000), long(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        const bool video = tick % 2 == 1;
        for (int k = 0; k < (video ? k_video_packets : 1); ++k) {
            p[1] = video ? 96 : 8;
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq++);
            const int64_t written = now_ns(CLOCK_REALTIME);
            memcpy(p + 12, &written, sizeof written);
            dsp_ring::put_net_packet(seg.net(1), seg.netArea(1), seg.netPoolLen(1), p,
                                     video ? k_video_bytes : k_audio_bytes);
        }
        next += 20000000;
    }
    return now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu;
}

struct Result {
    size_t datagrams;
    double p50_us, p99_us, cpu_percent; // CPU per call, of one core
};

// Runs the producer and the receiver for k_seconds while `calls` readers,
// started by begin and ended by end, forward the ring.
Result measure(const dsptest::Segment& seg, Receiver& rx, int calls, const std::function<void()>& begin,
               const std::function<void()>& end)
{
    seg.reset();
    begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every reader at its place in the ring
    std::vector<int64_t> ages;
    ages.reserve(size_t(calls) * k_seconds * 160);
    std::atomic<bool> stopProducer{false}, stopReceiver{false};
    int64_t producerCpu = 0, receiverCpu = 0;
    const int64_t cpu0 = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    std::thread receiver([&] { receiverCpu = rx.run(stopReceiver, ages); });
    std::thread producer([&] { producerCpu = produce(seg, stopProducer); });
    std::this_thread::sleep_for(std::chrono::seconds(k_seconds));
    stopProducer = true;
    producer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last packets out
    stopReceiver = true;
    receiver.join();
    const int64_t readersCpu = now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - producerCpu - receiverCpu;
    end();
    std::sort(ages.begin(), ages.end());
    Result r{ages.size(), 0, 0, 100.0 * double(readersCpu) / calls / (k_seconds * 1e9)};
    if (!ages.empty()) {
        r.p50_us = double(ages[ages.size() / 2]) / 1000;
        r.p99_us = double(ages[ages.size() * 99 / 100]) / 1000;
    }
    return r;
}

// One reader per call: the engine's source node.
Result nodes(const dsptest::Segment& seg, Receiver& rx, Client& client, int calls)
{
    UdpSender sender(rx.address());
    std::vector<dspSource*> sources;
    return measure(
        seg, rx, calls,
        [&] {
            client.m_audioSender = &sender;
            client.m_videoSender = &sender;
            for (int i = 0; i < calls; ++i)
                sources.push_back(dspSource::create("dsp/", nullptr, false, false, nullptr));
        },
        [&] {
            setDspSourceRunning(0);
            for (dspSource* s : sources)
                if (s)
                    s->deref();
            while (getDspSourceLive() > 0)
                Thread::msleep(1);
        });
}

// The same reads and sends without the engine: a thread per call.
Result relays(const dsptest::Segment& seg, Receiver& rx, int calls)
{
    UdpSender sender(rx.address());
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    return measure(
        seg, rx, calls,
        [&] {
            for (int i = 0; i < calls; ++i)
                threads.emplace_back([&] {
                    dsp_net_pool* pool = vdif_get_net_pool(1, 0);
                    uint32_t readIdx = dsp_ring::load(pool->writeIdx);
                    unsigned char buf[DSP_RTP_MAX];
                    while (!stop) {
                        const int32_t n = vdif_get_rtp_packet(pool, &readIdx, buf, sizeof buf);
                        if (n > 0)
                            sender.send(buf, unsigned(n));
                        else
                            Thread::msleep(1);
                    }
                });
        },
        [&] {
            stop = true;
            for (std::thread& t : threads)
                t.join();
        });
}

void print(int calls, const char* who, const Result& r)
{
    printf("%5d  %-5s  %9zu  %8.0f  %8.0f  %8.2f  %8.3f\n", calls, who, r.datagrams, r.p50_us, r.p99_us,
           r.p99_us / k_poll_us, r.cpu_percent);
}

} // namespace

int main()
{
    TelEngine::debugLevel(0);
    dsptest::PoolLengths lengths;
    lengths.main = 1 << 20;
    dsptest::Segment seg(lengths);
    set_debug_para(SYS_ERROR, MOD_HW_DSP, DEBUG_PARA_UNCHANGED);
    if (!seg.ok()) {
        fprintf(stderr, "bench_media: no DSP segment\n");
        return 1;
    }
    Client client("bench-media");
    Client::s_client = &client;
    client.m_audioForward = 1;
    client.m_videoForward = 1;
    client.m_streamType = 1;
    Receiver rx;

    printf("media: ring write -> datagram on loopback, per call audio every 20 ms + 25 video frames of %d packets, "
           "%d s per row\n",
           k_video_packets, k_seconds);
    printf("floor (the ring's poll interval): %.0f us\n", k_poll_us);
    printf("calls  who    datagrams  p50 [us]  p99 [us]  p99/poll  CPU %% of a core per call\n");
    bool met = true;
    for (int calls : {1, 8, 32}) {
        const Result node = nodes(seg, rx, client, calls);
        print(calls, "node", node);
        print(calls, "relay", relays(seg, rx, calls));
        met = met && node.p99_us <= 1.5 * k_poll_us && node.cpu_percent <= 2;
    }
    printf("goal: p99 within 1.5 x the poll interval (%.0f us), at most 2 %% of one core per call: %s\n",
           1.5 * k_poll_us, met ? "met" : "NOT met");
    Client::s_client = nullptr;
    return 0;
}
