// Tables of the XML form: an sf:tabular-model's grid and the cell elements of its datasource,
// row by row, each kind of cell with its own display text.
#include "base/unicode_space.h"
#include "vellith/backend/iwork/xml.h"

namespace vellith::iwork {

namespace {

// Turns blank text into nullopt, so a cell holding only spaces counts the same as one with no
// text.
std::optional<std::string> non_empty(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> text_cell(const XmlDocument& d, NodeId cell) {
  auto ct = find_sf_child(d, cell, "ct");
  if (!ct) return std::nullopt;
  // When sfa:s is present it settles the answer: a blank value gives nullopt and the element's
  // text is not tried.
  if (const auto* s = sfa_attr(d, *ct, "s")) return non_empty(*s);
  return non_empty(descendant_text(d, *ct));
}

}  // namespace

// Picks the reader by the element's local name in the sf namespace. Anything unknown, malformed or
// empty gives nullopt, which read_sf_table turns into an empty cell so that later cells keep their
// places.
std::optional<std::string> sf_cell_text(const XmlDocument& d, NodeId cell) {
  if (cell >= d.nodes.size()) return std::nullopt;
  const auto& node = d.nodes[cell];
  if (node.kind != detail::XmlNodeKind::element || node.ns != kSf) return std::nullopt;
  const std::string& kind = node.local;
  if (kind == "t") return text_cell(d, cell);
  if (kind == "n") {
    if (auto v = sf_attr_f64(d, cell, "v")) return cell_number_text(*v);
    return std::nullopt;
  }
  if (kind == "d") {
    if (auto v = sf_attr_f64(d, cell, "cell-date")) return cell_date_text(*v);
    return std::nullopt;
  }
  if (kind == "b" || kind == "cb") {
    if (auto v = sf_attr_f64(d, cell, "v")) return cell_bool_text(*v);
    return std::nullopt;
  }
  // A formula cell shows its stored result. The first typed child of sf:r that is recognised
  // decides, and if its value is missing the cell has no text, even when another typed child
  // follows.
  if (kind == "f") {
    auto r = find_sf_child(d, cell, "r");
    if (!r) return std::nullopt;
    for (NodeId c = *r + 1; c < d.nodes[*r].subtree_end; c = d.nodes[c].subtree_end) {
      const auto& typed = d.nodes[c];
      if (typed.kind != detail::XmlNodeKind::element || typed.ns != kSf) continue;
      if (typed.local == "rn") {
        auto v = sf_attr_f64(d, c, "v");
        // The explicit optional gives both arms of the conditional a common type. The date branch
        // needs no wrapping because cell_date_text already returns an optional.
        return v ? std::optional(cell_number_text(*v)) : std::nullopt;
      }
      if (typed.local == "rt") return text_cell(d, c);
      if (typed.local == "rd") {
        auto v = sf_attr_f64(d, c, "cell-date");
        return v ? cell_date_text(*v) : std::nullopt;
      }
      if (typed.local == "rb") {
        auto v = sf_attr_f64(d, c, "v");
        return v ? std::optional(cell_bool_text(*v)) : std::nullopt;
      }
    }
    return std::nullopt;
  }
  // A pop-up cell names its current choice by IDREF. The choice is looked up among the cell's own
  // descendants by sfa:ID and read as an ordinary cell, so the recursion goes one level deep at
  // most.
  if (kind == "pm") {
    auto ref = find_sf_child(d, cell, "proxied-cell-ref");
    if (!ref) return std::nullopt;
    const auto* id = sfa_attr(d, *ref, "IDREF");
    if (!id) return std::nullopt;
    // Pop-up cells inside are passed over whole, so a choice never leads to another pop-up.
    for (NodeId k = cell + 1; k < node.subtree_end;) {
      if (d.nodes[k].is(kSf, "pm")) {
        k = d.nodes[k].subtree_end;
        continue;
      }
      if (d.nodes[k].kind == detail::XmlNodeKind::element)
        if (const auto* own = sfa_attr(d, k, "ID"); own && *own == *id) return sf_cell_text(d, k);
      ++k;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Yields a table only if the grid has a usable size, a datasource exists and at least one cell has
// text.
std::optional<TableRecord> read_sf_table(const XmlDocument& d, NodeId model) {
  auto grid = find_sf_in_subtree(d, model, "grid");
  if (!grid) return std::nullopt;
  auto cols = sf_attr_usize(d, *grid, "numcols"), rows = sf_attr_usize(d, *grid, "numrows");
  // Zero columns must be refused here, because the column count is a divisor in the size check and
  // in the cell positions below.
  if (!cols || !rows || *cols == 0 || *rows == 0) return std::nullopt;
  uint64_t header_rows = sf_attr_usize(d, model, "num-header-rows").value_or(0);
  std::optional<NodeId> source;
  for (NodeId k = *grid + 1; k < d.nodes[*grid].subtree_end && !source; ++k)
    if (d.nodes[k].is(kSf, "datasource")) source = k;
  if (!source) return std::nullopt;
  // The grid is allocated whole, so a declared size beyond the converter's table limit is
  // refused before anything is allocated.
  if (*rows > kMaxTableCells / *cols) return std::nullopt;
  // The product cannot overflow, since the check above has already held it to kMaxTableCells.
  const uint64_t capacity = *rows * *cols;
  std::vector<std::string> texts;
  bool any = false;
  // Each direct child element fills one slot, row by row, and comments or text between them take
  // none. Elements beyond the declared capacity are ignored.
  for (NodeId c = *source + 1; c < d.nodes[*source].subtree_end; c = d.nodes[c].subtree_end) {
    if (d.nodes[c].kind != detail::XmlNodeKind::element) continue;
    if (texts.size() >= capacity) break;
    std::string text = sf_cell_text(d, c).value_or("");
    // Removes each U+FFFC (the bytes EF BF BC). The search resumes at p, not p + 3, because the
    // erase moves the following bytes down to p. Trimming comes afterwards, as the removal can
    // expose spaces at the edges.
    for (size_t p = text.find("\xEF\xBF\xBC"); p != std::string::npos; p = text.find("\xEF\xBF\xBC", p))
      text.erase(p, 3);
    text = std::string(base::trim_unicode_space(text));
    any = any || !text.empty();
    texts.push_back(std::move(text));
  }
  if (!any) return std::nullopt;
  std::vector<ExplicitCell> cells;
  cells.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ExplicitCell cell;
    cell.text = std::move(texts[i]);
    // Row and column follow from the running index: with 3 columns, index 7 lands in row 2, column
    // 1. With num-header-rows at 1, only indexes 0 to 2 are column headers.
    cell.start_row = i / *cols;
    cell.start_col = i % *cols;
    cell.column_header = cell.start_row < header_rows;
    cells.push_back(std::move(cell));
  }
  return table_from_cells(*rows, *cols, std::move(cells));
}

}  // namespace vellith::iwork
