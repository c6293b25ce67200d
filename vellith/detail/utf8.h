// Small UTF-8 helpers private to the converter front.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace vellith::detail {

// Decodes one scalar at text[i]; on success advances i. Invalid input gives none and leaves i.
std::optional<char32_t> next_scalar(std::string_view text, size_t& i);
void append_utf8(std::string& out, char32_t c);
// Position and kind of the first invalid sequence, as "invalid utf-8 sequence of N bytes from
// index I" or "incomplete utf-8 byte sequence from index I"; none when the text is valid.
std::optional<std::string> utf8_error(std::string_view bytes);
inline bool valid_utf8(std::string_view bytes) { return !utf8_error(bytes); }
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
using base::ascii_lower;
using base::iequals_ascii;
bool starts_with_icase(std::string_view text, std::string_view prefix);
// Full Unicode lower case (ICU).
std::string unicode_lower(std::string_view text);
bool is_alnum_unicode(char32_t c);

}  // namespace vellith::detail
