// Stream and storage names of a compound file, read from its directory under fixed bounds.
// Enough to tell the Office binary formats apart; the readers parse the rest themselves.
#include "vellith/cfb_names.h"

#include <unordered_set>

#include "vellith/detail/utf8.h"

namespace vellith {

namespace {
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;
// A directory this large is not an Office document; stop rather than walk it.
constexpr size_t kMaxDirSectors = 4096;

uint32_t le32(std::string_view b, size_t o) {
  return uint32_t(static_cast<unsigned char>(b[o])) | (uint32_t(static_cast<unsigned char>(b[o + 1])) << 8) |
         (uint32_t(static_cast<unsigned char>(b[o + 2])) << 16) |
         (uint32_t(static_cast<unsigned char>(b[o + 3])) << 24);
}
uint16_t le16(std::string_view b, size_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8));
}
}  // namespace

std::optional<std::vector<std::string>> cfb_directory_names(std::string_view b) {
  if (b.size() < 512 || !b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return std::nullopt;
  uint16_t shift = le16(b, 0x1E);
  if (shift != 9 && shift != 12) return std::nullopt;
  const size_t sector = size_t{1} << shift;
  auto sector_at = [&](uint32_t n) -> std::optional<std::string_view> {
    uint64_t off = (uint64_t(n) + 1) << shift;
    if (n > kMaxRegular || off + sector > b.size()) return std::nullopt;
    return b.substr(static_cast<size_t>(off), sector);
  };
  // FAT sector numbers: 109 in the header, then the DIFAT chain.
  std::vector<uint32_t> fat_sectors;
  uint32_t num_fat = le32(b, 0x2C);
  for (size_t i = 0; i < 109 && fat_sectors.size() < num_fat; ++i) fat_sectors.push_back(le32(b, 0x4C + 4 * i));
  uint32_t difat = le32(b, 0x44);
  for (size_t guard = 0; difat <= kMaxRegular && fat_sectors.size() < num_fat && guard < 1024; ++guard) {
    auto s = sector_at(difat);
    if (!s) break;
    for (size_t i = 0; i + 4 < sector && fat_sectors.size() < num_fat; i += 4) fat_sectors.push_back(le32(*s, i));
    difat = le32(*s, sector - 4);
  }
  auto next = [&](uint32_t n) -> std::optional<uint32_t> {
    size_t per = sector / 4;
    size_t idx = n / per;
    if (idx >= fat_sectors.size()) return std::nullopt;
    auto s = sector_at(fat_sectors[idx]);
    if (!s) return std::nullopt;
    return le32(*s, (n % per) * 4);
  };
  std::vector<std::string> names;
  std::unordered_set<uint32_t> seen;
  uint32_t dir = le32(b, 0x30);
  while (dir != kEndOfChain) {
    if (dir > kMaxRegular || !seen.insert(dir).second || seen.size() > kMaxDirSectors) break;
    auto s = sector_at(dir);
    if (!s) break;
    for (size_t e = 0; e + 128 <= sector; e += 128) {
      std::string_view entry = s->substr(e, 128);
      uint8_t type = static_cast<uint8_t>(entry[0x42]);
      uint16_t len = le16(entry, 0x40);
      if (type == 0 || len < 2 || len > 64) continue;
      std::string name;
      const size_t chars = (static_cast<size_t>(len) - 2) / 2;  // len counts the final zero unit
      for (size_t c = 0; c < chars; ++c) {
        char16_t u = le16(entry, 2 * c);
        if (u == 0) break;
        detail::append_utf8(name, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
      }
      names.push_back(std::move(name));
    }
    auto n = next(dir);
    if (!n) break;
    dir = *n;
  }
  return names;
}

}  // namespace vellith
