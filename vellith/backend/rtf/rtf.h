// Rich Text Format: one forward pass over the bytes that turns groups, control words and text
// into headings, paragraphs with emphasis, list items, tables and field results.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith::rtf {

struct ListMarker {
  std::string text;  // "N." for a plain number, else empty
  std::uint64_t number = 0;
  bool ordered = false;
  std::optional<std::string> dotted;  // "1.2." for a dotted number
};

// The marker that a list-marker text such as "3)", "1.2." or a bullet stands for.
ListMarker parse_list_marker(std::string_view text);

// The raw text of the destination `\name` inside a field's text, up to its closing brace.
std::optional<std::string> destination_text(std::string_view field, std::string_view name);
// The target of a HYPERLINK field instruction; none for bookmarks and other instructions.
std::optional<std::string> hyperlink_target(std::string_view field);

}  // namespace vellith::rtf

namespace vellith {

ReaderOutcome rtf_convert(const ConvertSource& source);
ReaderOutcome route_rtf(ReaderContext& c);

}  // namespace vellith
