/*
 * Builds ZIP archives, raw deflate streams and gzip members as byte strings in memory. The archive
 * builder grows two buffers in step, local records with their payloads and the central directory,
 * because a directory entry needs the offset at which its local record landed; the end record
 * follows once both sizes are final. Raw and gzip compression share one zlib helper, while the
 * generator for long runs of zeros drives zlib itself so that it can repeat a compressed piece.
 * The method rewriter works on an archive that is already built.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace ptest {

namespace {
// Low byte first, the byte order of ZIP fields; bits above 16 are dropped.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x04034b50 becomes the bytes 50 4B 03 04, which with_method searches for as
// "PK\x03\x04".
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
}  // namespace

uint32_t crc32_of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {
// One deflate stream of the whole input; `window_bits` picks raw (negative) or gzip (16 + bits).
std::string deflate_whole(std::string_view data, int level, int window_bits, int mem_level) {
  // Zeroed allocator fields make zlib use its default allocators.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error(window_bits < 0 ? "deflate" : "gzip");
  // The bound is asked for after init because it depends on the stream's settings; with that much
  // room a single Z_FINISH call can take the whole input.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
}  // namespace

// A negative window size leaves out zlib's header and trailer, the bare form that ZIP method 8
// stores.
std::string raw_deflate(const std::string& data) { return deflate_whole(data, 6, -MAX_WBITS, 8); }

std::string gzip_member(std::string_view data, int level, int mem_level) {
  return deflate_whole(data, level, 16 + MAX_WBITS, mem_level);
}

std::string with_method(std::string zip, uint16_t method) {
  auto patch = [&](std::string_view sig, size_t offset) {
    // Each search resumes behind the four signature bytes just found.
    for (size_t p = zip.find(sig); p != std::string::npos; p = zip.find(sig, p + 4)) {
      zip[p + offset] = static_cast<char>(method & 0xff);
      zip[p + offset + 1] = static_cast<char>(method >> 8);
    }
  };
  // The method field follows the signature, one version field and the flags here (4 + 2 + 2 = 8);
  // the central entry has two version fields, hence 10.
  patch(std::string_view("PK\x03\x04", 4), 8);
  patch(std::string_view("PK\x01\x02", 4), 10);
  return zip;
}

std::string deflate_zeros(uint64_t size) {
  // One MiB of zeros ends in a full flush, so the piece restarts nothing and can be repeated;
  // a final empty fixed block closes the stream. Gigabytes come out in milliseconds.
  constexpr uint64_t kPiece = 1 << 20;
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(kPiece, '\0'), piece(kPiece, '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(piece.data());
  z.avail_out = static_cast<uInt>(piece.size());
  deflate(&z, Z_FULL_FLUSH);
  piece.resize(z.total_out);
  deflateEnd(&z);
  std::string out;
  // Whole pieces are appended, so a size of 1 gives 1 MiB of zeros and a size of 0 gives just the
  // closing block.
  for (uint64_t done = 0; done < size; done += kPiece) out += piece;
  // The explicit length keeps the trailing NUL byte, which a plain C string would lose.
  out += std::string("\x03\x00", 2);
  return out;
}

std::string make_zip(const std::vector<ZipMember>& members, const std::string& prefix) {
  std::string body, dir;
  for (const auto& m : members) {
    // Precompressed bytes win over the deflate flag and are labelled method 8 even when that flag
    // is false.
    std::string payload = m.precompressed ? *m.precompressed : (m.deflate ? raw_deflate(m.data) : m.data);
    uint16_t method = (m.deflate || m.precompressed) ? 8 : 0;
    // The CRC and size come from `data` even beside a precompressed payload, unless the member
    // overrides them.
    uint32_t crc = m.crc ? *m.crc : crc32_of(m.data);
    uint32_t usize = static_cast<uint32_t>(m.recorded_size ? *m.recorded_size : m.data.size());
    // Offsets count from the start of `body`, so a prefix is not included in them.
    uint32_t offset = static_cast<uint32_t>(body.size());
    std::string local;
    // The damage is limited to the local signature; the directory entry below stays intact and
    // still points here.
    put32(local, m.break_local_header ? 0x01020304 : 0x04034b50);
    put16(local, 20);
    put16(local, m.flags);
    put16(local, method);
    put16(local, 0);
    put16(local, 0x21);
    put32(local, crc);
    put32(local, static_cast<uint32_t>(payload.size()));
    put32(local, usize);
    put16(local, static_cast<uint32_t>(m.name.size()));
    put16(local, 0);
    body += local + m.name + payload;
    put32(dir, 0x02014b50);
    put16(dir, 20);
    put16(dir, 20);
    put16(dir, m.flags);
    put16(dir, method);
    put16(dir, 0);
    put16(dir, 0x21);
    put32(dir, crc);
    put32(dir, static_cast<uint32_t>(payload.size()));
    put32(dir, usize);
    put16(dir, static_cast<uint32_t>(m.name.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, offset);
    dir += m.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(members.size()));
  put16(end, static_cast<uint32_t>(members.size()));
  put32(end, static_cast<uint32_t>(dir.size()));
  put32(end, static_cast<uint32_t>(body.size()));
  put16(end, 0);
  return prefix + body + dir + end;
}

std::string make_zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<ZipMember> ms;
  // The remaining fields keep their defaults: deflated, with the real size and CRC.
  for (const auto& [n, d] : members) ms.push_back({n, d});
  return make_zip(ms);
}

}  // namespace ptest
