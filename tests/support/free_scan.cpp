// Replaces free and realloc for the program that links this file; each
// forwards to the allocator underneath (the sanitizer's when there is one).
#include "support/free_scan.h"

#include <malloc.h>

#include <cstring>

extern "C" {
void __libc_free(void* ptr);
void* __libc_realloc(void* ptr, std::size_t size);
void __interceptor_free(void* ptr) __attribute__((weak));
void* __interceptor_realloc(void* ptr, std::size_t size) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* ptr) __attribute__((weak));
}

namespace {

// Plain values only: reading them must not allocate.
struct Scan {
    bool armed;
    char needle[256];
    std::size_t needle_len;
    std::size_t found;
};
thread_local Scan tl_scan;

#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

NOT_INSTRUMENTED std::size_t block_size(void* ptr) {
    return __sanitizer_get_allocated_size ? __sanitizer_get_allocated_size(ptr)
                                          : malloc_usable_size(ptr);
}

NOT_INSTRUMENTED void scan(void* ptr) {
    Scan& s = tl_scan;
    if (!s.armed || !ptr || s.needle_len == 0) return;
    s.armed = false;  // nothing below may be scanned in turn
    const std::size_t size = block_size(ptr);
    const auto* bytes = static_cast<const unsigned char*>(ptr);
    for (std::size_t i = 0; i + s.needle_len <= size; ++i) {
        if (bytes[i] == static_cast<unsigned char>(s.needle[0]) &&
            std::memcmp(bytes + i, s.needle, s.needle_len) == 0) {
            ++s.found;
            break;
        }
    }
    s.armed = true;
}

}  // namespace

namespace free_scan {

void arm(const std::string& needle) {
    Scan& s = tl_scan;
    s.needle_len = std::min(needle.size(), sizeof s.needle);
    std::memcpy(s.needle, needle.data(), s.needle_len);
    s.found = 0;
    s.armed = true;
}

std::size_t disarm() {
    tl_scan.armed = false;
    return tl_scan.found;
}

}  // namespace free_scan

extern "C" void free(void* ptr) {
    scan(ptr);
    if (__interceptor_free) {
        __interceptor_free(ptr);
    } else {
        __libc_free(ptr);
    }
}

extern "C" void* realloc(void* ptr, std::size_t size) {
    scan(ptr);
    return __interceptor_realloc ? __interceptor_realloc(ptr, size) : __libc_realloc(ptr, size);
}
