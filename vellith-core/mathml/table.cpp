// Tables and matrices: rows and cells from the flat "&" / "\\" list, alignment, row and column
// lines, equation numbers and alignment spacing.
#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// Turns a flat list of child nodes into mtr and mtd elements under an existing table element.
// convert_table picks the column alignment, then walks the children once, while a TableState keeps
// the row and cell being filled and what has been learned about them. Separators close one cell or
// row and open the next, and content nodes are converted into the current cell. Row lines and
// column spacing depend on the whole table, so they are set after the walk. column_lines works
// apart from this, splitting the bars out of an alignment string.
struct ColumnAlign {
  std::string_view value;  // empty for none
  std::size_t next;
};

// The alignment repeats when a row has more cells than letters: with "rl", column 2 takes index 2
// % 2 = 0 and is right-aligned. Without an alignment the column comes back unadvanced, so
// TableState::column stays 0 for such tables.
ColumnAlign column_alignment(const std::vector<char32_t>* alignment, std::size_t column) {
  if (!alignment || alignment->empty()) return {{}, column};
  const char32_t c = (*alignment)[column % alignment->size()];
  std::string_view v;
  if (c == 'c')
    v = "center";
  else if (c == 'l')
    v = "left";
  else if (c == 'r')
    v = "right";
  return {v, column + 1};
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// table, row and cell are indices into b.elements. row and cell mean nothing until new_row has
// run, which convert_table ensures through row_open.
struct TableState {
  TableState(MathmlBuilder& builder, std::size_t element, const std::vector<char32_t>* alignment)
      : b(builder), table(element), align(alignment) {}
  MathmlBuilder& b;
  std::size_t table;
  const std::vector<char32_t>* align = nullptr;
  std::size_t column = 0;
  std::size_t row = 0;
  std::size_t cell = 0;
  bool row_open = false;
  std::size_t rows = 0;
  std::size_t widest = 0;
  std::vector<std::string_view> row_lines;
  std::vector<bool> cell_fill;
  bool no_number = false;
  // Whether a cell of the current row holds anything, for the final row.
  bool row_has_content = false;

  void new_cell() {
    const ColumnAlign ca = column_alignment(align, column);
    column = ca.next;
    Attributes attrs;
    if (!ca.value.empty()) attrs.emplace_back("columnalign", std::string(ca.value));
    cell = add_element(b, row, "mtd", std::move(attrs));
  }
  void new_row() {
    row = add_element(b, table, "mtr", {});
    row_has_content = false;
    new_cell();
  }
  // cell_fill has one entry per \hfil (true) or content node (false), in order, and only its ends
  // count: "x \hfil" gives {false, true} and left, "\hfil x" gives {true, false} and right. Fill
  // at both ends keeps the alignment set by new_cell. Call this before cell moves on.
  void finish_cell() {
    if (!b.elements[cell].children.empty()) row_has_content = true;
    if (cell_fill.size() >= 2) {
      bool any = false;
      for (bool f : cell_fill) any = any || f;
      if (any) {
        if (!cell_fill.front() && cell_fill.back())
          set_attribute(b.elements[cell].attributes, "columnalign", "left");
        else if (cell_fill.front() && !cell_fill.back())
          set_attribute(b.elements[cell].attributes, "columnalign", "right");
      }
    }
    cell_fill.clear();
  }
  // The number goes into an extra mtd of the current row, so this must run before new_row replaces
  // row. column is left alone, so the number cell does not count towards widest.
  void number_row() {
    ++b.equation_number;
    const std::size_t td = add_element(b, row, "mtd", {});
    const std::size_t text = add_element(b, td, "mtext", {});
    set_text(b.elements, text, "(" + std::to_string(b.equation_number) + ")");
  }
};

}  // namespace

// A gap between columns that has no bar still needs an entry, "none". For "cc|c" the second c
// makes 2 - 0 = 2 and adds "none", then the bar adds "solid", so columnlines is "none solid" and
// "ccc" is returned.
std::string column_lines(const std::string& alignment, Attributes& attributes) {
  if (alignment.find('|') == std::string::npos) return alignment;
  std::string bare;
  std::vector<std::string_view> lines;
  std::size_t columns = 0;
  base::utf8::for_each_code_point(alignment, [&](char32_t c, std::size_t, std::size_t) {
    if (c == '|') {
      lines.push_back("solid");
    } else {
      base::utf8::append(bare, c);
      ++columns;
    }
    // The first test keeps the unsigned subtraction from wrapping while bars outnumber columns, as
    // in "||c".
    if (columns >= lines.size() && columns - lines.size() == 2) lines.push_back("none");
  });
  if (!lines.empty()) set_attribute(attributes, "columnlines", join(lines));
  return bare;
}

Status convert_table(MathmlBuilder& b, const MathNode& node, std::size_t element, const std::string* alignment) {
  const std::string_view t = node.token;
  std::vector<char32_t> align_chars;
  // Stays null when neither the token nor the caller gives an alignment. Otherwise it points at
  // align_chars, which must outlive the TableState that keeps the pointer.
  const std::vector<char32_t>* align = nullptr;
  auto load = [&](std::string_view a) {
    base::utf8::for_each_code_point(a, [&](char32_t c, std::size_t, std::size_t) { align_chars.push_back(c); });
    align = &align_chars;
  };
  if (t == "\\cases")
    load("l");
  else if (t == "\\split" || t == "\\align" || t == "\\align*")
    load("rl");
  else if (alignment)
    load(*alignment);
  const bool numbered = t == "\\align";
  const bool alternating = t == "\\split" || t == "\\align" || t == "\\align*";
  const bool spaced = t == "\\align" || t == "\\align*";

  TableState s(b, element, align);
  for (const MathNode& child : node.children) {
    // The first row is opened only when a child arrives, so a node without children produces no
    // mtr.
    if (!s.row_open) {
      s.new_row();
      s.row_open = true;
    }
    const std::string_view c = child.token;
    if (c == "&") {
      s.finish_cell();
      s.new_cell();
      // new_cell has already advanced column, so an even value means the second, fourth and so on
      // cell of the row, the left-aligned side of "rl". The empty mi gives a leading operator
      // there something to its left, and finish_cell counts it as content.
      if (alternating && s.column % 2 == 0) add_element(b, s.cell, "mi", {});
    } else if (c == "\\\\" || c == "\\cr") {
      s.finish_cell();
      // Numbering comes before new_row, while row is still the finished row, and no_number is
      // cleared afterwards because it applies to one row only.
      if (numbered && !s.no_number) s.number_row();
      s.widest = std::max(s.widest, s.column);
      s.column = 0;
      s.new_row();
      ++s.rows;
      s.no_number = false;
    } else if (c == "\\hfil") {
      s.cell_fill.push_back(true);
    } else if (c == "\\notag" || c == "\\nonumber") {
      s.no_number = true;
    } else if (c == "\\hline") {
      s.row_lines.push_back("solid");
    } else if (c == "\\hdashline") {
      s.row_lines.push_back("dashed");
    } else if (c == "{}") {
      MathFont none;
      if (auto st = nodes_to_mathml(b, std::span(&child, 1), s.cell, none); !st) return st;
    } else {
      if (s.rows > s.row_lines.size()) s.row_lines.push_back("none");
      s.cell_fill.push_back(false);
      MathFont none;
      if (auto st = nodes_to_mathml(b, std::span(&child, 1), s.cell, none); !st) return st;
    }
  }
  s.widest = std::max(s.widest, s.column);
  bool lines = false;
  for (std::string_view l : s.row_lines) lines = lines || l != "none";
  if (lines) set_attribute(b.elements[element].attributes, "rowlines", join(s.row_lines));
  if (s.row_open) {
    s.finish_cell();
    // A final "\\" leaves an empty row behind, which is dropped; a last row with content in
    // any of its cells stays, even when its final cell is empty.
    if (!s.row_has_content) {
      // Only the link from the table is removed; the row's element stays in b.elements. The row
      // was appended last, so the search starts at the back.
      auto& kids = b.elements[element].children;
      for (std::size_t k = kids.size(); k-- > 0;) {
        if (kids[k] == s.row) {
          kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
      }
    } else if (numbered && !s.no_number) {
      s.number_row();
    }
  }
  if (spaced && s.widest != 0) {
    std::vector<std::string_view> parts;
    // Each right-left pair is set tight, with a wide gap before the next pair: four columns give
    // "0em 2em 0em 2em".
    for (std::size_t k = 0; k < s.widest / 2; ++k) {
      parts.push_back("0em");
      parts.push_back("2em");
    }
    set_attribute(b.elements[element].attributes, "columnspacing", join(parts));
  }
  return {};
}

}  // namespace vellith::mathml
