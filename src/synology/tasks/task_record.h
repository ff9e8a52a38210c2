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

// The 23 members of one record, in record order.
struct TaskRecord {
    Text id, title, status, type;
    std::int64_t size_total, size_downloaded, size_uploaded, speed_download, speed_upload;
    Text destination, username;
    std::int64_t create_time, started_time, completed_time;
    double progress;
    std::int64_t eta_seconds;
    double seed_ratio;
    Text error_detail, uri;
    std::int32_t peers[4];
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
