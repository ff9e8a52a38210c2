// Texts built for requests.
#include "synology/core/text_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "synods.h"
#include "synology/core/json_util.h"

namespace synods {

// Builds and tidies the texts that go into requests. strformat() and url_encode() return strings
// of their own, while the folder functions return a pointer into the caller's text, which must
// outlive it, or a literal.
std::string strformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        // The extra byte is for the terminator, which lands on the one the string already keeps.
        std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    }
    va_end(again);
    return out;
}

std::string url_encode(const char* text) {
    CharPtr encoded(http_url_encode(text));
    if (!encoded) throw std::bad_alloc();
    return std::string(encoded.get());
}

const char* without_leading_separators(const char* destination) {
    return destination ? destination + std::strspn(destination, "/\\") : nullptr;
}

const char* settle_destination(const char* destination) {
    const char* folder = without_leading_separators(destination);
    // "/video" gives "video"; "//" leaves nothing and gives "personal".
    return folder && *folder ? folder : "personal";
}

}  // namespace synods
