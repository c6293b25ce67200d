/*
 * Looks up built-in CJK CMaps by name, maps character codes through them to CIDs, and turns CIDs
 * into text. A CMap's bytes hold a count of codespace ranges, the ranges themselves, a 4-byte
 * field and then 12-byte records. A CMap may name a parent, which the code and codespace lookups
 * fetch by name when its own data gives no answer. The text of a CID comes from a separate table,
 * chosen by ordering name.
 */
#include "vellith-pdf/fonts/predefined_cmaps.h"

#include <algorithm>
#include <cstring>

#include "vellith-pdf/fonts/cjk_data.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {

// The top byte is widened before its shift because a value of 128 or more moved left by 24 would
// overflow int.
uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Offset of the records' count field, or none when the data is cut short.
std::optional<size_t> records_offset(std::span<const unsigned char> d) {
  if (d.empty()) return std::nullopt;
  size_t p = 1;
  for (unsigned n = d[0]; n > 0; --n) {
    if (p >= d.size()) return std::nullopt;
    size_t k = d[p];
    // A range is a length byte k, then k low and k high bytes, so a two-byte range takes 5 bytes.
    p += 1 + 2 * k;
  }
  if (p + 4 > d.size()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<PredefinedCMap> predefined_cmap(std::string_view name) {
  const auto* b = cjk_data::kCMaps;
  const auto* e = cjk_data::kCMaps + cjk_data::kCMapCount;
  // The binary search needs kCMaps sorted by name in byte order.
  auto it = std::lower_bound(
      b, e, name, [](const cjk_data::CMapEntry& x, std::string_view n) { return std::string_view(x.name) < n; });
  if (it == e || std::string_view(it->name) != name) return std::nullopt;
  return PredefinedCMap{it->ordering, it->parent, std::span<const unsigned char>(it->data, it->size)};
}

std::optional<uint32_t> predefined_cmap_cid(const CMapRef& cmap, uint32_t code) {
  const CMapRef* cur = &cmap;
  CMapRef parent_ref;
  for (int depth = 0; depth < 4; ++depth) {
    auto off = records_offset(cur->data);
    if (off) {
      const unsigned char* recs = cur->data.data() + *off + 4;
      // The record count comes from the bytes left, not from the 4-byte field; records_offset has
      // checked that the field fits, so the subtraction cannot wrap.
      size_t n = (cur->data.size() - *off - 4) / 12;
      size_t lo = 0, hi = n;
      // Finds the first record whose high end is not below the code, which relies on the records
      // being sorted by that end.
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (le32(recs + mid * 12 + 4) < code)
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo < n) {
        uint32_t low = le32(recs + lo * 12);
        // A record from 0x20 to 0x7E starting at CID 1 gives code 0x41 the CID 1 + 0x21 = 34.
        if (code >= low) return le32(recs + lo * 12 + 8) + (code - low);
      }
    }
    // The parent is asked only after a miss, so a CMap's own records win; the depth limit ends a
    // chain that loops.
    if (!cur->parent) return std::nullopt;
    auto p = predefined_cmap(cur->parent);
    if (!p) return std::nullopt;
    parent_ref = CMapRef{p->data, p->parent};
    cur = &parent_ref;
  }
  return std::nullopt;
}

std::vector<CodespaceRange> predefined_cmap_codespace(const CMapRef& cmap) {
  std::vector<CodespaceRange> out;
  CMapRef cur = cmap;
  for (int depth = 0; depth < 4; ++depth) {
    auto d = cur.data;
    if (d.empty()) return out;
    unsigned n = d[0];
    // A CMap without ranges takes its parent's; one that has ranges replaces them entirely.
    if (n == 0) {
      if (!cur.parent) return out;
      auto p = predefined_cmap(cur.parent);
      if (!p) return out;
      cur = CMapRef{p->data, p->parent};
      continue;
    }
    size_t p = 1;
    for (unsigned i = 0; i < n && p < d.size(); ++i) {
      size_t k = d[p];
      // A bad length or a cut range stops the reading, but the ranges read so far are kept.
      if (k < 1 || k > 4 || p + 1 + 2 * k > d.size()) break;
      CodespaceRange r;
      r.low.assign(d.begin() + static_cast<long>(p + 1), d.begin() + static_cast<long>(p + 1 + k));
      r.high.assign(d.begin() + static_cast<long>(p + 1 + k), d.begin() + static_cast<long>(p + 1 + 2 * k));
      out.push_back(std::move(r));
      p += 1 + 2 * k;
    }
    return out;
  }
  return out;
}

std::optional<OrderingTable> ordering_table_by_name(std::string_view name) {
  using namespace cjk_data;
  if (name == "Japan1") return OrderingTable{{kOrderingJapan1, kOrderingJapan1Size}};
  if (name == "Korea1") return OrderingTable{{kOrderingKorea1, kOrderingKorea1Size}};
  if (name == "GB1") return OrderingTable{{kOrderingGB1, kOrderingGB1Size}};
  if (name == "CNS1") return OrderingTable{{kOrderingCNS1, kOrderingCNS1Size}};
  if (name == "KR") return OrderingTable{{kOrderingKR, kOrderingKRSize}};
  return std::nullopt;
}

std::string ordering_table_text(const OrderingTable& t, uint32_t cid) {
  auto b = t.bytes;
  if (b.size() < 4) return {};
  uint32_t n = le32(b.data());
  if (cid >= n) return {};
  size_t at = 4 + static_cast<size_t>(cid) * 3;
  if (at + 3 > b.size()) return {};
  // Entries are three bytes, high byte first, unlike the little-endian count before them.
  uint32_t v = (b[at] << 16) | (b[at + 1] << 8) | b[at + 2];
  std::string out;
  if (v == 0) return out;
  if (v <= 0x10FFFF) {
    if (v >= 0xD800 && v <= 0xDFFF) return out;
    append_utf8(out, v);
    return out;
  }
  // Values from 0x110000 up are offsets into the strings after the entries: 0x110005 points 5
  // bytes in, at a length byte followed by that many bytes of text.
  size_t strings = 4 + static_cast<size_t>(n) * 3;
  size_t off = strings + (v - 0x110000);
  if (off >= b.size()) return out;
  size_t len = b[off];
  if (off + 1 + len > b.size()) return out;
  out.assign(reinterpret_cast<const char*>(b.data() + off + 1), len);
  return out;
}

}  // namespace vellith::pdf
