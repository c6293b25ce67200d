// Every example of the CommonMark spec text converted alone (its arrows as tabs): each finishes,
// and for the examples without raw HTML the block kinds of the flat node list follow
// cmark-gfm's blocks (tables and strikethrough on). The examples that differ are printed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "../vellith-packages/corpus.h"
#include "md_test_util.h"

using namespace vellith;

namespace {

// Converts each example of the CommonMark spec, has cmark-gfm parse the same text, and compares
// the two as flat lists of block kinds. The program's XML becomes a tree of El that kinds walks,
// while our_kinds gives one kind for each of our nodes. The walk imitates the converter's
// conventions, such as a lone image becoming a picture, so a change to those conventions must be
// made there too. Examples with raw HTML are converted but not compared.
struct El {
  std::string name;
  std::vector<std::unique_ptr<El>> kids;
  // Text directly inside the element, with the pieces between child elements run together and
  // entities left undecoded.
  std::string text;
};

// cmark-gfm's XML is well formed and small: elements, attributes (ignored) and text.
std::unique_ptr<El> parse_xml(std::string_view s) {
  auto root = std::make_unique<El>();
  // Open elements, innermost last. The pointers stay valid while kids grows, because each element
  // is held through a unique_ptr.
  std::vector<El*> stack{root.get()};
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      std::size_t lt = s.find('<', i);
      // With no further tag lt is npos, and substr cuts the count at the end of the view.
      stack.back()->text += s.substr(i, lt - i);
      i = lt == std::string_view::npos ? s.size() : lt;
      continue;
    }
    std::size_t gt = s.find('>', i);
    std::string_view tag = s.substr(i + 1, gt - i - 1);
    i = gt + 1;
    if (tag.starts_with("?") || tag.starts_with("!")) continue;
    if (tag.starts_with("/")) {
      // The root is never popped, so back() has an element throughout.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    bool self = tag.ends_with("/");
    auto el = std::make_unique<El>();
    // The name ends at the first space or slash: "softbreak /" gives softbreak, and a tag with
    // neither is taken whole.
    el->name = std::string(tag.substr(0, tag.find_first_of(" /")));
    El* raw = el.get();
    stack.back()->kids.push_back(std::move(el));
    if (!self) stack.push_back(raw);
  }
  return root;
}

bool has(const El& e, std::string_view name) {
  if (e.name == name) return true;
  for (const auto& k : e.kids)
    if (has(*k, name)) return true;
  return false;
}

// An image counts as content even without alt text.
bool has_text(const El& e) {
  if ((e.name == "text" || e.name == "code") && !e.text.empty()) return true;
  if (e.name == "image") return true;
  for (const auto& k : e.kids)
    if (has_text(*k)) return true;
  return false;
}

// Appends the expected kinds in document order. For "- a", a blank line and an indented "b", the
// item's first paragraph gives item and the second gives paragraph.
void kinds(const El& e, std::vector<std::string>& out, bool first_in_item = false) {
  const std::string& n = e.name;
  if (n == "heading") {
    if (has_text(e)) out.push_back("heading");
  } else if (n == "paragraph") {
    // Tested first, so a leading paragraph holding only code or an image still counts as the item.
    if (first_in_item) {
      out.push_back("item");
    } else if (e.kids.size() == 1 && e.kids[0]->name == "code") {
      out.push_back("code");
    } else if (e.kids.size() == 1 && e.kids[0]->name == "image") {
      out.push_back("picture");
      // Alt text gives a node of its own: ![a](x.png) yields picture and paragraph, ![](x.png)
      // only picture.
      if (has_text(*e.kids[0]) && !e.kids[0]->kids.empty()) out.push_back("paragraph");
    } else if (has_text(e)) {
      out.push_back("paragraph");
    }
  } else if (n == "code_block") {
    if (!e.text.empty()) out.push_back("code");
  } else if (n == "table") {
    out.push_back("table");
  } else if (n == "item") {
    for (std::size_t k = 0; k < e.kids.size(); ++k) kinds(*e.kids[k], out, k == 0 && e.kids[k]->name == "paragraph");
  } else if (n == "thematic_break") {
  } else {
    // Other containers, such as the document and block quotes, add no kind themselves.
    for (const auto& k : e.kids) kinds(*k, out);
  }
}

// A formula counts as a paragraph because cmark-gfm has no maths. "other" is a kind the cmark side
// never produces, so such a node makes the example differ.
std::vector<std::string> our_kinds(const std::vector<DocNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    if (n.get<node::Heading>())
      out.push_back("heading");
    else if (n.get<node::Paragraph>() || n.get<node::Formula>())
      out.push_back("paragraph");
    else if (n.get<node::ListItem>())
      out.push_back("item");
    else if (n.get<node::CodeBlock>())
      out.push_back("code");
    else if (n.get<node::Table>())
      out.push_back("table");
    else if (n.get<node::Picture>())
      out.push_back("picture");
    else
      out.push_back("other");
  }
  return out;
}

struct Example {
  int number;
  std::string markdown;
};

std::vector<Example> spec_examples(const std::string& text) {
  std::vector<Example> out;
  const std::string fence = "```````````````````````````````` example";
  std::size_t p = 0;
  int n = 0;
  while ((p = text.find(fence, p)) != std::string::npos) {
    std::size_t b = text.find('\n', p) + 1;
    // Starting at the newline that ends the fence line also finds the dot of an example with empty
    // Markdown.
    std::size_t dot = text.find("\n.\n", b - 1);
    // Keeps the final newline: if b is 41 and the source is "a", dot is 42 and the two characters
    // from 41 are taken.
    std::string md = dot + 1 > b ? text.substr(b, dot + 1 - b) : std::string();
    std::string tabbed;
    for (std::size_t i = 0; i < md.size(); ++i) {
      if (md.compare(i, 3, "\xE2\x86\x92") == 0) {
        tabbed += '\t';
        // The arrow is three bytes long; the loop's own step skips the third.
        i += 2;
      } else {
        tabbed += md[i];
      }
    }
    out.push_back({++n, std::move(tabbed)});
    p = dot;
  }
  return out;
}

TEST(SpecExamples, BlockKindsFollowCmark) {
  auto file = ptest::corpus_file("spec.txt");
  if (!file) GTEST_SKIP() << "real file not available: " << file.error();
  if (!ptest::have_program("cmark-gfm")) GTEST_SKIP() << "cmark-gfm is not installed";
  std::ifstream in(*file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto examples = spec_examples(ss.str());
  // Guards the share below against a spec file from which few examples were cut.
  ASSERT_GT(examples.size(), 600u);
  auto dir = std::filesystem::temp_directory_path() / ("md-examples-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::size_t compared = 0, equal = 0;
  std::string differ;
  for (const auto& ex : examples) {
    VellithDocument doc = mdtest::md_doc(ex.markdown);  // every example finishes
    auto path = dir / "ex.md";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // cmark-gfm reads it.
    std::ofstream(path, std::ios::binary) << ex.markdown;
    auto r =
        ptest::run({"cmark-gfm", "--extension", "table", "--extension", "strikethrough", "--to", "xml", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto xml = parse_xml(r.out);
    if (has(*xml, "html_block") || has(*xml, "html_inline")) continue;
    std::vector<std::string> theirs;
    kinds(*xml, theirs);
    ++compared;
    if (our_kinds(doc.nodes) == theirs)
      ++equal;
    else
      differ += " " + std::to_string(ex.number);
  }
  std::filesystem::remove_all(dir);
  const double share = double(equal) / double(compared);
  std::printf("examples without raw HTML: %zu, block kinds as cmark-gfm: %zu (%.3f)\nthe rest:%s\n", compared, equal,
              share, differ.c_str());
  EXPECT_GE(share, 0.90);
}

}  // namespace
