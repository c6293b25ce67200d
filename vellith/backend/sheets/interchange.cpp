/*
 * Reads three older table exchange formats, DIF, SYLK and dBase, into a document with a table.
 * interchange_convert picks the reader from the content: the two text formats are tried on the
 * decoded text, dBase on the raw bytes. The DIF and SYLK readers collect cells by row and column
 * and leave the table to build_sheet_table. The dBase reader fills the rows itself, with the field
 * names as the first row.
 */
#include "vellith/backend/sheets/interchange.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "base/unicode_space.h"
#include "vellith/backend/sheets/numfmt.h"
#include "vellith/backend/sheets/sheet_cells.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith {

namespace {

// The lines are views, so the text must outlive them. A final line break adds no empty line at the
// end.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

std::string_view trim(std::string_view s) { return base::trim_unicode_space(s); }

// Optional sign, digits with an optional point, optional exponent, or inf/infinity/nan.
std::optional<double> parse_decimal(std::string_view t) {
  // std::from_chars takes no leading '+', so it is removed here. "+-5" has to be refused
  // explicitly, since the rest would parse as -5.
  bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && t.front() == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The number must fill the whole text: "12kg" is not a number, and neither is a value out of
  // range for double.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Header items take three lines each and are skipped up to and including DATA. After that the data
// comes in pairs of lines, a "type,number" line and a value line.
ReaderOutcome read_dif(const std::vector<std::string_view>& lines, const std::string& name) {
  std::size_t i = 0;
  bool data = false;
  while (i + 3 <= lines.size()) {
    bool is_data = trim(lines[i]) == "DATA";
    i += 3;
    if (is_data) {
      data = true;
      break;
    }
  }
  if (!data) return std::unexpected(ConvertError::message("dif: no DATA section"));
  SheetCells cells;
  // `step` is 0 until the first BOT, so that marker leaves `row` at 0 and each later one moves
  // down by one.
  uint64_t row = 0, step = 0, col = 0;
  while (i + 2 <= lines.size()) {
    std::string_view type = lines[i], value = lines[i + 1];
    i += 2;
    std::size_t comma = type.find(',');
    std::string_view t = trim(type.substr(0, comma));
    std::string_view n = comma == std::string_view::npos ? std::string_view() : type.substr(comma + 1);
    if (t == "-1") {
      // A -1 pair with anything but BOT ends the data.
      if (trim(value) != "BOT") break;
      row += step;
      step = 1;
      col = 0;
    } else if (t == "1") {
      std::string_view v = trim(value);
      if (!v.empty() && v.front() == '"') v.remove_prefix(1);
      if (!v.empty() && v.back() == '"') v.remove_suffix(1);
      // Empty texts are not stored, but the column still advances, so later cells keep their
      // place.
      if (!v.empty()) cells[{row, col}] = std::string(v);
      ++col;
    } else if (t == "0") {
      std::string_view v = trim(value);
      // These value words take priority over the number. Otherwise the pair "0,12.5" and "V"
      // stores 12.5, and a number that can't be parsed is kept as its text.
      if (v == "TRUE" || v == "FALSE" || v == "ERROR" || v == "NA") {
        cells[{row, col}] = std::string(v);
      } else if (auto x = parse_decimal(trim(n))) {
        cells[{row, col}] = sheets::plain_number_text(*x);
      } else if (!trim(n).empty()) {
        cells[{row, col}] = std::string(trim(n));
      }
      ++col;
    }
  }
  VellithDocument doc = new_document(name);
  build_sheet_table(cells, doc);
  return doc;
}

// Only C records are used. `C;Y2;X3;K"a;;b"` splits into C, Y2, X3 and K"a;b", which stores a;b at
// row 2, column 3.
ReaderOutcome read_sylk(const std::vector<std::string_view>& lines, const std::string& name) {
  SheetCells cells;
  // Kept across lines: a record that names only X stays on the row set before it.
  uint64_t row = 1, col = 1;
  for (std::string_view line : lines) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ';') {
        // A doubled semicolon stands for a literal one and does not end the field.
        if (i + 1 < line.size() && line[i + 1] == ';') {
          fields.back() += ';';
          ++i;
        } else {
          fields.emplace_back();
        }
        continue;
      }
      fields.back() += line[i];
    }
    // With the empty fields gone, f[0] and substr(1) below are valid for each field.
    std::erase_if(fields, [](const std::string& f) { return f.empty(); });
    if (fields.empty() || fields[0] != "C") continue;
    std::optional<std::string> value;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      const std::string& f = fields[k];
      std::string_view v = std::string_view(f).substr(1);
      if (f[0] == 'Y') {
        if (auto n = sheets::parse_strict_u64(v)) row = *n;
      } else if (f[0] == 'X') {
        if (auto n = sheets::parse_strict_u64(v)) col = *n;
      } else if (f[0] == 'K') {
        if (!v.empty() && v.front() == '"') {
          v.remove_prefix(1);
          if (!v.empty() && v.back() == '"') v.remove_suffix(1);
          value = std::string(v);
        } else if (auto x = parse_decimal(v)) {
          value = sheets::plain_number_text(*x);
        } else {
          value = std::string(v);
        }
      }
    }
    // Stored after all fields are read, so K may come before X or Y in the record.
    if (value && !value->empty()) cells[{row, col}] = std::move(*value);
  }
  VellithDocument doc = new_document(name);
  build_sheet_table(cells, doc);
  return doc;
}

// The format has only a version byte to recognise, so a plausible month and day are required as
// well to keep other data from matching.
bool dbase_header(std::string_view b) {
  constexpr std::array<uint8_t, 15> kVersions = {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x32, 0x43,
                                                 0x63, 0x83, 0x8B, 0x8E, 0xCB, 0xF5, 0xFB};
  if (b.size() < 32) return false;
  auto v = static_cast<uint8_t>(b[0]);
  bool known = false;
  for (uint8_t k : kVersions) known = known || k == v;
  auto month = static_cast<uint8_t>(b[2]), day = static_cast<uint8_t>(b[3]);
  return known && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Reads `n` little-endian bytes, at most 4; the caller makes sure they exist. Bytes 61 01 give
// 0x0161, or 353.
uint32_t le(std::string_view b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)])} << (8 * i);
  return v;
}

ReaderOutcome read_dbase(std::string_view b, const std::string& name) {
  uint32_t count = le(b, 4, 4);
  uint64_t header = le(b, 8, 2), record = le(b, 10, 2);
  // A header length beyond the end of the data is cut back, so the descriptor loop can't read past
  // it.
  uint64_t h = std::min<uint64_t>(b.size(), header);
  auto fail = [](const char* what) { return std::unexpected(ConvertError::message(fmt::format("dbf: {}", what))); };
  // 64 bytes are the 32-byte file header plus one 32-byte field descriptor.
  if (h < 64) return fail("no field descriptors");
  struct Field {
    std::string name;
    char type;
    uint64_t length;
  };
  std::vector<Field> fields;
  for (uint64_t j = 32; j + 32 <= h; j += 32) {
    // 0x0D ends the descriptor list.
    if (static_cast<unsigned char>(b[j]) == 0x0D) break;
    std::string_view raw = b.substr(j, 11);
    raw = raw.substr(0, raw.find('\0'));
    Field f;
    decode_windows1252(raw, f.name);
    f.type = b[j + 11];
    f.length = static_cast<unsigned char>(b[j + 16]);
    fields.push_back(std::move(f));
    if (j + 64 > h) break;
  }
  if (fields.empty()) return fail("no field descriptors");
  // Starts at 1 for the deletion flag before each record: widths 10 and 8 need a record size of
  // 19. The equality also keeps the field reads below within their record.
  uint64_t sum = 1;
  for (const auto& f : fields) sum += f.length;
  if (sum != record) return fail("record size does not match the field widths");
  node::Table table;
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  table.table.rows.push_back(std::move(names));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t start = header + i * record;
    // The header's count is only an upper bound; an incomplete record at the end is dropped.
    if (start + record > b.size()) break;
    // An asterisk in the flag byte marks a deleted record.
    if (b[start] == '*') continue;
    std::vector<std::string> row;
    uint64_t at = start + 1;
    for (const auto& f : fields) {
      std::string text;
      decode_windows1252(b.substr(at, f.length), text);
      at += f.length;
      std::string t(trim(text));
      if (f.type == 'D') {
        bool digits = t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Eight digits YYYYMMDD become YYYY-MM-DD; other content is kept as trimmed.
        if (digits) t = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2);
      } else if (f.type == 'L') {
        // Anything else, such as '?' for an unset value, becomes empty.
        t = t == "T" || t == "t" || t == "Y" || t == "y"   ? "true"
            : t == "F" || t == "f" || t == "N" || t == "n" ? "false"
                                                           : "";
      } else if (f.type == 'M') {
        // A memo field holds just a reference to text stored in a separate file, so no text is
        // shown.
        t.clear();
      }
      row.push_back(std::move(t));
    }
    table.table.rows.push_back(std::move(row));
  }
  VellithDocument doc = new_document(name);
  push_node(doc, DocNode(std::move(table)));
  return doc;
}

}  // namespace

ReaderOutcome interchange_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  auto decoded = source.encoding ? decode_text_input(bytes, *source.encoding) : decode_source_text(bytes);
  if (decoded) {
    // A view into `decoded`, which stays alive while the readers use their line views.
    std::string_view text = decoded->text();
    std::string_view lead = base::trim_unicode_space_start(text);
    if (lead.size() >= 3 && lead.starts_with("ID;")) return read_sylk(text_lines(text), source.name);
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (trim(first) == "TABLE") return read_dif(text_lines(text), source.name);
  }
  // Outside the block above, so it is also reached when decoding fails, as binary data may make it
  // do. The decoding error itself is not reported.
  if (dbase_header(bytes)) return read_dbase(bytes, source.name);
  return std::unexpected(ConvertError::message("interchange: neither DIF (TABLE header), SYLK (ID; record) nor dBase"));
}

ReaderOutcome route_interchange(ReaderContext& c) { return interchange_convert(c.source); }

}  // namespace vellith
