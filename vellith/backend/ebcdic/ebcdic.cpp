// The record loop: every record boundary comes from the layout (its prefix fields or the sum of
// the selected schema's field sizes); rows are gathered per schema and emitted in layout order.
#include "vellith/backend/ebcdic/ebcdic.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "vellith-core/document.h"

namespace vellith {

namespace {

using namespace ebcdic;
using u128 = unsigned __int128;
using i128 = __int128;

// Sizes and offsets are summed in 128 bits: a layout may declare fields of any 64-bit size.
std::string decimal(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// Adding one before the negation keeps the lowest 128-bit value in range, since it has no positive
// counterpart in i128; the last step is done unsigned. For -5 this is -(-4) + 1 = 5.
std::string decimal(i128 v) { return v < 0 ? "-" + decimal(static_cast<u128>(-(v + 1)) + 1) : decimal(u128(v)); }

std::string input_ends(std::string_view name, u128 left, u128 needed) {
  return fmt::format("ebcdic: input ends inside {}: {} of {} bytes left", base::json::debug_quoted(name), decimal(left),
                     decimal(needed));
}

// A decimal integer text: an optional sign and at least one ASCII digit, within 128 bits.
std::optional<i128> parse_i128(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const u128 limit = negative ? (u128(1) << 127) : (u128(1) << 127) - 1;
  u128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, so v * 10 + digit can neither pass the limit nor wrap.
    if (v > (limit - static_cast<u128>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<u128>(c - '0');
  }
  if (!negative) return static_cast<i128>(v);
  // Zero is split off because v - 1 would wrap; otherwise negating v - 1 and subtracting one also
  // reaches -2^127, whose magnitude does not fit i128.
  return v == 0 ? i128(0) : -static_cast<i128>(v - 1) - 1;
}

// Binary integers are taken straight from the bytes, without the field's scale. The other types go
// through decode_field and must give a whole number, so a zoned length with scale 2 reads as
// "1.23" and is refused.
std::expected<i128, std::string> record_length(const FieldDef& f, std::string_view w, const char32_t* table) {
  if (f.type == FieldType::integer || f.type == FieldType::unsigned_integer) {
    if (w.empty() || w.size() > 16) return std::unexpected(field_decode_error(f, w));
    u128 v = 0;
    for (unsigned char b : w) v = (v << 8) | b;
    bool negative = f.type == FieldType::integer && (static_cast<unsigned char>(w[0]) & 0x80);
    if (!negative) {
      if (v >> 127) return std::unexpected(field_decode_error(f, w));
      return static_cast<i128>(v);
    }
    // Two's complement magnitude, 2^(8n) - v: the bytes FF FE give 65536 - 65534 = 2, hence -2. At
    // 16 bytes the shift by 128 would be undefined, so ~v + 1 is used there.
    u128 magnitude = w.size() == 16 ? ~v + 1 : (u128(1) << (8 * w.size())) - v;
    if (magnitude >> 127) return std::unexpected(field_decode_error(f, w));
    return -static_cast<i128>(magnitude);
  }
  auto text = decode_field(f, w, table);
  if (!text) return std::unexpected(std::move(text.error()));
  auto v = parse_i128(*text);
  if (!v) return std::unexpected(field_decode_error(f, w));
  return *v;
}

ConvertError fail(std::string message) { return ConvertError::parse(std::move(message)); }

}  // namespace

// Any failure ends the whole conversion with an error; no partial document is returned. len_field
// and type_field point into the parsed layout, which therefore has to live until the last record
// is read.
ReaderOutcome ebcdic_convert(const std::optional<std::string>& option, const ConvertSource& source) {
  auto text = layout_text(option, source);
  if (!text) return std::unexpected(fail(std::move(text.error())));
  auto parsed = parse_layout(*text);
  if (!parsed) return std::unexpected(fail(std::move(parsed.error())));
  const Layout& layout = *parsed;
  const char32_t* table = code_page_named(layout.encoding);
  if (!table)
    return std::unexpected(fail(fmt::format("unknown EBCDIC codec {} (supported: cp037, cp500, cp1140)",
                                            base::json::debug_quoted(layout.encoding))));

  VellithDocument doc = new_document(source.name);
  if (!layout.description.empty()) push_node(doc, node::Paragraph{layout.description});

  std::string_view data = source.data();
  // A footer larger than the file makes the end 0, which leaves no records instead of wrapping
  // below zero.
  const u128 data_end = layout.footer_size > data.size() ? 0 : data.size() - layout.footer_size;
  const FieldDef* len_field = layout.record_length_field ? &*layout.record_length_field : nullptr;
  const FieldDef* type_field = layout.record_type_field ? &*layout.record_type_field : nullptr;
  const u128 prefix = u128(len_field ? len_field->size : 0) + (type_field ? type_field->size : 0);
  std::vector<u128> schema_size;
  for (const RecordLayout& rec : layout.records) {
    u128 sum = 0;
    for (const FieldDef& f : rec.fields) sum += f.size;
    schema_size.push_back(sum);
  }
  std::vector<std::vector<std::vector<std::string>>> rows(layout.records.size());
  // The casts to size_t lose nothing as long as callers have checked at + size against data_end,
  // which is at most data.size().
  auto window = [&](u128 at, u128 size) {
    return data.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
  };

  u128 o = layout.header_size;
  while (o < data_end) {
    u128 at = o;
    std::optional<i128> length;
    if (len_field) {
      if (at + len_field->size > data_end)
        return std::unexpected(fail(input_ends(len_field->name, data_end - at, len_field->size)));
      auto l = record_length(*len_field, window(at, len_field->size), table);
      if (!l) return std::unexpected(fail(std::move(l.error())));
      length = *l;
      at += len_field->size;
    }
    // Without a type field the first schema serves all records; validate lets a layout with
    // several schemas through only when it has that field.
    std::size_t schema = 0;
    if (type_field) {
      if (at + type_field->size > data_end)
        return std::unexpected(fail(input_ends(type_field->name, data_end - at, type_field->size)));
      auto value = decode_field(*type_field, window(at, type_field->size), table);
      if (!value) return std::unexpected(fail(std::move(value.error())));
      at += type_field->size;
      schema = layout.records.size();
      for (std::size_t i = 0; i < layout.records.size(); ++i)
        if (layout.records[i].selector && *layout.records[i].selector == *value) {
          schema = i;
          break;
        }
      if (schema == layout.records.size())
        return std::unexpected(
            fail(fmt::format("ebcdic: no record layout matches record type {}", base::json::debug_quoted(*value))));
    }
    const RecordLayout& rec = layout.records[schema];
    u128 body = schema_size[schema];
    if (length) {
      if (*length < 0 || static_cast<u128>(*length) < prefix ||
          static_cast<u128>(*length) - prefix > std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(fail(fmt::format("ebcdic: record length {} is shorter than the {}-byte record prefix",
                                                decimal(*length), decimal(prefix))));
      // The stored length counts the prefix too: with a 4-byte length field and a 1-byte type
      // field, 20 leaves a body of 15. It replaces the schema's own sum.
      body = static_cast<u128>(*length) - prefix;
    }
    if (at + body > data_end) return std::unexpected(fail(input_ends(rec.name, data_end - at, body)));

    std::vector<std::string> row;
    u128 r = 0;
    for (const FieldDef& f : rec.fields) {
      // Both ends are held to the body, so a short record cuts its last fields: with a body of 5
      // and fields of 4 and 3 bytes, the second gets one byte. Fields past the end get an empty
      // window, and body bytes past the last field are ignored.
      u128 from = std::min(r, body), to = std::min(r + f.size, body);
      r += f.size;
      // r has already moved on, so a skipped field still takes up its bytes.
      if (f.type == FieldType::skip) continue;
      auto cell = decode_field(f, window(at + from, to - from), table);
      if (!cell) return std::unexpected(fail(std::move(cell.error())));
      row.push_back(std::move(*cell));
    }
    rows[schema].push_back(std::move(row));
    // Each pass moves o forward, since validate refuses zero sizes: either the length field or the
    // schema's fields take at least one byte. The loop depends on this to end.
    o = at + body;
  }

  for (std::size_t i = 0; i < layout.records.size(); ++i) {
    if (rows[i].empty()) continue;
    const RecordLayout& rec = layout.records[i];
    if (layout.records.size() > 1) push_node(doc, node::Heading{rec.name, 2});
    node::Table t;
    std::vector<std::string> header;
    // The same skip test as in the record loop, so header and rows have equal numbers of cells.
    for (const FieldDef& f : rec.fields)
      if (f.type != FieldType::skip) header.push_back(f.name);
    t.table.rows.push_back(std::move(header));
    for (auto& row : rows[i]) t.table.rows.push_back(std::move(row));
    push_node(doc, std::move(t));
  }
  return doc;
}

ReaderOutcome route_ebcdic(ReaderContext& c) { return ebcdic_convert(c.options.ebcdic_layout, c.source); }

}  // namespace vellith
