// Redirection of standard output and standard error to a device file and back.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "syskit/redirection.h"

namespace {

std::mutex g_dev_mutex;
// Holds the recorded device name, with an empty text for none. Access goes through g_dev_mutex,
// and callers get a pointer to this buffer, not a copy.
char szDevPrint[SYS_OUTPUT_DEV_NAME_SIZE];

// Resets both descriptors to -1, the state redirection_output demands before it will start again.
void close_state(int* fd_output, int* fd_stdout)
{
    close(*fd_output);
    close(*fd_stdout);
    *fd_output = -1;
    *fd_stdout = -1;
}

// An error flag raised on one output would otherwise stay set on the stream after it is switched
// to another.
void clear_stream_flags()
{
    clearerr(stdout);
    clearerr(stderr);
}

} // namespace

extern "C" {

// A null argument only queries. A name of 1 to SYS_OUTPUT_DEV_NAME_SIZE - 1 characters is
// recorded, and any other length clears the record. The result is null when nothing is recorded.
char* sys_output_dev(const char* pDevDsc)
{
    std::lock_guard<std::mutex> lock(g_dev_mutex);
    if (pDevDsc) {
        // A result equal to the limit means no terminator was found in range, so the copy below,
        // which takes the terminator too, always fits.
        const size_t len = strnlen(pDevDsc, SYS_OUTPUT_DEV_NAME_SIZE);
        if (len > 0 && len < SYS_OUTPUT_DEV_NAME_SIZE) {
            memcpy(szDevPrint, pDevDsc, len + 1);
            printf("sys output dev set (%s)\n", szDevPrint);
        } else {
            szDevPrint[0] = '\0';
        }
    }
    return szDevPrint[0] ? szDevPrint : nullptr;
}

// Both descriptors must come in negative. On success they hold the open device and a copy of the
// former standard output, and the caller keeps them for rdirection_output_cancle. Standard error
// gets no copy of its own.
int redirection_output(const char* device_name, int* fd_output, int* fd_stdout)
{
    if (!device_name || !fd_output || !fd_stdout) {
        printf("<%s %d redirection_output> param err , device_name = %p, fd_output = %p, fd_stdout = %p\n",
               __FILE_NAME__, __LINE__, static_cast<const void*>(device_name), static_cast<void*>(fd_output),
               static_cast<void*>(fd_stdout));
        return -1;
    }
    // A descriptor of 0 or more means a redirection is in force; going on would overwrite the
    // saved output and lose the way back.
    if (*fd_output >= 0 || *fd_stdout >= 0) {
        printf("<%s %d redirection_output> param err , *fd_output = %d, *fd_stdout = %d\n", __FILE_NAME__, __LINE__,
               *fd_output, *fd_stdout);
        return -1;
    }
    // A name that cannot be recorded is refused before anything is redirected.
    if (strnlen(device_name, SYS_OUTPUT_DEV_NAME_SIZE) >= SYS_OUTPUT_DEV_NAME_SIZE) {
        printf("<%s %d redirection_output> param err , device name longer than %d\n", __FILE_NAME__, __LINE__,
               SYS_OUTPUT_DEV_NAME_SIZE - 1);
        return -1;
    }

    *fd_output = open(device_name, O_WRONLY | O_NONBLOCK);
    if (*fd_output < 0) {
        *fd_output = -1;
        return -1;
    }
    *fd_stdout = dup(STDOUT_FILENO);
    if (*fd_stdout < 0) {
        printf("<%s %d redirection_output> err in dup STDOUT.\n", __FILE_NAME__, __LINE__);
        close(*fd_output);
        *fd_output = -1;
        *fd_stdout = -1;
        return -1;
    }

    // What is still buffered belongs to the former output.
    fflush(stdout);
    fflush(stderr);
    if (dup2(*fd_output, STDOUT_FILENO) < 0) {
        // Standard output is still the former one here, so this message reaches it.
        printf("<%s %d redirection_output> err in dup STDOUT.\n", __FILE_NAME__, __LINE__);
        close_state(fd_output, fd_stdout);
        return -1;
    }
    if (dup2(*fd_output, STDERR_FILENO) < 0) {
        // Give standard output back before reporting, so nothing is left half redirected.
        dup2(*fd_stdout, STDOUT_FILENO);
        printf("<%s %d redirection_output> err in dup STDERR.\n", __FILE_NAME__, __LINE__);
        close_state(fd_output, fd_stdout);
        return -1;
    }
    clear_stream_flags();
    // The name is recorded last, so the confirmation that sys_output_dev prints goes to the new
    // device.
    return sys_output_dev(device_name) ? 0 : -1;
}

// Points both standard output and standard error at the saved standard output, even if standard
// error went elsewhere before.
int rdirection_output_cancle(int* fd_output, int* fd_stdout)
{
    if (!fd_output || !fd_stdout) {
        printf("<%s %d rdirection_output_cancle> param err , fd_output = %p, fd_stdout = %p\n", __FILE_NAME__, __LINE__,
               static_cast<void*>(fd_output), static_cast<void*>(fd_stdout));
        return -1;
    }
    if (*fd_output < 0 || *fd_stdout < 0) {
        printf("<%s %d rdirection_output_cancle> param err , *fd_output = %d, *fd_stdout = %d\n", __FILE_NAME__,
               __LINE__, *fd_output, *fd_stdout);
        return -1;
    }
    // Text still buffered was meant for the device, so it must leave before the descriptors
    // change.
    fflush(stdout);
    fflush(stderr);
    if (dup2(*fd_stdout, STDOUT_FILENO) < 0) {
        printf("<%s %d rdirection_output_cancle> err in cancle redirection STDOUT.\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (dup2(*fd_stdout, STDERR_FILENO) < 0) {
        printf("<%s %d rdirection_output_cancle> err in cancle redirection STDERR.\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    // Closed only once both streams are back: after a failed dup2 the descriptors stay open, and
    // the call can be repeated.
    close_state(fd_output, fd_stdout);
    clear_stream_flags();
    sys_output_dev("");
    return 0;
}

} // extern "C"
