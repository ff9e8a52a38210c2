// Feeds received bytes to the reply splitter (status line, header boundary,
// chunked decoding).
#include <cstdint>
#include <cstring>
#include <memory>

#include "http_client/http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An owned copy of exactly the input's size; never null, like the
    // receive buffer it stands for, even when empty.
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    http_response resp{};
    if (synods::http::split_reply(bytes.get(), size, &resp)) {
        // The body is always terminated one byte past its length.
        if (resp.body && resp.body[resp.body_len] != '\0') __builtin_trap();
        if (resp.body_len > size) __builtin_trap();
    }
    http_response_free(&resp);
    return 0;
}
