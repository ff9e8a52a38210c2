// Reply splitting, status line and chunked decoding: bytes in, record out.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http_client/http_internal.h"

namespace synods::http {

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a decimal number the way strtol does (leading white space, a sign,
// digits), but never past end; saturates instead of overflowing.
int read_status(const char* p, const char* end) {
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value < INT_MAX) value = value * 10 + (*p - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// Reads a chunk size the way strtoul with base 16 does (white space, a sign,
// an optional 0x), but never past end. Returns the end of the digits, or null
// when there is no digit.
const char* read_chunk_size(const char* p, const char* end, std::size_t* size) {
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
    const char* digits = p;
    std::size_t value = 0;
    bool overflow = false;
    for (int d; p < end && (d = hex_value(*p)) >= 0; ++p) {
        if (value > (SIZE_MAX - static_cast<std::size_t>(d)) / 16) overflow = true;
        value = value * 16 + static_cast<std::size_t>(d);
    }
    if (p == digits) return nullptr;
    *size = overflow ? SIZE_MAX : (negative ? 0 - value : value);
    return p;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
    }
    return false;
}

char* copy_bytes(const char* data, std::size_t len) {
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy) {
        if (len) std::memcpy(copy, data, len);
        copy[len] = '\0';
    }
    return copy;
}

}  // namespace

std::size_t decode_chunked(const char* raw, std::size_t raw_len, char* out) {
    const char* p = raw;
    const char* end = raw + raw_len;
    std::size_t n = 0;
    for (;;) {
        std::size_t size = 0;
        const char* digits_end = read_chunk_size(p, end, &size);
        if (!digits_end) break;
        // Skips chunk extensions and the CR of the size line.
        const void* lf = std::memchr(digits_end, '\n', static_cast<std::size_t>(end - digits_end));
        p = lf ? static_cast<const char*>(lf) + 1 : end;
        if (size == 0) break;
        std::size_t left = static_cast<std::size_t>(end - p);
        if (size > left) {
            std::memcpy(out + n, p, left);
            n += left;
            break;
        }
        std::memcpy(out + n, p, size);
        n += size;
        p += size;
        if (p == end) break;
        // A missing CR or LF after the data is tolerated.
        if (*p == '\r' && ++p == end) break;
        if (*p == '\n' && ++p == end) break;
    }
    out[n] = '\0';
    return n;
}

bool split_reply(const char* data, std::size_t len, http_response* out) {
    // The boundary search treats the reply as text, so it ends at a NUL byte.
    std::string_view text(data, strnlen(data, len));
    std::size_t head_len = text.find("\r\n\r\n");
    std::size_t boundary_len = 4;
    if (head_len == std::string_view::npos) {
        head_len = text.find("\n\n");
        boundary_len = 2;
    }
    if (head_len == std::string_view::npos) return false;

    out->headers = copy_bytes(data, head_len);
    if (len >= 7 && std::memcmp(data, "HTTP/1.", 7) == 0) {
        out->status_code = len > 9 ? read_status(data + 9, data + len) : 0;
    }

    const char* raw = data + head_len + boundary_len;
    std::size_t raw_len = len - head_len - boundary_len;
    bool chunked = out->headers && contains_ignoring_case(std::string_view(out->headers, head_len),
                                                          "transfer-encoding: chunked");
    char* decoded = chunked ? static_cast<char*>(std::malloc(raw_len + 1)) : nullptr;
    if (decoded) {
        out->body = decoded;
        out->body_len = decode_chunked(raw, raw_len, decoded);
    } else {
        out->body = copy_bytes(raw, raw_len);
        out->body_len = out->body ? raw_len : 0;
    }
    return true;
}

}  // namespace synods::http
