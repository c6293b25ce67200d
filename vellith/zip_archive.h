// Read-only ZIP archive over bytes held by the caller (the bytes must outlive the archive).
//
// Our own directory reader over zlib's raw inflate, because the package readers need what
// general ZIP libraries do not give together: the archive opened with its start fixed at byte 0
// or found behind a prefix, raw member names beside their decoded form, local headers checked
// without inflating anything, and reads that stop after cap + 1 bytes whatever the directory
// claims. Members are stored (method 0) or deflated (method 8); ZIP64 sizes and offsets are read.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellith {

// The member name as text: the bytes themselves when they are valid UTF-8, else each byte
// through code page 437 (the ZIP format's default). The UTF-8 flag of the entry is not consulted.
std::string decode_zip_member_name(std::string_view raw);
// One byte of code page 437 as its code point (bytes below 0x80 as ASCII).
char32_t cp437_code_point(unsigned char byte);

struct ZipEntry {
  std::string raw_name;  // as stored
  std::string name;      // decode_zip_member_name(raw_name)
  uint16_t flags = 0;    // general-purpose bits; bit 0: encrypted
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;  // as recorded in the directory
  uint64_t local_header = 0;       // offset of the local header, the prefix already added
};

enum class ZipStart : uint8_t {
  at_byte_0,      // offsets taken as recorded
  detect_prefix,  // the archive may start after other data; offsets shift by its length
};

class ZipArchive {
 public:
  // At byte 0 first, then with prefix detection; none when neither reads a directory.
  static std::optional<ZipArchive> open(std::string_view bytes);
  static std::optional<ZipArchive> open(std::string_view bytes, ZipStart start);
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Exact, case-sensitive member name (raw or decoded).
  bool has(std::string_view name) const;
  std::optional<size_t> find(std::string_view name) const;
  // The member's bytes; none when missing, encrypted, stored in another method, recorded
  // larger than `cap`, inflating past `cap`, or damaged (bad local header, data, CRC-32).
  std::optional<std::string> read(std::string_view name, uint64_t cap) const;
  std::optional<std::string> read_entry(size_t index, uint64_t cap) const;
  // Where the entry's data begins, read from its local header without inflating; none when
  // the header is missing or damaged or the data would run past the end of the archive.
  std::optional<uint64_t> data_offset(size_t index) const;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::vector<std::string> names() const;  // raw names in directory order

  // Bytes inflated by this archive's reads so far (the package layer charges them to its total).
  uint64_t bytes_inflated() const { return *inflated_; }

 private:
  ZipArchive() = default;
  std::string_view bytes_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string_view, size_t> by_name_;  // raw and decoded names, first wins
  std::shared_ptr<uint64_t> inflated_ = std::make_shared<uint64_t>(0);
  void index_names();
};

}  // namespace vellith
