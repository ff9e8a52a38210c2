// synods schedule: whether the NAS's download schedule is on, and switching it.
#include <synods.h>

#include <iostream>

#include "cli.h"
#include "json_read.h"

namespace synods_cli {
namespace {

struct Schedule {
    bool enabled = false;
    bool emule_enabled = false;
};

Schedule read_schedule(const char* text) {
    const Doc doc = parse_json(text);
    yyjson_val* root = yyjson_doc_get_root(doc.get());
    // A member that is missing or is not a boolean reads as off, since yyjson answers false for
    // both instead of failing.
    return {yyjson_get_bool(yyjson_obj_get(root, "enabled")),
            yyjson_get_bool(yyjson_obj_get(root, "emule_enabled"))};
}

const char* on_off(bool on) {
    return on ? "on" : "off";
}

void print_schedule(const Schedule& schedule) {
    std::cout << "Download schedule " << on_off(schedule.enabled) << " (eMule "
              << on_off(schedule.emule_enabled) << ")\n";
}

}  // namespace

int show_schedule(const Options& options) {
    NasLogin login(options);
    const char* text = checked(ds_schedule());
    if (options.json) {
        std::cout << text << '\n';
    } else {
        print_schedule(read_schedule(text));
    }
    return kOk;
}

int set_schedule(const Options& options, bool enabled, std::optional<bool> emule_enabled) {
    NasLogin login(options);
    // Without --emule, the eMule schedule stays as it is.
    const Schedule schedule{enabled, emule_enabled
                                         ? *emule_enabled
                                         : read_schedule(checked(ds_schedule())).emule_enabled};
    check_status(ds_set_schedule(schedule.enabled ? 1 : 0, schedule.emule_enabled ? 1 : 0));
    if (options.json) {
        std::cout << "{\"ok\":true,\"enabled\":" << (schedule.enabled ? "true" : "false")
                  << ",\"emule_enabled\":" << (schedule.emule_enabled ? "true" : "false") << "}\n";
    } else {
        print_schedule(schedule);
    }
    return kOk;
}

}  // namespace synods_cli
