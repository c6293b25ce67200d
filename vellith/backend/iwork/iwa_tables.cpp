// Tables of the archive form: the table model's data store (tiles of row records whose buffers
// hold packed cell records, and the string and rich-text lists they point into), one cell's
// decoding and display text, and the small table a text storage anchors.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/iwork/iwa_content.h"

namespace vellith::iwork {

namespace {

constexpr uint32_t kDataList = 6005;
constexpr uint32_t kTile = 6002;
constexpr uint32_t kRichPayload = 6218;
constexpr uint32_t kStorage = 2001;

uint64_t le(std::string_view b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

double le_double(std::string_view b, size_t at) {
  uint64_t bits = le(b, at, 8);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The segments of a data list: the list itself, then the further segments it names.
std::vector<std::string_view> segments(const IwaObject& list, const ObjectIndex& objects) {
  std::vector<std::string_view> out{list.payload};
  for (uint64_t id : read_reference_list(list.payload, 4))
    if (auto it = objects.map.find(id); it != objects.map.end()) out.push_back(it->second.payload);
  return out;
}

std::string decimal_digits(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

}  // namespace

TableDataLists read_table_data_lists(std::string_view store, const ObjectIndex& objects) {
  TableDataLists lists;
  if (const auto* strings = objects.find(read_reference_field(store, 4), kDataList))
    for (std::string_view segment : segments(*strings, objects)) {
      std::string_view c = segment;
      while (auto f = read_proto_field(c)) {
        if (f->number != 3 || f->kind != FieldKind::bytes) continue;
        auto key = find_varint_field(f->bytes, 1);
        auto text = find_bytes_field(f->bytes, 3);
        if (key && text) lists.strings[static_cast<uint32_t>(*key)] = base::utf8::replace_invalid(*text);
      }
    }
  if (const auto* rich = objects.find(read_reference_field(store, 17), kDataList))
    for (std::string_view segment : segments(*rich, objects)) {
      std::string_view c = segment;
      while (auto f = read_proto_field(c)) {
        if (f->number != 3 || f->kind != FieldKind::bytes) continue;
        auto key = find_varint_field(f->bytes, 1);
        const auto* payload = objects.find(read_reference_field(f->bytes, 9), kRichPayload);
        if (!key || !payload) continue;
        const auto* storage = objects.find(read_reference_field(payload->payload, 1), kStorage);
        if (!storage) continue;
        std::string text;
        for (char32_t ch : storage_text(storage->payload)) base::utf8::append(text, ch);
        std::string_view t = base::trim_unicode_space(text);
        if (!t.empty()) lists.rich_texts[static_cast<uint32_t>(*key)] = std::string(t);
      }
    }
  return lists;
}

std::vector<CellRef> read_tile_cells(std::string_view store, const ObjectIndex& objects) {
  std::vector<CellRef> out;
  auto tiles = find_bytes_field(store, 3);
  if (!tiles) return out;
  std::string_view c = *tiles;
  while (auto entry = read_proto_field(c)) {
    if (entry->number != 1 || entry->kind != FieldKind::bytes) continue;
    uint64_t base_row = find_varint_field(entry->bytes, 1).value_or(0);
    const auto* tile = objects.find(read_reference_field(entry->bytes, 2), kTile);
    if (!tile) continue;
    std::string_view t = tile->payload;
    while (auto row = read_proto_field(t)) {
      if (row->number != 5 || row->kind != FieldKind::bytes) continue;
      auto index = find_varint_field(row->bytes, 1);
      if (!index) continue;
      auto storage = find_bytes_field(row->bytes, 6), offsets = find_bytes_field(row->bytes, 7);
      uint64_t unit = 1;
      if (storage && offsets) {
        unit = find_varint_field(row->bytes, 8).value_or(0) != 0 ? 4 : 1;
      } else {
        storage = find_bytes_field(row->bytes, 3);
        offsets = find_bytes_field(row->bytes, 4);
        if (!storage || !offsets) continue;
      }
      const size_t n = offsets->size() / 2;
      for (size_t i = 0; i < n; ++i) {
        uint64_t lo = static_cast<uint8_t>((*offsets)[2 * i]), hi = static_cast<uint8_t>((*offsets)[2 * i + 1]);
        if (hi >= 0x80) continue;
        out.push_back({*storage, *index + base_row, i, (hi * 256 + lo) * unit});
      }
    }
  }
  return out;
}

std::optional<DecodedCell> decode_cell(std::string_view buffer, uint64_t offset, const TableDataLists& lists) {
  if (offset > buffer.size() || buffer.size() - offset < 12) return std::nullopt;
  const uint8_t version = static_cast<uint8_t>(buffer[offset]);
  DecodedCell cell;
  cell.type = static_cast<uint8_t>(buffer[offset + 1]);
  if (version == 5) {
    const uint32_t flags = static_cast<uint32_t>(le(buffer, offset + 8, 4));
    uint64_t pos = offset + 12;
    auto take = [&](uint32_t flag, uint64_t size) -> std::optional<uint64_t> {
      if (!(flags & flag)) return std::nullopt;
      uint64_t at = pos;
      pos += size;
      return at;
    };
    const std::pair<uint32_t, uint64_t> layout[] = {{0x1, 16}, {0x2, 8}, {0x4, 8}, {0x8, 4}, {0x10, 4}, {0x20, 4}};
    for (auto [flag, size] : layout) {
      auto at = take(flag, size);
      if (!at) continue;
      if (*at + size > buffer.size()) return std::nullopt;
      switch (flag) {
        case 0x1: {
          const uint8_t b14 = static_cast<uint8_t>(buffer[*at + 14]), b15 = static_cast<uint8_t>(buffer[*at + 15]);
          if ((b15 & 0x78) == 0x78) {
            cell.number = CellNumber{};
            break;
          }
          unsigned __int128 coefficient = le(buffer, *at, 8);
          unsigned __int128 high = le(buffer, *at + 8, 6) | (static_cast<uint64_t>(b14 & 1) << 48);
          coefficient |= high << 64;
          CellNumber n;
          n.kind = CellNumber::decimal;
          n.coefficient = coefficient;
          n.exponent = static_cast<int32_t>((b15 & 0x7F) * 128 + b14 / 2) - 6176;
          n.negative = (b15 & 0x80) != 0;
          cell.number = n;
          break;
        }
        case 0x2:
        case 0x4: cell.number = CellNumber{CellNumber::binary, false, 0, 0, le_double(buffer, *at)}; break;
        case 0x8: {
          auto it = lists.strings.find(static_cast<uint32_t>(le(buffer, *at, 4)));
          cell.text = it == lists.strings.end() ? std::nullopt : std::optional(it->second);
          break;
        }
        case 0x10: {
          auto it = lists.rich_texts.find(static_cast<uint32_t>(le(buffer, *at, 4)));
          cell.text = it == lists.rich_texts.end() ? std::nullopt : std::optional(it->second);
          break;
        }
        default: cell.style = static_cast<uint32_t>(le(buffer, *at, 4)); break;
      }
    }
    return cell;
  }
  if (version == 4) {
    const uint32_t flags = static_cast<uint32_t>(le(buffer, offset + 4, 4));
    if (flags == 0) return std::nullopt;
    const uint64_t k = 4 * static_cast<uint64_t>(std::popcount(flags));
    const uint64_t room = buffer.size() - offset;
    switch (cell.type) {
      case 2:
      case 5:
      case 6:
      case 7:
      case 10:
        if (k + 20 > room) return std::nullopt;
        cell.number = CellNumber{CellNumber::binary, false, 0, 0, le_double(buffer, offset + k + 8)};
        return cell;
      case 3: {
        if (k + 12 > room) return std::nullopt;
        auto it = lists.strings.find(static_cast<uint32_t>(le(buffer, offset + k + 8, 4)));
        if (it == lists.strings.end()) return std::nullopt;
        cell.text = it->second;
        return cell;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string cell_number_text(const CellNumber& n) {
  if (n.kind == CellNumber::binary) return cell_number_text(n.value);
  if (n.kind == CellNumber::none) return "";
  const std::string prefix = n.negative ? "-" : "";
  if (n.coefficient == 0) return prefix + "0";
  unsigned __int128 c = n.coefficient;
  int64_t exponent = n.exponent;
  while (c % 10 == 0) {
    c /= 10;
    ++exponent;
  }
  std::string digits = decimal_digits(c);
  if (exponent >= 0) return prefix + digits + std::string(static_cast<size_t>(exponent), '0');
  int64_t p = static_cast<int64_t>(digits.size()) + exponent;
  if (p > 0) return prefix + digits.substr(0, static_cast<size_t>(p)) + "." + digits.substr(static_cast<size_t>(p));
  return prefix + "0." + std::string(static_cast<size_t>(-p), '0') + digits;
}

double cell_number_value(const CellNumber& n) {
  if (n.kind == CellNumber::binary) return n.value;
  if (n.kind == CellNumber::none) return std::nan("");
  std::string literal = (n.negative ? "-" : "") + decimal_digits(n.coefficient) + "e" + std::to_string(n.exponent);
  return std::strtod(literal.c_str(), nullptr);
}

std::optional<std::string> cell_display_text(const std::optional<DecodedCell>& cell) {
  if (!cell || cell->type == 0) return std::nullopt;
  if (cell->type == 3 || cell->type == 9) return cell->text;
  if (cell->number.kind == CellNumber::none) return std::nullopt;
  switch (cell->type) {
    case 2:
    case 10: return cell_number_text(cell->number);
    case 5: return cell_date_text(cell_number_value(cell->number));
    case 6: return cell_bool_text(cell_number_value(cell->number));
    case 7: return cell_duration_text(cell_number_value(cell->number));
    default: return std::nullopt;
  }
}

std::optional<TableRecord> read_inline_table(std::string_view model, const ObjectIndex& objects) {
  auto rows = find_varint_field(model, 6), columns = find_varint_field(model, 7);
  auto store = find_bytes_field(model, 4);
  if (!rows || !columns || !store || *rows == 0 || *columns == 0) return std::nullopt;
  if (*rows > kMaxTableCells / *columns) return std::nullopt;
  const uint64_t header_rows = find_varint_field(model, 9).value_or(0);
  const TableDataLists lists = read_table_data_lists(*store, objects);
  std::vector<ExplicitCell> cells;
  for (const auto& ref : read_tile_cells(*store, objects)) {
    if (ref.row >= *rows || ref.column >= *columns) continue;
    auto text = cell_display_text(decode_cell(ref.storage, ref.offset, lists));
    if (!text) continue;
    ExplicitCell c;
    c.text = std::move(*text);
    c.start_row = ref.row;
    c.start_col = ref.column;
    c.column_header = ref.row < header_rows;
    cells.push_back(std::move(c));
  }
  if (cells.empty()) return std::nullopt;
  return table_from_cells(*rows, *columns, std::move(cells));
}

}  // namespace vellith::iwork
