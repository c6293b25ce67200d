// The first pass over the source lines, and the splitting of table lines into cells.
#include <array>
#include <map>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith/backend/asciidoc/asciidoc.h"

namespace vellith::adoc {
namespace {

// Turns AsciiDoc source into line, code and comment segments, and cuts table lines into cells with
// their spans. split_source_lines gives views into the caller's text; segment_lines goes over them
// once to note the last place of each delimiter, then again to emit segments in source order.
// Table lines take a separate path: split_table_row finds the unescaped bars, pairs each with the
// specifier before it and the text after it, and parse_table_cell reads each pair. The views are
// valid only while the text behind them lives, whereas segments and cells own their strings.
std::optional<std::string> join_comment_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  std::string_view t = base::trim_unicode_space(joined);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// `next` is the line to go on from: one past the closing fence, or the number of lines when the
// fence is missing.
struct Fenced {
  std::string text;
  std::size_t next = 0;
};

// The lines after `start` up to the closing fence (or the end of the input), joined with "\n".
Fenced collect_fenced_block(const std::vector<std::string_view>& lines, std::size_t start, std::string_view fence) {
  Fenced out;
  std::size_t i = start;
  bool first = true;
  for (; i < lines.size(); ++i) {
    // The fence is compared trimmed, so an indented or padded one still closes the block, while
    // the block's own lines keep their indentation.
    if (base::trim_unicode_space(lines[i]) == fence) break;
    std::string_view l = lines[i];
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    // A flag decides on the separator rather than `out.text.empty()`, because a block that opens
    // with blank lines must keep them.
    if (!first) out.text += '\n';
    out.text += l;
    first = false;
  }
  out.next = i < lines.size() ? i + 1 : lines.size();
  return out;
}

// Four or more slashes open a comment block. Three match neither this test nor
// starts_line_comment, so "///" stays an ordinary line.
bool only_slashes(std::string_view t) { return t.size() >= 4 && t.find_first_not_of('/') == std::string_view::npos; }

bool starts_line_comment(std::string_view l) { return l.starts_with("//") && (l.size() == 2 || l[2] != '/'); }

// Repeated factors ending in * or +, then horizontal alignment, vertical alignment and a style
// letter, as in "2+^.>s". Each part is optional, so this also matches the empty string; users must
// anchor it with what surrounds it.
const std::string_view kCellSpec = R"re((?:(?:\d+(?:\.\d+)?|\.\d+)[*+])*[<^>]?(?:\.[<^>])?[adehlms]?)re";

const base::Regex& row_pattern() {
  static const base::Regex r = base::Regex::builtin("^" + std::string(kCellSpec) + R"re(\|)re");
  return r;
}

}  // namespace

// Returns at least one line, even for empty text, and text ending in a newline gives a last empty
// line. One "\r" before each break is dropped.
std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    out.push_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The order of the tests matters: an open comment block swallows lines before anything else is
// recognised, and fences are taken whole so that delimiters inside them are not acted on.
std::vector<Segment> segment_lines(const std::vector<std::string_view>& lines) {
  static const base::Regex source_block = base::Regex::builtin(R"re(^\[source(?:,\s*([\w+#.-]+))?[^\]]*\]$)re");
  // Where each structural delimiter occurs last, so "is it closed further down" is one lookup.
  std::map<std::string_view, std::size_t> last_seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = base::trim_unicode_space(lines[i]);
    if (t == "====" || t == "****" || t == "____" || t == "++++" || t == "--") last_seen[t] = i;
  }
  std::vector<Segment> out;
  std::vector<std::string_view> delimiters;
  std::optional<std::string> comment_delimiter;
  std::vector<std::string> comment_lines;
  auto comment = [&](const std::vector<std::string>& parts) {
    // Comments that are blank after trimming leave no segment.
    if (auto text = join_comment_lines(parts)) out.push_back(Segment{Segment::Kind::comment, std::move(*text), {}});
  };
  auto line = [&](std::string_view l) { out.push_back(Segment{Segment::Kind::line, std::string(l), {}}); };
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view raw = lines[i];
    std::string_view t = base::trim_unicode_space(raw);
    if (comment_delimiter) {
      // Only a run of the same number of slashes closes the block: "/////" inside a "////" block
      // is comment text.
      if (t == *comment_delimiter) {
        comment(comment_lines);
        comment_lines.clear();
        comment_delimiter.reset();
      } else {
        comment_lines.emplace_back(raw);
      }
      ++i;
      continue;
    }
    if (only_slashes(t)) {
      comment_delimiter = std::string(t);
      ++i;
      continue;
    }
    // This looks at the raw line, so an indented "//" is not a comment. The loop below repeats the
    // same condition and therefore consumes at least this line; consecutive comment lines become
    // one segment.
    if (starts_line_comment(raw)) {
      std::vector<std::string> parts;
      while (i < lines.size() && lines[i].size() >= 2 && lines[i].starts_with("//") && !lines[i].starts_with("///")) {
        parts.emplace_back(base::trim_unicode_space(lines[i].substr(2)));
        ++i;
      }
      comment(parts);
      continue;
    }
    if (t == "...." || t == "----") {
      auto block = collect_fenced_block(lines, i + 1, t);
      out.push_back(Segment{Segment::Kind::code, std::move(block.text), std::nullopt});
      i = block.next;
      continue;
    }
    // Closing is tried before opening, otherwise the second "====" could be pushed as a nested
    // block. The empty line it emits keeps the text on both sides apart.
    if (!delimiters.empty() && t == delimiters.back()) {
      delimiters.pop_back();
      line("");
      ++i;
      continue;
    }
    if (t == "====" || t == "****" || t == "____" || t == "++++" || t == "--") {
      if (last_seen[t] > i) {
        delimiters.push_back(t);
      } else {
        line("");
      }
      ++i;
      continue;
    }
    // "[source,cpp]" followed by "----" gives a code segment with language "cpp"; "[source]" gives
    // none. The content starts at i + 2, past both lines. If the pattern fails, the line is
    // emitted as text and the fence is handled on the next turn.
    if (t.starts_with("[source") && i + 1 < lines.size() && base::trim_unicode_space(lines[i + 1]) == "----")
      if (auto m = source_block.find(t)) {
        std::optional<std::string> language;
        if (m->has(1)) language = m->group(1);
        auto block = collect_fenced_block(lines, i + 2, "----");
        out.push_back(Segment{Segment::Kind::code, std::move(block.text), std::move(language)});
        i = block.next;
        continue;
      }
    line(raw);
    ++i;
  }
  // A comment block still open at the end of the input keeps what it gathered.
  if (comment_delimiter) comment(comment_lines);
  return out;
}

bool is_table_row(std::string_view line) { return row_pattern().match_at(line, 0).has_value(); }

TableSourceCell parse_table_cell(std::string_view spec, std::string_view text) {
  static const base::Regex dup_pattern = base::Regex::builtin(R"re(^(\d+)\*)re");
  static const base::Regex span_pattern = base::Regex::builtin(R"re(^(\d+)?(?:\.(\d+))?\+)re");
  // Saturates at UINT64_MAX instead of wrapping, so that a huge count ends at the caps below and
  // not at some small number.
  auto number = [](std::string_view digits) -> std::uint64_t {
    std::uint64_t v = 0;
    for (char c : digits) {
      if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return UINT64_MAX;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  TableSourceCell cell;
  if (auto m = dup_pattern.match_at(spec, 0)) {
    std::size_t after = m->end();
    // A digit or "." right after the star, as in "3*2+", leaves dup at its default.
    bool followed = after < spec.size() && ((spec[after] >= '0' && spec[after] <= '9') || spec[after] == '.');
    if (!followed) cell.dup = std::min<std::uint64_t>(std::max<std::uint64_t>(number(m->view(1)), 1), 1000);
  }
  // "2.3+" gives col_span 2 and row_span 3, and ".3+" sets row_span alone. Zero is raised to 1.
  if (auto m = span_pattern.match_at(spec, 0)) {
    if (m->has(1)) cell.col_span = std::min<std::uint64_t>(std::max<std::uint64_t>(number(m->view(1)), 1), 1000);
    if (m->has(2)) cell.row_span = std::min<std::uint64_t>(std::max<std::uint64_t>(number(m->view(2)), 1), 65534);
  }
  std::string t;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only the backslash, so the next turn copies the bar: "a\|b" becomes "a|b".
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') continue;
    t += text[i];
  }
  cell.text = std::string(base::trim_unicode_space(t));
  return cell;
}

// Must agree with the unescaping in parse_table_cell: a bar after a backslash is cell text there
// and no separator here.
std::vector<std::size_t> find_cell_separators(std::string_view line) {
  std::vector<std::size_t> seps;
  for (std::size_t p = 0; p < line.size(); ++p)
    if (line[p] == '|' && (p == 0 || line[p - 1] != '\\')) seps.push_back(p);
  return seps;
}

std::vector<TableSourceCell> build_table_cells(const std::vector<std::string_view>& specifiers,
                                               const std::vector<std::string_view>& texts) {
  std::vector<TableSourceCell> cells;
  cells.reserve(specifiers.size());
  for (std::size_t i = 0; i < specifiers.size() && i < texts.size(); ++i)
    cells.push_back(parse_table_cell(specifiers[i], texts[i]));
  return cells;
}

// Text before the first bar yields at most a specifier, and a line without bars yields no cells.
// For "|a 2+|b" the bars are at 0 and 5: the segment "a 2+" ends in the specifier of the second
// cell, so the cells are "a" and "b", the latter with col_span 2.
std::vector<TableSourceCell> split_table_row(std::string_view s) {
  static const base::Regex first_spec = base::Regex::builtin("(?:^|\\s)(" + std::string(kCellSpec) + ")$");
  // Without the required white space, the last letter of "total" in "|total|b" would be taken for
  // a style.
  static const base::Regex later_spec = base::Regex::builtin("\\s(" + std::string(kCellSpec) + ")$");
  const std::vector<std::size_t> seps = find_cell_separators(s);
  std::vector<std::string_view> specs, texts;
  for (std::size_t i = 0; i < seps.size(); ++i) {
    std::size_t from = i == 0 ? 0 : seps[i - 1] + 1;
    std::string_view segment = s.substr(from, seps[i] - from);
    // A specifier ends right before its "|" and, after the first, follows white space.
    auto m = (i == 0 ? first_spec : later_spec).find(segment);
    std::string_view spec = m ? m->view(1) : std::string_view();
    specs.push_back(spec);
    // This text belongs to the cell opened by the previous bar, while the specifier cut from its
    // end belongs to the next cell. With the last text added after the loop, both lists have one
    // entry per bar.
    if (i > 0) texts.push_back(segment.substr(0, segment.size() - spec.size()));
  }
  if (!seps.empty()) texts.push_back(s.substr(seps.back() + 1));
  return build_table_cells(specs, texts);
}

}  // namespace vellith::adoc
