// Classic Macintosh word-processor files: MacWrite (the version 3 and version 6 layouts, with
// compressed paragraphs and format runs), Word for Macintosh (plain text range or piece table)
// and ClarisWorks (its text zones only). Only text is read: body paragraphs, page breaks, and
// header, footer and footnote text as labelled furniture after the body.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/backend/styled/styled.h"

namespace vellith::macwp {

struct PageBreakEntry {};
// One entry of the body: a paragraph under construction, or a page break.
using ParagraphEntry = std::variant<StyledText, PageBreakEntry>;

struct FurnitureText {
  std::string label;  // "footnote", "page_header" or "page_footer"
  std::string text;   // unescaped, single spaces
};

struct MacText {
  std::vector<ParagraphEntry> body;
  std::vector<FurnitureText> furniture;
};

// Mac OS Roman: each byte one character, appended as UTF-8.
void decode_mac_roman(std::string_view bytes, std::string& out);
std::string decode_mac_roman(std::string_view bytes);
char32_t mac_roman_char(std::uint8_t byte);

// Unformatted text: one paragraph per piece between carriage returns and form feeds, a page
// break between the pieces of one line (where a form feed was).
void split_plain_paragraphs(std::vector<ParagraphEntry>& body, std::string_view text);
// The non-empty pieces of a text between form feeds and carriage returns, control characters
// as spaces and white space collapsed, each under the label.
void push_furniture_text(std::vector<FurnitureText>& furniture, std::string_view label, std::string_view text);

// The three families, read from the whole file (big-endian throughout). Each returns the error
// message when the file is refused.
std::variant<MacText, std::string> read_word_mac(std::string_view file);
std::variant<MacText, std::string> read_clarisworks(std::string_view file);
std::variant<MacText, std::string> read_macwrite(std::string_view file, std::uint16_t version);

// The document of the body entries, then one labelled text node per furniture text.
VellithDocument build_mac_document(std::string_view name, MacText&& text);

}  // namespace vellith::macwp

namespace vellith {

ReaderOutcome mac_wp_convert(const ConvertSource& source);
ReaderOutcome route_mac_wp(ReaderContext& c);

}  // namespace vellith
