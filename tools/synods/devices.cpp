// The tool's own directory and the trusted device ids --remember-device keeps there.
#include "devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace synods_cli {
namespace {

// A line is "HOST<tab>PORT<tab>ACCOUNT<tab>DEVICE_ID": none of them holds a tab or a line end.
constexpr char kSeparator = '\t';

struct Entry {
    std::string host, port, account, device_id;
};

// Guards what is written: a tab or line end inside a field would shift the fields or split the
// line when it is read back.
bool fits_a_field(const std::string& text) {
    return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

// Fills the fields from left to right and may leave some overwritten when it fails, so callers
// look at entry only after true.
bool read_entry(const std::string& line, Entry& entry) {
    std::string* fields[] = {&entry.host, &entry.port, &entry.account, &entry.device_id};
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const bool last = i + 1 == std::size(fields);
        const std::size_t end = last ? line.size() : line.find(kSeparator, at);
        // For example, "nas<tab>bob<tab>id" runs out of tabs at the third field and is no entry.
        if (end == std::string::npos) return false;  // also the older lines without a port
        *fields[i] = line.substr(at, end - at);
        at = end + 1;
    }
    return true;
}

bool is_for(const Entry& entry, const Place& place) {
    return entry.host == place.host && entry.port == std::to_string(place.port) &&
           entry.account == place.account;
}

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Reads errno, so it must be called before anything else can change it.
std::runtime_error failure(const std::string& what, const std::string& path) {
    return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Makes the directory and its missing parents, private to the owner where new.
void make_directories(const std::string& directory) {
    // Starts at 1 to pass over a leading '/': "/home/u/.config" tries "/home", "/home/u", then the
    // whole. EEXIST is the usual answer for the upper ones.
    for (std::size_t at = 1; at != std::string::npos; ++at) {
        at = directory.find('/', at);
        const std::string part = directory.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw failure("create", part);
        if (at == std::string::npos) break;
    }
}

// Owns one descriptor and closes it on every way out, exceptions included; copying is barred
// because two owners would close it twice.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Writes `text` to a new file beside `path` and renames it over `path`, so that a reader
// never sees half a file.
void replace_file(const std::string& path, const std::string& text) {
    // The temporary name lies in the same directory because rename() cannot cross file systems.
    // mkstemp() writes the real name over the X's.
    std::string temporary = path + ".XXXXXX";
    File file(mkstemp(temporary.data()));
    if (file.get() < 0) throw failure("create", temporary);
    bool written = fchmod(file.get(), 0600) == 0;
    // write() may take less than it was given: if 60 of 100 bytes go out, the next round sends the
    // 40 from offset 60.
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t n = write(file.get(), text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    // An error may show only at close(), so it is checked before the rename puts the new file in
    // place. release() keeps the destructor from closing the descriptor again.
    written = written && close(file.release()) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        // The error is built before unlink(), which could change errno.
        const auto error = failure("write", path);
        unlink(temporary.c_str());
        throw error;
    }
}

}  // namespace

std::string config_directory() {
    // The test for '/' turns down an empty value as well as a relative one, and HOME is tried
    // next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/synods";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.config/synods";
    }
    return "";
}

std::string stored_device_id(const std::string& path, const Place& place) {
    Entry entry;
    for (const std::string& line : read_lines(path)) {
        // read_entry() must succeed first, or is_for() could compare fields left over from an
        // earlier line.
        if (read_entry(line, entry) && is_for(entry, place)) {
            return entry.device_id;
        }
    }
    return "";
}

void store_device_id(const std::string& path, const Place& place, const std::string& device_id) {
    if (!fits_a_field(place.host) || !fits_a_field(place.account) || !fits_a_field(device_id)) {
        throw std::runtime_error("cannot keep a device id for this host and account in " + path);
    }
    std::string text;
    Entry entry;
    // Drops every line for this place, so the one added below is its only one. Lines that do not
    // parse are carried over.
    for (const std::string& line : read_lines(path)) {
        if (read_entry(line, entry) && is_for(entry, place)) continue;
        text += line + '\n';
    }
    text += place.host + kSeparator + std::to_string(place.port) + kSeparator + place.account +
            kSeparator + device_id + '\n';
    const std::size_t slash = path.rfind('/');
    // A bare file name, or a file right under "/", has no directory to make.
    if (slash != std::string::npos && slash > 0) make_directories(path.substr(0, slash));
    replace_file(path, text);
}

}  // namespace synods_cli
