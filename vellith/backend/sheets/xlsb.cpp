/*
 * Reads a binary workbook package and lays out its worksheets as tables through the table finder
 * shared with the other sheet readers. The workbook part gives the sheets in order, and its
 * relationships tell the kind and the part of each. Shared strings are loaded before any sheet,
 * since cells refer to them by index. These binary parts are runs of records that
 * next_biff12_record splits, while read_wide_string takes the texts out of them. An unknown sheet
 * state or type fails the whole conversion, whereas a worksheet part that cannot be read is
 * skipped.
 */
#include "vellith/backend/sheets/xlsb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/sheets/biff_values.h"
#include "vellith/backend/sheets/sheet_tables.h"
#include "vellith/backend/size_guards.h"

namespace vellith::sheets {

namespace {

// Record types of the binary workbook parts.
enum : uint32_t {
  // The cell reader compares ranges of these values: apart from the row header, types up to
  // kFormulaError carry their own column, and those from kShortBlank to kShortSharedString do not.
  // A type added inside either range is read with that layout.
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kShortBlank = 12,
  kShortRk = 13,
  kShortError = 14,
  kShortBool = 15,
  kShortReal = 16,
  kShortString = 17,
  kShortSharedString = 18,
  kSharedStringItem = 19,
  kCellRichString = 62,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kBundleSheet = 156,
};

// More cells than this in one sheet's rectangle are refused whatever the used-area setting.
constexpr uint64_t kRangeLimit = 100'000'000;

enum class SheetKind : uint8_t { worksheet, other };

struct BinarySheet {
  std::string name;
  SheetKind kind = SheetKind::worksheet;
  bool hidden = false;
  std::string part;  // empty when the workbook names no part for it
};

ConvertError xlsb_error(std::string text) { return ConvertError::with_context("xlsb", InnerError{std::move(text)}); }

std::vector<std::string> read_binary_shared_strings(std::string_view stream) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto r = next_biff12_record(stream, pos)) {
    if (r->type != kSharedStringItem || r->data.empty()) continue;
    std::size_t at = 1;  // a flags byte (rich runs, phonetic text) before the string
    // A text that cannot be read still takes a slot, so the strings after it keep the indexes that
    // cells use.
    out.push_back(read_wide_string(r->data, at).value_or(std::string()));
  }
  return out;
}

// The cells of one worksheet stream, as loose cells.
std::vector<LooseCell> read_binary_cells(std::string_view stream, const std::vector<std::string>& shared) {
  std::vector<LooseCell> cells;
  std::size_t pos = 0;
  bool in_data = false;
  uint32_t row = 0, col = 0;
  while (auto r = next_biff12_record(stream, pos)) {
    if (r->type == kBeginSheetData) {
      in_data = true;
      continue;
    }
    if (r->type == kEndSheetData) break;
    if (!in_data) continue;
    const std::string_view d = r->data;
    if (r->type == kRowHeader) {
      if (d.size() >= 4) row = le32(d, 0);
      continue;
    }
    std::size_t head = 0;  // the column and style before the value
    if (r->type <= kFormulaError || r->type == kCellRichString) {
      // Four bytes of column and four of style come before the value. The check also keeps `left`
      // below from wrapping around.
      if (d.size() < 8) continue;
      col = le32(d, 0);
      head = 8;
    } else if (r->type >= kShortBlank && r->type <= kShortSharedString) {
      // The short forms leave the column out: the cell follows the previous one.
      if (d.size() < 4) continue;
      // Advanced before the value is looked at, so that a blank counts too: a full record in
      // column 2, a short blank and a short number put the number in column 4.
      ++col;
      head = 4;
    } else {
      continue;
    }
    const std::size_t left = d.size() - head;
    std::optional<CellValue> value;
    switch (r->type) {
      case kCellRk:
      case kShortRk:
        if (left >= 4) value = rk_value(le32(d, head));
        break;
      case kCellError:
      case kShortError:
      case kFormulaError:
        if (left >= 1) value = biff_error(static_cast<uint8_t>(d[head]));
        break;
      case kCellBool:
      case kShortBool:
      case kFormulaBool:
        if (left >= 1) value = d[head] != 0;
        break;
      case kCellReal:
      case kShortReal:
      case kFormulaNumber:
        if (left >= 8) value = le_double(d, head);
        break;
      case kCellString:
      case kShortString:
      // For a formula this is the cached text, which stands at the same place as in a plain cell;
      // the bytes after it are not read.
      case kFormulaString: {
        std::size_t at = head;
        if (auto s = read_wide_string(d, at)) value = CellText{std::move(*s)};
        break;
      }
      case kCellRichString: {
        std::size_t at = head + 1;  // the rich string's flags byte
        // With nothing after the style, `at` would lie past the end of the record.
        if (left >= 1)
          if (auto s = read_wide_string(d, at)) value = CellText{std::move(*s)};
        break;
      }
      case kCellSharedString:
      case kShortSharedString:
        if (left >= 4) {
          uint32_t i = le32(d, head);
          value = CellText{i < shared.size() ? shared[i] : std::string()};
        }
        break;
      default: break;  // blanks
    }
    if (value) cells.push_back(LooseCell{row, col, std::move(*value)});
  }
  return cells;
}

}  // namespace

// Splits off the record at `pos`. None means the end of the stream or a malformed or cut record,
// and `pos` then stays where it was; it moves only on success, and by at least two bytes, so a
// loop over the records comes to an end.
std::optional<Biff12Record> next_biff12_record(std::string_view stream, std::size_t& pos) {
  std::size_t p = pos;
  auto byte = [&]() -> std::optional<uint8_t> {
    if (p >= stream.size()) return std::nullopt;
    return static_cast<uint8_t>(stream[p++]);
  };
  auto b0 = byte();
  if (!b0) return std::nullopt;
  uint32_t type = *b0 & 0x7F;
  // The high bit announces a second type byte: 9C 01 gives 0x1C + (1 << 7) = 156, the bundle sheet
  // record. A third byte is refused.
  if (*b0 & 0x80) {
    auto b1 = byte();
    if (!b1 || (*b1 & 0x80)) return std::nullopt;
    type |= uint32_t{*b1} << 7;
  }
  uint32_t size = 0;
  for (int i = 0;; ++i) {
    auto b = byte();
    if (!b) return std::nullopt;
    // Seven bits per byte, low ones first, in at most four bytes: 80 01 gives 128.
    size |= uint32_t{*b & 0x7Fu} << (7 * i);
    if (!(*b & 0x80)) break;
    if (i == 3) return std::nullopt;
  }
  // Compared with the bytes left, as p never exceeds the stream size and the subtraction cannot
  // wrap.
  if (size > stream.size() - p) return std::nullopt;
  Biff12Record r{type, stream.substr(p, size)};
  pos = p + size;
  return r;
}

// Reads a 4-byte count of UTF-16 units and the text after it. On success `at` moves behind the
// string, so calls can be chained; on failure it stays put.
std::optional<std::string> read_wide_string(std::string_view data, std::size_t& at) {
  if (at > data.size() || data.size() - at < 4) return std::nullopt;
  uint32_t count = le32(data, at);
  // This count marks a null string, which has no text bytes and is returned as an empty one.
  if (count == 0xFFFFFFFFu) {
    at += 4;
    return std::string();
  }
  // Widened before doubling: in 32 bits a count of 0x80000000 would double to 0 and pass the
  // check.
  if (uint64_t{count} * 2 > data.size() - at - 4) return std::nullopt;
  std::string out = utf16le_text(data.substr(at + 4, std::size_t{count} * 2));
  at += 4 + std::size_t{count} * 2;
  return out;
}

}  // namespace vellith::sheets

namespace vellith {

using namespace vellith::sheets;

ReaderOutcome xlsb_convert(const ConvertSource& source) {
  std::string_view bytes = source.data();
  auto package = open_zip_package(bytes);
  if (!package) {
    // An encrypted workbook is a compound file around the package, not a ZIP, so this failure is
    // looked into once more to give the password message.
    if (auto cfb = open_cfb(bytes); cfb && find_cfb_stream(*cfb, "EncryptedPackage"))
      return std::unexpected(xlsb_error("Workbook is password protected"));
    return std::unexpected(xlsb_error("not a readable ZIP package"));
  }
  const uint64_t cap = max_part_bytes();
  if (!read_package_member(*package, "xl/_rels/workbook.bin.rels", cap))
    return std::unexpected(xlsb_error("file not found: xl/_rels/workbook.bin.rels"));
  auto workbook = read_package_member(*package, "xl/workbook.bin", cap);
  if (!workbook) return std::unexpected(xlsb_error("file not found: xl/workbook.bin"));
  std::vector<Relationship> rels = read_part_relationships(*package, "xl/workbook.bin");
  std::map<std::string, const Relationship*> rel_by_id;
  // The map points into `rels`, which must not be changed while the sheets are being resolved. Of
  // two relationships with the same id the later one wins.
  for (const auto& r : rels) rel_by_id[r.id] = &r;

  std::vector<std::string> shared;
  {
    // The usual name serves when no relationship names the part. If the part is missing, `shared`
    // stays empty and shared-string cells get empty texts.
    std::string part = "xl/sharedStrings.bin";
    for (const auto& r : rels)
      if (!r.external && r.type.ends_with("/sharedStrings")) {
        part = resolve_relationship_target("xl", r.target);
        break;
      }
    if (auto sst = read_package_member(*package, part, cap)) shared = read_binary_shared_strings(*sst);
  }

  std::vector<BinarySheet> sheets;
  std::size_t pos = 0;
  while (auto r = next_biff12_record(*workbook, pos)) {
    if (r->type != kBundleSheet || r->data.size() < 8) continue;
    BinarySheet s;
    uint32_t state = le32(r->data, 0);
    if (state > 2) return std::unexpected(xlsb_error(fmt::format("Unrecognized sheet:state: {}", state)));
    s.hidden = state != 0;
    std::size_t at = 8;  // after the state and the tab id
    auto rel_id = read_wide_string(r->data, at);
    // The name follows the relationship id, so it can be found only after the id has been read and
    // has moved `at`.
    auto name = rel_id ? read_wide_string(r->data, at) : std::nullopt;
    if (!name) continue;
    s.name = std::move(*name);
    if (auto it = rel_by_id.find(*rel_id); it != rel_by_id.end()) {
      const Relationship& rel = *it->second;
      std::string_view type = rel.type;
      // A type without a slash is compared whole, because npos + 1 wraps to 0.
      std::string_view last = type.substr(type.rfind('/') + 1);
      if (last == "worksheet") {
        s.kind = SheetKind::worksheet;
      } else if (last == "chartsheet" || last == "dialogsheet" || last == "xlMacrosheet" ||
                 last == "xlIntlMacrosheet") {
        s.kind = SheetKind::other;
      } else {
        return std::unexpected(xlsb_error(fmt::format("Unrecognized sheet:type: {}", type)));
      }
      // An external target leaves the part empty, as does an id with no relationship, and the
      // layout loop passes over such a sheet.
      if (!rel.external) s.part = resolve_relationship_target("xl", rel.target);
    }
    sheets.push_back(std::move(s));
  }

  VellithDocument doc = new_document(source.name);
  EmptyCellBudget budget;
  bool laid_out_before = false;
  const SheetCellLookup no_lookup;
  for (const auto& sheet : sheets) {
    if (sheet.kind != SheetKind::worksheet || sheet.part.empty()) continue;
    auto stream = read_package_member(*package, sheet.part, cap);
    if (!stream) continue;
    std::vector<LooseCell> cells = read_binary_cells(*stream, shared);
    // The cells own their texts by now, so the bytes of the part can be released before the range
    // is built.
    stream.reset();
    uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
    for (const auto& c : cells) {
      if (is_empty(c.value)) continue;
      r0 = std::min(r0, c.row);
      r1 = std::max(r1, c.row);
      c0 = std::min(c0, c.col);
      c1 = std::max(c1, c.col);
    }
    // The cell reader's own rectangle limit refuses the sheet without a word; the used-area
    // setting, when it is the lower of the two, warns first.
    if (r0 != UINT32_MAX) {
      uint64_t area = (uint64_t{r1} - r0 + 1) * (uint64_t{c1} - c0 + 1);
      if (area > kRangeLimit && area <= sheet_max_cells()) continue;
    }
    auto range = loose_value_range(std::move(cells), sheet.name);
    if (!range) continue;
    // This reader collects no merged regions, styles or date system, so the grid and the table
    // finder get empty ones and numbers arrive without a format.
    SheetGrid grid = build_sheet_grid(*range, {});
    struct Item {
      uint64_t c0, r0, c1, r1;
      DocNode node;
    };
    std::vector<Item> items;
    // Only the used count starts again for each sheet; what remains of the allowance carries over
    // to the next.
    budget.used = 0;
    for (auto& t : xlsx_sheet_tables(*range, grid, no_lookup, false, budget)) {
      uint64_t tc0 = t.rect.first_col + grid.origin_col, tc1 = t.rect.last_col + grid.origin_col + 1;
      uint64_t tr0 = t.rect.first_row + grid.origin_row, tr1 = t.rect.last_row + grid.origin_row + 1;
      if (t.title) items.push_back({tc0, tr0 > 0 ? tr0 - 1 : 0, tc1, tr0, DocNode(node::Paragraph{*t.title})});
      items.push_back({tc0, tr0, tc1, tr1, DocNode(node::Table{std::move(t.table)})});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.r0 < b.r0; });
    uint64_t width = 1, height = 1;
    if (!items.empty()) {
      // The page extent is the farthest right and bottom edge of the items, counted from the
      // sheet's origin. Without items it stays 1 by 1.
      width = height = 0;
      for (const auto& it : items) {
        width = std::max(width, it.c1);
        height = std::max(height, it.r1);
      }
    }
    node::Group group;
    group.label = "sheet";
    group.name = sheet.name;
    group.content_layer = sheet.hidden ? 2 : 255;
    for (auto& it : items) {
      if (auto* t = it.node.get<node::Table>())
        t->table.position = PagePosition{true, sheet_grid_box(it.c0, it.r0, it.c1, it.r1, width, height)};
      group.children.push_back(std::move(it.node));
    }
    // Pushed even when no table was found, so a sheet with a usable range keeps its named group.
    push_node(doc, DocNode(std::move(group)));
    if (laid_out_before) push_node(doc, DocNode(node::PageBreak{}));
    laid_out_before = true;
  }
  return doc;
}

}  // namespace vellith
