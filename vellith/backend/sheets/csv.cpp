/*
 * Turns delimited text into a document holding one table. The text is decoded, a leading sep= line
 * may fix the delimiter, and otherwise the delimiter is picked by counting candidates.
 * check_quotes must accept the body before parse_records splits it, because the splitter reports
 * no errors of its own, and both must be given the same body and delimiter. Rows are then padded
 * to one width, and when their lengths differ explicit cells record which positions the input
 * really had.
 */
#include "vellith/backend/sheets/csv.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdio>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/sheets/sheet_cells.h"

namespace vellith {

namespace {

// One UTF-8 character at `i`; its code point and length (a stray byte counts as itself).
std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte or a sequence cut off by the end of the string falls back to length 1, so
  // the reads below stay inside `s`.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // Keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
  // gives U+00E9.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

std::string utf8_of(char32_t c) {
  std::string s;
  base::utf8::append(s, c);
  return s;
}

// A character as an error message shows it: printable as itself, others escaped.
std::string escaped_char(char32_t c) {
  switch (c) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\\': return "\\\\";
    case '\'': return "\\'";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
  return utf8_of(c);
}

// Decides whether the character after "sep=" may act as a delimiter. Tab and space are accepted
// first because the control and whitespace tests would refuse them. Letters and digits are
// refused, so a line such as "sep=5" stays ordinary data.
bool valid_sep_char(char32_t c) {
  if (c == '\t' || c == ' ') return true;
  if (c < 0x21 || (c >= 0x7F && c <= 0x9F) || c == '"') return false;
  if (base::is_unicode_space(c)) return false;
  auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return false;
  int8_t t = u_charType(uc);
  return t != U_DECIMAL_DIGIT_NUMBER && t != U_LETTER_NUMBER && t != U_OTHER_NUMBER;
}

// The strict comparison lets the earlier candidate win a tie, and all-zero counts yield a comma.
char choose(const std::array<uint64_t, 5>& counts) {
  constexpr std::array<char, 5> kCandidates = {',', ';', '\t', '|', ':'};
  std::size_t best = 0;
  for (std::size_t i = 1; i < counts.size(); ++i)
    if (counts[i] > counts[best]) best = i;
  return kCandidates[best];
}

std::array<uint64_t, 5> count(std::string_view s) {
  std::array<uint64_t, 5> c{};
  for (char ch : s) switch (ch) {
      case ',': ++c[0]; break;
      case ';': ++c[1]; break;
      case '\t': ++c[2]; break;
      case '|': ++c[3]; break;
      case ':': ++c[4]; break;
      default: break;
    }
  return c;
}

bool any(const std::array<uint64_t, 5>& c) {
  for (auto v : c)
    if (v > 0) return true;
  return false;
}

ConvertError malformed(std::string inner) {
  return ConvertError::message(fmt::format("csv: malformed quoting \u2014 {}", inner));
}

// Walks the body with the same field-start rule as parse_records, but stores nothing. A quote
// opens a quoted field only at the start of a field; elsewhere it is plain text. After the closing
// quote only the delimiter, a line break or the end of the data may follow.
std::expected<void, ConvertError> check_quotes(std::string_view body, char delim) {
  uint64_t line = 1;
  bool field_start = true;
  std::size_t i = 0;
  while (i < body.size()) {
    char ch = body[i];
    if (field_start && ch == '"') {
      ++i;
      for (;;) {
        if (i >= body.size())
          return std::unexpected(malformed(fmt::format("unexpected end of data in a quoted field (line {})", line)));
        char q = body[i];
        // Line breaks inside quotes are counted too, so an unclosed quote is reported at the line
        // where the data ends.
        if (q == '\n') ++line;
        if (q != '"') {
          ++i;
          continue;
        }
        if (i + 1 >= body.size()) return {};
        char next = body[i + 1];
        if (next == '"') {
          i += 2;
          continue;
        }
        if (next == delim) {
          i += 2;
          field_start = true;
          break;
        }
        // The line break is left unread, so the code at the bottom of the outer loop counts it and
        // marks the next field start.
        if (next == '\n' || next == '\r') {
          i += 1;
          field_start = false;
          break;
        }
        auto [cp, len] = utf8_at(body, i + 1);
        return std::unexpected(
            malformed(fmt::format("'{}' expected after '\"' (line {}), found '{}'",
                                  escaped_char(static_cast<unsigned char>(delim)), line, escaped_char(cp))));
      }
      continue;
    }
    field_start = ch == delim || ch == '\n' || ch == '\r';
    if (ch == '\n') ++line;
    ++i;
  }
  return {};
}

// Splits a body that check_quotes has accepted. An unclosed quote would otherwise swallow the rest
// of the text, and text after a closing quote would be joined to the field.
std::vector<std::vector<std::string>> parse_records(std::string_view body, char delim) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> record;
  std::string field;
  bool in_record = false;
  std::size_t i = 0;
  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    // Without a started record nothing is stored. This skips blank lines and makes CRLF end one
    // record, not two: '\r' closes it and '\n' finds nothing open.
    if (in_record) {
      end_field();
      rows.push_back(std::move(record));
      record.clear();
    }
    in_record = false;
  };
  bool field_start = true;
  while (i < body.size()) {
    char ch = body[i];
    if (ch == '\r' || ch == '\n') {
      end_record();
      field_start = true;
      ++i;
      continue;
    }
    // Set before the quote test, so a line holding just "" still gives a record with one empty
    // field. A trailing delimiter counts as well: "a," gives two fields.
    in_record = true;
    if (field_start && ch == '"') {
      ++i;
      while (i < body.size()) {
        if (body[i] == '"') {
          if (i + 1 < body.size() && body[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += body[i++];
      }
      field_start = false;
      continue;
    }
    if (ch == delim) {
      end_field();
      field_start = true;
      ++i;
      continue;
    }
    field += ch;
    field_start = false;
    ++i;
  }
  // Stores a last record that has no line break after it.
  end_record();
  return rows;
}

}  // namespace

// Text inside brackets is dropped before counting, so "Price (USD, net);Qty" is counted as "Price
// ;Qty" and gives ';'. Counting the whole line would tie at one each and give the comma. The whole
// line is used only when the stripped text has no candidate.
char detect_csv_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.size() < text.size() && !first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (!first.empty()) {
    std::string stripped;
    int depth = 0;
    for (char ch : first) {
      if (ch == '(' || ch == '[' || ch == '{') {
        ++depth;
      } else if (ch == ')' || ch == ']' || ch == '}') {
        // An unmatched closing bracket is ignored, so the depth can't go negative and hide the
        // text after it.
        if (depth > 0) --depth;
      } else if (depth == 0) {
        stripped += ch;
      }
    }
    if (!stripped.empty())
      if (auto c = count(stripped); any(c)) return choose(c);
    if (auto c = count(first); any(c)) return choose(c);
  }
  // The first line is empty or has no candidate, so the start of the whole text decides.
  return choose(count(text.substr(0, 4096)));
}

ReaderOutcome csv_convert(const ConvertSource& source) {
  auto decoded =
      source.encoding ? decode_text_input(source.data(), *source.encoding) : decode_source_text(source.data());
  if (!decoded) return std::unexpected(decoded.error());
  std::string text = std::move(*decoded).into_string();
  std::string_view body = text;
  std::optional<char> delim;
  // Declared out here because `body` may end up as a view into it and is read until the records
  // are parsed.
  std::string substituted;
  {
    std::string_view rest = text;
    // Skips blank lines and decides on the first line with content. If that is no sep= line,
    // `body` stays the whole text.
    while (!rest.empty()) {
      std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      std::string_view after = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.empty()) {
        if (lf == std::string_view::npos) break;
        rest = after;
        continue;
      }
      // Setting bit 0x20 folds ASCII letters to lower case, so "SEP=" matches too. The size test
      // guarantees a character at index 4.
      bool sep = line.size() >= 5 && (line[0] | 0x20) == 's' && (line[1] | 0x20) == 'e' && (line[2] | 0x20) == 'p' &&
                 line[3] == '=';
      if (sep) {
        auto [cp, len] = utf8_at(line, 4);
        std::string_view tail = line.substr(4 + len);
        // Only blanks may follow the delimiter; "sep=;;" is therefore read as data.
        for (char ch : tail) sep = sep && (ch == ' ' || ch == '\t');
        sep = sep && valid_sep_char(cp);
        if (sep) {
          body = after;
          if (cp < 0x80) {
            delim = static_cast<char>(cp);
          } else {
            // The check and the split work on one char, so a multi-byte delimiter is replaced by
            // the single byte 0x1F. A body that already holds this byte is refused, since its own
            // 0x1F would become a separator.
            if (body.find('\x1F') != std::string_view::npos)
              return std::unexpected(
                  ConvertError::message(fmt::format("csv: cannot convert csv with delimiter {}", utf8_of(cp))));
            std::string needle = utf8_of(cp);
            substituted.reserve(body.size());
            for (std::size_t i = 0; i < body.size();) {
              if (body.compare(i, needle.size(), needle) == 0) {
                substituted += '\x1F';
                i += needle.size();
              } else {
                substituted += body[i++];
              }
            }
            body = substituted;
            delim = '\x1F';
          }
        }
      }
      break;
    }
  }
  if (!delim) delim = detect_csv_delimiter(body);
  if (auto ok = check_quotes(body, *delim); !ok) return std::unexpected(ok.error());
  auto rows = parse_records(body, *delim);
  VellithDocument doc = new_document(source.name);
  if (rows.empty()) return doc;
  std::size_t width = 0;
  bool ragged = false;
  for (const auto& r : rows) {
    if (width != 0 && r.size() != width) ragged = true;
    width = std::max(width, r.size());
  }
  for (const auto& r : rows) ragged = ragged || r.size() != width;
  // Count before the grid is filled: one long record over many short ones would otherwise
  // allocate rows x width empty texts.
  uint64_t cells = 0;
  uint64_t limit = sheet_max_cells();
  // An overflowing product counts as over the limit. The table is left out, but the call still
  // succeeds with the document.
  if (__builtin_mul_overflow(uint64_t{rows.size()}, uint64_t{width}, &cells) || cells > limit) {
    std::fputs(fmt::format("vellith: csv: table {}\u00d7{} cells ({}) exceeds VELLITH_SHEET_MAX_CELLS ({}); table "
                           "skipped\n",
                           rows.size(), width, cells, limit)
                   .c_str(),
               stderr);
    return doc;
  }
  node::Table table;
  // Must run before the rows are padded, while their real lengths are known. For "a,b,c" over "1"
  // it places four cells, though the grid below has six. The texts are copied because the grid
  // still needs the rows.
  if (ragged) {
    std::vector<ExplicitCell> placed;
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        ExplicitCell cell;
        cell.text = rows[r][c];
        cell.start_row = r;
        cell.start_col = c;
        cell.column_header = r == 0;
        placed.push_back(std::move(cell));
      }
    table.table.explicit_cells = std::move(placed);
  }
  for (auto& r : rows) r.resize(width);
  table.table.rows = std::move(rows);
  push_node(doc, DocNode(std::move(table)));
  return doc;
}

ReaderOutcome route_csv(ReaderContext& c) { return csv_convert(c.source); }

}  // namespace vellith
