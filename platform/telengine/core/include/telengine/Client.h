// The client: the user side of calls, driven by actions from its windows.
#pragma once

#include <telengine/Configuration.h>
#include <telengine/Engine.h>
#include <telengine/Message.h>
#include <telengine/MessageHandler.h>
#include <telengine/Thread.h>
#include <telengine/Window.h>

#include <atomic>
#include <cstdint>

namespace TelEngine {

// Hands whole media packets into a call (the RTP sender of a call's stream).
class PacketSender {
public:
    virtual ~PacketSender() = default;
    // Sends one packet; the result is the sender's own.
    virtual int send(const void* data, unsigned len) = 0;
    // The descriptor of the socket the packets leave on, -1 when none.
    virtual int socket() const { return -1; }
};

// A piece of client behaviour that answers actions (account, call, ...).
// Logics register themselves when built and are asked in ascending priority.
class ClientLogic : public GenObject {
public:
    explicit ClientLogic(const char* name, int priority = 100);
    ~ClientLogic() override;
    const String& name() const { return m_name; }
    int priority() const { return m_priority; }
    const String& toString() const override { return m_name; }
    // True when the logic carried out the action.
    virtual bool action(Window* wnd, const String& name, NamedList* params) { return false; }

private:
    String m_name;
    int m_priority;
};

// The client of the process (one, in s_client). It runs on a thread of its
// own (startup()) or on the caller's (run()); run() calls initClient() then
// main(). Actions go to the registered ClientLogic objects.
class Client : public Thread, public MessageReceiver {
public:
    explicit Client(const char* name = nullptr);
    ~Client() override;

    static Client* s_client;
    static Client* self() { return s_client; }

    void run() override;
    void cleanup() override;
    // The client's loop; by default runs idle actions until the engine exits.
    virtual void main();
    virtual void lock() {}
    virtual void unlock() {}

    // Operations of the device build. The engine calls updateLoginStatus
    // ("account", "registered"), upLoadCallInfo ("notify", "chanid", user
    // data the ClientChannel), getRegInfo, getstunInfo, solveMessage and
    // updateRegInfoByHost; the records of the others are the program's own.
    virtual void updateLoginStatus(Message& msg) {}
    virtual void upLoadCallInfo(Message& msg) {}
    virtual void login(const void* account) {}
    virtual int logout(const void* account) { return -1; }
    virtual void getRegInfo() {}
    virtual void startcall(const void* call) {}
    virtual void hangup(const void* call) {}
    virtual void answer(const void* call) {}
    virtual void sendMessage(const void* message, void* answer) {}
    // Public address of the local port as a STUN server sees it, for kind
    // "audio", "video" or "sipCmd"; returns the socket used, 0 or negative.
    virtual int getstunInfo(int localPort, char* addr, int* port, int addrLen, const char* kind) { return -1; }
    // Handles a MESSAGE answer ("code" set) or an incoming MESSAGE; 0 or -1.
    virtual int solveMessage(Message& msg, char* body, int bodyLen, char* type, int typeLen, int* code) { return -1; }
    // Takes a registration answer's contact text; the account slot or -1.
    virtual int updateRegInfoByHost(const char* text) { return -1; }

    // Called by run() before main().
    virtual void initClient() {}
    // Ends the program: halts the engine.
    virtual void quit() { Engine::halt(0); }

    // Carries out an action of a window through the client logics.
    bool action(Window* wnd, const String& name, NamedList* params = nullptr);
    // Ends a call ("call.drop" for id with reason and error); false without id.
    static bool callTerminate(const String& id, const char* reason = nullptr, const char* error = nullptr);
    // A new message of the client for an account ("line"), with an optional "operation".
    static Message* buildMessage(const char* msg, const String& account, const char* oper = nullptr);
    // Queues a copy of msg for received(msg, id) on the idle thread.
    static bool postpone(const Message& msg, int id);
    // Runs what was postponed; called every 100 ms by the client's timer.
    static void idleActions();
    // Writes cfg to its file; logs a failure when showErr.
    static bool save(Configuration& cfg, Window* parent = nullptr, bool showErr = true);
    bool received(Message& msg, int id) override { return false; }

    // Members of the device build, read and written across threads.
    String m_account; // account text "sip:user@host:port" (guard: Engine::settingsMutex())
    std::atomic<uint8_t> m_ready{0};
    std::atomic<uint8_t> m_callStart{0};
    std::atomic<uint8_t> m_outgoingStatus{0};
    std::atomic<uint8_t> m_nameIsNumber{0};
    std::atomic<PacketSender*> m_audioSender{nullptr};
    std::atomic<PacketSender*> m_videoSender{nullptr};
    std::atomic<uint8_t> m_videoForward{0};
    std::atomic<uint8_t> m_audioForward{0};
    std::atomic<int32_t> m_streamType{1}; // 1 main, 2 sub, 3 third stream
    std::atomic<int32_t> m_videoDecode{0};
    std::atomic<int32_t> m_audioDecode{0};
    // The id of the active call channel (the client driver's), empty when none.
    String activeChannel() const;
};

} // namespace TelEngine
