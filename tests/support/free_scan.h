// A scan of memory as it goes back to the allocator: on a thread that armed
// it, every block that free() or realloc() releases is searched for a text,
// so a test can tell whether a secret was left in memory the process freed.
// Other threads (the fake servers, which record what they receive) are not
// scanned.
//
// Only the test program that lists free_scan.cpp among its sources has it.
#pragma once

#include <cstddef>
#include <string>

namespace free_scan {

// Searches every block the calling thread frees from now on for needle.
void arm(const std::string& needle);
// Stops; returns how many freed blocks held the needle.
std::size_t disarm();

}  // namespace free_scan
