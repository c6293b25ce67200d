// A small open-addressing index from a mixed 64-bit key to the values added under it, in
// insertion order; the overprint and duplicate searches use it per page without allocating per
// entry. Keys are hashes, so readers check the item itself on every hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vellith::pdf {

inline uint64_t mix_step(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h *= 0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 33);
}

// The (text, font) part of a key; searches probing nine squares per cell compute it once.
inline uint64_t mix_item(uint64_t text_hash, uint64_t font) { return mix_step(text_hash, font); }

inline uint64_t mix_square(uint64_t item, int64_t gx, int64_t gy) {
  return mix_step(mix_step(item, static_cast<uint64_t>(gx)), static_cast<uint64_t>(gy));
}

inline uint64_t mix_key(uint64_t text_hash, uint64_t font, int64_t gx, int64_t gy) {
  return mix_square(mix_item(text_hash, font), gx, gy);
}

// Open-addressing index from a mixed cell key to the entries added under it, in order. Keys
// are hashes, so readers check the cell itself on every hit. Values are cell positions (a page
// holds fewer than 2^32 glyphs), or wider where a search packs two numbers into one.
template <typename Value = uint32_t>
class BasicGridIndex {
 public:
  explicit BasicGridIndex(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n + 1) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{});
    // Eight bits per slot: a small table that stays in cache answers most misses.
    present_.assign(cap / 8, 0);
    entries_.reserve(n);
  }
  bool empty() const { return entries_.empty(); }
  void add(uint64_t key, Value value) {
    size_t b = present_bit(key);
    present_[b >> 6] |= uint64_t{1} << (b & 63);
    Slot& s = find(key);
    int32_t e = static_cast<int32_t>(entries_.size());
    entries_.push_back({-1, value});
    if (s.head < 0) {
      s.key = key;
      s.head = s.tail = e;
    } else {
      entries_[static_cast<size_t>(s.tail)].next = e;
      s.tail = e;
    }
  }
  // Calls f(value) in insertion order until it returns true; true when one did.
  template <typename F>
  bool each(uint64_t key, F&& f) const {
    // Most probes are for squares holding nothing: the bit table rules them out without
    // touching the slots.
    size_t b = present_bit(key);
    if (!(present_[b >> 6] & (uint64_t{1} << (b & 63)))) return false;
    const Slot& s = const_cast<BasicGridIndex*>(this)->find(key);
    for (int32_t e = s.head; e >= 0; e = entries_[static_cast<size_t>(e)].next) {
      if (f(entries_[static_cast<size_t>(e)].value)) return true;
    }
    return false;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    int32_t head = -1, tail = -1;
  };
  struct Entry {
    int32_t next;
    Value value;
  };
  Slot& find(uint64_t key) {
    size_t i = static_cast<size_t>(key) & mask_;
    while (slots_[i].head >= 0 && slots_[i].key != key) i = (i + 1) & mask_;
    return slots_[i];
  }
  // Slots use the low bits of the key; the bit table uses the high ones.
  size_t present_bit(uint64_t key) const { return static_cast<size_t>(key >> 32) & (mask_ * 8 + 7); }
  size_t mask_ = 0;
  std::vector<uint64_t> present_;
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

using GridIndex = BasicGridIndex<uint32_t>;

}  // namespace vellith::pdf
