/*
 * Turns a printer stream into paragraphs, code blocks and page breaks. PostScript is refused
 * first; then the control bytes are filtered out, and the remaining bytes are taken as UTF-8 if
 * valid, else decoded as code page 437. Filtering has to precede that test, because binary
 * operands inside escape sequences would spoil it. The text is then cut at form feeds into pages
 * and at blank lines into groups of lines, and each group becomes flowing text or a code block
 * depending on how many of its lines look columned.
 */
#include "vellith/backend/prn/prn.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/t602/code_tables.h"

namespace vellith {

namespace {

constexpr std::string_view kPjlPostScript = "@PJL ENTER LANGUAGE=POSTSCRIPT";

// Besides a leading "%!", accepts the PJL switch if it ends within the first 64 bytes. The marker
// is 30 bytes long, so it may start at offset 34 at the latest; one further in does not count.
bool is_postscript(std::string_view b) {
  if (b.size() <= 1) return false;
  if (b.starts_with("%!")) return true;
  std::size_t at = b.find(kPjlPostScript);
  return at != std::string_view::npos && at + kPjlPostScript.size() <= 64;
}

// Bytes past the end read as zero, so a cut-off count needs no check by the caller. Bytes 34 12
// give 0x1234.
std::uint32_t u16le(std::string_view b, std::size_t at) {
  std::uint32_t lo = at < b.size() ? static_cast<unsigned char>(b[at]) : 0;
  std::uint32_t hi = at + 1 < b.size() ? static_cast<unsigned char>(b[at + 1]) : 0;
  return lo | (hi << 8);
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// A parameterised sequence (PCL "ESC & l 1 O" and the like) starting after its command byte;
// returns the position after it.
std::size_t skip_parameterised(std::string_view b, std::size_t i) {
  const std::size_t n = b.size();
  // For "ESC & l 1 O" the scan starts at "l", an optional group letter. Then "1" is read as the
  // value, and "O" lies in 0x40 to 0x5E, so it ends the sequence. A lowercase letter there would
  // instead lead on to another value.
  if (i < n && in(static_cast<unsigned char>(b[i]), 0x60, 0x7E)) ++i;
  while (i < n) {
    std::size_t v0 = i;
    while (i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == '+' || b[i] == '-' || b[i] == '.')) ++i;
    // from_chars does not accept a leading plus sign, so it is removed first.
    std::string_view num = b.substr(v0, i - v0);
    while (num.starts_with('+')) num.remove_prefix(1);
    double value = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
    // Negative, malformed and out-of-range numbers become 0, so they skip no data.
    if (ec != std::errc() || p != num.data() + num.size() || !(value > 0)) value = 0;
    if (i >= n) return n;
    auto param = static_cast<unsigned char>(b[i]);
    // W is followed by as many raw bytes as its value: after "*b3W" three bytes are skipped,
    // whatever they contain. The comparison is made in double before the cast, so a huge count
    // stops at the end of the buffer. A lowercase w skips its data and goes on with the same
    // sequence.
    if (param == 'W' || param == 'w') {
      ++i;
      double room = static_cast<double>(n - i);
      i += value >= room ? n - i : static_cast<std::size_t>(value);
      if (param == 'w') continue;
      return i;
    }
    if (in(param, 0x60, 0x7E)) {
      ++i;
      continue;
    }
    if (in(param, 0x40, 0x5E)) return i + 1;
    // A byte that fits no parameter is left unread, to be handled as ordinary input.
    return i;
  }
  return n;
}

// The length of the escape sequence at `i` (b[i] is ESC), never past the end.
std::size_t escape_end(std::string_view b, std::size_t i) {
  const std::size_t n = b.size();
  auto clamp = [&](std::uint64_t len) { return static_cast<std::size_t>(std::min<std::uint64_t>(i + len, n)); };
  if (i + 1 >= n) return n;
  auto c = static_cast<unsigned char>(b[i + 1]);
  // At the end of the buffer next is -1, which matches none of the ranges or values below.
  auto next = i + 2 < n ? static_cast<unsigned char>(b[i + 2]) : -1;
  switch (c) {
    case '*': {
      if (next >= 0x60 && next <= 0x7E) return skip_parameterised(b, i + 2);
      // An ESC/P bit image: a mode byte, a two-byte column count, then 1, 3 or 6 bytes per column.
      // Mode 0x21 with 10 columns takes 5 + 10 * 3 = 35 bytes.
      std::uint64_t count = u16le(b, i + 3);
      std::uint64_t k = (next >= 0x20 && next <= 0x28) ? 3 : (next >= 0x47 && next <= 0x49) ? 6 : 1;
      return clamp(5 + count * k);
    }
    // One operand of 0 or 1, binary or as a digit, makes a three-byte command; anything else is
    // read as a parameterised sequence.
    case '-':
      if (next == 0x00 || next == 0x01 || next == '0' || next == '1') return clamp(3);
      return skip_parameterised(b, i + 2);
    case '3':
    case 'A':
    case 'I':
    case 'J':
    case 'N':
    case 'Q':
    case 'R':
    case 'S':
    case 'U':
    case 'W':
    case 'a':
    case 'j':
    case 'k':
    case 'l':
    case 'p':
    case 'q':
    case 'r':
    case 't':
    case 'w':
    case 'x': return clamp(3);
    case 'B':
    case 'D': {
      // These carry a list ended by a zero byte; without one, the rest of the stream is taken.
      std::size_t z = b.find('\0', i + 2);
      return z == std::string_view::npos ? n : z + 1;
    }
    case 'C': return clamp(next == 0x00 ? 4 : 3);
    case 'K':
    case 'L':
    case 'Y':
    // The two-byte count is followed by that many data bytes: a count of 256 gives 260 bytes in
    // all.
    case 'Z': return clamp(4 + static_cast<std::uint64_t>(u16le(b, i + 2)));
    case '\\': return clamp(4);
    default:
      // The range covers "&", "(" and "%", so "ESC%-12345X" is consumed whole, its "X" ending it.
      if (in(c, 0x21, 0x2C) || c == '.' || c == '/') return skip_parameterised(b, i + 2);
      return clamp(2);
  }
}

// Counts bytes, not characters, as the indent is later cut by byte offset.
std::size_t leading_space(std::string_view s) { return s.size() - base::trim_unicode_space_start(s).size(); }

}  // namespace

std::string filter_print_bytes(std::string_view b) {
  // Decides what a carriage return means for the whole stream. Without any line feed it ends a
  // line: "AB\rCD" becomes "AB\nCD". With line feeds, a lone one begins an overprint pass that is
  // dropped up to the next line or form feed: "AB\rAB\n" becomes "AB\n".
  const bool has_lf = b.find('\n') != std::string_view::npos;
  std::string out;
  out.reserve(b.size());
  std::size_t line_start = 0;
  bool suppress = false;
  std::size_t i = 0;
  while (i < b.size()) {
    auto c = static_cast<unsigned char>(b[i]);
    switch (c) {
      case 0x08:
        // Removes the struck-over byte so that the next one replaces it: "A\bA" leaves "A".
        // line_start keeps a backspace from eating into the previous line.
        if (!suppress && out.size() > line_start) out.pop_back();
        ++i;
        break;
      case 0x09:
        if (!suppress) out += '\t';
        ++i;
        break;
      case 0x0A:
      case 0x0C:
        out += static_cast<char>(c);
        line_start = out.size();
        suppress = false;
        ++i;
        break;
      case 0x0D:
        if (!has_lf) {
          out += '\n';
          line_start = out.size();
        } else if (i + 1 >= b.size() || b[i + 1] != '\n') {
          suppress = true;
        }
        ++i;
        break;
      case 0x1B: i = escape_end(b, i); break;
      default:
        // Bytes from 0x80 up pass unchanged, since their encoding is settled after filtering.
        if ((c >= 0x20 && c != 0x7F) && !suppress) out += static_cast<char>(c);
        ++i;
        break;
    }
    // A PJL command line vanishes with the "@" that began it.
    std::size_t last = i - 1;  // the last byte handled in this step
    if (!out.empty() && out.back() == '@' && b.substr(last).starts_with("@PJL")) {
      out.pop_back();
      // The command runs to a line feed, which is swallowed, or to an ESC, which is left for the
      // main loop to parse.
      std::size_t e = b.find_first_of("\n\x1B", last);
      if (e == std::string_view::npos)
        i = b.size();
      else
        i = b[e] == '\n' ? e + 1 : e;
    }
  }
  return out;
}

std::vector<std::string> words_of_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> words;
  for (std::string_view l : lines) {
    std::string cur;
    base::utf8::for_each_code_point(l, [&](char32_t cp, std::size_t off, std::size_t len) {
      if (base::is_unicode_space(cp)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // gathered.
        cur.clear();
      } else {
        cur.append(l.substr(off, len));
      }
    });
    if (!cur.empty()) words.push_back(std::move(cur));
  }
  return words;
}

std::vector<std::string> prn_strip_indent(const std::vector<std::string_view>& lines, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view l : lines) {
    // A line shorter than n bytes, or one where n falls inside a UTF-8 character, becomes an empty
    // line.
    bool boundary = n <= l.size() && (n == l.size() || (static_cast<unsigned char>(l[n]) & 0xC0) != 0x80);
    out.emplace_back(base::trim_unicode_space_end(boundary ? l.substr(n) : std::string_view()));
  }
  return out;
}

void emit_print_paragraph(const std::vector<std::string_view>& lines, VellithDocument& doc) {
  std::size_t columned = 0;
  for (std::string_view l : lines)
    if (l.substr(leading_space(l)).find("   ") != std::string_view::npos) ++columned;
  // Columned lines have three spaces in a row after their indent. From half upwards the group
  // stays a code block: 2 of 4 lines keep the layout, 1 of 4 flows as a paragraph.
  if (columned * 2 < lines.size()) {
    std::string text;
    for (const auto& w : words_of_lines(lines)) {
      if (!text.empty()) text += ' ';
      text += w;
    }
    push_node(doc, node::Paragraph{escape_html_text(escape_underscores(text))});
    return;
  }
  std::size_t indent = std::string_view::npos;
  // Only the indent shared by all lines is removed, so their columns stay aligned with each other.
  for (std::string_view l : lines) indent = std::min(indent, leading_space(l));
  std::string code;
  auto stripped = prn_strip_indent(lines, indent);
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    if (i) code += '\n';
    code += stripped[i];
  }
  push_node(doc, node::CodeBlock{.text = std::move(code), .language = {}, .orig = {}, .alt_text = {}});
}

ReaderOutcome print_file_convert(std::string_view name, std::string_view bytes) {
  if (is_postscript(bytes))
    return std::unexpected(ConvertError::parse(
        "prn: a PostScript print file \u2014 a program, not text; convert it to PDF (Ghostscript: `ps2pdf "
        "file.prn`) and convert that"));
  std::string printed = filter_print_bytes(bytes);
  std::string text =
      base::utf8::is_valid(printed) ? std::move(printed) : decode_high_table(printed, high_table(HighTableId::cp437));
  VellithDocument doc = new_document(name);
  std::string_view all = text;
  std::size_t page_start = 0;
  bool first_page = true;
  while (page_start <= all.size()) {
    std::size_t ff = all.find('\f', page_start);
    std::string_view page =
        all.substr(page_start, ff == std::string_view::npos ? std::string_view::npos : ff - page_start);
    // A break is added only between pages with content: "A\f\fB" gives one, and "\f\fA" gives
    // none.
    if (!first_page && base::has_non_space(page) && !doc.nodes.empty()) push_node(doc, node::PageBreak{});
    first_page = false;
    // The collected lines are views into text, which must stay unchanged until they are emitted.
    std::vector<std::string_view> para;
    std::size_t ls = 0;
    while (ls <= page.size()) {
      std::size_t nl = page.find('\n', ls);
      std::string_view line = page.substr(ls, nl == std::string_view::npos ? std::string_view::npos : nl - ls);
      if (base::has_non_space(line)) {
        para.push_back(line);
      } else if (!para.empty()) {
        emit_print_paragraph(para, doc);
        para.clear();
      }
      if (nl == std::string_view::npos) break;
      ls = nl + 1;
    }
    // Flushing at the page end means no paragraph runs across a form feed.
    if (!para.empty()) emit_print_paragraph(para, doc);
    if (ff == std::string_view::npos) break;
    page_start = ff + 1;
  }
  return doc;
}

ReaderOutcome route_prn(ReaderContext& c) { return print_file_convert(c.source.name, c.source.data()); }

}  // namespace vellith
