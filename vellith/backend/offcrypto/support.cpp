#include "vellith/backend/offcrypto/support.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>

#include "vellith/detail/utf8.h"

namespace vellith::offcrypto {

void Secret::wipe() {
  if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
  b_.clear();
}

size_t digest_size(HashId id) {
  static constexpr size_t kSizes[] = {20, 32, 48, 64, 16};
  auto i = static_cast<size_t>(id);
  return i < 5 ? kSizes[i] : 20;
}

namespace {
const EVP_MD* md_for(HashId id) {
  switch (id) {
    case HashId::sha256: return EVP_sha256();
    case HashId::sha384: return EVP_sha384();
    case HashId::sha512: return EVP_sha512();
    case HashId::md5: return EVP_md5();
    case HashId::sha1: break;
  }
  return EVP_sha1();
}

// One context reused for the millions of hashes of a spin count.
struct Hasher {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md;
  explicit Hasher(HashId id) : md(md_for(id)) {}
  ~Hasher() { EVP_MD_CTX_free(ctx); }
  void digest(std::initializer_list<std::string_view> pieces, unsigned char* out) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (auto p : pieces) EVP_DigestUpdate(ctx, p.data(), p.size());
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
  }
};

bool root_stream_id(const CfbFile& cfb, std::string_view name, uint32_t& id) {
  for (uint32_t c : cfb_storage_children(cfb))
    if (cfb.entries[c].type == 2 && cfb.entries[c].name == name) {
      id = c;
      return true;
    }
  return false;
}
}  // namespace

Secret password_utf16le(std::string_view password) {
  std::string out;
  out.reserve(password.size() * 2);
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < password.size();) {
    auto cp = detail::next_scalar(password, i);
    char32_t c = cp ? *cp : 0xFFFD;
    if (!cp) ++i;
    if (c > 0xFFFF) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return Secret(std::move(out));
}

Secret office_hash(HashId id, std::initializer_list<std::string_view> pieces) {
  Hasher h(id);
  std::string out(digest_size(id), '\0');
  h.digest(pieces, reinterpret_cast<unsigned char*>(out.data()));
  return Secret(std::move(out));
}

Secret iterated_password_hash(HashId id, std::string_view salt, std::string_view password, uint32_t count) {
  Hasher h(id);
  const size_t n = digest_size(id);
  Secret hash(std::string(n, '\0'));
  auto* out = reinterpret_cast<unsigned char*>(hash.bytes().data());
  h.digest({salt, password}, out);
  char iter[4];
  for (uint32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 4; ++k) iter[k] = static_cast<char>((i >> (8 * k)) & 0xFF);
    h.digest({std::string_view(iter, 4), hash.view()}, out);
  }
  return hash;
}

struct AesCipher {
  EVP_CIPHER_CTX* ctx = nullptr;
};

void AesCipherDeleter::operator()(AesCipher* c) const {
  if (c) EVP_CIPHER_CTX_free(c->ctx);
  delete c;
}

AesCipherPtr aes_cipher_for_key(std::string_view key) {
  const EVP_CIPHER* ecb = key.size() == 16   ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                          : key.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
  if (!ecb) return nullptr;
  AesCipherPtr c(new AesCipher);
  c->ctx = EVP_CIPHER_CTX_new();
  if (!c->ctx ||
      EVP_DecryptInit_ex(c->ctx, ecb, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
    return nullptr;
  EVP_CIPHER_CTX_set_padding(c->ctx, 0);
  return c;
}

void aes_decrypt_block(const AesCipher& c, char* block) {
  unsigned char out[32];
  int n = 0;
  EVP_DecryptUpdate(c.ctx, out, &n, reinterpret_cast<const unsigned char*>(block), 16);
  std::copy(out, out + 16, reinterpret_cast<unsigned char*>(block));
  OPENSSL_cleanse(out, sizeof out);
}

void aes_ecb_decrypt(const AesCipher& c, std::string& data) {
  const size_t whole = data.size() / 16 * 16;
  // ECB in one call: the processor's AES instructions get whole runs of blocks.
  for (size_t off = 0; off < whole;) {
    int chunk = static_cast<int>(std::min<size_t>(whole - off, size_t{1} << 30));
    int n = 0;
    auto* p = reinterpret_cast<unsigned char*>(data.data() + off);
    EVP_DecryptUpdate(c.ctx, p, &n, p, chunk);
    off += static_cast<size_t>(chunk);
  }
}

void aes_cbc_decrypt(const AesCipher& c, std::string_view iv, std::string& data) {
  if (iv.size() < 16) return;
  const size_t whole = data.size() / 16 * 16;
  if (whole == 0) return;
  char prev[16], cur[16];
  std::copy(iv.begin(), iv.begin() + 16, prev);
  for (size_t off = 0; off < whole; off += 16) {
    char* b = data.data() + off;
    std::copy(b, b + 16, cur);
    aes_decrypt_block(c, b);
    for (int k = 0; k < 16; ++k) b[k] = static_cast<char>(b[k] ^ prev[k]);
    std::copy(cur, cur + 16, prev);
  }
}

Rc4State::~Rc4State() { OPENSSL_cleanse(this, sizeof *this); }

Rc4State rc4_init(std::string_view key) {
  Rc4State st;
  std::iota(st.s, st.s + 256, 0);
  if (key.empty()) return st;
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + st.s[i] + static_cast<uint8_t>(key[static_cast<size_t>(i) % key.size()]));
    std::swap(st.s[i], st.s[j]);
  }
  return st;
}

void rc4_apply(Rc4State& st, std::string& data) {
  for (char& ch : data) {
    st.i = static_cast<uint8_t>(st.i + 1);
    st.j = static_cast<uint8_t>(st.j + st.s[st.i]);
    std::swap(st.s[st.i], st.s[st.j]);
    ch = static_cast<char>(static_cast<uint8_t>(ch) ^ st.s[static_cast<uint8_t>(st.s[st.i] + st.s[st.j])]);
  }
}

std::optional<std::string> read_root_stream(const CfbFile& cfb, std::string_view name) {
  uint32_t id;
  if (!root_stream_id(cfb, name, id)) return std::nullopt;
  return read_cfb_stream(cfb, id);
}

std::optional<std::string> read_root_stream_window(const CfbFile& cfb, std::string_view name, uint64_t start,
                                                   uint64_t length) {
  uint32_t id;
  if (!root_stream_id(cfb, name, id)) return std::nullopt;
  auto ext = cfb_stream_extents(cfb, id);
  if (!ext) return std::nullopt;
  std::string out;
  const uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
  uint64_t at = 0;
  for (const auto& [b, e] : *ext) {
    if (at >= end) break;
    uint64_t len = e - b, lo = std::max(at, start), hi = std::min(at + len, end);
    if (lo < hi) out.append(cfb.input.substr(b + (lo - at), hi - lo));
    at += len;
  }
  return out;
}

std::optional<std::string> patch_cfb_streams(std::string_view input, const CfbFile& cfb,
                                             const std::vector<StreamReplacement>& replacements) {
  std::string copy(input);
  for (const auto& r : replacements) {
    uint32_t id;
    if (!root_stream_id(cfb, r.name, id)) return std::nullopt;
    auto ext = cfb_stream_extents(cfb, id);
    if (!ext) return std::nullopt;
    size_t from = 0;
    for (const auto& [b, e] : *ext) {
      if (from >= r.content.size()) break;
      size_t n = std::min<size_t>(static_cast<size_t>(e - b), r.content.size() - from);
      copy.replace(static_cast<size_t>(b), n, r.content, from, n);
      from += n;
    }
  }
  return copy;
}

}  // namespace vellith::offcrypto
