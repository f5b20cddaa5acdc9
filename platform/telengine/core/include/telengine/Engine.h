// The engine: message dispatch, its queue, its run loop and its settings.
#pragma once

#include <atomic>
#include <telengine/Configuration.h>
#include <telengine/Message.h>
#include <telengine/Mutex.h>

namespace TelEngine {

class MessageHandler;

// The one engine of the process. Messages are dispatched synchronously with
// dispatch() on the caller's thread, or queued with enqueue() and dispatched
// in order by the engine's worker thread while run() is active. run() sends
// "engine.timer" (parameter "time", seconds) once a second and, when halted,
// dispatches "engine.halt" before it returns the halt code.
class Engine {
public:
    enum RunMode {
        Stopped = 0,
        Console = 1,
        Daemon = 2,
        Client = 3,
    };
    // Loop callback of main(): runs the program's own loop instead of run().
    using EngineLoop = int (*)();

    // Starts the engine: reads the options ("-c FILE" loads the engine's
    // configuration), initialises every plugin, then returns loop() when a loop
    // callback is given (the callback starts run() on a thread of its own)
    // or else runs run() on the calling thread and returns the halt code.
    // fail: end the process with abort() on any DebugFail line.
    static int main(int argc, const char** argv, const char** env, RunMode mode = Console, EngineLoop loop = nullptr,
                    bool fail = false);
    static int main(int argc, char** argv, char** env, RunMode mode = Console, EngineLoop loop = nullptr,
                    bool fail = false)
    {
        return main(argc, const_cast<const char**>(argv), const_cast<const char**>(env), mode, loop, fail);
    }
    static Engine* self();

    // The run loop (see above); -1 when it already runs on another thread.
    int run();
    // Asks the run loop to end with code; the first code given stays.
    static void halt(unsigned code);
    static bool exiting() { return s_haltcode != -1; }
    static RunMode mode() { return s_mode; }
    // The engine's settings (empty unless main() was given "-c FILE").
    static Configuration& config();
    // Initialises every plugin (again).
    static void init();

    static bool install(MessageHandler* handler);
    static bool uninstall(MessageHandler* handler);
    // Dispatches at once on the calling thread; true when a handler took it.
    static bool dispatch(Message& msg);
    static bool dispatch(Message* msg) { return msg && dispatch(*msg); }
    static bool dispatch(const char* name);
    // Queues the message (the engine owns it from now on); false if null.
    static bool enqueue(Message* msg);
    static bool enqueue(const char* name) { return name && enqueue(new Message(name)); }
    // Messages queued and not yet taken by the worker.
    static unsigned queued();
    // Some handler is installed for messages of that name: a notification
    // nobody hears need not be built.
    static bool heard(const char* name);

    // -1 while the engine runs (or has not been halted yet), else the halt code.
    static std::atomic<int> s_haltcode;

    // Settings of the device build, written by the client side and read by
    // the SIP and media layers.
    static std::atomic<int> s_sip_port;
    static std::atomic<int> s_audioPort;
    static std::atomic<int> s_videoPort;
    static String s_audio_format;
    static String s_video_format;
    static String s_res_sdp_type;
    static String s_res_sdp_info;
    static String s_reg_info_type;
    static String s_reg_info_vale;
    static String s_reg_res_type;
    static String s_reg_res_vale;
    static String s_localAddr;
    static String s_sdpIp;
    static String s_version;
    // Format names (8 of 16 bytes) of an outgoing call's answer and of an incoming offer.
    static char callerVideoType[128];
    static char callerAudioType[128];
    static char calledVideoType[128];
    static char calledAudioType[128];
    static std::atomic<int> s_reportType;
    static std::atomic<int> s_chanIsDiscon;
    static std::atomic<bool> s_isSendRing;
    static std::atomic<int> s_answer_start_rtp;
    // 2 drops the station's audio / video instead of sending it.
    static std::atomic<int> s_audioActionType;
    static std::atomic<int> s_videoActionType;
    // Descriptor of the SIP socket, -1 when there is none.
    static std::atomic<int> s_m_sock;
    // Guards the String and array settings above while they are read or written.
    static Mutex& settingsMutex();

private:
    Engine() = default;
    static std::atomic<RunMode> s_mode;
};

} // namespace TelEngine
