// Requests whose result is the reply's data, passed through, or its outcome.
#include "synology/data_query.h"

namespace synods {

// Both senders give request_renewing a path without a session id, because the id is added for the
// session that is sent on, which may be a renewed one. The reply is freed with doc on return.
const char* query_data(const Session& s, const std::string& path, const Texts& texts,
                       const char* refused) {
    DocPtr doc;
    if (request_renewing(s, get_with_sid(path), texts, refused, doc) != 0) return kEmptyObject;
    return write_result(yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data"), kEmptyObject);
}

int send_change(const Session& s, const std::string& path, const Texts& texts,
                const char* refused) {
    DocPtr doc;
    return request_renewing(s, get_with_sid(path), texts, refused, doc);
}

// The pair (0, -1) passes, while (0, 0) and (-1, 10) store the argument error.
bool valid_page(int offset, int limit) {
    if (offset >= 0 && (limit >= 1 || limit == -1)) return true;
    set_error(Kind::Argument, "Invalid offset or limit");
    return false;
}

bool given(const char* text, const char* message) {
    if (text && *text) return true;
    set_error(Kind::Argument, "%s", message);
    return false;
}

}  // namespace synods
