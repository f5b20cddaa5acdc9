// sipregsrv: start-up of the SIP registrar and hand-over to the engine.

#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_ipc.h"
#include "sipregsrv/sip_call_channel.h"
#include "sipregsrv/sips_regfile.h"
#include "sipregsrv/sips_sip_driver.h"
#include "sipregsrv/sips_sip_generate.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sipregsrv/sips_user_manager.h"
#include "sips_log.h"

#include <leakcheck/leak_check.h>
#include <syskit/line_output.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

// The process keeps no System V segments: these take the place of the system's
// calls for every library loaded into it, which then succeed without effect.
extern "C" {
__attribute__((weak, visibility("default"))) int shmget(key_t, size_t, int)
{
    return 0;
}
__attribute__((weak, visibility("default"))) void* shmat(int, const void*, int)
{
    return nullptr;
}
__attribute__((weak, visibility("default"))) int shmdt(const void*)
{
    return 0;
}
__attribute__((weak, visibility("default"))) int shmctl(int, int, struct shmid_ds*)
{
    return 0;
}
}

#define INIT_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, __VA_ARGS__)

namespace {

// The engine initialises both when its main loop starts.
sips::SipServerDriver s_sip_driver;
SIPS::SipServerCalls s_sip_calls(s_sip_driver);
regfile::RegfilePlugin s_regfile;

// All threads allocate from the main heap, which grows and shrinks by the
// program break a few megabytes at a time. A thread's own arena grows a page
// per mprotect call as a call storm builds up transactions, about three per
// call. The endpoint's malloc_trim when idle still hands the memory back.
void tune_heap()
{
    constexpr int kMiB = 1 << 20;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 4 * kMiB);
    mallopt(M_TRIM_THRESHOLD, 8 * kMiB);
    // A set trim threshold stops the mmap threshold from adapting: blocks up
    // to a megabyte come from the heap rather than a mapping each.
    mallopt(M_MMAP_THRESHOLD, kMiB);
}

int ysip_server_init()
{
    sips_init_param param{};
    if (init_debug_task() != 0) {
        INIT_LOG("init debug module failed\n");
        return -1;
    }
    if (sip_call_back_init() == -1) {
        INIT_LOG("sip call back init failed\n");
        return -1;
    }
    get_sips_ipc_req_buf();
    if (sips_ipc_init() == -1) {
        INIT_LOG("sip server init long connet with client failed\n");
        return -1;
    }
    INIT_LOG("sips get init param start\n");
    while (get_sips_init_param(get_sips_ipc_req_buf(), &param) != 0) {
        INIT_LOG("get sips init param failed, wait 2 sec(s)\n");
        sleep(2);
    }
    INIT_LOG("sips get init param end\n");
    sip_server_cipher_table_init();
    const bool key_supplied = param.key_supplied != 0;
    if (key_supplied)
        set_random_key(param.random_key, sizeof(param.random_key));
    get_config_file()->set_sips_init_param(&param);
    set_comm_info_sender(sips::push_comm_info);
    std::memset(param.random_key, 0, sizeof(param.random_key));
    if (!get_user_info_file()) {
        INIT_LOG("sip server init long connet with client failed\n");
        return -1;
    }
    if (key_supplied) {
        INIT_LOG("sip server init, restore cipher table\n");
        restart_cipher_table_restore();
    }
    return 0;
}

// The engine's lines join the buffered standard error, each whole under the
// stream's lock; the grave ones go out at once, before an abort could lose them.
void buffered_engine_line(const char* line, int level)
{
    flockfile(stderr);
    syskit_put_lines_unlocked(stderr, line, 1);
    funlockfile(stderr);
    if (level >= 0 && level <= TelEngine::DebugGoOn)
        std::fflush(stderr);
}

// Log lines go out in blocks, at most 50 ms after they were written: a
// REGISTER logs a dozen lines, and a write for each was a good part of its cost.
class log_flusher {
public:
    log_flusher()
    {
        setvbuf(stdout, m_out, _IOFBF, sizeof(m_out));
        setvbuf(stderr, m_err, _IOFBF, sizeof(m_err));
        TelEngine::setDebugOutput(buffered_engine_line);
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stop.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stopping; }))
                flush();
        });
    }
    ~log_flusher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_stop.notify_one();
        m_thread.join();
        flush();
    }

private:
    static void flush()
    {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    char m_out[1 << 16];
    char m_err[1 << 14];
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

int main(int, char**)
{
    tune_heap();
    leak_check_on_sigterm();
    static log_flusher flusher;
    if (ysip_server_init() == -1) {
        DEV_DEBUG(RT_ERROR, MOD_NETPRO_SIPS, "sip server init failed\n");
        return 1;
    }
    const char* args[] = {"", nullptr};
    TelEngine::Engine::main(0, args, nullptr, TelEngine::Engine::Client, nullptr, false);
    return 0;
}
