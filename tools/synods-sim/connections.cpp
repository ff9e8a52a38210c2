// The bounds on connections: how many at once, each one's deadlines, a request's size.
#include "connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace synods_sim {
namespace {

// Each connection's thread serves its requests whole, handlers included.
thread_local bool close_requested = false;

}  // namespace

bool ConnectionTable::admit(int fd) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (open_.size() >= max_ && !shed_longest_waiting()) return false;
    open_[fd] = Entry{true, Steady::now()};
    return true;
}

bool ConnectionTable::shed_longest_waiting() {
    auto longest = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->second.waiting &&
            (longest == open_.end() || it->second.since < longest->second.since)) {
            longest = it;
        }
    }
    if (longest == open_.end()) return false;
    // Its thread sees the end of the stream and closes it; the table forgets it now, so that
    // it never counts again and is never shut down twice.
    ::shutdown(longest->first, SHUT_RDWR);
    open_.erase(longest);
    return true;
}

void ConnectionTable::set_waiting(int fd, bool waiting) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end() || found->second.waiting == waiting) return;
    found->second = Entry{waiting, Steady::now()};
}

void ConnectionTable::close(int fd) {
    {
        // Out of the table before the number can be reused by another connection.
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(fd);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void ConnectionTable::stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& [fd, entry] : open_) ::shutdown(fd, SHUT_RDWR);
    open_.clear();
}

void ConnectionTable::thread_started() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
}

void ConnectionTable::thread_ended() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    threads_done_.notify_all();
}

void ConnectionTable::wait_for_threads() {
    std::unique_lock<std::mutex> lock(mutex_);
    threads_done_.wait(lock, [this] { return threads_ == 0; });
}

void ThreadPerConnection::enqueue(std::function<void()> serve) {
    table_.thread_started();
    std::thread([&table = table_, serve = std::move(serve)] {
        serve();
        table.thread_ended();
    }).detach();
}

void ThreadPerConnection::shutdown() {
    table_.stop();
    table_.wait_for_threads();
}

void end_connection_after(httplib::Response& reply) {
    // cpp-httplib adds its own "close" on a connection's last request; one is enough.
    if (!reply.has_header("Connection")) reply.set_header("Connection", "close");
    close_requested = true;
}

bool take_close_after_reply() {
    return std::exchange(close_requested, false);
}

}  // namespace synods_sim
