// The SIP server channel's network side: one UDP socket, the receive thread
// that drives the SIP stack, the stack itself and the transport party every
// message leaves by; and the dispatch of new requests by method.
#ifndef SIPREGSRV_SIPS_SIP_ENDPOINT_H
#define SIPREGSRV_SIPS_SIP_ENDPOINT_H

#include <telengine/Message.h>
#include <telengine/Thread.h>
#include <telengine/sip/sip.h>
#include <telengine/sip/udp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sips {

class SipServerDriver;
class SipServerEndpoint;

// An object hung on a SIP transaction as its user data (a call, a line, a
// message sender). The endpoint thread hands it every event of the
// transaction; set and read the user data only under the driver's mutex.
class SipTransactionOwner {
public:
    // One event of an owned transaction; true when consumed (the endpoint
    // deletes the event), false to let the stack process it.
    virtual bool processEvent(TelEngine::SIPEvent* event) = 0;
    // Asked after processEvent answered false: true when the owner is done
    // with its transactions and the endpoint is to release it.
    virtual bool finished(const TelEngine::SIPEvent* event) const { return false; }
    // Keeps the owner alive while one event is handled; false when it is
    // already going away (the event then goes to the stack).
    virtual bool hold() { return true; }
    virtual void unhold() {}
    // Called by the endpoint once finished() said so.
    virtual void release() = 0;

protected:
    ~SipTransactionOwner() = default;
};

// The stack of the channel.
class SipServerEngine : public TelEngine::SIPEngine {
public:
    explicit SipServerEngine(SipServerEndpoint& endpoint);
    bool buildParty(TelEngine::SIPMessage* message) override;
    // The digest check through "user.auth"; userData is the request's
    // parameter list when it is a NamedList.
    bool checkUser(const TelEngine::String& username, const TelEngine::String& realm, const TelEngine::String& nonce,
                   const TelEngine::String& method, const TelEngine::String& uri, const TelEngine::String& response,
                   const TelEngine::SIPMessage* message, TelEngine::GenObject* userData) override;
    TelEngine::SIPTransaction* forkInvite(TelEngine::SIPMessage* answer, TelEngine::SIPTransaction* trans) override;

    // Read by the call channel.
    bool prack() const { return m_prack; }
    bool info() const { return m_info; }

protected:
    // Work added by another thread wakes the endpoint's thread.
    void workAdded() override;

private:
    SipServerEndpoint& m_endpoint;
    bool m_prack;
    bool m_info;
    bool m_fork;
};

// A UDP party that keeps the address a request came from: answers go back
// there whatever the Via says.
class SipServerParty : public TelEngine::SIPUDPParty {
public:
    using SIPUDPParty::SIPUDPParty;
    void transmit(TelEngine::SIPEvent* event) override;
    bool setParty(const TelEngine::URI& uri) override;
};

// Lets one thread sleep in poll() on fd() while others hand it work. wake()
// writes the eventfd only for a sleeping thread; one it finds awake is left
// Woken, which keeps that thread from falling asleep before it looks for
// work again, so no wake is lost and none is spent on an awake thread.
class SleepGate {
public:
    SleepGate();
    ~SleepGate();
    SleepGate(const SleepGate&) = delete;
    SleepGate& operator=(const SleepGate&) = delete;

    // -1 when no eventfd could be made.
    int fd() const { return m_fd; }
    // Any thread, once its work is where the sleeper looks for it.
    void wake();
    // The sleeper, having found no work: true when it may sleep now.
    bool fallAsleep();
    // The sleeper, back from poll(); readable when poll() said fd() was.
    void awoke(bool readable);

private:
    enum State {
        Awake,
        Asleep,
        Woken
    };
    int m_fd;
    std::atomic<int> m_state{Awake};
};

class SipServerEndpoint : public TelEngine::Thread {
public:
    explicit SipServerEndpoint(SipServerDriver& driver);
    ~SipServerEndpoint() override;
    // Creates and binds the socket and creates the stack; once.
    bool init();

    SipServerEngine* engine() const { return m_engine.get(); }
    TelEngine::Socket* socket() const { return m_socket.get(); }
    int port() const { return m_port; }
    // Empty when bound to every address.
    const TelEngine::String& address() const { return m_address; }

    // Hands one datagram to the stack.
    void receive(const char* buf, int len, const TelEngine::SocketAddr& from, int localPort);
    // A party for an outgoing request: towards host:port (5060 for a port
    // below 1), or without a host towards the request URI; sent from
    // localAddr:localPort when given, else from the bound address and port.
    bool makeParty(TelEngine::SIPMessage* message, const char* host = nullptr, int port = 0,
                   const char* localAddr = nullptr, int localPort = 0);
    // The address a datagram to remote leaves from: the bound one, else
    // the one the system picks towards it (looked up once in a while).
    TelEngine::String localAddressFor(const TelEngine::SocketAddr& remote);
    // Dispatches a new incoming request; true when handled.
    bool incoming(TelEngine::SIPEvent* event, TelEngine::SIPTransaction* trans);
    // One event from the stack, as the receive thread handles it.
    void dispatchEvent(TelEngine::SIPEvent* event);
    // Ends the receive thread's wait for a datagram: the stack has work.
    void wake();

protected:
    void run() override;

private:
    void options(TelEngine::SIPTransaction* trans);
    // Reads one datagram when one is there, with wait sleeping until one
    // comes when none is; false when none was (a wake ends the wait too).
    bool readSocket(bool wait);
    // One recvfrom() on the socket; false when it had no datagram.
    bool readDatagram();
    // Milliseconds a poll may sleep.
    int pollTimeout() const;

    SipServerDriver& m_driver;
    int m_port = 0;
    TelEngine::String m_address;
    std::unique_ptr<TelEngine::Socket> m_socket;
    std::unique_ptr<SipServerEngine> m_engine;
    // The receive buffer takes a whole UDP datagram.
    std::unique_ptr<char[]> m_buffer;
    struct LocalAddress {
        TelEngine::String address;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex m_localLock;
    std::unordered_map<std::string, LocalAddress> m_localFor;
    SleepGate m_sleep;
    // The last read found no datagram: none is read until a poll says so.
    bool m_socketDrained = false;
};

// Header and parameter mapping of the call channel and the engine-message handlers.
// Engine message parameters from the headers of a received message: one
// "sip_<name>" per header, skipping routing, sequencing and credentials
// (and From and To when filter is set).
void sipHeadersToParams(TelEngine::NamedList& params, const TelEngine::SIPMessage* message, bool filter = true);
// Headers from the parameters that begin with prefix ("osip-prefix" of the
// list, when present, takes its place).
void paramsToSipHeaders(TelEngine::SIPMessage* message, const TelEngine::NamedList& params, const char* prefix);
// The answer of "user.auth" into the request's list, without the request's own fields.
void copyAuthResult(TelEngine::NamedList* dest, const TelEngine::NamedList& src);

// Smallest datagram taken as SIP.
enum {
    SIPS_MIN_DATAGRAM = 72,
    SIPS_MAX_DATAGRAM = 65535
};

} // namespace sips

#endif
