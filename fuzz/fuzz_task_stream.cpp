// A listing's reply read as a stream against the same reply parsed whole, as
// listings were read before: the first input byte picks where the stream is
// cut in two (the second piece fed as the body's last, the first by the
// scanner), the rest is the reply. Both must parse or fail alike, hand over
// the same elements of data.tasks (written as the same records) and leave an
// envelope that answers as the whole reply does. The scanner alone, fed a
// byte at a time, must agree too. Each is done twice: with elements written
// as tasks in full, and as the records a listing writes, where plain tasks
// are read straight from their bytes.
#include <cstdint>

#include "fuzz_target.h"
#include "support/stream_oracle.h"

namespace {

using oracle::Outcome;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

Outcome streamed(const char* bytes, std::size_t len, std::size_t cut, bool records) {
    Outcome out;
    synods::TaskStream stream = oracle::stream_into(out, records);
    stream.feed(bytes, cut);
    stream.feed_last(bytes + cut, len - cut);
    return oracle::finished(stream, out);
}

Outcome scanned(const char* bytes, std::size_t len, bool records) {
    Outcome out;
    synods::TaskStream stream = oracle::stream_into(out, records);
    for (std::size_t i = 0; i < len; ++i) stream.feed(bytes + i, 1);
    return oracle::finished(stream, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const char* reply = reinterpret_cast<const char*>(data + 1);
    const std::size_t len = size - 1;
    const std::size_t cut = len ? data[0] % (len + 1) : 0;
    for (const bool records : {false, true}) {
        const Outcome expected = oracle::whole(reply, len, records);
        check(streamed(reply, len, cut, records) == expected);
        check(scanned(reply, len, records) == expected);
    }
    return 0;
}
