// A listing's reply read as a stream: each element of data.tasks is found by
// a small scanner as its bytes arrive, parsed alone and handed over at once,
// so that no document of the whole reply is ever built.
//
// What is left when the elements are taken out (the envelope, the rest of
// data, the task list as "[]") is parsed as one small document at the end:
// it answers `success` and `error.code` exactly as the whole reply would,
// wherever they stand. A reply is read iff yyjson would read it whole: every
// element is parsed by yyjson (or, for a plain task, by a reader that takes
// only what yyjson takes alike), the rest too, and the scanner checks the
// commas between elements.
#pragma once

#include <yyjson.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "http_client/buffer.h"
#include "synology/core/json_util.h"
#include "synology/tasks/task_plain_read.h"
#include "synology/tasks/task_record.h"

namespace synods {

class TaskStream {
  public:
    // Called once for each element of data.tasks, whatever its type, in
    // order; the value lives until the call returns. It may throw.
    using Visit = void (*)(void* context, yyjson_val* element);
    // Called in its place for an element that is a task in plain JSON (see
    // read_plain_task), when given: the fields read straight from
    // its bytes, with no document. It may throw.
    using VisitFields = void (*)(void* context, const TaskFields& task);

    TaskStream(Visit visit, void* context, VisitFields visit_fields = nullptr)
        : visit_(visit), visit_fields_(visit_fields), context_(context) {}
    TaskStream(const TaskStream&) = delete;
    TaskStream& operator=(const TaskStream&) = delete;

    // The next bytes of the body, in any pieces. An element whose bytes are
    // all in one piece is read from it at once (by the plain-task reader or
    // by yyjson, which finds its end as it parses it), which spares the
    // scanner its bytes; one cut by a piece's end is followed by the scanner. False once the bytes
    // can no longer be read as JSON; more bytes change nothing then.
    bool feed(const char* bytes, std::size_t len);

    // As feed(), for bytes that are the last of the body (so an element may
    // end with them).
    bool feed_last(const char* bytes, std::size_t len);

    // After the last byte: the rest of the reply as a document (the reply
    // with the elements of data.tasks left out), or null with *error set.
    DocPtr finish(yyjson_read_err* error);

  private:
    enum class Key { None, Data, Tasks };
    // Where the scanner stands relative to data.tasks.
    enum class Place { Outside, InList, InElement };

    void fail(const char* why);
    const char* scan_outside(const char* p, const char* end);
    const char* scan_list(const char* p, const char* end);
    const char* scan_element(const char* p, const char* end);
    const char* scan_string(const char* p, const char* end, bool keep_key);
    void open(char bracket);
    bool close(char bracket);
    void end_element();
    const char* take_element(const char* p, const char* end);
    yyjson_doc* parse_element(std::size_t len, yyjson_read_flag flags, yyjson_read_err* error);

    Visit visit_;
    VisitFields visit_fields_;
    void* context_;
    TaskFields fields_;
    std::unique_ptr<PlainScratch> scratch_;  // made on the first plain task

    std::vector<char> open_;  // the brackets open, outermost first
    Place place_ = Place::Outside;
    bool in_string_ = false;
    bool escaped_ = false;
    // A key of the root or of the first data object is kept (decoded
    // enough to compare) to find data.tasks; the first of each name counts.
    bool keep_key_ = false;
    std::vector<char> key_;
    Key pending_ = Key::None;  // the name looked for that the last string spelled
    bool colon_ = false;       // and the colon after it came
    bool data_seen_ = false;
    bool tasks_seen_ = false;
    std::size_t data_depth_ = 0;  // depth of the first data object, 0: none
    // Between elements: whether one is due (after "[" or ","), and whether
    // a comma is (after an element).
    bool want_element_ = true;
    bool after_comma_ = false;
    bool scalar_ = false;  // the element is a number, literal or string at top
    std::size_t element_depth_ = 0;
    bool failed_ = false;
    bool last_ = false;             // the bytes fed are the body's last
    std::size_t element_size_ = 0;  // of the last element taken whole
    yyjson_read_err failure_{};

    http::Buffer rest_;     // the reply without the elements
    http::Buffer element_;  // the element being read
    std::vector<char> pool_;
};

}  // namespace synods
