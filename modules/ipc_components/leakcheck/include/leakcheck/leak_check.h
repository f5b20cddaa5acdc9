// A program ended by SIGTERM (how the station and the tests stop it) never
// reaches exit, where LeakSanitizer looks for leaks. In a build with
// LeakSanitizer this has SIGTERM run the leak check first: the process dies
// with the sanitizer's report when something leaked, and ends with status
// 128 + SIGTERM otherwise, as the signal would. Elsewhere SIGTERM keeps its
// default action.
#ifndef LEAKCHECK_LEAK_CHECK_H
#define LEAKCHECK_LEAK_CHECK_H

// Call first thing in main, before any thread is started.
void leak_check_on_sigterm();

#endif
