// A minisign-style signing key made at test time, for the updater tests.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace zelto::settings::test {

// A minisign-style key pair and signer: "ED" signatures over the BLAKE2b-512 of the data.
struct TestSigner {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Eight bytes, written both in the public key and in each signature, so that the two can be
  // matched up. Every TestSigner has the same id, so a signature by another one differs in the key
  // pair alone.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  TestSigner() {
    // sodium_init returns 1 when the library is already set up, so a second signer passes as well;
    // only -1 is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string public_key() const {
    // 2 + 8 + 32 = 42 bytes: the algorithm mark, the key id and the key.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    // Encoded twice: first the key line, then the whole two-line key file.
    return base::base64_encode("untrusted comment: minisign public key\n" + base::base64_encode(raw) + "\n");
  }
  std::string sign(std::string_view data, std::string_view trusted = "timestamp:1 file:zeltoria.pkg") const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    std::string sig_bytes(reinterpret_cast<const char*>(sig.data()), sig.size());
    // 2 + 8 + 64 = 74 bytes. The capital D marks a signature over the digest instead of the data
    // itself.
    std::string line = "ED" + key_id + sig_bytes;
    // The second signature covers the first one and the trusted comment, which binds the comment
    // to this signature. The "trusted comment: " label is not part of the signed bytes.
    std::string global_input = sig_bytes + std::string(trusted);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted) + "\n" +
           base::base64_encode(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }
};

}  // namespace zelto::settings::test
