// A ZIP writer for tests that can also lie: members stored or deflated, with a recorded size,
// flags or raw name of the test's choosing, a prefix before the archive, or a damaged local header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptest {

struct ZipMember {
  std::string name;  // raw bytes of the name
  std::string data;
  bool deflate = true;
  std::optional<uint64_t> recorded_size;  // written in place of the real uncompressed size
  uint16_t flags = 0;
  bool break_local_header = false;
  std::optional<std::string> precompressed;  // raw deflate data to store as is (data is then unused for it)
  std::optional<uint32_t> crc;               // recorded CRC-32 in place of the real one
};

std::string make_zip(const std::vector<ZipMember>& members, const std::string& prefix = {});
// Shorthand: deflated members from (name, data).
std::string make_zip_of(const std::vector<std::pair<std::string, std::string>>& members);
// Raw deflate of `size` zero bytes, made in pieces.
std::string deflate_zeros(uint64_t size);
std::string raw_deflate(const std::string& data);
uint32_t crc32_of(const std::string& data);
// One gzip member of the data: zlib's deflate at `level` (1 fastest, 9 smallest) and `mem_level`.
std::string gzip_member(std::string_view data, int level = 9, int mem_level = 8);
// The archive with the compression method of every entry rewritten, in the local headers and
// the central directory alike (a method the reader lacks, or 99 for AES, on plain data).
std::string with_method(std::string zip, uint16_t method);

}  // namespace ptest
