// The growable byte area replies are read into, and the calling thread's kept
// body buffer.
#pragma once

#include <cstddef>

namespace synods::http {

// A growable malloc'd byte area, so that a body can be handed on to
// http_response without another copy. Always leaves kSpare bytes after the
// held ones: room for a closing NUL, or for the padding a parser that works
// in place needs.
class Buffer {
  public:
    static constexpr std::size_t kSpare = 8;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Room for at least `bytes` bytes plus the spare ones; false when memory
    // runs out.
    bool reserve(std::size_t bytes);
    // Appends bytes (growing as needed); false when memory runs out.
    bool append(const char* bytes, std::size_t len);
    // The free space after the held bytes, at least `want` bytes of it
    // unless memory runs out (then null); commit() counts what was written.
    char* tail(std::size_t want);
    void commit(std::size_t written) { size_ += written; }
    void truncate(std::size_t size) { size_ = size; }
    void erase_front(std::size_t bytes);
    // Zeroes the spare bytes after the held ones.
    void clear_spare();
    // NUL-terminates and hands the bytes over; the buffer is empty after.
    char* release();

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The calling thread's body buffer, kept between replies so that a steady
// stream of them touches no new pages: a reader takes it (emptied) and the
// one who read the body through gives it back. A buffer far larger than the
// last few replies needed is let go instead.
Buffer take_body_buffer();
void keep_body_buffer(Buffer&& buf);

}  // namespace synods::http
