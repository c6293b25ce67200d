// Real LaTeX sources (amsmath's testmath, acmart's sample-sigconf, aastex's sample631) against
// pandoc's reading of the same files: the body words outside formulas in order (longest common
// subsequence over pandoc's words) and the section and table counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/json.h"
#include "latex_test_util.h"
#include "vellith/backend/latex/latex.h"
#include "vellith/source.h"

namespace {

// The pandoc run starts in the source's own folder, so files the source names by relative path are
// looked up there. The path must contain a slash, since without one the whole file name would be
// taken as the folder. Messages are dropped, so a failed run shows only as output that does not
// parse, which the test turns into a skip.
std::string pandoc_json(const std::string& path) {
  return vellith::test::shell_output("cd '" + path.substr(0, path.rfind('/')) + "' && pandoc -f latex -t json '" +
                                     path + "' 2>/dev/null");
}

// Both sides of the comparison go through this one splitter, so they differ only in their text.
// Words are runs of ASCII letters and digits, lower-cased, plus all bytes from 0x80 up, which
// keeps a UTF-8 letter inside its word. "Don't stop 3.5" gives don, t, stop, 3, 5.
void add_words(std::string_view text, std::vector<std::string>& out) {
  std::string w;
  auto flush = [&] {
    if (!w.empty()) out.push_back(std::move(w));
    w.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Both bytes of this character are 0x80 or above, so without the special case it would glue
    // its two neighbours into one word.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {  // no-break space
      flush();
      ++i;
    } else if (std::isalnum(c) || c >= 0x80)
      w += static_cast<char>(std::tolower(c));
    else
      flush();
  }
  flush();
}

struct PandocCounts {
  std::vector<std::string> words;
  std::size_t headers = 0, tables = 0;
};

// Str texts in document order, outside Math (whose content is not Str) and code.
void walk_pandoc(const base::json::Value& v, PandocCounts& c) {
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) walk_pandoc(e, c);
    return;
  }
  // Bare strings and numbers end here, so attributes such as a link's target are not taken for
  // words.
  const auto* o = v.if_object();
  if (!o) return;
  const auto* t = v.find("t");
  std::string_view kind = t && t->is_string() ? std::string_view(t->as_string()) : std::string_view();
  if (kind == "Math" || kind == "Code" || kind == "CodeBlock" || kind == "RawInline" || kind == "RawBlock") return;
  if (kind == "Header") ++c.headers;
  if (kind == "Table") ++c.tables;
  if (kind == "Str") {
    if (const auto* s = v.find("c"); s && s->is_string()) add_words(s->as_string(), c.words);
    return;
  }
  // Other kinds are containers. A Header, for example, holds its inline content in "c", so its
  // words are gathered after it has been counted.
  if (const auto* ch = v.find("c")) walk_pandoc(*ch, c);
}

struct OurCounts {
  std::vector<std::string> words;
  std::size_t headers = 0, tables = 0;
};

// Visits a node before its children, which keeps the words in document order for the comparison.
// Furniture ends the descent, so its whole subtree is left out.
void walk_ours(const vellith::ItemTree& tree, vellith::NodeIndex i, OurCounts& c) {
  const auto& n = tree.nodes[i];
  if (n.content_layer == vellith::ContentLayer::Furniture) return;
  if (const auto* t = std::get_if<vellith::item::Text>(&n.item)) {
    // Headings reading exactly "Abstract" or "References" are left out of the section count, but
    // their words are still added below.
    if (t->label == "section_header" && !t->text.empty() && t->text != "Abstract" && t->text != "References")
      ++c.headers;
    if (t->label == "section_header" && t->text.empty()) ++c.headers;
    if (t->label != "formula") add_words(t->text, c.words);
  }
  if (std::holds_alternative<vellith::item::Table>(n.item)) ++c.tables;
  // Plain cells are read from the rows. A table with rich cells adds no words here, only those its
  // child nodes hold.
  if (const auto* tb = std::get_if<vellith::item::Table>(&n.item); tb && tb->rich_cells.empty())
    for (const auto& row : tb->table.rows)
      for (const auto& cell : row) add_words(cell, c.words);
  for (auto k : n.children) walk_ours(tree, k, c);
}

class LatexCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(LatexCorpus, AgreesWithPandoc) {
  const std::string dir = ltest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the texlive documentation packages cannot be fetched";
  if (std::system("pandoc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc is not installed";
  const std::string path = dir + "/" + GetParam();
  const std::string bytes = vellith::test::read_file(path);
  ASSERT_FALSE(bytes.empty()) << path;
  vellith::ConvertSource src = vellith::from_bytes(GetParam(), vellith::InputFormat::latex, std::string_view(bytes));
  // The bytes alone name no folder; the path lets the reader find files the source includes.
  src.path = path;
  vellith::VellithDocument doc = vellith::latex_convert(src);
  ASSERT_TRUE(doc.tree);
  OurCounts ours;
  for (auto r : doc.tree->roots) walk_ours(*doc.tree, r, ours);

  // The depth limit is set very high because a parse failure would skip the test instead of
  // failing it.
  auto parsed = base::json::parse(pandoc_json(path), base::json::ParseOptions{.max_depth = 100000});
  if (!parsed) GTEST_SKIP() << "pandoc could not read " << path;
  PandocCounts theirs;
  if (const auto* meta = parsed->find("meta")) walk_pandoc(*meta, theirs);
  theirs.headers = 0;
  theirs.tables = 0;
  if (const auto* blocks = parsed->find("blocks")) walk_pandoc(*blocks, theirs);
  // Guards the division below against zero.
  ASSERT_FALSE(theirs.words.empty());
  // The share is taken over pandoc's words only: 950 of 1000 found in order gives 0.95, and extra
  // words on our side do not lower it.
  const double agree = double(ptest::common_words_in_order(theirs.words, ours.words)) / double(theirs.words.size());
  RecordProperty("word_agreement", std::to_string(agree));
  std::printf("%s: %zu pandoc words, %zu ours, agreement %.3f; sections %zu/%zu, tables %zu/%zu\n", GetParam(),
              theirs.words.size(), ours.words.size(), agree, ours.headers, theirs.headers, ours.tables, theirs.tables);
  EXPECT_GE(agree, 0.95);
  EXPECT_EQ(ours.headers, theirs.headers);
  EXPECT_EQ(ours.tables, theirs.tables);
}

INSTANTIATE_TEST_SUITE_P(Sources, LatexCorpus,
                         ::testing::Values("testmath.tex", "sample-sigconf.tex", "sample631.tex"));

}  // namespace
