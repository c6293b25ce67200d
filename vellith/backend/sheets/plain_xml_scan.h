// A scan of element content in the plain form that workbook writers use for their large parts
// (unprefixed ASCII element names, attributes unprefixed or of a prefix declared outside the
// content, quoted values, text with the five named entities), delivering
// the same events expat would. Anything outside that form ends the scan without an answer, and
// the caller hands the same content to expat instead, so every input keeps expat's verdict.
#pragma once
#include <expat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellith::sheets {

// Namespace prefixes in force where the content starts -> their names.
using PlainScanPrefixes = std::map<std::string, std::string, std::less<>>;

struct PlainScanHandlers {
  void* user_data = nullptr;
  XML_StartElementHandler start = nullptr;
  XML_EndElementHandler end = nullptr;
  XML_CharacterDataHandler chars = nullptr;
  // With these, a prefixed attribute is handed over as expat names it, the namespace name and
  // the separator '\x1F' before its local name; without them it leaves the plain form.
  const PlainScanPrefixes* prefixes = nullptr;
};

struct PlainScanEnd {
  std::size_t end_tag = 0;    // offset of the "</" that closes the enclosing element
  std::size_t max_depth = 0;  // deepest nesting of elements met inside the content
};

// Scans `text` from `from`, the first byte after the start tag of an element named `enclosing`,
// up to that element's end tag, calling the handlers for every element and text run met in
// between. None when the content leaves the plain form before that end tag, or when elements
// nest more than `depth_cap` deep inside it; the handlers may then have seen part of it, and the
// caller drops what they built. Content the scan accepts is ASCII throughout.
std::optional<PlainScanEnd> scan_plain_content(std::string_view text, std::size_t from, std::string_view enclosing,
                                               const PlainScanHandlers& handlers,
                                               std::size_t depth_cap = static_cast<std::size_t>(-1));

}  // namespace vellith::sheets
