/*
 * Reads streams out of a compound file held in memory. open_cfb turns the header, sector tables
 * and directory into a CfbFile, and the later calls look up entries by their index in it. Streams
 * below 4096 bytes are found through the mini FAT, larger ones through the FAT. A stream can be
 * copied out, or seen through a CfbStreamView whose runs point into the input, so those bytes must
 * outlive the view. hold_cfb_stream tries the view first and falls back to a copy.
 */
#include "vellith/backend/cfb/cfb.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"

namespace vellith {

namespace {
// Ids from here up are markers such as kCfbEndOfChain, not sector numbers, and must not be turned
// into an offset.
constexpr uint32_t kFirstSpecial = 0xFFFFFFFA;
constexpr uint64_t kMiniSector = 64;
// A stream of exactly this size already lives in ordinary sectors; the comparisons with it use >=.
constexpr uint64_t kMiniCutoff = 4096;

bool special(uint32_t id) { return id >= kFirstSpecial; }

// Does no bounds check, so the caller must make sure that both bytes exist. The casts to unsigned
// char stop bytes from 0x80 up from being sign-extended.
uint16_t le16(std::string_view b, uint64_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8));
}
uint32_t le32(std::string_view b, uint64_t o) { return uint32_t(le16(b, o)) | (uint32_t(le16(b, o + 2)) << 16); }

// Sector 0 starts right after the header area: with 512-byte sectors, sector 2 is at 512 + 1024 =
// 1536. The 64-bit product cannot wrap for large ids.
uint64_t sector_offset(const CfbFile& f, uint32_t id) { return f.header_area + uint64_t{id} * f.sector_size; }

// Follows a FAT chain; `want` none reads to the end of the chain.
std::optional<std::string> read_chain(const CfbFile& f, uint32_t id, std::optional<uint64_t> want) {
  std::string out;
  // The wanted size comes from the file itself, so the reservation is capped by the input size.
  if (want) out.reserve(static_cast<size_t>(std::min<uint64_t>(*want, f.input.size())));
  uint64_t visits = 0;
  const uint64_t n = f.input.size();
  for (;;) {
    if (special(id)) {
      // An end marker closes the chain even before `want` is reached, so the result can be shorter
      // than asked for. Other markers are an error unless enough has been read.
      if (id == kCfbEndOfChain || (want && out.size() >= *want)) break;
      return std::nullopt;
    }
    // A chain without repeats cannot visit more sectors than the FAT has entries, so a higher
    // count means a loop.
    if (++visits > f.fat.size() + 1) return std::nullopt;
    uint64_t off = sector_offset(f, id);
    if (off >= n) return std::nullopt;
    uint64_t len = std::min<uint64_t>(f.sector_size, n - off);
    // Only what the stream still needs: the reserved buffer holds the stream exactly, and the
    // slack of its last sector would double it.
    uint64_t take = want ? std::min<uint64_t>(len, *want - out.size()) : len;
    out.append(f.input.substr(off, take));
    if (want && out.size() >= *want) break;
    if (id >= f.fat.size()) return std::nullopt;
    uint32_t next = f.fat[id];
    // A sector cut off by the end of the file is accepted only as the last one: the wanted bytes
    // were already complete above, or the chain ends here.
    if (len < f.sector_size && !(!want && next == kCfbEndOfChain)) return std::nullopt;
    id = next;
  }
  if (want && out.size() > *want) out.resize(static_cast<size_t>(*want));
  return out;
}

// Lets through stream entries (type 2) within the size limit, so ids of storages, unused entries
// and ids out of range are refused before a chain is read.
bool admitted(const CfbFile& f, uint32_t id) {
  return id < f.entries.size() && f.entries[id].type == 2 && f.entries[id].size <= max_part_bytes();
}

std::optional<uint32_t> first_root(const CfbFile& f) {
  for (uint32_t i = 0; i < f.entries.size(); ++i)
    if (f.entries[i].type == 5) return i;
  return std::nullopt;
}

// The sectors of a chain, in order, as the extents walk lists them.
std::vector<uint32_t> chain_sectors(const CfbFile& f, uint32_t id) {
  // Stops quietly at a marker or an id outside the FAT, and the loop limit ends a circular chain.
  // The list can thus be too short or too long, and cfb_stream_extents checks it against the
  // stream size.
  std::vector<uint32_t> out;
  for (uint64_t k = 0; k <= f.fat.size(); ++k) {
    if (special(id) || id >= f.fat.size()) break;
    out.push_back(id);
    uint32_t next = f.fat[id];
    if (special(next)) break;
    id = next;
  }
  return out;
}

constexpr std::array<char16_t, 32> kWin1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

// A bad header, DIFAT or directory chain fails the whole open. A mini FAT or mini stream that
// cannot be read is left empty instead, so the larger streams stay readable.
std::optional<CfbFile> open_cfb(std::string_view b) {
  if (b.size() < 32 || !b.starts_with(kCfbSignature)) return std::nullopt;
  const uint16_t shift = le16(b, 30);
  // The sector size is a power of two: 9 gives 512 bytes and 12 gives 4096. The limits keep the
  // shift inside 32 bits and a sector no smaller than one 128-byte directory entry.
  if (shift < 7 || shift > 16) return std::nullopt;
  if (b.size() < 512) return std::nullopt;  // the header DIFAT must lie inside the input
  CfbFile f;
  f.input = b;
  f.sector_size = uint32_t{1} << shift;
  // With sectors larger than 512 bytes the header fills a whole sector, so sector 0 starts at 4096
  // in a file of 4096-byte sectors.
  f.header_area = std::max<uint64_t>(512, f.sector_size);
  // Sectors the file really holds: no FAT entry beyond them can ever be followed, so the FAT
  // stops there however many FAT sectors the DIFAT lists.
  const uint64_t file_sectors =
      b.size() > f.header_area ? (b.size() - f.header_area + f.sector_size - 1) / f.sector_size : 0;
  const uint64_t per = f.sector_size / 4;

  std::vector<uint32_t> fat_ids;
  // Each FAT sector describes `per` sectors, so listing stops when the file is covered: 300
  // sectors of 512 bytes need three FAT sectors of 128 entries.
  auto want_more_fat = [&] { return fat_ids.size() * per < file_sectors; };
  // The header holds 109 ids from byte 76, and 76 + 4 * 109 = 512, which is why 512 bytes are
  // required above.
  for (size_t i = 0; i < 109; ++i) {
    uint32_t id = le32(b, 76 + 4 * i);
    if (!special(id) && want_more_fat()) fat_ids.push_back(id);
  }
  uint32_t difat = le32(b, 68);
  std::vector<bool> difat_seen(static_cast<size_t>(file_sectors), false);
  for (uint64_t read = 0; !special(difat);) {
    if (read > b.size() / f.sector_size) break;
    // A DIFAT chain that comes back to a sector is damaged, not merely long.
    if (difat < difat_seen.size()) {
      if (difat_seen[difat]) return std::nullopt;
      difat_seen[difat] = true;
    }
    uint64_t off = sector_offset(f, difat);
    if (off > b.size() || b.size() - off < f.sector_size) return std::nullopt;
    // The last four bytes of a DIFAT sector are the link to the next one, not a FAT sector id, so
    // the loop stops one short.
    for (uint64_t i = 0; i + 1 < per; ++i) {
      uint32_t id = le32(b, off + 4 * i);
      if (!special(id) && want_more_fat()) fat_ids.push_back(id);
    }
    difat = le32(b, off + f.sector_size - 4);
    ++read;
  }
  f.fat.reserve(static_cast<size_t>(std::min<uint64_t>(fat_ids.size() * per, file_sectors + per)));
  for (uint32_t id : fat_ids) {
    uint64_t off = sector_offset(f, id);
    for (uint64_t i = 0; i < per; ++i) {
      uint64_t at = off + 4 * i;
      // Entries outside the input are filled with the free marker instead of being skipped,
      // because an entry's position is its sector number and later ones would shift.
      f.fat.push_back(at < b.size() && b.size() - at >= 4 ? le32(b, at) : kCfbFreeSect);
    }
  }

  auto dir = read_chain(f, le32(b, 48), std::nullopt);
  if (!dir) return std::nullopt;
  f.entries.reserve(dir->size() / 128);
  for (size_t e = 0; e + 128 <= dir->size(); e += 128) {
    std::string_view d = std::string_view(*dir).substr(e, 128);
    CfbEntry entry;
    uint16_t len = le16(d, 64);
    // The name length is in bytes and counts the closing null: 10 means four characters. An entry
    // with a length out of range stays blank.
    if (len >= 2 && len <= 64) {
      len &= ~uint16_t{1};
      for (size_t c = 0; c + 2 <= static_cast<size_t>(len - 2); c += 2) {
        char16_t u = le16(d, c);
        // Units are converted one by one, so each half of a surrogate pair becomes a replacement
        // character.
        detail::append_utf8(entry.name, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
      }
      entry.type = static_cast<uint8_t>(d[66]);
      entry.left = le32(d, 68);
      entry.right = le32(d, 72);
      entry.child = le32(d, 76);
      entry.start = le32(d, 116);
      entry.size = le32(d, 120);
      // With 512-byte sectors the upper half of the size may hold leftover data, so it is read
      // only for other sector sizes.
      if (shift != 9) entry.size |= uint64_t{le32(d, 124)} << 32;
    }
    // Blank entries are added too, since left, right, child and stream ids are positions in this
    // list.
    f.entries.push_back(std::move(entry));
  }

  if (auto mf = read_chain(f, le32(b, 60), std::nullopt)) {
    f.mini_fat.reserve(mf->size() / 4);
    for (size_t i = 0; i + 4 <= mf->size(); i += 4) f.mini_fat.push_back(le32(*mf, i));
  }
  // The start and size of the root entry describe the mini stream, which holds the small streams.
  if (auto root = first_root(f))
    if (auto ms = read_chain(f, f.entries[*root].start, f.entries[*root].size)) f.mini_stream = std::move(*ms);
  return f;
}

// Small streams are put together from 64-byte pieces and trimmed: a size of 100 reads two pieces,
// 128 bytes, and cuts them to 100. A small stream whose start is a marker is empty, not an error.
std::optional<std::string> read_cfb_stream(const CfbFile& f, uint32_t id) {
  if (!admitted(f, id)) return std::nullopt;
  const CfbEntry& e = f.entries[id];
  if (e.size >= kMiniCutoff) return read_chain(f, e.start, e.size);
  std::string out;
  if (special(e.start)) return out;
  uint32_t m = e.start;
  for (uint64_t visits = 0;;) {
    uint64_t off = uint64_t{m} * kMiniSector;
    if (off >= f.mini_stream.size()) return std::nullopt;
    if (++visits > f.mini_fat.size() + 1) return std::nullopt;
    out.append(std::string_view(f.mini_stream).substr(off, kMiniSector));
    if (out.size() >= e.size) break;
    if (m >= f.mini_fat.size()) return std::nullopt;
    m = f.mini_fat[m];
    // The chain may end before the full size, and then the bytes read so far are returned.
    if (special(m)) break;
  }
  if (out.size() > e.size) out.resize(static_cast<size_t>(e.size));
  return out;
}

// The siblings of a storage form a binary tree linked by left and right, and its child field is
// the top. The child fields of the entries found are not followed, so the contents of nested
// storages are not listed. Without a storage given, the root is used.
std::vector<uint32_t> cfb_storage_children(const CfbFile& f, std::optional<uint32_t> storage) {
  uint32_t start = kCfbNoStream;
  if (storage) {
    if (*storage < f.entries.size()) start = f.entries[*storage].child;
  } else if (auto root = first_root(f)) {
    start = f.entries[*root].child;
  }
  std::vector<uint32_t> out, stack{start};
  std::vector<bool> seen(f.entries.size(), false);
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    // Drops the no-stream marker, which lies beyond the entries, and stops links that lead back to
    // an entry already seen.
    if (id >= f.entries.size() || seen[id]) continue;
    seen[id] = true;
    out.push_back(id);
    stack.push_back(f.entries[id].left);
    stack.push_back(f.entries[id].right);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Looks directly under the root first, then through all entries, so a stream at the top wins over
// one of the same name deeper down. The comparison is exact, including case.
std::optional<uint32_t> find_cfb_stream(const CfbFile& f, std::string_view name) {
  for (uint32_t id : cfb_storage_children(f))
    if (f.entries[id].type == 2 && f.entries[id].name == name) return id;
  for (uint32_t id = 0; id < f.entries.size(); ++id)
    if (f.entries[id].type == 2 && f.entries[id].name == name) return id;
  return std::nullopt;
}

std::optional<std::string> read_named_cfb_stream(const CfbFile& f, std::string_view name) {
  auto id = find_cfb_stream(f, name);
  if (!id) return std::nullopt;
  return read_cfb_stream(f, *id);
}

// Lists where the stream's bytes lie in the input, as begin and end offsets in stream order.
// Pieces that do not add up to the full size give nullopt, whereas read_cfb_stream may return a
// shorter stream.
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> cfb_stream_extents(const CfbFile& f, uint32_t id) {
  if (!admitted(f, id)) return std::nullopt;
  const CfbEntry& e = f.entries[id];
  std::vector<uint64_t> offsets;
  uint64_t piece;
  if (e.size >= kMiniCutoff) {
    piece = f.sector_size;
    for (uint32_t s : chain_sectors(f, e.start)) {
      if (offsets.size() * piece >= e.size) break;
      offsets.push_back(sector_offset(f, s));
    }
  } else {
    piece = kMiniSector;
    auto root = first_root(f);
    if (!root) return std::nullopt;
    std::vector<uint32_t> root_chain = chain_sectors(f, f.entries[*root].start);
    uint32_t m = e.start;
    uint64_t count = 0;
    while (kMiniSector * count < e.size) {
      if (special(m) || count > f.mini_fat.size()) return std::nullopt;
      // Finds the ordinary sector that holds a mini sector: with 512-byte sectors, mini sector 10
      // starts at byte 640 of the mini stream, which is sector 1 of the root chain, 128 bytes in.
      uint64_t big = uint64_t{m} * kMiniSector / f.sector_size;
      if (big >= root_chain.size()) return std::nullopt;
      offsets.push_back(f.header_area + uint64_t{f.sector_size} * root_chain[big] +
                        (uint64_t{m} * kMiniSector % f.sector_size));
      ++count;
      if (m >= f.mini_fat.size()) return std::nullopt;
      m = f.mini_fat[m];
    }
  }
  std::vector<std::pair<uint64_t, uint64_t>> out;
  uint64_t need = e.size;
  for (uint64_t off : offsets) {
    if (need == 0) break;
    // The last piece is cut to what remains, so the slack after the stream's end is left out.
    uint64_t len = std::min(piece, need);
    if (off > f.input.size() || f.input.size() - off < len) return std::nullopt;
    out.emplace_back(off, off + len);
    need -= len;
  }
  if (need != 0) return std::nullopt;
  return out;
}

CfbStreamView::CfbStreamView(std::string_view whole) : size_(whole.size()) {
  if (!whole.empty()) runs_.push_back({0, whole});
}

// The copy serves streams whose extents cannot be listed but whose bytes can still be read.
bool hold_cfb_stream(const CfbFile& cfb, uint32_t id, CfbStreamHold& out) {
  if (auto view = CfbStreamView::of(cfb, id)) {
    out.view = std::move(*view);
    return true;
  }
  auto read = read_cfb_stream(cfb, id);
  if (!read) return false;
  out.copy = std::move(*read);
  // The view points into out.copy, so the copy must be stored first and must not change or move
  // while the view is in use.
  out.view = CfbStreamView(out.copy);
  return true;
}

std::optional<CfbStreamView> CfbStreamView::of(const CfbFile& cfb, uint32_t id) {
  auto extents = cfb_stream_extents(cfb, id);
  if (!extents) return std::nullopt;
  // Sectors that follow one another in the input join into one run.
  std::vector<std::pair<uint64_t, uint64_t>> joined;
  for (const auto& e : *extents) {
    if (!joined.empty() && joined.back().second == e.first)
      joined.back().second = e.second;
    else
      joined.push_back(e);
  }
  CfbStreamView v;
  for (const auto& [begin, end] : joined) {
    // Each run records its start within the stream, which is the size so far, so size_ may grow
    // only after the push. Sectors at 1024, 1536 and 4096 of 512 bytes give two runs, starting at
    // 0 and 1024.
    v.runs_.push_back({v.size_, cfb.input.substr(begin, end - begin)});
    v.size_ += end - begin;
  }
  return v;
}

// Finds the first run that starts after the position and steps back one. This needs a position
// inside a non-empty view, which slice checks first. The const call still writes last_, so
// concurrent use of one view needs a lock.
const CfbStreamView::Run& CfbStreamView::find_run(uint64_t at) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), at, [](uint64_t v, const Run& r) { return v < r.at; });
  last_ = static_cast<std::size_t>(it - runs_.begin()) - 1;
  return runs_[last_];
}

// A range outside the stream gives an empty view, the same as a zero length, so callers that must
// tell them apart compare the size. A range inside one run costs no copy.
std::string_view CfbStreamView::slice(uint64_t at, uint64_t len) const {
  if (at > size_ || len > size_ - at) return {};
  if (len == 0) return std::string_view{};
  const Run& first = run_of(at);
  if (at + len <= first.at + first.bytes.size()) return first.bytes.substr(at - first.at, len);
  // A range that was joined before is reused, so repeated reads of it do not add more buffers.
  for (const Joined& j : joined_)
    if (j.at == at && j.bytes->size() == len) return *j.bytes;
  // Each joined text has its own allocation, so views handed out earlier stay valid when joined_
  // grows.
  auto joined = std::make_unique<std::string>();
  joined->reserve(len);
  for (auto it = runs_.begin() + (&first - runs_.data()); joined->size() < len; ++it) {
    // Non-zero only in the first run. With runs starting at 0 and 512, a slice of 20 bytes at 500
    // takes 12 bytes from the first and 8 from the second.
    const uint64_t from = at + joined->size() - it->at;
    joined->append(it->bytes.substr(from, len - joined->size()));
  }
  joined_.push_back({at, std::move(joined)});
  return *joined_.back().bytes;
}

// Repeats the signature test of open_cfb to tell foreign data from a compound file that could not
// be opened.
std::string cfb_open_error(std::string_view word, std::string_view bytes) {
  if (bytes.size() < 8 || !bytes.starts_with(kCfbSignature)) return fmt::format("{}: not a compound file", word);
  return fmt::format("{}: damaged compound file (truncated or corrupt)", word);
}
std::string cfb_missing_stream(std::string_view word, std::string_view stream) {
  return fmt::format("{}: no {} stream", word, stream);
}
std::string cfb_unreadable_stream(std::string_view word, std::string_view stream) {
  return fmt::format("{}: {} stream unreadable (file truncated or corrupt)", word, stream);
}

// Appends to out without clearing it. Only bytes 0x80 to 0x9F need the table; the others equal
// their code point.
void decode_windows_1252(std::string_view bytes, std::string& out) {
  for (unsigned char c : bytes) {
    char32_t cp = (c >= 0x80 && c <= 0x9F) ? char32_t{kWin1252[c - 0x80]} : char32_t{c};
    detail::append_utf8(out, cp);
  }
}

}  // namespace vellith
