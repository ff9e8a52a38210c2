// The result a host writes from a reply body without synods, two ways, with
// no code of the library: the task records of a listing (the 23 members as
// the header documents them) or the data of the information.
//
// - document_result: "libcurl + yyjson document": the body parsed, a
//   mutable document of the result built, and yyjson's writer.
// - text_result: "libcurl + yyjson text": the body parsed in place, the
//   result written as text into a buffer that is reused from call to call
//   and sized from the body's length.
//
// Both read the replies of the simulator (counters as integers, texts as
// UTF-8); each side's output is checked equal to the library's before any
// timing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

enum class Reply { Info, Listing };

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// Null when the body is not a reply.
Text document_result(Reply kind, const char* body, std::size_t len);

// body must be writable with 4 bytes of room after len (they are zeroed);
// the result lives in out until the next call. Empty when the body is not
// a reply.
std::string_view text_result(Reply kind, char* body, std::size_t len, std::string& out);

}  // namespace bench
