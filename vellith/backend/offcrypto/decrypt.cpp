#include "vellith/backend/offcrypto/decrypt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/offcrypto/rc4.h"
#include "vellith/backend/offcrypto/support.h"
#include "vellith/detail/utf8.h"
#include "vellith/detail/xml_tree.h"
#include "vellith/env.h"
#include "vellith/stages.h"

namespace vellith::offcrypto {

namespace {
// The documented default passwords: MS-OFFCRYPTO / MS-XLS for Excel workbooks (15 characters)
// and MS-PPT for PowerPoint 97-2003 presentations (21 characters).
constexpr std::string_view kExcelDefault = "VelvetSweatshop";
constexpr std::string_view kPowerPointDefault = "/01Hannes Ruescher/01";

constexpr std::string_view kPasswordEncryptorNs = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
constexpr std::string_view kBlockVerifierInput{"\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8};
constexpr std::string_view kBlockVerifierValue{"\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8};
constexpr std::string_view kBlockKeyValue{"\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8};

uint16_t le16(std::string_view b, size_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[o]) | (static_cast<unsigned char>(b[o + 1]) << 8));
}
uint32_t le32(std::string_view b, size_t o) { return uint32_t(le16(b, o)) | (uint32_t(le16(b, o + 2)) << 16); }
uint64_t le64(std::string_view b, size_t o) { return uint64_t(le32(b, o)) | (uint64_t(le32(b, o + 4)) << 32); }
std::string le32_bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}

// The first L bytes, or the value filled with 0x36 up to L.
std::string fitted(std::string_view v, size_t len) {
  std::string out(v.substr(0, std::min(v.size(), len)));
  out.resize(len, '\x36');
  return out;
}

template <typename T, typename U>
Outcome<T> pass_on(Outcome<U>&& o) {
  if (std::holds_alternative<NoCandidate>(o)) return NoCandidate{};
  if (auto* u = std::get_if<Unsupported>(&o)) return std::move(*u);
  return std::get<Malformed>(std::move(o));
}

// ---- Standard encryption ----

Outcome<Secret> standard_encryption_key(const std::vector<std::string>& candidates,
                                        const StandardEncryptionInfo& info) {
  for (const auto& c : candidates) {
    Secret p = password_utf16le(c);
    Secret h = iterated_password_hash(HashId::sha1, info.salt, p.view(), 50'000);
    Secret hf = office_hash(HashId::sha1, {h.view(), le32_bytes(0)});
    std::string x1(64, '\x36'), x2(64, '\x5c');
    for (size_t k = 0; k < 20; ++k) {
      x1[k] = static_cast<char>(x1[k] ^ hf.view()[k]);
      x2[k] = static_cast<char>(x2[k] ^ hf.view()[k]);
    }
    Secret both(std::string(office_hash(HashId::sha1, {x1}).view()) +
                std::string(office_hash(HashId::sha1, {x2}).view()));
    Secret key(std::string(both.view().substr(0, info.key_bits / 8)));
    auto cipher = aes_cipher_for_key(key.view());
    if (!cipher) continue;
    Secret verifier(info.encrypted_verifier), verifier_hash(info.encrypted_verifier_hash);
    aes_ecb_decrypt(*cipher, verifier.bytes());
    aes_ecb_decrypt(*cipher, verifier_hash.bytes());
    Secret digest = office_hash(HashId::sha1, {verifier.view()});
    if (digest.view() == verifier_hash.view().substr(0, 20)) return key;
  }
  return NoCandidate{};
}

Outcome<std::string> standard_decrypt(std::string_view info_stream, const std::vector<std::string>& candidates,
                                      std::string_view data) {
  auto info = parse_standard_encryption_info(info_stream);
  if (!std::holds_alternative<StandardEncryptionInfo>(info)) return pass_on<std::string>(std::move(info));
  auto key = standard_encryption_key(candidates, std::get<StandardEncryptionInfo>(info));
  if (!std::holds_alternative<Secret>(key)) return pass_on<std::string>(std::move(key));
  auto cipher = aes_cipher_for_key(std::get<Secret>(key).view());
  if (!cipher) return Malformed{"key size"};
  std::string out(data);
  aes_ecb_decrypt(*cipher, out);
  return out;
}

// ---- Agile encryption ----

Outcome<uint32_t> u32_attribute(const detail::XmlNode& e, std::string_view name) {
  const detail::XmlAttr* a = e.attr(name);
  if (!a) return Malformed{std::string(name)};
  std::string_view v = trim_unicode_space(a->value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 10) return Malformed{std::string(name)};
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return Malformed{std::string(name)};
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return Malformed{std::string(name)};
  return static_cast<uint32_t>(n);
}

Outcome<std::string> base64_attribute(const detail::XmlNode& e, std::string_view name) {
  const detail::XmlAttr* a = e.attr(name);
  if (!a) return Malformed{std::string(name)};
  auto d = base::base64_decode(trim_unicode_space(a->value));
  if (!d) return Malformed{std::string(name)};
  return std::move(*d);
}

Outcome<uint8_t> agile_hash_algorithm(const detail::XmlNode& e) {
  const detail::XmlAttr* a = e.attr("hashAlgorithm");
  if (!a) return Malformed{"hashAlgorithm"};
  HashId id;
  const std::string& v = a->value;
  if (v == "SHA1" || v == "SHA-1")
    id = HashId::sha1;
  else if (v == "SHA256")
    id = HashId::sha256;
  else if (v == "SHA384")
    id = HashId::sha384;
  else if (v == "SHA512")
    id = HashId::sha512;
  else if (v == "MD5")
    id = HashId::md5;
  else
    return Unsupported{"hash " + v};
  auto size = u32_attribute(e, "hashSize");
  if (!std::holds_alternative<uint32_t>(size) || std::get<uint32_t>(size) != digest_size(id))
    return Malformed{"hashSize"};
  return static_cast<uint8_t>(id);
}

// Steps common to keyData and encryptedKey: cipher, chaining, block, key and salt sizes, salt.
std::optional<Outcome<AgileKeyData>> check_cipher_params(const detail::XmlNode& e) {
  const detail::XmlAttr* alg = e.attr("cipherAlgorithm");
  if (!alg) return Malformed{"cipherAlgorithm"};
  if (alg->value != "AES") return Unsupported{"cipher " + std::string(alg->value)};
  const detail::XmlAttr* ch = e.attr("cipherChaining");
  if (!ch) return Malformed{"cipherChaining"};
  if (ch->value != "ChainingModeCBC") return Unsupported{"chaining " + std::string(ch->value)};
  auto bs = u32_attribute(e, "blockSize");
  if (!std::holds_alternative<uint32_t>(bs) || std::get<uint32_t>(bs) != 16) return Malformed{"blockSize"};
  auto kb = u32_attribute(e, "keyBits");
  if (!std::holds_alternative<uint32_t>(kb)) return Malformed{"keyBits"};
  uint32_t bits = std::get<uint32_t>(kb);
  if (bits != 128 && bits != 192 && bits != 256) return Malformed{"keyBits"};
  auto ss = u32_attribute(e, "saltSize");
  if (!std::holds_alternative<uint32_t>(ss) || std::get<uint32_t>(ss) < 1 || std::get<uint32_t>(ss) > 64)
    return Malformed{"saltSize"};
  auto salt = base64_attribute(e, "saltValue");
  if (!std::holds_alternative<std::string>(salt)) return Malformed{"saltValue"};
  if (std::get<std::string>(salt).size() != std::get<uint32_t>(ss)) return Malformed{"saltSize"};
  return std::nullopt;
}

Outcome<AgileKeyData> key_data_of(const detail::XmlNode& e) {
  AgileKeyData k;
  k.salt = std::get<std::string>(base64_attribute(e, "saltValue"));
  auto h = agile_hash_algorithm(e);
  if (!std::holds_alternative<uint8_t>(h)) return pass_on<AgileKeyData>(std::move(h));
  k.hash = std::get<uint8_t>(h);
  k.key_bits = std::get<uint32_t>(u32_attribute(e, "keyBits"));
  return k;
}

Outcome<std::string> agile_decrypt_value(const AgileEncryptionInfo& info, std::string_view hn, std::string_view iv,
                                         std::string_view block_key, std::string_view value) {
  if (value.empty() || value.size() % 16 != 0) return Malformed{"encrypted verifier"};
  auto hid = static_cast<HashId>(info.encryptor.hash);
  Secret key(fitted(office_hash(hid, {hn, block_key}).view(), info.encryptor.key_bits / 8));
  auto cipher = aes_cipher_for_key(key.view());
  if (!cipher) return Malformed{"keyBits"};
  std::string out(value);
  aes_cbc_decrypt(*cipher, iv, out);
  return out;
}

Outcome<Secret> agile_package_key(const std::vector<std::string>& candidates, const AgileEncryptionInfo& info) {
  auto hid = static_cast<HashId>(info.encryptor.hash);
  const std::string iv = fitted(info.encryptor.salt, 16);
  for (const auto& c : candidates) {
    Secret p = password_utf16le(c);
    Secret hn = iterated_password_hash(hid, info.encryptor.salt, p.view(), info.spin_count);
    auto input = agile_decrypt_value(info, hn.view(), iv, kBlockVerifierInput, info.verifier_hash_input);
    if (auto* m = std::get_if<Malformed>(&input)) return *m;
    auto value = agile_decrypt_value(info, hn.view(), iv, kBlockVerifierValue, info.verifier_hash_value);
    if (auto* m = std::get_if<Malformed>(&value)) return *m;
    Secret in(std::get<std::string>(std::move(input))), val(std::get<std::string>(std::move(value)));
    std::string_view cut = in.view().substr(0, std::min(in.size(), info.encryptor.salt.size()));
    const size_t d = digest_size(hid);
    if (val.size() < d || office_hash(hid, {cut}).view() != val.view().substr(0, d)) continue;
    auto key = agile_decrypt_value(info, hn.view(), iv, kBlockKeyValue, info.key_value);
    if (auto* m = std::get_if<Malformed>(&key)) return *m;
    Secret k(std::get<std::string>(std::move(key)));
    const size_t want = info.key_data.key_bits / 8;
    if (k.size() < want) return Malformed{"encryptedKeyValue"};
    return Secret(std::string(k.view().substr(0, want)));
  }
  return NoCandidate{};
}

Outcome<std::string> agile_decrypt_package(const AgileEncryptionInfo& info, std::string_view key,
                                           std::string_view data) {
  auto cipher = aes_cipher_for_key(key);
  if (!cipher) return Malformed{"keyBits"};
  std::string out(data);
  auto hid = static_cast<HashId>(info.key_data.hash);
  for (size_t seg = 0, off = 0; off < out.size(); ++seg, off += 4096) {
    std::string iv = fitted(office_hash(hid, {info.key_data.salt, le32_bytes(static_cast<uint32_t>(seg))}).view(), 16);
    std::string piece = out.substr(off, 4096);
    aes_cbc_decrypt(*cipher, iv, piece);
    out.replace(off, piece.size(), piece);
  }
  return out;
}

Outcome<std::string> agile_decrypt(std::string_view descriptor, const std::vector<std::string>& candidates,
                                   std::string_view data) {
  auto info = agile_encryption_key(descriptor);
  if (!std::holds_alternative<AgileEncryptionInfo>(info)) return pass_on<std::string>(std::move(info));
  const auto& i = std::get<AgileEncryptionInfo>(info);
  auto key = agile_package_key(candidates, i);
  if (!std::holds_alternative<Secret>(key)) return pass_on<std::string>(std::move(key));
  return agile_decrypt_package(i, std::get<Secret>(key).view(), data);
}

std::expected<std::optional<std::string>, EncryptionError> map_outcome(Outcome<std::string>&& o, bool password_given) {
  if (auto* s = std::get_if<std::string>(&o)) return std::optional<std::string>(std::move(*s));
  if (std::holds_alternative<NoCandidate>(o))
    return std::unexpected(EncryptionError{
        password_given ? EncryptionError::Kind::WrongPassword : EncryptionError::Kind::NeedPassword, {}});
  if (auto* u = std::get_if<Unsupported>(&o))
    return std::unexpected(EncryptionError{EncryptionError::Kind::NotDecryptable, std::move(u->text)});
  return std::unexpected(EncryptionError{EncryptionError::Kind::Malformed, std::get<Malformed>(o).text});
}

Outcome<std::string> ooxml_container(std::string_view bytes, const std::vector<std::string>& candidates) {
  auto cfb = open_cfb(bytes);
  if (!cfb) return Malformed{"container"};
  auto info = read_root_stream(*cfb, "EncryptionInfo");
  auto pkg = read_root_stream(*cfb, "EncryptedPackage");
  if (!info || !pkg) return Malformed{"stream unreadable"};
  if (info->size() < 4) return Malformed{"EncryptionInfo"};
  if (pkg->size() < 8) return Malformed{"EncryptedPackage"};
  const uint64_t size = le64(*pkg, 0);
  std::string_view data = std::string_view(*pkg).substr(8);
  if (size > data.size()) return Malformed{"EncryptedPackage size"};
  const uint16_t major = le16(*info, 0), minor = le16(*info, 2);
  Outcome<std::string> out = NoCandidate{};
  if ((major == 2 || major == 3 || major == 4) && minor == 2)
    out = standard_decrypt(*info, candidates, data);
  else if (major == 4 && minor == 4)
    out = agile_decrypt(info->size() >= 8 ? std::string_view(*info).substr(8) : std::string_view(), candidates, data);
  else if ((major == 3 || major == 4) && minor == 3)
    return Unsupported{"extensible encryption"};
  else
    return Unsupported{fmt::format("EncryptionInfo version {}.{}", major, minor)};
  if (auto* s = std::get_if<std::string>(&out)) s->resize(static_cast<size_t>(std::min<uint64_t>(size, s->size())));
  return out;
}
}  // namespace

std::string display(const EncryptionError& e) {
  switch (e.kind) {
    case EncryptionError::Kind::NeedPassword: return "document is encrypted (a password is required to open it)";
    case EncryptionError::Kind::WrongPassword: return "document is encrypted and the password is wrong";
    case EncryptionError::Kind::NotDecryptable:
      return fmt::format("document is encrypted with an unsupported scheme ({})", e.detail);
    case EncryptionError::Kind::Malformed:
      return fmt::format("document is encrypted, but its encryption header is damaged ({})", e.detail);
  }
  return {};
}

std::string debug_form(const EncryptionError& e) {
  switch (e.kind) {
    case EncryptionError::Kind::NeedPassword: return "NeedPassword";
    case EncryptionError::Kind::WrongPassword: return "WrongPassword";
    case EncryptionError::Kind::NotDecryptable: return fmt::format("NotDecryptable(\"{}\")", e.detail);
    case EncryptionError::Kind::Malformed: return fmt::format("Malformed(\"{}\")", e.detail);
  }
  return {};
}

ConvertError encrypted_document_error(std::string_view context, const EncryptionError& error) {
  return ConvertError::with_context(std::string(context), InnerError{display(error), true, nullptr});
}

Outcome<StandardEncryptionInfo> parse_standard_encryption_info(std::string_view s) {
  const size_t len = s.size();
  if (len <= 11) return Malformed{"EncryptionHeader"};
  const uint64_t hs = le32(s, 8);
  if (hs < 32 || hs > 4096) return Malformed{"EncryptionHeader size"};
  if (len < hs + 16) return Malformed{"EncryptionVerifier"};
  if (le32(s, 12 + hs) != 16) return Malformed{"SaltSize"};
  if (len < hs + 32) return Malformed{"EncryptionVerifier"};
  const uint32_t flags = le32(s, 12), alg = le32(s, 20), alg_hash = le32(s, 24), bits = le32(s, 28);
  if (flags & 0x10) return Unsupported{"extensible encryption"};
  if (!(flags & 0x04) || !(flags & 0x20) || (alg != 0x660E && alg != 0x660F && alg != 0x6610))
    return Unsupported{fmt::format("algorithm {:#06x}", alg)};
  if (alg_hash != 0 && alg_hash != 0x8004) return Unsupported{"hash other than SHA-1"};
  if (bits != 128 && bits != 192 && bits != 256) return Malformed{"KeySize"};
  if (len < hs + 84) return Malformed{"EncryptionVerifier"};
  StandardEncryptionInfo info;
  info.key_bits = bits;
  info.salt = std::string(s.substr(16 + hs, 16));
  info.encrypted_verifier = std::string(s.substr(32 + hs, 16));
  info.encrypted_verifier_hash = std::string(s.substr(52 + hs, 32));
  return info;
}

Outcome<AgileEncryptionInfo> agile_encryption_key(std::string_view descriptor) {
  if (descriptor.size() > 1'048'576) return Malformed{"EncryptionInfo too large"};
  if (!detail::valid_utf8(descriptor)) return Malformed{"EncryptionInfo XML"};
  auto doc = detail::parse_xml_document(descriptor);
  if (!doc) return Malformed{"EncryptionInfo XML"};
  const detail::XmlNode* key_data = nullptr;
  const detail::XmlNode* encrypted_key = nullptr;
  for (const auto& n : doc->nodes) {
    if (n.kind != detail::XmlNodeKind::element) continue;
    if (!key_data && n.local == "keyData") key_data = &n;
    if (!encrypted_key && n.local == "encryptedKey" && n.ns == kPasswordEncryptorNs) encrypted_key = &n;
  }
  if (!key_data) return Malformed{"no keyData"};
  if (!encrypted_key) return Unsupported{"no password key encryptor"};
  for (const detail::XmlNode* e : {key_data, encrypted_key})
    if (auto bad = check_cipher_params(*e)) return pass_on<AgileEncryptionInfo>(std::move(*bad));
  auto spin = u32_attribute(*encrypted_key, "spinCount");
  if (!std::holds_alternative<uint32_t>(spin)) return Malformed{"spinCount"};
  if (std::get<uint32_t>(spin) > 10'000'000) return Malformed{"spinCount over 10,000,000"};
  AgileEncryptionInfo info;
  info.spin_count = std::get<uint32_t>(spin);
  auto kd = key_data_of(*key_data);
  if (!std::holds_alternative<AgileKeyData>(kd)) return pass_on<AgileEncryptionInfo>(std::move(kd));
  info.key_data = std::get<AgileKeyData>(std::move(kd));
  auto ek = key_data_of(*encrypted_key);
  if (!std::holds_alternative<AgileKeyData>(ek)) return pass_on<AgileEncryptionInfo>(std::move(ek));
  info.encryptor = std::get<AgileKeyData>(std::move(ek));
  std::string* slots[] = {&info.verifier_hash_input, &info.verifier_hash_value, &info.key_value};
  const char* names[] = {"encryptedVerifierHashInput", "encryptedVerifierHashValue", "encryptedKeyValue"};
  for (int k = 0; k < 3; ++k) {
    auto v = base64_attribute(*encrypted_key, names[k]);
    if (!std::holds_alternative<std::string>(v)) return pass_on<AgileEncryptionInfo>(std::move(v));
    *slots[k] = std::get<std::string>(std::move(v));
  }
  return info;
}

std::vector<std::string> candidate_passwords(InputFormat format, const std::optional<std::string>& password) {
  std::vector<std::string> out;
  if (password) out.push_back(*password);
  std::string_view def;
  if (format == InputFormat::xlsx || format == InputFormat::xls) def = kExcelDefault;
  if (format == InputFormat::ppt) def = kPowerPointDefault;
  if (!def.empty() && (!password || *password != def)) out.emplace_back(def);
  return out;
}

bool is_encrypted_ooxml_container(std::string_view bytes) {
  if (bytes.size() < 8 || !bytes.starts_with(kCfbSignature)) return false;
  auto cfb = open_cfb(bytes);
  if (!cfb) return false;
  bool info = false, pkg = false;
  for (uint32_t id : cfb_storage_children(*cfb)) {
    if (cfb->entries[id].type != 2) continue;
    info = info || cfb->entries[id].name == "EncryptionInfo";
    pkg = pkg || cfb->entries[id].name == "EncryptedPackage";
  }
  return info && pkg;
}

namespace {

// The candidate passwords of one call, wiped when the call is done. The C library's wipe, not
// the crypto library's: every .ppt and .xls has the default password as a candidate, and a file
// that is not encrypted then needs no crypto library loaded (1.4 MB resident) just to wipe it.
struct Candidates {
  std::vector<std::string> list;
  ~Candidates() {
    for (auto& c : list)
      if (!c.empty()) explicit_bzero(c.data(), c.size());
  }
};

}  // namespace

std::expected<std::optional<std::string>, ConvertError> decrypt_office_input(
    InputFormat format, std::string_view bytes, const std::optional<std::string>& password) {
  const bool ooxml = format == InputFormat::docx || format == InputFormat::pptx || format == InputFormat::xlsx ||
                     format == InputFormat::visio;
  if (format == InputFormat::doc || format == InputFormat::xls || format == InputFormat::ppt) {
    Candidates candidates{candidate_passwords(format, password)};
    auto legacy = decrypt_legacy_office(format, bytes, candidates.list);
    if (auto* done = std::get_if<std::optional<std::string>>(&legacy)) return std::move(*done);
    Outcome<std::string> failed = NoCandidate{};
    if (auto* u = std::get_if<Unsupported>(&legacy)) failed = std::move(*u);
    if (auto* m = std::get_if<Malformed>(&legacy)) failed = std::move(*m);
    auto mapped = map_outcome(std::move(failed), password.has_value());
    return std::unexpected(encrypted_document_error(input_format_name(format), mapped.error()));
  }
  if (!ooxml || !is_encrypted_ooxml_container(bytes)) return std::optional<std::string>();
  Candidates candidates{candidate_passwords(format, password)};
  auto mapped = map_outcome(ooxml_container(bytes, candidates.list), password.has_value());
  if (!mapped) return std::unexpected(encrypted_document_error(input_format_name(format), mapped.error()));
  return std::move(*mapped);
}

void add_decryption_stage(ConverterStages& stages) {
  stages.decrypt_office_input =
      [](const ConvertSource& source,
         const std::optional<std::string>& password) -> std::expected<std::optional<Bytes>, ConvertError> {
    auto r = decrypt_office_input(source.format, source.data(), password);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<Bytes>();
    return std::optional<Bytes>(Bytes((*r)->begin(), (*r)->end()));
  };
}

}  // namespace vellith::offcrypto
