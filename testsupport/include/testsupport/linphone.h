// linphone's command-line softphone (linphonec) as a peer: a folder of its own
// as HOME and configuration, SIP and RTP on free 127.0.0.1 ports, WAV files
// in place of a sound card, commands written to its standard input and its
// console output read back with waits.
#pragma once

#include <testsupport/peer_process.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

class Linphone {
public:
    enum class Dtmf {
        Rfc2833, // telephone-event packets in the RTP stream
        Info     // SIP INFO, application/dtmf-relay
    };

    struct Options {
        // The account it registers at 127.0.0.1:registrarPort (domain 127.0.0.1)
        // when user is not empty; it then also sends chat through that proxy.
        std::string user;
        std::string password;
        uint16_t registrarPort = 0;
        Dtmf dtmf = Dtmf::Rfc2833;
        // Answers every call by itself.
        bool autoAnswer = false;
        // What it sends as its microphone (8 kHz mono WAV).
        std::string play = "/usr/share/sounds/linphone/hello8000.wav";
    };

    static constexpr std::chrono::seconds kWait{10};

    explicit Linphone(const std::string& name = "linphone");
    // Quits it, as stop() does.
    ~Linphone();
    Linphone(const Linphone&) = delete;
    Linphone& operator=(const Linphone&) = delete;

    // Starts it (what it hears in a call recorded to received.wav of its folder) and waits until its SIP port is bound
    // and, with an account, until the registration succeeded. False when it did not; output() and debugLog() say why.
    bool start(const Options& options);
    // Sends "quit" and waits for it to end; ended by signal after 5 s.
    void stop();
    bool running() { return m_proc.running(); }

    // One console command line, as typed.
    bool command(const std::string& line);

    // "sip:user@127.0.0.1" with its account, else its direct address
    // "sip:linphone@127.0.0.1:PORT".
    std::string uri() const;
    uint16_t sipPort() const { return m_sipPort; }
    uint16_t audioPort() const { return m_audioPort; }

    bool call(const std::string& uri) { return command("call " + uri); }
    bool answer() { return command("answer"); }
    bool hangUp() { return command("terminate"); }
    // A digit (0-9, *, #, A-D) during a call, sent the way setDtmf() chose.
    bool dtmf(char digit) { return command(std::string(1, digit)); }
    bool setDtmf(Dtmf method);
    // A text/plain MESSAGE of one line, sent as it stands.
    bool chat(const std::string& uri, const std::string& text);

    // Its console output so far.
    std::string output() const { return m_proc.log(); }
    // Waits until the console output from offset `since` on holds `text`.
    bool waitFor(const std::string& text, std::chrono::nanoseconds within = kWait, size_t since = 0) const;
    // How often `text` stands in the console output.
    size_t count(const std::string& text) const;
    // Its SIP and media log (every message it sent and received).
    std::string debugLog() const;
    // Waits until the debug log holds `text`.
    bool waitLogged(const std::string& text, std::chrono::nanoseconds within = kWait) const;
    // Its account has registered (at least once).
    bool waitRegistered(std::chrono::nanoseconds within = kWait) const;

    // Console lines it prints on these events.
    bool waitIncomingCall(std::chrono::nanoseconds within = kWait) const
    {
        return waitFor("Receiving new incoming call", within);
    }
    bool waitConnected(std::chrono::nanoseconds within = kWait) const { return waitFor(" connected.", within); }
    bool waitEnded(std::chrono::nanoseconds within = kWait) const { return waitFor(" ended (", within); }
    // A digit it received, either way it came.
    bool waitTone(char digit, std::chrono::nanoseconds within = kWait) const
    {
        return waitFor(std::string("Receiving tone ") + digit, within);
    }

    // A chat MESSAGE it received and printed, from `from` ("sip:1001@127.0.0.1") with `text`.
    bool waitMessage(const std::string& from, const std::string& text, std::chrono::nanoseconds within = kWait) const
    {
        return waitFor("Message received from " + from + ": " + text, within);
    }

    // The WAV file it records each call's sound into.
    std::string recordPath() const { return m_proc.path("received.wav"); }
    const std::string& dir() const { return m_proc.dir(); }

private:
    bool launch(const Options& options, bool& lostPort);

    PeerProcess m_proc;
    Options m_options;
    int m_input = -1;
    uint16_t m_sipPort = 0;
    uint16_t m_audioPort = 0;
};

} // namespace testsupport
