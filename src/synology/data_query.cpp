// Requests whose result is the reply's data, passed through, or its outcome.
#include "synology/data_query.h"

namespace synods {

namespace {

// Sends a GET with the session id added and turns the reply into a result text or a return code.
// query_data() and query_object() differ only in the flag that demands an object, while
// send_change() drops the reply and keeps the outcome. The two checks at the end record an
// argument error themselves, so callers just return their fallback.
const char* query(const Session& s, const std::string& path, const Texts& texts,
                  const char* refused, bool objects_only) {
    DocPtr doc;
    if (request_renewing(s, get_with_sid(path), texts, refused, doc) != 0) return kEmptyObject;
    yyjson_val* data = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "data");
    // A missing data member passes this test and becomes "{}" without an error, whereas a JSON
    // null is a value and is refused.
    if (objects_only && data && !yyjson_is_obj(data)) {
        set_error(Kind::Protocol, "%s: data is not an object", texts.parse);
        return kEmptyObject;
    }
    // The text is written into storage of the calling thread, so it outlives doc but not the
    // thread's next result.
    return write_result(data, kEmptyObject);
}

}  // namespace

const char* query_data(const Session& s, const std::string& path, const Texts& texts,
                       const char* refused) {
    return query(s, path, texts, refused, false);
}

const char* query_object(const Session& s, const std::string& path, const Texts& texts,
                         const char* refused) {
    return query(s, path, texts, refused, true);
}

int send_change(const Session& s, const std::string& path, const Texts& texts,
                const char* refused) {
    DocPtr doc;
    return request_renewing(s, get_with_sid(path), texts, refused, doc);
}

bool valid_page(int offset, int limit) {
    // A limit of 0 or -2 is refused; only -1 stands for no limit.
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
