// Where the text and its formatting live in a Word binary file: the piece table, the formatted
// disk pages the bin tables point into, the property modifiers of both generations, the style
// sheet, the font table and the list tables. Nothing here fails: what does not fit reads as
// absent, and a walk stops at the last complete record.
#include <algorithm>

#include "base/utf8.h"
#include "vellith/backend/doc/model.h"

namespace vellith::doc {

// ----- Piece table

std::optional<std::vector<Piece>> parse_clx(std::string_view clx, ClxMode mode) {
  // The table is a run of tagged blocks. Blocks tagged 0x01 are stepped over by their three header
  // bytes plus a u16 length, and the first 0x02 block is the one decoded. Another tag, or running
  // out of bytes, gives no table.
  uint64_t off = 0;
  while (off < clx.size()) {
    uint8_t kind = u8_at(clx, off);
    if (kind == 0x01) {
      if (off + 3 > clx.size()) return std::nullopt;
      off += 3 + uint64_t{u16_at(clx, off + 1)};
      continue;
    }
    if (kind != 0x02) return std::nullopt;
    if (off + 5 > clx.size()) return std::nullopt;
    uint64_t lcb = u32_at(clx, off + 1);
    // The check before this one proved that off + 5 is within the data, so the subtraction cannot
    // wrap.
    if (lcb < 4 || lcb > clx.size() - (off + 5)) return std::nullopt;
    std::string_view plc = clx.substr(off + 5, lcb);
    // There are n + 1 positions of 4 bytes, then n records of 8, hence lcb = 12n + 4. With lcb 28
    // there are 2 pieces: positions at 0, 4 and 8, records at 12 and 20, and their file positions
    // at 14 and 22.
    uint64_t n = (lcb - 4) / 12;
    std::vector<Piece> out;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      Piece p;
      p.cp_start = u32_at(plc, 4 * i);
      p.cp_end = u32_at(plc, 4 * (i + 1));
      uint32_t fc = u32_at(plc, 4 * (n + 1) + 8 * i + 2);
      if (mode == ClxMode::word97) {
        p.compressed = (fc & 0x40000000u) != 0;
        // A piece of one-byte characters has bit 30 set and stores twice its byte offset:
        // 0x40000800 means compressed text at 0x400. Other pieces store the offset itself.
        p.fc = p.compressed ? ((fc >> 1) & 0x1FFFFFFFu) : fc;
      } else {
        p.fc = fc;
        p.compressed = mode == ClxMode::word6_narrow;
      }
      out.push_back(p);
    }
    return out;
  }
  return std::nullopt;
}

std::vector<Piece> single_piece(uint32_t fc_min, uint32_t fc_mac, bool ext_char, const StoryLengths& l) {
  // Limits in the wrong order count as no text; the unsigned difference would otherwise wrap to a
  // huge length.
  uint64_t t = fc_mac < fc_min ? 0 : uint64_t{fc_mac - fc_min};
  if (ext_char) t >>= 1;
  uint64_t s = l.text + l.ftn + l.hdd + l.mcr + l.atn + l.edn + l.txbx + l.hdr_txbx;
  Piece p;
  p.fc = fc_min;
  p.compressed = !ext_char;
  // The byte range caps the piece at t characters and the stories at s, but it never gets shorter
  // than the main text. With text 100 and s 120, a t of 90 gives 100, 110 gives 110 and 500 gives
  // 120.
  p.cp_end = std::min(std::max(t, l.text), std::max(s, l.text));
  return {p};
}

char32_t windows_1252_char(uint8_t b) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Only 0x80 to 0x9F differ from the code points of the same number, so 0x93 becomes 0x201C while
  // 0xE9 stays as it is.
  return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : char32_t{b};
}

std::optional<CharAt> char_at(const std::vector<Piece>& pieces, const CfbStreamView& word, uint64_t cp) {
  // Finds the first piece ending past cp, which needs the pieces in ascending order of cp_end. The
  // start is then tested separately, so a position in a gap between pieces yields nothing.
  auto it = std::upper_bound(pieces.begin(), pieces.end(), cp, [](uint64_t v, const Piece& p) { return v < p.cp_end; });
  if (it == pieces.end() || cp < it->cp_start) return std::nullopt;
  uint64_t k = cp - it->cp_start;
  if (it->compressed) {
    uint64_t fc = it->fc + k;
    // A position inside a piece but past the end of the stream still returns its file offset, with
    // character 0 here and 0xFFFD for two-byte text.
    return CharAt{fc < word.size() ? windows_1252_char(u8_at(word, fc)) : char32_t{0}, fc};
  }
  uint64_t fc = it->fc + 2 * k;
  if (fc + 2 > word.size()) return CharAt{0xFFFD, fc};
  char32_t u = u16_at(word, fc);
  // Each position is one 16-bit unit, so half of a surrogate pair cannot be returned as a
  // character and is replaced.
  if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
  return CharAt{u, fc};
}

// ----- Bin tables and formatted disk pages

std::optional<uint32_t> bte_lookup(std::string_view plc, uint64_t fc, bool word6) {
  const uint64_t entry = word6 ? 6 : 8;
  if (plc.size() < 4 || plc.size() < entry) return std::nullopt;
  // The table holds n + 1 file positions, then n page numbers of 2 or 4 bytes, so each entry costs
  // 6 or 8 bytes beyond the one extra position.
  uint64_t n = (plc.size() - 4) / entry;
  if (n == 0) return std::nullopt;
  // The file positions ascend: the last one not above the position.
  uint64_t lo = 0, hi = n;
  // Looks for the first range whose upper end is above fc. With positions 1024, 2048 and 3072, fc
  // 2048 gives lo 1, since a range includes its start but not its end. A position at or past the
  // last end leaves lo at n.
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (u32_at(plc, 4 * (mid + 1)) <= fc)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= n || u32_at(plc, 4 * lo) > fc) return std::nullopt;
  uint64_t at = 4 * (n + 1) + (word6 ? 2 : 4) * lo;
  return word6 ? uint32_t{u16_at(plc, at)} : u32_at(plc, at);
}

namespace {

std::string_view fkp_page(const CfbStreamView& word, std::string_view plc, uint64_t fc, bool word6) {
  auto pn = bte_lookup(plc, fc, word6);
  if (!pn) return {};
  // Page numbers count units of 512 bytes, so page 3 starts at 1536. Both callers accept only a
  // full 512 bytes, which also turns away the empty result of a failed lookup.
  return slice(word, uint64_t{*pn & 0x3FFFFFu} * 512, 512);
}

// The operand size of a Word 97 modifier after its opcode; none when the grpprl ends first.
std::optional<uint64_t> sprm97_size(std::string_view g, uint64_t at, uint16_t op, bool para) {
  // The top three bits of the opcode give the operand size: 0x2416 has 1 there and takes one byte,
  // 0x4A4F has 2 and takes two, 0x6A03 has 3 and takes four. The value 6 means the operand carries
  // its own length.
  switch (op >> 13) {
    case 0:
    case 1: return 1;
    case 2:
    case 4:
    case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    default: break;
  }
  if (para && op == 0xD608) {
    if (at + 2 > g.size()) return std::nullopt;
    // The stored u16 is one more than the number of bytes after it, so a value of 10 makes an
    // operand of 11 bytes with the length field. The floor of 2 keeps the operand covering that
    // field.
    return std::max<uint64_t>(2, uint64_t{u16_at(g, at)} + 1);
  }
  if (at >= g.size()) return std::nullopt;
  return 1 + uint64_t{u8_at(g, at)};
}

// Word 6 operand sizes: -1 ends the walk, -2 one length byte, -3 a u16 length.
int sprm6_size(uint8_t op) {
  auto in = [op](int a, int b) { return op >= a && op <= b; };
  // Without an operand size the start of the next modifier cannot be found, so these opcodes stop
  // the walk; modifiers before them have already been applied.
  if (in(0, 1) || in(56, 64) || in(76, 79) || op == 84 || in(112, 116) || in(125, 130) || in(134, 135) ||
      in(172, 181) || in(201, 255))
    return -1;
  if (op == 83) return 0;
  if (in(4, 11) || in(13, 14) || in(24, 25) || op == 29 || op == 37 || op == 44 || in(50, 51) || in(53, 55) ||
      in(65, 67) || op == 71 || op == 75 || in(85, 92) || in(94, 95) || op == 98 || in(100, 102) || op == 104 ||
      op == 111 || in(117, 119) || in(131, 132) || in(138, 139) || in(142, 143) || in(146, 147) || in(150, 153) ||
      in(158, 159) || in(162, 163) || in(185, 186))
    return 1;
  if (op == 2 || in(16, 19) || in(21, 22) || in(26, 28) || in(30, 36) || in(38, 43) || in(45, 49) || op == 69 ||
      op == 72 || op == 80 || op == 93 || in(96, 97) || op == 99 || op == 107 || in(109, 110) || in(121, 124) ||
      in(140, 141) || in(144, 145) || in(148, 149) || in(154, 157) || in(160, 161) || in(164, 171) || in(182, 184) ||
      op == 189 || op == 195 || in(197, 198))
    return 2;
  if (op == 73 || in(136, 137)) return 3;
  if (op == 20 || op == 70 || op == 192 || op == 194 || op == 196 || op == 200) return 4;
  if (op == 193 || op == 199) return 5;
  if (op == 187) return 12;
  if (op == 188 || op == 190) return -3;
  return -2;  // 3, 12, 15, 23, 52, 68, 74, 81-82, 103, 105-106, 108, 120, 133, 191
}

// Calls f(opcode, operand) for each complete modifier of the grpprl.
template <class F>
void walk_grpprl(std::string_view g, bool word6, bool para, F&& f) {
  // For variable-length modifiers the operand handed to f still begins with its length field.
  // Handlers count their offsets from there, which is why some read their first value at offset 1
  // or 2.
  uint64_t at = 0;
  if (word6) {
    while (at < g.size()) {
      uint8_t op = u8_at(g, at);
      int kind = sprm6_size(op);
      if (kind == -1) return;
      uint64_t size = 0;
      if (kind == -2) {
        if (at + 1 >= g.size()) return;
        size = 1 + uint64_t{u8_at(g, at + 1)};
      } else if (kind == -3) {
        if (at + 3 > g.size()) return;
        size = 2 + uint64_t{u16_at(g, at + 1)};
      } else {
        size = static_cast<uint64_t>(kind);
      }
      if (size > g.size() - (at + 1)) return;
      f(uint16_t{op}, g.substr(at + 1, size));
      at += 1 + size;
    }
    return;
  }
  while (at + 2 <= g.size()) {
    uint16_t op = u16_at(g, at);
    auto size = sprm97_size(g, at + 2, op, para);
    if (!size || *size > g.size() - (at + 2)) return;
    f(op, g.substr(at + 2, *size));
    at += 2 + *size;
  }
}

int16_t i16(uint16_t v) { return static_cast<int16_t>(v); }

std::optional<std::vector<int16_t>> cell_bounds(std::string_view operand) {
  // Counted from its length field: the length, itcMac, then itcMac + 1 boundaries.
  uint64_t itc = u8_at(operand, 2);
  // Three bytes precede the itc + 1 boundaries of two bytes each: 3 cells need 4 boundaries and 11
  // bytes.
  if (operand.size() < 2 * itc + 5) return std::nullopt;
  std::vector<int16_t> out;
  out.reserve(itc + 1);
  for (uint64_t i = 0; i <= itc; ++i) out.push_back(i16(u16_at(operand, 3 + 2 * i)));
  return out;
}

// The vertical-merge state of each cell from the cell records that follow the boundaries (20
// bytes each in Word 97, 10 in Word 6/95, whose borders are two bytes): 1 for fVertRestart, 2 for
// fVertMerge alone, 0 otherwise. Word 95 itself leaves both bits clear; later Words saving in its
// format set them in the same places.
std::vector<uint8_t> cell_vmerge(std::string_view operand, uint64_t record) {
  std::vector<uint8_t> out;
  uint64_t itc = u8_at(operand, 2);
  uint64_t tc = 3 + 2 * (itc + 1);
  // Records that are cut short give an empty result rather than zeros, so missing data differs
  // from cells without a merge. With 3 cells of 20 bytes the records start at 11 and need 71 bytes
  // in all.
  if (operand.size() < tc + record * itc) return out;
  out.reserve(itc);
  for (uint64_t i = 0; i < itc; ++i) {
    uint16_t flags = u16_at(operand, tc + record * i);
    out.push_back((flags & 0x40) ? 1 : (flags & 0x20) ? 2 : 0);
  }
  return out;
}

std::optional<Anld> read_anld(std::string_view operand) {
  if (operand.size() < 53) return std::nullopt;
  Anld a;
  a.nfc = u8_at(operand, 1);
  uint64_t before = u8_at(operand, 2), after = u8_at(operand, 3);
  a.start = u16_at(operand, 11);
  std::string_view number = slice(operand, 21, 32);
  auto decode = [](std::string_view bytes) {
    std::string s;
    for (char c : bytes) base::utf8::append(s, windows_1252_char(static_cast<uint8_t>(c)));
    return s;
  };
  // Both texts share one 32-byte field, the leading one first. Lengths 1 and 2 take byte 0 for
  // before and bytes 1 and 2 for after. A leading length over 32 leaves both unread, while the
  // trailing text is clipped at the field's end.
  if (before <= 32) {
    uint64_t b = std::min<uint64_t>(before, 32), e = std::min<uint64_t>(before + after, 32);
    a.before = decode(number.substr(0, std::min<uint64_t>(b, number.size())));
    if (e > b && b < number.size()) a.after = decode(number.substr(b, std::min<uint64_t>(e, number.size()) - b));
  }
  return a;
}

void para_sprm(uint16_t op, std::string_view v, std::string_view data, bool word6, bool nested, ParaProps& p) {
  if (word6) {
    switch (op) {
      case 2: p.istd = u16_at(v, 0); break;
      case 12: p.anld = read_anld(v); break;
      case 13: p.nlvl_anm = u8_at(v, 0); break;
      case 24: p.in_table = u8_at(v, 0) != 0; break;
      case 25: p.row_end = u8_at(v, 0) != 0; break;
      case 188:
      case 190:
        p.cell_bounds = cell_bounds(v);
        // Only opcode 190 has cell records read from it. For 188 the state is emptied, so merges
        // from an earlier row definition do not stay beside the new boundaries.
        p.cell_vmerge = op == 190 ? cell_vmerge(v, 10) : std::vector<uint8_t>{};
        break;
      default: break;
    }
    return;
  }
  switch (op) {
    case 0x2416: p.in_table = u8_at(v, 0) != 0; break;
    case 0x2417: p.row_end = u8_at(v, 0) != 0; break;
    case 0x260A: p.ilvl = u8_at(v, 0); break;
    case 0x2640: p.outline = u8_at(v, 0); break;
    case 0x460B: p.ilfo = i16(u16_at(v, 0)); break;
    case 0xD608:
      p.cell_bounds = cell_bounds(v);
      p.cell_vmerge = cell_vmerge(v, 20);
      break;
    case 0x6645:
    case 0x6646: {
      // These opcodes point at a further grpprl in the data stream, stored after a u16 length. It
      // is followed one level deep only; otherwise a block that refers to itself would recurse
      // without end.
      if (nested) break;
      uint64_t off = u32_at(v, 0);
      if (off + 2 > data.size()) break;
      uint64_t len = u16_at(data, off);
      std::string_view g = slice(data, off + 2, len);
      // A block the stream does not hold in full is ignored whole, not applied in part.
      if (g.size() != len) break;
      walk_grpprl(g, false, true, [&](uint16_t o, std::string_view w) { para_sprm(o, w, data, false, true, p); });
      break;
    }
    default: break;
  }
}

}  // namespace

void for_each_sprm(std::string_view grpprl, bool word6, const std::function<void(uint16_t, std::string_view)>& f) {
  // With para false, 0xD608 is sized by a one-byte length like other variable operands, so this
  // walk suits character modifiers.
  walk_grpprl(grpprl, word6, false, f);
}

void apply_char_sprms(std::string_view grpprl, bool word6, CharProps& c) {
  // Modifiers are applied in order onto what c already holds: the last one for a property wins,
  // and properties not mentioned keep their value.
  walk_grpprl(grpprl, word6, false, [&](uint16_t op, std::string_view v) {
    if (word6) {
      switch (op) {
        case 65: c.deleted = u8_at(v, 0) == 1; break;
        case 66: c.inserted = u8_at(v, 0) == 1; break;
        case 68:
          if (v.size() >= 5) c.picture_location = static_cast<int32_t>(u32_at(v, 1));
          break;
        case 85:
        case 86: {
          uint8_t b = u8_at(v, 0);
          uint8_t& toggle = op == 85 ? c.bold_toggle : c.italic_toggle;
          bool& flag = op == 85 ? c.bold : c.italic;
          // 128 and 129 are relative to the style, so they are recorded in the toggle and leave
          // the flag alone. Other values set the flag outright, true only for 1.
          if (b == 128)
            toggle = 0;
          else if (b == 129)
            toggle = 1;
          else
            flag = b == 1;
          break;
        }
        case 93: c.ascii_font = u16_at(v, 0); break;
        default: break;
      }
      return;
    }
    switch (op) {
      case 0x0800: c.deleted = u8_at(v, 0) == 1; break;
      case 0x0801: c.inserted = u8_at(v, 0) == 1; break;
      // The high bit is masked off, so 0x81 sets the flag as 1 does, and 0x80 clears it as 0 does.
      // No toggle is recorded in this format.
      case 0x0835: c.bold = (u8_at(v, 0) & 0x7F) == 1; break;
      case 0x0836: c.italic = (u8_at(v, 0) & 0x7F) == 1; break;
      case 0x4A4F: c.ascii_font = u16_at(v, 0); break;
      case 0x4A51: c.other_font = u16_at(v, 0); break;
      case 0x6A03: c.picture_location = static_cast<int32_t>(u32_at(v, 0)); break;
      case 0x6A09: c.symbol = std::pair<uint16_t, uint16_t>{u16_at(v, 0), u16_at(v, 2)}; break;
      default: break;
    }
  });
}

void apply_para_sprms(std::string_view grpprl, std::string_view data, bool word6, ParaProps& p) {
  walk_grpprl(grpprl, word6, true, [&](uint16_t op, std::string_view v) { para_sprm(op, v, data, word6, false, p); });
}

CharProps chp_at(const CfbStreamView& word, std::string_view plc, uint64_t fc, bool word6, ChpCache& cache) {
  // The cache holds one run and is keyed by file position only, so a cache must not be shared
  // between different streams or bin tables.
  if (fc >= cache.first && fc < cache.lim) return cache.props;
  // The defaults are cached for this single position before anything is read, so each early return
  // leaves a valid entry. A run that is found widens the range to its own limits.
  cache.first = fc;
  cache.lim = fc + 1;
  cache.props = CharProps{};
  std::string_view page = fkp_page(word, plc, fc, word6);
  if (page.size() != 512) return cache.props;
  uint64_t crun = u8_at(page, 511);
  // The last byte of the page is the run count. The positions and offset bytes take 5 * crun + 4
  // bytes and must end before it: 101 runs take 509 and fit, 102 would take 514.
  if (crun == 0 || crun >= 102 || 5 * crun + 4 > 511) return cache.props;
  for (uint64_t i = 0; i < crun; ++i) {
    uint64_t a = u32_at(page, 4 * i), b = u32_at(page, 4 * (i + 1));
    if (a <= fc && fc < b) {
      cache.first = a;
      cache.lim = b;
      // Offsets are stored halved, so 200 means byte 400 of the page. Zero means the run has no
      // modifiers and keeps the defaults.
      uint64_t off = uint64_t{u8_at(page, 4 * (crun + 1) + i)} * 2;
      if (off != 0 && off < 512) {
        uint64_t cb = u8_at(page, off);
        std::string_view g = page.substr(off + 1, std::min<uint64_t>(cb, 512 - (off + 1)));
        apply_char_sprms(g, word6, cache.props);
      }
      return cache.props;
    }
  }
  return cache.props;
}

ParaProps pap_at(const CfbStreamView& word, std::string_view plc, std::string_view data, uint64_t fc, bool word6) {
  ParaProps p;
  std::string_view page = fkp_page(word, plc, fc, word6);
  if (page.size() != 512) return p;
  uint64_t cpara = u8_at(page, 511);
  const uint64_t bx = word6 ? 7 : 13;
  // Each paragraph costs 4 bytes of position and a 7 or 13 byte entry, whose first byte is the
  // halved offset. That allows up to 46 paragraphs on a Word 6 page and 29 on a Word 97 page.
  if (cpara == 0 || 4 * (cpara + 1) + bx * cpara >= 512) return p;
  for (uint64_t i = 0; i < cpara; ++i) {
    uint64_t a = u32_at(page, 4 * i), b = u32_at(page, 4 * (i + 1));
    if (!(a <= fc && fc < b)) continue;
    uint64_t off = uint64_t{u8_at(page, 4 * (cpara + 1) + bx * i)} * 2;
    if (off == 0 || off >= 512) return p;
    uint64_t cb = u8_at(page, off), start = off + 1, len = 0;
    if (cb != 0) {
      // The size counts two-byte words. In Word 97 it includes the size byte itself, so 10 means
      // 19 bytes follow. A zero there moves the count to the next byte, and the data starts one
      // byte later.
      len = word6 ? 2 * cb : 2 * cb - 1;
    } else {
      len = 2 * uint64_t{u8_at(page, off + 1)};
      start = off + 2;
    }
    if (start >= 512) return p;
    std::string_view papx = page.substr(start, std::min<uint64_t>(len, 512 - start));
    if (papx.size() < 2) return p;
    // The style index comes first and the modifiers after it, so a Word 6 modifier that changes
    // the style takes effect over it.
    p.istd = u16_at(papx, 0);
    apply_para_sprms(papx.substr(2), data, word6, p);
    return p;
  }
  return p;
}

// ----- Styles

std::vector<const Style*> style_chain(const std::vector<Style>& styles, uint16_t istd) {
  std::vector<const Style*> out;
  uint64_t at = istd;
  // The chain runs from the style itself towards its base. The limit of ten ends loops among
  // styles, and a base of 4095 or the style itself ends it early. The pointers refer into styles,
  // which must outlive them unchanged.
  while (out.size() < 10 && at < styles.size()) {
    const Style& s = styles[at];
    out.push_back(&s);
    if (s.istd_base == 4095 || s.istd_base == at) break;
    at = s.istd_base;
  }
  return out;
}

bool style_toggle(const std::vector<Style>& styles, uint16_t istd, bool bold) {
  bool r = false;
  for (const Style* s : style_chain(styles, istd)) {
    const auto& v = bold ? s->bold : s->italic;
    if (!v) continue;
    // An absolute 0 or 1 settles the result, inverted if an odd number of 129s came before it. A
    // style with 129 on a base with 1 gives false. Other values, such as 128, pass the question on
    // to the base.
    if (*v == 0) return r;
    if (*v == 1) return !r;
    if (*v == 129) r = !r;
  }
  return r;
}

std::optional<uint8_t> style_heading_level(const std::vector<Style>& styles, uint16_t istd) {
  for (const Style* s : style_chain(styles, istd)) {
    if (s->sti == 62) return 1;
    // Id 62 takes level 1, so ids 1 to 9 become levels 2 to 10. At each style the id is tried
    // before the outline level, where 0 likewise gives 2; an outline of 9 or more ends the search
    // without a heading.
    if (s->sti >= 1 && s->sti <= 9) return static_cast<uint8_t>(s->sti + 1);
    if (s->outline) {
      if (*s->outline < 9) return static_cast<uint8_t>(*s->outline + 2);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<Style> read_style_sheet(std::string_view st, bool word6) {
  std::vector<Style> out;
  if (st.size() < 4) return out;
  uint64_t cb_stshi = u16_at(st, 0), cstd = u16_at(st, 2);
  uint64_t base_size = st.size() <= 5 ? 10 : u16_at(st, 4);
  uint64_t at = 2 + cb_stshi;
  for (uint64_t istd = 0; istd < cstd; ++istd) {
    if (at + 2 > st.size()) break;
    uint64_t cb = u16_at(st, at);
    Style s;
    std::string_view std_bytes = slice(st, at + 2, cb);
    bool fits = std_bytes.size() == cb;
    if (fits && cb >= 2) s.sti = u16_at(std_bytes, 0) & 0x0FFF;
    uint8_t stk = 0;
    if (fits && cb >= 4) {
      // The low four bits are the kind and the upper twelve the base style: 0x0101 is kind 1 based
      // on style 16.
      uint16_t w = u16_at(std_bytes, 2);
      stk = w & 0x0F;
      s.istd_base = w >> 4;
    }
    if (fits && stk == 1) {
      if (!word6 && cb >= base_size + 2) {
        uint64_t count = u16_at(std_bytes, base_size);
        // Skips the name: a u16 count, its characters and a two-byte terminator, from an even
        // offset. Base size 10 and 6 characters put the paragraph block at 26.
        uint64_t upx = ((base_size + 1) & ~uint64_t{1}) + 4 + 2 * count;
        uint64_t len = u16_at(std_bytes, upx);
        if (upx + 2 <= cb && len <= cb - (upx + 2) && len > 1) {
          ParaProps p;
          // The block's length includes a leading two-byte style index, so the modifiers start
          // after it and are len - 2 long. The test for len > 1 keeps that from wrapping.
          apply_para_sprms(std_bytes.substr(upx + 4, len - 2), {}, false, p);
          s.ilfo = p.ilfo;
          s.ilvl = p.ilvl;
          s.outline = p.outline;
        }
      } else if (word6 && cb > base_size) {
        uint64_t name_len = u8_at(std_bytes, base_size);
        auto even = [](uint64_t v) { return (v + 1) & ~uint64_t{1}; };
        // The block is looked for both with and without a terminator byte after the name. The two
        // offsets differ only when rounding does not merge them: base size 8 and a 5-byte name
        // give 16 and 14. The one whose style index matches this entry is taken, else the first.
        uint64_t first = even(base_size + 1 + name_len + 1), second = even(base_size + 1 + name_len);
        auto qualifies = [&](uint64_t upx) {
          uint64_t len = u16_at(std_bytes, upx);
          return len > 1 && upx + 2 + len <= cb && u16_at(std_bytes, upx + 2) == istd;
        };
        uint64_t upx = qualifies(first) ? first : qualifies(second) ? second : first;
        uint64_t len = u16_at(std_bytes, upx);
        if (upx + 2 + len <= cb) {
          if (len > 2) {
            ParaProps p;
            apply_para_sprms(std_bytes.substr(upx + 4, len - 2), {}, true, p);
            s.anld = p.anld;
            s.nlvl_anm = p.nlvl_anm;
          }
          uint64_t chpx = even(upx + 2 + len);
          uint64_t clen = u16_at(std_bytes, chpx);
          std::string_view g = slice(std_bytes, chpx + 2, clen);
          walk_grpprl(g, true, false, [&](uint16_t op, std::string_view v) {
            // The raw operand is kept, since style_toggle needs to tell 0, 1 and 129 apart.
            if (op == 85) s.bold = u8_at(v, 0);
            if (op == 86) s.italic = u8_at(v, 0);
          });
        }
      }
    }
    // Every entry is pushed, even an empty or truncated one, because other code finds styles by
    // their index in this vector.
    out.push_back(std::move(s));
    // Entries start on even offsets: one at 20 with 33 bytes is followed by the next at 56.
    at = (at + 2 + cb + 1) & ~uint64_t{1};
  }
  return out;
}

void clear_style_outline_levels(std::vector<Style>& styles) {
  // After this, style_heading_level can go by the style ids alone.
  for (auto& s : styles) s.outline.reset();
}

std::vector<std::string> read_font_names(std::string_view t) {
  std::vector<std::string> out;
  if (t.size() < 4) return out;
  uint64_t count = u16_at(t, 0), extra = u16_at(t, 2), at = 4;
  // A leading 0xFFFF marks the layout in which the count and the extra size each sit one field
  // later.
  if (count == 0xFFFF) {
    count = u16_at(t, 2);
    extra = u16_at(t, 4);
    at = 6;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (at >= t.size()) break;
    uint64_t f = u8_at(t, at);
    std::string_view e = slice(t, at, 1 + f);
    if (e.size() != 1 + f) break;
    std::string name;
    // The name starts 40 bytes into the entry, counting its length byte, and ends at a zero unit.
    // A shorter entry still adds an empty name, which keeps the later font indices right.
    for (uint64_t k = 40; k + 2 <= e.size(); k += 2) {
      char32_t u = u16_at(e, k);
      if (u == 0) break;
      if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
      base::utf8::append(name, u);
    }
    out.push_back(std::move(name));
    at += 1 + f + extra;
  }
  return out;
}

// ----- List tables

ListTables read_list_tables(std::string_view lst, uint32_t lcb_lst, std::string_view lfo) {
  ListTables t;
  uint64_t clst = lst.size() < 2 ? 0 : u16_at(lst, 0);
  std::vector<std::pair<int32_t, uint64_t>> heads;  // lsid, levels
  for (uint64_t i = 0; i < clst && 6 + 28 * i <= lst.size(); ++i) {
    uint64_t at = 2 + 28 * i;
    // Bit 0 of byte 26 marks a list with one level; others have nine. The number matters because
    // it tells how many level records to consume for this list.
    bool simple = at + 26 < lst.size() && (u8_at(lst, at + 26) & 1) != 0;
    heads.emplace_back(static_cast<int32_t>(u32_at(lst, at)), simple ? 1 : 9);
  }
  uint64_t at = std::max<uint64_t>(lcb_lst, 2 + 28 * clst);
  // Levels lie back to back in list order with no offsets to find them by. Once one is cut off the
  // rest cannot be located, so reading stops and the incomplete list is not stored.
  for (const auto& [lsid, count] : heads) {
    std::vector<Level> levels;
    bool dropped = false;
    for (uint64_t k = 0; k < count; ++k) {
      if (at + 5 > lst.size()) {
        dropped = true;
        break;
      }
      Level lv;
      lv.start = static_cast<int32_t>(u32_at(lst, at));
      lv.nfc = u8_at(lst, at + 4);
      uint64_t chpx = u8_at(lst, at + 24), papx = u8_at(lst, at + 25);
      // A level has 28 fixed bytes, then papx and chpx bytes of formatting, then a counted text.
      // Sizes 8 and 4 put the count at at + 40.
      uint64_t text = at + 28 + papx + chpx;
      uint64_t n = u16_at(lst, text);
      uint64_t pos = text + 2;
      bool literal_open = false;
      for (uint64_t u = 0; u < n && pos + 2 <= lst.size(); ++u, pos += 2) {
        char32_t c = u16_at(lst, pos);
        // Units below 9 stand for the number of that level, and the text between them is gathered
        // into one string. The units 0, '.', 1, ')' become four pieces: 0, ".", 1 and ")".
        if (c < 9) {
          lv.pieces.emplace_back(static_cast<uint8_t>(c));
          literal_open = false;
        } else if (c < 0xD800 || c > 0xDFFF) {
          if (!literal_open) lv.pieces.emplace_back(std::string{});
          literal_open = true;
          base::utf8::append(std::get<std::string>(lv.pieces.back()), c);
        }
      }
      at = pos;
      levels.push_back(std::move(lv));
    }
    if (dropped) break;
    t.lists[lsid] = std::move(levels);
  }
  uint64_t nlfo = lfo.size() < 4 ? 0 : u32_at(lfo, 0);
  // Records of 16 bytes follow a four-byte count, and only the list id at the front of each is
  // kept, in file order. The third is read at 36.
  for (uint64_t j = 0; j < nlfo && 16 * j + 8 <= lfo.size(); ++j)
    t.overrides.push_back(static_cast<int32_t>(u32_at(lfo, 4 + 16 * j)));
  return t;
}

}  // namespace vellith::doc
