/*
 * Decodes `.iwa` members into message slices and supplies the schema-free field reader used on
 * them. load_iwa_objects goes through the package, hands each member to read_iwa_stream for
 * decompression and takes the size of the result from a shared budget. Once all streams are in
 * place, read_iwa_objects cuts them into objects whose payloads are views, so the streams must
 * outlive the objects. The lookups rest on read_proto_field, which moves its cursor only past a
 * complete field. Malformed fields therefore end a search quietly, while damaged chunks and
 * exceeded limits come back as errors.
 */
#include "vellith/backend/iwork/iwa.h"

#include <snappy.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <limits>

#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/size_guards.h"
#include "vellith/env.h"

namespace vellith::iwork {

// Seven bits per byte, lowest group first, with the top bit marking that more follow: AC 02 gives
// 44 + (2 << 7) = 300. The cursor moves only on success. In a tenth byte the shift by 63 keeps
// just the lowest bit.
std::optional<uint64_t> read_varint(std::string_view& cursor) {
  uint64_t value = 0;
  for (size_t i = 0; i < 10 && i < cursor.size(); ++i) {
    auto b = static_cast<uint8_t>(cursor[i]);
    if (i * 7 < 64) value |= static_cast<uint64_t>(b & 0x7f) << (i * 7);
    if ((b & 0x80) == 0) {
      cursor.remove_prefix(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

namespace {
uint64_t little_endian(std::string_view b, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  return v;
}
}  // namespace

// Parses on a copy of the cursor and stores it back at the end, so after a failure the caller's
// view still starts at the bad field. A caller can thus tell a clean end (empty view) from a
// malformed tail. The tag holds the number above three bits of wire type: 0x1A is field 3, type 2.
std::optional<ProtoField> read_proto_field(std::string_view& cursor) {
  std::string_view c = cursor;
  auto tag = read_varint(c);
  if (!tag) return std::nullopt;
  ProtoField f;
  f.number = static_cast<uint32_t>(*tag >> 3);
  switch (*tag & 7) {
    case 0: {
      auto v = read_varint(c);
      if (!v) return std::nullopt;
      f.kind = FieldKind::varint;
      f.value = *v;
      break;
    }
    case 1:
      if (c.size() < 8) return std::nullopt;
      f.kind = FieldKind::fixed64;
      f.value = little_endian(c, 8);
      c.remove_prefix(8);
      break;
    case 2: {
      auto len = read_varint(c);
      if (!len || *len > c.size()) return std::nullopt;
      f.kind = FieldKind::bytes;
      f.bytes = c.substr(0, *len);
      c.remove_prefix(*len);
      break;
    }
    case 5:
      if (c.size() < 4) return std::nullopt;
      f.kind = FieldKind::fixed32;
      f.value = little_endian(c, 4);
      c.remove_prefix(4);
      break;
    // The remaining wire types carry no length that could be skipped, so the message ends here.
    default: return std::nullopt;
  }
  cursor = c;
  return f;
}

// Returns the first field that matches in both number and kind; the same number with another kind
// is passed over. The view is taken by value, so the caller's stays where it was, and the result
// points into the same bytes.
std::optional<std::string_view> find_bytes_field(std::string_view message, uint32_t number) {
  while (auto f = read_proto_field(message))
    if (f->number == number && f->kind == FieldKind::bytes) return f->bytes;
  return std::nullopt;
}

std::optional<uint64_t> find_varint_field(std::string_view message, uint32_t number) {
  while (auto f = read_proto_field(message))
    if (f->number == number && f->kind == FieldKind::varint) return f->value;
  return std::nullopt;
}

std::optional<uint64_t> read_reference(std::string_view message) { return find_varint_field(message, 1); }

std::optional<uint64_t> read_reference_field(std::string_view message, uint32_t number) {
  auto sub = find_bytes_field(message, number);
  return sub ? read_reference(*sub) : std::nullopt;
}

// Keeps the order of the message and any duplicates; sub-messages without an identifier are
// skipped.
std::vector<uint64_t> read_reference_list(std::string_view message, uint32_t number) {
  std::vector<uint64_t> out;
  while (auto f = read_proto_field(message))
    if (f->number == number && f->kind == FieldKind::bytes)
      if (auto id = read_reference(f->bytes)) out.push_back(*id);
  return out;
}

// An entry that lacks its position or its reference is dropped alone, and the others still count.
std::vector<std::pair<uint64_t, uint64_t>> read_reference_table(std::string_view message, uint32_t number) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  auto table = find_bytes_field(message, number);
  if (!table) return out;
  std::string_view c = *table;
  while (auto f = read_proto_field(c)) {
    if (f->number != 1 || f->kind != FieldKind::bytes) continue;
    auto position = find_varint_field(f->bytes, 1);
    auto ref = find_bytes_field(f->bytes, 2);
    if (!position || !ref) continue;
    auto id = read_reference(*ref);
    if (!id) continue;
    out.emplace_back(*position, *id);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Callers start with depth 0, so the test admits levels 0 to 4.
void collect_iwa_references(std::string_view message, int depth, std::unordered_set<uint64_t>& out) {
  if (depth > 4) return;
  while (auto f = read_proto_field(message)) {
    if (f->kind != FieldKind::bytes) continue;
    // Without a schema, size decides. A tag byte and a varint of up to five bytes, enough for
    // identifiers below 2^35, fit in 6 bytes, so a field that short is read as a reference and a
    // longer one is searched as a message. Short text can pass for a reference too, so callers
    // should check the type of what an identifier leads to.
    if (f->bytes.size() > 6) {
      collect_iwa_references(f->bytes, depth + 1, out);
    } else if (auto id = read_reference(f->bytes)) {
      out.insert(*id);
    }
  }
}

namespace {

ConvertError stream_limit_error(uint64_t budget, uint64_t actual) {
  LimitExceeded e{"the document's IWA streams together (decompressed)", "VELLITH_OOXML_MAX_TOTAL_MB", budget, actual};
  return ConvertError::with_context("iwork", InnerError{limit_exceeded_text(e)});
}

// The size tests every chunk passes before its bytes are produced.
std::optional<ConvertError> check_growth(uint64_t have, uint64_t add, uint64_t budget) {
  // The sum saturates instead of wrapping; a wrapped total would look small and pass both limits.
  uint64_t total =
      have > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max() : have + add;
  if (total > budget) return stream_limit_error(budget, total);
  if (total > kMaxStreamBytes)
    return ConvertError::parse(fmt::format("iwork: IWA stream decompresses past {} bytes", kMaxStreamBytes));
  return std::nullopt;
}

}  // namespace

// Each chunk has a type byte, a 3-byte little-endian length and a payload. Type 0 is a Snappy
// block and type 1 is stored bytes. One to three bytes left over at the end are ignored, while a
// chunk that runs past the data is an error.
std::expected<std::string, ConvertError> read_iwa_stream(std::string_view bytes, uint64_t budget) {
  std::string out;
  // Three times the input is only a guess at the output size; the two limits keep a large input
  // from reserving more than could be accepted.
  out.reserve(std::min({budget, static_cast<uint64_t>(bytes.size()) * 3, kMaxStreamBytes}));
  size_t p = 0;
  while (bytes.size() - p >= 4) {
    auto type = static_cast<uint8_t>(bytes[p]);
    uint64_t len = little_endian(bytes.substr(p + 1), 3);
    if (p + 4 + len > bytes.size()) return std::unexpected(ConvertError::parse("iwork: truncated IWA chunk"));
    std::string_view payload = bytes.substr(p + 4, len);
    if (type != 0) {
      if (auto e = check_growth(out.size(), len, budget)) return std::unexpected(*e);
      if (type != 1) return std::unexpected(ConvertError::parse(fmt::format("iwork: unknown IWA chunk type {}", type)));
      out.append(payload);
    } else {
      size_t declared = 0;
      // The declared length is read and tested before resize, so a tiny block that claims a huge
      // size fails without the allocation. RawUncompress needs the full declared space in place
      // beforehand.
      if (!snappy::GetUncompressedLength(payload.data(), payload.size(), &declared))
        return std::unexpected(ConvertError::parse("iwork: snappy: corrupt block header"));
      if (declared > 4'294'967'295ULL)
        return std::unexpected(ConvertError::parse("iwork: snappy: declared length too large"));
      if (auto e = check_growth(out.size(), declared, budget)) return std::unexpected(*e);
      size_t at = out.size();
      out.resize(at + declared);
      if (!snappy::RawUncompress(payload.data(), payload.size(), out.data() + at))
        return std::unexpected(ConvertError::parse("iwork: snappy: corrupt block"));
    }
    p += 4 + len;
  }
  return out;
}

// Cuts a stream into archives, and stops without an error at the first length that does not fit;
// objects found before that stay in the list.
void read_iwa_objects(std::string_view stream, bool keep_all_messages, std::vector<IwaObject>& out) {
  std::string_view rest = stream;
  while (!rest.empty()) {
    auto header_len = read_varint(rest);
    if (!header_len || *header_len > rest.size()) return;
    std::string_view header = rest.substr(0, *header_len);
    uint64_t identifier = 0;
    std::vector<std::pair<uint32_t, uint64_t>> descriptors;
    while (auto f = read_proto_field(header)) {
      if (f->number == 1 && f->kind == FieldKind::varint) identifier = f->value;
      if (f->number != 2 || f->kind != FieldKind::bytes) continue;
      uint32_t type = 0;
      uint64_t length = 0;
      std::string_view d = f->bytes;
      while (auto g = read_proto_field(d)) {
        if (g->kind != FieldKind::varint) continue;
        if (g->number == 1) type = static_cast<uint32_t>(g->value);
        if (g->number == 3) length = g->value;
      }
      descriptors.emplace_back(type, length);
    }
    rest.remove_prefix(*header_len);
    // A header without descriptors has no payload, so the next header follows directly.
    if (descriptors.empty()) continue;
    uint64_t end = descriptors[0].second;
    if (end > rest.size()) return;
    out.push_back({rest.substr(0, end), identifier, descriptors[0].first});
    // The messages of one archive lie back to back and share its identifier. Lengths 10 and 5 give
    // the slices 0..9 and 10..14, with the next header at 15. Lengths are added up even when the
    // messages are not kept, as otherwise the next header would be sought in the wrong place.
    for (size_t i = 1; i < descriptors.size(); ++i) {
      uint64_t len = descriptors[i].second;
      if (len > std::numeric_limits<uint64_t>::max() - end || end + len > rest.size()) return;
      if (keep_all_messages) out.push_back({rest.substr(end, len), identifier, descriptors[i].first});
      end += len;
    }
    rest.remove_prefix(end);
  }
}

std::expected<IwaObjects, ConvertError> load_iwa_objects(const OoxmlPackage& package) {
  IwaObjects result;
  uint64_t budget = 536'870'912;
  // The setting counts units of 1'048'576 bytes; a value whose product would overflow becomes the
  // largest budget instead. Without it the budget is 512 such units.
  if (auto mb = env_usize("VELLITH_OOXML_MAX_TOTAL_MB"))
    budget =
        *mb > std::numeric_limits<uint64_t>::max() / 1'048'576 ? std::numeric_limits<uint64_t>::max() : *mb * 1'048'576;
  uint64_t cap = max_part_bytes();
  for (const auto& name : *package.member_names) {
    if (!name.ends_with(".iwa")) continue;
    auto bytes = read_package_member(package, name, cap);
    // A member that cannot be read is skipped, but one that fails to decode ends the whole load.
    if (!bytes) continue;
    auto stream = read_iwa_stream(*bytes, budget);
    if (!stream) return std::unexpected(stream.error());
    budget -= std::min<uint64_t>(budget, stream->size());
    result.streams.push_back(std::move(*stream));
  }
  // The strings are moved in first so that the slices stay put.
  for (const auto& s : result.streams) read_iwa_objects(s, true, result.objects);
  // Moving the result keeps the slices valid, because a vector hands over its buffer with the
  // strings in place. The slices in a copy would still point into the original's strings.
  return result;
}

}  // namespace vellith::iwork
