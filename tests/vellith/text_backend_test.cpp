/*
 * Checks how the text reader turns a file into document nodes. The file name decides first: a
 * known extension or whole name gives one code block, and other names give paragraphs split at
 * blank lines. Sources are built in memory with from_bytes and passed to text_convert, and two
 * helpers pull the nodes of interest out of the result.
 */
#include <gtest/gtest.h>

#include "vellith/backend/text.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {
// Returns the paragraph texts with their Markdown escapes removed, so expected values can be
// written as plain text. Nodes of other kinds are passed over.
std::vector<std::string> paragraphs(const VellithDocument& d) {
  std::vector<std::string> out;
  for (const auto& n : d.nodes)
    if (const auto* p = n.get<node::Paragraph>()) out.push_back(unescape_markdown_text(p->text));
  return out;
}

// Null unless the document consists of exactly one node and that node is a code block, so one
// check covers both conditions.
const node::CodeBlock* only_code(const VellithDocument& d) {
  return d.nodes.size() == 1 ? d.nodes[0].get<node::CodeBlock>() : nullptr;
}
}  // namespace

TEST(TextBackend, LanguageFromExtensionOrWholeName) {
  struct Case {
    std::string name;
    std::optional<std::string> language;
  };
  // Covers whole names such as Makefile, an extension in upper case, and names without a known
  // language, for which the result must be paragraphs.
  const std::vector<Case> cases = {
      {"main.py", "Python"},       {"Makefile", "makefile"},  {"Dockerfile", "Dockerfile"},
      {"build.MK", "makefile"},    {"x.tsx", "TypeScript"},   {"a.cpp", "C++"},
      {"conf.properties", "ini"},  {".bashrc", std::nullopt}, {"notes.txt", std::nullopt},
      {"page.html", std::nullopt}, {"README", std::nullopt},
  };
  for (const auto& c : cases) {
    // The content is the same for each case, so a difference in the result can only come from the
    // name.
    auto r = text_convert(from_bytes(c.name, InputFormat::text, "int x;\n"));
    ASSERT_TRUE(r) << c.name;
    const auto* code = only_code(*r);
    if (c.language) {
      ASSERT_TRUE(code) << c.name;
      EXPECT_EQ(code->language, c.language) << c.name;
    } else {
      EXPECT_FALSE(code) << c.name;
      EXPECT_EQ(paragraphs(*r), (std::vector<std::string>{"int x;"})) << c.name;
    }
  }
}

TEST(TextBackend, CodeKeepsTheWholeFileButOneFinalLineFeed) {
  auto r = text_convert(from_bytes("main.py", InputFormat::text, "def f():\n    return 1\n\n"));
  ASSERT_TRUE(r);
  const auto* code = only_code(*r);
  ASSERT_TRUE(code);
  // The input ends in two line feeds and one of them is kept, so a blank last line of the source
  // survives.
  EXPECT_EQ(code->text, "def f():\n    return 1\n");
  auto escaped = text_convert(from_bytes("t.sh", InputFormat::text, "echo a\\_b &lt; <x>\n"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(unescape_markdown_text(only_code(*escaped)->text), "echo a\\_b &lt; <x>");
  auto empty = text_convert(from_bytes("empty.rs", InputFormat::text, ""));
  ASSERT_TRUE(empty);
  // An empty source gives no node at all, not an empty code block.
  EXPECT_TRUE(empty->nodes.empty());
}

TEST(TextBackend, ParagraphsSplitAtBlankLines) {
  struct Case {
    std::string name, text;
    std::vector<std::string> paragraphs;
  };
  // A line holding only spaces or tabs counts as blank, and several blank lines in a row make a
  // single break. CRLF becomes a plain line feed, spaces at line ends are removed and indentation
  // is kept.
  const std::vector<Case> cases = {
      {"three and two", "a\nb\nc\n\nd\ne\n", {"a\nb\nc", "d\ne"}},
      {"crlf", "a\r\nb\r\nc\r\n\r\nd\r\ne", {"a\nb\nc", "d\ne"}},
      {"trailing spaces go, indentation stays", "  x  \n\ty\t\n", {"  x\n\ty"}},
      {"several blank lines", "a\n\n \n\t\nb", {"a", "b"}},
      {"only blank lines", "\n \n\r\n", {}},
      {"escapes survive", "a_b &lt; <c> & a\\_b", {"a_b &lt; <c> & a\\_b"}},
  };
  for (const auto& c : cases) {
    auto r = text_convert(from_bytes("n.txt", InputFormat::text, c.text));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(paragraphs(*r), c.paragraphs) << c.name;
  }
}

TEST(TextBackend, DecodingFollowsTheDeclaredLabel) {
  // The single byte 0xE9 is an accented e in Latin-1 and becomes the two bytes C3 A9 in UTF-8.
  ConvertSource s = from_bytes("n.txt", InputFormat::text, "caf\xE9");
  s.encoding = "latin1";
  auto r = text_convert(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(paragraphs(*r), (std::vector<std::string>{"caf\xC3\xA9"}));
  // The same bytes with a UTF-8 label must fail: a declared encoding is binding, and no other one
  // is tried in its place.
  s.encoding = "utf-8";
  auto bad = text_convert(s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(display(bad.error()),
            "parse error: input is not valid UTF-8: it cannot be decoded with the requested encoding utf-8");
}
