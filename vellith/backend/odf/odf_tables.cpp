// ODF reader: tables of the item walk (repeat plan, cell limit, spans, rich cells), frames,
// pictures and charts.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/base64.h"
#include "base/env.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/odf/odf.h"
#include "vellith/backend/size_guards.h"
#include "vellith/media.h"

namespace vellith::odf {

// Missing, unreadable and zero counts all become 1, so a cell takes up at least one column and a
// span covers at least its own position.
std::uint64_t odf_count_attr(const XmlDocument& d, Id i, std::string_view local) {
  if (!is_element(d, i)) return 1;
  auto v = attr_value(d, i, local);
  if (!v) return 1;
  auto n = parse_count(*v);
  return (!n || *n == 0) ? 1 : *n;
}

std::uint64_t max_table_cells() {
  auto v = base::env_u64("VELLITH_MAX_TABLE_CELLS");
  return v ? *v : 1'000'000;
}

// Searches at any depth, so rows inside header or group elements are found as well as direct ones.
std::vector<Id> odf_table_rows(const XmlDocument& d, Id table) {
  std::vector<Id> out;
  for (Id c = table + 1; c < d.nodes[table].subtree_end; ++c) {
    if (named(d, c, "table")) {
      // The loop's own increment follows, so stopping one short of subtree_end lands exactly on
      // the first node after the nested table.
      c = d.nodes[c].subtree_end - 1;  // rows of a nested table are its own
      continue;
    }
    if (named(d, c, "table-row")) out.push_back(c);
  }
  return out;
}

std::vector<Id> odf_row_cells(const XmlDocument& d, Id row) {
  std::vector<Id> out;
  for (Id c : child_elements(d, row))
    if (named(d, c, "table-cell") || named(d, c, "covered-table-cell")) out.push_back(c);
  return out;
}

// Tells cells with content from the padding that fills the end of a row. The suffix test accepts
// "value" and "date-value" but not "value-type", so a type alone does not make a cell meaningful.
bool is_meaningful_cell(const XmlDocument& d, Id cell) {
  if (named(d, cell, "covered-table-cell")) return true;
  if (!child_elements(d, cell).empty()) return true;
  for (const auto& a : d.nodes[cell].attrs)
    if (a.local.ends_with("value") || a.local == "number-rows-spanned" || a.local == "number-columns-spanned")
      return true;
  return false;
}

namespace {
// Saturates instead of wrapping. Counts come from the document, and a wrapped product would look
// like a small table.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

// Decides how many copies of repeated rows and cells may be made. The budget is the caller's and
// shrinks here. granted holds an entry where the declared count must not be used; repeat_count
// reads the attribute for the rest, and dropped adds up the cells left out.
RepeatPlan odf_repeat_plan(const XmlDocument& d, Id table, std::uint64_t& budget) {
  RepeatPlan plan;
  auto rows = odf_table_rows(d, table);
  std::optional<std::size_t> last_row;
  std::vector<std::vector<Id>> cells(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    cells[r] = odf_row_cells(d, rows[r]);
    for (Id c : cells[r])
      if (is_meaningful_cell(d, c)) {
        last_row = r;
        break;
      }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows after the last meaningful one count once whatever they declare, so trailing filler
    // neither uses the budget nor adds to dropped.
    if (!last_row || r > *last_row) {
      plan.granted[rows[r]] = 1;
      for (Id c : cells[r]) plan.granted[c] = 1;
      continue;
    }
    std::optional<std::size_t> last_cell;
    for (std::size_t k = 0; k < cells[r].size(); ++k)
      if (is_meaningful_cell(d, cells[r][k])) last_cell = k;
    std::uint64_t width = 0;
    for (std::size_t k = 0; k < cells[r].size(); ++k) {
      Id c = cells[r][k];
      if (!last_cell || k > *last_cell) {
        plan.granted[c] = 1;
        continue;
      }
      std::uint64_t declared = odf_count_attr(d, c, "number-columns-repeated");
      std::uint64_t granted = 1;
      if (declared >= 2) {
        // The first copy is free and the extra ones are paid for. Declared 5 with a budget of 3
        // grants 4, leaves a budget of 0 and adds 1 to dropped.
        std::uint64_t extra = std::min(budget, declared - 1);
        budget -= extra;
        granted = extra + 1;
        if (granted < declared) plan.granted[c] = granted;
      }
      width = sat_add(width, granted);
      plan.dropped = sat_add(plan.dropped, declared - granted);
    }
    std::uint64_t declared = odf_count_attr(d, rows[r], "number-rows-repeated");
    if (declared >= 2) {
      // Copying a row costs its granted width, and the minimum of 1 keeps the division valid for
      // an empty row. With width 4, 10 declared and a budget of 14, three copies are paid, 2
      // remains, 4 rows are granted and 6 times 4 cells are dropped.
      std::uint64_t cost = std::max<std::uint64_t>(1, width);
      std::uint64_t copies = std::min(budget / cost, declared - 1);
      budget -= cost * copies;
      std::uint64_t granted = copies + 1;
      if (granted < declared) plan.granted[rows[r]] = granted;
      plan.dropped = sat_add(plan.dropped, sat_mul(declared - granted, width));
    }
  }
  return plan;
}

// The plan comes before the attribute, since it has an entry exactly where the declared number was
// reduced or ignored.
std::uint64_t repeat_count(const XmlDocument& d, Id i, const RepeatPlan& plan, bool row) {
  auto it = plan.granted.find(i);
  if (it != plan.granted.end()) return it->second;
  return odf_count_attr(d, i, row ? "number-rows-repeated" : "number-columns-repeated");
}

void warn_table_cells(std::uint64_t rows, std::uint64_t width, std::uint64_t limit, std::uint64_t kept) {
  std::fputs(
      fmt::format("vellith: a {} \u00d7 {} table exceeds VELLITH_MAX_TABLE_CELLS ({}); columns past {} dropped\n", rows,
                  width, limit, kept)
          .c_str(),
      stderr);
}

bool odf_cell_has_formatting(const XmlDocument& d, Id cell, const OdfContext& ctx) {
  for (Id c : child_elements(d, cell)) {
    if (!named(d, c, "p")) continue;
    for (const auto& r : paragraph_runs(d, c, ctx))
      if (r.formatting.bold || r.formatting.italic || r.formatting.underline || r.formatting.strikethrough ||
          r.formatting.script != ScriptPosition::Baseline || r.hyperlink)
        return true;
  }
  return false;
}

// Decides whether a cell needs block rendering instead of odf_cell_text. An image, a nonblank
// heading, a filled list or nested table, or more than one nonblank paragraph is enough.
bool odf_cell_is_rich(const XmlDocument& d, Id cell, const OdfContext& ctx, bool inline_formatting) {
  if (has_descendant_named(d, cell, "image")) return true;
  int paragraphs = 0;
  for (Id c : child_elements(d, cell)) {
    if (named(d, c, "h") && !join_trimmed_lines(odf_plain_text(d, c)).empty()) return true;
    if (named(d, c, "p") && !join_trimmed_lines(odf_plain_text(d, c)).empty()) ++paragraphs;
    if (is_list_element(d, c) && list_has_content(d, c, ctx)) return true;
    if (named(d, c, "table") && table_has_content(d, c, ctx)) return true;
  }
  if (paragraphs > 1) return true;
  // A single paragraph without a value type is rendered as blocks too; with a value type it stays
  // plain unless inline formatting is asked for and present.
  if (paragraphs == 1 && !attr_of(d, cell, "value-type")) return true;
  return inline_formatting && odf_cell_has_formatting(d, cell, ctx);
}

std::string odf_rich_cell_markdown(const XmlDocument& d, Id cell, const OdfContext& ctx) {
  VellithDocument scratch = new_document("");
  // The list state is handed from one list to the next, and a paragraph, heading, frame or table
  // in between clears it.
  std::optional<ListState> state;
  for (Id c : child_elements(d, cell)) {
    if (named(d, c, "p") || named(d, c, "h") || named(d, c, "frame")) {
      state.reset();
      // The node count before the block is remembered so that the hidden mark reaches just the
      // nodes this block adds.
      std::size_t n = scratch.nodes.size();
      handle_odf_block(d, c, ctx, scratch);
      if (is_hidden_element(ctx, d, c)) mark_nodes_layer(scratch, n);
    } else if (is_list_element(d, c)) {
      state = walk_odf_list(d, c, ctx, scratch, 0, 1, false, state);
    } else if (named(d, c, "table")) {
      state.reset();
      if (auto t = read_odf_table(d, c, ctx, false)) {
        // A nested table is flattened to one paragraph, its nonblank texts joined by spaces in row
        // order. Reading it calls back into this function for its own rich cells.
        std::string joined;
        for (const auto& row : t->rows)
          for (const auto& s : row)
            if (!s.empty()) joined += (joined.empty() ? "" : " ") + s;
        if (!joined.empty()) push_node(scratch, node::Paragraph{joined});
      }
    }
  }
  return trim_ws(render_markdown_blocks_default(scratch));
}

// Builds a dense grid, fills it cell by cell, then cuts it to the range with visible text. Each
// row element gives one grid row whatever its repeat count; column repeats are expanded within the
// plan. A table without rows or cells gives nullopt.
std::optional<TableRecord> read_odf_table(const XmlDocument& d, Id table, const OdfContext& ctx,
                                          bool inline_formatting) {
  auto rows = odf_table_rows(d, table);
  if (rows.empty()) return std::nullopt;
  std::uint64_t budget = ods_max_repeated_cells();
  RepeatPlan plan = odf_repeat_plan(d, table, budget);
  std::uint64_t width = 0;
  for (Id r : rows) {
    std::uint64_t w = 0;
    for (Id c : odf_row_cells(d, r)) w = sat_add(w, repeat_count(d, c, plan, false));
    width = std::max(width, w);
  }
  if (width == 0) return std::nullopt;
  const std::uint64_t limit = max_table_cells();
  // The row count is not zero here, so the division is valid, and at least one column is kept.
  // With a limit of 1,000,000 and 2,000 rows, 500 columns remain.
  const std::uint64_t kept = std::max<std::uint64_t>(1, limit / rows.size());
  if (kept < width) {
    warn_table_cells(rows.size(), width, limit, kept);
    width = kept;
  }
  const std::size_t R = rows.size(), C = static_cast<std::size_t>(width);
  std::vector<std::vector<std::string>> text(R, std::vector<std::string>(C));
  std::vector<std::vector<std::uint8_t>> left(R, std::vector<std::uint8_t>(C, 0)),
      up(R, std::vector<std::uint8_t>(C, 0));
  std::vector<std::vector<std::vector<DocNode>>> rich;
  bool has_rich = false;
  for (std::size_t r = 0; r < R; ++r) {
    std::uint64_t c = 0;
    for (Id cell : child_elements(d, rows[r])) {
      if (named(d, cell, "covered-table-cell")) {
        // A covered cell only advances the column. Its text was already written by the cell that
        // spans over it, and the clamp keeps a large repeat count inside the grid.
        c = std::min<std::uint64_t>(width, sat_add(c, repeat_count(d, cell, plan, false)));
        continue;
      }
      if (!named(d, cell, "table-cell")) continue;
      bool is_rich = odf_cell_is_rich(d, cell, ctx, inline_formatting);
      std::string t = is_rich ? odf_rich_cell_markdown(d, cell, ctx) : odf_cell_text(d, cell, ctx);
      std::vector<DocNode> nodes;
      if (is_rich) {
        VellithDocument scratch = new_document("");
        walk_odf_blocks(d, child_elements(d, cell), ctx, scratch);
        nodes = std::move(scratch.nodes);
      }
      // The node grid is allocated at the first cell that has nodes, so a plain table does not pay
      // for it.
      if (!nodes.empty() && !has_rich) {
        has_rich = true;
        rich.assign(R, std::vector<std::vector<DocNode>>(C));
      }
      std::uint64_t col_span = odf_count_attr(d, cell, "number-columns-spanned");
      std::uint64_t row_span = odf_count_attr(d, cell, "number-rows-spanned");
      // Adding with saturation before the clamp keeps a huge span from wrapping round to a small
      // end row.
      std::uint64_t row_end = std::min<std::uint64_t>(R, sat_add(r, row_span));
      std::uint64_t count = repeat_count(d, cell, plan, false);
      for (std::uint64_t k = 0; k < count && c < width; ++k, ++c) {
        // The first copy of a cell is not charged; repeats are. A refused repeat keeps its place
        // in the grid but stays empty, so the columns after it do not shift.
        const bool copy = k == 0 || ctx.charge_copy(t.size());
        if (copy) text[r][c] = t;
        if (!nodes.empty() && copy) rich[r][c] = nodes;
        std::uint64_t col_end = std::min<std::uint64_t>(width, sat_add(c, col_span));
        // The text is repeated over the whole span and the flags tell the copies from the origin.
        // For a 2 by 2 span at row 0, column 0, left is set at (0,1) and (1,1), and up at (1,0)
        // and (1,1).
        for (std::uint64_t i = r; i < row_end; ++i)
          for (std::uint64_t j = c; j < col_end; ++j) {
            if (i == r && j == c) continue;
            if (ctx.charge_copy(t.size())) text[i][j] = t;
            if (j > c) left[i][j] = 1;
            if (i > r) up[i][j] = 1;
          }
      }
    }
  }
  // Used range: rows and columns that hold a visible text.
  auto blank = [&](std::size_t i, std::size_t j) { return trim_ws(text[i][j]).empty(); };
  std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  bool any = false;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j)
      if (!blank(i, j)) {
        if (!any) r0 = i;
        r1 = i;
        any = true;
      }
  // When nothing is visible all four bounds stay 0 and the result is a single empty cell, not an
  // empty table.
  if (any) {
    bool col_any = false;
    for (std::size_t j = 0; j < C; ++j)
      for (std::size_t i = r0; i <= r1; ++i)
        if (!blank(i, j)) {
          if (!col_any) c0 = j;
          c1 = std::max(c1, j);
          col_any = true;
        }
  }
  TableRecord out;
  SpanRecord spans;
  for (std::size_t i = r0; i <= r1; ++i) {
    // The strings are moved out of the grid here, so blank and text must not be used for these
    // rows afterwards.
    out.rows.emplace_back(std::make_move_iterator(text[i].begin() + c0),
                          std::make_move_iterator(text[i].begin() + c1 + 1));
    spans.continues_left.emplace_back(left[i].begin() + c0, left[i].begin() + c1 + 1);
    spans.continues_up.emplace_back(up[i].begin() + c0, up[i].begin() + c1 + 1);
    spans.row_flags.push_back(i == r0 ? 1 : 0);
  }
  out.spans = std::move(spans);
  if (has_rich) {
    std::vector<std::vector<std::vector<DocNode>>> cut;
    // Cut with the same bounds as the texts, so an index into rich_cells and one into rows mean
    // the same cell.
    for (std::size_t i = r0; i <= r1; ++i)
      cut.emplace_back(std::make_move_iterator(rich[i].begin() + c0),
                       std::make_move_iterator(rich[i].begin() + c1 + 1));
    out.rich_cells = std::move(cut);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Frames and pictures

bool is_supported_odf_image(const XmlDocument& d, Id image, std::string_view href) {
  // A stated mime type settles the matter by itself; the file name and the embedded data are
  // consulted only when it is absent.
  if (auto mt = attr_value(d, image, "mime-type")) {
    if (mt->size() < 6) return false;
    return mt->starts_with("image/") && *mt != "image/svg+xml";
  }
  if (!href.empty()) {
    // The extension is looked for in the last path segment, so a dot in a folder name is not
    // mistaken for one. "Pictures/x.PNG" is lowered to "png" and accepted.
    std::string_view name = href.substr(href.rfind('/') == std::string_view::npos ? 0 : href.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (std::string_view e : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"})
      if (ext == e) return true;
    return false;
  }
  auto bin = first_child_named(d, image, "binary-data");
  if (!bin) return false;
  std::string text = xml_descendant_text(d, *bin);
  if (text.empty()) return false;
  std::string compact;
  for (char ch : text)
    if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t' && ch != '\f' && ch != '\v') compact += ch;
  // Padding ends the data, so everything from the first equals sign on is cut off before decoding.
  if (auto eq = compact.find('='); eq != std::string::npos) compact.resize(eq);
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : compact) {
    int v = ch >= 'A' && ch <= 'Z'   ? ch - 'A'
            : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
            : ch >= '0' && ch <= '9' ? ch - '0' + 52
            : ch == '+'              ? 62
            : ch == '/'              ? 63
                                     : -1;
    if (v < 0) return false;
    // Each character adds 6 bits and a byte is taken once 8 are waiting. "Qk0" gives 12 bits and
    // the byte "B", then with the 4 left over 10 bits and the byte "M". High bits shifted out of
    // acc belong to bytes already taken.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
      // Twelve bytes are enough because the longest test below reads no further, so a large
      // picture is not decoded just to learn its type.
      if (bytes.size() >= 12) break;
    }
  }
  std::string_view b = bytes;
  if (b.size() >= 4) {
    // The views with an explicit length are needed because these signatures contain a zero byte,
    // at which a plain literal would end.
    if (b.starts_with("\x89PNG") || b.starts_with("GIF8") || b.starts_with(std::string_view("II*\0", 4)) ||
        b.starts_with(std::string_view("MM\0*", 4)))
      return true;
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return true;
  }
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return true;
  return b.size() >= 2 && b.starts_with("BM");
}

// Converts a length to inches: "2.54cm" gives 1 and a bare number counts as inches. The number
// ends at the first letter or percent sign, so percentages, unknown units and exponents give
// nullopt.
std::optional<float> parse_odf_length(std::string_view text) {
  std::string t = trim_ws(text);
  std::size_t i = 0;
  while (i < t.size() && t[i] != '%' && !std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
  std::string num = trim_ws(std::string_view(t).substr(0, i));
  float v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (num.empty() || ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
  std::string unit = trim_ws(std::string_view(t).substr(i));
  if (unit.empty() || unit == "in") return v;
  if (unit == "cm") return v / 2.54f;
  if (unit == "mm") return v / 25.4f;
  if (unit == "pt") return v / 72.0f;
  if (unit == "pc") return v / 6.0f;
  if (unit == "px") return v / 96.0f;
  return std::nullopt;
}

std::optional<PictureImage> attach_frame_size(std::optional<PictureImage> image, const XmlDocument& d, Id el) {
  if (!image) return image;
  // The old size is cleared first, so a picture carries a size only if its own frame states one.
  // Width and height must both be readable and positive.
  image->display_size.reset();
  auto p = parent_element(d, el);
  if (p && named(d, *p, "frame")) {
    auto w = attr_value(d, *p, "width");
    auto wl = w ? parse_odf_length(*w) : std::nullopt;
    auto h = wl ? attr_value(d, *p, "height") : std::nullopt;
    auto hl = h ? parse_odf_length(*h) : std::nullopt;
    if (wl && hl && *wl > 0 && *hl > 0) image->display_size = std::pair{*wl, *hl};
  }
  return image;
}

std::optional<std::string> frame_alt_text(const XmlDocument& d, std::optional<Id> parent) {
  if (!parent || !named(d, *parent, "frame")) return std::nullopt;
  for (std::string_view n : {"title", "desc"})
    for (Id c : child_elements(d, *parent))
      if (d.nodes[c].local == n && d.nodes[c].ns.find("svg") != std::string::npos) {
        std::string t = trim_ws(xml_descendant_text(d, c));
        if (!t.empty()) return t;
        // Just the first matching element of a name is looked at; if it is blank the search goes
        // on from title to desc.
        break;
      }
  return std::nullopt;
}

// Leading "./" goes first and then leading hash marks, so "./#Pictures/a.png" becomes
// "Pictures/a.png", the form in which package members are looked up.
std::string picture_member_name(std::string_view href) {
  std::string s = strip_dot_slash(href);
  std::size_t k = 0;
  while (k < s.size() && s[k] == '#') ++k;
  return s.substr(k);
}

// Draws on one allowance shared by the tables read with this context. Empty texts cost nothing and
// pass even when it is used up.
bool OdfContext::charge_copy(std::uint64_t bytes) const {
  if (bytes == 0) return true;
  if (bytes <= copy_bytes_left) {
    copy_bytes_left -= bytes;
    return true;
  }
  // The rest is set to zero on the first refusal, so a later, shorter text is refused as well
  // instead of slipping into what was left. The message is printed once per context.
  copy_bytes_left = 0;
  if (!copy_warned) {
    copy_warned = true;
    std::fputs(fmt::format("vellith: repeated and spanned ODF cell texts exceed VELLITH_MAX_PART_BYTES ({}); further "
                           "copies left empty\n",
                           max_part_bytes())
                   .c_str(),
               stderr);
  }
  return false;
}

// Loads a picture on first use and then serves it from the cache. Failures are cached as empty
// entries, so a bad member is not read or charged to the budget again; the caller sees null.
const PictureImage* OdfContext::picture(const std::string& member) const {
  if (!package || !member.starts_with("Pictures/")) return nullptr;
  auto it = picture_cache.find(member);
  if (it == picture_cache.end()) {
    std::optional<PictureImage> pic;
    if (auto bytes = read_package_member(*package, member, max_part_bytes()))
      if (!budget || admit_image(*budget, bytes->size()))
        pic = normalize_embedded_image(member, Bytes(bytes->begin(), bytes->end()));
    it = picture_cache.emplace(member, std::move(pic)).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::optional<DocNode> odf_frame_href(const OdfContext& ctx, const XmlDocument& d, Id image) {
  std::string href(attr_value(d, image, "href").value_or(""));
  if (!is_supported_odf_image(d, image, href)) return std::nullopt;
  node::Picture pic;
  if (!href.empty()) {
    std::string member = picture_member_name(href);
    // A member missing from the package gives no node, which lets odf_frame_item try the next
    // image. One that is listed but cannot be loaded still gives a Picture node, without image
    // data.
    if (!ctx.package_members || !ctx.package_members->contains(member)) return std::nullopt;
    std::optional<PictureImage> img;
    // Copied because the cached picture may be shared by several frames, and each sets its own
    // display size on the copy.
    if (const PictureImage* p = ctx.picture(member)) img = *p;
    pic.image = attach_frame_size(std::move(img), d, image);
    if (auto alt = frame_alt_text(d, parent_element(d, image))) pic.description = PictureDescription{*alt, "alt_text"};
  }
  return DocNode(std::move(pic));
}

DocNode chart_node(const OdfChart& chart) {
  node::ChartPicture c;
  c.class_name = chart.kind;
  c.chart = chart.table;
  return DocNode(std::move(c));
}

std::optional<OdfChart> read_odf_chart(const XmlDocument& d, Id element, const OdfContext& ctx) {
  auto chart = named(d, element, "chart") ? std::optional<Id>(element) : first_descendant_named(d, element, "chart");
  if (!chart) return std::nullopt;
  std::optional<std::string> kind;
  if (auto c = attr_value(d, *chart, "class")) kind = odf_chart_kind(*c);
  // When the chart's class is missing or unknown, the first series with a known class decides;
  // failing that the kind becomes "other_chart". Without a readable table there is no chart at
  // all.
  if (!kind)
    for (Id s : descendants_named(d, element, "series"))
      if (auto c = attr_value(d, s, "class"))
        if ((kind = odf_chart_kind(*c))) break;
  auto table = named(d, element, "table") ? std::optional<Id>(element) : first_descendant_named(d, element, "table");
  if (!table) return std::nullopt;
  auto t = read_odf_table(d, *table, ctx, true);
  if (!t) return std::nullopt;
  return OdfChart{kind.value_or("other_chart"), std::move(*t)};
}

std::optional<OdfChart> frame_object_chart(const XmlDocument& d, Id object, const OdfContext& ctx) {
  std::string target = strip_dot_slash(attr_value(d, object, "href").value_or(""));
  // A chart already gathered in ctx.charts under this target is used first; otherwise the object's
  // own subtree is searched.
  if (auto it = ctx.charts.find(target); it != ctx.charts.end()) return it->second;
  return read_odf_chart(d, object, ctx);
}

// Adds at most one node per frame. A readable chart wins over the images, and otherwise the first
// usable image is taken.
void odf_frame_item(const XmlDocument& d, Id frame, const OdfContext& ctx, VellithDocument& doc) {
  if (auto obj = first_child_named(d, frame, "object"))
    if (auto chart = frame_object_chart(d, *obj, ctx)) {
      push_node(doc, chart_node(*chart));
      return;
    }
  for (Id c : child_elements(d, frame)) {
    if (!named(d, c, "image")) continue;
    // Replacement images of embedded objects are passed over, so a frame with nothing else adds no
    // node.
    if (strip_dot_slash(attr_value(d, c, "href").value_or("")).starts_with("ObjectReplacements/")) continue;
    if (auto n = odf_frame_href(ctx, d, c)) {
      push_node(doc, std::move(*n));
      return;
    }
  }
}

std::optional<bool> media_is_audio(std::optional<std::string_view> mime, std::string_view target) {
  std::optional<std::string> type;
  if (mime && !mime->empty()) type = std::string(*mime);
  // A mime type that is neither video nor audio, such as a general binary type, is replaced by
  // what the target's extension suggests. If that does not help either, the result is nullopt.
  if (!type || (!type->starts_with("video/") && !type->starts_with("audio/"))) type = mime_type_for_extension(target);
  if (!type) return std::nullopt;
  if (type->starts_with("video/")) return false;
  if (type->starts_with("audio/")) return true;
  return std::nullopt;
}

}  // namespace vellith::odf
