// The names of the members a record is made of, by level: the task's own,
// its "additional" object's, and the "transfer" and "detail" objects in that.
// The order of each list is the order of the fields in TaskFields.
#pragma once

#include <iterator>

#include "synology/tasks/task_record.h"

namespace synods {

enum TaskKey { kId, kTitle, kStatus, kType, kSize, kUsername, kAdditional };
inline constexpr Key kTaskKeys[] = {
    SYNODS_FIELD("id"),   SYNODS_FIELD("title"),    SYNODS_FIELD("status"),    SYNODS_FIELD("type"),
    SYNODS_FIELD("size"), SYNODS_FIELD("username"), SYNODS_FIELD("additional")};
enum AdditionalKey { kTransfer, kDetail };
inline constexpr Key kAdditionalKeys[] = {SYNODS_FIELD("transfer"), SYNODS_FIELD("detail")};
enum TransferKey { kDownloaded, kUploaded, kSpeedDown, kSpeedUp };
inline constexpr Key kTransferKeys[] = {
    SYNODS_FIELD("size_downloaded"), SYNODS_FIELD("size_uploaded"), SYNODS_FIELD("speed_download"),
    SYNODS_FIELD("speed_upload")};
enum DetailKey {
    kDestination,
    kCreateTime,
    kStartedTime,
    kCompletedTime,
    kUri,
    kErrorCode,
    kPeers,  // the four peer counts follow in record order
};
inline constexpr Key kDetailKeys[] = {SYNODS_FIELD("destination"),
                                      SYNODS_FIELD("create_time"),
                                      SYNODS_FIELD("started_time"),
                                      SYNODS_FIELD("completed_time"),
                                      SYNODS_FIELD("uri"),
                                      SYNODS_FIELD("error_code"),
                                      SYNODS_FIELD("connected_peers"),
                                      SYNODS_FIELD("connected_seeders"),
                                      SYNODS_FIELD("connected_leechers"),
                                      SYNODS_FIELD("total_peers")};

// Each list names the fields of its level, in their order.
static_assert(std::size(kTaskKeys) == std::size(TaskFields{}.top));
static_assert(std::size(kAdditionalKeys) == std::size(TaskFields{}.additional));
static_assert(std::size(kTransferKeys) == std::size(TaskFields{}.transfer));
static_assert(std::size(kDetailKeys) == std::size(TaskFields{}.detail));

}  // namespace synods
