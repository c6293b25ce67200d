// SHA-256 and HMAC-SHA256 over OpenSSL, and hex texts of digests.
//
// Contract: digests are raw 32-byte arrays; *_hex gives 64 lower-case hex characters. File hashing
// streams the file (no whole-file buffer) and reports "{path}: {reason}" on failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.h"

namespace base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Compares in time independent of where the inputs differ (for secrets and MACs).
bool constant_time_equal(std::string_view a, std::string_view b);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view data);
  void update(std::span<const std::uint8_t> data);
  // Ends the hash; the object may not be updated afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

Sha256Digest hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

}  // namespace base
