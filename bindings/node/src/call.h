// One library call, as the addon carries it from JavaScript to a worker
// thread and back.
#ifndef SYNODS_NODE_CALL_H
#define SYNODS_NODE_CALL_H

#include <napi.h>

#include <string>
#include <vector>

namespace synods_node {

// An argument, copied out of JavaScript on the main thread. A text that
// JavaScript gave as null or undefined stays NULL for the library.
struct Arg {
    std::string text;
    bool null = false;
    int number = 0;

    const char* c_str() const { return null ? nullptr : text.c_str(); }
};

using Args = std::vector<Arg>;

// What one call left: its result (a number or a text) and the calling
// thread's error text, kind and NAS code, copied before the thread does
// anything else.
struct Outcome {
    bool is_text = false;
    long long number = 0;
    std::string text;
    std::string error;
    int kind = 0;
    int code = 0;
};

struct Operation;

// Runs operation on a worker thread of the event loop's pool: makes session
// the thread's current one, calls, copies the outcome; the promise resolves
// [result, error text, kind, NAS code] on the main thread.
Napi::Promise queue_call(Napi::Env env, int session, const Operation& operation, Args args);

}  // namespace synods_node

#endif
