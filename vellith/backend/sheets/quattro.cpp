/*
 * Turns the bytes of a Quattro Pro workbook into a document. quattro_convert picks a record reader
 * from the leading bytes, or from the stream found when the input is an OLE container. Each reader
 * walks its records in order and stores cell texts through set_sheet_cell in one map keyed by
 * sheet number, from which the tables are then built in ascending order. Numbers and labels become
 * text as they are read, so no cell keeps its type. In the QPW9 form a record can depend on
 * earlier ones, which set the current sheet, the current column and the string list.
 */
#include "vellith/backend/sheets/quattro.h"
#include "vellith/backend/sheets/biff_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "base/utf8.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/sheets/lotus.h"
#include "vellith/backend/sheets/numfmt.h"
#include "vellith/backend/sheets/sheet_cells.h"
#include "vellith/zip_archive.h"

namespace vellith::sheets {

namespace {

using Sheets = std::map<uint16_t, SheetCells>;

// An empty text is dropped before the map is touched, so a sheet without any text gets no entry
// and no table. A later non-empty text for the same cell replaces the earlier one, while a later
// empty text leaves it standing.
void set_sheet_cell(Sheets& sheets, uint16_t sheet, uint64_t row, uint64_t col, std::string text) {
  if (!text.empty()) sheets[sheet][{row, col}] = std::move(text);
}

// NaN gives an empty text, which set_sheet_cell then drops; either infinity shows as "ERR".
std::string quattro_result_text(double x) {
  if (std::isnan(x)) return {};
  if (std::isinf(x)) return "ERR";
  return plain_number_text(x);
}

// Versions 0x1001 and 0x1002, and 0x1007 inside PerfectOffice_MAIN.
void read_quattro_records(std::string_view bytes, Sheets& sheets) {
  std::size_t pos = 0;
  while (auto r = next_lotus_record(bytes, pos)) {
    // The top bit is masked off, so a type matches the cases below with or without it.
    const uint16_t type = r->type & 0x7FFF;
    if (type == 0x0001) break;
    const std::string_view d = r->data;
    // Column, sheet and row fill bytes 0 to 3, and values start at byte 6. Shorter records are
    // passed over without ending the scan.
    if (d.size() < 6) continue;
    const uint64_t col = static_cast<unsigned char>(d[0]), row = le16(d, 2);
    const auto sheet = static_cast<uint16_t>(static_cast<unsigned char>(d[1]));
    switch (type) {
      case 0x000D:
        if (d.size() >= 8) set_sheet_cell(sheets, sheet, row, col, std::to_string(static_cast<int16_t>(le16(d, 6))));
        break;
      case 0x000E:
        if (d.size() >= 14) set_sheet_cell(sheets, sheet, row, col, plain_number_text(le_double(d, 6)));
        break;
      case 0x000F:
      case 0x0033:
        // The label starts one byte after the header. A record of exactly 7 bytes yields an empty
        // view, hence no cell.
        if (d.size() >= 7) set_sheet_cell(sheets, sheet, row, col, quattro_label_text(d.substr(7), false));
        break;
      case 0x0010:
        if (d.size() >= 14) set_sheet_cell(sheets, sheet, row, col, quattro_result_text(le_double(d, 6)));
        break;
      default: break;
    }
  }
}

// The DOS versions: 0x5120 (variant A, a format byte before the cell header) and 0x5121.
void read_quattro_dos_records(std::string_view bytes, bool variant_a, Sheets& sheets) {
  // With the leading format byte the column is at 1, the sheet at 2, the row at 3 and the value at
  // 5. Without it they sit at 0, 1, 2 and 6, bytes 4 and 5 being passed over.
  const std::size_t min = variant_a ? 5 : 6, v = min, head = variant_a ? 1 : 0;
  std::size_t pos = 0;
  while (auto r = next_lotus_record(bytes, pos)) {
    if (r->type == 0x0001) break;
    if (!((r->type >= 0x000D && r->type <= 0x0010) || r->type == 0x0033)) continue;
    const std::string_view d = r->data;
    if (d.size() < min) continue;
    const uint64_t col = static_cast<unsigned char>(d[head]);
    const auto sheet = static_cast<uint16_t>(static_cast<unsigned char>(d[head + 1]));
    const uint16_t row = le16(d, head + 2);
    // Rows with the top bit set are skipped, so only rows 0 to 32767 are stored.
    if (row & 0x8000) continue;
    const std::size_t rest = d.size() - v;
    std::string text;
    switch (r->type) {
      case 0x000D:
        if (rest >= 2) text = std::to_string(static_cast<int16_t>(le16(d, v)));
        break;
      case 0x000E:
        if (rest >= 8) text = plain_number_text(le_double(d, v));
        break;
      case 0x000F:
        if (rest >= 2) {
          // The length byte is the second one here, but the first one in type 0x0033. Both cases
          // cut it to the bytes the record really holds.
          std::size_t count = static_cast<unsigned char>(d[v + 1]);
          text = quattro_label_text(d.substr(v + 2, std::min(rest - 2, count)), true);
        }
        break;
      case 0x0010:
        if (rest >= 8) text = quattro_result_text(le_double(d, v));
        break;
      case 0x0033:
        if (rest >= 1) {
          std::size_t count = static_cast<unsigned char>(d[v]);
          text = quattro_label_text(d.substr(v + 1, std::min(rest - 1, count)), true);
        }
        break;
      default: break;
    }
    set_sheet_cell(sheets, sheet, row, col, std::move(text));
  }
}

// Appends strings in file order, since cell runs refer to them by position. Empty strings are kept
// for that reason. Nothing is reserved from the stated count: a count too large for the data just
// ends the loop at the bounds check, with the strings read so far retained.
void read_qpw9_shared_strings(std::string_view d, std::vector<std::string>& list) {
  if (d.size() < 4) return;
  const uint32_t count = le32(d, 0);
  std::size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (at > d.size() || d.size() - at < 3) return;
    const std::size_t t = le16(d, at);
    const auto flags = static_cast<unsigned char>(d[at + 2]);
    const std::size_t text_at = at + 3;
    if (t > d.size() - text_at) return;
    std::size_t next = text_at + t;
    if (flags & 0x02) {
      if (d.size() - next < 2) return;
      // The size word counts itself, so the jump starts at the word and not after it. With an
      // entry at 12 and a text of 5 bytes, the word is at 20; a size of 10 puts the next entry at
      // 30. A jump past the end is caught at the top of the next round.
      const std::size_t s = le16(d, next);
      if (s < 6) return;
      list.push_back(quattro_label_text(d.substr(text_at, t), false));
      next += s;
    } else {
      list.push_back(quattro_label_text(d.substr(text_at, t), false));
    }
    at = next;
  }
}

// One value of a cell run: its number, or none when it marks no value.
struct RunValue {
  double number = 0;
  // False for a NaN or a packed number without a value; such a cell stays absent, but its row is
  // still counted.
  bool valid = true;
};

// Fills one column downwards from the row in the first four bytes, one run after another. An
// unknown kind or mode 1 ends the block, as the start of the next run could not be found; cells
// already stored remain.
void read_qpw9_cell_block(std::string_view d, uint16_t sheet, uint16_t col, const std::vector<std::string>& strings,
                          Sheets& sheets) {
  if (d.size() < 8) return;
  uint64_t row = le32(d, 0);
  std::size_t at = 8;
  while (at < d.size()) {
    const auto h = static_cast<unsigned char>(d[at++]);
    // For example, 0x62 is kind 2 in mode 3 with no extra bytes to skip.
    const unsigned kind = h & 0x1F, mode = (h >> 5) & 3;
    // This may move past the end of the data, so every later check tests at against the size
    // before subtracting.
    if (h & 0x80) at += 2;
    if (mode == 1) return;
    std::size_t size = 0;
    switch (kind) {
      case 1: size = 0; break;
      case 2:
      case 3: size = 2; break;
      case 4:
      case 7: size = 4; break;
      case 5: size = 8; break;
      case 8: size = 14; break;
      default: return;
    }
    uint64_t count = 1;
    if (mode == 2 || mode == 3) {
      if (at > d.size() || d.size() - at < 2) return;
      count = le16(d, at);
      at += 2;
    }
    auto value_at = [&](std::size_t p) -> RunValue {
      switch (kind) {
        // Kinds 2 and 3 differ only in sign: 0xFFFF is 65535 in the first and -1 in the second.
        case 2: return {static_cast<double>(le16(d, p))};
        case 3: return {static_cast<double>(static_cast<int16_t>(le16(d, p)))};
        case 4: {
          auto x = quattro_packed_number(le32(d, p));
          return x ? RunValue{*x} : RunValue{0, false};
        }
        case 5:
        // Kind 8 takes 14 bytes per value, of which only the leading double is used.
        case 8: {
          double x = le_double(d, p);
          return {x, !std::isnan(x)};
        }
        case 7: return {static_cast<double>(static_cast<int32_t>(le32(d, p)))};
        default: return {0, false};
      }
    };
    // Mode 3 stores just a base and a step whatever the count; other modes store one value per
    // row. Dividing the remaining bytes by the value size, rather than multiplying the count,
    // keeps the check free of overflow.
    const std::size_t values = kind == 1 ? 0 : (mode == 3 ? 2 : count);
    if (at > d.size() || (d.size() - at) / std::max<std::size_t>(size, 1) < values) return;
    auto text_of = [&](const RunValue& v) -> std::string {
      if (!v.valid) return {};
      if (kind != 7) return plain_number_text(v.number);
      // Kind 7 holds a string number counted from 1, so 1 picks strings[0]. Zero, negative and too
      // large numbers give no cell.
      double n = std::max(v.number, 0.0);
      if (n < 1 || n > static_cast<double>(strings.size())) return {};
      return strings[static_cast<std::size_t>(n) - 1];
    };
    if (kind != 1) {
      if (mode == 3) {
        // A base of 10, a step of 5 and a count of 4 give 10, 15, 20 and 25 in successive rows. An
        // invalid step repeats the base; an invalid base stores nothing.
        RunValue base = value_at(at), step = value_at(at + size);
        for (uint64_t j = 0; j < count && base.valid; ++j) {
          RunValue v{base.number + (step.valid ? static_cast<double>(j) * step.number : 0), true};
          set_sheet_cell(sheets, sheet, row + j, col, text_of(v));
        }
      } else {
        for (uint64_t j = 0; j < count; ++j)
          set_sheet_cell(sheets, sheet, row + j, col, text_of(value_at(at + j * size)));
      }
    }
    at += values * size;
    // Rows advance even when nothing was stored, which is how a kind 1 run leaves a gap.
    row += count;
  }
}

// The string list must come before the cell blocks that use it, because numbers are resolved at
// once. Sheet and column stay in force until the next record that sets them.
void read_qpw9_records(std::string_view bytes, Sheets& sheets) {
  std::vector<std::string> strings;
  uint16_t sheet = 0, col = 0;
  std::size_t pos = 0;
  while (bytes.size() - pos >= 2) {
    uint16_t type = le16(bytes, pos);
    std::size_t len = 0, head = 0;
    // The top bit of the type selects a four-byte length, making the header 6 bytes instead of 4.
    if (type & 0x8000) {
      if (bytes.size() - pos < 6) break;
      len = le32(bytes, pos + 2);
      head = 6;
    } else {
      if (bytes.size() - pos < 4) break;
      len = le16(bytes, pos + 2);
      head = 4;
    }
    // Keeps pos within the bytes, on which the unsigned subtraction in the loop condition relies.
    if (len > bytes.size() - pos - head) break;
    const std::string_view d = bytes.substr(pos + head, len);
    pos += head + len;
    switch (type & 0x7FFF) {
      case 0x0407: read_qpw9_shared_strings(d, strings); break;
      case 0x0601: sheet = d.size() >= 2 ? le16(d, 0) : 0; break;
      case 0x0A01: col = d.size() >= 2 ? le16(d, 0) : 0; break;
      case 0x0C01: read_qpw9_cell_block(d, sheet, col, strings, sheets); break;
      case 0x0C02: {
        if (d.size() <= 8) break;
        const std::size_t t = le16(d, 6);
        if (d.size() < 9 + t) break;
        // A size word after the text, when flagged, must fit and be at least 6.
        if ((static_cast<unsigned char>(d[8]) & 0x02) && (d.size() - 9 - t < 2 || le16(d, 9 + t) < 6)) break;
        // This record carries its own column and row; only the sheet comes from the running state.
        set_sheet_cell(sheets, sheet, le32(d, 2), le16(d, 0), quattro_label_text(d.substr(9, t), false));
        break;
      }
      default: break;
    }
  }
}

ReaderOutcome quattro_failure(const char* text) { return std::unexpected(ConvertError::message(text)); }

}  // namespace

// Filters bytes before decoding: the text ends at the first NUL, carriage returns and tabs become
// spaces, and other bytes below 0x20 vanish. "A", tab, "B", line feed gives "A B".
std::string quattro_label_text(std::string_view bytes, bool cp437) {
  std::string kept;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 0) break;
    if (b == 0x0D || b == 0x09) {
      kept += ' ';
    } else if (b >= 0x20) {
      kept += ch;
    }
  }
  if (!cp437) {
    std::string out;
    decode_windows1252(kept, out);
    return out;
  }
  std::string out;
  for (char ch : kept) base::utf8::append(out, cp437_code_point(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<double> quattro_packed_number(uint32_t w) {
  // Low bits 10 mark a signed 30-bit integer: 0x16 gives 5, and 0xFFFFFFFE gives -1 because the
  // shift keeps the sign.
  if ((w & 3) == 2) return static_cast<double>(static_cast<int32_t>(w) >> 2);
  const uint32_t bits = w & ~uint32_t{3};
  const uint32_t e = (bits >> 20) & 0x7FF;
  if (e == 2047) return std::nullopt;
  if (e == 0) return 0.0;
  // The word supplies the upper half of a double, the lower half being zero. 0x3FF00000 gives 1,
  // and 0x3FF00001 gives 0.01 as its lowest bit asks for a division by 100.
  double x = std::bit_cast<double>(uint64_t{bits} << 32);
  return (w & 1) ? x / 100 : x;
}

}  // namespace vellith::sheets

namespace vellith {

using namespace vellith::sheets;

ReaderOutcome quattro_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  if (bytes.size() < 6) return quattro_failure("quattro: file too short");
  Sheets sheets;
  if (bytes.size() >= 8 && bytes.starts_with(kCfbSignature)) {
    auto cfb = open_cfb(bytes);
    if (!cfb) return quattro_failure("quattro: unreadable OLE container");
    std::optional<std::string> stream;
    // This stream takes precedence: once it has been read, a wrong start is a failure and
    // NativeContent_MAIN is not tried.
    if (auto id = find_cfb_stream(*cfb, "PerfectOffice_MAIN")) stream = read_cfb_stream(*cfb, *id);
    if (stream) {
      std::string_view s = *stream;
      // The explicit length is needed because the literal contains NUL bytes, at which a plain
      // conversion would stop.
      if (s.size() <= 5 || !s.starts_with(std::string_view("\x00\x00\x02\x00", 4)) || le16(s, 4) != 0x1007)
        return quattro_failure("quattro: PerfectOffice_MAIN stream without a Quattro Pro BOF");
      read_quattro_records(s, sheets);
    } else {
      if (auto id = find_cfb_stream(*cfb, "NativeContent_MAIN")) stream = read_cfb_stream(*cfb, *id);
      if (!stream)
        return quattro_failure(
            "quattro: OLE container without a Quattro Pro stream (no PerfectOffice_MAIN / NativeContent_MAIN)");
      std::string_view s = *stream;
      if (s.size() <= 7 || !s.starts_with(std::string_view("\x01\x00\x0E\x00", 4)) || s.substr(4, 4) != "QPW9")
        return quattro_failure("quattro: NativeContent_MAIN stream is not a QPW9 spreadsheet");
      read_qpw9_records(s, sheets);
    }
  } else {
    if (le16(bytes, 0) != 0) return quattro_failure("quattro: no Quattro Pro BOF signature");
    switch (le16(bytes, 4)) {
      case 0x1001:
      case 0x1002: read_quattro_records(bytes, sheets); break;
      case 0x5120: read_quattro_dos_records(bytes, true, sheets); break;
      case 0x5121: read_quattro_dos_records(bytes, false, sheets); break;
      default: return quattro_failure("quattro: no Quattro Pro BOF signature");
    }
  }
  VellithDocument doc = new_document(source.name);
  for (const auto& [number, cells] : sheets) build_sheet_table(cells, doc);
  return doc;
}

ReaderOutcome route_quattro(ReaderContext& c) { return quattro_convert(c.source); }

}  // namespace vellith
