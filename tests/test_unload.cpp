// The shared library as a host that loads and unloads it at run time sees
// it (a plugin, a language binding): after dlclose(), nothing the library
// gave OpenSSL may be left for the host's own TLS, nor for a second load.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <openssl/ssl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_server.h"
#include "support/tls_server.h"

namespace {

constexpr const char* kLogin = R"({"success":true,"data":{"sid":"SID1"}})";

// The shared library opened with dlopen(), its functions found by name.
struct Loaded {
    void* handle = dlopen(SYNODS_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);

    template <class Fn>
    Fn* find(const char* name) const {
        return reinterpret_cast<Fn*>(dlsym(handle, name));
    }
};

// Where the library is mapped: its start and the end of its last segment.
struct Extent {
    std::uintptr_t start = 0;
    std::size_t size = 0;
};

Extent extent_of(const Loaded& lib) {
    Dl_info info{};
    Extent out;
    if (!dladdr(dlsym(lib.handle, "ds_version"), &info)) return out;
    out.start = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    dl_iterate_phdr(
        [](dl_phdr_info* phdr, std::size_t, void* data) {
            auto* e = static_cast<Extent*>(data);
            if (phdr->dlpi_addr != e->start) return 0;
            for (int i = 0; i < phdr->dlpi_phnum; ++i) {
                const ElfW(Phdr)& seg = phdr->dlpi_phdr[i];
                if (seg.p_type == PT_LOAD)
                    e->size = std::max<std::size_t>(e->size, seg.p_vaddr + seg.p_memsz);
            }
            return 1;
        },
        &out);
    return out;
}

// Unloads the library and, where it was unmapped, takes its addresses for
// memory nobody may run, so that a pointer into the old library faults
// instead of meeting the next load at the same place. A library that stays
// loaded keeps its addresses (the mapping then fails, harmlessly).
void unload(const Loaded& lib) {
    const Extent was = extent_of(lib);
    dlclose(lib.handle);
    if (was.size == 0) return;
    mmap(reinterpret_cast<void*>(was.start), was.size, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

// One HTTPS login on a thread of its own that then ends, as a host's worker
// would: a thread that ended holds nothing of the library any more.
void log_in_over_https(const Loaded& lib, const fake::Identity& id, int port) {
    auto set_tls = lib.find<int(int, const char*)>("ds_set_tls");
    auto connect = lib.find<int(const char*, int, const char*, const char*)>("ds_connect");
    auto last_error = lib.find<const char*()>("ds_last_error");
    if (!set_tls || !connect || !last_error) std::_Exit(2);
    std::thread([&] {
        if (set_tls(2, fake::fingerprint_of(id.cert.get()).c_str()) != 0) std::_Exit(3);
        if (connect("127.0.0.1", port, "admin", "pw") != 0) {
            std::fprintf(stderr, "login: %s\n", last_error());
            std::_Exit(4);
        }
    }).join();
}

enum class After { HostUsesTls, LoadedAgain };

// In a child process: load, log in over HTTPS, unload, then the host's own
// SSL_new and SSL_free, or a second load and HTTPS login. 0 when all went.
[[noreturn]] void load_use_unload(After after) {
    const fake::Identity id = fake::make_identity({{"IP:127.0.0.1"}});
    fake::FakeServer backend;
    backend.set_handler([](const fake::Request&) { return fake::json(kLogin); });
    fake::TlsServer server(id, backend.port());
    {
        Loaded lib;
        if (!lib.handle) std::_Exit(1);
        log_in_over_https(lib, id, server.port());
        unload(lib);
    }
    if (after == After::HostUsesTls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
        if (!ssl) std::_Exit(5);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    } else {
        Loaded lib;
        if (!lib.handle) std::_Exit(1);
        log_in_over_https(lib, id, server.port());
        unload(lib);
    }
    std::_Exit(0);
}

TEST(Unload, HostsTlsAfterTheLibraryWasUnloaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_use_unload(After::HostUsesTls), ::testing::ExitedWithCode(0), "");
}

TEST(Unload, LoadedAgainAfterItWasUnloaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_use_unload(After::LoadedAgain), ::testing::ExitedWithCode(0), "");
}

}  // namespace
