// Feeds received bytes to the reply splitter (status line, header boundary,
// chunked decoding).
#include <cstdint>
#include <cstring>
#include <vector>

#include "http_client/http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    http_response resp{};
    if (synods::http::split_reply(bytes.data(), bytes.size(), &resp)) {
        // The body is always terminated one byte past its length.
        if (resp.body && resp.body[resp.body_len] != '\0') __builtin_trap();
        if (resp.body_len > size) __builtin_trap();
    }
    http_response_free(&resp);
    return 0;
}
