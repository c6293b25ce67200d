// Real files made by peer tools: a manual page printed by groff against its `col -b` form, and
// PalmDOC books written by txt2pdbdoc and ebook-convert against their own text output. Each
// test skips when its peer or input is not installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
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

// Longest common subsequence of two word lists, as a share of the second.
double common_share(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (b.empty()) return a.empty() ? 1.0 : 0.0;
  return static_cast<double>(ptest::common_words_in_order(a, b)) / static_cast<double>(b.size());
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
  EXPECT_GE(common_share(palmdoc_words(pdb), words(read_file(back))), 0.99);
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
  EXPECT_GE(common_share(palmdoc_words(pdb), words(read_file(txt))), 0.99);
}

}  // namespace
