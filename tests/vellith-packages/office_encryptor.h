// A test-only encryptor for Open XML packages: the standard (AES-ECB, SHA-1, 50,000 rounds)
// and agile (AES-CBC in 4096-byte segments) schemes written the way the decryptor reads them,
// so fixtures can be made from real packages. The peer tool checks that they really decrypt.
#pragma once
#include <cstdint>
#include <string>

namespace ptest {

struct AgileParams {
  uint32_t spin_count = 100000;
  std::string hash = "SHA512";  // the descriptor's hashAlgorithm
  uint32_t key_bits = 256;
  std::string spin_text;  // overrides the spinCount attribute text when set
};

// EncryptionInfo and EncryptedPackage streams.
struct EncryptedStreams {
  std::string info, package;
};
EncryptedStreams agile_encrypt(const std::string& package, const std::string& password, const AgileParams& p = {});
EncryptedStreams standard_encrypt(const std::string& package, const std::string& password, uint32_t key_bits = 128);
// The compound file holding both streams.
std::string encrypted_container(const EncryptedStreams& s);

}  // namespace ptest
