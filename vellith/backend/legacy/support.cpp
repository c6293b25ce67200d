// The shared routines of the HWP and Macintosh readers.
#include "vellith/backend/legacy/support.h"

#include <charconv>
#include <limits>

#include "base/utf8.h"

namespace vellith::legacy {

namespace {

// The caller must guarantee four bytes from `at`, since nothing is checked here. Each byte is
// widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more never reaches a sign
// bit.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> hwp_char_shape_pairs(std::span<const std::uint8_t> body) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(body.size() / 8);
  // The loop condition is what makes the unchecked `le32` reads valid: a 20-byte body gives two
  // pairs and leaves its last four bytes unread.
  for (std::size_t at = 0; at + 8 <= body.size(); at += 8) out.emplace_back(le32(body, at), le32(body, at + 4));
  return out;
}

std::vector<std::uint16_t> hwp_u16_units(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2)
    out.push_back(static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8));
  return out;
}

std::string compound_file_error_text(std::string_view context, std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Input shorter than the signature is settled by this size test, so the loop below never indexes
  // past the end.
  bool signed_file = bytes.size() >= 8;
  for (std::size_t i = 0; signed_file && i < 8; ++i) signed_file = bytes[i] == kSignature[i];
  return std::string(context) +
         (signed_file ? ": damaged compound file (truncated or corrupt)" : ": not a compound file");
}

std::optional<std::pair<std::uint32_t, std::string>> hwpx_section_number(std::string_view member) {
  constexpr std::string_view kStart = "Contents/section", kEnd = ".xml";
  // The prefix has 16 characters and the suffix 4, so 21 leaves at least one character between
  // them.
  if (member.size() < 21 || !member.starts_with(kStart) || !member.ends_with(kEnd)) return std::nullopt;
  std::string_view digits = member.substr(kStart.size(), member.size() - kStart.size() - kEnd.size());
  // `from_chars` takes no plus sign, so one is removed first; a lone "+" then leaves nothing and
  // is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number above 32 bits, such as 4294967296, is refused and not cut down.
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return std::pair<std::uint32_t, std::string>{n, std::string(member)};
}

void mac_sanitize_text(std::string_view text, std::string& out) {
  // Working by code point matters: the bytes 0x80 to 0x9F also occur inside longer UTF-8
  // sequences, which must be copied whole.
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t off, std::size_t len) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out += ' ';
    else
      out.append(text.substr(off, len));
  });
}

std::optional<std::vector<std::uint32_t>> mac_piece_positions(std::span<const std::uint8_t> body, std::uint64_t base,
                                                              std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint32_t> out;
  // An empty range is a valid answer, an empty list, even when `base` lies outside the body.
  if (first > last) return out;
  // Each position needs its four bytes within the body; the checks are done without overflow.
  const std::uint64_t size = body.size();
  // The first test keeps `size - base` from wrapping; the second keeps `4 * i + 3` from
  // overflowing and lets `++i` pass `last`.
  if (base > size || last > (std::numeric_limits<std::uint64_t>::max() - 7) / 4) return std::nullopt;
  for (std::uint64_t i = first; i <= last; ++i) {
    std::uint64_t at = 4 * i + 3;
    // With base 10 and 21 bytes, entry 1 has offset 7 and exactly four bytes left; entry 2 has
    // offset 11 and none left, so the whole result is dropped.
    if (at > size - base || size - base - at < 4) return std::nullopt;
    out.push_back(be32(body, static_cast<std::size_t>(base + at)));
  }
  return out;
}

}  // namespace vellith::legacy
