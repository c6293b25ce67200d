/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL, in one call for data in memory or step by step
 * through Sha256. An Sha256 object goes from construction through any number of updates to one
 * finish, and its OpenSSL context lives as long as its State. sha256_file_hex follows that path
 * for files, and the hex functions format the raw digests.
 */
#include "base/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace base {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects every differing bit without leaving early, so the time depends on the length and not
  // on the content. Only a length mismatch returns at once.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Defined here so that the header needs no OpenSSL types. The destructor also runs when the
// constructor throws, since s_ is already built then; EVP_MD_CTX_free accepts null.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : s_(std::make_unique<State>()) {
  s_->ctx = EVP_MD_CTX_new();
  if (!s_->ctx || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}
// These are defaulted here because unique_ptr needs the complete State to destroy it. A moved-from
// object has no State and must not be used for hashing until assigned again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(s_->ctx, data.data(), data.size());
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(s_->ctx, data.data(), data.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(s_->ctx, d.data(), &len);
  return d;
}

Sha256Digest sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(path.string() + ": " + std::strerror(errno));
  Sha256 h;
  std::array<char, 1 << 16> buf;
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) h.update(std::string_view(buf.data(), n));
    // A short count means end of file or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read that returns 0.
    if (n < buf.size()) {
      if (std::ferror(f)) {
        int e = errno;
        std::fclose(f);
        return std::unexpected(path.string() + ": " + std::strerror(e));
      }
      break;
    }
  }
  std::fclose(f);
  return to_hex(h.finish());
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  Sha256Digest d{};
  unsigned int len = 0;
  // An empty view may have a null data pointer; this gives OpenSSL a valid address together with
  // length 0.
  static const unsigned char empty = 0;
  HMAC(EVP_sha256(), key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()), data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), d.data(), &len);
  return d;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return to_hex(hmac_sha256(key, data)); }

}  // namespace base
