#ifndef SYSKIT_DEV_DEBUG_H
#define SYSKIT_DEV_DEBUG_H

/* Levelled per-module debug log kept in a ring of the last 2048 lines. */

#include <stddef.h>
#include <stdint.h>

#include "syskit_types.h"

SYSKIT_EXTERN_C_BEGIN

enum DEBUG_LEVEL {
    NON = 0,
    SYS_ERROR = 1,
    RT_ERROR = 2,
    KEY_WARN = 3,
    NORMAL_WARN = 4,
    DEBUG_NOTICE = 5,
    DEBUG_INFO = 6,
    DEBUG_ALL_DAV = 7,
    ALL_DBG_LEVEL_NUMS = 8
};

enum MOD_CLASS_ID {
    MOD_NETPRO_CLASS_ID = 0,
    MOD_SYSFUN_CLASS_ID = 1,
    MOD_NETFUN_CLASS_ID = 2,
    MOD_HW_CLASS_ID = 3,
    MOD_OTHER_CLASS_ID = 4,
    MOD_IPC_CLASS_ID = 5,
    ALL_MODCLASS_NUMS = 6
};

enum DEBUG_MODULE {
    MOD_NETPRO_RTSP = 0,
    MOD_NETPRO_WEBSERVER,
    MOD_NETPRO_ONVIF,
    MOD_NETPRO_PSIA,
    MOD_NETPRO_TPAPI,
    MOD_NETPRO_CGI,
    MOD_NETPRO_SDKCMD,
    MOD_NETPRO_IF,
    MOD_NETPRO_RTCP,
    MOD_NETPRO_DORINNET,
    MOD_NETPRO_SIPC,
    MOD_NETPRO_SIPS,
    MOD_NETPRO_WEBSOCKET,
    MOD_SYSFUN_SYSINIT = 13,
    MOD_SYSFUN_RECORD,
    MOD_SYSFUN_SYSLOG,
    MOD_SYSFUN_ALARM_EXP,
    MOD_SYSFUN_HDMANAGER,
    MOD_SYSFUN_SD,
    MOD_SYSFUN_NAS,
    MOD_SYSFUN_MOTDETECT,
    MOD_SYSFUN_FTP,
    MOD_SYSFUN_CAPA,
    MOD_SYSFUN_FACE,
    MOD_SYSFUN_QR,
    MOD_SYSFUN_BLUETOOTH,
    MOD_SYSFUN_PERMISSION,
    MOD_SYSFUN_DOOR_CTRL,
    MOD_SYSFUN_ARMING,
    MOD_SYSFUN_MONITOR,
    MOD_SYSFUN_CSTOR,
    MOD_DAL,
    MOD_DAL_KEYBOARD,
    MOD_DAL_DABI,
    MOD_DAL_DOOR_CTRL,
    MOD_DAL_CARD_READER,
    MOD_NETFUN_LDPX = 36,
    MOD_NETFUN_ARP,
    MOD_NETFUN_SNTP,
    MOD_NETFUN_DDNS,
    MOD_NETFUN_EMAIL,
    MOD_NETFUN_PPP,
    MOD_NETFUN_8021X,
    MOD_SYSFUN_YHUB,
    MOD_HW_IF = 44,
    MOD_HW_DSP,
    MOD_HW_FPGA,
    MOD_HW_RTC,
    MOD_HW_SENSOR,
    MOD_HW_FINGERPRINT,
    MOD_HW_RF,
    MOD_HW_COMB,
    MOD_HW_KEY,
    MOD_HW_MCU,
    MOD_HW_HOL,
    MOD_IS_SENSOR,
    MOD_OTHER_GUI,
    MOD_STRM_ANLS,
    MOD_IMAGE_MANAGER,
    MOD_CALL_LOGIC,
    MOD_CALL_RULSE,
    MOD_ACCESS_CTRL,
    MOD_NETBROKEN_HEART,
    MOD_QOBLU,
    MOD_COORDINATES,
    MOD_VOIPBRIDGE,
    MOD_PRODUCT_TEST,
    MOD_AD,
    MOD_OTHER = 68,
    MOD_MSGBUS = 69,
    MOD_MSGBUS_VOLCORE,
    ALL_MOD_NUMS = 71
};

/* Parts of the line prefix a module's content mask selects. */
enum DEBUG_CONTENT {
    DEBUG_CONTENT_LINE = 1,
    DEBUG_CONTENT_FUNCTION = 2,
    DEBUG_CONTENT_FILENAME = 4
};

#define DEBUG_LINE_SIZE 256
#define DEBUG_RING_LINES 2048
#define DEBUG_RING_SIZE (DEBUG_LINE_SIZE * DEBUG_RING_LINES)
#define DEBUG_DEFAULT_LEVEL RT_ERROR
#define DEBUG_DEFAULT_CONTENT (DEBUG_CONTENT_FILENAME | DEBUG_CONTENT_LINE)
#define DEBUG_MOD_NAME_SIZE 16

/* Debug settings record as the main application sends it (32 bytes). */
#define DEBUG_PARA_FLAG_CONTENT 0x01
#define DEBUG_PARA_FLAG_NAME 0x02
#define DEBUG_PARA_FLAG_LEVEL 0x04
#define DEBUG_PARA_LIST_MODULES 0xFF

typedef struct {
    uint32_t level;   /* network byte order */
    uint32_t content; /* network byte order */
    char name[16];
    uint8_t reserved[7];
    uint8_t flags;
} DEBUG_PARA_RECV;

/* Module selectors of set_debug_para. */
#define MOD_IDX_MARK_CLASS 0xFFFF0000u
#define MOD_IDX_MARK_ALL 0xFFFFFFFFu
/* A level or content of this value leaves the setting unchanged. */
#define DEBUG_PARA_UNCHANGED 0xFFFFFFFFu
/* Output capacity the device processes pass to the settings operations. */
#define DEBUG_PARA_SENDBUF_SIZE 4096

/* Stores the process id, empties the ring; returns 0. */
SYSKIT_API int init_debug_task(void);

/* One log line: stored in the ring always, printed on stdout when the level passes. */
SYSKIT_API void dev_debug_v1(unsigned debug_level, unsigned debug_mod_idx, const char* filename, size_t line,
                             const char* funname, const char* format, ...) __attribute__((format(printf, 6, 7)));

/* Prints the ring on stdout, oldest line first. */
SYSKIT_API void print_alldebug_info(void);

/* Applies a settings record and writes the table of the modules it selects into
 * stdout_sendbuf (capacity maxnum_tostd, terminator included). The record may lie in
 * the output buffer; its name is upper-cased in place. 0, or -1 when the record is
 * null, has no name or names nothing known (nothing changed or written then). */
SYSKIT_API int set_debug_para_withcheck(char* pdebug_para_recv, char* stdout_sendbuf, unsigned maxnum_tostd);

/* Sets level and content (DEBUG_PARA_UNCHANGED keeps one) of a module, a class
 * (MOD_IDX_MARK_CLASS | class) or all modules (MOD_IDX_MARK_ALL). */
SYSKIT_API void set_debug_para(unsigned debug_level, unsigned mod_idx_marked, unsigned debug_content);

/* Append to the text already in stdout_sendbuf: the table of every module whose level
 * is not 0 with their count, or the list of all module names. */
SYSKIT_API void get_debug_para_print(unsigned maxnum_tostd, char* stdout_sendbuf);
SYSKIT_API void print_allmodname(unsigned maxnum_tostd, char* stdout_sendbuf);

SYSKIT_EXTERN_C_END

/* Logs with the caller's file name, line and function. */
#ifdef __FILE_NAME__
#define DEV_DEBUG_FILE __FILE_NAME__
#else
#define DEV_DEBUG_FILE __FILE__
#endif
#define DEV_DEBUG(level, module, ...) dev_debug_v1((level), (module), DEV_DEBUG_FILE, __LINE__, __func__, __VA_ARGS__)

#endif
