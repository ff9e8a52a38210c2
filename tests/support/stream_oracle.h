// What a listing's reply reads as, two ways: parsed whole as one document
// (the oracle), and through the task stream. The stream's tests and its fuzz
// target compare the two.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "synology/tasks/task_stream.h"

namespace oracle {

// The elements of data.tasks as written ("-" and the like for
// non-objects) and what the envelope says, or not parsed at all.
struct Outcome {
    bool parsed = false;
    std::vector<std::string> records;
    bool ok = false;
    int code = 0;
    bool operator==(const Outcome& o) const {
        return parsed == o.parsed && records == o.records && ok == o.ok && code == o.code;
    }
};

// Elements are written as tasks in full; with `records`, as the records a
// listing writes, and then the stream reads plain tasks from their bytes
// (the listing's way).
Outcome whole(const char* bytes, std::size_t len, bool records);
synods::TaskStream stream_into(Outcome& out, bool records);
// After the stream's last byte: out with the envelope read, or an outcome
// not parsed. rest, when given, takes the rest of the reply as written.
Outcome finished(synods::TaskStream& stream, Outcome& out, std::string* rest = nullptr);

}  // namespace oracle
