// The RTF reader: tokenizer, group state, code pages, paragraphs, lists, tables, fields,
// pictures and equations.
#include "vellith/backend/rtf/rtf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/document.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/images.h"
#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/rtf/math.h"
#include "vellith/source.h"

namespace vellith::rtf {

namespace {

// Field results nest by parsing the result again; below this depth a field's result is read
// as plain text, so deeply nested fields keep their words in bounded stack and time.
constexpr int kMaxFieldDepth = 32;
// Longer words are consumed but ignored by `control_word`. The longest name it has to recognise,
// `listoverridetable`, has exactly 17 letters; a smaller limit would let that table's content
// through as text.
constexpr std::size_t kMaxWordLetters = 17;

using CodePage = std::array<char32_t, 128>;

// Maps the bytes 0x80 to 0xFF, stored at index byte - 0x80, by decoding each one alone. A byte
// that does not decode to exactly one character, or an unknown encoding name, leaves the byte's
// own value as the code point.
CodePage make_code_page(std::string_view name) {
  CodePage table{};
  auto enc = lookup_encoding_label(name);
  for (int b = 0x80; b <= 0xFF; ++b) {
    char32_t cp = static_cast<char32_t>(b);
    if (enc) {
      std::string byte(1, static_cast<char>(b));
      std::string text = decode_with_encoding(*enc, byte).first;
      base::utf8::Decoded d = base::utf8::decode(text, 0);
      if (d.valid && d.length == text.size()) cp = d.code_point;
    }
    table[static_cast<std::size_t>(b - 0x80)] = cp;
  }
  return table;
}

// The tables are built once, on the first call, and live until the program ends, so the returned
// reference stays valid. Any page other than 1250 and 1251 is read as 1252.
const CodePage& code_page_table(std::uint32_t page) {
  static const CodePage k1250 = make_code_page("windows-1250");
  static const CodePage k1251 = make_code_page("windows-1251");
  static const CodePage k1252 = make_code_page("windows-1252");
  if (page == 1250) return k1250;
  if (page == 1251) return k1251;
  return k1252;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a group can change for itself: `parse` saves a copy at `{` and puts it back at `}`, so `{\b
// x}y` leaves `y` plain. Anything that must outlast a closing brace, such as the gathered runs or
// the pending list marker, belongs in `Reader` instead.
struct GroupState {
  bool style_present = false;
  std::int32_t style = 0;
  bool list_present = false;
  std::int32_t list_id = 0;
  std::uint64_t unicode_skip = 1;
  bool outline_present = false;
  std::uint8_t outline = 0;
  bool bold = false, italic = false, strike = false;
  // Silences text, fields, equations and note marks, but the group's words are still parsed. That
  // is what lets a `\shptxt` deeper inside switch the text on again.
  bool skip = false;
  bool in_table = false;
  // Set for picture groups that repeat a picture in another form. `skip` alone does not stop
  // `\pict`, so `{\*\shppict{\pict ...}}` yields its picture while the copy under `\nonshppict` is
  // left out.
  bool fallback_picture = false;
  std::uint8_t list_level = 0;
};

// A stretch of text with the same emphasis. When `math` is set, `text` is LaTeX and the emphasis
// flags stay false.
struct Run {
  std::string text;
  bool bold = false, italic = false, strike = false, math = false;
};

// A style number that makes its paragraphs headings. `kind` is the heading level before the cap at
// 6: 1 for a title, 2 for a subtitle, and N + 1 for "heading N".
struct StyleHeading {
  std::int32_t number = 0;
  std::uint8_t kind = 0;
};

// One `\cellx`: the cell's right edge, with the merge words that came before it. Edges rather than
// widths are kept because `flush_table` compares them across rows.
struct CellDef {
  std::int64_t right = 0;
  bool hmerge = false, vmerge = false;
};

// The cell texts of a finished row with the definitions in force at that time. The two counts can
// differ, so check before using one index for both.
struct Row {
  std::vector<std::string> cells;
  std::vector<CellDef> defs;
};

struct PreviousItem {
  bool list_present = false;
  std::int32_t list_id = 0;
  bool ordered = false;
  std::uint8_t level = 0;
};

struct Word {
  std::string_view name;
  std::optional<std::int64_t> param;
};

// The whole state of one pass. `pos` is shared by every helper; those that read a group to its end
// leave it on the closing brace, so `parse` still sees that brace and restores the outer state.
// Text flows from `runs` into a paragraph or into `cells`, then `rows`, then a table node. `in` is
// a view, so its text must outlive the reader.
struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  std::vector<GroupState> stack;
  GroupState g;
  std::vector<StyleHeading> headings;
  std::vector<Run> runs;
  std::vector<Row> rows;
  std::vector<std::string> cells;
  std::vector<CellDef> defs;
  // Set by `\listtext` or `\pntext`, which come ahead of the item's text, and used up by the next
  // paragraph end outside a table. The end of a cell discards it.
  std::optional<ListMarker> marker;
  PreviousItem previous;
  std::uint32_t code_page = 1252;
  bool in_list = false;
  bool hmerge = false, vmerge = false;
  // The level of the list's first item, from which the nesting of the later ones is counted.
  std::uint8_t base_level = 0;
  int field_depth = 0;
  // The end of the last math group that gave no formula: a math word inside it is read as text
  // too, so nested equations cost one scan, not one per level.
  std::size_t math_failed_until = 0;
  // Note reference marks: the next footnote and endnote numbers and their numbering styles.
  std::uint64_t next_footnote = 1, next_endnote = 1;
  char footnote_style = 'a', endnote_style = 'i';
  bool plain_runs = false;  // a field result: emphasis of its own groups is not kept
};

void parse(Reader& r, VellithDocument& doc);

char32_t decode_byte(const Reader& r, unsigned char b) {
  if (b < 0x80) return b;
  return code_page_table(r.code_page)[b - 0x80];
}

// Every visible character passes through here, which makes this the one place where `skip` applies
// to text. It starts a new run after a math run or when the emphasis changes; otherwise
// neighbouring characters share a run and get a single pair of markers in `runs_to_text`.
void emit(Reader& r, char32_t c) {
  if (r.g.skip) return;
  bool bold = r.g.bold && !r.plain_runs, italic = r.g.italic && !r.plain_runs, strike = r.g.strike && !r.plain_runs;
  if (r.runs.empty() || r.runs.back().math || r.runs.back().bold != bold || r.runs.back().italic != italic ||
      r.runs.back().strike != strike) {
    Run run;
    run.bold = bold;
    run.italic = italic;
    run.strike = strike;
    r.runs.push_back(std::move(run));
  }
  base::utf8::append(r.runs.back().text, c);
}

// A control word at the position just after its backslash: letters, an optional signed
// number and one delimiting space.
Word read_word(Reader& r) {
  std::size_t start = r.pos;
  while (r.pos < r.in.size() && is_letter(static_cast<unsigned char>(r.in[r.pos]))) ++r.pos;
  Word w{r.in.substr(start, r.pos - start), std::nullopt};
  std::size_t num = r.pos;
  if (r.pos < r.in.size() && r.in[r.pos] == '-') ++r.pos;
  while (r.pos < r.in.size() && is_digit(static_cast<unsigned char>(r.in[r.pos]))) ++r.pos;
  if (r.pos > num) {
    std::int64_t v = 0;
    const char* b = r.in.data() + num;
    const char* e = r.in.data() + r.pos;
    auto res = std::from_chars(b, e, v);
    // A number too large for 64 bits, or a lone minus sign, is consumed but leaves `param` empty,
    // so the word acts as if it had no number.
    if (res.ec == std::errc() && res.ptr == e) w.param = v;
  }
  if (r.pos < r.in.size() && r.in[r.pos] == ' ') ++r.pos;
  return w;
}

// A switch word is on without a number or with any number but 0: `\b` and `\b1` turn bold on,
// `\b0` turns it off.
bool flag(const Word& w) { return !w.param || *w.param != 0; }
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }
std::uint8_t level_of(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 8)); }

// `\'` at the position of its first hex digit; the two bytes are consumed either way.
std::optional<char32_t> read_hex_byte(Reader& r) {
  std::size_t n = std::min<std::size_t>(2, r.in.size() - r.pos);
  std::string_view t = r.in.substr(r.pos, n);
  r.pos += n;
  if (n < 2) return std::nullopt;
  int hi = hex_value(static_cast<unsigned char>(t[0])), lo = hex_value(static_cast<unsigned char>(t[1]));
  if (hi < 0 || lo < 0) return std::nullopt;
  return decode_byte(r, static_cast<unsigned char>(hi * 16 + lo));
}

void skip_fallback(Reader& r) {
  for (std::uint64_t left = r.g.unicode_skip; left > 0 && r.pos < r.in.size(); --left) {
    char c = r.in[r.pos];
    if (c == '\\') {
      if (r.pos + 1 < r.in.size() && r.in[r.pos + 1] == '\'') {
        r.pos = std::min(r.in.size(), r.pos + 4);
        continue;
      }
      return;
    }
    if (c == '{' || c == '}') return;
    ++r.pos;
  }
}

// The low half of a surrogate pair when the next control word is `\u` with one (it and its
// fallback are consumed); otherwise nothing is consumed.
std::optional<std::uint32_t> read_low_surrogate(Reader& r) {
  if (!r.in.substr(r.pos).starts_with("\\u")) return std::nullopt;
  std::size_t saved = r.pos;
  r.pos += 1;
  Word w = read_word(r);
  if (w.name == "u" && w.param) {
    std::int64_t v = *w.param < 0 ? *w.param + 65536 : *w.param;
    if (v >= 0xDC00 && v <= 0xDFFF) {
      skip_fallback(r);
      return static_cast<std::uint32_t>(v);
    }
  }
  r.pos = saved;
  return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string latin1(unsigned char b) {
  std::string s;
  base::utf8::append(s, b);
  return s;
}

// Ends one stylesheet entry and records it only when the name marks a heading and a style number
// was seen. Names are compared without regard to ASCII case: "Heading 3" gives kind 4, while
// "heading 10" and "heading 2 char" give none. The name is emptied in either case, ready for the
// next entry.
void finish_style_entry(Reader& r, std::string& name, bool has_number, std::int32_t number) {
  std::string n = lower_ascii(base::trim_unicode_space(name));
  name.clear();
  std::uint8_t kind = 0;
  if (n == "title") {
    kind = 1;
  } else if (n == "subtitle") {
    kind = 2;
  } else if (n.starts_with("heading ")) {
    std::string_view rest = std::string_view(n).substr(8);
    unsigned v = 0;
    auto res = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (!rest.empty() && res.ec == std::errc() && res.ptr == rest.data() + rest.size() && v >= 1 && v <= 9)
      kind = static_cast<std::uint8_t>(v + 1);
  }
  if (kind != 0 && has_number) r.headings.push_back({number, kind});
}

// Reads the stylesheet with a loop of its own, because the formatting words in a style definition
// must not change the current group and the style names must not become text. An opening brace
// starts a fresh entry and `;` completes it. The list has to be filled before the paragraphs that
// use it, since `end_paragraph` looks the numbers up at once.
void read_stylesheet(Reader& r) {
  int depth = 0;
  std::string name;
  bool has_number = false;
  std::int32_t number = 0;
  while (r.pos < r.in.size()) {
    unsigned char c = static_cast<unsigned char>(r.in[r.pos]);
    if (c == '{') {
      ++depth;
      name.clear();
      has_number = false;
      ++r.pos;
    } else if (c == '}') {
      if (depth == 0) return;
      --depth;
      ++r.pos;
    } else if (c == '\n' || c == '\r') {
      ++r.pos;
    } else if (c == '\\') {
      ++r.pos;
      std::size_t start = r.pos;
      while (r.pos < r.in.size() && is_letter(static_cast<unsigned char>(r.in[r.pos]))) ++r.pos;
      std::string_view word = r.in.substr(start, r.pos - start);
      if (word.empty()) continue;
      std::size_t num = r.pos;
      if (r.pos < r.in.size() && r.in[r.pos] == '-') ++r.pos;
      while (r.pos < r.in.size() && is_digit(static_cast<unsigned char>(r.in[r.pos]))) ++r.pos;
      std::string_view digits = r.in.substr(num, r.pos - num);
      if (r.pos < r.in.size() && r.in[r.pos] == ' ') ++r.pos;
      if (word == "s" && !digits.empty()) {
        std::int32_t v = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) {
          has_number = true;
          number = v;
        }
      }
    } else if (c == ';') {
      finish_style_entry(r, name, has_number, number);
      ++r.pos;
    } else {
      name += latin1(c);
      ++r.pos;
    }
  }
}

// The rest of the current group as plain text, for list-marker groups.
std::string group_plain_text(Reader& r) {
  std::string out;
  int depth = 0;
  while (r.pos < r.in.size()) {
    unsigned char c = static_cast<unsigned char>(r.in[r.pos]);
    if (c == '{') {
      ++depth;
      ++r.pos;
    } else if (c == '}') {
      if (depth == 0) break;
      --depth;
      ++r.pos;
    } else if (c == '\n' || c == '\r') {
      ++r.pos;
    } else if (c == '\\') {
      ++r.pos;
      if (r.pos >= r.in.size()) break;
      unsigned char n = static_cast<unsigned char>(r.in[r.pos]);
      if (n == '\'') {
        ++r.pos;
        if (auto ch = read_hex_byte(r)) base::utf8::append(out, *ch);
      } else if (is_letter(n) || is_digit(n) || n == '-') {
        while (r.pos < r.in.size()) {
          unsigned char k = static_cast<unsigned char>(r.in[r.pos]);
          if (!is_letter(k) && !is_digit(k) && k != '-') break;
          ++r.pos;
        }
        if (r.pos < r.in.size() && r.in[r.pos] == ' ') ++r.pos;
      } else {
        out += latin1(n);
        ++r.pos;
      }
    } else {
      out += latin1(c);
      ++r.pos;
    }
  }
  return out;
}

// Joins the runs into Markdown and empties them, so the next paragraph or cell starts clean.
// Markers have to touch the words they mark, so outer spaces are moved outside: a bold " word "
// becomes " **word** ". With all three kinds of emphasis the bold marker is innermost and the
// strike marker outermost. A blank run keeps its spaces and gets no markers.
std::string runs_to_text(Reader& r) {
  std::string out;
  for (const Run& run : r.runs) {
    if (run.math) {
      out += " $" + run.text + "$ ";
      continue;
    }
    std::string_view all = run.text;
    std::string_view core = base::trim_unicode_space(all);
    if (core.empty()) {
      out += all;
      continue;
    }
    // Works because the trimmed view still points into `run.text`; the pointer difference is the
    // length of the leading space.
    std::size_t lead = static_cast<std::size_t>(core.data() - all.data());
    std::string wrapped(core);
    if (run.bold) wrapped = "**" + wrapped + "**";
    if (run.italic) wrapped = "*" + wrapped + "*";
    if (run.strike) wrapped = "~~" + wrapped + "~~";
    out += all.substr(0, lead);
    out += wrapped;
    out += all.substr(lead + core.size());
  }
  r.runs.clear();
  return std::string(base::trim_unicode_space(out));
}

void end_row(Reader& r) {
  if (r.cells.empty()) return;
  // The definitions are copied, not moved, so a following row without its own `\trowd` uses the
  // same ones. A call without cells does nothing, which lets `flush_table` call this freely.
  r.rows.push_back({std::move(r.cells), r.defs});
  r.cells.clear();
}

void end_cell(Reader& r) {
  r.cells.push_back(runs_to_text(r));
  r.marker.reset();
}

// Turns the gathered rows into one rectangular table. The distinct right edges of all rows form a
// common grid, and a cell's text is repeated for each grid column it covers. With edges 1000, 3000
// in one row and 1000, 2000, 3000 in another, the first row's second cell covers the edges 2000
// and 3000, so its text appears twice and both rows have three columns.
void flush_table(Reader& r, VellithDocument& doc) {
  end_row(r);
  if (r.rows.empty()) return;
  std::vector<Row> rows = std::move(r.rows);
  r.rows.clear();
  std::vector<std::int64_t> grid;
  for (const Row& row : rows)
    for (const CellDef& d : row.defs) grid.push_back(d.right);
  std::sort(grid.begin(), grid.end());
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<bool>> vflags;
  for (const Row& row : rows) {
    std::vector<std::string> t;
    std::vector<bool> f;
    // Edges can be assigned only when each cell has its definition. Otherwise the row keeps its
    // cells as they came, without vertical merges.
    if (row.cells.size() == row.defs.size() && !grid.empty()) {
      std::int64_t prev = std::numeric_limits<std::int64_t>::min();
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::int64_t right = row.defs[i].right;
        std::size_t span = 0;
        for (std::int64_t x : grid)
          if (prev < x && x <= right) ++span;
        // At least one column per cell, so a cell whose edge is not beyond the previous one keeps
        // its text.
        for (std::size_t k = 0; k < std::max<std::size_t>(span, 1); ++k) {
          t.push_back(row.cells[i]);
          f.push_back(row.defs[i].vmerge);
        }
        prev = right;
      }
    } else {
      t = row.cells;
      f.assign(t.size(), false);
    }
    texts.push_back(std::move(t));
    vflags.push_back(std::move(f));
  }
  // Top to bottom, so a merge over several rows carries the first text all the way down: each row
  // copies from one that is already filled. A merged cell with text of its own keeps it.
  for (std::size_t i = 1; i < texts.size(); ++i)
    for (std::size_t c = 0; c < texts[i].size(); ++c)
      if (vflags[i][c] && texts[i][c].empty() && c < texts[i - 1].size()) texts[i][c] = texts[i - 1][c];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& defs = rows[i].defs;
    // After a cell was repeated over several columns, index `k` no longer names the same cell in
    // `defs` and in the texts, so such a row is left alone.
    if (defs.size() != texts[i].size()) continue;
    for (std::size_t k = 1; k < defs.size(); ++k)
      if (defs[k].hmerge && texts[i][k].empty()) texts[i][k] = texts[i][k - 1];
  }
  std::size_t width = 0;
  for (const auto& t : texts) width = std::max(width, t.size());
  // Shorter rows are padded with empty cells to make the table rectangular.
  for (auto& t : texts) t.resize(width);
  node::Table table;
  table.table.rows = std::move(texts);
  push_node(doc, DocNode(std::move(table)));
  r.in_list = false;
}

// Turns the gathered runs into one node, the first fitting kind winning: formulas, heading by
// outline level, heading by style, plain paragraph, list item. Inside a table it only adds a line
// break to the current cell. Whatever produces a node other than a list item clears `in_list`, so
// the next item begins a new list.
void end_paragraph(Reader& r, VellithDocument& doc) {
  if (r.g.in_table) {
    emit(r, U'\n');
    return;
  }
  // A paragraph outside a table ends the table before it, and the table's node has to be pushed
  // ahead of this one to keep document order.
  flush_table(r, doc);
  bool any_math = false, others_blank = true;
  for (const Run& run : r.runs) {
    if (run.math)
      any_math = true;
    else if (base::has_non_space(run.text))
      others_blank = false;
  }
  // Equations alone in a paragraph become a formula node each; beside other words they stay in the
  // text as `$...$`.
  if (any_math && others_blank) {
    r.marker.reset();
    for (Run& run : r.runs)
      if (run.math) push_node(doc, DocNode(node::Formula{run.text, run.text}));
    r.runs.clear();
    r.in_list = false;
    return;
  }
  // Taken before the check for empty text, so the marker of an empty item cannot end up on the
  // next paragraph. An empty paragraph returns without touching `in_list` and so does not break a
  // list.
  std::optional<ListMarker> marker = std::move(r.marker);
  r.marker.reset();
  std::string text = runs_to_text(r);
  if (text.empty()) return;
  if (r.g.outline_present) {
    // Outline level 0 becomes heading level 2 and 1 becomes 3, in line with "heading 1" giving 2;
    // from 4 on the level is 6.
    push_node(doc, DocNode(node::Heading{std::move(text), static_cast<std::uint8_t>(std::min(r.g.outline + 2, 6))}));
    r.in_list = false;
    return;
  }
  if (r.g.style_present) {
    for (const StyleHeading& h : r.headings) {
      if (h.number != r.g.style) continue;
      push_node(doc, DocNode(node::Heading{std::move(text), std::min<std::uint8_t>(h.kind, 6)}));
      r.in_list = false;
      return;
    }
  }
  if (!marker) {
    push_node(doc, DocNode(node::Paragraph{std::move(text)}));
    r.in_list = false;
    return;
  }
  PreviousItem item{r.g.list_present, r.g.list_id, marker->ordered, r.g.list_level};
  bool starts_new = true;
  std::uint8_t nesting = 0;
  // Within a list, two items that both carry a `\ls` number belong together when the numbers
  // match. Without both numbers, only a change between ordered and unordered at level 0 starts a
  // new list. Nesting is relative to the first item: after a start at level 1, level 2 nests by 1,
  // and level 0 is held at 0.
  if (!r.in_list) {
    r.base_level = item.level;
  } else {
    if (r.previous.list_present && item.list_present)
      starts_new = r.previous.list_id != item.list_id;
    else
      starts_new = r.previous.level == 0 && item.level == 0 && r.previous.ordered != item.ordered;
    nesting = item.level >= r.base_level ? static_cast<std::uint8_t>(item.level - r.base_level) : 0;
  }
  r.previous = item;
  node::ListItem li;
  // A compound number such as `1.2.` is not a single integer, so it is kept by putting it in front
  // of the text.
  li.text = marker->dotted ? *marker->dotted + " " + text : std::move(text);
  if (marker->ordered) {
    li.marker = std::to_string(marker->number) + ".";
    li.enumerated = true;
    li.number = marker->number;
  }
  li.starts_new_list = starts_new;
  li.level = nesting;
  push_node(doc, DocNode(std::move(li)));
  r.in_list = true;
}

// The end of the group that starts at the position: the closing brace at depth 0 (the
// position is left on it) or the end of the input.
std::size_t group_end(std::string_view in, std::size_t pos) {
  int depth = 0;
  while (pos < in.size()) {
    char c = in[pos];
    if (c == '\\' && pos + 1 < in.size() && (in[pos + 1] == '\\' || in[pos + 1] == '{' || in[pos + 1] == '}')) {
      pos += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return pos;
      --depth;
    }
    ++pos;
  }
  return pos;
}

// Control words drop out, braces drop out, an escaped byte stays as the literal character.
std::string plain_instruction(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '{' || c == '}') continue;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (i + 1 >= s.size()) break;
    unsigned char n = static_cast<unsigned char>(s[i + 1]);
    if (is_letter(n) || is_digit(n) || n == '-') {
      i += 1;
      while (i + 1 < s.size()) {
        unsigned char k = static_cast<unsigned char>(s[i + 1]);
        if (!is_letter(k) && !is_digit(k) && k != '-') break;
        ++i;
      }
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
    } else {
      out += static_cast<char>(n);
      ++i;
    }
  }
  return out;
}

// A field result past the nesting bound: its words without further parsing; groups that are
// destinations (`\*`, an instruction) are dropped.
std::string shallow_result_text(Reader& outer, std::string_view s) {
  Reader r;
  r.in = s;
  r.code_page = outer.code_page;
  std::string out;
  // One flag per open group over a bottom entry that is not popped, so `back()` is valid even with
  // surplus closing braces. A group inside a dropped one is dropped as well.
  std::vector<bool> skipped{false};
  while (r.pos < s.size()) {
    char c = s[r.pos];
    if (c == '{') {
      bool skip =
          skipped.back() || s.substr(r.pos + 1).starts_with("\\*") || s.substr(r.pos + 1).starts_with("\\fldinst");
      skipped.push_back(skip);
      ++r.pos;
    } else if (c == '}') {
      if (skipped.size() > 1) skipped.pop_back();
      ++r.pos;
    } else if (c == '\n' || c == '\r') {
      ++r.pos;
    } else if (c == '\\') {
      ++r.pos;
      if (r.pos >= s.size()) break;
      unsigned char n = static_cast<unsigned char>(s[r.pos]);
      if (n == '\'') {
        ++r.pos;
        auto ch = read_hex_byte(r);
        if (ch && !skipped.back()) base::utf8::append(out, *ch);
      } else if (is_letter(n)) {
        Word w = read_word(r);
        if ((w.name == "par" || w.name == "line" || w.name == "tab") && !skipped.back()) out += ' ';
      } else {
        if ((n == '\\' || n == '{' || n == '}') && !skipped.back()) out += static_cast<char>(n);
        ++r.pos;
      }
    } else {
      if (!skipped.back()) base::utf8::append(out, decode_byte(r, static_cast<unsigned char>(c)));
      ++r.pos;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i;
    while (j < out.size() && out[j] != ' ' && out[j] != '\t' && out[j] != '\n') ++j;
    if (j > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(out, i, j - i);
    }
    i = j + 1;
  }
  return joined;
}

// Replaces a field by its result, as a link when the instruction names a target. The result is
// parsed as a small document of its own, and the texts of its headings and paragraphs are joined
// with spaces; other nodes add nothing. The position moves to the field's end first, so the
// instruction is not read as text even when there is no result.
void read_field(Reader& r) {
  std::size_t end = group_end(r.in, r.pos);
  std::string_view field = r.in.substr(r.pos, end - r.pos);
  r.pos = end;
  if (r.g.skip) return;
  std::optional<std::string> result_rtf = destination_text(field, "fldrslt");
  if (!result_rtf) return;
  std::string result;
  if (r.field_depth >= kMaxFieldDepth) {
    result = shallow_result_text(r, *result_rtf);
  } else {
    // `inner.in` is a view into this string, which therefore has to stay alive until `parse`
    // returns.
    std::string wrapped = "{\\rtf1 " + *result_rtf + "}";
    Reader inner;
    inner.in = wrapped;
    inner.code_page = r.code_page;
    // Each nested parse counts one level more, so the recursion through `parse` ends at
    // `kMaxFieldDepth`.
    inner.field_depth = r.field_depth + 1;
    inner.plain_runs = true;
    VellithDocument nested = new_document("field");
    parse(inner, nested);
    for (const DocNode& n : nested.nodes) {
      const std::string* t = nullptr;
      if (auto* h = n.get<node::Heading>()) t = &h->text;
      if (auto* p = n.get<node::Paragraph>()) t = &p->text;
      if (!t) continue;
      if (!result.empty()) result += ' ';
      result += *t;
    }
  }
  if (result.empty()) return;
  std::optional<std::string> target = hyperlink_target(field);
  Run run;
  // In a table cell the result stays plain text even when a target is known.
  run.text = target && !r.g.in_table ? markdown_link(result, target) : std::move(result);
  r.runs.push_back(std::move(run));
}

// Expects hex digits only, as `read_picture` collects them, because `hex_value` would otherwise
// give -1. An odd last digit is dropped: `4A2` gives the single byte 0x4A.
std::vector<std::uint8_t> decode_hex_pairs(std::string_view digits) {
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(hex_value(static_cast<unsigned char>(digits[i])) * 16 +
                                            hex_value(static_cast<unsigned char>(digits[i + 1]))));
  return out;
}

// A `\pict` group: PNG and JPEG kept as they are, Windows metafiles drawn as a PNG picture,
// every other kind dropped. `\binN` skips its N raw bytes, so braces among them close nothing.
void read_picture(Reader& r, VellithDocument& doc) {
  int depth = 0;
  std::string hex;
  bool raw = false, metafile = false;
  std::optional<std::string> mime;
  std::optional<std::int64_t> goal_w, goal_h;
  while (r.pos < r.in.size()) {
    unsigned char c = static_cast<unsigned char>(r.in[r.pos]);
    if (c == '{') {
      ++depth;
      ++r.pos;
    } else if (c == '}') {
      if (depth == 0) break;
      --depth;
      ++r.pos;
    } else if (c == '\\') {
      ++r.pos;
      if (r.pos >= r.in.size()) break;
      if (!is_letter(static_cast<unsigned char>(r.in[r.pos]))) {
        ++r.pos;
        continue;
      }
      Word w = read_word(r);
      if (w.name == "pngblip") {
        mime = "image/png";
      } else if (w.name == "jpegblip") {
        mime = "image/jpeg";
      } else if (w.name == "emfblip" || w.name == "wmetafile") {
        metafile = true;
      } else if (w.name == "picwgoal") {
        goal_w = w.param;
      } else if (w.name == "pichgoal") {
        goal_h = w.param;
      } else if (w.name == "bin") {
        raw = true;
        if (w.param && *w.param > 0) {
          std::uint64_t n = static_cast<std::uint64_t>(*w.param);
          // Limited to what is left of the input, so an oversized count ends at the end of the
          // input and the loop stops there.
          r.pos += static_cast<std::size_t>(std::min<std::uint64_t>(n, r.in.size() - r.pos));
        }
      }
    } else {
      // Only digits directly in the picture group count. Text in nested groups, such as property
      // names, holds letters from a to f that would otherwise mix into the data.
      if (depth == 0 && hex_value(c) >= 0) hex += static_cast<char>(c);
      ++r.pos;
    }
  }
  if (raw || hex.empty() || (!mime && !metafile)) return;
  std::vector<std::uint8_t> bytes = decode_hex_pairs(hex);
  node::Picture picture;
  if (mime) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A size that cannot be read is stored as 0 by 0, and the picture is kept.
    auto size = sniff_image_size(*mime, view).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
    PictureImage image;
    image.mimetype = *mime;
    image.width = size.first;
    image.height = size.second;
    image.dpi = 72;
    image.data = Bytes(bytes.begin(), bytes.end());
    picture.image = std::move(image);
  } else {
    std::optional<std::pair<double, double>> hint;
    // The goal sizes are in twips, 1440 to the inch; dividing by 15 gives 96 to the inch, so 2880
    // becomes 192. Both must be present and positive, or the converter gets no hint.
    if (goal_w && goal_h && *goal_w > 0 && *goal_h > 0)
      hint = std::pair<double, double>{static_cast<double>(*goal_w) / 15.0, static_cast<double>(*goal_h) / 15.0};
    auto image = metafile_to_svg_picture(bytes, hint);
    if (!image) return;
    picture.image = std::move(*image);
  }
  // Pushed at once, so the picture stands ahead of the paragraph whose runs are still being
  // gathered.
  push_node(doc, DocNode(std::move(picture)));
}

// The end of the group around a math word: its closing brace, or the end of the input.
std::size_t enclosing_group_end(std::string_view in, std::size_t pos) {
  int depth = 0;
  while (pos < in.size()) {
    char c = in[pos];
    if (c == '\\') {
      pos += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return pos;
      --depth;
    }
    ++pos;
  }
  return in.size();
}

// An equation: its formulas become math runs and the group is passed over; when it yields no
// formula the tokenizer reads the group on as ordinary text.
void read_math(Reader& r) {
  // Returning without moving the position lets the tokenizer carry on inside the group; under
  // `skip` it does so without adding text.
  if (r.g.skip || r.pos < r.math_failed_until) return;
  std::size_t end = enclosing_group_end(r.in, r.pos);
  std::vector<std::string> latex =
      math_group_latex(r.in.substr(r.pos, end - r.pos), [&r](unsigned char b) { return decode_byte(r, b); });
  if (latex.empty()) {
    r.math_failed_until = end;
    return;
  }
  for (std::string& text : latex) {
    Run run;
    run.text = std::move(text);
    run.math = true;
    r.runs.push_back(std::move(run));
  }
  r.pos = end;
}

// Takes the largest value that fits again and again; the pairs such as `cm` and `iv` are entries
// of their own, so 1994 gives m, cm, xc, iv. Zero has no roman form, and the upper bound keeps the
// run of `m` short; both cases use plain digits.
std::string roman(std::uint64_t n) {
  static constexpr std::pair<std::uint64_t, std::string_view> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  if (n == 0 || n > 100000) return std::to_string(n);
  std::string out;
  for (const auto& [value, digits] : kDigits)
    for (; n >= value; n -= value) out += digits;
  return out;
}

// Counts a to z, then aa, ab and so on, with no digit for zero, hence the `n - 1`. For 28: 27 % 26
// = 1 gives `b`, then 27 / 26 = 1 gives `a` in front, so the result is `ab`.
std::string alphabetic(std::uint64_t n) {
  std::string out;
  for (; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('a' + (n - 1) % 26));
  return out.empty() ? "0" : out;
}

// A note's number in a numbering style: 'a' arabic, 'i'/'I' roman, 'l'/'L' letters.
std::string note_number(std::uint64_t n, char style) {
  std::string out;
  if (style == 'i' || style == 'I') {
    out = roman(n);
  } else if (style == 'l' || style == 'L') {
    out = alphabetic(n);
  } else {
    return std::to_string(n);
  }
  if (style == 'I' || style == 'L')
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// `\chftn` in the text is the reference mark of the note that follows it: its number, counted
// separately for footnotes and for endnotes (a note group holding `\ftnalt`).
void note_reference(Reader& r) {
  // Must come before the counters move. A note's own text usually repeats `\chftn`, and since
  // `\footnote` sets `skip` for its group, that repetition is not counted a second time.
  if (r.g.skip) return;
  // Looks only a short way ahead, so a mark with no note group close behind it counts as a
  // footnote. The 9 below is the length of `\footnote` with its backslash; `\ftnalt` has to follow
  // directly.
  std::string_view ahead = r.in.substr(r.pos, std::min<std::size_t>(48, r.in.size() - r.pos));
  std::size_t at = ahead.find("\\footnote");
  bool endnote = at != std::string_view::npos && ahead.substr(at + 9).starts_with("\\ftnalt");
  std::string mark =
      endnote ? note_number(r.next_endnote++, r.endnote_style) : note_number(r.next_footnote++, r.footnote_style);
  for (char c : mark) emit(r, static_cast<unsigned char>(c));
}

// The numbering words of footnotes (`\ftnn..`) and endnotes (`\aftnn..`).
bool note_numbering(Reader& r, const Word& w) {
  static constexpr std::pair<std::string_view, char> kStyles[] = {
      {"ar", 'a'}, {"alc", 'l'}, {"auc", 'L'}, {"rlc", 'i'}, {"ruc", 'I'}};
  std::string_view n = w.name;
  if (n == "ftnstart" || n == "aftnstart") {
    std::uint64_t v = w.param && *w.param > 0 ? static_cast<std::uint64_t>(*w.param) : 1;
    (n[0] == 'a' ? r.next_endnote : r.next_footnote) = v;
    return true;
  }
  bool end = n.starts_with("aftnn");
  if (!end && !n.starts_with("ftnn")) return false;
  std::string_view style = n.substr(end ? 5 : 4);
  for (const auto& [name, c] : kStyles)
    if (style == name) (end ? r.endnote_style : r.footnote_style) = c;
  return true;
}

// Words whose group holds no body text; `control_word` sets `skip` for the rest of that group.
// Note bodies are among them, so only their reference marks appear in the text.
bool skipped_destination(std::string_view w) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "fonttbl", "colortbl", "info",     "header", "headerl", "headerr",   "headerf",           "footer", "footerl",
      "footerr", "footerf",  "footnote", "ftnsep", "ftnsepc", "listtable", "listoverridetable", "fldinst"};
  return std::find(kNames.begin(), kNames.end(), w) != kNames.end();
}

std::optional<char32_t> word_char(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 14> kChars = {{{"tab", U'\t'},
                                                                                    {"line", U'\n'},
                                                                                    {"emdash", U'\u2014'},
                                                                                    {"endash", U'\u2013'},
                                                                                    {"bullet", U'\u2022'},
                                                                                    {"lquote", U'\u2018'},
                                                                                    {"rquote", U'\u2019'},
                                                                                    {"ldblquote", U'\u201C'},
                                                                                    {"rdblquote", U'\u201D'},
                                                                                    {"enspace", U' '},
                                                                                    {"emspace", U' '},
                                                                                    {"qmspace", U' '},
                                                                                    {"zwj", U'\u200D'},
                                                                                    {"zwnj", U'\u200C'}}};
  for (const auto& [name, c] : kChars)
    if (name == w) return c;
  return std::nullopt;
}

// Applies one control word. Changes made through `g` end with the current group, those made to `r`
// stay. Words that no branch knows are dropped with their number, and the text after them is read
// on as usual.
void control_word(Reader& r, VellithDocument& doc) {
  Word w = read_word(r);
  std::string_view n = w.name;
  if (n.size() > kMaxWordLetters) return;
  GroupState& g = r.g;
  if (n == "b") {
    g.bold = flag(w);
  } else if (n == "i") {
    g.italic = flag(w);
  } else if (n == "strike") {
    g.strike = flag(w);
  } else if (n == "plain") {
    g.bold = g.italic = g.strike = false;
  } else if (n == "s") {
    g.style_present = w.param.has_value();
    g.style = w.param ? low32(*w.param) : 0;
  } else if (n == "ls") {
    g.list_present = w.param.has_value();
    g.list_id = w.param ? low32(*w.param) : 0;
  } else if (n == "ilvl") {
    g.list_level = w.param ? level_of(*w.param) : 0;
  } else if (n == "outlinelevel") {
    g.outline_present = w.param.has_value();
    g.outline = w.param ? level_of(*w.param) : 0;
  } else if (n == "uc") {
    g.unicode_skip = w.param ? static_cast<std::uint64_t>(std::max<std::int64_t>(*w.param, 0)) : 1;
  } else if (n == "ansicpg") {
    if (w.param) r.code_page = static_cast<std::uint32_t>(*w.param & 0xFFFFFFFF);
  } else if (n == "u") {
    if (!w.param) return;
    std::int64_t v = *w.param < 0 ? *w.param + 65536 : *w.param;
    auto cp = static_cast<std::uint32_t>(v & 0xFFFFFFFF);
    skip_fallback(r);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A character outside the basic plane is written as two `\u` words, high half first.
      if (auto low = read_low_surrogate(r))
        emit(r, static_cast<char32_t>(0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00)));
      return;
    }
    if (cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) emit(r, static_cast<char32_t>(cp));
  } else if (n == "pard") {
    // Back to a paragraph outside tables and lists. Emphasis is left alone, as that is the
    // business of `\plain`. Without a new `\intbl`, the next `\par` closes the table.
    g.style_present = g.outline_present = g.in_table = g.list_present = false;
    g.list_level = 0;
  } else if (n == "intbl") {
    g.in_table = true;
  } else if (n == "par") {
    end_paragraph(r, doc);
  } else if (n == "page") {
    end_paragraph(r, doc);
    // Within a table `end_paragraph` returns before its own flush, so the rows are written out
    // here; otherwise the page break would come ahead of them.
    flush_table(r, doc);
    push_node(doc, DocNode(node::PageBreak{}));
  } else if (auto c = word_char(n)) {
    emit(r, *c);
  } else if (n == "trowd") {
    r.defs.clear();
    r.hmerge = r.vmerge = false;
  } else if (n == "cellx") {
    // `\cellx` completes a definition, so the merge words before it apply to this cell alone and
    // are cleared for the next.
    r.defs.push_back({w.param.value_or(0), r.hmerge, r.vmerge});
    r.hmerge = r.vmerge = false;
  } else if (n == "clmrg") {
    r.hmerge = true;
  } else if (n == "clvmrg") {
    r.vmerge = true;
  } else if (n == "cell") {
    end_cell(r);
  } else if (n == "row") {
    end_row(r);
  } else if (n == "field") {
    read_field(r);
  } else if (n == "chftn") {
    note_reference(r);
  } else if (note_numbering(r, w)) {
  } else if (n == "pict") {
    if (!g.fallback_picture) read_picture(r, doc);
  } else if (n == "mmath") {
    read_math(r);
  } else if (n == "stylesheet") {
    read_stylesheet(r);
  } else if (n == "listtext" || n == "pntext") {
    r.marker = parse_list_marker(group_plain_text(r));
  } else if (skipped_destination(n)) {
    g.skip = true;
  } else if (n == "shptxt" || n == "fldrslt") {
    // Text of a shape or a field result counts even inside a group that is otherwise dropped,
    // until this group closes.
    g.skip = false;
  } else if (n == "nonshppict" || n == "mmathPict") {
    g.skip = true;
    g.fallback_picture = true;
  }
}

// The main loop: braces save and restore the group state, control words go to `control_word`, and
// the rest goes to `emit`. It calls itself only through `read_field`, so nested groups cost stack
// entries in `r.stack` and not call depth.
void parse(Reader& r, VellithDocument& doc) {
  std::string_view in = r.in;
  while (r.pos < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[r.pos]);
    // Raw line breaks only wrap the source and mean nothing in RTF; breaks in the text come from
    // words such as `\par` and `\line`.
    if (c == '\n' || c == '\r') {
      ++r.pos;
    } else if (c == '{') {
      r.stack.push_back(r.g);
      ++r.pos;
    } else if (c == '}') {
      // A surplus closing brace has nothing to restore and leaves the state as it is.
      if (!r.stack.empty()) {
        r.g = r.stack.back();
        r.stack.pop_back();
      }
      ++r.pos;
    } else if (c == '\\') {
      ++r.pos;
      if (r.pos >= in.size()) break;
      unsigned char n = static_cast<unsigned char>(in[r.pos]);
      if (is_letter(n)) {
        control_word(r, doc);
        continue;
      }
      ++r.pos;
      switch (n) {
        case '\\':
        case '{':
        case '}': emit(r, n); break;
        case '~': emit(r, U'\u00A0'); break;
        case '_': emit(r, U'-'); break;
        // Marks a destination that readers may ignore. The words after it are still read, so a
        // known one such as `\shptxt` can take effect.
        case '*': r.g.skip = true; break;
        case '\'':
          if (auto ch = read_hex_byte(r)) emit(r, *ch);
          break;
        default: break;
      }
    } else {
      emit(r, decode_byte(r, c));
      ++r.pos;
    }
  }
  // Text after the last `\par` still becomes a node. The flush after it is needed when the input
  // ends inside a table, where `end_paragraph` only adds a line break.
  end_paragraph(r, doc);
  flush_table(r, doc);
}

// True only when the whole string is a number that fits, after at most one plus sign; `12a` is
// refused. Use `v` only after a true result, as a refused string may already have changed it.
bool parse_u64(std::string_view s, std::uint64_t& v) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

}  // namespace

// Reads a list label once its closing dots and brackets are cut off. `3.` and `3)` give the
// ordered number 3; `1.2)` gives the compound label `1.2.`; anything else, such as a bullet or
// `a)`, returns the marker as first made. Even that marker counts, since `end_paragraph` makes a
// list item whenever one is present.
ListMarker parse_list_marker(std::string_view text) {
  std::string_view t = base::trim_unicode_space(text);
  while (!t.empty() && (t.back() == '.' || t.back() == ')')) t.remove_suffix(1);
  ListMarker m;
  if (t.empty()) return m;
  std::uint64_t v = 0;
  if (parse_u64(t, v)) {
    m.text = std::to_string(v) + ".";
    m.number = v;
    m.ordered = true;
    return m;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t dot = t.find('.', start);
    std::string_view part = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t p = 0;
    // An empty part, as in `1..2`, or one that is not a plain number means the label is not a
    // compound number.
    if (part.empty() || part.starts_with('+') || !parse_u64(part, p)) return m;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  m.dotted = std::string(t) + ".";
  return m;
}

// Returns the raw RTF from just behind the first `\name` to the brace that closes its group, or to
// the end of the field if none does. Escapes are copied with their backslash, because the result
// is parsed again and a bare brace would then count as structure.
std::optional<std::string> destination_text(std::string_view field, std::string_view name) {
  std::string key = "\\" + std::string(name);
  std::size_t at = field.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  int depth = 0;
  for (std::size_t i = at + key.size(); i < field.size(); ++i) {
    char c = field[i];
    if (c == '\\' && i + 1 < field.size() && (field[i + 1] == '\\' || field[i + 1] == '{' || field[i + 1] == '}')) {
      out += c;
      out += field[i + 1];
      ++i;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) break;
      --depth;
    }
    out += c;
  }
  return out;
}

// Gives the target of a field whose instruction begins with HYPERLINK. A quoted target runs to the
// next quote or, without one, to the end; an unquoted one runs to the first white space. An
// instruction that goes straight on with `\l`, a place in the same document, gives none, and
// `read_field` then keeps the result as plain text.
std::optional<std::string> hyperlink_target(std::string_view field) {
  auto inst = destination_text(field, "fldinst");
  if (!inst) return std::nullopt;
  std::string plain = plain_instruction(*inst);
  std::string_view t = base::trim_unicode_space(plain);
  if (t.size() <= 8 || !t.starts_with("HYPERLINK")) return std::nullopt;
  std::string_view rest = base::trim_unicode_space(t.substr(9));
  std::string target;
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    target = std::string(rest.substr(0, rest.find('"')));
  } else {
    std::size_t e = rest.find_first_of(" \t\n\r\f\v");
    target = std::string(rest.substr(0, e));
  }
  if (target.empty() || target.starts_with("\\l")) return std::nullopt;
  return target;
}

}  // namespace vellith::rtf

namespace vellith {

// Leading white space is passed over only to find the header; the parser gets all the bytes. A
// source without bytes gives an empty view and so the same error as a missing header.
ReaderOutcome rtf_convert(const ConvertSource& source) {
  std::string_view bytes;
  if (source.bytes) bytes = {reinterpret_cast<const char*>(source.bytes->data()), source.bytes->size()};
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != ' ' && c != 0x85 && c != 0xA0) break;
    ++i;
  }
  if (!bytes.substr(i).starts_with("{\\rtf")) return std::unexpected(ConvertError::parse("rtf: missing {\\rtf header"));
  VellithDocument doc = new_document(source.name);
  rtf::Reader reader;
  reader.in = bytes;
  rtf::parse(reader, doc);
  return doc;
}

ReaderOutcome route_rtf(ReaderContext& c) { return rtf_convert(c.source); }

}  // namespace vellith
