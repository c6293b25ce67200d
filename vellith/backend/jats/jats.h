// JATS journal articles: front matter (title, authors, affiliations, abstracts, front notes),
// the body and back walk (sections, paragraphs with inline runs, lists, figures with local
// images, tables with spans and rich cells, code, formulas, footnote groups, references) and
// sub-articles. Both forms of the document are filled in one pass: the flat node list, whose
// texts are Markdown-escaped, and the item tree.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/options.h"

namespace vellith::jats {

using detail::XmlDocument;
using Node = uint32_t;  // index into XmlDocument::nodes

struct JatsRun {
  std::string text;
  std::optional<std::string> link;
  bool formula = false;
  TextFormatting formatting;
};
using Runs = std::vector<JatsRun>;

// The per-conversion build state every JATS walker adds through.
struct JatsBuildState {
  const XmlDocument& xml;
  VellithDocument& doc;
  ItemTree tree;
  ContentLayer layer = ContentLayer::Body;
  TableCellBudget cells = table_cell_budget();
  std::optional<LimitExceeded> cell_error;  // the first table over the cell limits
  uint64_t table_items = 0;                 // table items added so far (rich-cell group names count them)
};

// --- element codes ---
// The names the walkers branch on, each a code written into its elements' tag bytes once per
// document: the walks then compare a byte where they compared names. Any other element, and
// every node that is not an element, has `other`.
enum class Tag : uint8_t {
  other = 0,
  abstract_,
  ack,
  alternatives,
  article_meta,
  back,
  body,
  bold,
  boxed_text,
  caption,
  code,
  disp_formula,
  element_citation,
  ext_link,
  fig,
  fn,
  fn_group,
  front,
  front_stub,
  graphic,
  inline_formula,
  italic,
  label,
  list,
  list_item,
  math,
  mixed_citation,
  p,
  preformat,
  ref_list,
  response,
  sec,
  strike,
  sub,
  sub_article,
  sup,
  supplementary_material,
  table,
  table_wrap,
  table_wrap_foot,
  tbody,
  td,
  tex_math,
  th,
  thead,
  title,
  title_group,
  tr,
  underline,
};
// The code of a local name (`other` for names the walkers do not branch on).
Tag tag_of_name(std::string_view local);
// Writes every element's code into its tag byte; the queries, texts and walkers below read them.
void tag_jats_elements(XmlDocument& x);
// A JATS text parsed as the readers read it (an external DTD named but never loaded, its
// entities from the HTML table), its elements tagged.
std::expected<XmlDocument, std::string> parse_jats_document(std::string_view text);
inline Tag tag_of(const XmlDocument& x, Node n) { return static_cast<Tag>(x.nodes[n].tag); }
// Whether the node is an element of that code; false for an index outside the tree.
inline bool has_tag(const XmlDocument& x, Node n, Tag t) { return n < x.nodes.size() && tag_of(x, n) == t; }

// --- tree queries (names by local name, any namespace) ---
bool is_named(const XmlDocument& x, Node n, std::string_view local);
// The first child element of that code.
std::optional<Node> first_child_tagged(const XmlDocument& x, Node n, Tag t);
std::optional<Node> parent_element(const XmlDocument& x, Node n);
std::optional<Node> first_child_named(const XmlDocument& x, Node n, std::string_view local);
// The text node right after the node among its parent's children, when there is one.
const std::string* tail_text(const XmlDocument& x, Node n);
// The text of the node's first child when that child is a text node.
const std::string* leading_text(const XmlDocument& x, Node n);
bool in_subarticle(const XmlDocument& x, Node n);

// --- text ---
void jats_node_text(const XmlDocument& x, Node n, std::string& out);
std::string jats_node_text(const XmlDocument& x, Node n);
// Trimmed of Unicode white space; runs of ASCII white space inside become one space.
std::string collapse_ascii_whitespace(std::string_view text);
std::string jats_heading_text(const XmlDocument& x, Node n);
// The first child of that name: its leading text, trimmed; none when absent or empty.
std::optional<std::string> named_child_text(const XmlDocument& x, Node n, std::string_view local);
std::optional<std::string> jats_tex_text(const XmlDocument& x, Node n);
std::optional<std::string> ext_link_target(const XmlDocument& x, Node n);
std::string jats_caption_text(const XmlDocument& x, Node caption);
std::string jats_citation_text(const XmlDocument& x, Node citation);

// --- runs ---
TextFormatting jats_element_formatting(TextFormatting f, Tag tag);
void append_text_run(Runs& runs, std::string_view text, const TextFormatting& f,
                     const std::optional<std::string>& link);
void append_runs(Runs& runs, Runs more);
Runs trim_runs(Runs runs);
Runs jats_walk_inline(const XmlDocument& x, Node n, TextFormatting f, std::optional<std::string> link,
                      bool follow_links);
Runs collect_inline_runs(const XmlDocument& x, Node n, TextFormatting f, const std::optional<std::string>& link);
std::string runs_markdown(const Runs& runs);
std::string run_markdown_core(const JatsRun& run, std::string_view core);

// --- items ---
NodeIndex jats_add_text(JatsBuildState& s, std::optional<NodeIndex> parent, std::string label, std::string text,
                        std::optional<TextFormatting> formatting = std::nullopt,
                        std::optional<std::string> link = std::nullopt, std::optional<uint8_t> level = std::nullopt,
                        std::optional<ListMarker> marker = std::nullopt);
NodeIndex jats_add_group(JatsBuildState& s, NodeIndex parent, std::string label, std::string name);
void jats_add_runs(JatsBuildState& s, NodeIndex parent, Runs runs, const std::string& label);
// Adds each run as a text item ("formula" for formula runs, `label` otherwise) under `parent`.
void add_run_items(JatsBuildState& s, NodeIndex parent, const Runs& runs, const std::string& label);

// --- walkers ---
struct WalkContext {
  JatsBuildState& state;
  uint32_t& depth;  // section headings currently open, shared by the whole walk
  const std::optional<std::filesystem::path>& base;
};
Runs jats_walk_body(WalkContext& c, Node n, NodeIndex parent, TextFormatting f, std::optional<std::string> link);
void jats_walk_article(WalkContext& c, Node article, NodeIndex parent);
void jats_add_list_item(JatsBuildState& s, NodeIndex parent, Node item, uint8_t depth);
void jats_add_figure(JatsBuildState& s, NodeIndex parent, Node figure,
                     const std::optional<std::filesystem::path>& base);
void jats_footnote_group(JatsBuildState& s, NodeIndex parent, Node group, uint32_t depth);

// --- tables ---
struct JatsRichCell {
  Runs runs;
  uint64_t row = 0, col = 0, row_span = 1, col_span = 1;
};
struct JatsTable {
  TableRecord record;
  std::vector<JatsRichCell> rich;
};
// A span attribute: "+"? digits, 1 to 2^64-1; anything else (0 included) counts as 1.
uint64_t span_value(const XmlDocument& x, Node cell, std::string_view attr);
// None for a table without rows, with a nested table or without columns, and for one over the
// cell budget (the refusal is kept in the state).
std::optional<JatsTable> jats_read_table(JatsBuildState& s, Node table);
// False when the table-wrap holds no table (nothing is added then).
bool jats_add_table_wrap(JatsBuildState& s, std::optional<NodeIndex> parent, Node wrap);

// --- entry ---
ReaderOutcome jats_convert(const ImageLimits& limits, const ConvertSource& source);
// Any XML without a known vocabulary: leaves become paragraphs, tables table nodes; no item tree.
ReaderOutcome jats_xml_convert(const ConvertSource& source);
// XML met on the Markdown route ("<?xml", or a DOCTYPE other than html): its dialect's reader,
// the JATS reader for a JATS DTD, else the plain reader. None for text that is not such XML.
std::optional<ReaderOutcome> route_markdown_xml(ReaderContext& context, std::string_view text);

}  // namespace vellith::jats

namespace vellith {
ReaderOutcome route_jats(ReaderContext& context);
}
