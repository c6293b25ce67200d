// Table cells that hold a group of items: the group is read into a small document of its own
// and rendered as one line of Markdown; tables inside it flatten to plain text.
#include <unordered_map>

#include "base/unicode_space.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

// No value tells table_grid_record to fall back on the cell's own text. That happens when the cell
// has no reference, when the reference is not to a group, and when the group renders to nothing
// but white space.
std::optional<std::string> rich_cell_markdown(const Value& cell, const Value& root) {
  const Value* ref = member(&cell, "ref");
  if (!ref) return std::nullopt;
  std::string_view pointer = json_ref_string(*ref);
  if (pointer.size() <= 8 || !pointer.starts_with("#/groups/")) return std::nullopt;
  // The group is walked into a document of its own, so its nodes do not land among those of the
  // document being read.
  VellithDocument cell_doc = new_document("cell");
  ReadContext context{&root, std::nullopt};
  JsonWalkState state;
  // The walk state only points at the context, so the context has to live until walk_body_ref
  // returns.
  state.context = &context;
  state.rich_cell = true;
  walk_body_ref(*ref, root, 0, cell_doc, state);
  std::string md = render_markdown_blocks_default(cell_doc);
  std::string_view trimmed = base::trim_unicode_space(md);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into md, so the text is copied before it is changed and returned.
  std::string out(trimmed);
  // Newlines are replaced one for one, not collapsed: two blocks separated by an empty line end up
  // with two spaces between them. This keeps the cell on one line.
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

namespace {

// Both start offsets are required, because together they are the key that matches a grid slot to
// its entry in table_cells.
std::optional<std::pair<std::uint64_t, std::uint64_t>> position_of(const Value& cell) {
  const Value* r = member(&cell, "start_row_offset_idx");
  const Value* c = member(&cell, "start_col_offset_idx");
  std::optional<std::uint64_t> rr = r ? r->to_u64() : std::nullopt;
  std::optional<std::uint64_t> cc = c ? c->to_u64() : std::nullopt;
  if (!rr || !cc) return std::nullopt;
  return std::pair{*rr, *cc};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Flattens an item and everything below it to one string. The caller owns the visited set, and it
// is shared through the whole recursion, so a reference reached along two paths adds its text once
// and cycles end. Nothing here fails outright: what cannot be read adds nothing.
std::string item_plain_text(const Value& item, const Value& root, std::unordered_set<std::string>& visited,
                            std::uint32_t depth) {
  if (depth > 255) return {};
  const std::string* layer = string_member(&item, "content_layer");
  if (layer && *layer == "furniture") return {};
  const std::string* self = string_member(&item, "self_ref");
  const Value* data = member(&item, "data");
  const Value* grid = member(data, "grid");
  // Either sign is enough: a self reference into the tables, or a grid array for items that have
  // no such reference. Tables are read through their grid, and their children are not followed.
  bool is_table = (self && self->starts_with("#/tables/")) || (grid && grid->is_array());
  std::vector<std::string> parts;
  if (!is_table) {
    const std::string* text = string_member(&item, "text");
    if (text && !text->empty()) parts.push_back(*text);
    const Value* children = member(&item, "children");
    if (const base::json::Array* arr = children ? children->if_array() : nullptr)
      for (const Value& c : *arr) {
        // The reference is marked before it is resolved, so a broken one is tried only once.
        if (!visited.emplace(json_ref_string(c)).second) continue;
        const Value* child = resolve_json_ref(c, root);
        if (!child) continue;
        std::string t = item_plain_text(*child, root, visited, depth + 1);
        if (!t.empty()) parts.push_back(std::move(t));
      }
    const std::string* label = string_member(&item, "label");
    // Pieces of an inline group are joined without a separator, so a word split into two runs
    // stays whole: "ta" and "ble" give "table" there and "ta ble" elsewhere.
    return join(parts, label && *label == "inline" ? "" : " ");
  }
  // Holds only the cells that carry a reference, keyed by start row and column; if two claim the
  // same position, the later one stays.
  std::map<std::pair<std::uint64_t, std::uint64_t>, const Value*> index;
  const Value* cells = member(data, "table_cells");
  if (const base::json::Array* arr = cells ? cells->if_array() : nullptr)
    for (const Value& cell : *arr)
      if (member(&cell, "ref"))
        if (auto p = position_of(cell)) index[*p] = &cell;
  // A merged cell fills several grid slots that share one start position. The set lets its group
  // be read at the first slot and skipped at the others.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  if (const base::json::Array* rows = grid ? grid->if_array() : nullptr)
    for (const Value& row : *rows) {
      const base::json::Array* rcells = row.if_array();
      if (!rcells) continue;
      for (const Value& cell : *rcells) {
        std::string part;
        auto pos = position_of(cell);
        auto hit = pos && !index.empty() ? index.find(*pos) : index.end();
        if (hit != index.end()) {
          if (!seen.insert(*pos).second) continue;
          const Value* ref = member(hit->second, "ref");
          // A group already taken in elsewhere leaves the slot empty; the cell's own text is not
          // used in its place. The reference is known to exist, since the index admits no cell
          // without one.
          if (!visited.emplace(json_ref_string(*ref)).second) continue;
          const Value* target = resolve_json_ref(*ref, root);
          if (!target) continue;
          part = item_plain_text(*target, root, visited, depth + 1);
        } else if (const std::string* t = string_member(&cell, "text")) {
          part = *t;
        }
        if (!part.empty()) parts.push_back(std::move(part));
      }
    }
  // Cells follow each other row by row with single spaces, and row ends are not marked.
  return join(parts, " ");
}

}  // namespace vellith::vjson
