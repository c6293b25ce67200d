// Markdown pipe tables: header rows, merged multi-row headers, padded or compact layout.
#include <algorithm>
#include <limits>
#include <string>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only the first argument is lowered, so the second must already be lower case.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Accepts an optional sign, digits with an optional point, and an optional exponent, as well as
// inf, infinity and nan in any case. Digits on both sides of the point count together, so "5." and
// ".5" pass but "." does not, and "1e" fails for want of exponent digits.
bool is_float_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view rest = t.substr(i);
  if (iequal(rest, "inf") || iequal(rest, "infinity") || iequal(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < t.size() && ascii_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && ascii_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && ascii_digit(t[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

// Takes one to three leading digits, then groups of a comma and exactly three digits:
// "1,234,567.89" passes and "1,23" does not. "1234" fails here, since the fourth digit is neither
// comma nor point, but is_float_text accepts it.
bool is_grouped_number(std::string_view t) {
  if (!t.empty() && t[0] == '.') {
    if (t.size() < 2) return false;
    for (std::size_t k = 1; k < t.size(); ++k)
      if (!ascii_digit(t[k])) return false;
    return true;
  }
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t lead = 0;
  while (i < t.size() && ascii_digit(t[i]) && lead < 3) ++i, ++lead;
  if (lead == 0) return false;
  while (i < t.size() && t[i] == ',') {
    for (std::size_t k = 1; k <= 3; ++k)
      if (i + k >= t.size() || !ascii_digit(t[i + k])) return false;
    i += 4;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && ascii_digit(t[i])) ++i;
  }
  return i == t.size();
}

std::string pad(const std::string& text, std::size_t width, bool right) {
  const std::size_t len = base::utf8::count_code_points(text);
  // Width counts code points, not bytes, so accented text lines up. The comparison keeps the
  // unsigned subtraction from wrapping when the text is wider than the column.
  const std::string fill(width > len ? width - len : 0, ' ');
  return " " + (right ? fill + text : text + fill) + " ";
}

}  // namespace

bool is_numeric_cell(std::string_view text) { return is_float_text(text) || is_grouped_number(text); }

std::string table_cell_text(std::string_view text) {
  std::string s = render_inline_markers(text, true);
  std::string out;
  out.reserve(s.size());
  // A newline would end the table row and a bare pipe would start another cell, so neither may
  // reach the output.
  for (char c : s) {
    if (c == '\n')
      out += ' ';
    else if (c == '|')
      out += "&#124;";
    else
      out += c;
  }
  return out;
}

std::uint64_t header_row_count(const TableRecord& table) {
  const std::uint64_t rows = table.rows.size();
  if (rows == 0) return 0;
  const std::vector<TableCellRecord> cells = build_table_grid(table, true).cells;
  std::uint64_t first_col = std::numeric_limits<std::uint64_t>::max();
  for (const auto& c : cells) first_col = std::min(first_col, c.start_col_offset_idx);
  // Records whether the first column has a header cell below row 0. If not, row 0 is treated
  // leniently: one header cell is enough to count it, even beside filled ordinary cells.
  bool lower_header = false;
  for (const auto& c : cells)
    if (c.column_header && c.start_col_offset_idx == first_col && c.start_row_offset_idx != 0 &&
        c.start_row_offset_idx < rows)
      lower_header = true;
  std::uint64_t count = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    bool any_header = false, ends = false;
    for (const auto& c : cells) {
      // Cells count only in the row where they start, so a row covered entirely by spans from
      // above has no header cell and ends the header.
      if (c.start_row_offset_idx != r) continue;
      if (c.column_header) any_header = true;
      if (r == 0 && !lower_header) continue;
      // A filled ordinary cell outside the first column marks a data row. The first column is
      // exempt, so a row label does not end the header.
      if (!c.column_header && c.start_col_offset_idx != first_col && base::has_non_space(c.text)) {
        ends = true;
        break;
      }
    }
    if (ends || !any_header) break;
    ++count;
  }
  if (count != 0) return std::min(count, rows);
  if (cells.empty()) return 1;
  // No row counted as a header. If a header cell still reaches below row 0, the answer is 0 and
  // all rows stay in the body; otherwise row 0 serves as the header. A row span of 0 is read as 1.
  for (const auto& c : cells)
    if (c.column_header && c.start_row_offset_idx + std::max<std::uint64_t>(c.row_span, 1) > 1) return 0;
  return 1;
}

std::string render_markdown_table(const TableRecord& table, bool compact) {
  const std::size_t rows = table.rows.size();
  std::size_t cols = 0;
  for (const auto& r : table.rows) cols = std::max(cols, r.size());
  if (rows == 0 || cols == 0) return {};
  const std::size_t h = std::min<std::uint64_t>(rows, header_row_count(table));
  // Rows may differ in length; a short one reads as empty cells up to the widest.
  auto cell = [&](std::size_t r, std::size_t c) -> std::string_view {
    return c < table.rows[r].size() ? std::string_view(table.rows[r][c]) : std::string_view();
  };

  // With no header rows these strings stay empty, and the blank header line is still written
  // because a pipe table needs one.
  std::vector<std::string> header(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    std::string last;
    bool have_last = false;
    for (std::size_t r = 0; r < h; ++r) {
      std::string t = table_cell_text(cell(r, c));
      // Skips blanks and repeats of the last text used, so a header spanning rows appears once:
      // "2023", "2023", "Q1" gives "2023 - Q1". A blank does not reset the last text, but a
      // different text in between lets it appear again.
      if (t.empty() || (have_last && t == last)) continue;
      if (!header[c].empty()) header[c] += " - ";
      header[c] += t;
      last = t;
      have_last = true;
    }
  }
  std::vector<std::vector<std::string>> body;
  for (std::size_t r = h; r < rows; ++r) {
    std::vector<std::string> row(cols);
    for (std::size_t c = 0; c < cols; ++c) row[c] = std::string(base::trim_unicode_space(table_cell_text(cell(r, c))));
    body.push_back(std::move(row));
  }

  std::string out;
  if (compact) {
    auto line = [](const std::vector<std::string>& cells) {
      std::string l = "| ";
      for (std::size_t c = 0; c < cells.size(); ++c) l += (c ? " | " : "") + cells[c];
      return l + " |";
    };
    out = line(header) + "\n" + line(std::vector<std::string>(cols, "-"));
    for (const auto& row : body) out += "\n" + line(row);
    return out;
  }
  std::vector<std::size_t> width(cols);
  std::vector<bool> numeric(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    // Two more than the header, so a column never gets narrower than that. "Qty" gives width 5,
    // and with the space pad adds on each side the column takes 7 characters, the same as its
    // dashes in the rule line.
    width[c] = base::utf8::count_code_points(header[c]) + 2;
    bool any = false, all = true;
    for (const auto& row : body) {
      width[c] = std::max(width[c], base::utf8::count_code_points(row[c]));
      std::string_view t = base::trim_unicode_space(row[c]);
      if (t.empty()) continue;
      any = true;
      all = all && is_numeric_cell(t);
    }
    // Blank cells are ignored, but a column with nothing in it stays left-aligned. Alignment,
    // header included, comes only from padding; the rule line holds no colons.
    numeric[c] = any && all;
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string l = "|";
    for (std::size_t c = 0; c < cols; ++c) l += (c ? "|" : "") + pad(cells[c], width[c], numeric[c]);
    return l + "|";
  };
  out = line(header) + "\n|";
  for (std::size_t c = 0; c < cols; ++c) out += (c ? "|" : "") + std::string(width[c] + 2, '-');
  out += "|";
  for (const auto& row : body) out += "\n" + line(row);
  return out;
}

// Works on a copy so the document's own table stays unchanged. Cells without any of the listed
// characters skip the costlier steps.
TableRecord plain_table_copy(const MarkdownSettings& settings, const TableRecord& table) {
  TableRecord copy = table;
  for (auto& row : copy.rows)
    for (auto& text : row) {
      text = render_inline_markers(text, false);
      if (text.find_first_of("\n*<[~`") == std::string::npos) continue;
      std::string t;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Turns a hard break, two spaces and a newline, back into a bare newline. Adding 2 here
        // plus the loop's own step passes all three characters.
        if (text.compare(i, 3, "  \n") == 0) {
          t += '\n';
          i += 2;
        } else {
          t += text[i];
        }
      }
      text = plain_inline_text(strip_image_lines(settings, std::move(t)));
    }
  return copy;
}

}  // namespace vellith
