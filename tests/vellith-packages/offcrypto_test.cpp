// Office decryption: the shared routines, both ECMA-376 schemes and the front end, on packages
// encrypted here by the test encryptor.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfb_writer.h"
#include "office_encryptor.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/offcrypto/support.h"
#include "vellith/converter.h"
#include "zip_writer.h"

using namespace vellith;
using namespace vellith::offcrypto;

namespace {
// Iterates as unsigned char, since a negative char would index outside the digit table.
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Success of either kind, decrypted or passed through, becomes one fixed text, so comparing it
// with an expected error fails cleanly instead of reading an error that is not there.
std::string error_text(const std::expected<std::optional<std::string>, ConvertError>& r) {
  return r ? std::string("(no error)") : vellith::display(r.error());
}

// Shared plaintext for the encryption tests. Results are compared with it byte for byte, and the
// size tests below need it to be longer than 100 bytes.
const std::string kPackage =
    ptest::make_zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::string(9000, 'w')}});
}  // namespace

TEST(OfficeCryptoSupport, PublishedAlgorithms) {
  // The emoji lies outside the 16-bit range and becomes the surrogate pair D83D DE00. In
  // little-endian order, after 4100 for "A", that reads 3dd8 00de.
  EXPECT_EQ(hex(password_utf16le("A\xF0\x9F\x98\x80").view()), "41003dd800de");
  EXPECT_EQ(password_utf16le("").size(), 0u);
  // The parts are hashed as one run of bytes, so "a" and "bc" must give the known digest of "abc".
  EXPECT_EQ(hex(office_hash(HashId::sha1, {"a", "bc"}).view()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(office_hash(HashId::md5, {"abc"}).view()), "900150983cd24fb0d6963f7d28e17f72");
  // With a spin count of zero only the first hash of salt followed by password remains. The
  // password is used as the bytes given, with no conversion to UTF-16 at this level.
  EXPECT_EQ(iterated_password_hash(HashId::sha256, "salt", "pw", 0).view(),
            office_hash(HashId::sha256, {"saltpw"}).view());
  EXPECT_NE(iterated_password_hash(HashId::sha256, "salt", "pw", 1).view(),
            office_hash(HashId::sha256, {"saltpw"}).view());

  // RC4's published test vector: key "Key", plaintext "Plaintext"; consecutive calls continue the stream.
  Rc4State st = rc4_init("Key");
  std::string a = "Plain", b = "text";
  rc4_apply(st, a);
  rc4_apply(st, b);
  EXPECT_EQ(hex(a + b), "bbf316e8d940af0ad3");

  // Fifteen bytes is not an AES key length, so no cipher is returned; sixteen selects AES-128.
  EXPECT_FALSE(aes_cipher_for_key(std::string(15, 'k')));
  auto c = aes_cipher_for_key(std::string(16, 'k'));
  ASSERT_TRUE(c);
  // Forty bytes hold two whole 16-byte blocks and a tail of eight. The first 32 bytes must change
  // and the tail must stay, so callers can pass lengths that are not block multiples.
  std::string data(40, 'z'), before = data;
  aes_cbc_decrypt(*c, std::string(16, '\0'), data);
  EXPECT_NE(data.substr(0, 32), before.substr(0, 32));
  EXPECT_EQ(data.substr(32), before.substr(32));
  // Less than one block means there is nothing to decrypt, and the buffer is left as it was.
  std::string tiny(15, 'z');
  aes_cbc_decrypt(*c, std::string(16, '\0'), tiny);
  EXPECT_EQ(tiny, std::string(15, 'z'));
}

TEST(OfficeCryptoSupport, RootStreamWindowsAndRewrites) {
  const std::string big(6000, 'B');
  // Covers three places a stream can live: 300 bytes go into the mini stream, 6000 bytes into
  // ordinary sectors, and Deep sits inside a storage.
  std::string f = ptest::make_cfb({{"Small", std::string(300, 's')}, {"Big", big}, {"Deep", "d", "Store"}});
  auto cfb = open_cfb(f);
  ASSERT_TRUE(cfb);
  // A window is clipped to the stream: 6000 - 5990 leaves 10 of the 100 bytes asked for. One that
  // starts past the end is empty but still succeeds.
  EXPECT_EQ(read_root_stream_window(*cfb, "Big", 5990, 100), std::string(10, 'B'));
  EXPECT_EQ(read_root_stream_window(*cfb, "Big", 7000, 10), "");
  // Deep exists, but not directly under the root, so the root readers must report it as absent.
  EXPECT_FALSE(read_root_stream_window(*cfb, "Deep", 0, 1));
  EXPECT_FALSE(read_root_stream(*cfb, "Deep"));

  // Has the same length as the old content, so the patched file can keep its layout and be
  // compared with the original byte by byte.
  std::string small_new(300, 'S');
  auto out = patch_cfb_streams(f, *cfb, {{"Small", small_new}});
  ASSERT_TRUE(out);
  // Only bytes inside the mini stream's sectors change.
  auto ext = cfb_stream_extents(*cfb, *find_cfb_stream(*cfb, "Small"));
  // Extents are half-open ranges of file offsets. A changed byte outside each of them would mean
  // that the patch touched the directory, a FAT or another stream.
  for (size_t i = 0; i < f.size(); ++i) {
    if ((*out)[i] == f[i]) continue;
    bool inside = false;
    for (auto [b, e] : *ext) inside = inside || (i >= b && i < e);
    ASSERT_TRUE(inside) << i;
  }
  // Reopening the result shows that the container is still readable and that the neighbouring
  // stream kept its content.
  auto again = open_cfb(*out);
  EXPECT_EQ(read_named_cfb_stream(*again, "Small"), small_new);
  EXPECT_EQ(read_named_cfb_stream(*again, "Big"), big);
  // Patching follows the same root-only rule as reading, so naming a stream inside a storage makes
  // the whole call fail.
  EXPECT_FALSE(patch_cfb_streams(f, *cfb, {{"Deep", "x"}}));
}

TEST(StandardEncryption, HeaderChecksInOrder) {
  auto good = ptest::standard_encrypt(kPackage, "pw").info;
  // Flattens the three possible results into one string, so that the table can check both the kind
  // of refusal and its text.
  auto outcome = [](const std::string& s) -> std::string {
    auto r = parse_standard_encryption_info(s);
    if (std::holds_alternative<StandardEncryptionInfo>(r)) return "ok";
    if (auto* u = std::get_if<Unsupported>(&r)) return "unsupported " + u->text;
    return "malformed " + std::get<Malformed>(r).text;
  };
  // Overwrites four little-endian bytes in a copy of the valid stream, so each case differs from
  // it in a single field.
  auto with32 = [&](size_t off, uint32_t v) {
    std::string s = good;
    for (int k = 0; k < 4; ++k) s[off + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
  };
  // The header size is read from offset 8. The header itself starts at 12, so the verifier starts
  // at 12 + hs; the unsigned casts keep high bytes from being sign-extended.
  const uint32_t hs = uint32_t(uint8_t(good[8])) | uint32_t(uint8_t(good[9])) << 8;
  // Eleven bytes cannot hold the size field at offset 8, and 31 and 4097 lie just outside the
  // accepted 32 to 4096. Offset 12 holds flags, 20 the algorithm, 24 the hash and 28 the key size.
  // Flags of 0x04 refuse even algorithm 0x660e, so flags and algorithm have to agree. The last
  // case leaves 68 bytes after the header, too few for a verifier.
  struct Case {
    std::string stream, want;
  } cases[] = {
      {good, "ok"},
      {good.substr(0, 11), "malformed EncryptionHeader"},
      {with32(8, 31), "malformed EncryptionHeader size"},
      {with32(8, 4097), "malformed EncryptionHeader size"},
      {good.substr(0, 12 + hs + 10), "malformed EncryptionVerifier"},
      {with32(12 + hs, 20), "malformed SaltSize"},
      {with32(12, 0x34), "unsupported extensible encryption"},
      {with32(20, 0x6801), "unsupported algorithm 0x6801"},
      {with32(12, 0x04), "unsupported algorithm 0x660e"},
      {with32(20, 0), "unsupported algorithm 0x0000"},
      {with32(24, 0x8003), "unsupported hash other than SHA-1"},
      {with32(28, 100), "malformed KeySize"},
      {good.substr(0, hs + 80), "malformed EncryptionVerifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.stream), c.want) << c.want;
  // Header sizes at both ends of the range pass the size check (and then need their verifier).
  EXPECT_EQ(outcome(with32(8, 32)).find("EncryptionHeader size"), std::string::npos);
  // A size of 4096 can still fail further on, so only the absence of the size message is checked.
  EXPECT_EQ(outcome(with32(8, 4096)).find("EncryptionHeader size"), std::string::npos);
}

// The password contains a two-byte UTF-8 character, so a round trip also depends on its conversion
// to UTF-16. Standard encryption runs at both key sizes, and agile encryption with two hashes and
// different spin counts.
TEST(OfficeDecryption, BothSchemesGiveThePackageBack) {
  struct Case {
    const char* what;
    ptest::EncryptedStreams streams;
  } cases[] = {
      {"standard AES-128", ptest::standard_encrypt(kPackage, "s\xC3\xA9same")},
      {"standard AES-256", ptest::standard_encrypt(kPackage, "s\xC3\xA9same", 256)},
      {"agile SHA-512 AES-256", ptest::agile_encrypt(kPackage, "s\xC3\xA9same", {1000})},
      {"agile SHA-1 AES-128", ptest::agile_encrypt(kPackage, "s\xC3\xA9same", {10, "SHA1", 128})},
  };
  for (const auto& c : cases) {
    std::string file = ptest::encrypted_container(c.streams);
    EXPECT_TRUE(is_encrypted_ooxml_container(file)) << c.what;
    auto r = decrypt_office_input(InputFormat::docx, file, std::string("s\xC3\xA9same"));
    // Two layers are checked: r is false on an error, and *r is empty when the input was passed
    // through as not encrypted.
    ASSERT_TRUE(r && *r) << c.what << ": " << error_text(r);
    EXPECT_EQ(**r, kPackage) << c.what;
    EXPECT_EQ(error_text(decrypt_office_input(InputFormat::docx, file, std::nullopt)),
              "parse error: docx: document is encrypted (a password is required to open it)")
        << c.what;
    // A wrong password must be told apart from a missing one, because the caller can act
    // differently on each.
    EXPECT_EQ(error_text(decrypt_office_input(InputFormat::docx, file, std::string("wrong"))),
              "parse error: docx: document is encrypted and the password is wrong")
        << c.what;
  }
}

TEST(OfficeDecryption, CandidatesAndPassThrough) {
  // With no password given, a workbook still gets the well-known default that Excel itself tries.
  EXPECT_EQ(candidate_passwords(InputFormat::xlsx, std::nullopt), (std::vector<std::string>{"VelvetSweatshop"}));
  // A given password equal to the default is listed once, so the costly key derivation is not
  // repeated for it.
  EXPECT_EQ(candidate_passwords(InputFormat::xlsx, std::string("VelvetSweatshop")).size(), 1u);
  // An empty password that was given explicitly is a candidate of its own and comes before the
  // format's default.
  EXPECT_EQ(candidate_passwords(InputFormat::ppt, std::string("")),
            (std::vector<std::string>{"", "/01Hannes Ruescher/01"}));
  EXPECT_TRUE(candidate_passwords(InputFormat::pptx, std::nullopt).empty());

  // An Excel workbook under the default password opens without one.
  std::string workbook = ptest::encrypted_container(ptest::agile_encrypt(kPackage, "VelvetSweatshop", {100}));
  auto r = decrypt_office_input(InputFormat::xlsx, workbook, std::nullopt);
  ASSERT_TRUE(r && *r) << error_text(r);
  EXPECT_EQ(**r, kPackage);
  // The same file as a presentation gets no default: a password is needed.
  EXPECT_EQ(error_text(decrypt_office_input(InputFormat::pptx, workbook, std::nullopt)),
            "parse error: pptx: document is encrypted (a password is required to open it)");

  // Not encrypted: a ZIP package, a compound file without both root streams, other formats.
  EXPECT_EQ(decrypt_office_input(InputFormat::docx, kPackage, std::string("pw")).value(), std::nullopt);
  // Supplies genuine streams, so what decides the next two cases is their placement: first one of
  // the pair is missing, then both lie inside a storage instead of at the root.
  auto s = ptest::agile_encrypt(kPackage, "pw", {10});
  EXPECT_FALSE(
      decrypt_office_input(InputFormat::docx, ptest::make_cfb({{"EncryptionInfo", s.info}}), std::nullopt).value());
  EXPECT_FALSE(
      decrypt_office_input(InputFormat::docx,
                           ptest::make_cfb({{"EncryptionInfo", s.info, "S"}, {"EncryptedPackage", s.package, "S"}}),
                           std::nullopt)
          .value());
  // The file really is encrypted, but these formats are not handled at this step. value() would
  // throw on an error, so the check demands a pass-through.
  EXPECT_FALSE(decrypt_office_input(InputFormat::pdf, workbook, std::nullopt).value());
  EXPECT_FALSE(decrypt_office_input(InputFormat::doc, workbook, std::nullopt).value());
}

TEST(OfficeDecryption, DamagedAndUnsupportedHeaders) {
  auto s = ptest::agile_encrypt(kPackage, "pw", {10});
  // Decrypts with the correct password, so a refusal comes from the changed header or package and
  // not from the password.
  auto text = [](ptest::EncryptedStreams st) {
    return error_text(decrypt_office_input(InputFormat::docx, ptest::encrypted_container(st), std::string("pw")));
  };
  const std::string damaged = "parse error: docx: document is encrypted, but its encryption header is damaged (";
  const std::string unsupported = "parse error: docx: document is encrypted with an unsupported scheme (";
  // The version is two little-endian 16-bit numbers; bytes 0 and 2 are their low halves.
  auto version = [&](char major, char minor) {
    auto t = s;
    t.info[0] = major;
    t.info[2] = minor;
    return t;
  };
  // Changes only the first occurrence. The check on the search text makes a case fail visibly if
  // the encryptor's output no longer contains it, and the guard avoids a replace at npos, which
  // would throw.
  auto edit = [&](std::string from, std::string to) {
    auto t = s;
    size_t at = t.info.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.info.replace(at, from.size(), to);
    return t;
  };
  // The package stream begins with the plaintext size as eight little-endian bytes, ahead of the
  // encrypted data.
  auto sized = [&](uint64_t size) {
    auto t = s;
    for (int k = 0; k < 8; ++k) t.package[static_cast<size_t>(k)] = static_cast<char>((size >> (8 * k)) & 0xFF);
    return t;
  };
  // Several values sit right at a limit: a spin count of 10,000,001 is one over the maximum, and a
  // salt size of 15 disagrees with the 16-byte salt. A hash size of 20 does not fit SHA-512's 64
  // bytes. Cutting the info to 8 bytes leaves the version fields but no XML, and the added "!" is
  // not a base64 character. Well-formed but unknown algorithms count as unsupported, inconsistent
  // numbers as damaged.
  struct Case {
    ptest::EncryptedStreams streams;
    std::string want;
  } cases[] = {
      {version(2, 3), unsupported + "EncryptionInfo version 2.3)"},
      {version(4, 3), unsupported + "extensible encryption)"},
      {version(3, 3), unsupported + "extensible encryption)"},
      {version(5, 4), unsupported + "EncryptionInfo version 5.4)"},
      {{s.info.substr(0, 3), s.package}, damaged + "EncryptionInfo)"},
      {{s.info, s.package.substr(0, 7)}, damaged + "EncryptedPackage)"},
      {sized(kPackage.size() + 100), damaged + "EncryptedPackage size)"},
      {{s.info.substr(0, 8), s.package}, damaged + "EncryptionInfo XML)"},
      {edit("<keyData ", "<keyDatum "), damaged + "no keyData)"},
      {edit("<p:encryptedKey ", "<encryptedKey "), unsupported + "no password key encryptor)"},
      {edit("spinCount=\"10\"", "spinCount=\"10000001\""), damaged + "spinCount over 10,000,000)"},
      {edit("spinCount=\"10\"", "spinCount=\"-1\""), damaged + "spinCount)"},
      {edit("cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""), unsupported + "cipher DES)"},
      {edit("ChainingModeCBC", "ChainingModeCFB"), unsupported + "chaining ChainingModeCFB)"},
      {edit("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"sha512\""), unsupported + "hash sha512)"},
      {edit("hashSize=\"64\"", "hashSize=\"20\""), damaged + "hashSize)"},
      {edit("blockSize=\"16\"", "blockSize=\"8\""), damaged + "blockSize)"},
      {edit("keyBits=\"256\"", "keyBits=\"512\""), damaged + "keyBits)"},
      {edit("saltSize=\"16\"", "saltSize=\"0\""), damaged + "saltSize)"},
      {edit("saltSize=\"16\"", "saltSize=\"15\""), damaged + "saltSize)"},
      {edit("encryptedKeyValue=\"", "encryptedKeyValue=\"!"), damaged + "encryptedKeyValue)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.streams), c.want);

  // A size inside the whole blocks gives exactly that many bytes.
  auto r = decrypt_office_input(InputFormat::docx, ptest::encrypted_container(sized(100)), std::string("pw"));
  // The smaller declared size is honoured, so the result is a prefix of the package and not an
  // error.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, kPackage.substr(0, 100));
  // A spin count of +100 between spaces reads as 100.
  auto spaced = ptest::agile_encrypt(kPackage, "pw", {100, "SHA512", 256, " +100 "});
  // Decryption succeeds only if the loosely written number is read as the same count the encryptor
  // used; another count would derive a different key.
  r = decrypt_office_input(InputFormat::docx, ptest::encrypted_container(spaced), std::string("pw"));
  ASSERT_TRUE(r && *r) << error_text(r);
  // A descriptor over 1 MiB is refused before it is parsed.
  auto huge = s;
  // The spaces alone make up 1 MiB, so together with the existing descriptor the limit is
  // exceeded.
  huge.info += std::string(1 << 20, ' ');
  EXPECT_EQ(text(huge), damaged + "EncryptionInfo too large)");
}

// Runs decryption as part of a converter. The stage has to be added before the stages are moved
// into the converter.
TEST(OfficeDecryption, TheConverterStageEndsTheConversion) {
  ConverterStages stages;
  add_decryption_stage(stages);
  const Converter converter(std::move(stages));
  std::string file = ptest::encrypted_container(ptest::agile_encrypt(kPackage, "pw", {10}));
  auto r = convert_file(converter, file_bytes("locked.docx", file, InputFormat::docx), default_convert_options());
  ASSERT_FALSE(r);
  // Callers can recognise this kind of failure by a predicate and need not compare message text.
  EXPECT_TRUE(is_encryption_error(r.error()));
  EXPECT_TRUE(vellith::display(r.error()).ends_with("document is encrypted (a password is required to open it)"));
  ConvertOptions o = default_convert_options();
  // With a password set, the same file must fail with the other message, which shows that the
  // option reaches the decryption stage.
  o.password = "not it";
  r = convert_file(converter, file_bytes("locked.docx", file, InputFormat::docx), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(vellith::display(r.error()).ends_with("document is encrypted and the password is wrong"));
  // Error messages may end up in logs, so the password that was tried must not appear in them.
  EXPECT_EQ(vellith::display(r.error()).find("not it"), std::string::npos);
}
