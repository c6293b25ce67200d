// DocTags: a tag-marked page stream (headings, paragraphs, lists, OTSL tables, pictures,
// formulas, code, key-value regions, page furniture, location tags) read leniently into the
// flat node list. Malformed markup becomes text; only tables over the cell limits fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/backend/size_guards.h"

namespace vellith::doctags {

struct Token {
  enum class Kind : std::uint8_t { text, open, close, location };
  Kind kind = Kind::text;
  std::string text;       // text tokens: trimmed and unescaped
  std::string_view name;  // open and close tokens: the tag name inside the input
  std::uint16_t value = 0;
};

std::vector<Token> tokenize_doctags(std::string_view text);
// The six entity references, decoded in one pass ("&amp;lt;" gives "&lt;").
std::string unescape_doctags_text(std::string_view text);
bool is_doctags_block_tag(std::string_view name);

struct ElementText {
  std::string text;
  std::optional<PackedBox> location;
};
ElementText collect_doctags_element_text(const std::vector<Token>& tokens, std::size_t& pos, std::string_view name);

// The per-call table budget and the first table that went over it.
struct Budget {
  TableCellBudget cells;
  std::optional<LimitExceeded> error;
};

void parse_otsl_table(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes, Budget& budget);

// The document named "doctags", or the first table-limit error.
ReaderOutcome parse_doctags(std::string_view text);

}  // namespace vellith::doctags

namespace vellith {
ReaderOutcome route_doctags(ReaderContext& context);
}
