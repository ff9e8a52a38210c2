// The NAS's shared folders and the subfolders of a folder, through File Station.
#include <iterator>
#include <new>
#include <string>

#include "synology/core/operation.h"

namespace synods {

namespace {

// What one listing's entries hold.
struct Entries {
    const char* array;           // in the reply's data
    const char* const* strings;  // the entry's string members, in order; "isdir" follows
    std::size_t string_count;
};

constexpr const char* kShareStrings[] = {"name", "path", "desc"};
constexpr const char* kFolderStrings[] = {"name", "path"};

const Operation kListShares{&dsm::kFileList,
                            "list_share",
                            {"list shares", "HTTP list shares request failed",
                             "Failed to parse list shares JSON", file_error_str},
                            {"List shares failed"}};
const Operation kListFolders{&dsm::kFileList,
                             "list",
                             {"list folders", "HTTP list folders request failed",
                              "Failed to parse list folders JSON", file_error_str},
                             {"List folders in ", " failed"}};
const Entries kShares{"shares", kShareStrings, std::size(kShareStrings)};
const Entries kFolders{"files", kFolderStrings, std::size(kFolderStrings)};

// Every member is present whatever the element holds; the strings refer to
// the reply, which outlives the written result. Null when memory runs out.
yyjson_mut_val* build_entry(const Entries& kind, yyjson_mut_doc* out, yyjson_val* element) {
    yyjson_mut_val* entry = yyjson_mut_obj(out);
    for (std::size_t i = 0; entry && i < kind.string_count; ++i) {
        yyjson_val* text = member(element, kind.strings[i]);
        const bool given = yyjson_is_str(text);
        if (!yyjson_mut_obj_add_strn(out, entry, kind.strings[i], given ? yyjson_get_str(text) : "",
                                     given ? yyjson_get_len(text) : 0)) {
            return nullptr;
        }
    }
    if (!yyjson_mut_obj_add_bool(out, entry, "isdir", yyjson_is_true(member(element, "isdir")))) {
        return nullptr;
    }
    return entry;
}

// `params` follow the method; `subject` is what the refusal names.
const char* list_entries(const SessionValue& s, const Operation& op, const Entries& kind,
                         const std::string& params, const char* subject) {
    DocPtr reply;
    if (send_get(s, op, params, reply, subject) != 0) return kEmptyList;
    yyjson_val* root = yyjson_doc_get_root(reply.get());
    MutDocPtr out = new_result_doc();
    yyjson_mut_val* list = new_result_list(out.get());
    std::size_t i, n;
    yyjson_val* element;
    yyjson_arr_foreach(member(member(root, "data"), kind.array), i, n, element) {
        // An entry left out would pass a partial list off as whole.
        yyjson_mut_val* entry = build_entry(kind, out.get(), element);
        if (!entry || !yyjson_mut_arr_append(list, entry)) throw std::bad_alloc();
    }
    return write_result(out.get());
}

const char* list_shares() {
    SessionPtr s = open_operation();
    if (!s) return kEmptyList;
    return list_entries(*s, kListShares, kShares, "", "");
}

const char* list_folders(const char* share_path) {
    SessionPtr s = open_operation(share_path, "Share path cannot be empty");
    if (!s) return kEmptyList;
    // Built whole at any length: a path too long for a GET is refused, not cut.
    std::string folder = share_path[0] == '/' ? share_path : std::string("/") + share_path;
    return list_entries(*s, kListFolders, kFolders,
                        "&folder_path=" + url_encode(folder.c_str()) + "&filetype=dir", share_path);
}

}  // namespace

}  // namespace synods

using namespace synods;

SYNODS_API const char* ds_list_shares(void) {
    return guarded(kEmptyList, list_shares);
}

SYNODS_API const char* ds_list_folders(const char* share_path) {
    return guarded(kEmptyList, [&] { return list_folders(share_path); });
}
