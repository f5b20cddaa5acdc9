// The DSP shared-memory segment, created as the main application does before
// voipbridge attaches, from the "dspShmCfg" of the configuration reply; the
// header's ring lengths and board type ("dspShm": {"boardType"}) are set;
// "dspShm": {"create": false} leaves it out. The media side (media_side.h)
// runs on it; the segment is removed when the simulator ends.
#include "media_side.h"
#include "sim.h"

#include <dsp_shm/dsp_shm_layout.h>

#include <syskit/shm_common.h>

#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <string>

namespace {

// Null means there is nothing to take down, which is how stop() recognises a run without a
// segment.
void* g_segment = nullptr;
INT32 g_segment_id = -1;

// A missing member, one that is not a number and a missing object all give the fallback, so an
// absent section yields the defaults.
int32_t number(const cJSON* object, const char* name, int32_t fallback)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsNumber(item) ? int32_t(item->valueint) : fallback;
}

void put_word(size_t offset, int32_t value)
{
    memcpy(static_cast<unsigned char*>(g_segment) + offset, &value, sizeof value);
}

// A segment left by an earlier run that nobody uses any more is removed.
void remove_leftover(key_t key)
{
    // Size 0 without IPC_CREAT only looks the key up and creates nothing. A segment that still has
    // a process attached is left alone.
    int id = shmget(key, 0, 0);
    shmid_ds ds;
    if (id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0)
        shmctl(id, IPC_RMID, nullptr);
}

bool start()
{
    // Only an explicit false leaves the segment out. Returning true keeps the simulator going,
    // since a false result would end it.
    if (cJSON_IsFalse(cJSON_GetObjectItem(sim::config_section("dspShm"), "create")))
        return true;
    // These values come from the section that also answers ConfigInfo requests, so the segment
    // matches what voipbridge is told.
    const cJSON* cfg = cJSON_GetObjectItem(sim::config_section("configInfo"), "dspShmCfg");
    const cJSON* path = cJSON_GetObjectItem(cfg, "shmPath");
    std::string shm_path = cJSON_IsString(path) ? path->valuestring : "/home/app";
    int32_t attr = number(cfg, "shmAttr", 26214);
    const int32_t main_len = number(cfg, "mainLen", 4194304), sub_len = number(cfg, "subLen", 4194304),
                  third_len = number(cfg, "thirdLen", 4194304), rec_main_len = number(cfg, "recMainLen", 4194304),
                  rec_sub_len = number(cfg, "recSubLen", 4194304), dec_len = number(cfg, "decBuffLen", 2097152);
    // The first operand makes the whole sum 64-bit, so large lengths cannot wrap before the check.
    // The defaults add 5 * 4194304 + 2097152 = 23068672 bytes to the header.
    int64_t size = int64_t(DSP_SHM_HEADER_SIZE) + main_len + sub_len + third_len + rec_main_len + rec_sub_len + dec_len;
    // Each length is tested by itself, because a negative one could hide in a sum that looks
    // valid.
    if (main_len < 0 || sub_len < 0 || third_len < 0 || rec_main_len < 0 || rec_sub_len < 0 || dec_len < 0 ||
        size > INT32_MAX) {
        fprintf(stderr, "mainapp-sim: dspShmCfg lengths out of range\n");
        return false;
    }
    key_t key = generate_key_id(shm_path.c_str(), attr);
    if (key == key_t(-1)) {
        fprintf(stderr, "mainapp-sim: no System V key for %s and %d\n", shm_path.c_str(), attr);
        return false;
    }
    remove_leftover(key);
    if (create_new_shm_addr(key, INT32(size), &g_segment, &g_segment_id) != 0) {
        fprintf(stderr, "mainapp-sim: cannot create the DSP segment of key 0x%x\n", unsigned(key));
        return false;
    }
    // The header words are written before start_media_side launches the threads that work on these
    // pools.
    put_word(DSP_BOARD_TYPE, number(sim::config_section("dspShm"), "boardType", 1));
    put_word(DSP_NET_POOL_MAIN + DSP_NET_POOL_LEN, main_len);
    put_word(DSP_NET_POOL_SUB + DSP_NET_POOL_LEN, sub_len);
    put_word(DSP_NET_POOL_THIRD + DSP_NET_POOL_LEN, third_len);
    put_word(DSP_REC_MAIN_POOL + DSP_REC_POOL_LEN, rec_main_len);
    put_word(DSP_REC_SUB_POOL + DSP_REC_POOL_LEN, rec_sub_len);
    put_word(DSP_DEC_SHARE_BUFF + DSP_DEC_LEN, dec_len);

    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "event", "dsp segment");
    cJSON_AddNumberToObject(line, "key", key);
    cJSON_AddNumberToObject(line, "id", g_segment_id);
    cJSON_AddNumberToObject(line, "size", double(size));
    sim::print_line(line);
    // The order matters: the media side finds an area by adding up the lengths before it.
    const sim::DspSegment segment = {static_cast<unsigned char*>(g_segment),
                                     {uint32_t(main_len), uint32_t(sub_len), uint32_t(third_len),
                                      uint32_t(rec_main_len), uint32_t(rec_sub_len), uint32_t(dec_len)}};
    if (sim::start_media_side(segment))
        return true;
    // The serve loop does not call stop() for a service whose start failed, so the segment has to
    // be removed here.
    disconnect_shm_addr(g_segment);
    destroy_shm(g_segment_id);
    g_segment = nullptr;
    return false;
}

void stop()
{
    if (!g_segment)
        return;
    // The media threads are joined first, since they would otherwise touch memory that is no
    // longer attached.
    sim::stop_media_side();
    disconnect_shm_addr(g_segment);
    destroy_shm(g_segment_id);
}

const sim::Registration registration([] { sim::add_service("DSP shared memory", start, stop); });

} // namespace
