// SYNO.FileStation.List: the shares and the folders below them.
#include <string>
#include <string_view>
#include <vector>

#include "api_internal.h"

namespace synods_sim::api {
namespace {

// The name is stored by reference, so it must view text that outlives the writing of the reply.
// The path is copied, because file_list_share passes a temporary string that is gone when this
// returns.
yyjson_mut_val* folder_entry(Call& call, std::string_view name, std::string_view path) {
    yyjson_mut_val* entry = yyjson_mut_obj(call.doc);
    yyjson_mut_obj_add_true(call.doc, entry, "isdir");
    add_text(call.doc, entry, "name", name);
    yyjson_mut_obj_add_strncpy(call.doc, entry, "path", path.data(), path.size());
    return entry;
}

}  // namespace

int file_list_share(Call& call) {
    return reply_listing(call, "shares", call.state.settings.shares, [&](const std::string& name) {
        return folder_entry(call, name, "/" + name);
    });
}

int file_list(Call& call) {
    const std::string* folder = param(call.request, "folder_path");
    const std::string* filetype = param(call.request, "filetype");
    if (!folder || folder->empty()) return kInvalidParameter;  // [NAS]
    if (filetype && *filetype != "dir" && *filetype != "file" && *filetype != "all") {
        return kInvalidParameter;  // [strict]
    }
    // Trailing slashes are dropped, so "/video/" is looked up as "/video". The loop stops at one
    // character, which keeps "/" whole and leaves path.front() below something to read.
    std::string_view path = *folder;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.front() != '/' || !folder_exists(call.state, path)) return kNoSuchFolder;  // [NAS]
    // The simulated shares hold folders only, so asking for files finds none.
    const auto found = filetype && *filetype == "file" ? std::vector<std::string_view>()
                                                       : subfolders(call.state, path);
    return reply_listing(call, "files", found, [&](std::string_view child) {
        // The name is what follows the last slash: in "/video/films" that slash is at index 6, so
        // the name starts at 7 and is "films".
        return folder_entry(call, child.substr(child.find_last_of('/') + 1), child);
    });
}

}  // namespace synods_sim::api
