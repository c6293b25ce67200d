/*
 * Declares the data passed between the stages that turn a parsed paper into reader HTML.
 * collect_body_items flattens the reference tree into BodyItem entries, analyse_layout records its
 * decisions about them by position, and emit_paper_html runs both and then renders. Every size_t
 * in PaperLayout is an index into that flat list, so items must not be added, removed or reordered
 * once the layout exists. BodyItem points into the VellithDoc, which therefore has to outlive the
 * list.
 */
#pragma once
// The paper reader emitter: document model in, reader HTML, structure, blocks and image
// assets out. It never fails; unusable input is dropped or kept as plain text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paper_engine/emit/document.h"
#include "paper_engine/structure.h"

namespace zelto::paper_engine {

enum class BodyKind { SectionHeader, Paragraph, Footnote, Code, Formula, Picture, Table, List };

// The accessors cast without a check, so kind must agree with the type behind item. Turning
// SectionHeader into Paragraph works because both read a TextItem.
struct BodyItem {
  BodyKind kind;
  const void* item;  // TextItem, PictureItem, TableItem or GroupItem by kind
  const TextItem& text() const { return *static_cast<const TextItem*>(item); }
  const PictureItem& picture() const { return *static_cast<const PictureItem*>(item); }
  const TableItem& table() const { return *static_cast<const TableItem*>(item); }
  const GroupItem& group() const { return *static_cast<const GroupItem*>(item); }
};

struct CropRequest {
  std::string coord_origin;
  double l = 0, t = 0, r = 0, b = 0;
  double page_width = 0, page_height = 0;
  uint32_t page_no = 0;
};

struct CropResult {
  std::string png;
  uint32_t width = 0, height = 0;
};

using CropFn = std::function<std::optional<CropResult>(const CropRequest&)>;

struct PaperAsset {
  std::string name;
  std::string bytes;
};

struct EmitterOutput {
  std::string html;
  PaperStructure structure;
  std::vector<ReaderBlock> blocks;
  std::vector<PaperAsset> assets;
  std::vector<std::string> warnings;
  std::optional<std::string> title;
  uint32_t pages = 0;
};

struct BibliographyEntry {
  std::string id;
  std::string text;
  std::optional<std::string> label, url;
};

struct PaperLayout {
  size_t title_position = 0;
  std::optional<std::string> title;
  // First item after the front matter: the item count when no heading follows the title, 0 when
  // there is no title.
  size_t body_start = 0;
  std::set<size_t> demoted_headings;
  std::set<size_t> duplicate_headings;
  std::vector<size_t> front_matter_notes;
  std::vector<std::string> footnote_numbers;
  // Half-open range: the position of the references heading, then the position just past the last
  // item under it.
  std::optional<std::pair<size_t, size_t>> references;
  std::vector<BibliographyEntry> bibliography;
  std::map<std::string, std::string> figure_ids, table_ids;
};

// Document access helpers.
std::string item_text(const VellithDoc& doc, const TextItem& item);
std::vector<const TextItem*> group_text_children(const VellithDoc& doc, const std::vector<RefNode>& children);
void collect_body_items(const VellithDoc& doc, const std::vector<RefNode>& refs, std::vector<BodyItem>& out,
                        uint32_t depth);
std::optional<std::string> caption_text(const VellithDoc& doc, const std::vector<RefNode>& captions);
std::map<std::string, std::string> citation_keys(const std::vector<BibliographyEntry>& bibliography);

PaperLayout analyse_layout(const VellithDoc& doc, const std::vector<BodyItem>& items);

struct TableHtml {
  std::string markup;
  std::vector<std::string> row_texts;
};
TableHtml render_table_html(const TableData* data);

EmitterOutput emit_paper_html(const VellithDoc& doc, const std::optional<std::string>& language, const CropFn& crop);

}  // namespace zelto::paper_engine
