// Source pre-passes: a pipe table whose header has no leading "|" gets outer pipes on every row
// (so the parser reads it as a table), and backslash-bracket math becomes dollar math.
#include <string_view>
#include <vector>

#include "base/unicode_space.h"
#include "vellith/backend/markdown/events.h"

namespace vellith::md {

namespace {

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }

// The text from its first character that is not white space; a line that starts with a visible
// ASCII character, as most do, is its own answer.
std::string_view trim_start(std::string_view s) {
  // Bytes from 0x80 up may begin a Unicode space, so they take the full trim whether char is
  // signed or not.
  if (!s.empty() && s[0] > 0x20 && s[0] < 0x7F) return s;
  return base::trim_unicode_space_start(s);
}

std::string_view strip_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Strips whole runs of bars, so outer pipes add no cells: "| a | b |" and "a | b" both count two
// in count_pipe_cells.
std::string_view trim_pipes(std::string_view s) {
  while (!s.empty() && s.front() == '|') s.remove_prefix(1);
  while (!s.empty() && s.back() == '|') s.remove_suffix(1);
  return s;
}

// Gives one piece more than there are bars, so an empty line still yields one empty piece.
std::vector<std::string_view> split_bars(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t a = 0;
  while (true) {
    std::size_t b = s.find('|', a);
    out.push_back(s.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  return out;
}

// Each cell needs at least one dash, with colons allowed around the dashes: "---|:-:" passes. A
// bare "---" holds no bar and is refused, as it may be a rule or a heading underline.
bool is_table_delimiter_row(std::string_view line) {
  std::string_view t = trim(line);
  if (t.find('|') == std::string_view::npos) return false;
  for (std::string_view piece : split_bars(trim_pipes(t))) {
    piece = trim(piece);
    while (!piece.empty() && piece.front() == ':') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ':') piece.remove_suffix(1);
    if (piece.empty() || piece.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

std::size_t count_pipe_cells(std::string_view line) { return split_bars(trim_pipes(trim(line))).size(); }

// Both table functions have to track fences with this same test, or the check and the rewrite
// would disagree about which lines are code.
bool flips_fence(std::string_view line) {
  std::string_view t = trim_start(strip_cr(line));
  return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"));
}

// The header must lack its leading pipe and match the delimiter row's cell count: "a | b" over
// "---|---" is two against two. The caller strips the carriage return from the first line, while
// the second is stripped here.
bool header_candidate(std::string_view line, std::string_view next) {
  return line.find('|') != std::string_view::npos && !trim_start(line).starts_with("|") &&
         is_table_delimiter_row(strip_cr(next)) && count_pipe_cells(line) == count_pipe_cells(strip_cr(next));
}

// A final newline yields a last empty line, so joining the lines with newlines restores the text
// exactly.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t a = 0;
  while (true) {
    std::size_t b = s.find('\n', a);
    out.push_back(s.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  return out;
}

bool blank(std::string_view s) { return trim_start(s).empty(); }

// A run of three or more backticks or tildes at the start.
std::optional<std::pair<char, std::size_t>> fence_opener(std::string_view t) {
  // Expects the indent to be gone already. Returns the character and the run length, since a
  // closing fence has to match the first and be no shorter than the second.
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
  std::size_t n = 0;
  while (n < t.size() && t[n] == t[0]) ++n;
  if (n < 3) return std::nullopt;
  return std::pair{t[0], n};
}

// Appends `p` with its backslash math rewritten to `out`; with no `out`, only tells whether any
// math would be rewritten. True when some is.
bool rewrite_tex_math_delimiters(std::string_view p, std::string* out) {
  bool changed = false;
  std::size_t i = 0;
  // Tells whether nothing but spaces, tabs or carriage returns stand before the position on its
  // line. Display math may open only there, inline math anywhere.
  auto line_start_blank = [&](std::size_t at) {
    std::size_t k = at;
    while (k > 0 && p[k - 1] != '\n') {
      char c = p[k - 1];
      if (c != ' ' && c != '\t' && c != '\r') return false;
      --k;
    }
    return true;
  };
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      bool inline_open = n == '(';
      bool display_open = n == '[' && line_start_blank(i);
      if (inline_open || display_open) {
        char close = inline_open ? ')' : ']';
        std::size_t k = i + 2;
        std::size_t found = std::string_view::npos;
        while (k + 1 < p.size() + 1 && k < p.size()) {
          if (p[k] == '\\' && k + 1 < p.size()) {
            if (p[k + 1] == close) {
              found = k;
              break;
            }
            // Steps over both bytes of an escape, so in "\\)" the second backslash isn't taken for
            // the start of a closing delimiter.
            k += 2;
            continue;
          }
          ++k;
        }
        if (found != std::string_view::npos) {
          std::string_view content = p.substr(i + 2, found - i - 2);
          // Content holding a dollar sign would end the new delimiters early, and blank content
          // would leave bare dollars, so both stay as written.
          bool ok = !blank(content) && content.find('$') == std::string_view::npos;
          std::size_t after = found + 2;
          if (ok && display_open) {
            // Display math must also end its line: text after "\]" leaves the whole construct
            // unchanged.
            std::size_t eol = p.find('\n', after);
            ok = blank(p.substr(after, eol == std::string_view::npos ? std::string_view::npos : eol - after));
          }
          if (ok) {
            if (!out) return true;
            // The content is trimmed between the new delimiters, so "\( x \)" becomes "$x$".
            std::string_view delim = inline_open ? "$" : "$$";
            *out += delim;
            *out += trim(content);
            *out += delim;
            changed = true;
            i = after;
            continue;
          }
        }
        // No usable close: just the opener is copied, and the scan goes on right after it, so
        // later math or code in the same stretch is still seen.
        if (out) *out += p.substr(i, 2);
        i += 2;
        continue;
      }
      // Any other escape is copied as a pair. After an escaped backslash a "(" is therefore plain
      // text and opens no math.
      if (out) *out += p.substr(i, 2);
      i += 2;
      continue;
    }
    if (c == '\\') {
      if (out) *out += c;
      ++i;
      continue;
    }
    if (c == '`') {
      std::size_t n = 0;
      while (i + n < p.size() && p[i + n] == '`') ++n;
      std::size_t k = i + n;
      std::size_t close = std::string_view::npos;
      // A code span closes at a backtick run of exactly the opening length. One opened with two
      // passes over a single backtick inside it. Everything up to the close is copied untouched,
      // math delimiters included.
      while (k < p.size()) {
        std::size_t b = p.find('`', k);
        if (b == std::string_view::npos) break;
        std::size_t m = 0;
        while (b + m < p.size() && p[b + m] == '`') ++m;
        if (m == n) {
          close = b;
          break;
        }
        k = b + m;
      }
      if (close != std::string_view::npos) {
        if (out) *out += p.substr(i, close + n - i);
        i = close + n;
      } else {
        // An unclosed run is literal, so just the backticks are copied and the text after them is
        // scanned as usual.
        if (out) *out += p.substr(i, n);
        i += n;
      }
      continue;
    }
    // Up to the next backslash or backtick the text is copied as it is.
    std::size_t j = i + 1;
    while (j < p.size() && p[j] != '\\' && p[j] != '`') ++j;
    if (out) out->append(p, i, j - i);
    i = j;
  }
  return changed;
}

}  // namespace

bool pipe_tables_need_rewrite(std::string_view s) {
  // Line by line, up to the first header row.
  const auto line_at = [&](std::size_t a) {
    const std::size_t b = s.find('\n', a);
    return s.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
  };
  bool fence = false, any = false;
  std::size_t at = 0;
  std::string_view cur = line_at(0);
  // Holds while a newline follows the current line, so there is always a next line to test and the
  // last line can't be a header.
  while (!any && at + cur.size() < s.size()) {
    const std::size_t next_at = at + cur.size() + 1;
    const std::string_view next = line_at(next_at);
    if (flips_fence(cur))
      fence = !fence;
    else if (!fence && header_candidate(strip_cr(cur), next))
      any = true;
    at = next_at;
    cur = next;
  }
  return any;
}

std::string normalize_pipe_tables(std::string text) {
  // Most texts have no header row and keep their text.
  if (!pipe_tables_need_rewrite(text)) return text;
  // The lines are views into the parameter, which has to stay unchanged until the output is built.
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size() + 64);
  bool fence = false;
  bool first = true;
  auto emit = [&](std::string_view l) {
    if (!first) out += '\n';
    out += l;
    first = false;
  };
  for (std::size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    if (flips_fence(line)) {
      fence = !fence;
      emit(line);
      ++i;
      continue;
    }
    // A header needs a line below it, so the last line is copied without a test.
    if (fence || i + 1 >= lines.size() || !header_candidate(strip_cr(line), lines[i + 1])) {
      emit(line);
      ++i;
      continue;
    }
    // The header holds a bar, so the first round always consumes it and the outer loop advances.
    // The table ends at the first row without a bar.
    while (i < lines.size()) {
      std::string_view row = lines[i];
      // The carriage return is set aside so that the closing pipe goes before it, and is put back
      // afterwards. Otherwise the pipe would land after the line ending.
      bool cr = !row.empty() && row.back() == '\r';
      if (cr) row.remove_suffix(1);
      if (row.find('|') == std::string_view::npos || blank(row)) break;
      std::string_view t = trim(row);
      std::string r;
      // Each side is completed on its own: "a | b" becomes "| a | b |", and a row that already has
      // one outer pipe gains just the other.
      if (!t.starts_with("|")) r += "| ";
      r += t;
      if (!t.ends_with("|")) r += " |";
      if (cr) r += '\r';
      emit(r);
      ++i;
    }
  }
  return out;
}

namespace {

// The text's paragraphs with their backslash math rewritten, appended to `out` with the lines
// between them; with no `out`, only whether any math would be rewritten.
bool rewrite_paragraph_math(std::string_view text, std::string* out) {
  // The paragraph being gathered: its lines lie next to each other in the text.
  std::size_t para_b = 0, para_e = 0;
  char fence_char = 0;  // 0: outside a fence
  std::size_t fence_len = 0;
  // The start of the text counts as following a blank line, so an indented first line is code.
  bool prev_blank = true, prev_code = false;
  bool changed = false;
  auto flush = [&] {
    if (para_e == para_b) return;
    // The call has to stand before the "||": with the operands swapped, a true flag would skip it,
    // and every paragraph after the first change would be missing from the output.
    changed = rewrite_tex_math_delimiters(text.substr(para_b, para_e - para_b), out) || changed;
    para_b = para_e = 0;
  };
  std::string_view s = text;
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t nl = s.find('\n', a);
    std::size_t e = nl == std::string_view::npos ? s.size() : nl + 1;
    std::string_view line = s.substr(a, e - a);
    a = e;
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    std::size_t indent = 0;
    while (indent < content.size() && content[indent] == ' ') ++indent;
    std::string_view stripped = trim_start(content);
    if (fence_char) {
      if (out) *out += line;
      // Closes only on the same character, at least the opening length, and nothing but space
      // after it. A fence opened with four backticks isn't closed by three.
      if (indent <= 3) {
        auto f = fence_opener(stripped);
        if (f && f->first == fence_char && f->second >= fence_len && blank(stripped.substr(f->second))) fence_char = 0;
      }
      continue;
    }
    bool is_blank = blank(content);
    auto opener = indent <= 3 ? fence_opener(stripped) : std::nullopt;
    // An indented line right after paragraph text continues that paragraph, so it is code only
    // after a blank line or more code.
    bool code = !is_blank && (indent >= 4 || (!content.empty() && content[0] == '\t')) && (prev_blank || prev_code);
    if (!is_blank && !opener && !code) {
      // The position has already moved past this line, so its start is found by going back its
      // length.
      if (para_e == para_b) para_b = a - line.size();
      para_e = a;
      prev_blank = false;
      prev_code = false;
      continue;
    }
    // The gathered paragraph has to be written before the line that ended it, or the output would
    // change order.
    flush();
    if (changed && !out) return true;
    if (opener) {
      fence_char = opener->first;
      fence_len = opener->second;
    }
    if (out) *out += line;
    prev_blank = is_blank;
    // A blank line leaves the flag alone, so an indented block carries on across it.
    if (code)
      prev_code = true;
    else if (!is_blank)
      prev_code = false;
  }
  // A paragraph that runs to the end of the text has no later line to flush it.
  flush();
  return changed;
}

}  // namespace

bool tex_math_needs_rewrite(std::string_view text) {
  if (text.find("\\(") == std::string::npos && text.find("\\[") == std::string::npos) return false;
  // Most texts that hold the delimiters hold them only in code.
  return rewrite_paragraph_math(text, nullptr);
}

std::string rewrite_tex_math(std::string text) {
  if (!tex_math_needs_rewrite(text)) return text;
  std::string out;
  // The rewrite never lengthens the text: "\(x\)" shrinks from five bytes to three, "\[x\]" stays
  // at five, and trimming only removes. This room is therefore enough.
  out.reserve(text.size());
  rewrite_paragraph_math(text, &out);
  return out;
}

}  // namespace vellith::md
