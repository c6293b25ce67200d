// HTML character references in plain text: one reference after an "&", or every reference of a
// text, by the HTML standard's table of named references and its numeric rules.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

struct CharReference {
  std::string replacement;   // "&" when nothing was recognised
  std::size_t consumed = 0;  // bytes after the "&"; 0 when nothing was recognised
};

// `input` is the text after the ampersand.
CharReference decode_char_reference(std::string_view input);
// None when a replacement holds a line feed or a carriage return.
std::optional<std::string> decode_text_references(std::string_view text);
// The characters of a complete name of the table ("amp;", "not"), or none.
std::optional<std::string> named_reference(std::string_view name);

}  // namespace vellith
