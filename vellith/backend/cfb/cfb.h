// Read-only compound files (OLE2 structured storage) held in memory. The header, allocation
// tables and directory are parsed once; streams are handed out by entry id or by name.
// Tolerant where a damaged table can be worked around (an unreadable mini FAT or mini stream is
// empty; FAT sectors past the end read as free), strict where the structure is broken (header,
// DIFAT, directory chain). Every chain and tree walk is bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellith {

inline constexpr uint32_t kCfbEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kCfbFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kCfbNoStream = 0xFFFFFFFF;
inline constexpr std::string_view kCfbSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

struct CfbEntry {
  std::string name;
  uint8_t type = 0;  // 0 invalid, 1 storage, 2 stream, 5 root storage
  uint32_t left = kCfbNoStream, right = kCfbNoStream, child = kCfbNoStream;
  uint32_t start = 0;
  uint64_t size = 0;
};

struct CfbFile {
  std::string_view input;  // borrowed: the file must not outlive the bytes
  uint32_t sector_size = 512;
  uint64_t header_area = 512;  // max(512, sector size): sector n starts at header_area + n * sector_size
  std::vector<uint32_t> fat, mini_fat;
  std::string mini_stream;
  std::vector<CfbEntry> entries;
};

std::optional<CfbFile> open_cfb(std::string_view bytes);
// None when the id is out of range, not a stream, over VELLITH_MAX_PART_BYTES, or its chain breaks.
std::optional<std::string> read_cfb_stream(const CfbFile& cfb, uint32_t id);
// Children of the root first, then every entry; exact, case-sensitive names.
std::optional<uint32_t> find_cfb_stream(const CfbFile& cfb, std::string_view name);
std::vector<uint32_t> cfb_storage_children(const CfbFile& cfb, std::optional<uint32_t> storage = std::nullopt);
std::optional<std::string> read_named_cfb_stream(const CfbFile& cfb, std::string_view name);
// The input byte ranges [start, end) that hold the stream, in stream order.
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> cfb_stream_extents(const CfbFile& cfb, uint32_t id);

// A stream read where it lies in the input: its runs of consecutive sectors are views of the
// input's bytes, so a stream is not copied whole because it is held in more than one run. A slice
// that crosses from one run into the next is copied once and kept as long as the view.
class CfbStreamView {
 public:
  CfbStreamView() = default;
  // The bytes as one run.
  explicit CfbStreamView(std::string_view whole);
  // None when the stream cannot be placed in the input (a broken chain, over the part limit).
  static std::optional<CfbStreamView> of(const CfbFile& cfb, uint32_t id);
  CfbStreamView(CfbStreamView&&) = default;
  CfbStreamView& operator=(CfbStreamView&&) = default;

  uint64_t size() const { return size_; }
  // The bytes [at, at + len), or empty when they do not all lie inside.
  std::string_view slice(uint64_t at, uint64_t len) const;
  // Little-endian reads; a field that does not fit reads 0.
  uint8_t u8(uint64_t at) const {
    if (at >= size_) return 0;
    const Run& r = run_of(at);
    return static_cast<uint8_t>(r.bytes[at - r.at]);
  }
  uint16_t u16(uint64_t at) const {
    if (at >= size_ || size_ - at < 2) return 0;
    const Run& r = run_of(at);
    const uint64_t k = at - r.at;
    if (r.bytes.size() - k >= 2)
      return static_cast<uint16_t>(static_cast<uint8_t>(r.bytes[k]) | (static_cast<uint8_t>(r.bytes[k + 1]) << 8));
    return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8));
  }
  uint32_t u32(uint64_t at) const {
    if (at >= size_ || size_ - at < 4) return 0;
    return uint32_t{u16(at)} | (uint32_t{u16(at + 2)} << 16);
  }

  struct Run {
    uint64_t at = 0;  // offset in the stream
    std::string_view bytes;
  };
  // In stream order, each starting where the one before it ends.
  const std::vector<Run>& runs() const { return runs_; }

 private:
  // The run that holds `at` (< size()): most reads fall in the run of the read before.
  const Run& run_of(uint64_t at) const {
    const Run& last = runs_[last_];
    return at - last.at < last.bytes.size() ? last : find_run(at);
  }
  const Run& find_run(uint64_t at) const;
  std::vector<Run> runs_;
  uint64_t size_ = 0;
  mutable std::size_t last_ = 0;  // a reader's own: the view is not shared between threads
  // Slices across runs, each copied once; a view of one stays valid while the view lives, moved
  // or not.
  struct Joined {
    uint64_t at = 0;
    std::unique_ptr<std::string> bytes;
  };
  mutable std::vector<Joined> joined_;
};

// The readers' field reads, in the form they use on a stream held as one string: a reader's own
// overloads for std::string_view find these by the argument's namespace.
inline uint8_t u8_at(const CfbStreamView& b, uint64_t o) { return b.u8(o); }
inline uint16_t u16_at(const CfbStreamView& b, uint64_t o) { return b.u16(o); }
inline uint32_t u32_at(const CfbStreamView& b, uint64_t o) { return b.u32(o); }
inline std::string_view slice(const CfbStreamView& b, uint64_t off, uint64_t len) { return b.slice(off, len); }

// A stream read where it lies, or, when its chain cannot be placed in the input that way, from a
// copy of its bytes that the view then reads. The view points into the hold: it is filled in place.
struct CfbStreamHold {
  CfbStreamHold() = default;
  CfbStreamHold(const CfbStreamHold&) = delete;
  CfbStreamHold& operator=(const CfbStreamHold&) = delete;
  std::string copy;
  CfbStreamView view;
};
// False when the stream cannot be read either way.
bool hold_cfb_stream(const CfbFile& cfb, uint32_t id, CfbStreamHold& out);

// The readers' messages, the first placeholder their format word ("doc", "ppt", ...).
std::string cfb_open_error(std::string_view format_word, std::string_view bytes);  // not / damaged compound file
std::string cfb_missing_stream(std::string_view format_word, std::string_view stream);
std::string cfb_unreadable_stream(std::string_view format_word, std::string_view stream);

// Windows-1252 (the WHATWG decoder: 0x81, 0x8D, 0x8F, 0x90, 0x9D map to themselves), appended.
void decode_windows_1252(std::string_view bytes, std::string& out);

}  // namespace vellith
