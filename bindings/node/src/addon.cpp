// The native side of the synods package: call() queues one library call on
// a worker thread and returns its promise; the few functions that only read
// or make local state (no network) answer at once.
#include <napi.h>
#include <synods.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "call.h"
#include "operations.h"

namespace synods_node {
namespace {

// index.js checks every argument first; these checks only keep a wrong
// call of the addon itself from reaching the library.
int int_arg(const Napi::Value& value, const char* what) {
    if (!value.IsNumber())
        throw Napi::TypeError::New(value.Env(), std::string(what) + ": not a number");
    const double number = value.As<Napi::Number>().DoubleValue();
    if (std::trunc(number) != number || number < INT_MIN || number > INT_MAX) {
        throw Napi::TypeError::New(value.Env(), std::string(what) + ": not a C int");
    }
    return static_cast<int>(number);
}

Arg to_arg(const Napi::Value& value, Param param, const char* what) {
    Arg arg;
    const bool optional = param == Param::OptionalText || param == Param::OptionalInt;
    if (optional && (value.IsNull() || value.IsUndefined())) {
        arg.null = true;
    } else if (param == Param::Int || param == Param::OptionalInt) {
        arg.number = int_arg(value, what);
    } else if (value.IsString()) {
        arg.text = value.As<Napi::String>().Utf8Value();
    } else {
        throw Napi::TypeError::New(value.Env(), std::string(what) + ": not a string");
    }
    return arg;
}

// call(session, name, ...args): a promise of [result, error, kind, code].
Napi::Value call(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const int session = int_arg(info[0], "session");
    if (!info[1].IsString()) throw Napi::TypeError::New(env, "operation: not a string");
    const std::string name = info[1].As<Napi::String>().Utf8Value();
    const Operation* operation = find_operation(name);
    if (operation == nullptr) throw Napi::TypeError::New(env, "no operation " + name);
    if (info.Length() != operation->params.size() + 2) {
        throw Napi::TypeError::New(env, name + ": wrong number of arguments");
    }
    Args args;
    for (size_t i = 0; i < operation->params.size(); ++i) {
        args.push_back(to_arg(info[i + 2], operation->params[i], operation->name));
    }
    return queue_call(env, session, *operation, std::move(args));
}

// The state the calls of this (main) thread report: the outcome's shape.
Napi::Array outcome(Napi::Env env, long long number) {
    Napi::Array result = Napi::Array::New(env, 4);
    result.Set(0u, Napi::Number::New(env, static_cast<double>(number)));
    result.Set(1u, Napi::String::New(env, ds_last_error()));
    result.Set(2u, Napi::Number::New(env, ds_last_error_kind()));
    result.Set(3u, Napi::Number::New(env, ds_last_nas_code()));
    return result;
}

// A new session: an allocation, nothing sent.
Napi::Value session_new(const Napi::CallbackInfo& info) {
    return outcome(info.Env(), ds_session_new());
}

// Whether the session is logged in, read from local state.
Napi::Value is_connected(const Napi::CallbackInfo& info) {
    const int session = int_arg(info[0], "session");
    return Napi::Boolean::New(info.Env(), ds_session_use(session) == 0 && ds_is_connected() == 1);
}

// The device id of the session's last login, read from local state.
Napi::Value device_id(const Napi::CallbackInfo& info) {
    const int session = int_arg(info[0], "session");
    const char* id = ds_session_use(session) == 0 ? ds_device_id() : "";
    return Napi::String::New(info.Env(), id);
}

Napi::Value version(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), ds_version());
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("call", Napi::Function::New(env, call, "call"));
    exports.Set("sessionNew", Napi::Function::New(env, session_new, "sessionNew"));
    exports.Set("isConnected", Napi::Function::New(env, is_connected, "isConnected"));
    exports.Set("deviceId", Napi::Function::New(env, device_id, "deviceId"));
    exports.Set("version", Napi::Function::New(env, version, "version"));
    return exports;
}

}  // namespace
}  // namespace synods_node

// The macro wants a plain name at global scope.
static Napi::Object init_module(Napi::Env env, Napi::Object exports) {
    return synods_node::init(env, exports);
}

NODE_API_MODULE(synods, init_module)
