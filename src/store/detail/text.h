// Small text helpers shared by the store operations, under the names the store code uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/unicode_space.h"

namespace zelto::store::detail {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
inline std::string_view trim_unicode(std::string_view s) { return base::trim_unicode_space(s); }
// True when the text holds a character that is not Unicode white space.
using base::has_non_space;
// The text in double quotes with quotes, backslashes and control characters escaped.
using base::json::debug_quoted;
// Some("…") or None, as the diagnostic lines print optional texts.
std::string debug_option(const std::optional<std::string>& s);

}  // namespace zelto::store::detail
