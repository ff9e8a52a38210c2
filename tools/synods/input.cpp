// What people type, checked: numbers in bounds, status words, URL lists, title patterns.
#include "input.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace synods_cli {
namespace {

std::string number_text(double value) {
    char text[32];
    // Fifteen significant digits keep whole bounds free of an exponent: 2147483647 prints as such,
    // where plain %g would give 2.14748e+09. Trailing zeros are dropped, so 0.5 stays "0.5".
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Below the least, a bound as high as an int goes is no news to a person: "0 or more".
std::string range_words(const Bounds& b, double value) {
    // With bounds 1 to INT_MAX, 0 gives "must be 1 or more", but 3000000000 gives "must be between
    // 1 and 2147483647", since the short form would not explain why a large number is refused.
    const bool only_least = value < b.min && b.max >= static_cast<double>(INT_MAX);
    std::string words =
        only_least ? "must be " + number_text(b.min) + " or more"
                   : "must be between " + number_text(b.min) + " and " + number_text(b.max);
    if (b.unit != nullptr) words += std::string(" (") + b.unit + ")";
    return words;
}

// The value of a plain decimal number ("12", "-3", "0.5"; no exponent, no hex, no blanks), or
// nothing when it is not one. Huge numbers come back as infinity.
std::optional<double> decimal_value(std::string_view text, bool whole) {
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    if (whole && point != std::string_view::npos) return std::nullopt;
    // Without a point, `point` is npos and this takes the whole text. With "1.2.3" the rest after
    // the first point is "2.3", which fails the digit test below.
    const std::string_view before = digits.substr(0, point);
    const std::string_view after =
        point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Digits are required before the point and, by the next test, after it: ".5", "5.", "-" and
    // "+5" are all refused.
    if (before.empty() || !all_digits(before) || !all_digits(after)) return std::nullopt;
    if (point != std::string_view::npos && after.empty()) return std::nullopt;
    // strtod() needs a terminated string, which a string_view does not promise, hence the copy. It
    // reads the original text, so the minus sign removed above counts again.
    return std::strtod(std::string(text).c_str(), nullptr);
}

bool is_separator(char c) {
    // The cast matters: isspace() is undefined for negative values, which the bytes of UTF-8 text
    // can be where char is signed.
    return c == ',' || c == ';' || c == '|' || std::isspace(static_cast<unsigned char>(c));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's characters, valid only as long as they are; a text of nothing
// but white space becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> number_problem(const std::string& option, std::string_view text,
                                          const Bounds& bounds) {
    const std::optional<double> value = decimal_value(text, bounds.whole);
    if (!value) return option + (bounds.whole ? " must be a whole number" : " must be a number");
    // Infinity from an overlong number fails the upper bound like other values that are too high,
    // so it needs no case of its own.
    if (!(*value >= bounds.min && *value <= bounds.max))
        return option + " " + range_words(bounds, *value);
    return std::nullopt;
}

// Numbers parted by commas or white space, in the order given and with repeats kept: "3, 5 5"
// gives 3, 5, 5. One bad word refuses the whole list, while a text without words gives an empty
// list, not nullopt; callers must tell the two apart.
std::optional<std::vector<int>> number_list(std::string_view text) {
    std::vector<int> numbers;
    std::size_t at = 0;
    const auto parting = [](char c) {
        return c == ',' || std::isspace(static_cast<unsigned char>(c));
    };
    while (at < text.size()) {
        while (at < text.size() && parting(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !parting(text[end])) ++end;
        if (end > at) {
            const std::string_view word = text.substr(at, end - at);
            if (number_problem("", word, {1, INT_MAX})) return std::nullopt;
            // stoi() cannot overflow here, as the word has just been checked to lie within 1 to
            // INT_MAX.
            numbers.push_back(std::stoi(std::string(word)));
        }
        at = end;
    }
    return numbers;
}

namespace {

// Edits from one text to the other: insertions, deletions, substitutions and swaps of two
// neighbours (the optimal string alignment distance).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
    // extra row and column stand for the empty beginning, reached by i deletions or j insertions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit, not two substitutions. For "puase" and
            // "pause", at i = 3 and j = 3 the pairs "ua" and "au" cross, so the cell becomes
            // d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

// The closest candidate within two edits, the first one on a tie. Only `word` is lowered, so
// candidates must be lower case to match exactly.
std::optional<std::string> nearest_word(const std::string& word,
                                        const std::vector<std::string>& candidates) {
    constexpr std::size_t kFarthest = 2;
    std::optional<std::string> nearest;
    std::size_t best = kFarthest + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = edit_distance(lower_case(word), candidate);
        // The second test keeps short words from matching by being replaced entirely: "ls" is two
        // edits from "rm", but 2 is not less than its length, so nothing is suggested.
        if (distance < best && distance < word.size()) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

// Built on first use and kept until the program ends, so the reference stays valid. Entries must
// be lower case, because unknown_status() lowers what was typed before comparing.
const std::vector<std::string>& status_words() {
    static const std::vector<std::string> words = {
        "waiting", "downloading",         "paused",     "finishing", "finished", "hash_checking",
        "seeding", "filehosting_waiting", "extracting", "error"};
    return words;
}

// Returns the first word that is neither "all" nor a status, spelled as typed so that a message
// can quote it. An empty filter, or one of separators only, has no unknown word.
std::optional<std::string> unknown_status(std::string_view filter) {
    std::size_t at = 0;
    while (at < filter.size()) {
        while (at < filter.size() && is_separator(filter[at])) ++at;
        std::size_t end = at;
        while (end < filter.size() && !is_separator(filter[end])) ++end;
        if (end > at) {
            const std::string word = lower(filter.substr(at, end - at));
            bool known = word == "all";
            for (const auto& status : status_words()) known = known || word == status;
            if (!known) return std::string(filter.substr(at, end - at));
        }
        at = end;
    }
    return std::nullopt;
}

namespace {

// The line up to a comment: '#' at its start or after white space.
std::string_view before_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
            return line.substr(0, i);
        }
    }
    return line;
}

}  // namespace

std::vector<std::string> url_lines(std::string_view text) {
    std::vector<std::string> urls;
    // A UTF-8 byte order mark, which some editors write, would otherwise become part of the first
    // URL.
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    while (!text.empty()) {
        // CR and LF each end a line, so CRLF leaves an empty line between the two, which is
        // skipped below. The last line may lack an ending: npos is then held to the text's size,
        // and so is the step past it, since remove_prefix() must not exceed the size.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view url = trimmed(before_comment(text.substr(0, end)));
        if (!url.empty()) urls.emplace_back(url);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return urls;
}

const std::vector<std::string>& url_schemes() {
    static const std::vector<std::string> schemes = {
        "http", "https", "ftp", "ftps", "sftp", "thunder", "flashget", "qqdl", "ed2k", "magnet"};
    return schemes;
}

// Judges only what stands before the first colon, in either case: "Magnet:?xt=1" is accepted, and
// "nas.local:5000" is not, as "nas.local" is no known scheme.
bool is_url_the_nas_takes(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = lower(text.substr(0, colon));
    const auto& known = url_schemes();
    return std::find(known.begin(), known.end(), scheme) != known.end();
}

std::string lower_case(std::string_view text) {
    return lower(text);
}

// The shell pattern must cover the whole title: "foo" does not match "foo bar", but "foo*" does.
// Without FNM_PATHNAME a '*' also runs across slashes. An error from fnmatch() counts as no match.
bool title_matches(const std::string& pattern, const std::string& title) {
    return fnmatch(pattern.c_str(), title.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace synods_cli
