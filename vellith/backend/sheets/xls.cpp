/*
 * Turns a binary workbook stream into document nodes in two passes over the same bytes. The first
 * walks the global records from the start to the first end record and gathers the sheet list, date
 * system, number formats, style records and shared strings. The second jumps to the offset of each
 * worksheet and collects its cells and merged regions. The globals have to be complete first,
 * because cells refer to shared strings and styles by index. The shared table finder then groups
 * the cells, and the resulting titles and tables are sorted by row, given a position and pushed to
 * the document.
 */
#include "vellith/backend/sheets/xls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/utf8.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/sheets/biff_values.h"
#include "vellith/backend/sheets/sheet_tables.h"

namespace vellith {

namespace {

using namespace vellith::sheets;

// Low byte first, so the bytes 34 12 give 0x1234. A read past the end gives 0, so a caller that
// must tell a missing value from a real 0 has to check the size itself.
uint16_t u16(std::string_view d, std::size_t at) {
  return at + 2 <= d.size()
             ? static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8))
             : 0;
}
uint32_t u32(std::string_view d, std::size_t at) {
  return at + 4 <= d.size() ? uint32_t{u16(d, at)} | (uint32_t{u16(d, at + 2)} << 16) : 0;
}
// The bytes are copied because a double inside a record need not be aligned; with fewer than eight
// bytes left the result is 0.
double f64(std::string_view d, std::size_t at) {
  double v = 0;
  if (at + 8 <= d.size()) std::memcpy(&v, d.data() + at, 8);
  return v;
}

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
void append_utf16(std::string& out, const std::vector<uint16_t>& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i keeps the low half from being read again as an unpaired one.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::utf8::append(out, c);
  }
}

struct Record {
  uint16_t type = 0;
  std::size_t offset = 0;  // of the header
  // A view into the walked stream, valid only as long as that buffer lives.
  std::string_view data;
};

// Records from `pos` on; stops when a header does not fit, skips one whose data runs past the end.
struct RecordWalk {
  std::string_view stream;
  std::size_t pos = 0;
  std::optional<Record> next() {
    while (pos + 4 <= stream.size()) {
      Record r;
      r.offset = pos;
      r.type = u16(stream, pos);
      uint16_t len = u16(stream, pos + 2);
      pos += 4;
      if (pos + len > stream.size()) {
        // Moving to the end makes later calls of next() and peek_type() report the end as well, so
        // the bytes of a cut record are not taken for new headers.
        pos = stream.size();
        return std::nullopt;
      }
      r.data = stream.substr(pos, len);
      pos += len;
      return r;
    }
    return std::nullopt;
  }
  // Looks at the coming record without consuming it, so that the shared-string case can gather the
  // CONTINUE records and leave the first other record to the main loop. 0 stands for no further
  // header.
  uint16_t peek_type() const { return pos + 4 <= stream.size() ? u16(stream, pos) : 0; }
};

// A BIFF8 string that may run on into CONTINUE records: each continuation restarts with a
// flags byte telling the width of the characters that follow.
struct ContinuedReader {
  // The data of the record itself, then one view per CONTINUE record in stream order; piece and at
  // together mark the next unread byte.
  std::vector<std::string_view> pieces;
  std::size_t piece = 0, at = 0;
  bool ok = true;

  bool at_end() const { return piece >= pieces.size(); }
  // Leaves the position on an unread byte or past the last piece. It loops because a piece may be
  // empty.
  void settle() {
    while (piece < pieces.size() && at >= pieces[piece].size()) {
      ++piece;
      at = 0;
    }
  }
  std::optional<uint8_t> byte() {
    settle();
    if (at_end()) return std::nullopt;
    return static_cast<uint8_t>(pieces[piece][at++]);
  }
  // Built from single bytes, low one first, so a number may straddle two pieces.
  std::optional<uint32_t> uint(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      v |= uint32_t{*b} << (8 * i);
    }
    return v;
  }
  void skip(uint64_t n) {
    while (n > 0) {
      settle();
      if (at_end()) return;
      uint64_t here = std::min<uint64_t>(n, pieces[piece].size() - at);
      at += here;
      n -= here;
    }
  }
  // Reads the count, the flags, the optional run count and extension size, then the text, and
  // leaves the reader at the start of the next string. None means that the header or the text ran
  // out, after which no later string can be located.
  std::optional<std::string> string() {
    auto cch = uint(2);
    auto flags = byte();
    if (!cch || !flags) return std::nullopt;
    uint32_t runs = 0, ext = 0;
    if (*flags & 0x08) runs = uint(2).value_or(0);
    if (*flags & 0x04) ext = uint(4).value_or(0);
    bool wide = *flags & 0x01;
    std::string out;
    // Compressed characters are the code points 0-255, so both widths collect as UTF-16 units.
    std::vector<uint16_t> units;
    for (uint32_t i = 0; i < *cch; ++i) {
      // This test must come before byte() is called, since byte() crosses into the next piece by
      // itself and would take the flags byte for a character. With a two-character string cut
      // after a compressed A, a next piece of 01 42 00 switches to wide characters and gives B.
      if (piece < pieces.size() && at >= pieces[piece].size()) {
        // A new CONTINUE piece starts with its own flags byte.
        ++piece;
        at = 0;
        auto f = byte();
        if (!f) return std::nullopt;
        wide = *f & 0x01;
      }
      if (wide) {
        auto u = uint(2);
        if (!u) return std::nullopt;
        units.push_back(static_cast<uint16_t>(*u));
      } else {
        auto b = byte();
        if (!b) return std::nullopt;
        units.push_back(*b);
      }
    }
    append_utf16(out, units);
    // Run and extension data follow the text and are not used, but they must be stepped over: 2
    // runs and 10 extension bytes make 2 * 4 + 10 = 18 bytes.
    skip(uint64_t{runs} * 4 + ext);
    return out;
  }
};

// Reads a string held in a single record, its count at `at` taking two bytes with long_count and
// one without. Before BIFF8 there is no flags byte and the text is decoded as Windows-1252. A
// count larger than the bytes left gives the characters that are there.
std::string read_biff_string(std::string_view d, std::size_t at, bool biff8, bool long_count) {
  std::string out;
  if (!biff8) {
    std::size_t cch = long_count ? u16(d, at) : (at < d.size() ? static_cast<unsigned char>(d[at]) : 0);
    std::size_t start = at + (long_count ? 2 : 1);
    if (start > d.size()) return out;
    decode_windows_1252(d.substr(start, std::min(cch, d.size() - start)), out);
    return out;
  }
  std::size_t cch = long_count ? u16(d, at) : (at < d.size() ? static_cast<unsigned char>(d[at]) : 0);
  std::size_t p = at + (long_count ? 2 : 1);
  if (p >= d.size()) return out;
  uint8_t flags = static_cast<uint8_t>(d[p++]);
  // Only the run count and the extension size stand before the text. The data they describe comes
  // after it and can stay unread, as nothing else is taken from the record.
  if (flags & 0x08) p += 2;
  if (flags & 0x04) p += 4;
  if (flags & 0x01) {
    std::vector<uint16_t> units;
    for (std::size_t i = 0; i < cch && p + 2 <= d.size(); ++i, p += 2) units.push_back(u16(d, p));
    append_utf16(out, units);
  } else {
    std::vector<uint16_t> units;
    for (std::size_t i = 0; i < cch && p < d.size(); ++i, ++p) units.push_back(static_cast<unsigned char>(d[p]));
    append_utf16(out, units);
  }
  return out;
}

struct XlsSheet {
  std::string name;
  uint8_t state = 0;  // 0 visible, 1 hidden, 2 very hidden
  uint8_t type = 0;   // 0 worksheet, 1 macro, 2 chart, 6 module
  // Counted from the start of the workbook stream, not of the file.
  uint32_t offset = 0;
};

}  // namespace

// Fails as a whole when the compound file cannot be opened, is encrypted or has no readable
// workbook stream. A sheet without a usable range is left out and the others still convert.
ReaderOutcome xls_convert(const ConvertSource& source) {
  std::string bytes(source.data());
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::unexpected(ConvertError::with_context("xls", InnerError{cfb_open_error("xls", bytes)}));
  if (find_cfb_stream(*cfb, "EncryptedPackage"))
    return std::unexpected(offcrypto::encrypted_document_error(
        "xls", offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NeedPassword}));
  std::optional<std::string> stream;
  // "Book" is used only when "Workbook" is absent or cannot be read.
  for (std::string_view name : {"Workbook", "Book"})
    if (auto id = find_cfb_stream(*cfb, name))
      if ((stream = read_cfb_stream(*cfb, *id))) break;
  if (!stream)
    return std::unexpected(ConvertError::with_context("xls", InnerError{cfb_missing_stream("xls", "Workbook")}));
  // The records of both passes are views into this buffer, so `stream` must stay unchanged until
  // the last sheet is done.
  std::string_view wb = *stream;

  // Globals: sheet list, date system, formats, XFs, shared strings.
  bool biff8 = true, date1904 = false;
  std::vector<XlsSheet> sheets;
  std::map<uint16_t, std::string> formats;
  std::vector<uint16_t> xf_formats;
  std::vector<std::string> sst;
  RecordWalk walk{wb, 0};
  bool first_bof = true;
  while (auto r = walk.next()) {
    if (r->type == 0x000A) break;
    switch (r->type) {
      case 0x0809:
        // The first BOF settles the string layout for the whole workbook: version 0x0600 selects
        // BIFF8, 0x0500 the older byte strings.
        if (first_bof) biff8 = u16(r->data, 0) > 0x05FF;
        first_bof = false;
        break;
      case 0x002F:
        return std::unexpected(offcrypto::encrypted_document_error(
            "xls", offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NeedPassword}));
      case 0x0022: date1904 = u16(r->data, 0) == 1; break;
      case 0x0085: {
        XlsSheet s;
        s.offset = u32(r->data, 0);
        s.state = r->data.size() > 4 ? static_cast<uint8_t>(r->data[4]) & 0x03 : 0;
        s.type = r->data.size() > 5 ? static_cast<uint8_t>(r->data[5]) : 0;
        s.name = read_biff_string(r->data, 6, biff8, false);
        sheets.push_back(std::move(s));
        break;
      }
      // A record that is too short still gets an entry, because cells name their style by its
      // position in this list.
      case 0x00E0: xf_formats.push_back(r->data.size() >= 4 ? u16(r->data, 2) : 0); break;
      case 0x041E: {
        uint16_t id = u16(r->data, 0);
        if (biff8) {
          uint16_t cch = u16(r->data, 2);
          if (r->data.size() < 5) break;
          uint8_t flags = static_cast<uint8_t>(r->data[4]);
          std::size_t p = 5 + ((flags & 0x08) ? 2 : 0) + ((flags & 0x04) ? 4 : 0);
          // A code that does not fit its record is dropped whole rather than stored cut short.
          // Three wide characters without extras need 5 + 6 = 11 bytes.
          std::size_t need = (flags & 1) ? std::size_t{cch} * 2 : cch;
          if (p + need > r->data.size()) break;
          formats[id] = read_biff_string(r->data, 2, true, true);
        } else {
          if (r->data.size() < 3) break;
          std::size_t cch = static_cast<unsigned char>(r->data[2]);
          if (3 + cch > r->data.size()) break;
          std::string code;
          decode_windows_1252(r->data.substr(3, cch), code);
          formats[id] = std::move(code);
        }
        break;
      }
      case 0x00FC: {
        ContinuedReader cr;
        // Two 4-byte counts stand before the first string; the second one, the number of distinct
        // strings, bounds the loop below.
        cr.pieces.push_back(r->data.substr(std::min<std::size_t>(8, r->data.size())));
        while (walk.peek_type() == 0x003C)
          if (auto c = walk.next()) cr.pieces.push_back(c->data);
        uint32_t unique = u32(r->data, 4);
        for (uint32_t i = 0; i < unique; ++i) {
          auto s = cr.string();
          // The strings read so far keep their indexes; a cell that points past them gets an empty
          // text.
          if (!s) break;
          sst.push_back(std::move(*s));
        }
        break;
      }
      default: break;
    }
  }
  CustomFormats custom(formats.begin(), formats.end());
  auto style_formats = std::make_shared<StyleFormats>();
  // Done after the globals walk, so a format is found wherever its record stands relative to the
  // XF records.
  for (uint16_t id : xf_formats) style_formats->push_back(builtin_format_code(id, custom));
  std::shared_ptr<const StyleFormats> shared_formats = style_formats;

  VellithDocument doc = new_document(source.name);
  // Declared outside the sheet loop and passed by reference, so all sheets draw on one allowance
  // for merged regions, as they do on one budget of empty cells.
  uint64_t merge_allowance = 100'000;
  EmptyCellBudget budget;
  bool converted_before = false;
  for (const auto& sheet : sheets) {
    if (sheet.type != 0 || sheet.offset >= wb.size()) continue;
    std::vector<LooseCell> cells;
    std::vector<MergedRegion> merged;
    SheetCellLookup lookup;
    lookup.formats = shared_formats;
    // Stores a numeric cell by what its style's format says it is: a duration, a date or a plain
    // number. The duration test comes first, so a code that both tests accept counts as a
    // duration. A style index past the table gives a plain number.
    auto number = [&](uint32_t row, uint32_t col, uint16_t xf, double v) {
      lookup.styles[cell_key(row, col)] = xf;
      const std::string* code = xf < style_formats->size() && (*style_formats)[xf] ? &*(*style_formats)[xf] : nullptr;
      if (code && is_duration_format(*code)) {
        cells.push_back({row, col, CellDateSerial{v, true}});
      } else if (code && is_date_format(*code)) {
        cells.push_back({row, col, CellDateSerial{v, false}});
      } else {
        cells.push_back({row, col, v});
      }
    };
    RecordWalk sw{wb, sheet.offset};
    bool first = true;
    bool pending_string = false;
    uint32_t pending_row = 0, pending_col = 0;
    while (auto r = sw.next()) {
      if (r->type == 0x0809 && first) {
        first = false;
        continue;
      }
      first = false;
      // The sheet's own BOF was consumed above, so a BOF seen here opens another substream and
      // ends the sheet just as the end record does.
      if (r->type == 0x0809 || r->type == 0x000A) break;
      const std::string_view d = r->data;
      switch (r->type) {
        case 0x00FD:  // LABELSST
          if (d.size() >= 10) {
            uint32_t i = u32(d, 6);
            cells.push_back({u16(d, 0), u16(d, 2), CellText{i < sst.size() ? sst[i] : std::string()}});
          }
          break;
        case 0x0204:  // LABEL
        case 0x00D6:  // RSTRING
          if (d.size() >= 8) cells.push_back({u16(d, 0), u16(d, 2), CellText{read_biff_string(d, 6, biff8, true)}});
          break;
        case 0x0203:  // NUMBER
          if (d.size() >= 14) number(u16(d, 0), u16(d, 2), u16(d, 4), f64(d, 6));
          break;
        case 0x027E:  // RK
          if (d.size() >= 10) number(u16(d, 0), u16(d, 2), u16(d, 4), rk_value(u32(d, 6)));
          break;
        case 0x00BD: {  // MULRK
          if (d.size() < 6) break;
          uint16_t row = u16(d, 0), col = u16(d, 2);
          // Row and first column take 4 bytes, each cell 6 (style and RK value), and the last
          // column 2. A record of 18 bytes thus holds (18 - 6) / 6 = 2 cells.
          std::size_t n = (d.size() - 6) / 6;
          for (std::size_t k = 0; k < n; ++k)
            number(row, static_cast<uint32_t>(col + k), u16(d, 4 + 6 * k), rk_value(u32(d, 6 + 6 * k)));
          break;
        }
        case 0x0205:  // BOOLERR
          if (d.size() >= 8) {
            auto v = static_cast<uint8_t>(d[6]);
            // Byte 7 tells how to read byte 6: as an error code when it is set, otherwise as a
            // boolean.
            if (d[7]) {
              cells.push_back({u16(d, 0), u16(d, 2), biff_error(v)});
            } else {
              cells.push_back({u16(d, 0), u16(d, 2), v != 0});
            }
          }
          break;
        case 0x0006:  // FORMULA: the cached result
          if (d.size() >= 14) {
            uint16_t row = u16(d, 0), col = u16(d, 2);
            // The cached result fills bytes 6 to 13. FFFF in its last two bytes marks a result
            // that is not a number, with the kind in byte 6 and a boolean or error code in byte 8;
            // otherwise all eight bytes are a double.
            if (u16(d, 12) == 0xFFFF) {
              uint8_t kind = static_cast<uint8_t>(d[6]);
              if (kind == 0) {
                // The text is not in this record, so the position is kept for the STRING record
                // that brings it.
                pending_string = true;
                pending_row = row;
                pending_col = col;
              } else if (kind == 1) {
                cells.push_back({row, col, d[8] != 0});
              } else if (kind == 2) {
                cells.push_back({row, col, biff_error(static_cast<uint8_t>(d[8]))});
              }
            } else {
              number(row, col, u16(d, 4), f64(d, 6));
            }
          }
          break;
        case 0x0207:  // STRING after a string formula
          if (pending_string) {
            cells.push_back({pending_row, pending_col, CellText{read_biff_string(d, 0, biff8, true)}});
            pending_string = false;
          }
          break;
        case 0x00E5: {  // MERGEDCELLS
          uint16_t n = u16(d, 0);
          for (std::size_t k = 0; k < n && 2 + 8 * (k + 1) <= d.size(); ++k) {
            std::size_t p = 2 + 8 * k;
            // The file stores first row, last row, first column, last column, while MergedRegion
            // wants both first values ahead of both last ones, hence the offsets 0, 4, 2, 6.
            MergedRegion m{u16(d, p), u16(d, p + 4), u16(d, p + 2), u16(d, p + 6)};
            if (m.last_row >= m.first_row && m.last_col >= m.first_col) merged.push_back(m);
          }
          break;
        }
        default: break;
      }
    }
    // The value range: used area counted first, as the XLSX reader does.
    auto loose = loose_value_range(std::move(cells), sheet.name);
    if (!loose) continue;
    ValueRange range = std::move(*loose);
    limit_merged_regions(merge_allowance, merged, range);
    SheetGrid grid = build_sheet_grid(range, merged);
    struct Item {
      uint64_t c0, r0, c1, r1;
      DocNode node;
    };
    std::vector<Item> items;
    for (auto& t : xlsx_sheet_tables(range, grid, lookup, date1904, budget)) {
      // The right and bottom edges are exclusive: a table over columns 2 to 4 spans 2 to 5.
      uint64_t tc0 = t.rect.first_col + grid.origin_col, tc1 = t.rect.last_col + grid.origin_col + 1;
      uint64_t tr0 = t.rect.first_row + grid.origin_row, tr1 = t.rect.last_row + grid.origin_row + 1;
      // The title gets the one row above its table. For a table at row 0 both items start at 0,
      // and the stable sort below keeps the title first because it is pushed first.
      if (t.title) items.push_back({tc0, tr0 > 0 ? tr0 - 1 : 0, tc1, tr0, DocNode(node::Paragraph{*t.title})});
      items.push_back({tc0, tr0, tc1, tr1, DocNode(node::Table{std::move(t.table)})});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.r0 < b.r0; });
    uint64_t width = 1, height = 1;
    if (!items.empty()) {
      width = height = 0;
      for (const auto& it : items) {
        width = std::max(width, it.c1);
        height = std::max(height, it.r1);
      }
    }
    // Scales an edge to 0..511: 1 of 3 gives 170.67, rounded to 171, and an edge at the full
    // extent gives 512, held to 511.
    auto s = [](uint64_t v, uint64_t dd) -> PackedBox {
      if (dd == 0) return 0;
      double x = std::round(512.0 * static_cast<double>(v) / static_cast<double>(dd));
      return x < 1 ? 0 : x >= 511 ? 511 : static_cast<PackedBox>(x);
    };
    // A hidden sheet's nodes go into the invisible layer through a group around them.
    node::Group hidden_group;
    hidden_group.label = "sheet";
    hidden_group.name = sheet.name;
    hidden_group.content_layer = 2;
    for (auto& it : items) {
      if (auto* t = it.node.get<node::Table>())
        t->table.position = PagePosition{
            // Four 16-bit fields from the low end: left, top, right, bottom. PackedBox has to be
            // 64 bits wide for the shifts by 32 and 48.
            true, s(it.c0, width) | (s(it.r0, height) << 16) | (s(it.c1, width) << 32) | (s(it.r1, height) << 48)};
      if (sheet.state != 0) {
        hidden_group.children.push_back(std::move(it.node));
      } else {
        push_node(doc, std::move(it.node));
      }
    }
    if (sheet.state != 0 && !hidden_group.children.empty()) push_node(doc, DocNode(std::move(hidden_group)));
    if (converted_before) push_node(doc, DocNode(node::PageBreak{}));
    converted_before = true;
  }
  return doc;
}

ReaderOutcome route_xls(ReaderContext& c) { return xls_convert(c.source); }

}  // namespace vellith
