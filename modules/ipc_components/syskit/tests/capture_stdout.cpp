/*
 * Points standard output at an unlinked temporary file and reads it back as text. Flushing before
 * each switch keeps buffered output on its own side, and stop() resets saved_ to -1, so the
 * destructor may follow text().
 */
#include "capture_stdout.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

CaptureStdout::CaptureStdout()
{
    char path[] = "/tmp/syskit-stdout-XXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout()
{
    stop();
    if (file_ >= 0)
        close(file_);
}

void CaptureStdout::stop()
{
    if (saved_ < 0)
        return;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

std::string CaptureStdout::text()
{
    stop();
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, static_cast<size_t>(n));
    return out;
}
