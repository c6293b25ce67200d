#include "vellith/backend/offcrypto/rc4.h"

#include <fmt/format.h>

#include <set>

#include "vellith/backend/ppt/ppt.h"

namespace vellith::offcrypto {

namespace {

uint16_t rd16(std::string_view b, uint64_t o) {
  return o + 2 <= b.size() ? static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8))
                           : 0;
}
uint32_t rd32(std::string_view b, uint64_t o) {
  return o + 4 <= b.size() ? (uint32_t{rd16(b, o)} | (uint32_t{rd16(b, o + 2)} << 16)) : 0;
}
void put16(std::string& b, uint64_t o, uint16_t v) {
  b[o] = static_cast<char>(v & 0xFF);
  b[o + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, uint64_t o, uint32_t v) {
  put16(b, o, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, o + 2, static_cast<uint16_t>(v >> 16));
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}

template <typename T, typename U>
Outcome<T> pass_on(Outcome<U>&& o) {
  if (std::holds_alternative<NoCandidate>(o)) return NoCandidate{};
  if (auto* u = std::get_if<Unsupported>(&o)) return Unsupported{std::move(u->text)};
  return std::get<Malformed>(o);
}

bool verifier_matches(const Rc4Key& key, std::string_view verifier, std::string_view verifier_hash, HashId hash) {
  Secret buf(std::string(verifier) + std::string(verifier_hash));
  Rc4State st = rc4_state_for_block(key, 0);
  rc4_apply(st, buf.bytes());
  Secret digest = office_hash(hash, {buf.view().substr(0, 16)});
  std::string_view h = buf.view().substr(16);
  return digest.size() == h.size() && digest.view() == h;
}

Outcome<Rc4Key> binary_rc4_key(const std::vector<std::string>& candidates, std::string_view salt,
                               std::string_view verifier, std::string_view verifier_hash) {
  for (const auto& c : candidates) {
    Secret h0 = office_hash(HashId::md5, {password_utf16le(c).view()});
    Secret buffer;
    for (int i = 0; i < 16; ++i) {
      buffer.bytes().append(h0.view().substr(0, 5));
      buffer.bytes().append(salt);
    }
    Rc4Key key;
    Secret digest = office_hash(HashId::md5, {buffer.view()});
    key.base.bytes().assign(digest.view().substr(0, 5));
    if (verifier_matches(key, verifier, verifier_hash, HashId::md5)) return key;
  }
  return NoCandidate{};
}

Outcome<Rc4Key> cryptoapi_rc4_key(const std::vector<std::string>& candidates, std::string_view salt, uint32_t key_bits,
                                  std::string_view verifier, std::string_view verifier_hash) {
  for (const auto& c : candidates) {
    Rc4Key key;
    key.cryptoapi = true;
    key.key_bytes = key_bits / 8;
    key.base = office_hash(HashId::sha1, {salt, password_utf16le(c).view()});
    if (verifier_matches(key, verifier, verifier_hash, HashId::sha1)) return key;
  }
  return NoCandidate{};
}

using Replaced = Outcome<std::optional<std::vector<StreamReplacement>>>;

Replaced word_streams(const CfbFile& cfb, const std::vector<std::string>& candidates) {
  auto fib = read_root_stream_window(cfb, "WordDocument", 0, 68);
  if (!fib || fib->size() < 68) return std::optional<std::vector<StreamReplacement>>();
  uint16_t flags = rd16(*fib, 10);
  if (!(flags & 0x0100)) return std::optional<std::vector<StreamReplacement>>();
  auto word = read_root_stream(cfb, "WordDocument");
  if (!word) return Malformed{"WordDocument"};
  if ((flags & 0x8000) || rd16(*word, 0) != 0xA5EC) return Unsupported{"XOR obfuscation"};
  const char* table_name = (flags & 0x0200) ? "1Table" : "0Table";
  auto table = read_root_stream(cfb, table_name);
  if (!table) return Malformed{"no table stream"};
  uint32_t lkey = rd32(*word, 14);
  if (table->size() < lkey) return Malformed{"lKey"};
  auto key = rc4_encryption_key(std::string_view(*table).substr(0, lkey), candidates);
  if (!std::holds_alternative<Rc4Key>(key))
    return pass_on<std::optional<std::vector<StreamReplacement>>>(std::move(key));
  const Rc4Key& k = std::get<Rc4Key>(key);
  std::string head = word->substr(0, 68);
  rc4_decrypt_blocks(k, *word, 512);
  word->replace(0, 68, head);
  put16(*word, 10, static_cast<uint16_t>(flags & 0x7EFF));
  put32(*word, 14, 0);
  rc4_decrypt_blocks(k, *table, 512);
  std::vector<StreamReplacement> out{{"WordDocument", std::move(*word)}, {table_name, std::move(*table)}};
  if (auto data = read_root_stream(cfb, "Data")) {
    rc4_decrypt_blocks(k, *data, 512);
    out.push_back({"Data", std::move(*data)});
  }
  return std::optional<std::vector<StreamReplacement>>(std::move(out));
}

Replaced excel_stream(const CfbFile& cfb, const std::vector<std::string>& candidates) {
  std::string name = read_root_stream_window(cfb, "Workbook", 0, 0) ? "Workbook" : "Book";
  auto window = read_root_stream_window(cfb, name, 0, 8192);
  if (!window) return std::optional<std::vector<StreamReplacement>>();
  std::string_view w = *window;
  std::optional<uint64_t> filepass;
  uint64_t at = 0;
  for (int i = 0; i < 16 && at + 4 <= w.size(); ++i) {
    if (rd16(w, at) == 0x002F) {
      filepass = at;
      break;
    }
    at += 4 + uint64_t{rd16(w, at + 2)};
  }
  if (!filepass) return std::optional<std::vector<StreamReplacement>>();
  if (w.size() < 6 || rd16(w, 4) != 0x0600) return Unsupported{"Excel 5.0/95 XOR obfuscation"};
  uint64_t len = rd16(w, *filepass + 2);
  if (*filepass + 4 + len > w.size() || len < 2) return Malformed{"FILEPASS"};
  std::string_view body = w.substr(*filepass + 4, len);
  uint16_t type = rd16(body, 0);
  if (type == 0) return Unsupported{"XOR obfuscation"};
  if (type != 1) return Malformed{"FILEPASS"};
  auto key = rc4_encryption_key(body.substr(2), candidates);
  if (!std::holds_alternative<Rc4Key>(key))
    return pass_on<std::optional<std::vector<StreamReplacement>>>(std::move(key));
  auto stream = read_root_stream(cfb, name);
  if (!stream) return Malformed{"Workbook"};
  std::string decrypted = *stream;
  rc4_decrypt_blocks(std::get<Rc4Key>(key), decrypted, 1024);
  std::string& o = *stream;
  for (uint64_t p = 0; p + 4 <= o.size();) {
    uint16_t rt = rd16(o, p);
    uint64_t n = rd16(o, p + 2), start = p + 4, end = std::min<uint64_t>(start + n, o.size());
    bool cut = start + n > o.size();
    switch (rt) {
      case 0x002F:
        put16(o, p, 0);
        std::fill(o.begin() + static_cast<long>(start), o.begin() + static_cast<long>(end), '\0');
        break;
      case 0x0809:
      case 0x00E1:
      case 0x0138:
      case 0x0194:
      case 0x0195:
      case 0x0196: break;
      case 0x0085:
        if (end > start + 4) o.replace(start + 4, end - start - 4, decrypted, start + 4, end - start - 4);
        break;
      default: o.replace(start, end - start, decrypted, start, end - start);
    }
    if (cut) break;
    p = end;
  }
  return std::optional<std::vector<StreamReplacement>>(std::vector<StreamReplacement>{{name, std::move(o)}});
}

Replaced powerpoint_stream(const CfbFile& cfb, const std::vector<std::string>& candidates) {
  auto cu = read_root_stream(cfb, "Current User");
  if (!cu || cu->size() < 20) return std::optional<std::vector<StreamReplacement>>();
  uint32_t edit = rd32(*cu, 16);
  auto window = read_root_stream_window(cfb, "PowerPoint Document", edit, 40);
  if (!window || window->size() < 8 || rd16(*window, 2) != 0x0FF5 || rd32(*window, 4) != 32 ||
      (window->size() >= 40 && rd32(*window, 36) == 0))
    return std::optional<std::vector<StreamReplacement>>();
  auto doc = read_root_stream(cfb, "PowerPoint Document");
  if (!doc) return std::optional<std::vector<StreamReplacement>>();
  auto dir = ppt::read_persist_directory(*cu, *doc);
  if (!dir || !dir->encryption || dir->encryption->first == 0) return std::optional<std::vector<StreamReplacement>>();
  auto container = ppt::find_crypt_container(*dir, *doc);
  if (!container) return Malformed{"CryptSession10Container"};
  auto key = rc4_encryption_key(*container, candidates);
  if (!std::holds_alternative<Rc4Key>(key))
    return pass_on<std::optional<std::vector<StreamReplacement>>>(std::move(key));
  const Rc4Key& k = std::get<Rc4Key>(key);
  uint64_t crypt_offset = dir->offsets.at(dir->encryption->first);
  std::string& d = *doc;
  // An offset listed by several edits is one record: it is decrypted once, with the id of the
  // newest edit that lists it (decrypting it again would scramble it).
  std::set<uint64_t> done;
  for (auto [id, off] : dir->entries) {
    if (off == crypt_offset || uint64_t{off} + 8 > d.size() || !done.insert(off).second) continue;
    Rc4State st = rc4_state_for_block(k, id);
    std::string header = d.substr(off, 8);
    rc4_apply(st, header);
    uint64_t len = rd32(header, 4);
    if (uint64_t{off} + 8 + len > d.size()) continue;
    d.replace(off, 8, header);
    std::string body = d.substr(off + 8, len);
    rc4_apply(st, body);
    d.replace(off + 8, len, body);
  }
  put32(d, dir->encryption->second, 0);
  return std::optional<std::vector<StreamReplacement>>(
      std::vector<StreamReplacement>{{"PowerPoint Document", std::move(d)}});
}

}  // namespace

Outcome<Rc4Key> rc4_encryption_key(std::string_view h, const std::vector<std::string>& candidates) {
  if (h.size() < 4) return Malformed{"EncryptionInfo"};
  uint16_t major = rd16(h, 0), minor = rd16(h, 2);
  if (major == 1 && minor == 1) {
    if (h.size() <= 51) return Malformed{"EncryptionHeader"};
    return binary_rc4_key(candidates, h.substr(4, 16), h.substr(20, 16), h.substr(36, 16));
  }
  if ((major == 2 || major == 3 || major == 4) && minor == 2) {
    if (h.size() < 12) return Malformed{"EncryptionHeader"};
    uint64_t hs = rd32(h, 8);
    if (hs < 32 || hs > 4096) return Malformed{"EncryptionHeader size"};
    if (h.size() < hs + 16) return Malformed{"EncryptionVerifier"};
    if (rd32(h, 12 + hs) != 16) return Malformed{"SaltSize"};
    if (h.size() < hs + 32) return Malformed{"EncryptionVerifier"};
    uint32_t flags = rd32(h, 12), alg = rd32(h, 20);
    if ((flags & 0x20) || (alg != 0x6801 && alg != 0)) return Unsupported{fmt::format("algorithm {:#06x}", alg)};
    uint32_t bits = rd32(h, 28);
    if (bits == 0) bits = 40;
    if (bits < 40 || bits > 128 || bits % 8 != 0) return Malformed{"KeySize"};
    if (h.size() < hs + 52) return Malformed{"EncryptionVerifier"};
    if (rd32(h, 48 + hs) != 20) return Malformed{"VerifierHashSize"};
    if (h.size() < hs + 72) return Malformed{"EncryptionVerifier"};
    return cryptoapi_rc4_key(candidates, h.substr(16 + hs, 16), bits, h.substr(32 + hs, 16), h.substr(52 + hs, 20));
  }
  return Unsupported{fmt::format("EncryptionInfo version {}.{}", major, minor)};
}

Rc4State rc4_state_for_block(const Rc4Key& key, uint32_t block) {
  std::string n = le32(block);
  if (!key.cryptoapi) {
    Secret k = office_hash(HashId::md5, {key.base.view(), n});
    return rc4_init(k.view());
  }
  Secret d = office_hash(HashId::sha1, {key.base.view(), n});
  // Built in place, in a buffer sized once, so no copy of the key is left behind unwiped.
  Secret k;
  k.bytes().reserve(20);
  if (key.key_bytes == 5) {
    k.bytes().assign(d.view().substr(0, 5));
    k.bytes().append(11, '\0');
  } else {
    k.bytes().assign(d.view().substr(0, key.key_bytes));
  }
  return rc4_init(k.view());
}

void rc4_decrypt_blocks(const Rc4Key& key, std::string& data, uint64_t block_size) {
  for (uint64_t i = 0; i * block_size < data.size(); ++i) {
    uint64_t start = i * block_size, len = std::min<uint64_t>(block_size, data.size() - start);
    std::string block = data.substr(start, len);
    Rc4State st = rc4_state_for_block(key, static_cast<uint32_t>(i));
    rc4_apply(st, block);
    data.replace(start, len, block);
  }
}

Outcome<std::optional<std::string>> decrypt_legacy_office(InputFormat format, std::string_view bytes,
                                                          const std::vector<std::string>& candidates) {
  if (bytes.size() < 8 || !bytes.starts_with(kCfbSignature)) return std::optional<std::string>();
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::optional<std::string>();
  Replaced r = format == InputFormat::doc   ? word_streams(*cfb, candidates)
               : format == InputFormat::xls ? excel_stream(*cfb, candidates)
                                            : powerpoint_stream(*cfb, candidates);
  if (!std::holds_alternative<std::optional<std::vector<StreamReplacement>>>(r))
    return pass_on<std::optional<std::string>>(std::move(r));
  auto& repl = std::get<std::optional<std::vector<StreamReplacement>>>(r);
  if (!repl) return std::optional<std::string>();
  auto patched = patch_cfb_streams(bytes, *cfb, *repl);
  if (!patched) return Malformed{"compound file"};
  return std::optional<std::string>(std::move(*patched));
}

}  // namespace vellith::offcrypto
