// The CommonMark spec text (npm commonmark-spec) read as Markdown, against cmark-gfm's XML
// (heading texts and levels, code blocks) and pandoc's gfm reading (body words in order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "../support/dom_describe.h"
#include "../vellith-packages/corpus.h"
#include "base/json.h"
#include "md_test_util.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/html_direct.h"
#include "vellith/backend/markdown/front_matter.h"
#include "vellith/backend/md_tree/page.h"

using namespace vellith;

namespace {

// Binary mode keeps line ends as they are, which the byte for byte comparison of code blocks
// needs. A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". For a name it does not know,
// it keeps the ampersand and copies the rest as ordinary text.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i);
    std::string_view n = s.substr(i + 1, semi - i - 1);
    if (n == "lt")
      out += '<';
    else if (n == "gt")
      out += '>';
    else if (n == "amp")
      out += '&';
    else if (n == "quot")
      out += '"';
    else if (n == "apos" || n == "#39")
      out += '\'';
    else {
      out += '&';
      continue;
    }
    // Lands on the semicolon, and the loop's own step then moves past it.
    i = semi;
  }
  return out;
}

// The texts of the elements named `inner` between each `<outer ...>` and `</outer>`.
struct XmlBlock {
  // attrs is the opening tag up to but not including its ">", such as <heading level="2", and text
  // is already unescaped.
  std::string attrs, text;
};
std::vector<XmlBlock> xml_blocks(std::string_view xml, std::string_view outer, std::string_view inner) {
  std::vector<XmlBlock> out;
  std::string open = "<" + std::string(outer), close = "</" + std::string(outer) + ">";
  std::size_t p = 0;
  while ((p = xml.find(open, p)) != std::string_view::npos) {
    // The character after the name must end it, or a search for one element would also match
    // longer names that begin the same way.
    char after = xml[p + open.size()];
    if (after != ' ' && after != '>') {
      ++p;
      continue;
    }
    std::size_t gt = xml.find('>', p);
    XmlBlock b{std::string(xml.substr(p, gt - p)), {}};
    // A self-closing element has no closing tag to look for, so it is stored with empty text.
    if (xml[gt - 1] == '/') {
      out.push_back(std::move(b));
      p = gt;
      continue;
    }
    std::size_t end = xml.find(close, gt);
    std::string_view body = xml.substr(gt + 1, end - gt - 1);
    // With an empty inner the whole body is one text, as code blocks need. Otherwise the scan
    // below joins the contents of the text and code elements.
    if (inner.empty()) {
      b.text = xml_unescape(body);
    } else {
      std::size_t q = 0;
      while (q < body.size()) {
        std::size_t t = body.find('<', q);
        if (t == std::string_view::npos) break;
        bool text_el = body.substr(t).starts_with("<text") || body.substr(t).starts_with("<code ") ||
                       body.substr(t).starts_with("<code>");
        std::size_t g = body.find('>', t);
        // Other tags are stepped over one at a time, not with their contents, so text nested in
        // emphasis or a link is still found.
        if (!text_el || body[g - 1] == '/') {
          q = g + 1;
          continue;
        }
        std::size_t e = body.find("</", g);
        b.text += xml_unescape(body.substr(g + 1, e - g - 1));
        // Resumes at the closing tag, which the next round skips like any other tag.
        q = e;
      }
    }
    out.push_back(std::move(b));
    p = end;
  }
  return out;
}

// Removes the marks that only one side may still carry and folds white space, so " `a`  b "
// becomes "a b".
std::string normalise(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == '`' || c == '*' || c == '\\') continue;
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A space is only noted here and written before the next kept character, which trims both
      // ends.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Splits at ASCII punctuation and white space and lowers the case: "Foo-bar2" gives "foo" and
// "bar2". Bytes from 0x80 up count as letters, so a UTF-8 character is not torn apart.
void add_words(std::string_view text, std::vector<std::string>& out) {
  std::string w;
  auto flush = [&] {
    if (!w.empty()) out.push_back(std::move(w));
    // A moved-from string has unspecified contents, so it is emptied before the next word.
    w.clear();
  };
  for (unsigned char c : text) {
    if (std::isalnum(c) || c >= 0x80)
      w += static_cast<char>(std::tolower(c));
    else
      flush();
  }
  // The last word has no separator after it to push it out.
  flush();
}

// Pandoc's JSON gives each element a type "t" and contents "c". The walk descends through arrays
// and contents and takes words only from Str, so bare strings such as link addresses are not
// counted. Math, code and raw markup are left out whole.
void pandoc_words(const base::json::Value& v, std::vector<std::string>& out) {
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) pandoc_words(e, out);
    return;
  }
  if (!v.if_object()) return;
  const auto* t = v.find("t");
  std::string_view kind = t && t->is_string() ? std::string_view(t->as_string()) : std::string_view();
  if (kind == "Math" || kind == "Code" || kind == "CodeBlock" || kind == "RawInline" || kind == "RawBlock") return;
  if (kind == "Str") {
    if (const auto* s = v.find("c"); s && s->is_string()) add_words(s->as_string(), out);
    return;
  }
  if (const auto* ch = v.find("c")) pandoc_words(*ch, out);
}

// Visits a node before its children, which keeps the words in reading order for the comparison. A
// table's cell strings are used only when it has no rich cells.
void tree_words(const ItemTree& tree, NodeIndex i, std::vector<std::string>& out) {
  const auto& n = tree.nodes[i];
  if (const auto* t = std::get_if<item::Text>(&n.item)) add_words(t->text, out);
  if (const auto* tb = std::get_if<item::Table>(&n.item); tb && tb->rich_cells.empty())
    for (const auto& row : tb->table.rows)
      for (const auto& cell : row) add_words(cell, out);
  for (auto k : n.children) tree_words(tree, k, out);
}

class SpecCorpus : public testing::Test {
 protected:
  void SetUp() override {
    auto file = ptest::corpus_file("spec.txt");
    // A skip in SetUp also keeps the test body from running, so the tests can use the text and
    // document without checking that the file was there.
    if (!file) GTEST_SKIP() << "real file not available: " << file.error();
    path_ = *file;
    text_ = slurp(path_);
    doc_ = mdtest::md_doc(text_);
  }
  std::filesystem::path path_;
  std::string text_;
  VellithDocument doc_;
};

TEST_F(SpecCorpus, FrontMatterGivesTitleAndAuthor) {
  DocumentMetadata m = md::markdown_front_matter(text_);
  EXPECT_EQ(m.title, "CommonMark Spec");
  EXPECT_EQ(m.authors, std::vector<std::string>{"John MacFarlane"});
  EXPECT_EQ(m.date, "2024-01-28");
}

TEST_F(SpecCorpus, HeadingsAndCodeAgreeWithCmark) {
  if (!ptest::have_program("cmark-gfm")) GTEST_SKIP() << "cmark-gfm is not installed";
  // cmark-gfm does not know front matter: it reads the text after the block, as we do.
  std::string body = text_.substr(text_.find("\n...\n") + 5);
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("md-corpus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "body.md", std::ios::binary) << body;
  auto r = ptest::run({"cmark-gfm", "--to", "xml", (dir / "body.md").string()});
  // Comes before the assertion, which would return from the test and leave the folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<int, std::string>> theirs, ours;
  for (const auto& h : xml_blocks(r.out, "heading", "text")) {
    // Skips the seven characters of level=" and reads one digit, which is enough because heading
    // levels run from 1 to 6.
    int level = h.attrs[h.attrs.find("level=\"") + 7] - '0';
    theirs.emplace_back(level, normalise(h.text));
  }
  std::vector<std::string> their_code, our_code;
  for (const auto& c : xml_blocks(r.out, "code_block", "")) their_code.push_back(c.text);
  for (const auto& n : doc_.nodes) {
    // Our heading text still has Markdown escapes, so it is unescaped before both sides go through
    // normalise().
    if (const auto* h = n.get<node::Heading>()) ours.emplace_back(h->level, normalise(unescape_markdown_text(h->text)));
    if (const auto* c = n.get<node::CodeBlock>()) our_code.push_back(c->text);
  }
  EXPECT_EQ(ours, theirs);
  // Every code block, byte for byte and in order (our list also holds paragraphs made of one
  // code span, which cmark keeps as paragraphs).
  std::size_t j = 0, matched = 0;
  std::vector<std::string> missing;
  for (const auto& c : their_code) {
    // The search starts after the last match, so order counts while extra blocks of ours are
    // passed over: theirs A, B against ours A, x, B matches both. When a block is not found, j
    // stays put and the later ones can still match.
    std::size_t k = j;
    while (k < our_code.size() && our_code[k] != c) ++k;
    if (k < our_code.size()) {
      ++matched;
      j = k + 1;
    } else {
      missing.push_back(c);
    }
  }
  std::printf("code blocks: %zu of %zu byte for byte\n", matched, their_code.size());
  // Reports each missing block without stopping at the first.
  for (const auto& m : missing) ADD_FAILURE() << "code block not found:\n" << m;
}

TEST_F(SpecCorpus, BodyWordsAgreeWithPandoc) {
  if (!ptest::have_program("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  auto r = ptest::run({"pandoc", "-f", "gfm", "-t", "json", path_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The depth limit is raised because pandoc nests arrays and objects several deep for every level
  // of the document.
  auto parsed = base::json::parse(r.out, base::json::ParseOptions{.max_depth = 100000});
  ASSERT_TRUE(parsed);
  std::vector<std::string> theirs, ours;
  if (const auto* blocks = parsed->find("blocks")) pandoc_words(*blocks, theirs);
  ASSERT_TRUE(doc_.tree);
  for (auto root : doc_.tree->roots) tree_words(*doc_.tree, root, ours);
  // Guards the division below against a zero count.
  ASSERT_FALSE(theirs.empty());
  // The share is taken of pandoc's words: 98 found of 100 gives 0.98, which fails.
  const double agree = double(ptest::common_words_in_order(theirs, ours)) / double(theirs.size());
  std::printf("body words: %zu pandoc, %zu ours, agreement %.4f\n", theirs.size(), ours.size(), agree);
  EXPECT_GE(agree, 0.99);
}

// The page the exporter writes of the whole spec is read directly, to the parser's tree.
TEST_F(SpecCorpus, ExportedPageIsReadDirectlyAsTheParserReadsIt) {
  ASSERT_TRUE(doc_.tree);
  const std::string page = export_html(doc_, std::nullopt);
  auto direct = html::read_direct_dom(page, max_html_depth(), html::DirectSyntax{true, true, true});
  // The direct reader can decline a page by returning nothing, so this also requires that it
  // accepts the exporter's whole output.
  ASSERT_TRUE(direct);
  EXPECT_EQ(dom_test::describe_dom(*direct), dom_test::describe_dom(html::parse_html_dom(page)));
}

// The spec's tree written as a page straight from the tree gives the exporter's page.
TEST_F(SpecCorpus, TreePageIsTheExportersPage) {
  ASSERT_TRUE(doc_.tree);
  // Both writers get the same marks, since a differing mark would show up as a differing page.
  const HtmlRoundTripMarks marks{"data:application/x-test-picture,", "#_#_RAW_START_#_#"};
  auto page = md::markdown_tree_page(*doc_.tree, marks);
  ASSERT_TRUE(page);
  // Only the tree is carried over, so the exporter has no name, metadata or flat nodes of doc_ to
  // draw on that the tree writer lacks.
  VellithDocument nameless = new_document("");
  nameless.tree = doc_.tree;
  // Compares inside EXPECT_TRUE so that a mismatch does not print two whole pages.
  EXPECT_TRUE(*page == export_html(nameless, marks));
}

}  // namespace
