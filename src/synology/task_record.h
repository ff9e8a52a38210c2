// The flat record in which every download task is reported to the host, and
// the task in full: the record, then its files, trackers and peers.
//
// What a record holds is read once (read_record() and the entry readers) and
// its members are named once, in order (the emit functions), for any writer.
// The library's writer puts the text straight into a buffer; a writer that
// builds a document of the same members must give the same bytes.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>

#include "http_client/reply_parser.h"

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

// The bytes an object of `members` members and texts of `text_bytes` bytes
// can take at most when written: every text byte may become a six-byte
// escape, every number its longest form.
constexpr std::size_t kMemberFrame = 4 + 18 + 40;
inline std::size_t object_room(std::size_t members, std::size_t text_bytes) {
    return members * kMemberFrame + 2 + 6 * text_bytes;
}
// Writes d as yyjson writes a real, byte for byte (the shortest digits that
// read back as d), into out (at least 40 bytes); returns the end.
char* write_real(char* out, double d);

std::size_t room_of(const TaskRecord& r);
std::size_t room_of(const FileEntry& f);
std::size_t room_of(const TrackerEntry& t);
std::size_t room_of(const PeerEntry& p);

// A writer (Out) takes: open_object(room), close_object(), open_list(key),
// close_list(), text(key, Text), number(key, int64), fraction(key, double).

template <class Out>
void emit_members(Out& out, const TaskRecord& r) {
    out.text(SYNODS_FIELD("id"), r.id);
    out.text(SYNODS_FIELD("title"), r.title);
    out.text(SYNODS_FIELD("status"), r.status);
    out.text(SYNODS_FIELD("type"), r.type);
    out.number(SYNODS_FIELD("size_total"), r.size_total);
    out.number(SYNODS_FIELD("size_downloaded"), r.size_downloaded);
    out.number(SYNODS_FIELD("size_uploaded"), r.size_uploaded);
    out.number(SYNODS_FIELD("speed_download"), r.speed_download);
    out.number(SYNODS_FIELD("speed_upload"), r.speed_upload);
    out.text(SYNODS_FIELD("destination"), r.destination);
    out.text(SYNODS_FIELD("username"), r.username);
    out.number(SYNODS_FIELD("create_time"), r.create_time);
    out.number(SYNODS_FIELD("started_time"), r.started_time);
    out.number(SYNODS_FIELD("completed_time"), r.completed_time);
    out.fraction(SYNODS_FIELD("progress"), r.progress);
    out.number(SYNODS_FIELD("eta_seconds"), r.eta_seconds);
    out.fraction(SYNODS_FIELD("seed_ratio"), r.seed_ratio);
    out.text(SYNODS_FIELD("error_detail"), r.error_detail);
    out.text(SYNODS_FIELD("uri"), r.uri);
    out.number(SYNODS_FIELD("connected_peers"), r.peers[0]);
    out.number(SYNODS_FIELD("connected_seeders"), r.peers[1]);
    out.number(SYNODS_FIELD("connected_leechers"), r.peers[2]);
    out.number(SYNODS_FIELD("total_peers"), r.peers[3]);
}

template <class Out>
void emit_members(Out& out, const FileEntry& f) {
    out.number(SYNODS_FIELD("index"), f.index);
    out.text(SYNODS_FIELD("name"), f.name);
    out.number(SYNODS_FIELD("size"), f.size);
    out.number(SYNODS_FIELD("size_downloaded"), f.size_downloaded);
    out.fraction(SYNODS_FIELD("progress"), f.progress);
    out.text(SYNODS_FIELD("priority"), f.priority);
}

template <class Out>
void emit_members(Out& out, const TrackerEntry& t) {
    out.text(SYNODS_FIELD("url"), t.url);
    out.text(SYNODS_FIELD("status"), t.status);
    out.number(SYNODS_FIELD("seeds"), t.seeds);
    out.number(SYNODS_FIELD("peers"), t.peers);
    out.number(SYNODS_FIELD("update_timer"), t.update_timer);
}

template <class Out>
void emit_members(Out& out, const PeerEntry& p) {
    out.text(SYNODS_FIELD("address"), p.address);
    out.text(SYNODS_FIELD("agent"), p.agent);
    out.fraction(SYNODS_FIELD("progress"), p.progress);
    out.number(SYNODS_FIELD("speed_download"), p.speed_download);
    out.number(SYNODS_FIELD("speed_upload"), p.speed_upload);
}

template <class Out, class Entry>
void emit_object(Out& out, const Entry& entry) {
    out.open_object(room_of(entry));
    emit_members(out, entry);
    out.close_object();
}

// The objects of a list; elements that are not objects are skipped.
template <class Out, class Read>
void emit_list(Out& out, Key name, yyjson_val* list, Read read) {
    out.open_list(name);
    std::size_t i, n;
    yyjson_val* element;
    yyjson_arr_foreach(list, i, n, element) {
        if (yyjson_is_obj(element)) emit_object(out, read(element, i));
    }
    out.close_list();
}

template <class Out>
void emit_record(Out& out, yyjson_val* task) {
    emit_object(out, read_record(task));
}

// The record's 23 members, then "files", "trackers" and "peers".
template <class Out>
void emit_details(Out& out, yyjson_val* task) {
    const TaskRecord r = read_record(task);
    out.open_object(room_of(r));
    emit_members(out, r);
    const DetailLists lists = read_detail_lists(task);
    emit_list(out, SYNODS_FIELD("files"), lists.files, read_file);
    emit_list(out, SYNODS_FIELD("trackers"), lists.trackers, read_tracker);
    emit_list(out, SYNODS_FIELD("peers"), lists.peers, read_peer);
    out.close_object();
}

// Append the record, or the task in full, as minified JSON text. Running out
// of memory throws std::bad_alloc, so no partial record is ever written.
void append_flattened_task(http::Buffer& out, yyjson_val* task);
void append_task_details(http::Buffer& out, yyjson_val* task);

}  // namespace synods
