// Real files made by peer tools: a manual page printed by groff against its `col -b` form, and
// PalmDOC books written by txt2pdbdoc and ebook-convert against their own text output; and
// WordPerfect 5.1 and 6.x documents written here, with letters of the extended character sets,
// against wpd2text's text of them. Each test skips when its peer or input is not installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/process.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/document.h"
#include "vellith/backend/palmdoc/palmdoc.h"
#include "vellith/backend/prn/prn.h"
#include "vellith/backend/wordperfect/charsets.h"
#include "vellith/backend/wordperfect/wordperfect.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t len) {
    if (base::is_unicode_space(cp)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(text.substr(off, len));
    }
  });
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The words of every text, heading and code node, in order, unescaped.
std::vector<std::string> document_words(const VellithDocument& doc) {
  std::string all;
  for (const auto& n : doc.nodes) {
    if (auto* p = n.get<node::Paragraph>()) all += unescape_markdown_text(p->text) + "\n";
    if (auto* h = n.get<node::Heading>()) all += unescape_markdown_text(h->text) + "\n";
    if (auto* c = n.get<node::CodeBlock>()) all += c->text + "\n";
  }
  return words(all);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gunzip_file(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[65536];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// Runs a peer; its standard output, or none when it fails.
std::optional<std::string> run(std::vector<std::string> argv, std::string_view input = {},
                               std::vector<std::pair<std::string, std::string>> env = {}) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.pipe_stdin = !input.empty();
  o.env_set = std::move(env);
  auto r = base::run_process(o, input, nullptr, std::chrono::minutes(5));
  if (!r || !r->status.exited() || r->status.code != 0) return std::nullopt;
  return r->out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("oldwp-corpus-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::vector<std::string> palmdoc_words(const fs::path& pdb) {
  auto doc = palmdoc_convert(from_bytes(pdb.filename().string(), InputFormat::palmdoc, read_file(pdb)));
  EXPECT_TRUE(doc) << (doc ? "" : display(doc.error()));
  return doc ? document_words(*doc) : std::vector<std::string>{};
}

TEST(PrintFileCorpus, ManualPageReadsAsItsColBForm) {
  const fs::path man = "/usr/share/man/man1/man.1.gz";
  if (!fs::exists(man)) GTEST_SKIP() << "man-db's man.1 is not installed";
  if (!base::find_program("groff") || !base::find_program("col")) GTEST_SKIP() << "groff or col is not installed";
  auto printed = run({"groff", "-Tascii", "-P-c", "-man"}, gunzip_file(man));
  ASSERT_TRUE(printed && !printed->empty());
  ASSERT_NE(printed->find('\b'), std::string::npos) << "expected overstruck bold in the printer output";
  auto plain = run({"col", "-b"}, *printed);
  ASSERT_TRUE(plain);
  auto doc = print_file_convert("man.prn", *printed);
  ASSERT_TRUE(doc) << display(doc.error());
  EXPECT_EQ(document_words(*doc), words(*plain));
}

TEST(PalmDocCorpus, Txt2pdbdocBookReadsAsItsOwnText) {
  const fs::path text = "/usr/share/doc/spamassassin/examples/sample-nonspam.txt";
  if (!fs::exists(text)) GTEST_SKIP() << "spamassassin's sample-nonspam.txt is not installed";
  if (!base::find_program("txt2pdbdoc")) GTEST_SKIP() << "txt2pdbdoc is not installed";
  TempDir dir;
  fs::path pdb = dir.path / "nonspam.pdb", back = dir.path / "nonspam.txt";
  ASSERT_TRUE(run({"txt2pdbdoc", "Sample", text.string(), pdb.string()}));
  ASSERT_TRUE(run({"txt2pdbdoc", "-d", pdb.string(), back.string()}));
  EXPECT_GE(ptest::word_agreement(palmdoc_words(pdb), words(read_file(back))), 0.99);
  auto doc = palmdoc_convert(from_bytes("nonspam.pdb", InputFormat::palmdoc, read_file(pdb)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.title, "Sample");
}

TEST(PalmDocCorpus, CalibreBookReadsAsItsTextExport) {
  const fs::path epub = "/usr/share/calibre/quick_start/eng.epub";
  if (!fs::exists(epub) || !base::find_program("ebook-convert")) GTEST_SKIP() << "calibre is not installed";
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> env{{"HOME", dir.path.string()}};
  fs::path pdb = dir.path / "eng.pdb", txt = dir.path / "eng.txt";
  ASSERT_TRUE(run({"ebook-convert", epub.string(), pdb.string(), "--format=doc"}, {}, env));
  ASSERT_TRUE(run({"ebook-convert", epub.string(), txt.string()}, {}, env));
  EXPECT_GE(ptest::word_agreement(palmdoc_words(pdb), words(read_file(txt))), 0.99);
}

}  // namespace

namespace {

// The prefix and header of a WordPerfect 5.1 or 6.x document whose text follows at once (6.x with
// an empty index area).
std::string wp_header(int version) {
  std::string out = "\xFFWPC";
  if (version == 5)
    out += std::string("\x10\x00\x00\x00\x01\x0A\x00\x01\x00\x00\x00\x00", 12);
  else
    out += std::string("\x1E\x00\x00\x00\x01\x0A\x02\x01\x00\x00\x00\x00", 12) + "\x02" + std::string(13, '\0');
  return out;
}

// A WordPerfect document of the text. 5.1: ASCII as itself, a line feed as a hard return (0x0A),
// any other character as the extended character that gives it between two 0xC0 codes. 6.x: an
// empty index area after the header, spaces as 0x80, hard returns as 0xCC, extended characters
// between two 0xF0 codes.
std::string wp_document(int version, std::string_view text) {
  std::string out = wp_header(version);
  const char mark = version == 5 ? '\xC0' : '\xF0';
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) {
    if (cp == '\n') {
      out += version == 5 ? '\x0A' : '\xCC';
      return;
    }
    if (cp == ' ' && version == 6) {
      out += '\x80';
      return;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
      return;
    }
    for (int set = 1; set <= 14; ++set)
      for (int c = 0; c < 256; ++c)
        if (wp::wp_extended_char(version, static_cast<std::uint8_t>(set), static_cast<std::uint8_t>(c)) == cp) {
          out += {mark, static_cast<char>(c), static_cast<char>(set), mark};
          return;
        }
    ADD_FAILURE() << "no extended character for U+" << std::hex << static_cast<std::uint32_t>(cp);
  });
  return out;
}

}  // namespace

TEST(WordPerfectCorpus, FiveAndSixWithExtendedCharactersAgreeWithWpd2text) {
  if (!base::find_program("wpd2text")) GTEST_SKIP() << "wpd2text (libwpd-tools) is not installed";
  const std::string text =
      "Dvo\u0159\u00E1k wrote his symphony in the New World; \u0141\u00F3d\u017A and Gda\u0144sk lie in Poland.\n"
      "The section sign \u00A7 12 and the pilcrow \u00B6 mark law texts \u2014 \u201Cquoted\u201D, "
      "\u00AB\u00E0 la fran\u00E7aise\u00BB, \u00BD cup, 20 \u00A3 and 30 \u00A5, \u00A9 and \u00AE.\n"
      "Greek: \u03B1\u03BB\u03C6\u03B1 \u03B2\u03B7\u03C4\u03B1 becomes \u03B1\u03BB\u03C6\u03B1 "
      "\u03C0\u03B9 \u03C3\u03B9\u03B3\u03BC\u03B1 and \u0391\u0398\u0397\u039D\u0391.\n"
      "Russian: \u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440, "
      "\u0401\u043B\u043A\u0430 \u0438 \u0449\u0451\u0442\u043A\u0430.\n"
      "Hebrew: \u05E9\u05DC\u05D5\u05DD and \u05D0\u05D1\u05D2.\n"
      "\u0160koda, \u017Dilina, \u0106evap\u010Di\u0107i, \u0130stanbul, \u0158\u00ED\u010Dany, "
      "\u00C5rhus, \u0152uvre, \u0110akovo, \u0126amrun, \u0100dams, \u0122ederts.\n"
      "Boxes \u2591\u2592\u2593\u2588 \u2551\u2557, sums \u2211 \u221E \u00F7 \u2248 \u2264 \u2265, "
      "roots \u221A \u222E, clefs \U0001D11E \U0001D122.\n";
  TempDir dir;
  for (int version : {5, 6}) {
    const fs::path file = dir.path / ("letters.wp" + std::to_string(version));
    const std::string bytes = wp_document(version, text);
    std::ofstream(file, std::ios::binary) << bytes;
    auto peer = run({"wpd2text", file.string()});
    ASSERT_TRUE(peer) << "wpd2text failed on the " << version << ".x document";
    auto doc = wordperfect_convert(from_bytes(file.filename().string(), InputFormat::wordperfect, bytes));
    ASSERT_TRUE(doc) << display(doc.error());
    const auto ours = document_words(*doc), theirs = words(*peer);
    ASSERT_GT(theirs.size(), 50u) << *peer;
    const double share = ptest::word_agreement(ours, theirs);
    std::cout << version << ".x, wpd2text: " << share << " of its " << theirs.size() << " words in order\n";
    EXPECT_GE(share, 0.95) << *peer;
    EXPECT_EQ(ours, words(text)) << version;
  }
}

// Every entry that has a character, each in a line of its own between two tags, against the
// character wpd2text gives for the same code. Two entries are ours on purpose: the small dotless
// i of the multinational set, which it gives as a dotted i, and the 5.x Greek phi, which it gives
// as the symbol form.
TEST(WordPerfectCorpus, EveryMappedExtendedCharacterAgreesWithWpd2text) {
  if (!base::find_program("wpd2text")) GTEST_SKIP() << "wpd2text (libwpd-tools) is not installed";
  TempDir dir;
  for (int version : {5, 6}) {
    std::string out = wp_header(version);
    const char mark = version == 5 ? '\xC0' : '\xF0';
    std::vector<std::pair<std::string, char32_t>> want;
    for (int set = 1; set <= (version == 5 ? 11 : 14); ++set)
      for (int c = 0; c < 256; ++c) {
        const char32_t cp = wp::wp_extended_char(version, static_cast<std::uint8_t>(set), static_cast<std::uint8_t>(c));
        if (cp == 0x20 || (set == 1 && c == 9)) continue;
        const std::string tag = "Q" + std::to_string(set) + "x" + std::to_string(c) + "Q";
        out +=
            tag + mark + static_cast<char>(c) + static_cast<char>(set) + mark + "Z" + (version == 5 ? '\x0A' : '\xCC');
        want.emplace_back(tag, cp);
      }
    ASSERT_GT(want.size(), 1000u) << version;
    const fs::path file = dir.path / ("every.wp" + std::to_string(version));
    std::ofstream(file, std::ios::binary) << out;
    auto peer = run({"wpd2text", file.string()});
    ASSERT_TRUE(peer) << "wpd2text failed on the " << version << ".x document";
    std::size_t agree = 0;
    std::vector<std::string> differ;
    for (const auto& [tag, cp] : want) {
      const std::size_t at = peer->find(tag);
      ASSERT_NE(at, std::string::npos) << tag;
      const std::size_t from = at + tag.size(), to = peer->find('Z', from);
      ASSERT_NE(to, std::string::npos) << tag;
      std::string ours;
      base::utf8::append(ours, cp);
      if (peer->substr(from, to - from) == ours)
        ++agree;
      else
        differ.push_back(tag);
    }
    std::cout << version << ".x: " << agree << " of " << want.size() << " extended characters agree with wpd2text\n";
    std::vector<std::string> expected{"Q1x131Q"};
    if (version == 5) expected.push_back("Q8x45Q");
    EXPECT_EQ(differ, expected) << version;
  }
}
