// The public header as a C++17 host sees it: strict warnings, C linkage.
#include <synods.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main() {
    int failures = 0;
    if (std::string(ds_version()) != SYNODS_VERSION_STRING ||
        std::string(SYNODS_VERSION_STRING) != EXPECTED_VERSION) {
        std::fprintf(stderr, "ds_version: %s, header: %s\n", ds_version(), SYNODS_VERSION_STRING);
        ++failures;
    }
    // Out-of-range values are refused with a message in the calling thread's error text.
    if (ds_set_timeout(0) != -1 ||
        std::string(ds_last_error()) != "Invalid timeout: 0 (must be between 1 and 300 seconds)") {
        std::fprintf(stderr, "ds_set_timeout(0): \"%s\"\n", ds_last_error());
        ++failures;
    }
    std::unique_ptr<char, decltype(&std::free)> encoded(http_url_encode(nullptr), &std::free);
    if (!encoded || encoded.get()[0] != '\0') {
        std::fprintf(stderr, "http_url_encode(NULL) is not empty\n");
        ++failures;
    }
    http_response response{};
    http_response_free(&response);
    http_response_free(nullptr);
    return failures == 0 ? 0 : 1;
}
