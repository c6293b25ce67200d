// Small text helpers shared by the store operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::store::detail {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);
// True when the text holds a character that is not Unicode white space.
bool has_non_space(std::string_view s);
// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);
// Some("…") or None, as the diagnostic lines print optional texts.
std::string debug_option(const std::optional<std::string>& s);

}  // namespace zelto::store::detail
