// The item model both HWP forms share: deflated streams, the picture budget, tables, furniture,
// ruby text and the emission of items as nodes.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "fmt/format.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/hwp/hwp.h"
#include "vellith/backend/size_guards.h"
#include "vellith/error.h"

namespace vellith::hwp {

// The starting budget is the same max_part_bytes() figure that hwp_inflate_stream uses as its cap
// for a single stream.
PictureCache new_picture_cache() {
  PictureCache c;
  c.budget = max_part_bytes();
  return c;
}

// Decompresses in 32 KiB steps and checks the total after each one, so a small input that expands
// enormously is stopped at most one buffer past the cap. The name is used only in error messages.
// Empty input yields an empty string, not an error.
std::expected<std::string, ConvertError> hwp_inflate_stream(std::string_view bytes, std::string_view name) {
  const std::uint64_t cap = max_part_bytes();
  z_stream zs{};
  // Negative window bits tell zlib to expect raw deflate data with a 32 KiB window, without the
  // zlib header and checksum. A positive value would reject such streams.
  if (inflateInit2(&zs, -15) != Z_OK)
    return std::unexpected(ConvertError::parse(fmt::format("hwp: could not decompress {}", name)));
  std::string out;
  std::array<unsigned char, 32768> buf{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
  int rc = Z_OK;
  while (true) {
    zs.next_out = buf.data();
    zs.avail_out = buf.size();
    rc = inflate(&zs, Z_NO_FLUSH);
    // The last step usually fills only part of the buffer, so the byte count comes from what
    // inflate left unused.
    std::size_t got = buf.size() - zs.avail_out;
    out.append(reinterpret_cast<const char*>(buf.data()), got);
    if (out.size() > cap) {
      inflateEnd(&zs);
      return std::unexpected(ConvertError::parse(fmt::format("hwp: {} expands beyond the {} byte limit", name, cap)));
    }
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK || (got == 0 && zs.avail_in == 0)) {
      // Data that simply stops (no end block) keeps what was decoded; a broken stream fails.
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
      inflateEnd(&zs);
      return std::unexpected(ConvertError::parse(fmt::format("hwp: could not decompress {}", name)));
    }
  }
  inflateEnd(&zs);
  return out;
}

namespace {
std::string run_text(const ParagraphItem& p) {
  std::string s;
  for (const StyledRun& r : p.text.runs) s += r.text;
  return s;
}
// Underscores are escaped before the HTML characters. Heading, caption and furniture text go
// through here, so the three are escaped alike.
std::string escaped(std::string_view s) { return escape_html_text(escape_underscores(s)); }
}  // namespace

// Flattens paragraphs and table cells, row by row, into one line joined by single spaces. Blank
// pieces are dropped before joining, so they leave no double spaces, and nodes other than tables
// add nothing. The result is unescaped; a caller that stores it as node text must escape it, as
// push_furniture_text does.
std::string items_plain_text(const std::vector<Item>& items) {
  std::vector<std::string> parts;
  for (const Item& item : items) {
    if (const auto* p = std::get_if<ParagraphItem>(&item)) {
      parts.push_back(run_text(*p));
    } else if (const auto* t = std::get<DocNode>(item).get<node::Table>()) {
      for (const auto& row : t->table.rows)
        for (const auto& s : row) parts.push_back(s);
    }
  }
  std::string out;
  for (const std::string& s : parts) {
    if (!base::has_non_space(s)) continue;
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Gives each paragraph or table its own labelled node, in item order. A table is reduced to one
// line by wrapping it in a one-item list for items_plain_text. Items whose text is only whitespace
// produce no node.
void push_furniture_text(std::string_view label, const std::vector<Item>& items, std::vector<DocNode>& furniture) {
  for (const Item& item : items) {
    std::string text;
    if (const auto* p = std::get_if<ParagraphItem>(&item)) {
      text = run_text(*p);
    } else if (std::get<DocNode>(item).get<node::Table>()) {
      text = items_plain_text(std::vector<Item>{item});
    } else {
      continue;
    }
    if (base::has_non_space(text)) furniture.push_back(node::LabeledText{std::string(label), escaped(text), {}});
  }
}

void push_styled_str(StyledText& builder, std::string_view text, const StyledStyle& style) {
  base::utf8::for_each_code_point(text,
                                  [&](char32_t c, std::size_t, std::size_t) { push_styled_char(builder, c, style); });
}

// Writes ruby text inline after its base text: main "AB" with sub " x " gives "AB (x)". A missing
// or blank sub leaves main alone, without empty brackets. Both parts get the default style.
void push_dutmal_text(StyledText& builder, std::string_view main, const std::optional<std::string>& sub) {
  push_styled_str(builder, main, {});
  if (!sub) return;
  std::string_view t = base::trim_unicode_space(*sub);
  if (t.empty()) return;
  push_styled_str(builder, fmt::format(" ({})", t), {});
}

namespace {
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  // Comparing against max - b avoids computing a sum that could wrap. A wrapped sum would make a
  // huge cell position look like a small table.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

// Sizes the grid from the cells and uses the declared size only to limit how far spans may reach.
// No cells, or a grid of more than a million slots, gives no table. Where cells overlap, the later
// one wins in the grid, while the explicit list keeps both.
std::optional<DocNode> build_hwp_table(std::uint64_t declared_rows, std::uint64_t declared_columns,
                                       const std::vector<Cell>& cells, const std::optional<std::string>& caption) {
  if (cells.empty()) return std::nullopt;
  // r1 and c1 are the size needed to hold the start of each cell; r2 and c2 also count the spans.
  std::uint64_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
  for (const Cell& c : cells) {
    r1 = std::max(r1, sat_add(c.row, 1));
    r2 = std::max(r2, sat_add(c.row, std::max<std::uint64_t>(c.row_span, 1)));
    c1 = std::max(c1, sat_add(c.column, 1));
    c2 = std::max(c2, sat_add(c.column, std::max<std::uint64_t>(c.column_span, 1)));
  }
  // With 2 declared rows and one cell at row 0 spanning 5, r1 is 1 and r2 is 5, so the table gets
  // max(1, min(2, 5)) = 2 rows. If 10 rows are declared but the cells reach only 3, it gets 3.
  const std::uint64_t rows = std::max(r1, std::min(declared_rows, r2));
  const std::uint64_t columns = std::max(c1, std::min(declared_columns, c2));
  // Dividing keeps the check free of overflow, which rows * columns would not be. It must come
  // before the grid is allocated.
  if (rows == 0 || columns == 0 || rows > 1'000'000 / columns) return std::nullopt;
  node::Table t;
  t.table.rows.assign(rows, std::vector<std::string>(columns));
  std::vector<ExplicitCell> list;
  for (const Cell& c : cells) {
    // A span of zero counts as one, and a longer one is cut at the grid edge. The subtraction
    // cannot go below zero because rows is at least c.row + 1.
    std::uint64_t rs = c.row_span == 0 ? 1 : std::min(c.row_span, rows - c.row);
    std::uint64_t cs = c.column_span == 0 ? 1 : std::min(c.column_span, columns - c.column);
    for (std::uint64_t r = c.row; r < c.row + rs; ++r)
      for (std::uint64_t k = c.column; k < c.column + cs; ++k) t.table.rows[r][k] = c.text;
    ExplicitCell e;
    e.text = c.text;
    e.start_row = c.row;
    e.start_col = c.column;
    e.row_span = rs;
    e.col_span = cs;
    e.column_header = c.row == 0;
    list.push_back(std::move(e));
  }
  t.table.explicit_cells = std::move(list);
  if (caption && !caption->empty()) t.table.caption = escaped(*caption);
  return DocNode(std::move(t));
}

// Appends the items to doc in order and numbers list items as it goes. Counters are held per
// level: items at levels 0, 1, 1, 0, 1 get the numbers 1, 1, 2, 2, 1. Both list kinds advance the
// same counters, and a heading, body paragraph or other node resets them.
void emit_paragraphs(std::vector<Item>&& items, VellithDocument& doc) {
  std::vector<std::uint64_t> counters;
  for (Item& item : items) {
    if (auto* n = std::get_if<DocNode>(&item)) {
      counters.clear();
      push_node(doc, std::move(*n));
      continue;
    }
    auto& p = std::get<ParagraphItem>(item);
    // Skipped before any reset, so an empty paragraph between two list items does not restart the
    // numbering.
    if (p.text.runs.empty()) continue;
    if (p.kind.kind == 2 || p.kind.kind > 3) {
      counters.clear();
      if (auto node = finish_styled_runs(std::move(p.text))) push_node(doc, std::move(*node));
    } else if (p.kind.kind == 3) {
      counters.clear();
      push_node(doc, node::Heading{escaped(run_text(p)), std::clamp<std::uint8_t>(p.kind.level, 1, 6)});
    } else {
      const std::size_t level = p.kind.level;
      // Returning to a shallower level drops the deeper counters, so the next nested list starts
      // at 1 again. A jump to a deeper level fills the skipped levels with zero.
      if (counters.size() > level) counters.resize(level + 1);
      while (counters.size() < level + 1) counters.push_back(0);
      std::uint64_t number = ++counters[level];
      // Has to be read before push_node, while the last node is still the one preceding this item.
      const bool follows_other = doc.nodes.empty() || !doc.nodes.back().get<node::ListItem>();
      node::ListItem li;
      li.text = merge_styled_runs(p.text.runs);
      li.enumerated = p.kind.kind == 1;
      li.number = number;
      li.level = p.kind.level;
      li.starts_new_list = follows_other;
      push_node(doc, std::move(li));
    }
  }
}

}  // namespace vellith::hwp
