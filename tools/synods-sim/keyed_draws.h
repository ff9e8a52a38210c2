// Numbers drawn from a key instead of from a generator's position: what a task's peers or a
// keyword's search results look like depends on the seed and on them alone, never on what
// was drawn before, and costs nothing to keep.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace synods_sim {

class KeyedDraws {
  public:
    explicit KeyedDraws(std::initializer_list<std::uint64_t> key);

    std::uint64_t next();
    // Inclusive at both ends.
    std::int64_t between(std::int64_t low, std::int64_t high);
    // In [0, 1).
    double fraction();

  private:
    std::uint64_t state_ = 0;
};

// A text as a key (64-bit FNV-1a).
std::uint64_t text_key(std::string_view text);

}  // namespace synods_sim
