/*
 * Finds the end record of a ZIP held in memory, reads the central directory it points to, and
 * hands out members by name or index with their checksum verified. Opening picks a shift for the
 * recorded offsets, turns each directory record into an entry and then indexes the names; no
 * member data is touched until a read. A read goes from name to index, then through the local
 * header to the data, which is copied or inflated under the caller's cap. Numbers from the input
 * are range-checked before they are used as offsets. Failures of any kind come back as an empty
 * optional, without a reason.
 */
#include "vellith/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "vellith/detail/utf8.h"

namespace vellith {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Values as le32 reads them, so the bytes on disk stand in reverse: 0x02014b50 is 50 4B 01 02.
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
// The end record sits within its own 22 bytes plus a comment of at most 65,535 bytes.
constexpr size_t kEndSearch = 22 + 65535;

// The little-endian readers do no bounds check of their own; callers must first know that the
// bytes at `o` exist, usually through fits().
uint16_t le16(std::string_view b, uint64_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8));
}
uint32_t le32(std::string_view b, uint64_t o) { return uint32_t(le16(b, o)) | (uint32_t(le16(b, o + 2)) << 16); }
uint64_t le64(std::string_view b, uint64_t o) { return uint64_t(le32(b, o)) | (uint64_t(le32(b, o + 4)) << 32); }

// Subtracting instead of adding keeps huge offsets from wrapping. With 100 bytes, offset 90 and
// length 10 fit, length 11 does not, and an offset near UINT64_MAX fails the first test.
bool fits(std::string_view b, uint64_t off, uint64_t len) { return off <= b.size() && len <= b.size() - off; }

struct EndRecord {
  // The directory is taken to end here, which is what prefix detection measures from.
  uint64_t end_pos = 0;  // where the end record (or the ZIP64 end record) starts
  uint64_t entries = 0;
  uint64_t dir_size = 0;
  uint64_t dir_offset = 0;
};

// Scans backwards, so the signature nearest the end of the input wins. For 100,000 bytes it tries
// positions 99,978 down to 34,443.
std::optional<EndRecord> find_end(std::string_view b) {
  if (b.size() < 22) return std::nullopt;
  const uint64_t lowest = b.size() > kEndSearch ? b.size() - kEndSearch : 0;
  for (uint64_t p = b.size() - 22;; --p) {
    if (le32(b, p) == kEndSig) {
      EndRecord e;
      e.end_pos = p;
      e.entries = le16(b, p + 10);
      e.dir_size = le32(b, p + 12);
      e.dir_offset = le32(b, p + 16);
      // A ZIP64 locator just before the end record gives the real counts and offsets.
      if (p >= 20 && le32(b, p - 20) == kZip64LocatorSig) {
        uint64_t z = le64(b, p - 20 + 8);
        // Behind a prefix the recorded offset is short; the record normally sits just before.
        if (!(fits(b, z, 56) && le32(b, z) == kZip64EndSig) && p >= 20 + 56) z = p - 20 - 56;
        // If neither position holds a ZIP64 record, the values of the ordinary end record stand.
        if (fits(b, z, 56) && le32(b, z) == kZip64EndSig) {
          e.end_pos = z;
          e.entries = le64(b, z + 32);
          e.dir_size = le64(b, z + 40);
          e.dir_offset = le64(b, z + 48);
        }
      }
      return e;
    }
    // Tested before the decrement, because `p` is unsigned and would wrap below 0 when `lowest` is
    // 0.
    if (p == lowest) break;
  }
  return std::nullopt;
}

// Reads the central directory at `dir_offset + shift`; none when it is not one.
std::optional<std::vector<ZipEntry>> read_directory(std::string_view b, const EndRecord& end, uint64_t shift) {
  if (end.dir_offset > UINT64_MAX - shift) return std::nullopt;
  uint64_t p = end.dir_offset + shift;
  // An archive with no entries has no directory signature to check, so only a non-zero count
  // demands one.
  if (!fits(b, p, 4) || (end.entries != 0 && le32(b, p) != kCentralSig)) return std::nullopt;
  std::vector<ZipEntry> out;
  // Each directory record takes at least 46 bytes, so the count cannot outgrow the file.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(end.entries, b.size() / 46)));
  // The walk ends at the first record without the directory signature; the recorded count does not
  // steer it.
  while (fits(b, p, 46) && le32(b, p) == kCentralSig) {
    ZipEntry e;
    e.flags = le16(b, p + 8);
    e.method = le16(b, p + 10);
    e.crc32 = le32(b, p + 16);
    e.compressed_size = le32(b, p + 20);
    e.uncompressed_size = le32(b, p + 24);
    const uint16_t name_len = le16(b, p + 28), extra_len = le16(b, p + 30), comment_len = le16(b, p + 32);
    uint64_t local = le32(b, p + 42);
    // Must come before the substr calls below and the advance of `p`, which rely on all three
    // variable parts being present.
    if (!fits(b, p + 46, uint64_t{name_len} + extra_len + comment_len)) return std::nullopt;
    e.raw_name = std::string(b.substr(p + 46, name_len));
    // ZIP64 extended information: the fields whose 32-bit form is all ones, in this order.
    std::string_view extra = b.substr(p + 46 + name_len, extra_len);
    for (size_t x = 0; x + 4 <= extra.size();) {
      uint16_t id = le16(extra, x), len = le16(extra, x + 2);
      if (x + 4 + len > extra.size()) break;
      if (id == 0x0001) {
        size_t q = x + 4, qe = x + 4 + len;
        // Only fields that were all ones take up 8 bytes here. If just the compressed size was,
        // its value is the first in the block, so `q` moves only when a field is consumed.
        if (e.uncompressed_size == 0xFFFFFFFF && q + 8 <= qe) e.uncompressed_size = le64(extra, q), q += 8;
        if (e.compressed_size == 0xFFFFFFFF && q + 8 <= qe) e.compressed_size = le64(extra, q), q += 8;
        if (local == 0xFFFFFFFF && q + 8 <= qe) local = le64(extra, q);
      }
      x += 4 + len;
    }
    // A sum that would overflow becomes UINT64_MAX, which data_offset() rejects: the entry stays
    // listed but cannot be read.
    e.local_header = local > UINT64_MAX - shift ? UINT64_MAX : local + shift;
    e.name = decode_zip_member_name(e.raw_name);
    out.push_back(std::move(e));
    p += 46 + uint64_t{name_len} + extra_len + comment_len;
  }
  return out;
}

// Appends inflated or stored bytes to `out`, growing it to at most cap + 1 so that a lying
// directory costs no more memory than the cap.
bool append_bounded(std::string& out, const char* data, size_t n, uint64_t limit) {
  // Requires out.size() <= limit, or the subtraction wraps. Each call keeps this true by taking no
  // more than `room`.
  uint64_t room = limit - out.size();
  size_t take = static_cast<size_t>(std::min<uint64_t>(n, room));
  if (out.size() + take > out.capacity()) {
    uint64_t want = std::max<uint64_t>(out.size() + take, std::max<uint64_t>(out.capacity() * 2, 65536));
    out.reserve(static_cast<size_t>(std::min<uint64_t>(want, limit)));
  }
  out.append(data, take);
  // False means some bytes were dropped because the limit was reached.
  return take == n;
}

}  // namespace

char32_t cp437_code_point(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kCp437High[byte - 0x80]};
}

// One invalid sequence sends the whole name through the table. A lone 0x82 is not UTF-8, so it
// maps through index 2 to U+00E9.
std::string decode_zip_member_name(std::string_view raw) {
  if (detail::valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) detail::append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{kCp437High[c - 0x80]});
  return out;
}

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
  if (auto z = open(bytes, ZipStart::at_byte_0)) return z;
  return open(bytes, ZipStart::detect_prefix);
}

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes, ZipStart start) {
  auto end = find_end(bytes);
  if (!end) return std::nullopt;
  uint64_t shift = 0;
  if (start == ZipStart::detect_prefix) {
    // The directory ends where the end record begins; whatever lies before its recorded start
    // is a prefix (a self-extractor stub, a mail header, ...).
    if (end->dir_size > end->end_pos || end->dir_offset > end->end_pos - end->dir_size) return std::nullopt;
    // With the end record at 680, a directory of 80 bytes and a recorded offset of 500, the prefix
    // is 680 - 80 - 500 = 100 bytes.
    shift = end->end_pos - end->dir_size - end->dir_offset;
    if (shift == 0) return std::nullopt;  // the same reading as at byte 0
  }
  auto entries = read_directory(bytes, *end, shift);
  if (!entries) return std::nullopt;
  ZipArchive z;
  z.bytes_ = bytes;
  z.entries_ = std::move(*entries);
  z.index_names();
  return z;
}

// The keys are views into the strings of `entries_`, so that vector must not change afterwards.
// Moving the archive keeps its elements in place. For duplicate names the earliest entry in the
// directory is the one found.
void ZipArchive::index_names() {
  by_name_.reserve(entries_.size() * 2);
  for (size_t i = 0; i < entries_.size(); ++i) {
    by_name_.try_emplace(entries_[i].raw_name, i);
    by_name_.try_emplace(entries_[i].name, i);
  }
}

bool ZipArchive::has(std::string_view name) const { return by_name_.contains(name); }

std::optional<size_t> ZipArchive::find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.raw_name);
  return out;
}

std::optional<uint64_t> ZipArchive::data_offset(size_t index) const {
  if (index >= entries_.size()) return std::nullopt;
  const ZipEntry& e = entries_[index];
  if (!fits(bytes_, e.local_header, 30) || le32(bytes_, e.local_header) != kLocalSig) return std::nullopt;
  // Name and extra lengths come from the local header, since its extra field may differ in length
  // from the directory's. A header at 100 with lengths 8 and 4 puts the data at 142.
  uint64_t data = e.local_header + 30 + le16(bytes_, e.local_header + 26) + le16(bytes_, e.local_header + 28);
  if (!fits(bytes_, data, e.compressed_size)) return std::nullopt;
  return data;
}

std::optional<std::string> ZipArchive::read(std::string_view name, uint64_t cap) const {
  auto i = find(name);
  if (!i) return std::nullopt;
  return read_entry(*i, cap);
}

std::optional<std::string> ZipArchive::read_entry(size_t index, uint64_t cap) const {
  if (index >= entries_.size()) return std::nullopt;
  const ZipEntry& e = entries_[index];
  if ((e.flags & 1) != 0 || e.uncompressed_size > cap) return std::nullopt;
  auto data = data_offset(index);
  if (!data) return std::nullopt;
  std::string_view src = bytes_.substr(*data, e.compressed_size);
  // The one spare byte reveals an overrun: with cap 10, an 11-byte member fills `out` to 11 and
  // fails the size test below. The largest cap is kept as it is because adding 1 would wrap to 0.
  const uint64_t limit = cap == UINT64_MAX ? UINT64_MAX : cap + 1;
  std::string out;
  // The recorded size is only a claim at this point, so the advance reservation stops at 64 MiB.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(e.uncompressed_size, std::min<uint64_t>(limit, 1u << 26))));
  bool over = false;
  if (e.method == 0) {
    over = !append_bounded(out, src.data(), src.size(), limit);
    *inflated_ += out.size();
  } else if (e.method == 8) {
    // Negative window bits select raw deflate, as ZIP members carry no zlib header or trailer.
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
    char buf[1 << 16];
    size_t fed = 0;
    int rc = Z_OK;
    for (;;) {
      if (zs.avail_in == 0 && fed < src.size()) {
        // zlib counts input in a uInt, so large members are fed in pieces of at most 1 GiB.
        size_t n = std::min<size_t>(src.size() - fed, 1u << 30);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src.data() + fed));
        zs.avail_in = static_cast<uInt>(n);
        fed += n;
      }
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      size_t got = sizeof buf - zs.avail_out;
      *inflated_ += got;
      if (!append_bounded(out, buf, got, limit)) {
        over = true;  // past the cap: stop inflating
        break;
      }
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR only means no progress was possible; it ends the loop once all input has been
      // handed over and used, which is how truncated data shows up.
      if (rc == Z_BUF_ERROR && !(zs.avail_in == 0 && fed >= src.size())) continue;
      if (rc != Z_OK) break;  // damaged or truncated data
    }
    inflateEnd(&zs);
    // Running out of input before the end marker is a failure even if some bytes were produced.
    if (!over && rc != Z_STREAM_END) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (over || out.size() > cap) return std::nullopt;  // the directory understated the size
  // An empty member skips the loop and keeps the initial CRC of 0, which its entry must then
  // record.
  uLong c = crc32(0L, Z_NULL, 0);
  for (size_t o = 0; o < out.size(); o += 1u << 30) {
    size_t n = std::min<size_t>(out.size() - o, 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(out.data() + o), static_cast<uInt>(n));
  }
  if (static_cast<uint32_t>(c) != e.crc32) return std::nullopt;
  return out;
}

}  // namespace vellith
