// The chunk form of Works documents: an index of named zones in the CONTENTS stream, UTF-16
// text divided into zones of several kinds, and character formatting in FDPC pages.
#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "vellith/backend/works/works.h"

namespace vellith {

namespace {

// Turns the CONTENTS stream into paragraphs in three stages: the index gives the byte ranges of
// named entries, the STRS and FDPC entries give text zones and formatting marks, and emit_zone
// walks each chosen zone with those marks. Zones and marks both use byte offsets into the whole
// stream, so a text offset can be looked up directly. Damaged tables tend to shorten or empty a
// result rather than fail; only a missing TEXT entry is an error.
constexpr std::uint64_t kIndexStart = 24;
// Bounds the walk along the block chain, which could otherwise stay for good on an empty block
// that names itself as the next.
constexpr std::uint64_t kMaxIndexBlocks = 64;
constexpr std::uint64_t kMaxBlockEntries = 32;
// With at most 2^20 items and a 32-bit item size, the products in read_works_plc stay far below
// the 64-bit limit.
constexpr std::uint64_t kMaxPlcItems = 1u << 20;

// Does no bounds check, so callers must know that at + 1 lies inside the view. The unsigned casts
// keep bytes from 0x80 up from being sign-extended.
std::uint32_t u16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t u32(std::string_view b, std::uint64_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// Accepts NUL, space and the range from ")" to "Z", which covers digits and capitals;
// read_works_index drops entries whose name has another byte.
bool name_byte(unsigned char c) { return c == 0x00 || c == 0x20 || (c >= 0x29 && c <= 0x5A); }

// For bold, italic and strike the type byte itself is the switch: 0x0A means on, another type off.
// Underline is on whenever its property is present.
WorksFormat format_of_props(const std::vector<WorksProp>& props) {
  WorksFormat f;
  for (const WorksProp& p : props) {
    switch (p.id) {
      case 0: f.special = p.value != 0; break;
      case 2: f.bold = p.type == 0x0A; break;
      case 3: f.italic = p.type == 0x0A; break;
      // The stored numbering is the reverse of WorksFormat's: 1 becomes 2 (superscript) and 2
      // becomes 1 (subscript).
      case 15: f.script = p.value == 1 ? 2 : p.value == 2 ? 1 : 0; break;
      case 16: f.strike = p.type == 0x0A; break;
      case 30: f.underline = 1; break;
      default: break;
    }
  }
  return f;
}

struct Zone {
  std::uint64_t type = 1, start = 0, end = 0;
};

std::vector<Zone> read_zones(std::string_view c, const std::vector<WorksIndexEntry>& index, std::uint64_t text_start,
                             std::uint64_t text_end) {
  std::vector<Zone> zones;
  auto strs = find_works_entries(index, "STRS", "PLC ");
  if (!strs.empty()) {
    if (auto plc = read_works_plc(c, strs[0].offset, strs[0].end)) {
      // Declared outside the loop, so an item without a type property keeps the type of the item
      // before it.
      std::uint64_t type = 1, start = text_start;
      for (std::size_t j = 0; j < plc->items.size(); ++j) {
        auto [s, e] = plc->items[j];
        for (const WorksProp& p : parse_works_props(c.substr(s, e - s)))
          if (p.id == 0 && p.type == 0x22) {
            type = p.value;
            break;
          }
        // The positions of this table serve as lengths in UTF-16 units, not as offsets. With
        // text_start 512 and positions 10 and 4, the zones are 512 to 532 and 532 to 540.
        std::uint64_t len = j < plc->positions.size() ? 2ull * plc->positions[j] : 0;
        std::uint64_t end = std::min(text_end, start + len);
        if (end > start) zones.push_back(Zone{type, start, end});
        start += len;
      }
    }
  }
  // Without a usable STRS table the whole text counts as one zone of type 1, so it is still
  // emitted.
  if (zones.empty()) zones.push_back(Zone{1, text_start, text_end});
  return zones;
}

std::vector<WorksMark> read_marks(std::string_view c, const std::vector<WorksIndexEntry>& index,
                                  std::uint64_t text_start, std::uint64_t text_end) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pages;
  auto fdpc = find_works_entries(index, "FDPC");
  for (const auto& btec : find_works_entries(index, "BTEC", "PLC ")) {
    auto plc = read_works_plc(c, btec.offset, btec.end);
    if (!plc) continue;
    for (auto [s, e] : plc->items) {
      if (e - s < 4) continue;
      std::uint32_t w = u32(c, s);
      // The first four bytes of an item hold a page's offset; the matching FDPC entry is needed to
      // learn where that page ends.
      for (const auto& f : fdpc)
        if (f.offset == w) {
          pages.emplace_back(f.offset, f.end);
          break;
        }
    }
  }
  // If no BTEC item leads to a page, the FDPC entries are used directly in index order.
  if (pages.empty())
    for (const auto& f : fdpc) pages.emplace_back(f.offset, f.end);
  std::vector<WorksMark> marks;
  for (auto [s0, e0] : pages) {
    std::uint64_t s = std::min<std::uint64_t>(s0, c.size()), e = std::min<std::uint64_t>(e0, c.size());
    if (e < s + 2) continue;
    std::string_view page = c.substr(s, e - s);
    std::uint64_t k = u16(page, 0);
    // A page holds a count k, k + 1 positions from byte 4, then k record offsets from byte 8 + 4k.
    // For k = 3 the offsets start at byte 20 and the page needs 26 bytes.
    if (k == 0 || page.size() < 6 * k + 8) continue;
    for (std::uint64_t i = 0; i < k; ++i) {
      std::uint64_t q = u32(page, 4 + 4 * i);
      std::uint64_t pos = q == 0 ? text_start : q;
      if (pos > text_end) break;
      std::uint64_t r = u16(page, 8 + 4 * k + 2 * i);
      WorksFormat f;
      // Offset 0 means no record, and the mark then resets the text to plain from this position
      // on.
      if (r != 0 && r + 2 <= page.size()) {
        std::uint64_t len = u16(page, r);
        if (len > 1) {
          // The record length includes its own two bytes, hence r + len as the end and r + 2 as
          // the start of the properties.
          std::uint64_t end = std::min<std::uint64_t>(page.size(), r + len);
          if (end > r + 2) f = format_of_props(parse_works_props(page.substr(r + 2, end - r - 2)));
        }
      }
      marks.push_back(WorksMark{pos, f});
    }
  }
  // Must be stable: for equal positions works_format_at takes the last mark, which should be the
  // one read last.
  std::ranges::stable_sort(marks, {}, &WorksMark::position);
  return marks;
}

// Walks the zone one UTF-16 unit at a time. Each way out finishes the paragraph, so text from two
// zones never shares one.
void emit_zone(std::string_view c, const Zone& z, const std::vector<WorksMark>& marks, WorksBuilder& b) {
  std::uint64_t end = std::min<std::uint64_t>(z.end, c.size());
  std::uint64_t off = z.start;
  if (off + 1 >= end) {
    finish_works_paragraph(b);
    return;
  }
  std::string ch;
  while (true) {
    std::uint32_t u = u16(c, off);
    WorksFormat f = works_format_at(marks, off);
    std::uint64_t next = off + 2;
    auto put = [&](char32_t cp) {
      ch.clear();
      base::utf8::append(ch, cp);
      append_works_text(b, ch, f);
    };
    if (u == 0x0000 || u == 0xFFFC || (u >= 0xDC00 && u <= 0xDFFF) || (u >= 0x01 && u <= 0x08) || u == 0x0B ||
        (u >= 0x0F && u <= 0x1B)) {
      // nothing to show
    } else if (u == 0x09) {
      append_works_text(b, "\t", f);
    } else if (u == 0x0A) {
      works_soft_space(b, f);
    } else if (u == 0x0C || u == 0x0E) {
      // These two codes end a paragraph only in type 1 zones; elsewhere they are reduced to a
      // space.
      if (z.type == 1)
        finish_works_paragraph(b);
      else
        works_soft_space(b, f);
    } else if (u == 0x0D) {
      finish_works_paragraph(b);
    } else if (u == 0x1E) {
      put(0x2011);
    } else if (u == 0x1F) {
      put(0xA0);
    } else if (u == '#' && f.special) {
      // a field placeholder
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      next = off + 4;
      // A high surrogate consumes two units, so the second must be checked against the stream
      // before it is read.
      if (next > c.size()) {
        finish_works_paragraph(b);
        return;
      }
      std::uint32_t lo = u16(c, off + 2);
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second unit is not a low
      // surrogate, nothing is put out for either.
      if (lo >= 0xDC00 && lo <= 0xDFFF) put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else {
      put(u);
    }
    if (next + 1 >= end) {
      finish_works_paragraph(b);
      return;
    }
    off = next;
  }
}

}  // namespace

// Follows a chain of blocks, each with an entry count at byte 2, the next block's offset at byte 4
// and entries from byte 8. On malformed data it stops and returns the entries gathered so far.
std::vector<WorksIndexEntry> read_works_index(std::string_view c) {
  std::vector<WorksIndexEntry> index;
  std::uint64_t remaining = c.size() >= 14 ? u16(c, 12) : 0;
  std::uint64_t g = kIndexStart;
  for (std::uint64_t blocks = 0; remaining > 0 && blocks < kMaxIndexBlocks && g + 8 <= c.size();) {
    std::uint64_t m = u16(c, g + 2);
    if (m > kMaxBlockEntries) break;
    std::uint64_t h = g + 8;
    for (std::uint64_t j = 0; j < m && remaining > 0; ++j) {
      if (h + 2 > c.size()) return index;
      std::uint64_t size = u16(c, h);
      // The minimum size also makes sure that h moves forward.
      if (size < 10 || h + size > c.size()) return index;
      --remaining;
      // The length field ends at byte 24, so a shorter entry is counted and stepped over but not
      // stored.
      if (size >= 24) {
        std::string_view name = c.substr(h + 2, 4);
        std::uint64_t offset = u32(c, h + 16), length = u32(c, h + 20);
        if (std::ranges::all_of(name, [](char x) { return name_byte(static_cast<unsigned char>(x)); }) &&
            offset + length <= c.size())
          index.push_back(
              WorksIndexEntry{offset, offset + length, std::string(name), std::string(c.substr(h + 12, 4))});
      }
      h += size;
    }
    std::uint64_t next = u32(c, g + 4);
    // Refuses to go backwards; a block that points to itself passes and is stopped by the two
    // counters.
    if (next == 0xFFFFFFFF || next < g) break;
    ++blocks;
    g = next;
  }
  return index;
}

std::vector<WorksIndexEntry> find_works_entries(const std::vector<WorksIndexEntry>& index, std::string_view name,
                                                std::optional<std::string_view> tag) {
  std::vector<WorksIndexEntry> out;
  for (const auto& e : index)
    if (e.name == name && (!tag || e.tag == *tag)) out.push_back(e);
  return out;
}

// Layout from s: item count, item size, eight bytes not read here, n + 1 positions, then the
// items. For n = 2 the items start at s + 28.
std::optional<WorksPlc> read_works_plc(std::string_view stream, std::uint64_t s, std::uint64_t e) {
  if (s + 8 > stream.size()) return std::nullopt;
  std::uint64_t n = u32(stream, s), z = u32(stream, s + 4);
  if (n > kMaxPlcItems) return std::nullopt;
  std::uint64_t c = s + 16 + 4 * (n + 1);
  if (e < c) return std::nullopt;
  WorksPlc plc;
  for (std::uint64_t i = 0; i <= n; ++i) {
    std::uint64_t at = s + 16 + 4 * i;
    if (at + 4 > stream.size()) break;
    plc.positions.push_back(u32(stream, at));
  }
  std::uint64_t d = 0;
  // The stated item size is used only if the items fit. Otherwise the space is split evenly when
  // it divides: 24 bytes for 2 items give 12 each. Failing that, d stays 0 and the items are empty
  // ranges.
  if (z != 0 && c + n * z <= e)
    d = z;
  else if (n != 0 && (e - c) % n == 0)
    d = (e - c) / n;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t a = std::min(e, c + i * d), b = std::min(e, c + (i + 1) * d);
    plc.items.emplace_back(a, b);
  }
  return plc;
}

// Starts after the first two bytes and reads id and type pairs. The high half of the type sets the
// property's length. Ids must not decrease; a bad type or a cut-off property ends the list,
// keeping what was already read.
std::vector<WorksProp> parse_works_props(std::string_view b) {
  std::vector<WorksProp> props;
  std::size_t pos = 2;
  int last_id = -1;
  while (pos + 2 <= b.size()) {
    auto id = static_cast<unsigned char>(b[pos]), type = static_cast<unsigned char>(b[pos + 1]);
    if ((type & 0x05) != 0 || type > 0x8F || id < last_id) break;
    WorksProp p{id, type, 0};
    std::size_t len = 0;
    switch (type >> 4) {
      case 0: len = 2; break;
      case 1:
        len = 4;
        if (pos + len > b.size()) return props;
        p.value = type == 0x12 ? static_cast<unsigned char>(b[pos + 2]) : u16(b, pos + 2);
        break;
      case 2:
        len = type == 0x2A ? 10 : 6;
        if (pos + len > b.size()) return props;
        p.value = type == 0x2A ? u32(b, pos + 6) : u32(b, pos + 2);
        break;
      case 8:
        if (pos + 4 > b.size()) return props;
        // The stored length counts its own two bytes but not the id and type, so 6 makes a
        // property of 8 bytes.
        len = 2 + u16(b, pos + 2);
        break;
      default: return props;
    }
    if (pos + len > b.size()) return props;
    props.push_back(p);
    last_id = id;
    pos += len;
  }
  return props;
}

std::expected<void, ConvertError> read_works_contents(std::string_view c, WorksBuilder& b) {
  auto index = read_works_index(c);
  auto text = find_works_entries(index, "TEXT");
  if (text.empty()) return std::unexpected(ConvertError::parse("wps: Works document without a TEXT zone"));
  std::uint64_t text_start = std::min<std::uint64_t>(text[0].offset, c.size());
  std::uint64_t text_end = std::min<std::uint64_t>(text[0].end, c.size());
  std::vector<Zone> zones = read_zones(c, index, text_start, text_end);
  std::vector<WorksMark> marks = read_marks(c, index, text_start, text_end);
  // The output order is by type, not by position: type 1 first, then 2 and 3 in their stored
  // order, then 5. Zones of other types are not shown.
  for (const Zone& z : zones)
    if (z.type == 1) emit_zone(c, z, marks, b);
  for (const Zone& z : zones)
    if (z.type == 2 || z.type == 3) emit_zone(c, z, marks, b);
  for (const Zone& z : zones)
    if (z.type == 5) emit_zone(c, z, marks, b);
  return {};
}

}  // namespace vellith
