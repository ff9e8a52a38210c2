// An allocator shim for tests that fail allocations on purpose: malloc,
// calloc, realloc and operator new of the whole process go through it, and on
// a thread that armed it the allocation numbered `fail_at` fails (malloc
// returns null, operator new throws std::bad_alloc). Other threads (a fake
// server, the test framework) are counted and failed never.
//
// Only the test program that lists alloc_shim.cpp among its sources has the
// shim; it forwards to the sanitizer's allocator when there is one.
#pragma once

#include <cstddef>

namespace alloc_shim {

// Counts the calling thread's allocations from now on and fails the one
// numbered fail_at (from 1); 0 fails none.
void arm(std::size_t fail_at);
// Stops counting on the calling thread; returns how many allocations it made
// while armed.
std::size_t disarm();
// Whether the last armed stretch of the calling thread failed an allocation.
bool injected();

}  // namespace alloc_shim
