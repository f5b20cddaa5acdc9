#ifndef SYSKIT_REDIRECTION_H
#define SYSKIT_REDIRECTION_H

/* Redirection of standard output and standard error to a device file. The caller
 * keeps the state: fd_output (the opened device) and fd_stdout (the saved standard
 * output), both -1 while nothing is redirected. */

#include "syskit_types.h"

SYSKIT_EXTERN_C_BEGIN

#define SYS_OUTPUT_DEV_NAME_SIZE 128

/* Sends stdout and stderr to device_name; 0, or -1 with nothing changed. */
SYSKIT_API int redirection_output(const char* device_name, int* fd_output, int* fd_stdout);

/* Takes stdout and stderr back; 0, or -1 (state left as it was). */
SYSKIT_API int rdirection_output_cancle(int* fd_output, int* fd_stdout);

/* A non-null argument first sets the recorded device name (empty or too long clears
 * it). Returns the current name, or null when there is none. */
SYSKIT_API char* sys_output_dev(const char* pDevDsc);

SYSKIT_EXTERN_C_END

#endif
