// The real wikitext of the mediawiki package (utfnormal's test data in four languages) as bare
// files, as one export built from them and as that export gzip'd, through vellith_probe, against
// `pandoc -f mediawiki -t plain` on the same wikitext: pandoc's words, in order, must appear.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "support.h"
#include "tests/support/corpus.h"
#include "vellith/backend/mediawiki/page_dom.h"

namespace {

using vellith::test::fetched_folder;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

const std::string& corpus() {
  static const std::string dir = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-mediawiki/fetch_corpus.sh");
  return dir;
}
bool ready() { return !corpus().empty() && run_program({"pandoc", "--version"}); }

std::string probe() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

std::string tmp_path(const std::string& name) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  std::string d = t ? t : "/tmp";
  std::filesystem::create_directories(d);
  return d + "/" + name + "-" + std::to_string(::getpid());
}

// Words: runs of ASCII letters and digits (lower-cased) and of other letters; every CJK
// character is a word of its own, since those scripts put no spaces between words.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  auto flush = [&] {
    if (!w.empty()) out.push_back(std::move(w));
    w.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c < 0x80) {
      if (std::isalnum(c))
        w += static_cast<char>(std::tolower(c));
      else
        flush();
    } else if (c >= 0xE2 && len == 3) {  // U+2000 and above: punctuation, CJK, ...
      flush();
      std::string ch = text.substr(i, len);
      if (c >= 0xE3) out.push_back(ch);  // U+3000 and above
    } else {
      w.append(text, i, len);
    }
    i += len;
  }
  flush();
  return out;
}

// The Markdown export without link targets and with the escapes it adds undone.
std::string markdown_text(std::string md) {
  std::string out;
  for (std::size_t i = 0; i < md.size(); ++i) {
    if (md[i] == ']' && i + 1 < md.size() && md[i + 1] == '(') {
      std::size_t close = md.find(')', i + 2);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    out += md[i];
  }
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"&#124;", "|"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"\\_", "_"}})
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size()))
      out.replace(p, from.size(), to);
  return out;
}

std::vector<std::string> txt_files() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(corpus()))
    if (e.path().extension() == ".txt") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> pandoc_words(const std::string& file) {
  return words_of(shell_output("pandoc -f mediawiki -t plain '" + file + "'"));
}

std::vector<std::string> our_words(const std::string& file) {
  std::string md = tmp_path("wiki.md");
  EXPECT_TRUE(run_program({probe(), "convert", file, "--format", "mediawiki", "--md", md})) << file;
  std::string text = read_file(md);
  std::filesystem::remove(md);
  return words_of(markdown_text(text));
}

void expect_agreement(const std::string& label, const std::vector<std::string>& ours,
                      const std::vector<std::string>& peer) {
  ASSERT_FALSE(peer.empty()) << label;
  double common = static_cast<double>(ptest::common_words_in_order(ours, peer));
  std::printf("%s: %.2f%% of pandoc's %zu words in ours (%zu), in order\n", label.c_str(), 100 * common / peer.size(),
              peer.size(), ours.size());
  EXPECT_GE(common / peer.size(), 0.90) << label;
}

}  // namespace

TEST(MediawikiCorpus, WikitextFilesAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the mediawiki package or pandoc is not available";
  auto files = txt_files();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) expect_agreement(std::filesystem::path(f).filename(), our_words(f), pandoc_words(f));
}

// The real pages' rendered HTML, read by the direct tree reader wherever it answers, gives the
// HTML parser's tree node for node.
TEST(MediawikiCorpus, DirectPageTreesEqualTheParsers) {
  if (corpus().empty()) GTEST_SKIP() << "the mediawiki package is not available";
  auto files = txt_files();
  if (std::filesystem::exists(corpus() + "/sample-sigconf.wiki")) files.push_back(corpus() + "/sample-sigconf.wiki");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    // Line ends as the reader normalises them before tokenizing: CR LF and CR become LF.
    const std::string raw = read_file(f);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      text += raw[i] == '\r' ? '\n' : raw[i];
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
    std::string body = wtest::body_of(text);
    ASSERT_FALSE(body.starts_with("error")) << f;
    std::string html = "<html><body>" + body + "</body></html>";
    auto direct = vellith::mediawiki::read_page_dom(html, 2000);
    std::printf("%s: %s\n", std::filesystem::path(f).filename().c_str(),
                direct ? "read directly" : "left to the parser");
    if (direct) {
      EXPECT_EQ(wtest::describe_dom(*direct), wtest::describe_dom(vellith::html::parse_html_dom(html))) << f;
    }
    // The tree read from the body before its emphasis is balanced is the same tree, with a title
    // heading too, and is read wherever the page's text is.
    auto rendered = wtest::rendered_of(text);
    ASSERT_TRUE(rendered) << f;
    for (std::string_view heading : {"", "<h1>A title</h1>"}) {
      const std::string page = "<html><body>" + std::string(heading) + body + "</body></html>";
      auto from_body = vellith::mediawiki::read_rendered_page_dom(heading, *rendered, true, true, 2000);
      EXPECT_EQ(from_body.has_value(), direct.has_value()) << f;
      if (from_body) {
        EXPECT_EQ(wtest::describe_dom(*from_body), wtest::describe_dom(vellith::html::parse_html_dom(page))) << f;
      }
    }
  }
}

TEST(MediawikiCorpus, ExportAndGzipAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the mediawiki package or pandoc is not available";
  std::vector<std::string> peer;
  for (const auto& f : txt_files()) {
    // The export's pages carry their titles as headings.
    auto title = words_of(std::filesystem::path(f).stem().string());
    peer.insert(peer.end(), title.begin(), title.end());
    auto w = pandoc_words(f);
    peer.insert(peer.end(), w.begin(), w.end());
  }
  auto plain = our_words(corpus() + "/export.xml");
  expect_agreement("export.xml", plain, peer);
  auto gz = our_words(corpus() + "/export.xml.gz");
  EXPECT_EQ(gz, plain) << "the gzip'd export reads as the export";
}

TEST(MediawikiCorpus, PandocWikitextOfALatexPaper) {
  if (!ready()) GTEST_SKIP() << "the mediawiki package or pandoc is not available";
  std::string wiki = corpus() + "/sample-sigconf.wiki";
  if (!std::filesystem::exists(wiki)) GTEST_SKIP() << "texlive-publishers-doc is not available";
  expect_agreement("sample-sigconf.wiki", our_words(wiki), pandoc_words(wiki));
}
