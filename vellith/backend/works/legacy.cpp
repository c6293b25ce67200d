// The legacy form of Works documents: a 256-byte header naming text zones and range tables,
// single-byte text, and character formatting in 128-byte pages after the text.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "vellith/backend/t602/code_tables.h"
#include "vellith/backend/works/works.h"

namespace vellith {

namespace {

// Reads the header's offsets to find the text zones, collects formatting marks and the ranges to
// be cut out, then emits the body followed by the cut ranges as paragraphs of their own. Positions
// are byte offsets into the whole stream, so the text loop can look up its format by offset. The
// start of the first zone, q, is the base for cut positions and stands in for a zero mark
// position. The reading functions index the header without checks and rely on convert_works_legacy
// having tested its 256 bytes.
constexpr std::uint64_t kHeader = 256;
constexpr std::uint64_t kPage = 128;

std::uint32_t u16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}
std::uint32_t u32(std::string_view b, std::uint64_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
std::int64_t i32(std::string_view b, std::uint64_t at) { return static_cast<std::int32_t>(u32(b, at)); }

struct Range {
  std::uint64_t start = 0, end = 0;
  bool empty() const { return end <= start; }
};

// The byte at g is the entry's length, and bytes past its end read as zero, so a short entry
// leaves the later attributes plain. An offset of 0 or one outside the page gives plain text.
WorksFormat page_entry_format(std::string_view page, std::uint64_t g) {
  WorksFormat f;
  if (g == 0 || g >= kPage) return f;
  std::uint64_t h = static_cast<unsigned char>(page[g]);
  std::uint64_t end = std::min<std::uint64_t>(g + h + 1, 127);
  auto byte = [&](std::uint64_t k) -> unsigned char {
    return g + k <= end ? static_cast<unsigned char>(page[g + k]) : 0;
  };
  unsigned char b1 = byte(1), b2 = byte(2), b4 = byte(4);
  // The sign decides: a positive byte is superscript and a negative one subscript, so 0xFA, which
  // is -6, gives 1.
  auto b6 = static_cast<signed char>(byte(6));
  f.bold = b1 & 1;
  f.italic = (b1 >> 1) & 1;
  f.strike = (b1 >> 2) & 1;
  f.special = (b2 >> 1) & 1;
  f.underline = b4 != 0;
  f.script = b6 > 0 ? 2 : b6 < 0 ? 1 : 0;
  return f;
}

void add_page_marks(std::string_view page, std::uint64_t q, std::vector<WorksMark>& marks) {
  std::uint64_t c = static_cast<unsigned char>(page[127]);
  // The limit keeps the reads inside the page: 24 entries use 100 bytes of positions and offsets
  // up to byte 123, before the count at 127.
  if (c < 1 || c > 24) return;
  for (std::uint64_t i = 0; i < c; ++i) {
    std::uint64_t word = u32(page, 4 * i);
    std::uint64_t g = static_cast<unsigned char>(page[4 * c + 4 + i]);
    marks.push_back(WorksMark{word == 0 ? q : word, page_entry_format(page, g)});
  }
}

std::vector<WorksMark> read_legacy_marks(std::string_view s, std::uint64_t q, std::uint64_t u) {
  const std::uint64_t len = s.size();
  std::vector<std::string_view> pages;
  std::uint64_t table = u32(s, 46), table_len = u16(s, 50);
  // A table for k pages has k + 1 four-byte positions and k two-byte page numbers, 6k + 4 bytes in
  // all; 22 bytes mean 3 pages.
  if (table != 0 && table_len != 0 && table + table_len <= len && table_len >= 10 && (table_len - 4) % 6 == 0) {
    std::uint64_t k = (table_len - 4) / 6;
    for (std::uint64_t i = 0; i < k; ++i) {
      std::uint64_t at = table + 4 * (k + 1) + 2 * i;
      if (at + 2 > len) continue;
      std::uint64_t p = u16(s, at);
      // Testing len first keeps the unsigned subtraction from wrapping round.
      if (len >= kPage && kPage * p <= len - kPage) pages.push_back(s.substr(kPage * p, kPage));
    }
  }
  if (pages.empty()) {
    std::uint64_t expected = q;
    // Without a usable table, pages are sought from the first 128-byte boundary at or after the
    // text's end: u = 300 gives 384.
    for (std::uint64_t at = (u + kPage - 1) / kPage * kPage; at + kPage <= len; at += kPage) {
      std::string_view page = s.substr(at, kPage);
      std::uint64_t c = static_cast<unsigned char>(page[127]);
      // Consecutive pages must join: the first position of each has to equal the last of the one
      // before, starting from q. The first mismatch ends the search.
      if (c < 1 || c > 24 || u32(page, 0) != expected) break;
      std::uint64_t last = u32(page, 4 * c);
      if (last > len || last < expected || last > u) break;
      pages.push_back(page);
      expected = last;
      if (expected == u) break;
    }
  }
  std::vector<WorksMark> marks;
  for (std::string_view page : pages) add_page_marks(page, q, marks);
  std::ranges::stable_sort(marks, {}, &WorksMark::position);
  return marks;
}

std::vector<Range> cut_out_ranges(std::string_view s, std::uint64_t q, std::uint64_t u) {
  const std::uint64_t len = s.size();
  std::uint64_t x = u32(s, 76), xl = u16(s, 80), y = u32(s, 82), yl = u16(s, 86);
  std::vector<Range> out;
  if (x == 0 || xl == 0 || y == 0 || yl == 0 || x + xl > len || y + yl > len) return out;
  if (xl < 20 || (xl - 4) % 16 != 0) return out;
  std::uint64_t n = (xl - 4) / 16;
  // Both tables must agree on n: for n = 2 the first has 36 bytes and the second 12. The first
  // serves only for this count; the positions come from the second.
  if (yl != 4 * n + 4) return out;
  std::vector<std::uint64_t> pos;
  for (std::uint64_t i = 0; i <= n; ++i) {
    if (y + 4 * i + 4 > len) return out;
    pos.push_back(q + u32(s, y + 4 * i));
  }
  // Sorting makes the ranges ascending and free of overlap, which lets the caller copy the body in
  // one forward pass.
  std::ranges::sort(pos);
  for (std::uint64_t i = 0; i < n; ++i) {
    Range r{pos[i], std::min(pos[i + 1], u)};
    if (!r.empty() && pos[i] >= q) out.push_back(r);
  }
  return out;
}

// Takes absolute offsets, since the marks are looked up by o. It does not finish the last
// paragraph, so text on both sides of a cut joins up.
void emit_works_bytes(std::string_view s, std::uint64_t from, std::uint64_t to, const std::vector<WorksMark>& marks,
                      const HighTable* table, WorksBuilder& b) {
  std::string ch;
  const std::uint64_t end = std::min<std::uint64_t>(to, s.size());
  for (std::uint64_t o = from; o < end; ++o) {
    auto x = static_cast<unsigned char>(s[o]);
    WorksFormat f = works_format_at(marks, o);
    auto put = [&](char32_t cp) {
      ch.clear();
      base::utf8::append(ch, cp);
      append_works_text(b, ch, f);
    };
    switch (x) {
      case 0x09: append_works_text(b, "\t", f); break;
      case 0x0A:
      case 0x0C: finish_works_paragraph(b); break;
      case 0x0B: works_soft_space(b, f); break;
      case 0x0D:
        // A carriage return before a line feed adds nothing, because the line feed itself ends the
        // paragraph.
        if (!(o + 1 < s.size() && s[o + 1] == '\n')) works_soft_space(b, f);
        break;
      case 0x11: put(0x2011); break;
      case 0x12: put(0xA0); break;
      default:
        if (x >= 0x20 && x <= 0x7E) {
          put(x);
        } else if (x >= 0x80) {
          if (table)
            put(x == 0xCA ? 0xA0 : (*table)[x - 0x80]);
          else {
            ch.clear();
            decode_windows1252(std::string_view(&s[o], 1), ch);
            append_works_text(b, ch, f);
          }
        }
        break;
    }
  }
}

}  // namespace

std::expected<void, ConvertError> convert_works_legacy(std::string_view s, WorksBuilder& b) {
  if (s.size() < kHeader)
    return std::unexpected(ConvertError::parse("wps: Works document stream shorter than its 256-byte header"));
  const std::uint64_t len = s.size();
  std::array<std::int64_t, 4> h{i32(s, 26), i32(s, 30), i32(s, 34), i32(s, 38)};
  // Each offset above the running bound closes a zone that starts at that bound. Offsets 256, 400,
  // -1 and 900 give zone 1 as 256 to 400, no zone 2, and zone 3 as 400 to 900.
  std::int64_t bound = std::max<std::int64_t>(kHeader, h[0]);
  bool markers = true;
  std::array<Range, 4> zones{};
  for (int k = 1; k <= 3; ++k) {
    if (h[k] > bound) {
      zones[k] = Range{static_cast<std::uint64_t>(bound), static_cast<std::uint64_t>(h[k])};
      bound = h[k];
    } else if (h[k] != -1 && h[k] != 256) {
      markers = false;
    }
  }
  std::optional<std::uint64_t> q;
  std::uint64_t last_end = 0;
  for (int k = 1; k <= 3; ++k)
    if (!zones[k].empty()) {
      if (!q) q = zones[k].start;
      last_end = zones[k].end;
    }
  if (!q) return std::unexpected(ConvertError::parse("wps: Works document has no text zone"));
  const std::uint64_t u = std::min(len, last_end);
  Range body = markers ? Range{std::max(*q, zones[3].start), std::min(u, zones[3].end)} : Range{*q, u};

  const HighTable* table = static_cast<unsigned char>(s[0]) < 4 ? &high_table(HighTableId::cp850) : nullptr;
  std::vector<WorksMark> marks = read_legacy_marks(s, *q, u);
  std::vector<Range> cuts = cut_out_ranges(s, *q, u);
  std::uint64_t m = body.start;
  const std::uint64_t k_end = body.end;
  for (const Range& r : cuts)
    if (r.start >= m && r.end <= k_end) {
      emit_works_bytes(s, m, r.start, marks, table, b);
      m = r.end;
    }
  if (m < k_end) emit_works_bytes(s, m, k_end, marks, table, b);
  finish_works_paragraph(b);
  for (const Range& r : cuts) {
    emit_works_bytes(s, r.start, r.end, marks, table, b);
    finish_works_paragraph(b);
  }
  return {};
}

}  // namespace vellith
