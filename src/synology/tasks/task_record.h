// The flat record in which every download task is reported to the host, and
// the task in full: the record, then its files, trackers and peers.
//
// What a record holds is read once, here (read_record() and the entry
// readers); task_writer.h names its members in order and writes them.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>

#include "http_client/buffer.h"

namespace synods {

// A member's name.
struct Key {
    const char* name;
    std::size_t len;
};
#define SYNODS_FIELD(text)     \
    ::synods::Key {            \
        text, sizeof(text) - 1 \
    }

// A text of the reply, whole: a NUL in it is written as \u0000. It may hold
// bytes that are not UTF-8; writers replace them.
struct Text {
    const char* str;
    std::size_t len;
};

// A counter of a record, and its digits when the reply gave it as exactly
// the text that writing it gives (an integer of a plain task, read from its
// bytes): a writer may copy them rather than work them out again.
struct Counter {
    std::int64_t value = 0;
    Text digits{nullptr, 0};
};

// The 23 members of one record, in record order. The peer counts are
// clamped to 32 bits.
struct TaskRecord {
    Text id, title, status, type;
    Counter size_total, size_downloaded, size_uploaded, speed_download, speed_upload;
    Text destination, username;
    Counter create_time, started_time, completed_time;
    double progress;
    std::int64_t eta_seconds;
    double seed_ratio;
    Text error_detail, uri;
    Counter peers[4];
};

// One file of a task in full; index is its place in the NAS's list.
struct FileEntry {
    std::int64_t index;
    Text name;
    std::int64_t size, size_downloaded;
    double progress;
    Text priority;
};

struct TrackerEntry {
    Text url, status;
    std::int64_t seeds, peers, update_timer;
};

struct PeerEntry {
    Text address, agent;
    double progress;
    std::int64_t speed_download, speed_upload;
};

// A member's value as a record reads it: its kind, and its text or its
// integer (a negative one as its 64 bits).
struct FieldValue {
    enum class Kind : unsigned char { Absent, Text, Uint, Sint, Raw, Object, Other };
    Kind kind = Kind::Absent;
    // Text, Raw: the bytes, with len; Uint, Sint: their digits as the
    // reply has them when read from its bytes, else null.
    const char* str = nullptr;
    std::size_t len = 0;
    std::uint64_t bits = 0;  // Uint, Sint
};

// The members of a task that its record is made of, each the first member
// of its name: the task's own, those of its first "additional" object, and
// those of that one's first "transfer" and "detail" objects.
struct TaskFields {
    FieldValue top[7];         // id, title, status, type, size, username, additional
    FieldValue additional[2];  // transfer, detail
    FieldValue transfer[4];    // size_downloaded, size_uploaded, speed_download, speed_upload
    FieldValue detail[10];     // destination, the three times, uri, error_code, the peer counts
};

// The fields of any value; a non-object has none.
TaskFields fields_of(yyjson_val* task);
// Fields missing or of another kind give the record's defaults.
TaskRecord record_of(const TaskFields& fields);

// Any value, even null or a non-object, gives a record (of defaults).
TaskRecord read_record(yyjson_val* task);
FileEntry read_file(yyjson_val* file, std::size_t index);
TrackerEntry read_tracker(yyjson_val* tracker, std::size_t index);
PeerEntry read_peer(yyjson_val* peer, std::size_t index);

// The three lists of a task in full (additional.file, .tracker, .peer), each
// null unless it is an array.
struct DetailLists {
    yyjson_val* files;
    yyjson_val* trackers;
    yyjson_val* peers;
};
DetailLists read_detail_lists(yyjson_val* task);

}  // namespace synods
