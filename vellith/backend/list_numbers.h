// List markers: a counter written in a WordprocessingML numbering format ("decimal",
// "upperRoman", "japaneseCounting", ...). Names outside the table, and none, give decimal digits.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

// Roman numerals and repeated letters grow with the counter; beyond these counters they are
// written as decimal digits, so a hostile start value cannot make a marker of millions of letters.
inline constexpr int64_t kMaxRomanCounter = 99'999;     // at most 99 "M"s
inline constexpr int64_t kMaxLetterCounter = 26 * 100;  // at most 100 letters

std::string format_list_number(int64_t counter, std::optional<std::string_view> format);

}  // namespace vellith
