/*
 * The device platform's module ids and the debug family of load types that
 * the main application sends to every process. A load type is the module id
 * of the family's owner shifted left by 16 bits, plus a code.
 */
#ifndef MSGBUS_IDS_H
#define MSGBUS_IDS_H

#define IPC_MODULE_MAIN 1
#define IPC_MODULE_VOIPBRIDGE 4
#define IPC_MODULE_SIPREGSRV 5

#define IPC_LOAD_TYPE(module, code) ((unsigned)(module) << 16 | (unsigned)(code))

/* Redirect standard output and error to the device file named in the payload. */
#define IPC_LOAD_DEBUG_REDIRECT IPC_LOAD_TYPE(IPC_MODULE_MAIN, 2)
/* Cancel the redirection. */
#define IPC_LOAD_DEBUG_REDIRECT_CANCEL IPC_LOAD_TYPE(IPC_MODULE_MAIN, 3)
/* A 32-byte debug settings record. */
#define IPC_LOAD_DEBUG_SET IPC_LOAD_TYPE(IPC_MODULE_MAIN, 4)

#endif
