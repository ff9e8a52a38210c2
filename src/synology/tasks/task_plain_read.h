// The reader of plain tasks: the fields a record is made of, read straight
// from a task's bytes when it is in plain JSON, with no document.
#pragma once

#include <cstddef>

#include "synology/tasks/task_record.h"

namespace synods {

// Room for the decoded texts of one task that has escapes in them.
constexpr std::size_t kScratch = 64 * 1024;
struct PlainScratch {
    char bytes[kScratch];
};

// A task written in plain JSON (texts without control bytes and with no
// escape of a surrogate, integers of at most 18 digits, no reals, little
// nesting) read straight from its bytes, with no document, into out: its
// texts point into the bytes, or into scratch for those with escapes. p is
// at the task's "{". Returns the end of the task, or null when the bytes
// here do not hold one such task whole: yyjson reads it then, with the same
// result for a task this reads.
const char* read_plain_task(const char* p, const char* end, TaskFields& out, PlainScratch& scratch);

}  // namespace synods
