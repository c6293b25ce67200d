// Text and attribute rules every HTML reading shares: white-space and typography clean-ups,
// hidden-element and image-source tests, span and list-start numbers, the plain cell text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/backend/html_dom.h"

namespace vellith::html {

// Stands for a `br` inside collected text and run text.
inline constexpr std::string_view kLineBreak = "\xEE\x80\x80";  // U+E000

// Drops zero-width characters and the soft hyphen, collapses white space to single spaces
// (none at the ends) and maps typographic dashes, quotes and the ellipsis to ASCII.
std::string normalize_inline_text(std::string_view text);
// The same character map without touching white space (no-break spaces become spaces).
std::string normalize_typography(std::string_view text);
// Runs of Unicode white space become one space; none at the ends.
std::string collapse_whitespace(std::string_view text);
// A line-break marker with the spaces around it (and further markers) becomes one "\n".
std::string resolve_line_breaks(std::string_view text);
std::string_view trim(std::string_view text);

// `hidden`, a true `aria-hidden`, or display:none / visibility:hidden in `style`.
bool is_hidden_element(const Dom& dom, std::uint32_t element);
bool has_hidden_ancestor(const Dom& dom, std::uint32_t node, std::uint32_t stop);
// The value of a `style` declaration (trimmed), property compared ASCII case-insensitively.
std::optional<std::string> style_value(const Dom& dom, std::uint32_t element, std::string_view property);
bool is_skipped_element(std::string_view name);
bool is_choice_input(const Dom& dom, std::uint32_t element);
bool is_truthy(const std::string_view* value);

// The picture reference of an `img`: src (unless a data: URI), data-src, data-original,
// data-lazy-src, data-lazy, the first srcset and data-srcset candidates, then src as it is.
std::optional<std::string> image_source(const Dom& dom, std::uint32_t img);

// 1 for a missing, empty, non-numeric or zero value; else the leading digits, capped.
std::uint64_t parse_span_attribute(const std::string_view* value, std::uint64_t maximum);
std::optional<std::int64_t> parse_list_start(std::string_view value);
// The leading ASCII digits of the text.
std::string digits_prefix(std::string_view text);

// Visible text of a cell or box: skipped and hidden elements left out, `br` as a line feed,
// a space after li, th, td and p; characters mapped as by normalize_typography.
std::string html_cell_text(const Dom& dom, std::uint32_t element);

}  // namespace vellith::html
