// RC4 protection of Word, Excel and PowerPoint 97-2003 files: the two key derivations (binary
// document RC4 with MD5, CryptoAPI RC4 with SHA-1), per-block re-keying, and the per-format
// rules that say which bytes stay in clear. The decrypted file is the input with its encrypted
// streams overwritten in place, so the ordinary reader opens it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/offcrypto/support.h"

namespace vellith::offcrypto {

struct Rc4Key {
  bool cryptoapi = false;
  Secret base;             // binary RC4: 5 bytes; CryptoAPI: the 20-byte H0
  uint32_t key_bytes = 5;  // CryptoAPI key length, 5 to 16
};

Outcome<Rc4Key> rc4_encryption_key(std::string_view header, const std::vector<std::string>& candidates);
Rc4State rc4_state_for_block(const Rc4Key& key, uint32_t block);
// Re-keyed every block_size bytes, block numbers from the start of the data.
void rc4_decrypt_blocks(const Rc4Key& key, std::string& data, uint64_t block_size);

// None when the file is not encrypted by these rules; otherwise the rewritten file or why not.
Outcome<std::optional<std::string>> decrypt_legacy_office(InputFormat format, std::string_view bytes,
                                                          const std::vector<std::string>& candidates);

}  // namespace vellith::offcrypto
