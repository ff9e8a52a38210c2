// The small readers every reply goes through.
#include "synology/core/json_util.h"

#include <cstdint>

namespace synods {

// Reads members and integers of parsed replies, giving null when an object or string is not what
// it should be, so lookups can be nested without checks between them.
yyjson_val* member(yyjson_val* obj, const char* key) {
    return yyjson_is_obj(obj) ? yyjson_obj_get(obj, key) : nullptr;
}

const char* string_member(yyjson_val* obj, const char* key) {
    yyjson_val* v = member(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

int low32(yyjson_val* v) {
    return low32(yyjson_get_uint(v));
}

int low32(std::uint64_t bits) {
    // Higher bits are dropped: 4294967402 reads as 106.
    return static_cast<int>(static_cast<std::uint32_t>(bits));
}

std::size_t reply_text_size(const DocPtr& doc) {
    return doc ? yyjson_doc_get_read_size(doc.get()) : 0;
}

}  // namespace synods
