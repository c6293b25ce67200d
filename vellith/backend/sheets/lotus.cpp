/*
 * Turns a worksheet's binary record stream into tables of display text. The first record's type
 * and version word pick one of three dialects, which differ in where a record keeps its column,
 * row and value. One loop then walks the records, decodes the cell types it knows and stores their
 * text by row and column. Formula results can read one record ahead, moving the shared read
 * position past the string they use. Tables are built only after the loop, so a cell written twice
 * shows its later non-empty text.
 */
#include "vellith/backend/sheets/lotus.h"
#include "vellith/backend/sheets/biff_values.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "vellith/backend/sheets/numfmt.h"
#include "vellith/backend/sheets/sheet_cells.h"

namespace vellith::sheets {

namespace {

enum class Dialect : uint8_t { older, newer, works };

// Empty text leaves no entry, so a blank label neither creates a cell nor clears one stored
// earlier at the same place.
void put(SheetCells& sheet, uint64_t row, uint64_t col, std::string text) {
  if (!text.empty()) sheet[{row, col}] = std::move(text);
}

// A formula's cached double marks a text result when its top word is a NaN pattern; the text
// then comes in the string record that follows.
std::string formula_text(std::string_view bytes, std::size_t& pos, double cached, uint16_t top_word,
                         std::size_t text_at) {
  // The mask ignores the sign and the low three bits, so 0x7FF0 and 0xFFF0 both announce text,
  // while 1.0, with top word 0x3FF0, is printed as a number.
  if ((top_word & 0x7FF8) != 0x7FF0) return plain_number_text(cached);
  std::size_t peek = pos;
  auto next = next_lotus_record(bytes, peek);
  // `pos` has not moved yet, so the record peeked at is still read by the caller's loop.
  if (!next || next->type != 0x0033) return "#VALUE!";
  pos = peek;
  return next->data.size() > text_at ? lotus_label_text(next->data.substr(text_at)) : std::string();
}

}  // namespace

// Lengths are compared by subtraction so that no sum can wrap, and `pos` moves only on success.
// lotus_convert stops at the first failure and keeps the cells decoded up to there.
std::optional<LotusRecord> next_lotus_record(std::string_view bytes, std::size_t& pos) {
  if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
  uint16_t type = le16(bytes, pos), len = le16(bytes, pos + 2);
  if (len > bytes.size() - pos - 4) return std::nullopt;
  LotusRecord r{type, bytes.substr(pos + 4, len)};
  pos += 4 + std::size_t{len};
  return r;
}

std::string lotus_label_text(std::string_view bytes) {
  std::string kept;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 0) break;
    if (b < 0x20 && b != 0x09) continue;
    kept += ch;
  }
  std::string out;
  decode_windows1252(kept, out);
  return out;
}

// Reads ten bytes without checking, so the caller must test the length first. The low eight bytes
// are the mantissa, the last two the sign and exponent.
std::optional<std::string> lotus_extended_number_text(std::string_view b) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (byte(8) == 0xFF && byte(9) == 0xFF) {
    if (byte(7) == 0xC0) return "#VALUE!";
    if (byte(7) == 0xD0) return "#N/A";
    return std::nullopt;
  }
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | byte(static_cast<std::size_t>(i));
  int e = ((byte(9) & 0x7F) << 8) | byte(8);
  // The mantissa is taken as a whole number, so 63 is added to the exponent bias of 16383. For 1.0
  // the mantissa is 2^63 and e is 16383, giving 2^63 * 2^-63.
  double v = std::ldexp(static_cast<double>(mantissa), e - 16446);
  if (byte(9) & 0x80) v = -v;
  return plain_number_text(v);
}

// An even value is a plain integer stored doubled, so 10 gives 5. An odd one holds a scale code in
// bits 1 to 3 and a signed count above them: 0x0035 has code 2 and count 3, so 3 / 20 gives 0.15.
std::string lotus_small_number_text(uint16_t v) {
  auto s = static_cast<int16_t>(v);
  if (!(v & 1)) return std::to_string(s >> 1);
  int64_t n = s >> 4;
  switch ((v >> 1) & 7) {
    case 0: return std::to_string(n * 5000);
    case 1: return std::to_string(n * 500);
    default: break;
  }
  static constexpr double kDivisors[] = {20, 200, 2000, 20000, 16, 64};
  return plain_number_text(static_cast<double>(n) / kDivisors[((v >> 1) & 7) - 2]);
}

// The top 26 bits are the magnitude, the low four a power of ten, bit 4 chooses division and bit 5
// the minus sign. For 8017, which is 125 * 64 + 0x11, the result is 125 / 10 = 12.5.
double lotus_compressed_number(std::string_view four) {
  uint32_t w = le32(four, 0);
  auto c0 = static_cast<unsigned char>(four[0]);
  double m = static_cast<double>(w >> 6);
  double p = std::pow(10.0, c0 & 0x0F);
  double v = (c0 & 0x10) ? m / p : m * p;
  return (c0 & 0x20) ? -v : v;
}

double works_packed_number(std::string_view four) {
  uint32_t v = le32(four, 0);
  uint32_t bits = (v & 0xFC000000u) | ((v << 3) & 0x1FFFFFF0u);
  double x = std::bit_cast<float>(bits);
  // The lowest bit is a flag for hundredths that the mask has kept out of the float: 0x3FF00000
  // becomes 0x3F800000, which is 1.0, and 0x3FF00001 gives 0.01.
  return (static_cast<unsigned char>(four[0]) & 1) ? x / 100 : x;
}

}  // namespace vellith::sheets

namespace vellith {

using namespace vellith::sheets;

ReaderOutcome lotus_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  if (bytes.size() < 6) return std::unexpected(ConvertError::message("lotus: file too short"));
  // The version is the first data word of the opening record, after its type and length; the size
  // test above makes both reads valid.
  const uint16_t first = le16(bytes, 0), version = le16(bytes, 4);
  Dialect dialect;
  if (first == 0x0000 && version >= 0x0404 && version <= 0x0406) {
    dialect = Dialect::older;
  } else if (first == 0x0000 && version >= 0x1000 && version <= 0x1005) {
    dialect = Dialect::newer;
  } else if (first == 0x00FF && version == 0x0404) {
    dialect = Dialect::works;
  } else {
    return std::unexpected(ConvertError::message("lotus: no Lotus/Works BOF signature"));
  }
  VellithDocument doc = new_document(source.name);
  std::vector<SheetCells> sheets;          // older and Works forms, one per BOF
  std::map<uint8_t, SheetCells> numbered;  // newer form, by sheet number
  std::size_t pos = 0;
  while (auto r = next_lotus_record(bytes, pos)) {
    const std::string_view d = r->data;
    if (dialect == Dialect::newer) {
      if (r->type == 0x0001) break;
      if (d.size() < 4) continue;
      // The ordered map makes sheets come out by number, whatever order their records have in the
      // file.
      SheetCells& sheet = numbered[static_cast<uint8_t>(d[2])];
      const uint64_t row = le16(d, 0), col = static_cast<unsigned char>(d[3]);
      switch (r->type) {
        case 0x0014: put(sheet, row, col, "#VALUE!"); break;
        case 0x0015: put(sheet, row, col, "#N/A"); break;
        case 0x0016:
          if (d.size() >= 6) put(sheet, row, col, lotus_label_text(d.substr(5)));
          break;
        case 0x0017:
          if (d.size() >= 14)
            if (auto t = lotus_extended_number_text(d.substr(4, 10))) put(sheet, row, col, std::move(*t));
          break;
        case 0x0018:
          if (d.size() >= 6) put(sheet, row, col, lotus_small_number_text(le16(d, 4)));
          break;
        // A formula record holds its cached result in the same ten bytes as a number record; the
        // expression that follows is not evaluated.
        case 0x0019:
          if (d.size() >= 15)
            if (auto t = lotus_extended_number_text(d.substr(4, 10))) put(sheet, row, col, std::move(*t));
          break;
        case 0x001A:
          if (d.size() >= 5) put(sheet, row, col, lotus_label_text(d.substr(4)));
          break;
        case 0x0025:
          if (d.size() == 8) put(sheet, row, col, plain_number_text(lotus_compressed_number(d.substr(4, 4))));
          break;
        case 0x0027:
          if (d.size() >= 12) put(sheet, row, col, plain_number_text(le_double(d, 4)));
          break;
        case 0x0028:
          if (d.size() >= 13) put(sheet, row, col, plain_number_text(le_double(d, 4)));
          break;
        default: break;
      }
      continue;
    }
    const uint16_t bof = dialect == Dialect::works ? 0x00FF : 0x0000;
    // The opening record passes through here as well and starts the first sheet.
    if (r->type == bof) {
      sheets.emplace_back();
      continue;
    }
    if (sheets.empty()) sheets.emplace_back();
    // Looked up again for each record, because adding a sheet may move the vector's elements.
    SheetCells& sheet = sheets.back();
    if (dialect == Dialect::older) {
      if (d.size() < 5) continue;
      const uint64_t col = le16(d, 1), row = le16(d, 3);
      switch (r->type) {
        case 0x000D:
          if (d.size() >= 7) put(sheet, row, col, std::to_string(static_cast<int16_t>(le16(d, 5))));
          break;
        case 0x000E:
          if (d.size() >= 13) put(sheet, row, col, plain_number_text(le_double(d, 5)));
          break;
        case 0x000F:
          if (d.size() >= 7) put(sheet, row, col, lotus_label_text(d.substr(6)));
          break;
        case 0x0010:
          // The cached double lies at 5 to 12, so its top word is at 11. The call may advance
          // `pos` past a string record.
          if (d.size() >= 15) put(sheet, row, col, formula_text(bytes, pos, le_double(d, 5), le16(d, 11), 5));
          break;
        default: break;
      }
      continue;
    }
    // Works
    if (d.size() < 4) continue;
    const uint64_t row = le16(d, 2);
    switch (r->type) {
      case 0x000E:
        if (d.size() >= 14) put(sheet, row, le16(d, 0), plain_number_text(le_double(d, 6)));
        break;
      case 0x000F:
        if (d.size() >= 8) put(sheet, row, le16(d, 0), lotus_label_text(d.substr(6)));
        break;
      case 0x0010:
        if (d.size() >= 16) put(sheet, row, le16(d, 0), formula_text(bytes, pos, le_double(d, 6), le16(d, 12), 6));
        break;
      // Unlike the other Works cells, this record's column is read from a single byte.
      case 0x545B:
        if (d.size() >= 10)
          put(sheet, row, static_cast<unsigned char>(d[0]), plain_number_text(works_packed_number(d.substr(6, 4))));
        break;
      default: break;
    }
  }
  // Only one of the two containers has been filled, as the dialect is fixed for the whole file.
  for (const auto& sheet : sheets) build_sheet_table(sheet, doc);
  for (const auto& [number, sheet] : numbered) build_sheet_table(sheet, doc);
  return doc;
}

ReaderOutcome route_lotus(ReaderContext& c) { return lotus_convert(c.source); }

}  // namespace vellith
