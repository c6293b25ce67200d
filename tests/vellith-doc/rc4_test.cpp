// RC4 and CryptoAPI RC4 protection of Word 97 files and Excel workbooks: files encrypted here by
// the inverse of the documented derivations (OpenSSL hashes, a keystream of the test's own), read
// back through the converter's decryption front end, and cross-checked once with msoffcrypto-tool.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../vellith-packages/cfb_writer.h"
#include "../vellith-packages/corpus.h"
#include "doc_writer.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/doc/doc.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/offcrypto/rc4.h"
#include "vellith/backend/ppt/ppt.h"
#include "vellith/backend/sheets/xls.h"
#include "vellith/source.h"

namespace fs = std::filesystem;
using namespace vellith;
using namespace dtest;

namespace {

// Gives the raw digest bytes, not hex: 16 for MD5 and 20 for SHA-1. The callers rely on those
// lengths when they cut keys with substr and lay out the header.
std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII input only. The
// key derivations hash the password in this form.
std::string utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// A keystream of the test's own, so the encryption does not lean on the code under test.
struct Stream {
  unsigned char s[256];
  // Both indexes outlive a call to apply, so two calls on consecutive pieces give the same bytes
  // as one call on the whole. Starting a new block takes a new Stream.
  unsigned i = 0, j = 0;
  // The key is repeated to fill 256 steps, so it must not be empty (the modulo would divide by
  // zero), and its length matters: five bytes alone and the same five followed by zeros give
  // different keystreams.
  explicit Stream(const std::string& key) {
    for (int k = 0; k < 256; ++k) s[k] = static_cast<unsigned char>(k);
    unsigned jj = 0;
    for (int k = 0; k < 256; ++k) {
      jj = (jj + s[k] + static_cast<unsigned char>(key[static_cast<size_t>(k) % key.size()])) & 0xFF;
      std::swap(s[k], s[jj]);
    }
  }
  // XOR with the keystream is its own inverse, so the same call encrypts and decrypts.
  void apply(std::string& d) {
    for (char& c : d) {
      i = (i + 1) & 0xFF;
      j = (j + s[i]) & 0xFF;
      std::swap(s[i], s[j]);
      c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) & 0xFF]);
    }
  }
};

struct Scheme {
  // False selects the binary RC4 scheme, for which key_bits is not read.
  bool cryptoapi = true;
  uint32_t key_bits = 128;  // CryptoAPI; 0 stands for 40
};

struct Keys {
  Scheme scheme;
  std::string base;  // binary: 5 bytes; CryptoAPI: H0
  // Hashes the base followed by the block number as four little-endian bytes, so each block has a
  // key that can be computed without the blocks before it. The binary scheme uses all 16 MD5
  // bytes; CryptoAPI cuts the SHA-1 digest to the key length, 16 bytes for 128 bits and 7 for 56.
  std::string block_key(uint32_t n) const {
    std::string nb = le32(n);
    if (!scheme.cryptoapi) return digest(EVP_md5(), base + nb);
    std::string d = digest(EVP_sha1(), base + nb);
    uint32_t bits = scheme.key_bits == 0 ? 40 : scheme.key_bits;
    // A 40-bit key is handed to RC4 as 16 bytes, five from the digest and eleven zeros. Passing
    // the five bytes alone would change the key schedule and so the whole keystream.
    if (bits == 40) return d.substr(0, 5) + std::string(11, '\0');
    return d.substr(0, bits / 8);
  }
  // Block numbers count from 0 at the start of `data`, so the caller must pass a stream from its
  // first byte. The last block may be short: 700 bytes at size 512 are blocks of 512 and 188.
  // Empty data is left as it is.
  void blocks(std::string& data, size_t size) const {
    for (size_t i = 0; i * size < data.size(); ++i) {
      std::string part = data.substr(i * size, size);
      Stream(block_key(static_cast<uint32_t>(i))).apply(part);
      data.replace(i * size, part.size(), part);
    }
  }
};

// The salt and the verifier must both stay 16 bytes long: header_for splits the encrypted verifier
// from its hash at byte 16 and writes 16 as the salt's size.
const std::string kSalt = "0123456789abcdef";
const std::string kVerifier = "verifier-bytes!!";

// The encryption header and the keys for a password; `pad` more bytes (a longer CSP name, or
// bytes after a binary RC4 header) make it fit a given slot.
std::string header_for(const Scheme& scheme, const std::string& password, Keys* keys, size_t pad = 0) {
  keys->scheme = scheme;
  if (!scheme.cryptoapi) {
    std::string h0 = digest(EVP_md5(), utf16(password));
    std::string buf;
    // Sixteen copies of five hash bytes and the 16-byte salt make 336 bytes. Their MD5, cut to
    // five bytes again, is the base from which the block keys come.
    for (int i = 0; i < 16; ++i) buf += h0.substr(0, 5) + kSalt;
    keys->base = digest(EVP_md5(), buf).substr(0, 5);
    std::string v = kVerifier + digest(EVP_md5(), kVerifier);
    // The verifier and its hash are encrypted in one run, so the hash uses the keystream from byte
    // 16 on. Restarting the stream for the hash would make the password check fail.
    Stream(keys->block_key(0)).apply(v);
    return le16(1) + le16(1) + kSalt + v + std::string(pad, '\0');
  }
  // Here the salt comes before the password, and a single SHA-1 gives the base at its full 20
  // bytes.
  keys->base = digest(EVP_sha1(), kSalt + utf16(password));
  std::string v = kVerifier + digest(EVP_sha1(), kVerifier);
  Stream(keys->block_key(0)).apply(v);
  // Eight four-byte fields, 32 bytes, come before the padding. The key size is written as given,
  // so 0 stays 0 in the file while block_key derives a 40-bit key for it.
  std::string header = le32(0) + le32(0) + le32(0x6801) + le32(0x8004) + le32(scheme.key_bits) + le32(1) + le32(0) +
                       le32(0) + std::string(pad, '\0');
  // The header proper starts at byte 12 and its size field counts the padding. Unpadded, the salt
  // size is at 44, the salt at 48, the verifier at 64, the hash size at 80 and the 20-byte hash at
  // 84. HeaderChecks patches fields at these offsets.
  return le16(4) + le16(2) + le32(0x04) + le32(static_cast<uint32_t>(header.size())) + header + le32(16) + kSalt +
         v.substr(0, 16) + le32(20) + v.substr(16);
}

DocSpec sample() {
  DocSpec s;
  s.text = u"Secret heading\rThe protected body text.\r";
  s.styles = {StyleDef{0, 1, 4095, {}}, StyleDef{1, 1, 0, {}}};
  // The first run ends at 15, the 14 characters of the heading and its paragraph mark; the second
  // ends with the text.
  s.paras = {ParaRun{15, 1, {}}, ParaRun{s.text.size(), 0, {}}};
  // Room for the encryption header, which encrypted_doc later writes over the start of the table
  // stream. The longer header takes 104 of these 120 bytes.
  s.table_prefix = std::string(120, '\0');
  // More than 512 bytes, so the Data stream needs the key of block 1 as well as that of block 0.
  s.data = std::string(700, 'd');
  return s;
}

// The sample encrypted by the Word rules: the FIB base in clear, lKey naming the header at the
// start of the table stream, every stream re-keyed per 512 bytes.
std::string encrypted_doc(const Scheme& scheme, const std::string& password, uint16_t ident = 0xA5EC) {
  DocSpec spec = sample();
  spec.ident = ident;
  std::string w = word97_stream(spec);
  // word97_stream returns the main stream and the table stream in one string, with this
  // six-character marker between them.
  size_t cut = w.rfind("TABLE:");
  std::string table = w.substr(cut + 6);
  w.resize(cut);
  Keys keys;
  std::string header = header_for(scheme, password, &keys);
  // The first 68 bytes are set aside, changed and put back after the encryption. The whole stream
  // is still encrypted from byte 0, so byte 68 is XORed with keystream byte 68 and not with the
  // first one.
  std::string head = w.substr(0, 68);
  head[10] = static_cast<char>(head[10] | 0x00);
  head[11] = static_cast<char>(head[11] | 0x01);  // fEncrypted
  head.replace(14, 4, le32(static_cast<uint32_t>(header.size())));
  keys.blocks(w, 512);
  w.replace(0, 68, head);
  keys.blocks(table, 512);
  // Written after the encryption so that the header stays readable. The table bytes behind it keep
  // the keystream of their own positions.
  table.replace(0, header.size(), header);
  std::string data = *spec.data;
  keys.blocks(data, 512);
  return ptest::make_cfb({{"WordDocument", w, ""}, {"1Table", table, ""}, {"Data", data, ""}});
}

// An error comes back as text too, so a test can compare or search one string for both outcomes.
// Nodes other than headings and paragraphs add nothing.
std::string outline(const std::string& bytes) {
  auto r = doc_convert({}, from_bytes("t.doc", InputFormat::doc, std::string_view(bytes)));
  if (!r) return "ERROR " + display(r.error());
  std::string out;
  for (const auto& n : r->nodes) {
    if (const auto* h = n.get<node::Heading>()) out += "H" + std::to_string(h->level) + " " + h->text + "\n";
    if (const auto* p = n.get<node::Paragraph>()) out += "P " + p->text + "\n";
  }
  return out;
}

// Through the front end, as the converter runs it before the reader.
std::string open_with(const std::string& bytes, const std::optional<std::string>& password) {
  auto d = offcrypto::decrypt_office_input(InputFormat::doc, bytes, password);
  if (!d) return "ERROR " + display(d.error());
  // A successful result may be empty, meaning there was nothing to decrypt; the input bytes are
  // then read as they came.
  return outline(*d ? **d : bytes);
}

const std::string kPlain = "H2 Secret heading\nP The protected body text.\n";

TEST(DocRc4, BothSchemesOpenWithTheirPassword) {
  // The unencrypted sample must convert first, or the comparisons below would say nothing about
  // the decryption.
  ASSERT_EQ(outline(make_word97(sample())), kPlain);
  // The four cases cover a 16-byte key, a 5-byte key padded to 16, a 7-byte key and the binary
  // scheme.
  for (Scheme scheme : {Scheme{true, 128}, Scheme{true, 0}, Scheme{true, 56}, Scheme{false, 0}}) {
    std::string file = encrypted_doc(scheme, "Sesame");
    SCOPED_TRACE(scheme.cryptoapi ? "CryptoAPI " + std::to_string(scheme.key_bits) : "binary RC4");
    EXPECT_EQ(open_with(file, "Sesame"), kPlain);
    // The wrong password differs only in the case of its first letter, so this also shows that
    // case counts.
    std::string none = open_with(file, std::nullopt), wrong = open_with(file, "sesame");
    EXPECT_NE(none.find("document is encrypted (a password is required to open it)"), std::string::npos) << none;
    EXPECT_NE(wrong.find("document is encrypted and the password is wrong"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("sesame"), std::string::npos);  // the password stays out of the message
    // The reader alone sees a file that is still encrypted.
    EXPECT_NE(outline(file).find("password is required"), std::string::npos);
  }
}

TEST(DocRc4, ClearFlagsPassThroughAndWordSixIsRefused) {
  std::string plain = make_word97(sample());
  auto d = offcrypto::decrypt_office_input(InputFormat::doc, plain, std::string("x"));
  ASSERT_TRUE(d);
  // Success with no new bytes: a password given for a file that is not encrypted is no error.
  EXPECT_FALSE(*d);
  // Only the ident differs from a file that opens: the content is RC4 encrypted and the password
  // is right, yet the reader's answer follows the ident.
  std::string w6 = encrypted_doc(Scheme{}, "pw", 0xA5DC);
  EXPECT_NE(open_with(w6, "pw").find("XOR obfuscation"), std::string::npos) << open_with(w6, "pw");
}

TEST(DocRc4, HeaderChecks) {
  using offcrypto::Malformed;
  using offcrypto::Unsupported;
  Keys k;
  std::string good = header_for(Scheme{true, 128}, "pw", &k);
  // Overwrites one four-byte field in a copy of the good header, leaving its length and all other
  // fields alone.
  auto with = [&](size_t at, uint32_t v) {
    std::string h = good;
    h.replace(at, 4, le32(v));
    return h;
  };
  struct Case {
    // One of the two texts is set in each row and names the expected kind of failure. The row with
    // 47 zero bytes is 51 bytes long, one short of a binary RC4 header; the row cut to 90 bytes
    // ends inside the verifier hash.
    std::string header, malformed, unsupported;
  } cases[] = {
      {"ab", "EncryptionInfo", ""},
      {le16(1) + le16(2) + std::string(60, '\0'), "", "EncryptionInfo version 1.2"},
      {le16(1) + le16(1) + std::string(47, '\0'), "EncryptionHeader", ""},
      {with(8, 20), "EncryptionHeader size", ""},
      {with(12 + 32, 8), "SaltSize", ""},
      {with(20, 0x660E), "", "algorithm 0x660e"},
      {with(12, 0x24), "", "algorithm 0x6801"},
      {with(28, 44), "KeySize", ""},
      {with(48 + 32, 16), "VerifierHashSize", ""},
      {good.substr(0, 90), "EncryptionVerifier", ""},
  };
  for (const auto& c : cases) {
    auto o = offcrypto::rc4_encryption_key(c.header, {"pw"});
    if (!c.malformed.empty()) {
      ASSERT_TRUE(std::holds_alternative<Malformed>(o)) << c.malformed;
      EXPECT_EQ(std::get<Malformed>(o).text, c.malformed);
    } else {
      ASSERT_TRUE(std::holds_alternative<Unsupported>(o)) << c.unsupported;
      EXPECT_EQ(std::get<Unsupported>(o).text, c.unsupported);
    }
  }
  // The passwords are tried in turn, so a wrong one in front does not hide the right one. If none
  // fits, the answer is NoCandidate, which is kept apart from a damaged header.
  EXPECT_TRUE(std::holds_alternative<offcrypto::Rc4Key>(offcrypto::rc4_encryption_key(good, {"no", "pw"})));
  EXPECT_TRUE(std::holds_alternative<offcrypto::NoCandidate>(offcrypto::rc4_encryption_key(good, {"no"})));
}

TEST(DocRc4, BlocksAreReKeyedEvery512Bytes) {
  Keys keys;
  std::string header = header_for(Scheme{true, 128}, "pw", &keys);
  // std::get throws if the header gave anything but a key, which fails the test here.
  auto key = std::get<offcrypto::Rc4Key>(offcrypto::rc4_encryption_key(header, {"pw"}));
  // `expected` is copied before the encryption changes `data`. The 1500 bytes make blocks of 512,
  // 512 and 476, so both a change of key and a short last block are covered.
  std::string data(1500, 'x'), expected = data;
  keys.blocks(data, 512);
  offcrypto::rc4_decrypt_blocks(key, data, 512);
  EXPECT_EQ(data, expected);
}

TEST(DocRc4, MsoffcryptoToolReadsTheTestFiles) {
  if (!ptest::have_program("msoffcrypto-tool")) GTEST_SKIP() << "msoffcrypto-tool is not installed";
  const char* base = std::getenv("ZELTO_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / "vellith-rc4-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in the string itself, so the path is
  // taken from `tmpl` only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  for (Scheme scheme : {Scheme{true, 128}, Scheme{false, 0}}) {
    fs::path in = dir / "enc.doc", out = dir / "dec.doc";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(in, std::ios::binary) << encrypted_doc(scheme, "Sesame");
    auto r = ptest::run({"msoffcrypto-tool", "-p", "Sesame", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream f(out, std::ios::binary);
    std::string dec{std::istreambuf_iterator<char>(f), {}};
    EXPECT_EQ(outline(dec), kPlain);
  }
  fs::remove_all(dir);
}

// ----- Excel workbooks

uint16_t rd16(const std::string& b, size_t at) {
  // Each byte goes through uint8_t because char may be signed: 0x85 would otherwise extend its
  // sign into the high byte. The caller makes sure that `at + 1` is inside the string.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A workbook stream encrypted by the Excel rules: the record at `slot` (whose body is read by
// nothing) becomes the FilePass record; record headers, BOF, the interface and revision records
// and the first four body bytes of each BoundSheet stay in clear; every other body byte is XORed
// with the keystream of its stream position, re-keyed every 1024 bytes.
std::string encrypt_workbook(const std::string& plain, size_t slot, const Scheme& scheme, const std::string& pw) {
  // The record keeps its length, so no later record moves and the sheet offsets in the BoundSheet
  // records stay right.
  const size_t slot_len = rd16(plain, slot + 2);
  Keys keys;
  // The unpadded body is 106 bytes for CryptoAPI and 54 for binary RC4, so a 200-byte slot is
  // padded by 94 or 146. The slot must be at least that long, or the subtraction below wraps
  // around.
  const size_t natural = 2 + header_for(scheme, pw, &keys).size();
  std::string filepass = le16(1) + header_for(scheme, pw, &keys, slot_len - natural);
  std::string keystreamed = plain;
  // Everything is encrypted here, record headers included, and the loop copies over just the parts
  // that should be encrypted. Bytes left in clear thus still use up their share of the keystream.
  keys.blocks(keystreamed, 1024);
  std::string out = plain;
  for (size_t p = 0; p + 4 <= plain.size();) {
    uint16_t type = rd16(plain, p);
    size_t len = rd16(plain, p + 2), body = p + 4;
    if (p == slot) {
      out.replace(p, 2, le16(0x002F));
      out.replace(body, len, filepass);
    } else if (type == 0x0085) {
      // The first four body bytes hold the sheet's stream offset, as small_workbook writes it.
      if (len > 4) out.replace(body + 4, len - 4, keystreamed, body + 4, len - 4);
    } else if (type != 0x0809 && type != 0x00E1 && type != 0x0138 && !(type >= 0x0194 && type <= 0x0196)) {
      out.replace(body, len, keystreamed, body, len);
    }
    p = body + len;
  }
  return out;
}

// What the decryption leaves of the slot: a record of type 0 with a zero body.
std::string cleared_slot(std::string plain, size_t slot) {
  // The length field is kept and the body is only blanked, so the offsets still hold and the
  // result can serve as the reference for the decrypted workbook.
  size_t len = rd16(plain, slot + 2);
  plain.replace(slot, 2, le16(0));
  plain.replace(slot + 4, len, std::string(len, '\0'));
  return plain;
}

std::string xls_rec(uint16_t type, const std::string& body) {
  return le16(type) + le16(static_cast<uint16_t>(body.size())) + body;
}
std::string xls_number(uint16_t r, uint16_t c, double v) {
  std::string f(8, '\0');
  // Copies the double in the host's byte order, which matches the file format on a little-endian
  // machine.
  std::memcpy(f.data(), &v, 8);
  return xls_rec(0x0203, le16(r) + le16(c) + le16(0) + f);
}

// A small workbook: globals with a 200-byte record read by nothing (the slot), one sheet.
std::string small_workbook(size_t* slot) {
  std::string globals = xls_rec(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  *slot = globals.size();
  globals += xls_rec(0x005C, std::string(200, ' '));
  const std::string name = "Data";
  auto bound = [&](uint32_t off) {
    return xls_rec(0x0085, le32(off) + std::string(2, '\0') + std::string(1, static_cast<char>(name.size())) +
                               std::string(1, '\0') + name);
  };
  // The sheet's offset must be known before its BoundSheet record is written. That record's size
  // does not depend on the offset, so a trial one gives it: 224 + 16 + 4 for the empty record that
  // ends the globals = 244.
  size_t off = globals.size() + bound(0).size() + 4;
  std::string sheet = xls_rec(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0'));
  // 600 records of 18 bytes carry the stream over ten changes of key. Some fall inside a body: the
  // record at 4080 has its body at 4084 to 4097, and the key changes at 4096.
  for (uint16_t r = 0; r < 300; ++r) sheet += xls_number(r, 0, r * 1.5) + xls_number(r, 1, r + 1000);
  sheet += xls_rec(0x000A, "");
  return globals + bound(static_cast<uint32_t>(off)) + xls_rec(0x000A, "") + sheet;
}

// The workbook's tables as text, or the error, after the front end and the reader.
std::string workbook_text(const std::string& stream, const std::optional<std::string>& password) {
  std::string file = ptest::make_cfb({{"Workbook", stream, ""}});
  auto d = offcrypto::decrypt_office_input(InputFormat::xls, file, password);
  if (!d) return "ERROR " + display(d.error());
  auto r = xls_convert(from_bytes("w.xls", InputFormat::xls, *d ? **d : file));
  if (!r) return "ERROR " + display(r.error());
  std::string out;
  // A std::function, because the lambda calls itself to reach tables nested in groups.
  std::function<void(const DocNode&)> walk = [&](const DocNode& n) {
    if (const auto* t = n.get<node::Table>())
      for (const auto& row : t->table.rows) {
        for (const auto& c : row) out += c + "|";
        out += "\n";
      }
    if (const auto* g = n.get<node::Group>())
      for (const auto& c : g->children) walk(c);
  };
  for (const auto& n : r->nodes) walk(n);
  return out;
}

TEST(XlsRc4, WorkbooksOpenWithTheirPasswordOrTheDefault) {
  size_t slot = 0;
  std::string plain = small_workbook(&slot);
  const std::string reference = workbook_text(cleared_slot(plain, slot), std::nullopt);
  // These are the values of the last row, 299 * 1.5 and 299 + 1000, so the reference is known to
  // reach the end of the sheet.
  ASSERT_NE(reference.find("448.5|1299|"), std::string::npos) << reference.substr(0, 200);
  for (Scheme scheme : {Scheme{true, 128}, Scheme{true, 0}, Scheme{false, 0}}) {
    SCOPED_TRACE(scheme.cryptoapi ? "CryptoAPI " + std::to_string(scheme.key_bits) : "binary RC4");
    std::string locked = encrypt_workbook(plain, slot, scheme, "Sesame");
    EXPECT_EQ(workbook_text(locked, "Sesame"), reference);
    EXPECT_NE(workbook_text(locked, std::nullopt).find("a password is required"), std::string::npos);
    std::string wrong = workbook_text(locked, "sesame");
    EXPECT_NE(wrong.find("document is encrypted and the password is wrong"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("sesame"), std::string::npos);
    // A read-only workbook is protected with the documented default and opens without one.
    EXPECT_EQ(workbook_text(encrypt_workbook(plain, slot, scheme, "VelvetSweatshop"), std::nullopt), reference);
  }
}

// readxl's datasets.xls, protected here in its WRITEACCESS record's place, opens with its
// password to the plain file's tables.
TEST(XlsRc4, ARealWorkbookOpensWithItsPassword) {
  auto src = ptest::corpus_file("readxl/extdata/datasets.xls");
  if (!src) GTEST_SKIP() << src.error();
  std::ifstream f(*src, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(f), {}};
  auto cfb = open_cfb(bytes);
  ASSERT_TRUE(cfb);
  auto stream = read_named_cfb_stream(*cfb, "Workbook");
  ASSERT_TRUE(stream);
  std::optional<size_t> slot;
  size_t p = 0;
  for (int i = 0; i < 16 && p + 4 <= stream->size(); ++i) {
    // 110 bytes are enough for the longer FilePass body of 106 that encrypt_workbook puts here. If
    // several records match, the last one is taken.
    if (rd16(*stream, p) == 0x005C && rd16(*stream, p + 2) >= 110) slot = p;
    p += 4 + rd16(*stream, p + 2);
  }
  if (!slot) GTEST_SKIP() << "datasets.xls has no WRITEACCESS record among its first records";
  const std::string reference = workbook_text(cleared_slot(*stream, *slot), std::nullopt);
  ASSERT_NE(reference.find("Sepal.Length"), std::string::npos);
  for (Scheme scheme : {Scheme{true, 128}, Scheme{false, 0}}) {
    SCOPED_TRACE(scheme.cryptoapi ? "CryptoAPI" : "binary RC4");
    EXPECT_EQ(workbook_text(encrypt_workbook(*stream, *slot, scheme, "s3cret"), "s3cret"), reference);
  }
}

// A real workbook handed to the Word and PowerPoint readers is named for the stream it lacks.
TEST(LegacyCorpus, AWorkbookIsNeitherADocumentNorADeck) {
  auto src = ptest::corpus_file("readxl/extdata/datasets.xls");
  if (!src) GTEST_SKIP() << src.error();
  std::ifstream f(*src, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(f), {}};
  // The format is given explicitly, so the Word reader gets the workbook despite its name.
  auto as_doc = doc_convert({}, from_bytes("datasets.xls", InputFormat::doc, std::string_view(bytes)));
  ASSERT_FALSE(as_doc);
  EXPECT_EQ(display(as_doc.error()), "parse error: doc: no WordDocument stream");
  auto as_ppt = ppt_convert(from_bytes("datasets.xls", InputFormat::ppt, std::string_view(bytes)));
  ASSERT_FALSE(as_ppt);
  EXPECT_EQ(display(as_ppt.error()), "parse error: ppt: no PowerPoint Document stream");
}

}  // namespace
