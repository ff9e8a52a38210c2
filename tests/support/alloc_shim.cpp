// Replaces malloc, calloc, realloc and operator new/delete for the program
// that links this file. Each forwards to the allocator underneath: the
// sanitizer's interceptor when the program runs under AddressSanitizer
// (gcc's runtime exports it, clang's is linked in), else glibc's own.
#include "support/alloc_shim.h"

#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __interceptor_malloc(std::size_t size) __attribute__((weak));
void* __interceptor_calloc(std::size_t count, std::size_t size) __attribute__((weak));
void* __interceptor_realloc(void* ptr, std::size_t size) __attribute__((weak));
}

namespace {

// Plain values only: reading them must not allocate, nor run a constructor.
struct Arming {
    bool armed;
    bool injected;
    std::size_t count;
    std::size_t fail_at;
};
thread_local Arming tl_arming;

// The sanitizer's own start-up allocates before its shadow memory exists, so
// the code that reads the arming must not be instrumented.
#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

// True when this allocation is the one to fail.
NOT_INSTRUMENTED bool fail_this_one() {
    Arming& a = tl_arming;
    if (!a.armed) return false;
    ++a.count;
    if (a.count != a.fail_at) return false;
    a.injected = true;
    return true;
}

void* real_malloc(std::size_t size) {
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

void* real_calloc(std::size_t count, std::size_t size) {
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

void* real_realloc(void* ptr, std::size_t size) {
    return __interceptor_realloc ? __interceptor_realloc(ptr, size) : __libc_realloc(ptr, size);
}

void* new_or_throw(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        void* p = fail_this_one() ? nullptr : real_malloc(size);
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* new_or_null(std::size_t size) noexcept {
    try {
        return new_or_throw(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace alloc_shim {

NOT_INSTRUMENTED void arm(std::size_t fail_at) {
    tl_arming = Arming{true, false, 0, fail_at};
}

NOT_INSTRUMENTED std::size_t disarm() {
    tl_arming.armed = false;
    return tl_arming.count;
}

NOT_INSTRUMENTED bool injected() {
    return tl_arming.injected;
}

}  // namespace alloc_shim

extern "C" void* malloc(std::size_t size) {
    if (fail_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (fail_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_calloc(count, size);
}

extern "C" void* realloc(void* ptr, std::size_t size) {
    if (fail_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(ptr, size);
}

// operator new takes from malloc's allocator underneath (so delete is free,
// also under AddressSanitizer, which would otherwise pair its own new with
// its own delete), and is counted once.
void* operator new(std::size_t size) {
    return new_or_throw(size);
}
void* operator new[](std::size_t size) {
    return new_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return new_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return new_or_null(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
