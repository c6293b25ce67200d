// USPTO patent full text (grant and application XML): title, abstract, description headings and
// paragraphs, claims, and CALS tables. Both forms of the document are filled in one pass.
// Named references the DTD would declare are resolved (or dropped) before the parse.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::uspto {

using detail::XmlDocument;
using Node = uint32_t;

struct TextRun {
  std::string text;
  ScriptPosition script = ScriptPosition::Baseline;
};
struct RichCell {
  uint64_t row = 0, col = 0;
  std::vector<TextRun> runs;
};

struct UsptoBuilder {
  ItemTree tree;
  std::vector<std::pair<NodeIndex, std::vector<RichCell>>> rich_tables;
  std::map<int32_t, std::optional<NodeIndex>> level_parents{{1, std::nullopt}};
  int32_t current_level = 1;
  TableCellBudget cells = table_cell_budget();
  std::optional<LimitExceeded> cell_error;

  std::optional<NodeIndex> current_parent() const;
};

// --- text before the parse ---
// Undeclared named references inside table blocks are dropped (with what follows them up to the
// next tag), outside them resolved through the HTML table and the ISO Greek set, else removed.
std::string repair_table_blocks(std::string_view text);
std::string resolve_named_references(std::string_view text);
std::optional<std::string> named_reference_text(std::string_view name);

// --- builder and flat text ---
NodeIndex uspto_add_text(UsptoBuilder& b, std::optional<NodeIndex> parent, std::string label, const std::string& text,
                         std::optional<uint8_t> level);
void uspto_add_heading(UsptoBuilder& b, const std::string& text, int64_t raw_level);
int64_t level_number(const detail::XmlAttr* attr);
char32_t script_map(char32_t ch, bool superscript);
char32_t italic_letter_map(char32_t ch);
void uspto_append_flat_text(const XmlDocument& x, Node n, std::string& out);
void uspto_append_children_text(const XmlDocument& x, Node n, std::string& out);
std::string node_text_flat(const XmlDocument& x, Node n);
std::string uspto_claim_text(const XmlDocument& x, Node claim);

// --- description and tables ---
void uspto_walk_description(VellithDocument& doc, UsptoBuilder& b, const XmlDocument& x, Node n);
void uspto_convert_tables(const XmlDocument& x, Node n, VellithDocument& doc, UsptoBuilder& b);
std::optional<std::vector<std::vector<uint64_t>>> cals_column_grid(const std::vector<std::vector<double>>& widths);
std::string uspto_cell_text(const XmlDocument& x, Node entry);

ReaderOutcome uspto_convert(const ConvertSource& source);

// APS full text: the first non-blank line is "PATN" (trailing white space aside).
bool is_aps_patent_text(std::string_view text);
VellithDocument uspto_aps_document(std::string_view name, std::string_view text);

}  // namespace vellith::uspto

namespace vellith {
ReaderOutcome route_uspto(ReaderContext& context);
}
