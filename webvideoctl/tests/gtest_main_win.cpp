// The Windows test programs' main. GoogleTest's Windows build keeps the
// thread-local values of each thread (SCOPED_TRACE's stack, the failure
// reporter) with a watcher thread that it starts when a thread first uses
// one. Started in a program's last test, that thread can still be starting
// as the process exits, and Wine's process exit then faults in it. The main
// thread's watcher is started here, before the first test.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    {
        testing::ScopedTrace startWatcher(__FILE__, __LINE__, "");
    }
    return RUN_ALL_TESTS();
}
