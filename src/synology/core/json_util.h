// Owning handles for parsed and built JSON documents and malloc'd texts, and
// the small readers every reply goes through.
#pragma once

#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace synods {

// A document parsed in place points into the text it was read from, so the
// text goes with the document.
struct DocFree {
    char* text = nullptr;
    void operator()(yyjson_doc* d) {
        yyjson_doc_free(d);
        std::free(text);
        text = nullptr;
    }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc* d) const { yyjson_mut_doc_free(d); }
};
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using DocPtr = std::unique_ptr<yyjson_doc, DocFree>;
using MutDocPtr = std::unique_ptr<yyjson_mut_doc, MutDocFree>;
using CharPtr = std::unique_ptr<char, MallocFree>;

// Replies are read in place, taking text that is not UTF-8 (written out
// replaced) and numbers beyond a double's range (kept as their digits), so
// that one odd value never fails a whole reply.
constexpr yyjson_read_flag kReplyReadFlags =
    YYJSON_READ_INSITU | YYJSON_READ_ALLOW_INVALID_UNICODE | YYJSON_READ_BIGNUM_AS_RAW;

// The low 32 bits of a JSON integer, as status codes and peer counts are read.
int low32(yyjson_val* v);
int low32(std::uint64_t bits);

// First member of obj named key when obj is an object, else null.
yyjson_val* member(yyjson_val* obj, const char* key);
const char* string_member(yyjson_val* obj, const char* key);  // null unless a string

// The length of the text a parsed reply was read from.
std::size_t reply_text_size(const DocPtr& doc);

}  // namespace synods
