// The Markdown reader's flat node list and inline serialisation, end to end through the
// converter, and hostile sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "md_test_util.h"
#include "vellith/options.h"
#include "vellith/stages.h"

using namespace vellith;
using mdtest::flat;

namespace {

// Pins what the Markdown reader makes of a source by comparing the printed outline of its flat
// nodes with a literal string. Tables of Case go through run for blocks, inline text and options.
// The hostile tests then build sources nested up to 100000 levels, where finishing is itself part
// of the result, and the last tests go through convert_file to cover routing, the option's path
// and files on disk.
struct Case {
  const char* name;
  std::string in, want;
};

// The name and source are printed on failure, since the cases of a table share this one
// expectation.
void run(const std::vector<Case>& cases, md::MdOptions o = {}) {
  for (const auto& c : cases) EXPECT_EQ(flat(c.in, o), c.want) << c.name << "\n" << c.in;
}

TEST(MarkdownFlat, Blocks) {
  // In li0#1^ the 0 is the level, 1 the number and ^ the start of a list. The empty second item
  // gives no node, yet the third keeps its number and does not start a new list. A code block's
  // text keeps its final newline, hence the double line ends; a paragraph of inline code alone
  // becomes a code node without one.
  run({
      {"heading levels", "# One\n\n## Two", "h1:One\nh2:Two\n"},
      {"paragraph", "Hello *world*.", "p:Hello *world*.\n"},
      {"ordered list with an empty item", "1. a\n2.\n3. c", "li0#1^:a\nli0#3:c\n"},
      {"nested list", "- a\n  - b\n- c", "li0^:a\nli1^:b\nli0:c\n"},
      {"item starting with code", "- ```\n  x\n  ```\n\n  para", "code[]:x\n\np:para\n"},
      {"tight item: text after a block is passed over", "- ```\n  x\n  ```\n  para", "code[]:x\n\n"},
      {"fenced code with language", "```python extra\nprint(1)\n```", "code[python]:print(1)\n\n"},
      {"indented code is literal", "    a &lt; b", "code[]:a &lt; b\n\n"},
      {"image with a title", "![alt *x*](pic.png \"The_title\")", "pic[The\\_title]\np:alt *x*\n"},
      {"inline code alone, literal", "`a &amp; b`", "code[]:a &amp; b\n"},
      {"code span in text, literal", "x `&lt;` y", "p:x `&lt;` y\n"},
      {"table", "| a | **b** |\n|---|---|\n| 1 | ![i](x.png) |", "table:a|**b**/1|<!-- image -->\n"},
      {"table image with title", "| a |\n|---|\n| ![i](x.png \"T\") |", "table:a/T  <!-- image -->\n"},
      {"block quote", "> quoted\n> more", "p:quoted more\n"},
      {"thematic break", "a\n\n---\n\nb", "p:a\np:b\n"},
  });
}

TEST(MarkdownFlat, KeepSourceText) {
  // Turns on source text, which switches off both the escaping and the change of a lone code span
  // into a code block.
  md::MdOptions keep{true};
  run({{"code paragraph stays a paragraph", "`x`", "p:`x`\n"}, {"no escaping", "a_b <c", "p:a_b <c\n"}}, keep);
}

TEST(MarkdownFlat, InlineSerialisation) {
  // Runs of equal formatting merge across a hard break, so two bold lines share one pair of marks,
  // while bold and strikethrough stay apart. A source of a, two backslashes, an underscore and b
  // parses to a single backslash before the underscore, and no second one is added. In a table
  // cell a break becomes a space.
  run({
      {"soft break", "one\ntwo", "p:one two\n"},
      {"hard break", "one  \ntwo", "p:one\ntwo\n"},
      {"br tag", "one<br>two", "p:one\ntwo\n"},
      {"strong across a break", "**a**  \n**b**", "p:**a\nb**\n"},
      {"strong then strikethrough", "**a**  \n~~b~~", "p:**a**\n~~b~~\n"},
      {"escaping", "a_b < c > & d", "p:a\\_b &lt; c &gt; &amp; d\n"},
      {"escaping at the start and after a backslash", "_ a\\\\_b &<>", "p:\\_ a\\_b &amp;&lt;&gt;\n"},
      {"inline HTML adds nothing", "a <span>b</span>", "p:a b\n"},
      {"rejected link target", "[x](javascript:alert(1))", "p:x\n"},
      {"link", "[x](https://e.org/a b)", "p:[x](https://e.org/a b)\n"},
      {"relative link is text", "[x](page.html)", "p:x\n"},
      {"hard break before code", "a  \n`c`", "p:a\n`c`\n"},
      {"table cell bold and plain", "| h |\n|---|\n| **b** c |", "table:h/**b** c\n"},
      {"table cell br", "| h |\n|---|\n| a<br>b |", "table:h/a b\n"},
  });
}

TEST(MarkdownFlat, RawHtml) {
  // A title element and a paragraph: the HTML reader's nodes, in place; a block before any
  // heading is body text here, not page furniture.
  std::string got = flat("before\n\n<div><p>inside <b>x</b></p></div>\n\nafter");
  EXPECT_EQ(got, "p:before\np:inside **x**\np:after\n");
}

TEST(MarkdownFlat, NestingLimits) {
  std::string quotes(150, '>');
  std::string deep = quotes + " deep\n";
  // Quotes nested too deeply lose their text altogether, whereas 99 levels below still keep it.
  EXPECT_EQ(flat(deep), "");
  std::string ok = std::string(99, '>') + " kept\n";
  EXPECT_EQ(flat(ok), "p:kept\n");
}

// Hostile sources finish, keep what they can and say so once.
TEST(MarkdownHostile, DeepRawHtml) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "text";
  auto doc = mdtest::md_doc(html + "\n");
  std::size_t notices = 0;
  for (const auto& w : doc.warnings)
    if (w.message.find("nested deeper than") != std::string::npos) ++notices;
  // One notice stands for the whole document, however many elements pass the limit.
  EXPECT_EQ(notices, 1u);
  // The text lies inside the innermost div, so finding it shows that content below the limit
  // survives.
  EXPECT_NE(mdtest::flat_outline(doc.nodes).find("text"), std::string::npos);
}

TEST(MarkdownHostile, DeepContainers) {
  std::string quotes(100000, '>');
  auto q = mdtest::md_doc(quotes + " x\n");
  EXPECT_TRUE(q.nodes.empty());
  std::string list;
  // The indent grows by two spaces a line and returns to zero every 2000 lines. Without the
  // modulus the spaces alone would come to about ten billion bytes.
  for (int i = 0; i < 100000; ++i) list += std::string(static_cast<std::size_t>(i) * 2 % 4000, ' ') + "- x\n";
  auto l = mdtest::md_doc(list);
  EXPECT_FALSE(l.nodes.empty());
  std::string stars(50000, '*');
  // There is no expectation on the result: the long delimiter runs only have to be processed to
  // the end.
  auto e = mdtest::md_doc(stars + "a" + stars);
  (void)e;
}

TEST(MarkdownHostile, ListsNestedOnOneLine) {
  std::string list;
  for (int i = 0; i < 100000; ++i) list += "- ";
  auto doc = mdtest::md_doc(list + "x\n");
  // Below the hundredth level the lists are passed over and their text joins the deepest item.
  EXPECT_TRUE(doc.tree);
  // Levels count from zero, so li99 is the hundredth. The outer items have no text of their own
  // and give no nodes.
  EXPECT_EQ(mdtest::flat_outline(doc.nodes), "li99^:x\n");
}

TEST(MarkdownReader, GroundedOcrOutputIsRoutedToItsReader) {
  // Mixes the marked and the bare grounding form. The input is declared as Markdown, so it is the
  // content that selects the OCR reader.
  std::string src = "title<|det|>[[1,2,3,4]]<|/det|>\n# Results\ntext[[1,2,3,4]]\nBody\n";
  auto r = convert_file(Converter{}, file_bytes("o.md", src, InputFormat::md), default_convert_options());
  ASSERT_TRUE(r);
  EXPECT_EQ(mdtest::flat_outline(r->document.nodes), "h1:Results\np:Body\n");
  // Double brackets without a label must not trigger that routing.
  auto plain = convert_file(Converter{}, file_bytes("p.md", "# Results\n\n[[not grounded]]\n", InputFormat::md),
                            default_convert_options());
  ASSERT_TRUE(plain);
  EXPECT_EQ(mdtest::flat_outline(plain->document.nodes), "h1:Results\np:[[not grounded]]\n");
}

// The conversion option reaches the reader: with it the parser's text is kept unescaped.
TEST(MarkdownReader, KeepSourceTextOption) {
  const std::string src = "a_b & c\n";
  auto plain = convert_file(Converter{}, file_bytes("k.md", src, InputFormat::md), default_convert_options());
  ASSERT_TRUE(plain);
  EXPECT_EQ(mdtest::flat_outline(plain->document.nodes), "p:a\\_b &amp; c\n");
  ConvertOptions o = default_convert_options();
  o.keep_source_text = true;
  auto kept = convert_file(Converter{}, file_bytes("k.md", src, InputFormat::md), o);
  ASSERT_TRUE(kept);
  EXPECT_EQ(mdtest::flat_outline(kept->document.nodes), "p:a_b & c\n");
}

TEST(MarkdownReader, EndToEnd) {
  auto dir = std::filesystem::temp_directory_path() / ("md-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "doc");
  // Lies one level above the document's folder, where the image link in the source points.
  std::ofstream(dir / "secret.png") << "not here";
  std::string src = "---\ntitle: Front\nauthor: Ann\n---\n# Body\n\n![x](../secret.png)\n\n[x](javascript:alert(1))\n";
  std::ofstream(dir / "doc" / "a.md") << src;
  ConverterStages stages;
  add_markdown_stages(stages);
  Converter conv(stages);
  ConvertOptions o = default_convert_options();
  o.image_sources = 2;
  FileInput in = file_at(dir / "doc" / "a.md", InputFormat::md);
  auto r = convert_file(conv, in, o);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->document.metadata.title, "Front");
  EXPECT_EQ(r->document.metadata.authors, std::vector<std::string>{"Ann"});
  // A picture that holds an image would print +img, so pic[] shows that nothing was attached. The
  // first p:x is the image's alt text, the second the link reduced to its text because its
  // javascript target is dropped.
  EXPECT_EQ(mdtest::flat_outline(r->document.nodes), "h1:Body\npic[]\np:x\np:x\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
