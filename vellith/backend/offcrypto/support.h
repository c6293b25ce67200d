// What every Office decryption scheme shares: password bytes, hashes by algorithm id, the
// iterated password hash, AES in ECB and CBC form (OpenSSL EVP), RC4, and root-stream reads and
// in-place rewrites of a compound file. Key material is wiped when it goes out of scope.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/cfb/cfb.h"

namespace vellith::offcrypto {

// A byte string wiped (OPENSSL_cleanse) on destruction: keys, hashes, passwords.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string bytes) : b_(std::move(bytes)) {}
  Secret(const Secret& o) : b_(o.b_) {}
  Secret(Secret&& o) noexcept : b_(std::move(o.b_)) { o.wipe(); }
  Secret& operator=(Secret o) noexcept {
    wipe();
    b_.swap(o.b_);
    return *this;
  }
  ~Secret() { wipe(); }
  std::string_view view() const { return b_; }
  std::string& bytes() { return b_; }
  size_t size() const { return b_.size(); }

 private:
  void wipe();
  std::string b_;
};

enum class HashId : uint8_t { sha1 = 0, sha256 = 1, sha384 = 2, sha512 = 3, md5 = 4 };
size_t digest_size(HashId id);

Secret password_utf16le(std::string_view password);
Secret office_hash(HashId id, std::initializer_list<std::string_view> pieces);
Secret iterated_password_hash(HashId id, std::string_view salt, std::string_view password, uint32_t count);

struct AesCipher;
struct AesCipherDeleter {
  void operator()(AesCipher* c) const;
};
using AesCipherPtr = std::unique_ptr<AesCipher, AesCipherDeleter>;
// None unless the key is 16, 24 or 32 bytes.
AesCipherPtr aes_cipher_for_key(std::string_view key);
void aes_decrypt_block(const AesCipher& cipher, char* block16);
void aes_ecb_decrypt(const AesCipher& cipher, std::string& data);  // whole blocks; a partial tail stays
// Whole blocks decrypted in place; a partial tail and an input under 16 bytes stay. The IV
// holds at least 16 bytes (its first 16 are used).
void aes_cbc_decrypt(const AesCipher& cipher, std::string_view iv, std::string& data);

struct Rc4State {
  uint8_t s[256];
  uint8_t i = 0, j = 0;
  ~Rc4State();  // the permutation is key material: wiped
};
Rc4State rc4_init(std::string_view key);
void rc4_apply(Rc4State& state, std::string& data);

// Streams of the root storage only.
std::optional<std::string> read_root_stream(const CfbFile& cfb, std::string_view name);
std::optional<std::string> read_root_stream_window(const CfbFile& cfb, std::string_view name, uint64_t start,
                                                   uint64_t length);
struct StreamReplacement {
  std::string name;
  std::string content;  // exactly the length of the stream it replaces
};
// A copy of the input with the named root streams overwritten in place; none when a stream is
// not a root stream or its extents cannot be listed.
std::optional<std::string> patch_cfb_streams(std::string_view input, const CfbFile& cfb,
                                             const std::vector<StreamReplacement>& replacements);

}  // namespace vellith::offcrypto
