// What the flat block renderer asks of one paragraph: its runs, style, role, numbering, indent,
// plain text and graphics, answered by the same routines the item-tree walk uses, so the two
// readers of a body classify every paragraph alike while keeping their own state.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/docx/model.h"

namespace vellith::docx {

struct InlineRun {
  std::string text;
  TextFormatting format;
  std::optional<std::string> link;
  bool formula = false;  // text is the LaTeX of one formula
};

struct ParagraphRole {
  enum class Kind { Plain, Title, Heading, Code } kind = Kind::Plain;
  int64_t level = 1;  // heading level, 0 to 9
};

struct NumberingRef {
  std::string num_id;
  int64_t ilvl = 0;
};

class ParagraphFacts {
 public:
  ParagraphFacts(const OoxmlPackage& package, const XmlDocument& doc, DocxReadingContext& context);
  ~ParagraphFacts();
  ParagraphFacts(const ParagraphFacts&) = delete;
  ParagraphFacts& operator=(const ParagraphFacts&) = delete;

  // The paragraph's runs under the track-changes mode, links resolved, formulas as LaTeX runs;
  // not merged, not trimmed.
  std::vector<InlineRun> runs(uint32_t p) const;
  // The paragraph's own style id; empty for none or a style that is no paragraph style.
  std::string style_id(uint32_t p) const;
  ParagraphRole role(uint32_t p, bool previous_was_code) const;
  std::optional<NumberingRef> numbering(uint32_t p) const;
  int64_t indent(uint32_t p, const NumberingRef& ref) const;
  // Plain text with formulas between single dollar signs.
  std::string text_with_math(uint32_t p) const;
  // The text of a t, sym or noBreakHyphen element; none for any other node.
  std::optional<std::string> node_text_piece(uint32_t node) const;
  // Picture and chart nodes of the paragraph (pictures in text boxes left out when asked).
  std::vector<DocNode> graphics(uint32_t p, bool skip_text_boxes) const;
  // A cell whose content is more than one plain line: several paragraphs, formatting, links,
  // pictures, lists or other blocks.
  bool cell_is_rich(uint32_t tc) const;
  // The inline groups a rich cell leaves without a home when its items are gathered under one
  // group of the cell.
  uint64_t rich_cell_inline_groups(uint32_t tc) const;

  const XmlDocument& doc() const;
  DocxReadingContext& context() const;
  // The flat renderer's own state for this part: the inline groups counted in the rich cells of
  // the last body table, and the table-cell budget its grids are charged to.
  uint64_t& pending_inline_groups() const;
  TableCellBudget& table_budget() const;
  const OoxmlPackage& package() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Moves items under a group; an item whose parent is an inline group brings the parent
// instead, and each item or parent moves once.
void gather_under_group(ItemTree& tree, const std::vector<NodeIndex>& items, NodeIndex group);
// The inline groups that are neither held by a parent nor hold anything (removed ones aside).
uint64_t homeless_inline_groups(const ItemTree& tree);

}  // namespace vellith::docx
