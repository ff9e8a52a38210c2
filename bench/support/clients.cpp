#include "support/clients.h"

#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/socket_util.h"

namespace bench {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// Called by libcurl for each chunk, so one body may take several calls. Returning anything but the
// full chunk size would make libcurl abort the transfer.
std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(bytes, size * count);
    return size * count;
}

}  // namespace

namespace {

// "Connection: close" matters to naive_get, which takes the server's close as the end of the
// reply. The path has to begin with a slash and be URL-encoded already, as it is pasted in
// unchanged.
std::string request_for(int port, const char* path) {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\n\r\n";
}

}  // namespace

// size counts the whole reply, head included. The result can exceed size when more bytes arrive
// with the last read, so a caller has to compare the two to notice a longer reply.
std::size_t floor_get(int port, const char* path, char* buffer, std::size_t capacity,
                      std::size_t size) {
    if (size > capacity) return 0;
    Fd fd = connect_loopback(port);
    const std::string request = request_for(port, path);
    if (!send_all(fd.get(), request.data(), request.size())) return 0;
    std::size_t got = 0;
    while (got < size) {
        // Here got < size <= capacity, so the room passed to recv is never zero and a return of 0
        // can only mean that the peer closed.
        const ssize_t n = recv(fd.get(), buffer + got, capacity - got, 0);
        if (n <= 0) return 0;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

namespace {

std::string kept_request_for(int port, const char* path) {
    return std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
}

}  // namespace

std::size_t floor_get_kept(int fd, int port, const char* path, char* buffer, std::size_t capacity,
                           std::size_t size) {
    if (size > capacity) return 0;
    const std::string request = kept_request_for(port, path);
    if (!send_all(fd, request.data(), request.size())) return 0;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, buffer + got, size - got, 0);
        if (n <= 0) return 0;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::size_t kept_reply_size(int fd, int port, const char* path) {
    const std::string request = kept_request_for(port, path);
    if (!send_all(fd, request.data(), request.size())) return 0;
    std::string got;
    char chunk[65536];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (head_end != std::string::npos && got.size() >= head_end + 4 + length)
            return head_end + 4 + length;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        got.append(chunk, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = got.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const std::size_t at = got.find("Content-Length: ");
            if (at == std::string::npos || at > head_end) return 0;
            length = std::stoul(got.substr(at + 16));
        }
    }
}

// Each early return leaves body null, even if bytes already holds part of a reply; callers test
// body, not size.
Received naive_get(int port, const char* path) {
    Received got;
    Fd fd = connect_loopback(port);
    const std::string request = request_for(port, path);
    if (!send_all(fd.get(), request.data(), request.size())) return got;
    std::size_t capacity = 0;
    for (;;) {
        // Keeps at least kReadSize free before each read. After a first read of 100 KiB only 156
        // KiB of the 256 are left, so the buffer doubles to 512 KiB.
        if (capacity - got.size < kReadSize) {
            capacity = capacity ? capacity * 2 : kReadSize;
            char* grown = static_cast<char*>(std::realloc(got.bytes.get(), capacity));
            if (!grown) return got;
            // realloc has already disposed of the old block, so the old pointer must be released
            // without freeing it; reset alone would free it twice. If realloc fails, the old block
            // still belongs to got.bytes.
            got.bytes.release();
            got.bytes.reset(grown);
        }
        const ssize_t n = recv(fd.get(), got.bytes.get() + got.size, capacity - got.size, 0);
        if (n < 0) return got;
        if (n == 0) break;
        got.size += static_cast<std::size_t>(n);
    }
    const std::string_view reply(got.bytes.get(), got.size);
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return got;
    // Skips the four bytes of the blank line. body points into the heap block, which stays where
    // it is when Received is moved, so it is valid as long as bytes is.
    got.body = got.bytes.get() + head_end + 4;
    got.body_len = got.size - head_end - 4;
    return got;
}

CurlClient::CurlClient(bool reuse, bool tls, bool session_cache)
    : curl_(curl_easy_init()), tls_(tls) {
    if (!curl_) throw std::runtime_error("curl_easy_init");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
    if (!reuse) {
        // Both options are needed: the first stops a request from taking up an existing
        // connection, the second closes the connection after the request.
        curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
    }
    if (tls) {
        // The server's certificate is made for the run; trust is not what is measured.
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl_, CURLOPT_SSL_SESSIONID_CACHE, session_cache ? 1L : 0L);
    }
}

CurlClient::~CurlClient() {
    curl_easy_cleanup(curl_);
}

bool CurlClient::get(int port, const char* path, std::string& body) {
    const std::string url =
        std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    // on_body appends, so text from an earlier call has to go first.
    body.clear();
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // The handle keeps this pointer after the call, so it is set anew for each request and never
    // used with an earlier caller's string.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl_);
    // Replaces whatever part of the body had arrived. Only transfer errors end here; an HTTP error
    // status still returns true with its body.
    if (rc != CURLE_OK) body = curl_easy_strerror(rc);
    return rc == CURLE_OK;
}

}  // namespace bench
