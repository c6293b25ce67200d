// Office decryption, run on every input before a reader is chosen: an encrypted Word, Excel,
// PowerPoint or Visio Open XML file (a compound file holding "EncryptionInfo" and
// "EncryptedPackage") comes back as the ZIP package it protects, so no reader knows about
// passwords. ECMA-376 standard (2.2/3.2/4.2) and agile (4.4) encryption are read here.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vellith/error.h"
#include "vellith/format.h"
#include "vellith/source.h"

namespace vellith {
struct ConverterStages;
}

namespace vellith::offcrypto {

struct EncryptionError {
  enum class Kind : uint8_t { NeedPassword, WrongPassword, NotDecryptable, Malformed };
  Kind kind = Kind::NeedPassword;
  std::string detail;  // NotDecryptable and Malformed
};
std::string display(const EncryptionError& e);
std::string debug_form(const EncryptionError& e);

// A conversion error holding the context text and the encryption error as its source.
ConvertError encrypted_document_error(std::string_view context, const EncryptionError& error);

// What a scheme routine answers.
struct NoCandidate {};
struct Unsupported {
  std::string text;
};
struct Malformed {
  std::string text;
};
template <typename T>
using Outcome = std::variant<T, NoCandidate, Unsupported, Malformed>;

bool is_encrypted_ooxml_container(std::string_view bytes);
// Not encrypted (nullopt), the decrypted bytes, or the error. The password never appears in
// any message.
std::expected<std::optional<std::string>, ConvertError> decrypt_office_input(
    InputFormat format, std::string_view bytes, const std::optional<std::string>& password);

// The converter stage of the same name.
void add_decryption_stage(ConverterStages& stages);

// The scheme steps, for tests and the probe.
struct StandardEncryptionInfo {
  std::string salt;  // 16 bytes
  uint32_t key_bits = 0;
  std::string encrypted_verifier;       // 16 bytes
  std::string encrypted_verifier_hash;  // 32 bytes
};
Outcome<StandardEncryptionInfo> parse_standard_encryption_info(std::string_view stream);

struct AgileKeyData {
  std::string salt;
  uint8_t hash = 0;  // HashId
  uint32_t key_bits = 0;
};
struct AgileEncryptionInfo {
  AgileKeyData key_data;
  AgileKeyData encryptor;
  uint32_t spin_count = 0;
  std::string verifier_hash_input, verifier_hash_value, key_value;
};
Outcome<AgileEncryptionInfo> agile_encryption_key(std::string_view descriptor);

std::vector<std::string> candidate_passwords(InputFormat format, const std::optional<std::string>& password);

}  // namespace vellith::offcrypto
