// Captures what the process writes on standard output while it lives.
#ifndef SYSKIT_TEST_CAPTURE_STDOUT_H
#define SYSKIT_TEST_CAPTURE_STDOUT_H

#include <string>

class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    // Everything written since construction (ends the capture).
    std::string text();

private:
    void stop();
    int saved_ = -1;
    int file_ = -1;
};

#endif
