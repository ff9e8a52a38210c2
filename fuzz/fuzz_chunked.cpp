// Feeds a raw body to the chunked decoder, which must never write past
// raw length + 1 bytes.
#include <cstdint>
#include <memory>

#include "http_client/http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> out(new char[size + 1]);
    size_t n = synods::http::decode_chunked(reinterpret_cast<const char*>(data), size, out.get());
    if (n > size || out[n] != '\0') __builtin_trap();
    return 0;
}
