// Legal documents in the XML of the RIS legal-information system (`risdok` with `nutzdaten`):
// sections, headings, paragraphs and bullet lists, page header and footer texts as furniture,
// and HTML-like tables. Both forms of the document are filled in one pass.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::ris {

using detail::XmlDocument;
using Node = uint32_t;

struct RisRun {
  std::string text;
  bool bold = false, italic = false, underline = false;
  ScriptPosition script = ScriptPosition::Baseline;
};
using Runs = std::vector<RisRun>;

struct OpenList {
  NodeIndex group = 0;
  std::optional<NodeIndex> parent;
};

struct RisState {
  const XmlDocument& xml;
  ItemTree tree;
  std::vector<DocNode> nodes;
  std::optional<OpenList> open_list;
  TableCellBudget cells = table_cell_budget();
  std::optional<LimitExceeded> cell_error;
  std::vector<std::optional<Node>> origin;  // tree node index -> the element that made it

  // Every tree node from `first` on that has no element yet came from `element`.
  void record(size_t first, Node element);
};

// Record kinds of the source map (`MarkupElementRecord::kind`): what an element is to the items.
enum class RisSourceRole : uint64_t {
  text = 0,          // has text, none of the others
  items = 1,         // produced tree nodes (listed in `nodes`)
  table_cell = 2,    // in a cell of a table that produced a table item; `target` is that node
  within_items = 3,  // has text inside an element that produced items; `target` is its record
  empty = 5,         // no items, no text, not in a cell
  hidden = 6,        // `abstand`, `layoutdaten`, `metadaten` or inside one
};

// The source map: one element record per element that produced items or holds text, one tag
// record per other element with attributes, and each tree node's element record.
void ris_read_document(const XmlDocument& x, const std::vector<std::optional<Node>>& origin, ItemTree& tree);

void ris_collect_runs(const XmlDocument& x, Node n, const RisRun& formatting, Runs& runs);
Runs ris_normalize_runs(const Runs& runs);
std::string ris_runs_to_markdown(const Runs& runs);
std::string ris_plain_text(const Runs& runs);
// Spans: trimmed, "+"? digits; 0 counts 1, above 1000 counts 1000; anything else 1.
uint64_t ris_span(const XmlDocument& x, Node cell, std::string_view attr);
std::string ris_cell_text(const XmlDocument& x, Node cell);

void ris_walk_element(RisState& s, Node n, std::optional<NodeIndex> parent);
void ris_walk_container(RisState& s, Node n, std::optional<NodeIndex> parent);
void ris_read_table(RisState& s, Node table, std::optional<NodeIndex> parent);

ReaderOutcome ris_convert(const ConvertSource& source);

}  // namespace vellith::ris

namespace vellith {
ReaderOutcome route_ris(ReaderContext& context);
}
