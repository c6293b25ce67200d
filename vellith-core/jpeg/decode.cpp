// JPEG stream decoding: the marker loop, frame and scan headers, tables, and the Huffman
// entropy decoding of sequential and progressive scans (ITU-T T.81).
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "vellith-core/jpeg/decoder.h"
#include "vellith-core/jpeg/jpeg.h"

namespace vellith {
namespace jpeg_detail {

const std::array<std::uint8_t, 64> kZigzagToNatural = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

using Fail = std::unexpected<JpegError>;
Fail corrupt(const char* m) { return Fail(JpegError{JpegErrorKind::Corrupt, m}); }
Fail unsupported(const char* m) { return Fail(JpegError{JpegErrorKind::Unsupported, m}); }

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// Entropy-coded data as bits: stuffed zero bytes removed; a marker (or the end of the data)
// stops it, and from then on it yields zero bits. It notes when a read needed more bits than
// the data held ("starved"): the decoder then stops decoding units until a restart marker, as
// the reference decoder does, instead of decoding the rest of the image from zero bits.
//
// The buffer holds 57 to 64 bits after a fill, enough for a code and its value together; runs
// of bytes without 0xFF are taken eight at a time.
class ScanBitReader {
 public:
  ScanBitReader(std::span<const std::uint8_t> data, std::size_t pos) : d_(data.data()), size_(data.size()), pos_(pos) {}

  // At least 32 bits buffered (zero bits past the data).
  void ensure32() {
    if (count_ < 32) fill();
  }
  std::uint32_t bits(unsigned n) {  // n <= 16
    if (n == 0) return 0;
    if (count_ < int(n)) fill();
    const auto v = static_cast<std::uint32_t>(buf_ >> (64 - n));
    take(n);
    return v;
  }
  std::uint32_t bit() { return bits(1); }
  // The next n bits (n <= 16) without taking them.
  std::uint32_t peek(unsigned n) {
    if (count_ < int(n)) fill();
    return static_cast<std::uint32_t>(buf_ >> (64 - n));
  }
  void skip(unsigned n) { take(n); }  // n bits already seen through peek
  void skip_bit() { bits(1); }

  bool starved() const { return starved_ || count_ < fake_; }
  bool at_end() const { return pos_ >= size_; }

  // Drops the buffered bits and moves past the next restart marker; finding one ends a
  // starved stretch.
  void restart() {
    starved_ = starved();
    buf_ = 0;
    count_ = 0;
    fake_ = 0;
    if (!at_marker_) {
      std::size_t i = pos_;
      while (i + 1 < size_ && !(d_[i] == 0xFF && d_[i + 1] >= 0x01 && d_[i + 1] <= 0xFE)) ++i;
      pos_ = i + 1 < size_ ? i : size_;
    }
    while (pos_ < size_ && d_[pos_] == 0xFF) ++pos_;
    if (pos_ < size_ && d_[pos_] >= 0xD0 && d_[pos_] <= 0xD7) {
      ++pos_;
      starved_ = false;
    }
    at_marker_ = false;
    ended_ = false;
  }

  // Where the marker loop goes on after the scan.
  std::size_t resume_position() const {
    if (at_marker_) return pos_;
    std::size_t i = pos_;
    while (i + 1 < size_ && !(d_[i] == 0xFF && d_[i + 1] >= 0x01 && d_[i + 1] <= 0xFE)) ++i;
    return i + 1 < size_ ? i : size_;
  }

 private:
  void take(unsigned n) {
    buf_ <<= n;
    count_ -= int(n);
  }

  void fill() {
    while (count_ <= 56) {
      if (at_marker_ || ended_) {
        // The rest are zero bits, already zero in the buffer; reading into them starves.
        fake_ += 64 - count_;
        count_ = 64;
        return;
      }
      if (size_ - pos_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, d_ + pos_, 8);
        const std::uint64_t x = ~w;  // a zero byte where the data has 0xFF
        if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
          const int n = (64 - count_) >> 3;
          w = __builtin_bswap64(w);
          if (n < 8) w &= ~std::uint64_t(0) << (64 - 8 * n);
          buf_ |= w >> count_;
          pos_ += std::size_t(n);
          count_ += 8 * n;
          return;
        }
      }
      if (pos_ >= size_) {
        ended_ = true;
        continue;
      }
      std::uint8_t b = d_[pos_];
      if (b == 0xFF) {
        if (pos_ + 1 >= size_) {
          ended_ = true;
          continue;
        }
        const std::uint8_t next = d_[pos_ + 1];
        if (next == 0xFF) {
          ++pos_;
          continue;
        }
        if (next != 0x00) {
          at_marker_ = true;
          continue;
        }
        pos_ += 2;
      } else {
        ++pos_;
      }
      buf_ |= std::uint64_t(b) << (56 - count_);
      count_ += 8;
    }
  }

  const std::uint8_t* d_;
  std::size_t size_, pos_;
  std::uint64_t buf_ = 0;
  int count_ = 0;
  int fake_ = 0;  // zero bits put in after the data ended, counted in count_ (the last ones)
  bool at_marker_ = false, ended_ = false;
  bool starved_ = false;
};

void build_table(HuffmanTable& t, const std::uint8_t* counts, const std::uint8_t* values, std::size_t n) {
  t = HuffmanTable{};
  std::copy(values, values + n, t.values.begin());
  t.count = n;
  std::int32_t code = 0, k = 0;
  for (int l = 1; l <= 16; ++l) {
    t.first_index[l] = k;
    t.first_code[l] = code;
    code += counts[l - 1];
    k += counts[l - 1];
    t.max_code[l] = counts[l - 1] ? code - 1 : -1;
    code <<= 1;
  }
  t.max_code[17] = std::numeric_limits<std::int32_t>::max();
  // The one-step table gives exactly what the bit-by-bit decode gives for codes up to 9 bits.
  for (std::uint32_t p = 0; p < 512; ++p) {
    for (int l = 1; l <= 9; ++l) {
      const auto c = static_cast<std::int32_t>(p >> (9 - l));
      if (c <= t.max_code[l]) {
        const std::int64_t index = std::int64_t(t.first_index[l]) + c - t.first_code[l];
        t.fast_length[p] = static_cast<std::uint8_t>(l);
        t.fast_symbol[p] = index >= 0 && std::size_t(index) < t.count ? t.values[std::size_t(index)] : 0;
        break;
      }
    }
  }
  // Codes with their value bits in HuffmanTable::kStepBits: the AC decode's one step.
  for (std::uint32_t p = 0; p < (1u << HuffmanTable::kStepBits); ++p) {
    for (unsigned l = 1; l <= HuffmanTable::kStepBits; ++l) {
      const auto c = static_cast<std::int32_t>(p >> (HuffmanTable::kStepBits - l));
      if (c > t.max_code[l]) continue;
      const std::int64_t index = std::int64_t(t.first_index[l]) + c - t.first_code[l];
      const std::uint8_t rs = index >= 0 && std::size_t(index) < t.count ? t.values[std::size_t(index)] : 0;
      const unsigned size = rs & 15;
      if (l + size > HuffmanTable::kStepBits) break;
      HuffmanTable::Step& step = t.ac_step[p];
      step.length = static_cast<std::uint8_t>(l + size);
      step.rs = rs;
      if (size != 0) {
        const auto v = static_cast<std::int32_t>((p >> (HuffmanTable::kStepBits - l - size)) & ((1u << size) - 1));
        step.value = static_cast<std::int16_t>(v < (1 << (size - 1)) ? v - (1 << size) + 1 : v);
      }
      break;
    }
  }
  t.defined = true;
}

std::uint8_t decode_symbol(ScanBitReader& r, const HuffmanTable& t) {
  const std::uint32_t p = r.peek(16);
  if (const unsigned l = t.fast_length[p >> 7]) {
    r.skip(l);
    return t.fast_symbol[p >> 7];
  }
  // A longer code: the first length from 10 on whose code is within its range, as taking bit
  // after bit finds it (no match takes 17 bits).
  unsigned l = 10;
  std::int32_t code = 0;
  for (; l <= 16; ++l) {
    code = static_cast<std::int32_t>(p >> (16 - l));
    if (code <= t.max_code[l]) break;
  }
  if (l > 16) {
    r.skip(16);
    r.skip_bit();
    return 0;
  }
  r.skip(l);
  const std::int64_t index = std::int64_t(t.first_index[l]) + code - t.first_code[l];
  return index >= 0 && std::size_t(index) < t.count ? t.values[std::size_t(index)] : 0;
}

// RECEIVE and EXTEND; a length above 16 (only bad DC tables give one) takes its bits and
// keeps the value of the last 16.
std::int32_t receive_extend(ScanBitReader& r, unsigned s) {
  if (s == 0) return 0;
  while (s > 16) {
    r.bits(std::min(16u, s - 16));
    s -= std::min(16u, s - 16);
  }
  const std::int32_t v = static_cast<std::int32_t>(r.bits(s));
  return v < (std::int32_t(1) << (s - 1)) ? v - (std::int32_t(1) << s) + 1 : v;
}

// One AC symbol and its value (0 for a size of 0).
inline std::uint8_t ac_symbol(ScanBitReader& r, const HuffmanTable& t, std::int32_t& value) {
  r.ensure32();
  if (const HuffmanTable::Step step = t.ac_step[r.peek(HuffmanTable::kStepBits)]; step.length != 0) {
    r.skip(step.length);
    value = step.value;
    return step.rs;
  }
  const std::uint8_t rs = decode_symbol(r, t);
  value = receive_extend(r, rs & 15u);
  return rs;
}

// One DC difference: its size category, then that many value bits.
inline std::int32_t dc_difference(ScanBitReader& r, const HuffmanTable& t) {
  r.ensure32();
  // Categories above 15 exist only in bad tables; the step table reads four bits of them.
  if (const HuffmanTable::Step step = t.ac_step[r.peek(HuffmanTable::kStepBits)]; step.length != 0 && step.rs < 16) {
    r.skip(step.length);
    return step.value;
  }
  return receive_extend(r, decode_symbol(r, t));
}

inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

struct Scan {
  std::vector<std::size_t> comps;  // indices into the frame's components
  unsigned ss = 0, se = 63, ah = 0, al = 0;
};

class StreamDecoder {
 public:
  StreamDecoder(JpegDecoder& d) : d_(d) {}

  std::expected<void, JpegError> run() {
    const auto* p = d_.data.data();
    const std::size_t n = d_.data.size();
    std::size_t pos = 0;
    while (pos + 1 < n && !(p[pos] == 0xFF && p[pos + 1] == 0xD8)) ++pos;
    if (n < 2 || pos + 1 >= n) return corrupt("no SOI");
    pos += 2;
    while (true) {
      while (pos < n && p[pos] != 0xFF) ++pos;
      while (pos < n && p[pos] == 0xFF) ++pos;
      if (pos >= n) break;
      const std::uint8_t m = p[pos++];
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
      if (m == 0xD9) break;
      if (pos + 2 > n) return corrupt("truncated");
      const std::uint32_t len = be16(p + pos);
      if (len < 2) return corrupt("segment length");
      if (pos + len > n) return corrupt("truncated segment");
      const std::span<const std::uint8_t> payload(p + pos + 2, len - 2);
      std::size_t next = pos + len;
      std::expected<void, JpegError> r;
      switch (m) {
        case 0xC0:
        case 0xC1:
        case 0xC2: r = frame(payload, m == 0xC2); break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF: return unsupported("lossless, hierarchical or arithmetic JPEG");
        case 0xC4: r = huffman_tables(payload); break;
        case 0xDA: {
          auto after = scan(payload, next);
          if (!after) return std::unexpected(after.error());
          next = *after;
          break;
        }
        case 0xDB: r = quant_tables(payload); break;
        case 0xDC: return unsupported("DNL");
        case 0xDD:
          if (payload.size() < 2) return corrupt("DRI");
          d_.restart_interval = be16(payload.data());
          break;
        case 0xE0:
          if (payload.size() >= 5 && std::memcmp(payload.data(), "JFIF\0", 5) == 0) d_.jfif_seen = true;
          break;
        case 0xEE:
          if (payload.size() >= 12 && std::memcmp(payload.data(), "Adobe", 5) == 0) {
            d_.adobe_seen = true;
            d_.adobe_transform = payload[11];
          }
          break;
        default: break;  // other segments carry nothing the decoder uses
      }
      if (!r) return r;
      pos = next;
    }
    if (!d_.frame_seen) return corrupt("no frame");
    return {};
  }

 private:
  std::expected<void, JpegError> frame(std::span<const std::uint8_t> s, bool progressive) {
    if (s.size() < 6) return corrupt("SOF");
    // One frame a stream, as the reference decoder holds: a second header would replace the
    // size that callers checked against their pixel budget.
    if (d_.frame_seen) return corrupt("two SOF markers");
    if (s[0] != 8) return unsupported("sample precision other than 8");
    const std::uint32_t y = be16(&s[1]), x = be16(&s[3]);
    const unsigned nf = s[5];
    if (y == 0) return unsupported("DNL-defined height");
    if (x == 0 || (nf != 1 && nf != 3 && nf != 4)) return unsupported("component count");
    if (s.size() < 6 + 3 * std::size_t(nf)) return corrupt("SOF components");
    d_.components.clear();
    d_.frame_seen = false;
    std::vector<JpegComponent> comps(nf);
    unsigned h_max = 1, v_max = 1;
    for (unsigned i = 0; i < nf; ++i) {
      JpegComponent& c = comps[i];
      c.id = s[6 + 3 * i];
      c.h = s[7 + 3 * i] >> 4;
      c.v = s[7 + 3 * i] & 15;
      c.tq = s[8 + 3 * i];
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return corrupt("sampling factors");
      h_max = std::max(h_max, c.h);
      v_max = std::max(v_max, c.v);
    }
    const unsigned p = d_.block_size;
    const std::size_t mcus_x = (x + 8 * h_max - 1) / (8 * h_max), mcus_y = (y + 8 * v_max - 1) / (8 * v_max);
    std::uint64_t bytes = std::uint64_t(scaled_size(x, p)) * scaled_size(y, p) * nf;
    for (JpegComponent& c : comps) {
      c.blocks_w = mcus_x * c.h;
      c.blocks_h = mcus_y * c.v;
      c.r = p;
      while (c.r <= 7 && (h_max * p) % (2 * c.h * c.r) == 0 && (v_max * p) % (2 * c.v * c.r) == 0) c.r *= 2;
      c.plane_width = (std::uint64_t(c.h) * x * c.r + 8 * h_max - 1) / (8 * h_max);
      c.plane_height = (std::uint64_t(c.v) * y * c.r + 8 * v_max - 1) / (8 * v_max);
      const std::uint64_t blocks = std::uint64_t(c.blocks_w) * c.blocks_h;
      if (blocks > (std::uint64_t(1) << 26)) return unsupported("image too large");
      bytes += blocks * c.r * c.r + (progressive ? blocks * 128 : blocks / 8);
    }
    // The whole decode's memory is known from the header: refuse it before allocating any of it.
    if (bytes > kJpegMaxDecodeBytes) return unsupported("image too large");
    for (JpegComponent& c : comps) {
      const std::size_t blocks = c.blocks_w * c.blocks_h;
      if (progressive)
        c.coefficients.assign(blocks * 64, 0);
      else
        c.written.assign(blocks, false);
      c.plane.allocate(blocks * c.r * c.r);
    }
    d_.components = std::move(comps);
    d_.width = x;
    d_.height = y;
    d_.h_max = h_max;
    d_.v_max = v_max;
    d_.mcus_x = mcus_x;
    d_.mcus_y = mcus_y;
    d_.progressive = progressive;
    d_.frame_seen = true;
    return {};
  }

  std::expected<void, JpegError> huffman_tables(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (s.size() - i < 17) return corrupt("DHT");
      const std::uint8_t tc_th = s[i];
      if (tc_th > 0x1F || (tc_th & 15) > 3) return corrupt("DHT id");
      std::size_t total = 0;
      for (int l = 0; l < 16; ++l) total += s[i + 1 + l];
      if (total > 256 || total > s.size() - i - 17) return corrupt("DHT counts");
      HuffmanTable& t = (tc_th >> 4) ? d_.ac_tables[tc_th & 15] : d_.dc_tables[tc_th & 15];
      build_table(t, &s[i + 1], &s[i + 17], total);
      i += 17 + total;
    }
    return {};
  }

  std::expected<void, JpegError> quant_tables(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
      const unsigned pq = s[i] >> 4, tq = s[i] & 15;
      if (pq > 1 || tq > 3) return corrupt("DQT id");
      const std::size_t need = pq ? 129 : 65;
      if (s.size() - i < need) return corrupt("DQT");
      auto& table = d_.quant_tables[tq];
      for (int k = 0; k < 64; ++k)
        table[kZigzagToNatural[k]] = static_cast<std::uint16_t>(pq ? be16(&s[i + 1 + 2 * k]) : s[i + 1 + k]);
      d_.quant_present[tq] = true;
      i += need;
    }
    return {};
  }

  // The scan header, then its entropy-coded data; returns where the marker loop goes on.
  std::expected<std::size_t, JpegError> scan(std::span<const std::uint8_t> s, std::size_t data_at) {
    if (!d_.frame_seen) return corrupt("SOS before SOF");
    if (s.empty() || s[0] == 0 || s[0] > 4 || s.size() < 2 * std::size_t(s[0]) + 4) return corrupt("SOS");
    const unsigned ns = s[0];
    Scan sc;
    for (unsigned i = 0; i < ns; ++i) {
      const std::uint8_t id = s[1 + 2 * i], sel = s[2 + 2 * i];
      auto it =
          std::find_if(d_.components.begin(), d_.components.end(), [&](const JpegComponent& c) { return c.id == id; });
      if (it == d_.components.end()) return corrupt("SOS component");
      it->dc_table = std::min<unsigned>(sel >> 4, 3);
      it->ac_table = std::min<unsigned>(sel & 15, 3);
      sc.comps.push_back(std::size_t(it - d_.components.begin()));
    }
    sc.ss = s[1 + 2 * ns];
    sc.se = s[2 + 2 * ns];
    sc.ah = s[3 + 2 * ns] >> 4;
    sc.al = s[3 + 2 * ns] & 15;
    if (d_.progressive) {
      if (sc.ss > sc.se || sc.se > 63 || (sc.ss == 0 && sc.se != 0) || (sc.ss > 0 && ns != 1) || sc.al > 13)
        return corrupt("progressive scan parameters");
    } else if (sc.ss != 0 || sc.se != 63 || sc.ah != 0 || sc.al != 0) {
      return corrupt("sequential scan parameters");
    }
    for (JpegComponent& c : d_.components) c.dc_pred = 0;
    d_.eob_run = 0;
    // Tables this scan decodes with.
    for (std::size_t ci : sc.comps) {
      const JpegComponent& c = d_.components[ci];
      const bool dc = sc.ss == 0 && sc.ah == 0, ac = !d_.progressive || sc.ss > 0;
      if ((dc && !d_.dc_tables[c.dc_table].defined) || (ac && !d_.ac_tables[c.ac_table].defined))
        return corrupt("missing Huffman table");
    }
    ScanBitReader r(d_.data, data_at);
    auto done = decode_scan(sc, r);
    if (!done) return std::unexpected(done.error());
    return r.resume_position();
  }

  // The scan's units in order. Once the data has run out, the units up to the next restart
  // marker are left as they are (sequential blocks never decoded end up mid-grey, see
  // grey_starved_blocks), so a short file declaring a huge image costs no more than its data.
  std::expected<void, JpegError> decode_scan(const Scan& sc, ScanBitReader& r) {
    const bool single = sc.comps.size() == 1;
    JpegComponent& first = d_.components[sc.comps[0]];
    std::uint64_t units_x = d_.mcus_x, units_y = d_.mcus_y;
    if (single) {
      units_x = (std::uint64_t(first.h) * d_.width + 8 * d_.h_max - 1) / (8 * d_.h_max);
      units_y = (std::uint64_t(first.v) * d_.height + 8 * d_.v_max - 1) / (8 * d_.v_max);
    }
    const std::uint64_t total = units_x * units_y, interval = d_.restart_interval;
    // The unit's column and row, and the first unit after the next restart marker, are counted
    // on, not divided out for each unit.
    std::uint64_t ux = 0, uy = 0, next_restart = interval;
    for (std::uint64_t unit = 0; unit < total;) {
      if (interval != 0 && unit == next_restart) {
        r.restart();
        for (JpegComponent& c : d_.components) c.dc_pred = 0;
        d_.eob_run = 0;
        next_restart += interval;
      }
      if (r.starved()) {
        for (std::size_t ci : sc.comps) d_.components[ci].starved = true;
        // Each restart moves the reader on, so this ends within the data.
        if (interval == 0 || r.at_end()) return {};
        unit = next_restart;
        ux = unit % units_x;
        uy = unit / units_x;
        continue;
      }
      if (single) {
        if (auto b = block(sc, r, first, ux, uy); !b) return b;
      } else {
        for (std::size_t ci : sc.comps) {
          JpegComponent& c = d_.components[ci];
          for (unsigned v = 0; v < c.v; ++v)
            for (unsigned h = 0; h < c.h; ++h)
              if (auto b = block(sc, r, c, ux * c.h + h, uy * c.v + v); !b) return b;
        }
      }
      ++unit;
      if (++ux == units_x) {
        ux = 0;
        ++uy;
      }
    }
    return {};
  }

  std::expected<void, JpegError> block(const Scan& sc, ScanBitReader& r, JpegComponent& c, std::uint64_t bx,
                                       std::uint64_t by) {
    if (bx >= c.blocks_w || by >= c.blocks_h) return corrupt("block outside the grid");
    const std::size_t index = by * c.blocks_w + bx;
    if (!d_.progressive) {
      sequential_block(r, c, index, bx, by);
      return {};
    }
    std::int16_t* coef = c.coefficients.data() + index * 64;
    if (sc.ss == 0) {
      if (sc.ah == 0) {
        c.dc_pred = wrap_add(c.dc_pred, dc_difference(r, d_.dc_tables[c.dc_table]));
        coef[0] = static_cast<std::int16_t>(static_cast<std::uint32_t>(c.dc_pred) << sc.al);
      } else if (r.bit()) {
        coef[0] = static_cast<std::int16_t>(coef[0] | (1 << sc.al));
      }
      return {};
    }
    if (sc.ah == 0)
      ac_first(sc, r, c, coef);
    else
      ac_refine(sc, r, c, coef);
    return {};
  }

  void sequential_block(ScanBitReader& r, JpegComponent& c, std::size_t index, std::size_t bx, std::size_t by) {
    // The block buffer is zero between blocks: only what this block sets is cleared after it.
    std::int16_t* coef = block_;
    std::uint8_t set[64];
    unsigned set_count = 0;
    const HuffmanTable& dc = d_.dc_tables[c.dc_table];
    const HuffmanTable& ac = d_.ac_tables[c.ac_table];
    c.dc_pred = wrap_add(c.dc_pred, dc_difference(r, dc));
    coef[0] = static_cast<std::int16_t>(c.dc_pred);
    for (unsigned k = 1; k < 64;) {
      std::int32_t value;
      const std::uint8_t rs = ac_symbol(r, ac, value);
      const unsigned run = rs >> 4, s = rs & 15;
      if (s == 0) {
        if (run < 15) break;
        k += 16;
        continue;
      }
      k += run;
      if (k > 63) break;
      const std::uint8_t at = kZigzagToNatural[k];
      coef[at] = static_cast<std::int16_t>(value);
      set[set_count++] = at;
      ++k;
    }
    const std::size_t stride = c.blocks_w * c.r;
    idct_block(c.r, coef, d_.quant_tables[std::min(c.tq, 3u)].data(), c.plane.data() + by * c.r * stride + bx * c.r,
               stride);
    coef[0] = 0;
    for (unsigned i = 0; i < set_count; ++i) coef[set[i]] = 0;
    c.written[index] = true;
  }

  void ac_first(const Scan& sc, ScanBitReader& r, JpegComponent& c, std::int16_t* coef) {
    if (d_.eob_run > 0) {
      --d_.eob_run;
      return;
    }
    const HuffmanTable& ac = d_.ac_tables[c.ac_table];
    for (unsigned k = sc.ss; k <= sc.se;) {
      std::int32_t value;
      const std::uint8_t rs = ac_symbol(r, ac, value);
      const unsigned run = rs >> 4, s = rs & 15;
      if (s == 0) {
        if (run < 15) {
          d_.eob_run = (1u << run) - 1;
          if (run) d_.eob_run += r.bits(run);
          return;
        }
        if (k + 15 < sc.se) {
          k += 16;
          continue;
        }
        return;
      }
      if (k + run > 63) return;
      coef[k + run] = static_cast<std::int16_t>(static_cast<std::uint32_t>(value) << sc.al);
      if (k + run >= sc.se) return;
      k += run + 1;
    }
  }

  void ac_refine(const Scan& sc, ScanBitReader& r, JpegComponent& c, std::int16_t* coef) {
    const int p1 = 1 << sc.al, m1 = -1 * (1 << sc.al);
    const HuffmanTable& ac = d_.ac_tables[c.ac_table];
    auto correct = [&](std::int16_t& x) {
      if (r.bit() && (x & p1) == 0) x = static_cast<std::int16_t>(x >= 0 ? x + p1 : x + m1);
    };
    unsigned k = sc.ss;
    if (d_.eob_run == 0) {
      for (; k <= sc.se; ++k) {
        const std::uint8_t rs = decode_symbol(r, ac);
        int run = rs >> 4;
        const unsigned s = rs & 15;
        int value = 0;
        if (s != 0) {
          value = r.bit() ? p1 : m1;
        } else if (run != 15) {
          d_.eob_run = 1u << run;
          if (run) d_.eob_run += r.bits(unsigned(run));
          break;
        }
        // Pass the coefficients of the band: correct the non-zero ones, count zeros down to the
        // position of the new one (a run of 15 without a value skips sixteen zeros).
        while (k <= sc.se) {
          std::int16_t& x = coef[k];
          if (x != 0) {
            correct(x);
          } else {
            if (--run < 0) break;
          }
          ++k;
        }
        if (value != 0 && k <= sc.se) coef[k] = static_cast<std::int16_t>(value);
      }
    }
    if (d_.eob_run > 0) {
      // Most of a band past its end of block is zero: passed eight coefficients at a time.
      while (k <= sc.se) {
        if (k + 8 <= sc.se + 1) {
          std::uint64_t w[2];
          std::memcpy(w, coef + k, sizeof w);
          if ((w[0] | w[1]) == 0) {
            k += 8;
            continue;
          }
        }
        if (coef[k] != 0) correct(coef[k]);
        ++k;
      }
      --d_.eob_run;
    }
  }

  JpegDecoder& d_;
  alignas(32) std::int16_t block_[64] = {};
};

}  // namespace

void PlaneBuffer::allocate(std::size_t n) {
  // Not value-initialised: no pass over the memory before the decode writes it.
  bytes_.reset(new std::uint8_t[std::max<std::size_t>(n, 1)]);
  size_ = n;
}

void fill_block(JpegComponent& c, std::size_t index, std::uint8_t value) {
  const std::size_t stride = c.blocks_w * c.r;
  std::uint8_t* at = c.plane.data() + (index / c.blocks_w) * c.r * stride + (index % c.blocks_w) * c.r;
  for (unsigned row = 0; row < c.r; ++row) std::memset(at + row * stride, value, c.r);
}

}  // namespace jpeg_detail

std::optional<std::pair<std::uint64_t, std::uint64_t>> jpeg_frame_size(std::span<const std::uint8_t> d) {
  std::size_t i = 0;
  while (i + 1 < d.size() && !(d[i] == 0xFF && d[i + 1] == 0xD8)) ++i;
  i += 2;
  while (i + 3 < d.size()) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    const std::size_t len = (std::size_t(d[i + 2]) << 8) | d[i + 3];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 9 > d.size()) return std::nullopt;
      return std::make_pair((std::uint64_t(d[i + 7]) << 8) | d[i + 8], (std::uint64_t(d[i + 5]) << 8) | d[i + 6]);
    }
    if (m == 0xDA || len < 2) return std::nullopt;
    i += 2 + len;
  }
  return std::nullopt;
}

std::string jpeg_error_text(const JpegError& error) {
  return std::string(error.kind == JpegErrorKind::Unsupported ? "Unsupported" : "Corrupt") + "(\"" + error.message +
         "\")";
}

namespace {

// The stream into the decoder's sample planes.
std::expected<void, JpegError> decode_planes(jpeg_detail::JpegDecoder& d, std::span<const std::uint8_t> data,
                                             std::uint32_t scale) {
  using namespace jpeg_detail;
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8)
    return std::unexpected(JpegError{JpegErrorKind::Unsupported, "DCT scale"});
  d.data = data;
  d.block_size = 8 / scale;
  StreamDecoder stream(d);
  if (auto r = stream.run(); !r) return std::unexpected(r.error());
  for (const JpegComponent& c : d.components)
    if (!d.quant_present[std::min(c.tq, 3u)])
      return std::unexpected(JpegError{JpegErrorKind::Corrupt, "missing quantization table"});
  if (d.progressive) {
    for (JpegComponent& c : d.components) {
      const auto& q = d.quant_tables[std::min(c.tq, 3u)];
      const std::size_t stride = c.blocks_w * c.r;
      for (std::size_t by = 0; by < c.blocks_h; ++by)
        for (std::size_t bx = 0; bx < c.blocks_w; ++bx) {
          const std::int16_t* zigzag = c.coefficients.data() + (by * c.blocks_w + bx) * 64;
          std::uint8_t* out = c.plane.data() + by * c.r * stride + bx * c.r;
          // A block no scan reached is mid-grey; filling it is what its inverse DCT would give.
          std::uint64_t words[16];
          std::memcpy(words, zigzag, sizeof words);
          std::uint64_t any = 0;
          for (std::uint64_t w : words) any |= w;
          if (any == 0) {
            for (unsigned row = 0; row < c.r; ++row) std::memset(out + row * stride, 128, c.r);
            continue;
          }
          alignas(32) std::int16_t natural[64];
          for (int k = 0; k < 64; ++k) natural[kZigzagToNatural[k]] = zigzag[k];
          idct_block(c.r, natural, q.data(), out, stride);
        }
      std::vector<std::int16_t>().swap(c.coefficients);
    }
  } else {
    // Blocks that a scan skipped because its data had run out, and that no scan decoded, hold
    // zero coefficients, as in the reference decoder: mid-grey. Those of a component that no
    // scan reached are zero samples.
    for (JpegComponent& c : d.components)
      for (std::size_t b = 0; b < c.written.size(); ++b)
        if (!c.written[b]) fill_block(c, b, c.starved ? 128 : 0);
  }
  d.data = {};
  return {};
}

}  // namespace

JpegPlanes::JpegPlanes() = default;
JpegPlanes::JpegPlanes(JpegPlanes&&) noexcept = default;
JpegPlanes& JpegPlanes::operator=(JpegPlanes&&) noexcept = default;
JpegPlanes::~JpegPlanes() = default;

void JpegPlanes::write_pixels(std::uint8_t* out) const {
  if (decoder_) jpeg_detail::assemble_into(*decoder_, colour_transform_, out, false);
}

void JpegPlanes::write_rgba(std::uint8_t* out) const {
  if (decoder_ && (layout_.components == 1 || layout_.components == 3))
    jpeg_detail::assemble_into(*decoder_, colour_transform_, out, true);
}

std::expected<JpegPlanes, JpegError> decode_jpeg_planes(std::span<const std::uint8_t> data, bool colour_transform,
                                                        std::uint32_t scale) {
  JpegPlanes planes;
  planes.decoder_ = std::make_unique<jpeg_detail::JpegDecoder>();
  if (auto r = decode_planes(*planes.decoder_, data, scale); !r) return std::unexpected(r.error());
  planes.layout_ = jpeg_detail::output_layout(*planes.decoder_);
  planes.colour_transform_ = colour_transform;
  return planes;
}

std::expected<DecodedJpeg, JpegError> decode_jpeg(std::span<const std::uint8_t> data, bool colour_transform,
                                                  std::uint32_t scale) {
  jpeg_detail::JpegDecoder d;
  if (auto r = decode_planes(d, data, scale); !r) return std::unexpected(r.error());
  return jpeg_detail::assemble_pixels(d, colour_transform);
}

std::expected<DecodedJpeg, JpegError> decode_jpeg(std::string_view data, bool colour_transform, std::uint32_t scale) {
  return decode_jpeg(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                     colour_transform, scale);
}

}  // namespace vellith
