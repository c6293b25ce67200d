// The function-code streams of the document area: characters, breaks, attributes, extended
// characters and table codes are acted on; every other code is passed over by its length.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "vellith/backend/wordperfect/charsets.h"
#include "vellith/backend/wordperfect/wordperfect.h"

namespace vellith {

namespace {

// Little-endian: the bytes 0x34 0x12 give 0x1234. The caller must ensure that at + 1 is inside
// `b`. The casts keep bytes from 0x80 up from turning negative where char is signed.
std::uint64_t u16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

void append_char(WpBuilder& b, char32_t cp) {
  std::string s;
  base::utf8::append(s, cp);
  append_wp_text(b, s);
}

// Attributes 5 and 6 share one field, so switching either off clears the other as well. The same
// goes for 11 and 14 with underline. Other numbers change nothing.
void set_attribute(WpBuilder& b, std::uint8_t attribute, bool on) {
  WpAttributes& a = b.attributes;
  switch (attribute) {
    case 5: a.script = on ? 2 : 0; break;
    case 6: a.script = on ? 1 : 0; break;
    case 8: a.italic = on; break;
    case 11:
    case 14: a.underline = on; break;
    case 12: a.bold = on; break;
    case 13: a.strike = on; break;
    default: break;
  }
}

// The low seven bits are the span and the top bit is the skip flag: 0x83 gives span 3 with skip
// set. Spans 0 and 1 both become 1.
WpCellSpan span_of(std::uint64_t v) {
  std::uint64_t span = v & 0x7F;
  return WpCellSpan{span < 2 ? 1 : span, (v & 0x80) != 0};
}

// Lengths of the fixed-length single codes 0xC1-0xCF of 5.x (0 where the code is not fixed).
constexpr std::array<std::uint8_t, 15> kWp5Fixed = {9, 11, 3, 3, 5, 6, 7, 4, 5, 6, 6, 8, 10, 10, 12};
// Lengths of 0xF4-0xFE of 6.x.
constexpr std::array<std::uint8_t, 11> kWp6Fixed = {3, 3, 4, 4, 4, 5, 5, 6, 6, 8, 8};

// The accented letters of 6.x bytes 0x01-0x20.
constexpr std::array<char16_t, 32> kWp6Low = {0x00E5, 0x00C5, 0x00E6, 0x00C6, 0x00E4, 0x00C4, 0x00E1, 0x00E0,
                                              0x00E2, 0x00E3, 0x00C3, 0x00E7, 0x00C7, 0x00EB, 0x00E9, 0x00C9,
                                              0x00E8, 0x00EA, 0x00ED, 0x00F1, 0x00D1, 0x00F8, 0x00D8, 0x00F5,
                                              0x00D5, 0x00F6, 0x00D6, 0x00FC, 0x00DC, 0x00FA, 0x00F9, 0x00DF};

// `group` starts at the function code itself, as wp6_cell_span expects. Subcodes outside these
// ranges have no effect.
void wp6_end_of_line(std::uint8_t sub, std::string_view group, WpBuilder& b) {
  if (sub >= 1 && sub <= 3) {
    wp_soft_break(b);
  } else if ((sub >= 4 && sub <= 9) || (sub >= 23 && sub <= 28)) {
    wp_hard_break(b);
  } else if (sub == 10) {
    WpCellSpan s = wp6_cell_span(group);
    wp_close_cell(b, s.span, s.skip);
  } else if (sub >= 11 && sub <= 16) {
    WpCellSpan s = wp6_cell_span(group);
    wp_row_break(b, s.span, s.skip);
  } else if (sub >= 17 && sub <= 19) {
    wp_end_table(b);
  }
}

}  // namespace

// Reads one code per turn and advances `p` by that code's length. A step may carry `p` past the
// end, which simply ends the loop, so each branch checks its operands before reading them.
void parse_wp5_document(std::string_view a, WpBuilder& b) {
  const std::uint64_t n = a.size();
  std::uint64_t p = 0;
  while (p < n) {
    auto c = static_cast<unsigned char>(a[p]);
    if (c == 0x09) {
      append_wp_text(b, "\t");
      ++p;
    } else if (c == 0x0A || c == 0x0C || c == 0x8C || c == 0x99) {
      wp_hard_break(b);
      ++p;
    } else if (c == 0x0B || c == 0x0D || (c >= 0x90 && c <= 0x95)) {
      wp_soft_break(b);
      ++p;
    } else if (c >= 0x20 && c <= 0x7E) {
      append_wp_text(b, std::string_view(&a[p], 1));
      ++p;
    } else if (c == 0xA0) {
      append_char(b, 0xA0);
      ++p;
    } else if (c >= 0xA9 && c <= 0xAB) {
      append_wp_text(b, "-");
      ++p;
    } else if (c == 0xC0) {
      if (p + 2 < n)
        append_char(b,
                    wp::wp_extended_char(5, static_cast<std::uint8_t>(a[p + 2]), static_cast<std::uint8_t>(a[p + 1])));
      p += 4;
    } else if (c == 0xC3 || c == 0xC4) {
      // 0xC3 switches an attribute on and 0xC4 switches it off. This branch must stand before the
      // fixed-length range, which includes both codes.
      if (p + 1 < n) set_attribute(b, static_cast<std::uint8_t>(a[p + 1]), c == 0xC3);
      p += 3;
    } else if (c >= 0xC1 && c <= 0xCF) {
      // The table has one entry for each code from 0xC1 to 0xCF, so the index stays within 0 to
      // 14.
      p += kWp5Fixed[c - 0xC1];
    } else if (c >= 0xD0) {
      // Without a full four-byte header the length cannot be read, so parsing stops here.
      if (p + 4 > n) return;
      auto sub = static_cast<unsigned char>(a[p + 1]);
      std::uint64_t len = u16(a, p + 2);
      // The length leaves out the header: a length of 3 moves `p` by 7. The view is cut at the end
      // of the input, so `data` can be shorter than the length says.
      std::string_view data = a.substr(p + 4, std::min(len, n - (p + 4)));
      if (c == 0xDC && sub == 0) {
        // When the group is too short to hold the span byte, the cell counts as a single one.
        std::uint64_t v = data.size() > 2 ? static_cast<unsigned char>(data[2]) : 1;
        WpCellSpan s = span_of(v);
        wp_cell_start(b, s.span, s.skip);
      } else if ((c == 0xDC && sub == 1) || (c == 0xDD && (sub == 1 || sub == 3))) {
        wp_row_end(b);
      } else if ((c == 0xDC || c == 0xDD) && sub == 2) {
        wp_end_table(b);
      }
      p += 4 + len;
    } else {
      ++p;
    }
  }
}

// Works like the 5.x loop, but single bytes have other meanings and the length of a group is
// counted differently.
void parse_wp6_document(std::string_view a, WpBuilder& b) {
  const std::uint64_t n = a.size();
  std::uint64_t p = 0;
  while (p < n) {
    auto c = static_cast<unsigned char>(a[p]);
    if (c >= 0x01 && c <= 0x20) {
      // 0x20 is a letter here, the last of the table; the space is 0x80.
      append_char(b, kWp6Low[c - 1]);
      ++p;
    } else if (c >= 0x21 && c <= 0x7E) {
      append_wp_text(b, std::string_view(&a[p], 1));
      ++p;
    } else if (c == 0x80) {
      append_wp_text(b, " ");
      ++p;
    } else if (c == 0x81) {
      append_char(b, 0xA0);
      ++p;
    } else if (c == 0x84) {
      append_wp_text(b, "-");
      ++p;
    } else if (c == 0x87 || (c >= 0xB4 && c <= 0xB9) || (c >= 0xC7 && c <= 0xCC)) {
      wp_hard_break(b);
      ++p;
    } else if (c == 0x8A) {
      // Everything up to the matching 0x8B is passed over, and without one the rest of the
      // document is.
      std::size_t e = a.find('\x8B', p + 1);
      p = e == std::string_view::npos ? n : e + 1;
    } else if (c >= 0xBD && c <= 0xBF) {
      wp_end_table(b);
      ++p;
    } else if (c >= 0xC0 && c <= 0xC5) {
      wp_row_break(b, 1, false);
      ++p;
    } else if (c == 0xC6) {
      wp_close_cell(b, 1, false);
      ++p;
    } else if (c >= 0xCD && c <= 0xCF) {
      wp_soft_break(b);
      ++p;
    } else if (c >= 0xD0 && c <= 0xEF) {
      if (p + 4 > n) return;
      std::uint64_t g = u16(a, p + 2);
      // Here the length counts from the code byte and includes the header, unlike in 5.x. Values
      // below 5 still advance by the four header bytes; a length of 0 would otherwise loop
      // forever.
      std::uint64_t end = g < 5 ? p + 4 : p + g;
      if (c == 0xE0) append_wp_text(b, "\t");
      // `end` can lie beyond the input, so the group handed over is cut at `n`.
      if (c == 0xD0) wp6_end_of_line(static_cast<std::uint8_t>(a[p + 1]), a.substr(p, std::min(end, n) - p), b);
      p = end;
    } else if (c == 0xF0) {
      if (p + 2 < n)
        append_char(b,
                    wp::wp_extended_char(6, static_cast<std::uint8_t>(a[p + 2]), static_cast<std::uint8_t>(a[p + 1])));
      p += 4;
    } else if (c == 0xF1) {
      if (p + 1 < n) {
        // The flag stays set across later codes until an operand of 1 clears it; other operands
        // leave it alone.
        if (a[p + 1] == 0) b.suppressed = true;
        if (a[p + 1] == 1) b.suppressed = false;
      }
      p += 5;
    } else if (c == 0xF2 || c == 0xF3) {
      if (p + 1 < n) set_attribute(b, static_cast<std::uint8_t>(a[p + 1]), c == 0xF2);
      p += 3;
    } else if (c >= 0xF4 && c <= 0xFE) {
      p += kWp6Fixed[c - 0xF4];
    } else if (c == 0xFF) {
      // The next 0xFF closes the stretch, and nothing between the two is read.
      std::size_t e = a.find('\xFF', p + 1);
      p = e == std::string_view::npos ? n : e + 1;
    } else {
      ++p;
    }
  }
}

// Finds the cell span in an end-of-line group by walking its records. With byte 4 clear, size 6
// and skip 0, the records start at 9 and the limit is 5 + 2 + 6 = 13, room for one 0x85 record. A
// group too short for its fields gives the default span.
WpCellSpan wp6_cell_span(std::string_view g) {
  const std::uint64_t len = g.size();
  WpCellSpan result;
  if (len <= 4) return result;
  std::uint64_t q = 5;
  auto byte = [&](std::uint64_t at) -> std::uint64_t { return static_cast<unsigned char>(g[at]); };
  if (byte(4) & 0x80) {
    if (len < 6) return result;
    std::uint64_t k = byte(5);
    if (len < 2 * k + 8) return result;
    // With the top bit set, byte 5 counts two-byte entries that come before the size field: two
    // entries put it at 10 instead of 5.
    q = 2 * k + 6;
  } else if (len < 7) {
    return result;
  }
  if (len < q + 4) return result;
  std::uint64_t size = u16(g, q), skip_to = u16(g, q + 2);
  // The size counts from just after its own field, and the limit never passes the end of the
  // group.
  std::uint64_t limit = std::min(len, q + 2 + size);
  for (std::uint64_t pos = q + 4 + skip_to; pos < limit;) {
    auto t = static_cast<unsigned char>(g[pos]);
    std::uint64_t rec = 0;
    switch (t) {
      case 0x80: rec = 5; break;
      case 0x81:
      case 0x8E:
      case 0x8F:
        // These records carry their own length in the two bytes after the type, so those bytes
        // must be present.
        if (pos + 3 > len) return result;
        rec = u16(g, pos + 1);
        break;
      case 0x82:
      case 0x83:
      case 0x85: rec = 4; break;
      case 0x84: rec = 9; break;
      case 0x86: rec = 10; break;
      case 0x87:
      case 0x88: rec = 6; break;
      case 0x89: rec = 11; break;
      case 0x8B:
      case 0x8C: rec = 3; break;
      case 0x8D: rec = 1; break;
      // The length of an unknown record is not known, so the walk ends with what was found so far.
      default: return result;
    }
    // The walk goes on after a match, so the last 0x85 record decides.
    if (t == 0x85 && pos + 1 < len) result = span_of(byte(pos + 1));
    // A stored length of 0 still moves on by one byte, so the loop ends.
    pos += rec == 0 ? 1 : rec;
  }
  return result;
}

}  // namespace vellith
