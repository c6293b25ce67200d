// List items from the text of a list-item cluster: a leading bullet or enumeration ("1.", "2.3",
// "(12)", "iv.", "a)") is split off as the item's marker, and numbered items ("12.") keep their
// number.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"

namespace vellith::pdf::assembly {

struct ListMarker {
  std::string marker;  // a prefix of the text
  std::string rest;    // after the marker and one white-space character
  bool enumeration = false;
};

// The text after the white-space character at byte `pos`; none at the end, when the character is
// not white space, or when nothing follows it.
std::optional<std::string> rest_after_marker(std::string_view text, size_t pos);
// A bullet character followed by white space and more text, else the first enumeration pattern
// end after which the same holds.
std::optional<ListMarker> parse_list_marker(std::string_view text);
// The text without the bullet characters symbol fonts and word processors lead items with.
std::string_view trim_leading_bullets(std::string_view text);

// The enumeration shapes a list marker may take, in the order they are tried; each gives the byte
// positions where its marker would end, the preferred first.
using MarkerPattern = std::function<std::vector<size_t>(std::string_view)>;
const std::vector<MarkerPattern>& enumeration_marker_patterns();

// The list item node of an item's text, with the caller's provenance box and new-list flag.
DocNode list_item_from_text(std::string_view text, PackedBox box, bool new_list);

}  // namespace vellith::pdf::assembly
