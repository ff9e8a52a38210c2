// The record and the task in full as JSON text: their members named once, in
// order (the emit functions), for any writer, and the library's writer, which
// puts the text straight into a buffer. A writer that builds a document of
// the same members must give the same bytes.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <cstdint>

#include "http_client/buffer.h"
#include "synology/tasks/task_record.h"

namespace synods {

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
void append_record(http::Buffer& out, const TaskRecord& record);
void append_task_details(http::Buffer& out, yyjson_val* task);

}  // namespace synods
