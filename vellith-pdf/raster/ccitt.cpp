/*
 * Decodes CCITT fax data into packed one-bit rows, top row first. decode_ccitt_fax drives the rows
 * and passes one Reader through every step, so each step starts at the bit where the one before it
 * stopped. A row begins all white and the 1-D and 2-D decoders do nothing to it but clear bits for
 * black runs, so a damaged or cut row keeps what was decoded and stays white after it. The 2-D
 * decoder finds its colour changes relative to a reference row, so rows have to be decoded in
 * order. Run lengths come from two lookup tables, one for each colour, built on first use.
 */
#include "vellith-pdf/raster/ccitt.h"

#include <algorithm>
#include <cstring>

namespace vellith::pdf::raster {

namespace {

// One code word, spelled in '0' and '1' characters with the first bit of the stream on the left. A
// run below 64 completes a run; larger ones are multiples of 64 that add to the codes after them,
// and read_run depends on that split.
struct Code {
  const char* bits;
  int run;
};

// ITU-T T.4 run-length codes: terminating, make-up, and the shared extended make-up codes.
constexpr Code kWhite[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728}};
constexpr Code kBlack[] = {{"0000110111", 0},
                           {"010", 1},
                           {"11", 2},
                           {"10", 3},
                           {"011", 4},
                           {"0011", 5},
                           {"0010", 6},
                           {"00011", 7},
                           {"000101", 8},
                           {"000100", 9},
                           {"0000100", 10},
                           {"0000101", 11},
                           {"0000111", 12},
                           {"00000100", 13},
                           {"00000111", 14},
                           {"000011000", 15},
                           {"0000010111", 16},
                           {"0000011000", 17},
                           {"0000001000", 18},
                           {"00001100111", 19},
                           {"00001101000", 20},
                           {"00001101100", 21},
                           {"00000110111", 22},
                           {"00000101000", 23},
                           {"00000010111", 24},
                           {"00000011000", 25},
                           {"000011001010", 26},
                           {"000011001011", 27},
                           {"000011001100", 28},
                           {"000011001101", 29},
                           {"000001101000", 30},
                           {"000001101001", 31},
                           {"000001101010", 32},
                           {"000001101011", 33},
                           {"000011010010", 34},
                           {"000011010011", 35},
                           {"000011010100", 36},
                           {"000011010101", 37},
                           {"000011010110", 38},
                           {"000011010111", 39},
                           {"000001101100", 40},
                           {"000001101101", 41},
                           {"000011011010", 42},
                           {"000011011011", 43},
                           {"000001010100", 44},
                           {"000001010101", 45},
                           {"000001010110", 46},
                           {"000001010111", 47},
                           {"000001100100", 48},
                           {"000001100101", 49},
                           {"000001010010", 50},
                           {"000001010011", 51},
                           {"000000100100", 52},
                           {"000000110111", 53},
                           {"000000111000", 54},
                           {"000000100111", 55},
                           {"000000101000", 56},
                           {"000001011000", 57},
                           {"000001011001", 58},
                           {"000000101011", 59},
                           {"000000101100", 60},
                           {"000001011010", 61},
                           {"000001100110", 62},
                           {"000001100111", 63},
                           {"0000001111", 64},
                           {"000011001000", 128},
                           {"000011001001", 192},
                           {"000001011011", 256},
                           {"000000110011", 320},
                           {"000000110100", 384},
                           {"000000110101", 448},
                           {"0000001101100", 512},
                           {"0000001101101", 576},
                           {"0000001001010", 640},
                           {"0000001001011", 704},
                           {"0000001001100", 768},
                           {"0000001001101", 832},
                           {"0000001110010", 896},
                           {"0000001110011", 960},
                           {"0000001110100", 1024},
                           {"0000001110101", 1088},
                           {"0000001110110", 1152},
                           {"0000001110111", 1216},
                           {"0000001010010", 1280},
                           {"0000001010011", 1344},
                           {"0000001010100", 1408},
                           {"0000001010101", 1472},
                           {"0000001011010", 1536},
                           {"0000001011011", 1600},
                           {"0000001100100", 1664},
                           {"0000001100101", 1728}};
constexpr Code kExtended[] = {{"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
                              {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
                              {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
                              {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
                              {"000000011111", 2560}};

// Codes by length: lookup[len] holds (value, run) pairs of that length.
struct Table {
  // Indexed directly by code length, so 14 slots cover lengths up to 13, the longest code in the
  // tables. A longer code would need a larger array here and a higher bound in read_run_code.
  std::vector<std::pair<uint32_t, int>> by_len[14];
  // Turns each text code into a number. Length has to stay part of the key because leading zeros
  // vanish in the value: white 0111 (run 2) and 00111 (run 10) both become 7, but land in slots 4
  // and 5.
  explicit Table(const Code* codes, size_t n) {
    auto add = [&](const Code& c) {
      size_t len = std::strlen(c.bits);
      uint32_t v = 0;
      for (size_t i = 0; i < len; ++i) v = (v << 1) | static_cast<uint32_t>(c.bits[i] - '0');
      by_len[len].push_back({v, c.run});
    };
    for (size_t i = 0; i < n; ++i) add(codes[i]);
    // The extended make-up codes mean the same in both colours, so each table gets its own copy.
    for (const auto& c : kExtended) add(c);
  }
};

// The function-local static is built on the first call, and the language makes that initialisation
// safe when several threads arrive together.
const Table& white_table() {
  static const Table t(kWhite, std::size(kWhite));
  return t;
}
const Table& black_table() {
  static const Table t(kBlack, std::size(kBlack));
  return t;
}

// Bit cursor over the data, most significant bit of each byte first. pos counts bits and may be
// set beyond the end; ended, bit and peek all treat such a position as the end of the data.
struct Reader {
  std::string_view d;
  uint64_t pos = 0;
  bool ended() const { return pos >= d.size() * 8; }
  int bit() {
    if (ended()) return -1;
    int b = (static_cast<uint8_t>(d[pos >> 3]) >> (7 - (pos & 7))) & 1;
    ++pos;
    return b;
  }
  // Looks at an absolute bit position without moving pos, which lets eol_search and the alignment
  // check scan ahead and then decide whether to consume.
  int peek(uint64_t at) const {
    if (at >= d.size() * 8) return -1;
    return (static_cast<uint8_t>(d[at >> 3]) >> (7 - (at & 7))) & 1;
  }
};

// One code of the table; -1 when none matches before the table or the data runs out.
int read_run_code(Reader& r, const Table& t) {
  // Grows the code one bit at a time and looks it up among codes of that length. No code is a
  // prefix of another, so the first match is the right one: white 0111 gives 0, 1, 3, 7 and
  // matches at length 4 as run 2. A failed lookup has already consumed up to 13 bits.
  uint32_t acc = 0;
  for (int len = 1; len < 14; ++len) {
    int b = r.bit();
    if (b < 0) return -1;
    acc = (acc << 1) | static_cast<uint32_t>(b);
    for (const auto& [v, run] : t.by_len[len])
      if (v == acc) return run;
  }
  return -1;
}

// A whole run (make-up codes up to a terminating one); -1 when unreadable, -2 when too long.
int64_t read_run(Reader& r, const Table& t, uint64_t columns) {
  // A white run of 200 arrives as 192 (010111) then 8 (10011). A run of exactly 64 still needs the
  // terminating code for 0 after it.
  int64_t sum = 0;
  while (true) {
    int c = read_run_code(r, t);
    if (c < 0) return -1;
    sum += c;
    // Checked after each code, so a long chain of make-up codes stops as soon as it passes the row
    // width and the sum cannot overflow.
    if (static_cast<uint64_t>(sum) > columns) return -2;
    if (c < 64) return sum;
  }
}

// Skips an end-of-line code at the position; false when the data has ended.
bool eol_search(Reader& r) {
  // Counts zeros up to the next 1 bit. An end-of-line code is at least 11 zeros and a 1, and extra
  // zeros before it are absorbed as fill. No run code in the tables starts with more than seven
  // zeros, so a shorter count means row data and the position is put back. If nothing but zeros
  // remains, the result is false and pos does not move.
  uint64_t start = r.pos, p = start;
  int zeros = 0;
  while (true) {
    int b = r.peek(p);
    if (b < 0) return false;
    ++p;
    if (b == 1) break;
    ++zeros;
  }
  if (zeros >= 11)
    r.pos = p;
  else
    r.pos = start;
  return true;
}

// One row of pixels, most significant bit leftmost, where 1 is white and 0 is black. Bits past
// columns are padding: fill_black never reaches them, so they stay at their initial value while
// decoding.
struct Row {
  std::vector<uint8_t> bytes;
  uint64_t columns;
  int bit(int64_t i) const { return (bytes[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1; }
  // Paints the half-open range from..to. Clamping here lets callers pass the -1 that stands before
  // the first pixel, or an end beyond the row. For 3..20 it clears bits 3 to 7 singly, byte 1
  // whole, then bits 16 to 19 singly.
  void fill_black(int64_t from, int64_t to) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(columns));
    for (int64_t i = from; i < to;) {
      if ((i & 7) == 0 && i + 8 <= to) {
        bytes[static_cast<size_t>(i >> 3)] = 0;
        i += 8;
      } else {
        bytes[static_cast<size_t>(i >> 3)] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        ++i;
      }
    }
  }
  // First position from `start` whose bit equals `value`; columns when none.
  int64_t next_change(int64_t start, int value) const {
    int64_t i = std::max<int64_t>(start, 0), n = static_cast<int64_t>(columns);
    // A byte made up wholly of the other colour cannot hold the wanted bit, so it is skipped in
    // one step. The jump may carry i past the row end, which is why the result after the loop is n
    // and not i.
    uint8_t skip = value ? 0x00 : 0xFF;
    while (i < n) {
      if ((i & 7) == 0 && bytes[static_cast<size_t>(i >> 3)] == skip) {
        i += 8;
        continue;
      }
      if (bit(i) == value) return i;
      ++i;
    }
    return n;
  }
};

// Alternates white and black runs, starting with white; a row that begins black therefore opens
// with a white run of 0. Stops at the row width or at the end of the data.
void decode_1d(Reader& r, Row& row) {
  int64_t pos = 0;
  bool white = true;
  const int64_t n = static_cast<int64_t>(row.columns);
  while (pos < n && !r.ended()) {
    int64_t run = read_run(r, white ? white_table() : black_table(), row.columns);
    // An overlong run abandons the row where it stands, without the search for a 1 bit made below
    // for an unreadable code.
    if (run == -2) return;
    if (run < 0) {
      while (true) {  // resynchronise after the next 1 bit
        int b = r.bit();
        // Leaves on a 1 bit and also on -1, so the loop ends when the data runs out.
        if (b != 0) break;
      }
      return;
    }
    if (!white) row.fill_black(pos, pos + run);
    // The last run may carry pos past the row width; fill_black has clamped the painting and the
    // loop condition ends the row.
    pos += run;
    white = !white;
  }
}

// b1, b2 of the reference row for a0 and the coding colour (1 white, 0 black).
std::pair<int64_t, int64_t> reference_changes(const Row& ref, int64_t a0, int colour) {
  const int64_t n = static_cast<int64_t>(ref.columns);
  // The position before the first pixel counts as white. Otherwise a0 must lie inside the row,
  // which decode_2d ensures by returning once a position reaches the width.
  int c = a0 < 0 ? 1 : ref.bit(a0);
  int64_t b1 = ref.next_change(a0 + 1, 1 - c);
  // b1 has to be a change to the colour opposite the coding colour. When the reference pixel at a0
  // already differs from the coding colour, the first change found leads to the coding colour
  // itself, so the next one is taken. With an 8-pixel reference WWWBBWWW, a0 = 2 and black coding,
  // the change at 3 is passed over and b1 is 5.
  if (colour != c && b1 < n) b1 = ref.next_change(b1 + 1, c);
  // b2 is the next change after b1, or the row width when there is none. For WWWBBWWW at the row
  // start, with white coding, the pair is 3 and 5.
  int64_t b2 = b1 < n ? ref.next_change(b1 + 1, ref.bit(b1) ^ 1) : n;
  return {b1, b2};
}

void decode_2d(Reader& r, Row& row, const Row& ref) {
  // a0 is the position decoded so far. It starts at -1, before the first pixel, so that a change
  // at pixel 0 of the reference row can still be found as b1.
  int64_t a0 = -1;
  int colour = 1;  // 1 white
  const int64_t n = static_cast<int64_t>(row.columns);
  while (!r.ended()) {
    // Mode code.
    uint64_t start = r.pos;
    int b = r.bit();
    if (b < 0) return;
    // The mode code is read bit by bit as a prefix tree, and 100 lies outside the real offsets of
    // -3 to 3. For example, 010 gives b = 0, b2 = 1, b3 = 0 and so an offset of -1.
    int vertical = 100;  // offset, 100 = not vertical
    bool horizontal = false, pass = false;
    if (b == 1) {
      vertical = 0;
    } else {
      int b2 = r.bit(), b3 = r.bit();
      if (b2 < 0 || b3 < 0) return;
      if (b2 == 1)
        vertical = b3 ? 1 : -1;  // 011 VR1, 010 VL1
      else if (b3 == 1)
        horizontal = true;  // 001
      else {
        int b4 = r.bit();
        if (b4 < 0) return;
        if (b4 == 1)
          pass = true;  // 0001
        else {
          int b5 = r.bit(), b6 = r.bit();
          if (b5 < 0 || b6 < 0) return;
          if (b5 == 1)
            vertical = b6 ? 2 : -2;  // 000011 / 000010
          else {
            int b7 = r.bit();
            if (b7 < 0) return;
            if (b6 == 1)
              vertical = b7 ? 3 : -3;  // 0000011 / 0000010
            else if (b7 == 1) {        // 0000001xxx extension: skip it
              // Seven bits are already consumed, so this steps over the three extension bits. a0
              // and the colour stay as they were, and the row goes on with the next mode code.
              r.pos += 3;
              continue;
            } else {  // 0000000: an end-of-line code
              // The whole end-of-line code is 12 bits, counted from where this mode code began.
              // The row ends here and its remaining pixels stay white.
              r.pos = start + 12;
              return;
            }
          }
        }
      }
    }
    if (vertical != 100) {
      auto [b1, b2_] = reference_changes(ref, a0, colour);
      (void)b2_;
      // The colour change lies at b1 shifted by the offset: with b1 = 5 and an offset of -1, the
      // current run ends before pixel 4.
      int64_t a1 = b1 + vertical;
      if (colour == 0) row.fill_black(a0, a1);
      if (a1 >= n) return;
      colour ^= 1;
      // A change that does not move forward ends the row, so a0 strictly increases from one
      // vertical code to the next.
      if (a1 <= a0) return;
      a0 = a1;
    } else if (horizontal) {
      int64_t r1 = read_run(r, colour ? white_table() : black_table(), row.columns);
      if (r1 < 0) return;
      int64_t r2 = read_run(r, colour ? black_table() : white_table(), row.columns);
      if (r2 < 0) return;
      // Runs are measured from pixel 0 at the row start, not from -1; without the max, a first run
      // of 5 would end at 4. Each run is at most the row width.
      int64_t a1 = std::max<int64_t>(a0, 0) + r1, a2 = a1 + r2;
      if (colour == 0)
        row.fill_black(a0, a1);
      else
        row.fill_black(a1, a2);
      if (a2 >= n) return;
      // Two runs bring the coding back to the colour it had, so colour is not flipped here.
      a0 = a2;
    } else if (pass) {
      auto [b1, b2] = reference_changes(ref, a0, colour);
      (void)b1;
      // A pass skips a run of the reference row that has no counterpart here: the current run
      // continues to b2 with its colour unchanged, and its end comes from a later code.
      if (colour == 0) row.fill_black(a0, b2);
      if (b2 >= n || r.ended()) return;
      a0 = b2;
    }
  }
}

}  // namespace

// Returns exactly height entries. Those past the row limit or past the end of the data stay
// nullopt, so a caller can tell a row that was not decoded from a blank one.
std::vector<std::optional<std::vector<uint8_t>>> decode_ccitt_fax(std::string_view data, const CcittOptions& opt_in,
                                                                  uint64_t height) {
  CcittOptions opt = opt_in;
  opt.columns = std::clamp<uint64_t>(opt.columns, 1, 65535);
  std::vector<std::optional<std::vector<uint8_t>>> out(height);
  // Rows are padded to whole 32-bit words: 1700 columns need 54 words, so 216 bytes.
  const size_t row_bytes = 4 * ((opt.columns + 31) / 32);
  // The row count in the options can lower the number of rows decoded but not raise it above
  // height.
  uint64_t limit = (opt.rows != 0 && opt.rows <= height) ? opt.rows : height;
  Reader r{data};
  // The first 2-D row has no row above it, so it is coded against an all-white one.
  Row ref{std::vector<uint8_t>(row_bytes, 0xFF), opt.columns};
  bool align = opt.encoded_byte_align;
  for (uint64_t j = 0; j < height; ++j) {
    if (j >= limit || r.ended()) break;
    if (!eol_search(r)) break;
    Row row{std::vector<uint8_t>(row_bytes, 0xFF), opt.columns};
    // Negative k means 2-D rows throughout, positive k a tag bit before each row choosing 1-D (1)
    // or 2-D (0), and zero 1-D throughout. With k above zero a 1-D row also becomes the reference,
    // since a 2-D row may follow it.
    if (opt.k < 0) {
      decode_2d(r, row, ref);
      ref = row;
    } else if (opt.k > 0) {
      int tag = r.bit();
      if (tag == 1)
        decode_1d(r, row);
      else if (tag == 0)
        decode_2d(r, row, ref);
      ref = row;
    } else {
      decode_1d(r, row);
    }
    // When no 1 bit is left there is nothing more to decode, so the position moves to the end and
    // the next pass of the loop stops.
    if (opt.end_of_line && !r.ended())
      if (!eol_search(r)) r.pos = data.size() * 8;
    // Moves to the next byte boundary only when the bits in between are all zero; from bit 13,
    // bits 13 to 15 are checked before going to 16. A 1 among them means the rows are not really
    // padded, so alignment is turned off for the rest of the data.
    if (align && !r.ended() && (r.pos & 7) != 0) {
      uint64_t boundary = (r.pos + 7) & ~uint64_t{7};
      bool zeros = true;
      for (uint64_t p = r.pos; p < boundary; ++p)
        if (r.peek(p) == 1) zeros = false;
      if (zeros)
        r.pos = boundary;
      else
        align = false;
    }
    // Inverts after the reference copy was taken, because the 2-D decoder needs 1 to mean white
    // there. The padding bits at the row end are inverted as well.
    if (opt.black_is_1)
      for (auto& b : row.bytes) b = static_cast<uint8_t>(~b);
    out[j] = std::move(row.bytes);
  }
  return out;
}

}  // namespace vellith::pdf::raster
