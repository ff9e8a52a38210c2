// What people type, checked and read: numbers within bounds, status words, URL lists and
// title patterns. Pure text in, values or messages out, so they can be tested on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synods_cli {

// The range a number option takes; `unit` names what it counts ("KB/s"), or is null.
struct Bounds {
    double min;
    double max;
    const char* unit = nullptr;
    bool whole = true;  // an integer, not a decimal fraction
};

// What is wrong with `text` as a number for `option` within `bounds`, in words a person reads
// ("--down must be 0 or more (KB/s)"); nothing when it is fine. Never echoes the text, which
// may be any length.
std::optional<std::string> number_problem(const std::string& option, std::string_view text,
                                          const Bounds& bounds);

// Whole numbers from 1 parted by commas or blanks ("1,3 4"), as typed at a prompt; none for
// an empty or blank text; nothing when a word is not such a number.
std::optional<std::vector<int>> number_list(std::string_view text);

// The candidate nearest to `word` for "did you mean": at most two edits away (a swap of two
// neighbours counts one) and fewer than the word's length; the first of equals; nothing when
// none is that near.
std::optional<std::string> nearest_word(const std::string& word,
                                        const std::vector<std::string>& candidates);

// The task states the NAS reports, for --status and its message.
const std::vector<std::string>& status_words();
// The first word of a --status filter (words parted by commas, semicolons, bars or spaces)
// that is no task state nor "all"; nothing when all are known.
std::optional<std::string> unknown_status(std::string_view filter);

// The URLs of a list file: one per line (LF, CR LF or CR), surrounding blanks dropped, a UTF-8
// BOM at the start dropped; blank lines skipped; a '#' at a line's start or after white space
// starts a comment (one inside a URL, "x.iso#frag", does not).
std::vector<std::string> url_lines(std::string_view text);

// The schemes of the URLs the NAS takes, for `add` and its message.
const std::vector<std::string>& url_schemes();
// Whether `text` starts with one of url_schemes() and ':', letter case ignored.
bool is_url_the_nas_takes(std::string_view text);

// ASCII letters in lower case.
std::string lower_case(std::string_view text);

// Shell-style pattern (*, ?, [...]) against a title, letter case ignored.
bool title_matches(const std::string& pattern, const std::string& title);

}  // namespace synods_cli
