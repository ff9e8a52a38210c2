// The reply byte area and the per-thread body buffer kept between replies.
#include "http_client/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace synods::http {

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Buffer::~Buffer() {
    std::free(data_);
}

bool Buffer::reserve(std::size_t bytes) {
    if (bytes >= SIZE_MAX - kSpare) return false;
    if (bytes + kSpare <= capacity_) return true;
    char* grown = static_cast<char*>(std::realloc(data_, bytes + kSpare));
    if (!grown) return false;
    data_ = grown;
    capacity_ = bytes + kSpare;
    return true;
}

char* Buffer::tail(std::size_t want) {
    if (capacity_ - size_ < want + kSpare || !data_) {
        if (want > SIZE_MAX - kSpare - 1 - size_) return nullptr;
        const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        if (!reserve(std::max(size_ + want, std::min(doubled, SIZE_MAX - kSpare - 1)))) {
            if (!reserve(size_ + want)) return nullptr;
        }
    }
    return data_ + size_;
}

void Buffer::clear_spare() {
    if (reserve(size_)) std::memset(data_ + size_, 0, kSpare);
}

bool Buffer::append(const char* bytes, std::size_t len) {
    char* at = tail(len);
    if (!at) return false;
    if (len) std::memcpy(at, bytes, len);
    size_ += len;
    return true;
}

void Buffer::erase_front(std::size_t bytes) {
    bytes = std::min(bytes, size_);
    if (bytes && size_ > bytes) std::memmove(data_, data_ + bytes, size_ - bytes);
    size_ -= bytes;
}

char* Buffer::release() {
    if (!reserve(size_)) return nullptr;
    data_[size_] = '\0';
    char* out = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

namespace {

struct KeptBody {
    static constexpr std::size_t kSlack = 4 * 1024 * 1024;
    static constexpr int kRemembered = 4;
    Buffer buf;
    std::size_t needs[kRemembered] = {};
    int next = 0;
};
thread_local KeptBody tl_body;

}  // namespace

Buffer take_body_buffer() {
    Buffer out = std::move(tl_body.buf);
    out.truncate(0);
    return out;
}

void keep_body_buffer(Buffer&& buf) {
    KeptBody& k = tl_body;
    k.needs[k.next] = buf.size();
    k.next = (k.next + 1) % KeptBody::kRemembered;
    std::size_t most = 0;
    for (std::size_t n : k.needs) most = std::max(most, n);
    if (buf.capacity() > most + KeptBody::kSlack) return;  // let go as buf ends
    if (buf.capacity() > k.buf.capacity()) k.buf = std::move(buf);
}

}  // namespace synods::http
