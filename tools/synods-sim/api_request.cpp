// Request decoding shared by the API families: parameters, numbers, lists, cookies.
#include <charconv>

#include "api_internal.h"

namespace synods_sim {

// When several parts share a name, the first one sent wins. The pointer refers into request.parts,
// so it holds only as long as the request does.
const Part* find_part(const Request& request, std::string_view name) {
    for (const Part& part : request.parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

namespace api {

// Null means the parameter is missing; one sent with no value gives a pointer to an empty string,
// so callers that need text test for both.
const std::string* param(const Request& request, std::string_view name) {
    const auto found = request.params.find(name);
    return found == request.params.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so ptr must have reached the end:
    // "12x" is refused, as are " 12" and "+12". A value too large for 64 bits arrives as an error.
    if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<std::string_view> split_list(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto piece = trim(text.substr(0, comma));
        if (!piece.empty()) pieces.push_back(piece);
        // Without a comma the rest becomes empty, which ends the loop. The pieces are views into
        // the caller's text, so "a, ,b" gives "a" and "b" without copying.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return pieces;
}

std::optional<std::string_view> cookie_value(std::string_view cookie, std::string_view name) {
    while (!cookie.empty()) {
        const auto semicolon = cookie.find(';');
        const auto pair = trim(cookie.substr(0, semicolon));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            // Only the first '=' separates name from value, so any later one stays part of the
            // value.
            return pair.substr(equals + 1);
        }
        cookie =
            semicolon == std::string_view::npos ? std::string_view() : cookie.substr(semicolon + 1);
    }
    return std::nullopt;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, the letter A, while
        // "%4" at the end and "%zz" fall through to the plain copy below.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::optional<Page> read_page(const Request& request) {
    Page page;
    const std::string* offset = param(request, "offset");
    const std::string* limit = param(request, "limit");
    if (offset) page.offset = parse_int(*offset).value_or(-1);
    // An unreadable limit becomes -2, because -1 already means "to the end"; the range check below
    // then refuses it along with an unreadable or negative offset.
    if (limit) page.limit = parse_int(*limit).value_or(-2);
    if (page.offset < 0 || page.limit < -1) return std::nullopt;
    return page;
}

}  // namespace api
}  // namespace synods_sim
