// Box Note blocks to items: paragraphs (one run, or an inline group of runs), headings, bullet,
// ordered and check lists, tables with spans and rich cells, images with captions, code blocks.
#include <algorithm>
#include <set>

#include "base/unicode_space.h"
#include "vellith/backend/boxnote/boxnote.h"
#include "vellith/backend/table_grid.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::boxnote {

namespace {

using vjson::member;
using vjson::string_member;

// Walks the block nodes of a Box Note and adds matching items to the tree in the WalkContext.
// boxnote_walk_blocks chooses by node type and hands lists and tables to read_list and read_table,
// which call it again for nested content, so depth grows with each level and content at this limit
// is left out. Parents are added before their children, since a child needs its parent's index.
// The context also carries the table cell budget and the first refusal, which the caller must
// check after the walk.
constexpr unsigned kMaxDepth = 100;

const base::json::Array* content_of(const Value* node) {
  const Value* c = member(node, "content");
  return c ? c->if_array() : nullptr;
}

// Zero, empty strings, empty arrays and empty objects count as false, as does a missing value.
// Used for the "checked" attribute and for choosing a caption.
bool truthy(const Value* v) {
  if (!v) return false;
  switch (v->kind()) {
    case base::json::Kind::Null: return false;
    case base::json::Kind::Bool: return v->as_bool();
    case base::json::Kind::Int:
    case base::json::Kind::UInt:
    case base::json::Kind::Float: return v->to_f64().value_or(0) != 0;
    case base::json::Kind::String: return !v->as_string().empty();
    case base::json::Kind::Array: return !v->as_array().empty();
    case base::json::Kind::Object: return !v->as_object().empty();
  }
  return false;
}

// Plain text stores no formatting at all, and read_table relies on this to tell plain runs from
// formatted ones.
std::optional<TextFormatting> stored_formatting(const TextFormatting& f) {
  if (!f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == ScriptPosition::Baseline)
    return std::nullopt;
  return f;
}

item::Text text_item(std::string label, const InlineRun& run) {
  item::Text t;
  t.label = std::move(label);
  t.text = run.text;
  t.hyperlink = run.hyperlink;
  t.formatting = stored_formatting(run.formatting);
  return t;
}

// One run keeps its formatting and link; several are joined, unformatted.
InlineRun joined_run(const std::vector<InlineRun>& runs) {
  if (runs.size() == 1) return runs[0];
  return InlineRun{concat_run_texts(runs), std::nullopt, {}};
}

// A paragraph without runs adds nothing. One run becomes a text item directly under the parent;
// several go into an inline group so that each keeps its own formatting and link.
void read_paragraph(WalkContext& cx, const Value* content, std::optional<NodeIndex> parent) {
  std::vector<InlineRun> runs = boxnote_inline_runs(content);
  if (runs.empty()) return;
  if (runs.size() == 1) {
    add_tree_node(cx.tree, parent, ContentLayer::Body, text_item("text", runs[0]));
    return;
  }
  NodeIndex group = add_tree_node(cx.tree, parent, ContentLayer::Body, item::Group{"inline", "group"});
  for (const InlineRun& r : runs) add_tree_node(cx.tree, group, ContentLayer::Body, text_item("text", r));
}

// Each child becomes one list item, whatever its type. Its leading paragraph gives the item's
// text, and the remaining blocks become children of the item: for [paragraph, bullet_list], `used`
// is 1 and the inner list lands below the item.
void read_list(WalkContext& cx, bool enumerated, const Value* content, std::optional<NodeIndex> parent,
               unsigned depth) {
  NodeIndex list = add_tree_node(cx.tree, parent, ContentLayer::Body, item::Group{"list", "list"});
  const base::json::Array* children = content ? content->if_array() : nullptr;
  if (!children) return;
  for (const Value& child : *children) {
    const base::json::Array* kids = content_of(&child);
    InlineRun run;
    std::size_t used = 0;
    if (kids && !kids->empty()) {
      const std::string* first = string_member(&(*kids)[0], "type");
      if (first && *first == "paragraph") {
        std::vector<InlineRun> runs = boxnote_inline_runs(member(&(*kids)[0], "content"));
        if (!runs.empty()) run = joined_run(runs);
        // Set even when the paragraph has no runs, so that it is not walked again with the rest.
        used = 1;
      }
    }
    const std::string* type = string_member(&child, "type");
    item::Text t = text_item("list_item", run);
    // The item's own type decides between checkbox and marker, not the type of the list around it.
    if (type && *type == "check_list_item") {
      t.label = truthy(member(member(&child, "attrs"), "checked")) ? "checkbox_selected" : "checkbox_unselected";
    } else {
      t.marker = ListMarker{"", enumerated};
    }
    NodeIndex item = add_tree_node(cx.tree, list, ContentLayer::Body, std::move(t));
    if (kids && kids->size() > used) {
      // boxnote_walk_blocks takes an array value, so the unread blocks are gathered into a
      // temporary one that lives until the walk returns.
      Value rest = Value::array();
      for (std::size_t i = used; i < kids->size(); ++i) rest.push_back((*kids)[i]);
      boxnote_walk_blocks(cx, &rest, item, depth + 1);
    }
  }
}

// Anything but an integer of 2 or more means a span of 1, and larger values stop at `cap`.
// Unsigned values are cut to INT64_MAX first, as the cast could otherwise turn them negative and
// lose the span.
std::uint64_t span_attr(const Value* attrs, std::string_view key, std::int64_t cap) {
  const Value* v = member(attrs, key);
  if (!v || !v->is_integer()) return 1;
  std::int64_t n =
      v->is_i64() ? v->as_i64() : static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_u64(), INT64_MAX));
  if (n < 2) return 1;
  return static_cast<std::uint64_t>(std::min(n, cap));
}

// Gathers rows and cells, charges the budget, places the cells, and then fills the table. `cells`
// and `spans` run in parallel: spans[r][k] belongs to cells[r][k].
void read_table(WalkContext& cx, const Value* content, std::optional<NodeIndex> parent, unsigned depth) {
  std::vector<const Value*> rows;
  if (const base::json::Array* arr = content ? content->if_array() : nullptr)
    for (const Value& n : *arr)
      if (const std::string* t = string_member(&n, "type"); t && *t == "table_row") rows.push_back(&n);
  if (rows.empty()) return;
  std::vector<std::vector<const Value*>> cells(rows.size());
  std::vector<std::vector<SpannedCell>> spans(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (const base::json::Array* arr = content_of(rows[r]))
      for (const Value& n : *arr)
        if (const std::string* t = string_member(&n, "type"); t && (*t == "table_cell" || *t == "table_header")) {
          cells[r].push_back(&n);
          const Value* attrs = member(&n, "attrs");
          spans[r].push_back(SpannedCell{span_attr(attrs, "colspan", 1000), span_attr(attrs, "rowspan", 65534)});
        }
  const std::uint64_t R = rows.size();
  const std::uint64_t N = count_table_columns(spans);
  // The grid is charged before it is built: a note declaring huge spans must not allocate them.
  if (auto charged = charge_table_cells(cx.budget, "boxnote table", R, std::max<std::uint64_t>(N, 1)); !charged) {
    // Keeps the first refusal. The walk goes on without this table, and boxnote_convert fails the
    // conversion afterwards.
    if (!cx.refused) cx.refused = std::move(charged.error());
    return;
  }
  NodeIndex table_index = add_tree_node(cx.tree, parent, ContentLayer::Body, item::Table{});
  // Slots taken by cells placed so far. If A at (0,0) spans two rows and B follows it, (1,0) is
  // taken, so the first cell of row 1 moves on to column 1.
  std::set<std::pair<std::uint64_t, std::uint64_t>> occupied;
  std::uint64_t width = 0;
  std::vector<ExplicitCell> recorded;
  std::vector<RichCellLink> rich;
  for (std::uint64_t r = 0; r < R; ++r) {
    std::uint64_t c = 0;
    for (std::size_t k = 0; k < cells[r].size(); ++k) {
      const Value* cell = cells[r][k];
      while (occupied.contains({r, c})) ++c;
      // Keeps the span inside the N columns but at least 1: with N = 3 and c = 2, a colspan of 5
      // becomes 1. Testing N > c first avoids unsigned wraparound.
      std::uint64_t cs = std::min<std::uint64_t>(spans[r][k].col_span, std::max<std::uint64_t>(N > c ? N - c : 0, 1));
      std::uint64_t rs = std::min<std::uint64_t>(spans[r][k].row_span, R - r);
      const base::json::Array* kids = content_of(cell);
      std::vector<const Value*> blocks;
      if (kids)
        for (const Value& b : *kids)
          if (is_nonempty_block(b)) blocks.push_back(&b);
      // A cell is simple when it has no filled block, or just one that is a paragraph without
      // links or formatting. Any other cell gets a group under the table holding its full content,
      // tied to its position by a RichCellLink.
      bool simple = blocks.size() <= 1;
      for (const Value* b : blocks) {
        const std::string* t = string_member(b, "type");
        if (!t || *t != "paragraph") {
          simple = false;
          break;
        }
        for (const InlineRun& run : boxnote_inline_runs(member(b, "content")))
          if (run.hyperlink || stored_formatting(run.formatting)) simple = false;
      }
      if (!simple) {
        NodeIndex group =
            add_tree_node(cx.tree, table_index, ContentLayer::Body, item::Group{"unspecified", "table_cell"});
        boxnote_walk_blocks(cx, member(cell, "content"), group, depth + 1);
        rich.push_back(RichCellLink{r, c, group});
      }
      // Rich cells get flat text as well, so the grid has text for both kinds. Blocks are trimmed
      // and joined with a space.
      std::string text;
      if (kids)
        for (const Value& b : *kids) {
          std::string piece(base::trim_unicode_space(boxnote_plain_text(member(&b, "content"), 0)));
          if (piece.empty()) continue;
          if (!text.empty()) text += ' ';
          text += piece;
        }
      ExplicitCell ec;
      ec.text = std::move(text);
      ec.start_row = r;
      ec.start_col = c;
      ec.row_span = rs;
      ec.col_span = cs;
      const std::string* type = string_member(cell, "type");
      ec.column_header = type && *type == "table_header";
      recorded.push_back(std::move(ec));
      // Marks the clipped span, not the declared one, so no slot lies below the last row.
      for (std::uint64_t y = r; y < r + rs; ++y)
        for (std::uint64_t x = c; x < c + cs; ++x) occupied.insert({y, x});
      c += cs;
      width = std::max(width, c);
    }
  }
  // Each slot under a span repeats the cell's text, and slots no cell covers stay empty. This must
  // come before `recorded` is moved into the table.
  std::vector<std::vector<std::string>> grid(R, std::vector<std::string>(width));
  for (const ExplicitCell& ec : recorded)
    for (std::uint64_t y = ec.start_row; y < ec.start_row + ec.row_span && y < R; ++y)
      for (std::uint64_t x = ec.start_col; x < ec.start_col + ec.col_span && x < width; ++x) grid[y][x] = ec.text;
  // The table is looked up by index only now, because the walks of rich cells added nodes to the
  // same tree in between.
  if (auto* t = std::get_if<item::Table>(&cx.tree.nodes[table_index].item)) {
    t->table.rows = std::move(grid);
    t->table.explicit_cells = std::move(recorded);
    t->rich_cells = std::move(rich);
  }
}

}  // namespace

void boxnote_walk_blocks(WalkContext& cx, const Value* nodes, std::optional<NodeIndex> parent, unsigned depth) {
  const base::json::Array* arr = nodes ? nodes->if_array() : nullptr;
  if (!arr || depth >= kMaxDepth) return;
  for (const Value& node : *arr) {
    const std::string* type_p = string_member(&node, "type");
    // A node without a type gets an empty name and falls through to the last branch, where its
    // content is still read.
    std::string_view type = type_p ? std::string_view(*type_p) : std::string_view();
    const Value* content = member(&node, "content");
    if (type == "table") {
      read_table(cx, content, parent, depth);
    } else if (type == "image") {
      NodeIndex pic = add_tree_node(cx.tree, parent, ContentLayer::Body, item::Picture{});
      const Value* attrs = member(&node, "attrs");
      const Value* alt = member(attrs, "alt");
      const Value* file = member(attrs, "fileName");
      // The alt text wins over the file name; with neither, the picture has no caption.
      const Value* caption = truthy(alt) ? alt : truthy(file) ? file : nullptr;
      if (caption) {
        item::Text t;
        t.label = "caption";
        t.text = json_value_text(*caption);
        NodeIndex cap = add_tree_node(cx.tree, pic, ContentLayer::Body, std::move(t));
        // The caption is both a child of the picture and listed in its captions. The picture is
        // fetched after the caption node is added, not held across the addition.
        if (auto* p = std::get_if<item::Picture>(&cx.tree.nodes[pic].item)) p->captions.push_back(cap);
      }
    } else if (type == "heading") {
      std::vector<InlineRun> runs = boxnote_inline_runs(content);
      InlineRun run = runs.empty() ? InlineRun{} : joined_run(runs);
      if (run.text.empty()) continue;
      const Value* level = member(member(&node, "attrs"), "level");
      std::optional<std::uint64_t> lv = level && level->is_integer() ? level->to_u64() : std::nullopt;
      // A missing level or level 1 gives a title. From 2 on it is a section header one level
      // lower, so 3 is stored as 2; the cap at 255 keeps the cast to uint8_t from wrapping.
      item::Text t = text_item(lv && *lv >= 2 ? "section_header" : "title", run);
      if (lv && *lv >= 2) t.level = static_cast<std::uint8_t>(std::min<std::uint64_t>(*lv - 1, 255));
      add_tree_node(cx.tree, parent, ContentLayer::Body, std::move(t));
    } else if (type == "paragraph") {
      read_paragraph(cx, content, parent);
    } else if (type == "bullet_list" || type == "check_list" || type == "ordered_list") {
      read_list(cx, type == "ordered_list", content, parent, depth);
    } else if (type == "code_block") {
      std::string text = boxnote_plain_text(content, 0);
      if (text.empty()) continue;
      item::Code code;
      code.text = std::move(text);
      add_tree_node(cx.tree, parent, ContentLayer::Body, std::move(code));
    } else {
      // Unknown wrappers vanish, and their content goes under the same parent. Depth still rises,
      // so nested wrappers reach the limit too.
      boxnote_walk_blocks(cx, content, parent, depth + 1);
    }
  }
}

}  // namespace vellith::boxnote
