// voipbridge's start-up: debug log, bus registration, configuration from the
// main application, DSP shared memory, the SIP door client; then
// the main thread only sleeps.
#include "door_client.h"
#include "sip_commands.h"
#include "tpapi_dispatch.h"
#include "vb_log.h"
#include "virtual_dsp.h"
#include "voip_json.h"
#include "voipbridge_global.h"

#include <msgbus/msgbus.h>

#include <leakcheck/leak_check.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr unsigned kBusRetryUs = 200 * 1000;
constexpr unsigned kConfigRetryS = 1;
constexpr unsigned kIdleS = 10;

int request_config_info()
{
    return voipSentTpapiData(VOIP_REPORT_CONFIG_INFO, nullptr, nullptr) == 0 ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    leak_check_on_sigterm();
    // Diagnostics reach whatever standard output is a line at a time.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char version[VOIPBRIDGE_VERSION_SIZE];
    get_voipbridge_version(version);
    VB_LOG(DEBUG_INFO, "\nvoipbridge Infomation:\n");
    VB_LOG(DEBUG_INFO, "version: %s.\n", version);

    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    voipbridge_global_init();
    init_debug_task();

    int ret;
    while ((ret = msgbus_init("voipbridge", IPC_MODULE_VOIPBRIDGE, voipbridge_service_task)) != 0) {
        VB_LOG(RT_ERROR, "failed to init msgbus, ret %d\n", ret);
        usleep(kBusRetryUs);
    }
    while (request_config_info() == -1)
        sleep(kConfigRetryS);

    voipbridge_global_lock();
    dsp_shm_cfg shm = get_voipbridge_global()->dspShmCfg;
    voipbridge_global_unlock();
    VB_LOG(RT_ERROR, "VOIPBRIDGE start param shmPath cfg: %.63s addr:%d\n", shm.shmPath, shm.shmAttr);

    if (vdif_virtual_dsp_init() == -1) {
        VB_LOG(RT_ERROR, "init virtual dsp failed\n");
        exit(255);
    }
    VB_LOG(RT_ERROR, "Yate Engine Starting ready!\n");
    // The SIP door client creates its command queue and takes commands from it;
    // VOIPBRIDGE_SIP_CLIENT=off leaves the commands on the queue (for tests).
    const char* client = getenv("VOIPBRIDGE_SIP_CLIENT");
    if (client && !strcmp(client, "off")) {
        if (createDataMq() == 0)
            VB_LOG(RT_ERROR, "command queue %s ready, no SIP client\n", sip_cmd_queue_name());
    } else {
        startSipClient(argc, argv);
    }
    for (;;)
        sleep(kIdleS);
}
