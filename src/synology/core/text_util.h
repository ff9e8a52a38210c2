// Texts built for requests: printf into a string, percent-encoding, and the
// rule for destination folders.
#pragma once

#include <string>

namespace synods {

// printf into a std::string of the size it needs.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Percent-encoded text. Running out of memory throws std::bad_alloc rather
// than sending a field empty, which would act on the wrong thing.
std::string url_encode(const char* text);

// The folder without its leading slashes and backslashes; null stays null.
const char* without_leading_separators(const char* destination);
// The same, where nothing left (or null) is "personal".
const char* settle_destination(const char* destination);

}  // namespace synods
