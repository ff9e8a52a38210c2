// The flat record in which every download task is reported to the host.
#pragma once

#include <yyjson.h>

#include "http_client/reply_parser.h"

namespace synods {

// Builds the 23-member record of one task of a listing or lookup reply in doc,
// unattached. Its strings refer to the reply's own text, so doc must be
// written before the reply is freed. Null when doc is null or the object
// cannot be allocated; any task value, even null or a non-object, gives a
// record.
yyjson_mut_val* build_flattened_task_val(yyjson_mut_doc* doc, yyjson_val* task);

// Appends the same record as minified JSON text, byte for byte what writing
// build_flattened_task_val()'s value gives, without building it. False when
// memory runs out (out then holds part of a record).
bool append_flattened_task(http::Buffer& out, yyjson_val* task);

}  // namespace synods
