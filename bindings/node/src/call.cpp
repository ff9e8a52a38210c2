#include "call.h"

#include <synods.h>

#include <utility>

#include "operations.h"

namespace synods_node {
namespace {

class CallWorker : public Napi::AsyncWorker {
  public:
    CallWorker(Napi::Env env, int session, const Operation& operation, Args args)
        : Napi::AsyncWorker(env, operation.name),
          deferred_(Napi::Promise::Deferred::New(env)),
          session_(session),
          operation_(operation),
          args_(std::move(args)) {}

    Napi::Promise promise() const { return deferred_.Promise(); }

  protected:
    // The worker thread: the library's error state is per thread, so the
    // session choice, the call and the copies all happen here, in one go.
    void Execute() override {
        if (ds_session_use(session_) != 0) {
            // Only a session its Client freed while this call waited for a
            // thread is refused here: the Client is closed.
            outcome_.number = -1;
            outcome_.error = "Not connected to NAS";
            outcome_.kind = DS_ERR_NOT_CONNECTED;
            return;
        }
        operation_.run(args_, outcome_);
        outcome_.error = ds_last_error();
        outcome_.kind = ds_last_error_kind();
        outcome_.code = ds_last_nas_code();
    }

    void OnOK() override {
        Napi::Env env = Env();
        Napi::Array result = Napi::Array::New(env, 4);
        if (outcome_.is_text) {
            result.Set(0u, Napi::String::New(env, outcome_.text));
        } else {
            result.Set(0u, Napi::Number::New(env, static_cast<double>(outcome_.number)));
        }
        result.Set(1u, Napi::String::New(env, outcome_.error));
        result.Set(2u, Napi::Number::New(env, outcome_.kind));
        result.Set(3u, Napi::Number::New(env, outcome_.code));
        deferred_.Resolve(result);
    }

    void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

  private:
    Napi::Promise::Deferred deferred_;
    int session_;
    const Operation& operation_;
    Args args_;
    Outcome outcome_;
};

}  // namespace

Napi::Promise queue_call(Napi::Env env, int session, const Operation& operation, Args args) {
    auto* worker = new CallWorker(env, session, operation, std::move(args));
    Napi::Promise promise = worker->promise();
    worker->Queue();  // the worker deletes itself once it has settled
    return promise;
}

}  // namespace synods_node
