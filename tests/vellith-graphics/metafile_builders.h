// Hand-built WMF and EMF files for the metafile tests: records written with the formats' own
// layouts (16-bit words and word sizes for WMF, 32-bit fields and byte sizes for EMF).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vellith::test {

using MetaBytes = std::vector<std::uint8_t>;

inline void put16(MetaBytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void put32(MetaBytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void set32(MetaBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

struct Wmf {
  MetaBytes records;
  // One record: its words after the function (each a 16-bit parameter).
  Wmf& rec(std::uint16_t fn, std::initializer_list<int> words) {
    put32(records, std::uint32_t(3 + words.size()));
    put16(records, fn);
    for (int w : words) put16(records, std::uint32_t(w) & 0xFFFF);
    return *this;
  }
  Wmf& raw(std::uint16_t fn, const MetaBytes& params) {
    MetaBytes p = params;
    if (p.size() % 2) p.push_back(0);
    put32(records, std::uint32_t(3 + p.size() / 2));
    put16(records, fn);
    records.insert(records.end(), p.begin(), p.end());
    return *this;
  }
  MetaBytes standard(std::uint16_t header_words = 9, std::uint16_t version = 0x0300) const {
    MetaBytes b;
    put16(b, 1);
    put16(b, header_words);
    put16(b, version);
    put32(b, 0);
    put16(b, 0);
    put32(b, 0);
    put16(b, 0);
    b.insert(b.end(), records.begin(), records.end());
    put32(b, 3);
    put16(b, 0);
    return b;
  }
  MetaBytes placeable(int left, int top, int right, int bottom, int per_inch) const {
    MetaBytes b;
    put32(b, 0x9AC6CDD7);
    put16(b, 0);
    for (int v : {left, top, right, bottom, per_inch}) put16(b, std::uint32_t(v) & 0xFFFF);
    put32(b, 0);
    put16(b, 0);
    MetaBytes s = standard();
    b.insert(b.end(), s.begin(), s.end());
    return b;
  }
};

struct Emf {
  MetaBytes records;
  int frame[4] = {0, 0, 0, 0};
  int bounds[4] = {0, 0, 99, 99};
  int device[4] = {0, 0, 0, 0};  // pixels x, y; millimetres x, y
  // One record: type, then 32-bit fields; the size is worked out.
  Emf& rec(std::uint32_t type, std::initializer_list<std::int64_t> fields) {
    put32(records, type);
    put32(records, std::uint32_t(8 + 4 * fields.size()));
    for (auto f : fields) put32(records, std::uint32_t(f));
    return *this;
  }
  // A record with a body of raw bytes (padded to a multiple of four).
  Emf& raw(std::uint32_t type, const MetaBytes& body) {
    MetaBytes p = body;
    while (p.size() % 4) p.push_back(0);
    put32(records, type);
    put32(records, std::uint32_t(8 + p.size()));
    records.insert(records.end(), p.begin(), p.end());
    return *this;
  }
  MetaBytes bytes() const {
    MetaBytes b;
    put32(b, 1);
    put32(b, 88);
    for (int v : bounds) put32(b, std::uint32_t(v));
    for (int v : frame) put32(b, std::uint32_t(v));
    put32(b, 0x464D4520);
    put32(b, 0x10000);
    put32(b, 0);  // total size, set below
    put32(b, 0);
    put16(b, 0);
    put16(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    for (int v : device) put32(b, std::uint32_t(v));
    b.insert(b.end(), records.begin(), records.end());
    put32(b, 14);
    put32(b, 20);
    put32(b, 0);
    put32(b, 16);
    put32(b, 20);
    set32(b, 48, std::uint32_t(b.size()));
    return b;
  }
};

inline std::uint32_t f32_bits(float f) {
  std::uint32_t u;
  static_assert(sizeof u == sizeof f);
  __builtin_memcpy(&u, &f, 4);
  return u;
}

}  // namespace vellith::test
