// Points where a test can hold a thread, to bring about an interleaving that
// timing alone could not make certain, and a few settings only tests make.
// They exist in the static library the tests link (SYNODS_TEST_HOOKS); the
// shared library is built without them.
#pragma once

#ifdef SYNODS_TEST_HOOKS
#include <atomic>

namespace synods::test_hooks {

using Hook = void (*)();

// Runs on the thread that logged in again, once it published the renewed
// session and before its call goes on with it.
extern std::atomic<Hook> after_relogin_published;

// Makes id the next one ds_session_new() hands out.
void set_next_session_id(int id);

}  // namespace synods::test_hooks

#define SYNODS_TEST_POINT(name)                                          \
    do {                                                                 \
        if (const auto hook = ::synods::test_hooks::name.load()) hook(); \
    } while (0)
#else
#define SYNODS_TEST_POINT(name) \
    do {                        \
    } while (0)
#endif
