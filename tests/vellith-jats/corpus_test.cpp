// Real articles: pandoc writes acmart's sample-sigconf.tex (texlive-publishers-doc) as JATS
// (archiving and publishing tag sets, the second with its bibliography, a third copy with
// authors and affiliations marked up by hand). Our plain-text export must hold pandoc's own
// reading of each (`pandoc -f jats -t plain`) in order, and the section, table and reference
// counts must agree with pandoc and xmlstarlet on the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/json.h"
#include "tests/support/corpus.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace {

namespace bj = base::json;
using vellith::test::fetched_folder;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

// The text tests run this built program instead of calling the library, so they cover the
// command-line options and the printed warnings too.
std::string probe() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

// The process id keeps parallel test processes apart. Within one process each call gives the same
// folder, so a test that removes it must be finished with everything in it.
std::filesystem::path scratch() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path d = std::filesystem::path(t ? t : "/tmp") / ("jats-corpus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

// The shell prints a path or name for a command it finds and nothing otherwise, so empty output
// means the tool is absent.
bool have(const char* tool) { return !shell_output(std::string("command -v ") + tool).empty(); }

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  // Nothing is stored for an empty word, so several separators in a row do not produce blank
  // entries.
  auto flush = [&] {
    if (!w.empty()) out.push_back(w);
    w.clear();
  };
  // The bytes are read as unsigned because isalnum is undefined for negative values, which a plain
  // char can give for bytes of 0x80 and above. "don't **stop**" yields don, t and stop.
  for (unsigned char c : text) {
    // Words are runs of letters and digits (any byte of a multi-byte character counts as one);
    // punctuation and Markdown marks part them.
    if (std::isalnum(c) || c >= 0x80)
      w += static_cast<char>(c);
    else
      flush();
  }
  // The last word has no separator after it and would be lost without this call.
  flush();
  return out;
}

struct Article {
  std::string name;
  std::filesystem::path path;
};

// The articles are made once for the whole suite. If any step of the setup returns early,
// articles_ stays null, and that alone tells SetUp to skip each test.
class JatsCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have("pandoc")) return;
    std::string src = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-latex/fetch_sources.sh");
    if (src.empty()) return;
    // The folder is recorded before pandoc runs, so the teardown removes it even when a later step
    // gives up.
    dir_ = new std::filesystem::path(scratch());
    auto out = [](const char* n) { return (*dir_ / n).string(); };
    std::string tex = src + "/sample-sigconf.tex", bib = src + "/sample-base.bib";
    bool ok = run_program({"pandoc", "-s", "--mathml", "-t", "jats_archiving", tex, "-o", out("archiving.xml")}) &&
              run_program({"pandoc", "-s", "--mathml", "--citeproc", "--bibliography", bib, "-t", "jats_publishing",
                           "--resource-path", src, tex, "-o", out("publishing.xml")});
    if (!ok) return;
    // The hand-marked copy: the first author as a structured name with an affiliation.
    std::string text = read_file(out("publishing.xml"));
    // This has to match pandoc's output exactly. If the name is written in another way, the search
    // fails and the suite is skipped, not failed.
    const std::string who = "<string-name>Ben Trovato</string-name>";
    auto at = text.find(who);
    auto group_end = text.find("</contrib-group>");
    if (at == std::string::npos || group_end == std::string::npos) return;
    // 16 is the length of "</contrib-group>", so the affiliation lands just after it. This later
    // position is edited first, as replacing the name changes the length and would shift it.
    text.insert(group_end + 16, "\n<aff id=\"aff1\"><label>1</label>Institute for Clarity in Documentation</aff>");
    text.replace(at, who.size(),
                 "<name><surname>Trovato</surname><given-names>Ben</given-names></name>"
                 "<xref ref-type=\"aff\" rid=\"aff1\">1</xref>");
    std::ofstream(out("marked.xml")) << text;
    // The marked copy must stay last, because the author test picks it with back().
    articles_ = new std::vector<Article>{
        {"archiving", out("archiving.xml")}, {"publishing", out("publishing.xml")}, {"marked", out("marked.xml")}};
  }
  static void TearDownTestSuite() {
    // The teardown also runs after a setup that stopped early, when either pointer may still be
    // null.
    if (dir_) std::filesystem::remove_all(*dir_);
    delete dir_;
    delete articles_;
    dir_ = nullptr;
    articles_ = nullptr;
  }
  void SetUp() override {
    if (!articles_) GTEST_SKIP() << "pandoc or acmart's sample-sigconf.tex (texlive-publishers-doc) is not available";
  }

  // A failed conversion throws, since ASSERT cannot be used in a function that returns a value.
  // GoogleTest reports the exception as a failure of the running test.
  static vellith::VellithDocument convert(const Article& a) {
    auto src = vellith::from_bytes(a.path.filename().string(), vellith::InputFormat::xml_jats, read_file(a.path));
    auto d = vellith::jats::jats_convert({}, src);
    if (!d) throw std::runtime_error(vellith::display(d.error()));
    return std::move(*d);
  }

  static std::filesystem::path* dir_;
  static std::vector<Article>* articles_;
};
std::filesystem::path* JatsCorpus::dir_ = nullptr;
std::vector<Article>* JatsCorpus::articles_ = nullptr;

TEST_F(JatsCorpus, PlainTextHoldsPandocsWordsInOrder) {
  for (const auto& a : *articles_) {
    std::string txt = (*dir_ / (a.name + ".txt")).string();
    ASSERT_TRUE(run_program(
        {probe(), "convert", a.path.string(), "--format", "xml_jats", "--md", txt, "--md-opt", "plain_text=true"}))
        << a.name;
    std::string peer = shell_output("pandoc -f jats -t plain '" + a.path.string() + "' 2>/dev/null");
    auto ours = words_of(read_file(txt)), theirs = words_of(peer);
    // This catches a pandoc run that printed little or nothing, where a share would mean nothing
    // or divide by zero.
    ASSERT_GT(theirs.size(), 2000u) << a.name;
    // The share is taken of pandoc's words, so extra words in our export do not lower it. With
    // 2001 words from pandoc, at least 1901 must be matched.
    double share = static_cast<double>(ptest::common_words_in_order(ours, theirs)) / static_cast<double>(theirs.size());
    EXPECT_GE(share, 0.95) << a.name << ": " << ours.size() << " words against pandoc's " << theirs.size();
  }
}

// Pandoc's blocks of one kind, counted over its JSON tree; headers only when they hold text.
std::size_t count_blocks(const bj::Value& v, std::string_view kind) {
  std::size_t n = 0;
  if (v.is_object()) {
    const auto* t = v.as_object().find("t");
    if (t && t->is_string() && t->as_string() == kind) {
      const auto* c = v.as_object().find("c");
      // A Header's content is an array of level, attributes and inline text, so an empty third
      // entry is a heading without text.
      bool empty_header = kind == "Header" && c && c->is_array() && c->as_array().size() == 3 &&
                          c->as_array()[2].is_array() && c->as_array()[2].as_array().empty();
      if (!empty_header) ++n;
    }
    // The walk goes on below a block that was counted, so nested blocks are found too.
    for (const auto& m : v.as_object()) n += count_blocks(m.value, kind);
  } else if (v.is_array()) {
    for (const auto& child : v.as_array()) n += count_blocks(child, kind);
  }
  return n;
}

TEST_F(JatsCorpus, SectionTableAndReferenceCountsAgree) {
  for (const auto& a : *articles_) {
    auto d = convert(a);
    const auto& tree = *d.tree;
    std::size_t sections = 0, tables = 0, references = 0;
    for (const auto& n : tree.nodes) {
      if (auto* t = std::get_if<vellith::item::Text>(&n.item)) {
        if (t->label != "section_header") continue;
        // The "References" and "Abstract" headers are left out of the section count. The first
        // leads to the reference entries instead.
        if (t->text == "References") {
          // The reference list: the list group under this header and its entries.
          for (auto g : n.children)
            if (std::holds_alternative<vellith::item::Group>(tree.nodes[g].item))
              references += tree.nodes[g].children.size();
        } else if (t->text != "Abstract") {
          ++sections;
        }
      } else if (std::holds_alternative<vellith::item::Table>(n.item)) {
        ++tables;
      }
    }
    auto json = bj::parse(shell_output("pandoc -f jats -t json '" + a.path.string() + "' 2>/dev/null"));
    ASSERT_TRUE(json) << a.name;
    EXPECT_EQ(sections, count_blocks(*json, "Header")) << a.name;
    EXPECT_EQ(tables, count_blocks(*json, "Table")) << a.name;
    if (have("xmlstarlet")) {
      std::string refs = shell_output("xmlstarlet sel -t -v 'count(//ref)' '" + a.path.string() + "' 2>/dev/null");
      // Only the first line is compared, which drops a trailing newline if there is one.
      EXPECT_EQ(std::to_string(references), refs.substr(0, refs.find('\n'))) << a.name;
    }
  }
}

TEST_F(JatsCorpus, HandMarkedAuthorAndAffiliation) {
  auto d = convert(articles_->back());
  std::vector<std::string> paragraphs;
  const auto& tree = *d.tree;
  // Only direct children of the first root are read, so paragraphs nested under a section header
  // do not enter the list.
  for (auto c : tree.nodes[tree.roots[0]].children)
    if (auto* t = std::get_if<vellith::item::Text>(&tree.nodes[c].item); t && t->label == "paragraph")
      paragraphs.push_back(t->text);
  // The stored order is surname first, yet "Ben Trovato" is expected, and the "1" of the
  // cross-reference and the label must not appear in either text.
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"Ben Trovato", "Institute for Clarity in Documentation"}));
}

TEST(JatsProbe, MissingFigureBesideABareFileName) {
  auto dir = scratch();
  std::ofstream(dir / "a.xml") << "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body><fig>"
                                  "<graphic xlink:href=\"fig2\"/></fig></body></article>";
  // The order of the redirections matters: stderr goes to the captured output first, then stdout
  // is discarded. Swapped, both would be lost.
  std::string out = shell_output("cd '" + dir.string() + "' && '" + probe() +
                                 "' convert a.xml --format xml_jats --opt image_sources=local 2>&1 >/dev/null");
  EXPECT_EQ(out, "vellith: warning: Could not process JATS figure image(s) fig2: no matching local file exists.\n");
  std::filesystem::remove_all(dir);
}

TEST(JatsProbe, DepthLimitText) {
  auto dir = scratch();
  // Three nested elements are one more than the limit of 2 set below.
  std::ofstream(dir / "deep.xml") << "<article><a><b></b></a></article>";
  // The variable is set for this one command, so the test process keeps its own environment. Both
  // output streams are captured, hence the search for a part of the text and not an exact match.
  std::string out = shell_output("VELLITH_MAX_XML_DEPTH=2 '" + probe() + "' convert '" + (dir / "deep.xml").string() +
                                 "' --format xml_jats 2>&1");
  EXPECT_NE(out.find("jats: XML nested deeper than 2 elements (VELLITH_MAX_XML_DEPTH)"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
