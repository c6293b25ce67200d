/*
 * Builds a compound file in memory and returns its bytes, ready for a reader under test. Streams
 * first become directory entries, with their storages placed ahead of them, and siblings are
 * linked by index. Streams under 4096 bytes are then packed into the mini stream, and sector
 * counts are fixed before anything is laid out. One running sector counter hands out consecutive
 * runs in the order FAT, directory, mini FAT, mini stream, large streams. Start sectors must be
 * stored in the entries before the directory is written, and the header goes in front last, so
 * sector n sits at file offset (n + 1) * 512.
 */
#include "cfb_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ptest {

namespace {
// kFree and kNone share one value but mark different things: an unallocated sector in a FAT, and
// an absent link in a directory entry.
constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kNone = 0xFFFFFFFF;

// Writes little-endian in place; the caller must already have sized the string to cover o + 1.
void put16(std::string& s, size_t o, uint32_t v) {
  s[o] = static_cast<char>(v & 0xFF);
  s[o + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t o, uint32_t v) {
  put16(s, o, v & 0xFFFF);
  put16(s, o + 2, v >> 16);
}

// Links are indexes into the entry vector, not pointers, so they survive its growth. start stays
// kEnd for an empty stream, which owns no sectors.
struct Entry {
  std::string name;
  uint8_t type;
  uint32_t left = kNone, right = kNone, child = kNone, start = kEnd;
  uint64_t size = 0;
};

// The directory's order: shorter names first, then by upper-case code units.
bool tree_less(const std::string& a, const std::string& b) {
  // Length decides before spelling: "Big" sorts ahead of "Deep", and "b" ahead of "AA".
  if (a.size() != b.size()) return a.size() < b.size();
  std::string ua = a, ub = b;
  std::transform(ua.begin(), ua.end(), ua.begin(), ::toupper);
  std::transform(ub.begin(), ub.end(), ub.begin(), ::toupper);
  return ua < ub;
}

// Children as a right-leaning chain in tree order: a valid (if unbalanced) search tree.
uint32_t link(std::vector<Entry>& es, std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end(), [&](uint32_t x, uint32_t y) { return tree_less(es[x].name, es[y].name); });
  // Sorted ids {3, 1, 2} give 3 -> 1 -> 2 and return 3 as the parent's child. Writing i + 1 < size
  // keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < ids.size(); ++i) es[ids[i]].right = ids[i + 1];
  return ids.empty() ? kNone : ids[0];
}
}  // namespace

std::string make_cfb(const std::vector<CfbStream>& streams) {
  std::vector<Entry> es{{"Root Entry", 5}};
  std::map<std::string, uint32_t> storages;
  std::vector<uint32_t> root_kids;
  std::map<uint32_t, std::vector<uint32_t>> storage_kids;
  // A first pass creates each storage once, so the second can look up its index. For Small, Big
  // and Deep in Store, the entries are Root 0, Store 1, Small 2, Big 3, Deep 4.
  for (const auto& s : streams)
    if (!s.storage.empty() && !storages.contains(s.storage)) {
      storages[s.storage] = static_cast<uint32_t>(es.size());
      root_kids.push_back(static_cast<uint32_t>(es.size()));
      es.push_back({s.storage, 1});
    }
  std::vector<uint32_t> stream_ids;
  for (const auto& s : streams) {
    uint32_t id = static_cast<uint32_t>(es.size());
    es.push_back({s.name, 2});
    es.back().size = s.data.size();
    // Runs parallel to streams, so later passes get from stream i to its directory entry.
    stream_ids.push_back(id);
    if (s.storage.empty())
      root_kids.push_back(id);
    else
      storage_kids[storages[s.storage]].push_back(id);
  }
  es[0].child = link(es, root_kids);
  for (auto& [st, kids] : storage_kids) es[st].child = link(es, kids);

  // Mini stream and mini FAT for the small streams.
  std::string mini;
  std::vector<uint32_t> minifat;
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& d = streams[i].data;
    if (d.size() >= 4096 || d.empty()) continue;
    // mini is padded to a multiple of 64 after each stream, so this division gives the next free
    // mini sector exactly.
    uint32_t first = static_cast<uint32_t>(mini.size() / 64);
    size_t n = (d.size() + 63) / 64;
    // A 300-byte stream placed first takes five mini sectors, chained as 1, 2, 3, 4, kEnd.
    for (size_t k = 0; k < n; ++k) minifat.push_back(k + 1 < n ? first + static_cast<uint32_t>(k) + 1 : kEnd);
    mini += d;
    mini.resize((mini.size() + 63) / 64 * 64, '\0');
    es[stream_ids[i]].start = first;
  }
  auto sectors = [](size_t bytes) { return (bytes + 511) / 512; };
  const size_t dir_sectors = sectors(es.size() * 128);
  const size_t minifat_sectors = sectors(minifat.size() * 4);
  const size_t mini_sectors = sectors(mini.size());
  size_t big_sectors = 0;
  for (const auto& s : streams)
    if (s.data.size() >= 4096) big_sectors += sectors(s.data.size());
  // The FAT must also describe its own sectors, so its size is found by growing it. With 130 other
  // sectors, one FAT sector covers 128 < 131, while two cover 256 >= 132.
  size_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + dir_sectors + minifat_sectors + mini_sectors + big_sectors) ++fat_sectors;
  if (fat_sectors > 109) throw std::runtime_error("make_cfb: too large for a header-only DIFAT");
  const size_t total = fat_sectors + dir_sectors + minifat_sectors + mini_sectors + big_sectors;

  std::vector<uint32_t> fat(fat_sectors * 128, kFree);
  uint32_t next = 0;
  // Takes the next count sectors as one consecutive chain and returns the first. The order of
  // calls therefore decides the file's layout; a count of zero takes nothing and returns kEnd.
  auto chain = [&](size_t count) -> uint32_t {
    if (count == 0) return kEnd;
    uint32_t first = next;
    for (size_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEnd;
    return first;
  };
  // The FAT takes sectors 0 onwards, which is why it is later written at body offset 0 and listed
  // in the header by plain index.
  for (size_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  const uint32_t dir_start = chain(dir_sectors);
  const uint32_t minifat_start = chain(minifat_sectors);
  const uint32_t mini_start = chain(mini_sectors);
  // The root entry's start and size describe the mini stream, not data of its own.
  es[0].start = mini.empty() ? kEnd : mini_start;
  es[0].size = mini.size();
  std::string body(total * 512, '\0');
  auto sector = [&](uint32_t id) { return static_cast<size_t>(id) * 512; };
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& d = streams[i].data;
    if (d.size() < 4096) continue;
    uint32_t first = chain(sectors(d.size()));
    es[stream_ids[i]].start = first;
    // Replaces exactly as many bytes as it inserts, so body keeps its length and the last sector's
    // tail stays zero.
    body.replace(sector(first), d.size(), d);
  }
  for (size_t k = 0; k < fat.size(); ++k) put32(body, 4 * k, fat[k]);
  for (size_t e = 0; e < es.size(); ++e) {
    size_t o = sector(dir_start) + 128 * e;
    const Entry& x = es[e];
    // Each name byte becomes one 16-bit unit, so names should be ASCII and at most 31 characters
    // to fit the 64-byte field with its terminator.
    for (size_t c = 0; c < x.name.size(); ++c) put16(body, o + 2 * c, static_cast<unsigned char>(x.name[c]));
    // The length counts bytes and includes the terminator: "Root Entry" gives 2 * 10 + 2 = 22.
    put16(body, o + 64, static_cast<uint32_t>(2 * x.name.size() + 2));
    body[o + 66] = static_cast<char>(x.type);
    body[o + 67] = 1;  // black
    put32(body, o + 68, x.left);
    put32(body, o + 72, x.right);
    put32(body, o + 76, x.child);
    put32(body, o + 116, x.type == 1 ? 0 : x.start);
    put32(body, o + 120, static_cast<uint32_t>(x.size));
  }
  // Unused directory slots are empty entries with no siblings.
  for (size_t e = es.size(); e < dir_sectors * 4; ++e) {
    size_t o = sector(dir_start) + 128 * e;
    // A zero here would be a link to entry 0, the root. Five entries need two sectors, so slots 5,
    // 6 and 7 are filled this way.
    put32(body, o + 68, kNone);
    put32(body, o + 72, kNone);
    put32(body, o + 76, kNone);
  }
  for (size_t k = 0; k < minifat_sectors * 128; ++k)
    put32(body, sector(minifat_start) + 4 * k, k < minifat.size() ? minifat[k] : kFree);
  // With no small streams mini_start is kEnd, whose offset lies far outside body, so the write has
  // to be skipped.
  if (!mini.empty()) body.replace(sector(mini_start), mini.size(), mini);

  std::string h(512, '\0');
  h.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(h, 0x18, 0x3E);
  put16(h, 0x1A, 3);
  put16(h, 0x1C, 0xFFFE);
  // Sector sizes are stored as shifts: 1 << 9 = 512 here and 1 << 6 = 64 for mini sectors,
  // matching the arithmetic above.
  put16(h, 0x1E, 9);
  put16(h, 0x20, 6);
  put32(h, 0x2C, static_cast<uint32_t>(fat_sectors));
  put32(h, 0x30, dir_start);
  // Must equal the cutoff used when streams were split; a reader uses it to decide which FAT a
  // stream's start refers to.
  put32(h, 0x38, 4096);
  put32(h, 0x3C, minifat_sectors ? minifat_start : kEnd);
  put32(h, 0x40, static_cast<uint32_t>(minifat_sectors));
  put32(h, 0x44, kEnd);
  // The header has room for 109 FAT sector numbers, hence the earlier limit; unused slots are
  // marked free.
  for (size_t i = 0; i < 109; ++i) put32(h, 0x4C + 4 * i, i < fat_sectors ? static_cast<uint32_t>(i) : kFree);
  return h + body;
}

}  // namespace ptest
