// The package layers on real files, against the peer tools: unzip for ZIP packages, gsf for
// compound files, msoffcrypto-tool for the encrypted copies the test encryptor makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "corpus.h"
#include "office_encryptor.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/ooxml/package.h"

namespace fs = std::filesystem;
using namespace vellith;

namespace {
// Binary mode keeps the bytes exact for the comparisons. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trailing newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  std::string l;
  while (std::getline(s, l)) out.push_back(l);
  return out;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    const char* t = std::getenv("ZELTO_TEST_TMP");
    // The process id and test name keep parallel runs apart. The test name is only available while
    // a test is running, so a Scratch must be created inside one, and two in the same test would
    // share a folder.
    dir = fs::path(t ? t : fs::temp_directory_path().string()) /
          ("packages-corpus-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // The folder also goes when a failed ASSERT leaves the test early, because that is an ordinary
  // return.
  ~Scratch() { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& data) const {
    // The temporary stream closes at the end of this statement, so the data is on disk before
    // another program is given the path.
    std::ofstream(dir / name, std::ios::binary) << data;
    return dir / name;
  }
};

// unzip reads member names as wildcard patterns: "[" "*" "?" stand for themselves inside brackets.
std::string unzip_literal(const std::string& name) {
  std::string out;
  for (char c : name) {
    // For example "[Content_Types].xml" becomes "[[]Content_Types].xml"; the closing bracket needs
    // no treatment.
    if (c == '[' || c == '*' || c == '?')
      out += std::string("[") + c + "]";
    else
      out += c;
  }
  return out;
}

// Declares the variable and may return from the enclosing function, so it belongs directly in a
// test body. Inside a loop a missing file ends the whole test and not just that turn.
#define NEED(file, suffix)                \
  auto file = ptest::corpus_file(suffix); \
  if (!file) GTEST_SKIP() << "real file not available: " << file.error();
}  // namespace

TEST(PackagesCorpus, MembersAndBytesAsUnzipGivesThem) {
  if (!ptest::have_program("unzip")) GTEST_SKIP() << "unzip is not installed (scripts/setup)";
  for (const char* suffix : {"test-data/text-box.docx", "test-data/strict-format.docx", "doc_examples/example.pptx",
                             "extdata/datasets.xlsx", "quick_start/eng.epub"}) {
    NEED(file, suffix);
    auto listed = ptest::run({ptest::probe_path(), "package", file->string()});
    ASSERT_EQ(listed.status, 0) << suffix << ": " << listed.err;
    auto unzip = ptest::run({"unzip", "-Z1", file->string()});
    ASSERT_EQ(unzip.status, 0);
    // Compared unsorted, so the order of the members has to agree as well as their names.
    EXPECT_EQ(lines(listed.out), lines(unzip.out)) << suffix;

    std::string bytes = slurp(*file);
    auto pkg = open_zip_package(bytes);
    ASSERT_TRUE(pkg) << suffix;
    for (const auto& name : *pkg->member_names) {
      // Names ending in a slash are folder entries and carry no data to compare.
      if (name.ends_with("/")) continue;
      auto peer = ptest::run({"unzip", "-p", file->string(), unzip_literal(name)});
      auto ours = read_part_bytes(*pkg, name);
      ASSERT_TRUE(ours) << suffix << " " << name;
      EXPECT_EQ(*ours, peer.out) << suffix << " " << name;
    }
    // With a member name added, the probe writes that member's bytes instead of the list. The last
    // member stands in for the others, which were compared through the library above.
    auto one = ptest::run({ptest::probe_path(), "package", file->string(), pkg->member_names->back()});
    EXPECT_EQ(one.out, ptest::run({"unzip", "-p", file->string(), unzip_literal(pkg->member_names->back())}).out)
        << suffix;
  }
}

TEST(PackagesCorpus, TextBoxKeepsItsWordprocessingShapeChoice) {
  NEED(file, "test-data/text-box.docx");
  std::string bytes = slurp(*file);
  auto pkg = open_zip_package(bytes);
  ASSERT_TRUE(pkg);
  auto doc = read_xml_part(*pkg, "word/document.xml");
  ASSERT_TRUE(doc);
  // The Choice branch must survive with its text while the wrapper elements go. Plain text
  // searches are enough, because each marker belongs to one branch or to the wrapper.
  std::string resolved = resolve_alternate_content(*doc);
  EXPECT_EQ(resolved.find("AlternateContent"), std::string::npos);
  EXPECT_NE(resolved.find("<wps:wsp>"), std::string::npos);
  EXPECT_NE(resolved.find("Datum plane"), std::string::npos);
  EXPECT_EQ(resolved.find("<w:pict>"), std::string::npos);  // the Fallback is gone
}

TEST(PackagesCorpus, LoweredLimitsGiveTheirTexts) {
  NEED(file, "doc_examples/example.pptx");
  std::string bytes = slurp(*file);
  auto pkg = open_zip_package(bytes);
  ASSERT_TRUE(pkg);
  // The expected texts are built from the archive's own directory, so they follow the file if its
  // members change.
  const auto& entries = pkg->archive->entries();
  struct Case {
    const char* variable;
    const char* value;
    std::string want;
  } cases[] = {
      {"VELLITH_OOXML_MAX_MEMBERS", "2",
       "the package: " + std::to_string(entries.size()) +
           " members exceeds the limit of 2 (VELLITH_OOXML_MAX_MEMBERS)"},
      {"VELLITH_OOXML_MAX_MEMBER_MB", "0",
       "member " + entries[0].name + ": " + std::to_string(entries[0].uncompressed_size) +
           " bytes exceeds the limit of 0 (VELLITH_OOXML_MAX_MEMBER_MB)"},
      {"VELLITH_OOXML_MAX_TOTAL_MB", "0",
       "the package's members together: " + std::to_string(entries[0].uncompressed_size) +
           " bytes exceeds the limit of 0 (VELLITH_OOXML_MAX_TOTAL_MB)"},
  };
  // With a limit of 0 the first entry is already too much. The total therefore reports that
  // entry's size alone, as adding stops at the first excess, and the first entry must not be
  // empty.
  for (const auto& c : cases) {
    auto r = ptest::run({ptest::probe_path(), "package", file->string()}, {{c.variable, c.value}});
    EXPECT_EQ(r.status, 1) << c.variable;
    EXPECT_EQ(r.err, "vellith_probe: " + c.want + "\n") << c.variable;
  }
}

TEST(PackagesCorpus, CompoundFileAsGsfReadsIt) {
  if (!ptest::have_program("gsf")) GTEST_SKIP() << "gsf is not installed (libgsf-bin, scripts/setup)";
  NEED(file, "extdata/datasets.xls");
  // gsf list: "f <size> <name>" per stream, names as stored (control characters included).
  auto listing = ptest::run({"gsf", "list", file->string()});
  ASSERT_EQ(listing.status, 0);
  std::vector<std::pair<std::string, std::string>> peer, ours;
  for (const auto& l : lines(listing.out)) {
    std::istringstream s(l);
    std::string kind, size, name;
    s >> kind;
    // Lines of any other kind, such as folders, are left out, since the probe's list is compared
    // with streams only.
    if (kind != "f") continue;
    s >> size >> name;
    peer.emplace_back(name, size);
  }
  auto probe = ptest::run({ptest::probe_path(), "cfb", file->string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  for (const auto& l : lines(probe.out)) {
    auto tab = l.find('\t');
    ours.emplace_back(l.substr(0, tab), l.substr(tab + 1));
  }
  // The two tools may list the streams in different orders, so only the set of names and sizes is
  // compared. Sizes stay as text on both sides.
  std::sort(peer.begin(), peer.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, peer);

  // Bytes: gsf dump prints a hex dump; its bytes must be ours.
  auto dump = ptest::run({"gsf", "dump", file->string(), "Workbook"});
  std::string peer_bytes;
  for (const auto& l : lines(dump.out)) {
    // "offset | hex bytes | text": the middle column only.
    auto bar = l.find(" | ");
    if (bar == std::string::npos) continue;
    auto end = l.find(" | ", bar + 3);
    // The start skips the three characters of the separator. Without a second separator the rest
    // of the line is taken.
    std::istringstream hexes(l.substr(bar + 3, end == std::string::npos ? std::string::npos : end - bar - 3));
    std::string h;
    // Reading stops at the first token that is not two hex digits. The size is tested before h[0]
    // and h[1] are touched.
    while (hexes >> h && h.size() == 2 && std::isxdigit(static_cast<unsigned char>(h[0])) &&
           std::isxdigit(static_cast<unsigned char>(h[1])))
      peer_bytes += static_cast<char>(std::stoi(h, nullptr, 16));
  }
  auto stream = ptest::run({ptest::probe_path(), "cfb", file->string(), "Workbook"});
  ASSERT_EQ(stream.status, 0) << stream.err;
  // The fixed size keeps two empty or equally short results from passing as a match.
  EXPECT_EQ(stream.out.size(), 94689u);
  EXPECT_EQ(stream.out, peer_bytes);
  EXPECT_EQ(ptest::run({ptest::probe_path(), "cfb", file->string(), "--sniff"}).out, "xls\n");

  // Damaged copies.
  Scratch tmp;
  std::string bytes = slurp(*file);
  // 300 bytes is less than the 512-byte header of a compound file.
  auto cut = tmp.write("cut.xls", bytes.substr(0, 300));
  EXPECT_EQ(ptest::run({ptest::probe_path(), "cfb", cut.string()}).err,
            "vellith_probe: cfb: damaged compound file (truncated or corrupt)\n");
  std::string unsigned_copy = bytes;
  // Changing the first byte breaks the signature, which must give a different message from damage
  // further in.
  unsigned_copy[0] = 'X';
  auto nosig = tmp.write("nosig.xls", unsigned_copy);
  EXPECT_EQ(ptest::run({ptest::probe_path(), "cfb", nosig.string()}).err, "vellith_probe: cfb: not a compound file\n");
  auto half = tmp.write("half.xls", bytes.substr(0, bytes.size() / 2));
  auto r = ptest::run({ptest::probe_path(), "cfb", half.string(), "Workbook"});
  EXPECT_EQ(r.status, 1);
  // Either message is right, depending on whether the cut loses only the stream's data or also the
  // structures needed to find it.
  EXPECT_TRUE(r.err == "vellith_probe: cfb: Workbook stream unreadable (file truncated or corrupt)\n" ||
              r.err == "vellith_probe: cfb: damaged compound file (truncated or corrupt)\n")
      << r.err;
}

TEST(PackagesCorpus, EncryptedCopiesDecryptToTheOriginals) {
  const bool peer = ptest::have_program("msoffcrypto-tool");
  Scratch tmp;
  for (const char* suffix : {"extdata/datasets.xlsx", "test-data/tables.docx"}) {
    NEED(file, suffix);
    const std::string original = slurp(*file);
    const std::string ext = fs::path(suffix).extension().string();
    struct Copy {
      const char* scheme;
      ptest::EncryptedStreams streams;
    } copies[] = {
        {"agile", ptest::agile_encrypt(original, "Pa55 word")},
        {"standard", ptest::standard_encrypt(original, "Pa55 word")},
    };
    for (const auto& c : copies) {
      const std::string what = std::string(suffix) + " " + c.scheme;
      // Scheme and extension are both in the file name, so the four copies never overwrite one
      // another.
      auto locked = tmp.write(std::string("locked-") + c.scheme + ext, ptest::encrypted_container(c.streams));
      if (peer) {
        // The peer confirms the copy is a real encrypted file of its kind.
        auto out = tmp.dir / (std::string("peer-") + c.scheme + ext);
        auto p = ptest::run({"msoffcrypto-tool", "-p", "Pa55 word", locked.string(), out.string()});
        ASSERT_EQ(p.status, 0) << what << ": " << p.err;
        EXPECT_EQ(slurp(out), original) << what;
      }
      auto out = tmp.dir / (std::string("ours-") + c.scheme + ext);
      auto r = ptest::run(
          {ptest::probe_path(), "decrypt", locked.string(), "--out", out.string(), "--password", "Pa55 word"});
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      // Equality with the original also shows that the padding added before encryption was cut off
      // at the recorded length.
      EXPECT_EQ(slurp(out), original) << what;

      // An encrypted container sniffs as no format of its own: the caller declares it.
      const std::string word = ext.substr(1);
      auto none = ptest::run({ptest::probe_path(), "convert", locked.string(), "--format", word});
      EXPECT_NE(none.status, 0) << what;
      EXPECT_TRUE(none.err.ends_with("document is encrypted (a password is required to open it)\n"))
          << what << ": " << none.err;
      auto wrong =
          ptest::run({ptest::probe_path(), "convert", locked.string(), "--format", word, "--opt", "password=guess"});
      EXPECT_TRUE(wrong.err.ends_with("document is encrypted and the password is wrong\n"))
          << what << ": " << wrong.err;
      // The password that was tried must not be repeated in the error output.
      EXPECT_EQ(wrong.err.find("guess"), std::string::npos) << what;
    }
  }
  // The checks above have run by this point. Skipping only at the end reports the missing peer
  // without losing them, and a failure found earlier still counts.
  if (!peer) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed: checked against our own decryption only";
}
