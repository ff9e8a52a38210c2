// The calling thread's error text, its kind and the NAS's code: what every
// failure leaves for the host to read.
#pragma once

#include <exception>
#include <new>

#include "http_client/transport.h"
#include "synods.h"

namespace synods {

enum class Kind : int {
    Ok = DS_OK,
    Argument = DS_ERR_ARGUMENT,
    NotConnected = DS_ERR_NOT_CONNECTED,
    Transport = DS_ERR_TRANSPORT,
    Protocol = DS_ERR_PROTOCOL,
    Nas = DS_ERR_NAS,
    Memory = DS_ERR_MEMORY,
    Internal = DS_ERR_INTERNAL,
};

// The kind a host sees for a failure of the transport.
Kind kind_of(http::Fault fault);

void clear_error();
// Stores a failure. Control bytes of the text are written as \xNN; a text
// past 1023 bytes is cut there, or before, so that no character is split.
void set_error(Kind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Stores a refusal by the NAS with its code.
void set_nas_error(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* last_error();
Kind last_error_kind();
int last_nas_code();

// Runs fn and turns an exception into the operation's failure value with a
// message, so none leaves the library: running out of memory is kind memory,
// anything else is a fault of the library's own.
template <class R, class F>
R guarded(R failure, F&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        set_error(Kind::Memory, "Out of memory");
    } catch (const std::exception& e) {
        set_error(Kind::Internal, "Internal error: %s", e.what());
    } catch (...) {
        set_error(Kind::Internal, "Internal error: %s", "unknown exception");
    }
    return failure;
}

}  // namespace synods
