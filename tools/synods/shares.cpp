// synods shares and folders: the shared folders and a folder's subfolders as tables.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "entries.h"
#include "format.h"
#include "json_read.h"

namespace synods_cli {

namespace {

// Shares and folders share their shape: a list of entries, some columns of each.
int list_entries(const Options& options, const char* text,
                 const std::vector<std::pair<const char*, const char*>>& columns,
                 const char* none) {
    if (options.json) {
        print_json(text);
        return kOk;
    }
    const Doc doc = parse_json(text);
    Table table;
    for (const auto& column : columns) table.header.emplace_back(column.first);
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    while (yyjson_val* entry = yyjson_arr_iter_next(&iter)) {
        auto& row = table.rows.emplace_back();
        for (const auto& column : columns)
            row.push_back(terminal_safe(text_member(entry, column.second)));
    }
    std::cout << (table.rows.empty() ? std::string(none) + "\n" : render_table(table));
    return kOk;
}

}  // namespace

int list_shares(const Options& options) {
    NasLogin login(options);
    return list_entries(options, checked(ds_list_shares()),
                        {{"NAME", "name"}, {"PATH", "path"}, {"DESCRIPTION", "desc"}},
                        "No shared folders.");
}

int list_folders(const Options& options, const std::string& path) {
    NasLogin login(options);
    return list_entries(options, checked(ds_list_folders(path.c_str())),
                        {{"NAME", "name"}, {"PATH", "path"}}, "No folders.");
}

}  // namespace synods_cli
