/*
 * Encrypts package bytes under a password into an info stream and a package stream, then wraps
 * both in one compound file. Both schemes hash the salt and the UTF-16LE password through iterated
 * and turn the result into AES keys. They part after that: the agile scheme uses the password only
 * to lock a separate package key, while the standard scheme encrypts the package with the
 * password's key directly. Either way the package stream starts with the plain length, because the
 * ciphertext is padded. Salts, verifiers and the package key come from filler, so equal input
 * gives equal output.
 */
#include "office_encryptor.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "base/base64.h"
#include "cfb_writer.h"

namespace ptest {

namespace {
// A name not listed selects SHA-512, and the default "SHA512" relies on that. agile_encrypt still
// writes the name into the descriptor as it was given.
const EVP_MD* md(const std::string& name) {
  if (name == "SHA1" || name == "SHA-1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  if (name == "MD5") return EVP_md5();
  return EVP_sha512();
}

std::string hash(const EVP_MD* m, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, m, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

// UTF-8 (up to three bytes a character is enough for the test passwords) to UTF-16LE.
std::string utf16(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    // The three-byte test comes first because its lead bytes also pass the 0xC0 test below. Three
    // bytes yield at most 16 bits, so one UTF-16 unit is enough and no surrogates arise.
    if (c >= 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, written out as E9 00.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      n = 2;
    }
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
    i += n;
  }
  return out;
}

// Deterministic bytes: fixtures stay the same from run to run.
std::string filler(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  // The arithmetic wraps at 32 bits. The multiplier is odd, so different seeds start from
  // different values, and the loop takes the top byte because the low bits of such a generator
  // repeat soonest.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Cuts or pads to exactly n bytes: a 64-byte SHA-512 digest loses its second half for a 32-byte
// key, while a 20-byte SHA-1 digest gains twelve 0x36 bytes.
std::string fit(std::string v, size_t n) {
  v.resize(n, '\x36');
  return v;
}

// A null iv selects ECB, otherwise CBC. A key that is neither 16 nor 24 bytes long is taken as
// AES-256, so it must then hold 32 bytes.
std::string aes(const std::string& key, const std::string* iv, std::string data) {
  const EVP_CIPHER* c = nullptr;
  if (iv)
    c = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  else
    c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  // Zero-fills to whole blocks, 20 bytes becoming 32 and 16 staying 16. With the cipher's own
  // padding switched off below, a partial block would make the final call fail.
  data.resize((data.size() + 15) / 16 * 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     iv ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(data.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The counter goes in front of the previous digest and starts at 0. A count of 0 leaves just the
// first hash of salt and password.
std::string iterated(const EVP_MD* m, const std::string& salt, const std::string& pw, uint32_t count) {
  std::string h = hash(m, salt + pw);
  for (uint32_t i = 0; i < count; ++i) h = hash(m, le32(i) + h);
  return h;
}
}  // namespace

EncryptedStreams agile_encrypt(const std::string& package, const std::string& password, const AgileParams& p) {
  const EVP_MD* m = md(p.hash);
  const size_t hs = static_cast<size_t>(EVP_MD_size(m));
  const size_t kb = p.key_bits / 8;
  const std::string key_salt = filler(16, 1), enc_salt = filler(16, 2), package_key = filler(kb, 3);
  const std::string verifier = filler(16, 4), hmac_key = filler(hs, 5);

  std::string enc_pkg;
  // The IV depends on the segment number, so a segment can be decrypted without the ones before
  // it. A 5000-byte package gives segments of 4096 and 904 bytes, the second padded to 912.
  for (size_t off = 0, seg = 0; off < package.size(); off += 4096, ++seg) {
    std::string iv = fit(hash(m, key_salt + le32(static_cast<uint32_t>(seg))), 16);
    enc_pkg += aes(package_key, &iv, package.substr(off, 4096));
  }
  std::string encrypted_package = le64(package.size()) + enc_pkg;

  const std::string hn = iterated(m, enc_salt, utf16(password), p.spin_count);
  auto block = [&](const char* bk) { return fit(hash(m, hn + std::string(bk, 8)), kb); };
  const std::string iv = fit(enc_salt, 16);
  // The three values share an IV but not a key, since block mixes a different constant into the
  // password hash each time. A reader tests the password by hashing the decrypted verifier and
  // comparing it with the second value.
  std::string vin = aes(block("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), &iv, verifier);
  std::string vval = aes(block("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), &iv, hash(m, verifier));
  std::string kval = aes(block("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), &iv, package_key);

  // The integrity block is written as the format wants it, though the reader does not check it.
  std::string iv_key = fit(hash(m, key_salt + std::string("\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8)), 16);
  std::string iv_val = fit(hash(m, key_salt + std::string("\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8)), 16);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // The HMAC covers the length prefix as well as the ciphertext, so it has to follow the finished
  // stream.
  HMAC(m, hmac_key.data(), static_cast<int>(hmac_key.size()),
       reinterpret_cast<const unsigned char*>(encrypted_package.data()), encrypted_package.size(), mac, &mac_len);
  std::string enc_hmac_key = aes(package_key, &iv_key, hmac_key);
  std::string enc_hmac_val = aes(package_key, &iv_val, std::string(reinterpret_cast<char*>(mac), mac_len));

  auto b64 = [](const std::string& s) { return base::base64_encode(s); };
  auto params = [&](const std::string& salt) {
    return "saltSize=\"16\" blockSize=\"16\" keyBits=\"" + std::to_string(p.key_bits) + "\" hashSize=\"" +
           std::to_string(hs) + "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" +
           p.hash + "\" saltValue=\"" + b64(salt) + "\"";
  };
  // spin_text changes only the attribute. The keys above were still derived with spin_count, so
  // the two can be made to disagree.
  std::string spin = p.spin_text.empty() ? std::to_string(p.spin_count) : p.spin_text;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData " +
      params(key_salt) +
      "/>"
      "<dataIntegrity encryptedHmacKey=\"" +
      b64(enc_hmac_key) + "\" encryptedHmacValue=\"" + b64(enc_hmac_val) +
      "\"/>"
      "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"" +
      spin + "\" " + params(enc_salt) + " encryptedVerifierHashInput=\"" + b64(vin) +
      "\" encryptedVerifierHashValue=\"" + b64(vval) + "\" encryptedKeyValue=\"" + b64(kval) +
      "\"/></keyEncryptor></keyEncryptors></encryption>";
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  std::string info = std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8) + xml;
  return {info, encrypted_package};
}

EncryptedStreams standard_encrypt(const std::string& package, const std::string& password, uint32_t key_bits) {
  const EVP_MD* sha1 = EVP_sha1();
  const std::string salt = filler(16, 7), verifier = filler(16, 8);
  std::string h = iterated(sha1, salt, utf16(password), 50000);
  std::string hf = hash(sha1, h + le32(0));
  std::string x1(64, '\x36'), x2(64, '\x5c');
  for (size_t k = 0; k < 20; ++k) {
    x1[k] = static_cast<char>(x1[k] ^ hf[k]);
    x2[k] = static_cast<char>(x2[k] ^ hf[k]);
  }
  // Two 20-byte digests give 40 bytes, enough for the longest key. A 192-bit key takes all of the
  // first digest and 4 bytes of the second.
  std::string key = (hash(sha1, x1) + hash(sha1, x2)).substr(0, key_bits / 8);
  std::string csp = utf16("Microsoft Enhanced RSA and AES Cryptographic Provider") + std::string(2, '\0');
  std::string header = le32(0x24) + le32(0) +
                       le32(key_bits == 128   ? 0x660E
                            : key_bits == 192 ? 0x660F
                                              : 0x6610) +
                       le32(0x8004) + le32(key_bits) + le32(0x18) + le32(0) + le32(0) + csp;
  std::string vhash = hash(sha1, verifier);
  // The length 20 is that of the bare SHA-1 digest, since aes pads the encrypted one to 32 bytes.
  std::string verifier_block = le32(16) + salt + aes(key, nullptr, verifier) + le32(20) + aes(key, nullptr, vhash);
  std::string info = std::string("\x04\x00\x02\x00", 4) + le32(0x24) + le32(static_cast<uint32_t>(header.size())) +
                     header + verifier_block;
  std::string padded = package;
  // Pads further than AES needs: 5000 bytes become 8192. The prefix below still records 5000,
  // taken from the untouched package.
  padded.resize((padded.size() + 4095) / 4096 * 4096, '\0');
  return {info, le64(package.size()) + aes(key, nullptr, padded)};
}

std::string encrypted_container(const EncryptedStreams& s) {
  return make_cfb({{"EncryptionInfo", s.info}, {"EncryptedPackage", s.package}});
}

}  // namespace ptest
