/*
 * Converts T602 text, line by line, into document nodes. Dot lines are dropped, an @CT line
 * selects the code table, and other lines become styled runs gathered into a paragraph. A blank
 * line or the end of input hands the paragraph to t602_emit_paragraph, which makes it a code
 * block, list items or styled text. The code table and the style carry over from line to line and
 * across paragraphs, so lines must be read in order.
 */
#include "vellith/backend/t602/t602.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/t602/code_tables.h"

namespace vellith {

namespace {

// Bytes of leading ASCII/Unicode white space.
std::size_t leading_space(std::string_view s) { return s.size() - base::trim_unicode_space_start(s).size(); }
bool blank(std::string_view s) { return !base::has_non_space(s); }

// The rest of the command must be one decimal number, with an optional plus sign: " 1 " selects
// cp852 and 2 selects koi8_cs2. Other numbers, trailing characters and values too large for 32
// bits fall back to kamenicky.
HighTableId table_of_command(std::string_view rest) {
  if (!base::utf8::is_valid(rest)) return HighTableId::kamenicky;
  std::string_view t = base::trim_unicode_space(rest);
  if (t.starts_with('+')) t.remove_prefix(1);
  std::uint32_t v = 0;
  if (t.empty() || t.front() < '0' || t.front() > '9') return HighTableId::kamenicky;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return HighTableId::kamenicky;
  if (v == 1) return HighTableId::cp852;
  if (v == 2) return HighTableId::koi8_cs2;
  return HighTableId::kamenicky;
}

// Bold, italic and the two scripts exclude each other; asking again for the style in force ends it.
void select_style(StyledStyle& st, bool bold, bool italic, std::uint8_t script) {
  // Bold then italic leaves italic alone, and a second italic leaves none. Underline is not
  // touched here because it toggles independently.
  if (st.bold == bold && st.italic == italic && st.script == script) {
    st.bold = st.italic = false;
    st.script = 0;
  } else {
    st.bold = bold;
    st.italic = italic;
    st.script = script;
  }
}

T602Line read_text_line(std::string_view line, const HighTable& table, StyledStyle& style) {
  T602Line out;
  // A final 0x8D marks a soft line end, and 0xAD before it a word divided there. Both must go
  // before decoding, since the code table would turn them into characters.
  if (!line.empty() && static_cast<unsigned char>(line.back()) == 0x8D) {
    line.remove_suffix(1);
    if (!line.empty() && static_cast<unsigned char>(line.back()) == 0xAD) {
      line.remove_suffix(1);
      out.hyphenated = true;
    }
  }
  std::string segment;
  // A run takes the style in force when it is flushed, so the flush has to come before a control
  // code changes the style.
  auto flush = [&] {
    if (segment.empty()) return;
    out.runs.push_back(StyledRun{.text = decode_high_table(segment, table), .style = style});
    segment.clear();
  };
  for (char c : line) {
    auto b = static_cast<unsigned char>(c);
    // Tab would otherwise be dropped as a control code, and 0xFE would be decoded through the
    // table.
    if (b == 0x09 || b == 0xFE) {
      segment += ' ';
      continue;
    }
    if (b >= 0x20) {
      segment += c;
      continue;
    }
    flush();
    switch (b) {
      case 0x02:
      case 0x0F: select_style(style, true, false, 0); break;
      case 0x04: select_style(style, false, true, 0); break;
      case 0x13: style.underline = !style.underline; break;
      case 0x14: select_style(style, false, false, 2); break;
      case 0x16: select_style(style, false, false, 1); break;
      default: break;
    }
  }
  flush();
  return out;
}

std::string runs_text(const std::vector<StyledRun>& runs) {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

bool has_box_drawing(std::string_view s) {
  bool found = false;
  base::utf8::for_each_code_point(s, [&](char32_t cp, std::size_t, std::size_t) {
    // Covers the Box Drawing and Block Elements ranges of Unicode.
    if (cp >= 0x2500 && cp <= 0x259F) found = true;
  });
  return found;
}

// The byte length of a list bullet and its one space at the start of `s`, or 0.
std::size_t bullet_length(std::string_view s) {
  for (std::string_view b : {"*", "-", "\u00B7", "\u2022", "\u25AA"})
    if (s.size() > b.size() && s.starts_with(b) && s[b.size()] == ' ') return b.size() + 1;
  // The space is required, so "-5" gives 0 while "- x" gives 2. Lengths are UTF-8 bytes: the
  // bullet U+2022 with its space gives 4.
  return 0;
}

void t602_flush_block(StyledText& builder, bool list_item, VellithDocument& doc) {
  std::optional<DocNode> n = finish_styled_runs(std::move(builder));
  // The builder was moved from, so it is replaced before the caller fills it again.
  builder = StyledText{};
  if (!n) return;
  if (!list_item) {
    push_node(doc, std::move(*n));
    return;
  }
  // List items carry plain text, so the styles of the runs end here.
  std::string text;
  if (auto* p = n->get<node::Paragraph>()) text = std::move(p->text);
  if (auto* s = n->get<node::StyledParagraph>()) text = std::move(s->text);
  node::ListItem item;
  item.text = std::move(text);
  // Worked out before the push, while the last node is still the item's predecessor.
  item.starts_new_list = doc.nodes.empty() || !doc.nodes.back().get<node::ListItem>();
  push_node(doc, std::move(item));
}

}  // namespace

std::vector<std::string> t602_line_text(const std::vector<T602Line>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(runs_text(l.runs));
  return out;
}

std::vector<std::string> t602_strip_indent(const std::vector<std::string>& lines, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    // The cut must not land inside a UTF-8 character, whose later bytes have the form 10xxxxxx. A
    // line shorter than n, as a blank one can be, comes out empty.
    bool boundary = n <= l.size() && (n == l.size() || (static_cast<unsigned char>(l[n]) & 0xC0) != 0x80);
    std::string_view rest = boundary ? std::string_view(l).substr(n) : std::string_view();
    out.emplace_back(base::trim_unicode_space_end(rest));
  }
  return out;
}

void t602_emit_paragraph(const std::vector<T602Line>& lines, VellithDocument& doc) {
  if (lines.empty()) return;
  std::vector<std::string> texts = t602_line_text(lines);
  std::size_t boxes = 0;
  for (const auto& t : texts) boxes += has_box_drawing(t) ? 1 : 0;
  // At least half of the lines must hold box characters: one of two makes a code block, one of
  // three does not.
  if (boxes * 2 >= texts.size()) {
    // Smallest indent among the lines that are not blank, so the drawing moves left as a whole and
    // blank lines do not force it to zero.
    std::optional<std::size_t> indent;
    for (const auto& t : texts)
      if (!blank(t)) indent = std::min(indent.value_or(leading_space(t)), leading_space(t));
    std::string joined;
    auto stripped = t602_strip_indent(texts, indent.value_or(0));
    for (std::size_t i = 0; i < stripped.size(); ++i) joined += (i ? "\n" : "") + stripped[i];
    push_node(doc, node::CodeBlock{.text = std::move(joined), .language = {}, .orig = {}, .alt_text = {}});
    return;
  }
  StyledText builder;
  bool in_item = false;  // the builder's content began with a bullet
  bool prev_hyphenated = false;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const T602Line& line = lines[li];
    std::size_t skip = 0;  // bytes of the line's text to leave out, across runs
    // After a divided word the line continues that word: it is not tested for a bullet and its
    // indent is skipped, so "exam" and "  ple" join as "example".
    if (!prev_hyphenated) {
      std::string_view t = texts[li];
      std::size_t lead = leading_space(t);
      if (std::size_t b = bullet_length(t.substr(lead))) {
        // Ends the block before this bullet: a paragraph if no bullet has come yet, otherwise the
        // previous item. Lines without a bullet then continue the current item.
        t602_flush_block(builder, in_item, doc);
        in_item = true;
        skip = lead + b;
      }
    } else {
      skip = leading_space(texts[li]);
    }
    for (const StyledRun& r : line.runs) {
      std::string_view s = r.text;
      // The count is in bytes of the joined runs and may span several. For "  " and "- item" skip
      // is 4: the first run uses up 2, and the second loses its "- ".
      if (skip >= s.size()) {
        skip -= s.size();
        continue;
      }
      s.remove_prefix(skip);
      skip = 0;
      base::utf8::for_each_code_point(
          s, [&](char32_t cp, std::size_t, std::size_t) { push_styled_char(builder, cp, r.style); });
    }
    prev_hyphenated = line.hyphenated;
  }
  t602_flush_block(builder, in_item, doc);
}

VellithDocument t602_convert(std::string_view name, std::string_view bytes) {
  // Byte 0x1A ends the text, as in DOS files; what follows it is ignored.
  if (auto eof = bytes.find('\x1A'); eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  VellithDocument doc = new_document(name);
  HighTableId table = HighTableId::kamenicky;
  StyledStyle style;
  std::vector<T602Line> paragraph;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = bytes.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = bytes.substr(pos, last ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Dot and @ lines do not end the paragraph, so text on either side of them stays together.
    if (line.empty()) {
      t602_emit_paragraph(paragraph, doc);
      paragraph.clear();
    } else if (line.front() == '.') {
      // dot command: page layout for the printer, nothing of the text
    } else if (line.size() >= 3 && line[0] == '@' && line[1] >= 'A' && line[1] <= 'Z' && line[2] >= 'A' &&
               line[2] <= 'Z') {
      // Affects later lines only, since the lines already gathered have been decoded.
      if (line.substr(1, 2) == "CT") table = table_of_command(line.substr(3));
    } else {
      // Blank lines are read as well, because their control codes may change the style for what
      // follows.
      T602Line tl = read_text_line(line, high_table(table), style);
      // Tests the raw line, as read_text_line shortens only its own view. A blank line with a soft
      // end stays in the paragraph.
      bool hard = static_cast<unsigned char>(line.back()) != 0x8D;
      if (hard && blank(runs_text(tl.runs))) {
        t602_emit_paragraph(paragraph, doc);
        paragraph.clear();
      } else {
        paragraph.push_back(std::move(tl));
      }
    }
    if (last) break;
    pos = nl + 1;
  }
  // The text may end without a blank line; an empty paragraph adds nothing.
  t602_emit_paragraph(paragraph, doc);
  return doc;
}

ReaderOutcome route_t602(ReaderContext& c) { return t602_convert(c.source.name, c.source.data()); }

}  // namespace vellith
