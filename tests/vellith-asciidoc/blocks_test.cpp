// The first pass and the block grammar: delimiters, comments, listings, titles, sections,
// paragraphs, block titles, lists and pictures, each checked in the flat nodes and the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adoc_test_util.h"
#include "vellith/converter.h"
#include "vellith/options.h"

using adoctest::flat;
using adoctest::parse;
using adoctest::tree;

namespace {

struct Case {
  std::string_view in, flat;
};

void check_flat(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(flat(parse(c.in)), c.flat) << c.in;
}

TEST(AsciidocSegments, DelimitersCommentsAndListings) {
  check_flat({
      // A closed delimiter vanishes; its closing line is a paragraph break.
      {"a\n====\nb\n====\nc", "p:a b\np:c"},
      {"a\n====\nb", "p:a\np:b"},
      {"=====\n------", "p:===== ------"},
      {"a\n--\nb\n--", "p:a b"},
      {"////\nx\n/////\n////\nafter", "note:x\n/////\np:after"},
      {"////\nrest\nof it", "note:rest\nof it"},
      {"// c1\n// c2\ntext", "note:c1\nc2\np:text"},
      {"  // not\n/// no", "p:// not /// no"},
      {"[source,python]\n----\nprint(1)\n----", "code[Python]:print(1)"},
      {"[source]\n----\nx\n----", "code[]:x"},
      {"[source,python]\n....\nx\n....", "code[]:x"},
      {"----\n== not a title\n// nor a comment\n", "code[]:== not a title\n// nor a comment\n"},
      {"....\nliteral\n....", "code[]:literal"},
      {"a\r\nb\r\n", "p:a b"},
  });
  EXPECT_EQ(flat(parse("----\nopen\nto the end")), "code[]:open\nto the end");
}

TEST(AsciidocBlocks, TitlesAndSections) {
  check_flat({
      {"= Doc =", "h1:Doc"},
      {"= Doc ==", "h1:Doc =="},
      {"== Sec ==", "h2:Sec"},
      {"== Sec ===", "h2:Sec ==="},
      {"==x", "p:==x"},
      {"=========== deep", "h6:deep"},
      {"= A_b <c>", "h1:A\\_b &lt;c&gt;"},
  });
  auto d = parse("= A\n\n== B\n\n=== C\n\ntext");
  EXPECT_EQ(flat(d), "h1:A\nh2:B\nh3:C\np:text");
  EXPECT_EQ(tree(d), "title:A\n  section_header@1:B\n    section_header@2:C\n      paragraph:text\n");
  // A level-3 section right after the title sits in slot 2; slot 1 stays empty, so the next
  // paragraph belongs to the title.
  EXPECT_EQ(tree(parse("= A\n=== C\n\ntext")), "title:A\n  section_header@2:C\n  paragraph:text\n");
  EXPECT_EQ(tree(parse("======= seven")), "section_header@6:seven\n");
  EXPECT_EQ(tree(parse("=========== eleven")), "section_header@9:eleven\n");
  EXPECT_EQ(tree(parse("")), "");
  EXPECT_TRUE(parse("").nodes.empty());
}

// With every slot filled, content goes under the deepest one instead of becoming a root.
TEST(AsciidocBlocks, DeepestSlotHoldsContentWhenAllAreFull) {
  std::string text;
  for (int n = 2; n <= 10; ++n) text += std::string(static_cast<std::size_t>(n), '=') + " s" + std::to_string(n) + "\n";
  text += "\nbody\n\n* item\n";
  auto d = parse(text);
  const auto& t = *d.tree;
  ASSERT_EQ(t.roots.size(), 1u);  // only the first section is a root
  std::size_t body = 0;
  for (std::size_t i = 0; i < t.nodes.size(); ++i)
    if (auto* x = std::get_if<vellith::item::Text>(&t.nodes[i].item); x && x->text == "body") body = i;
  ASSERT_TRUE(t.nodes[body].parent.has_value());
  auto* parent = std::get_if<vellith::item::Text>(&t.nodes[*t.nodes[body].parent].item);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->text, "s10");
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    if (auto* x = std::get_if<vellith::item::Text>(&t.nodes[i].item); x && x->text == "item") {
      EXPECT_TRUE(t.nodes[i].parent.has_value());
    }
  }
}

TEST(AsciidocBlocks, Paragraphs) {
  check_flat({
      {"a +\nb", "p:a\nb"},
      {"a\nb", "p:a b"},
      {"a +", "p:a +"},
      {"x_y & <z>", "p:x\\_y &amp; &lt;z&gt;"},
      {"see https://e.org/[site] now", "sp:see [site](https://e.org/) now"},
      {"*a* _b_", "sp:**a** *b*"},
      {"*_x_*", "sp:***x***"},
      {"w `` x`` z", "sp:w  `x` z"},
      // A link whose target is refused keeps its text only.
      {"link:javascript:alert(1)[x]", "sp:x"},
  });
  auto d = parse("x_y & <z>");
  EXPECT_EQ(tree(d), "paragraph:x_y & <z>\n");
  EXPECT_EQ(tree(parse("see https://e.org/[site] now")),
            "group:inline\n  text:see \n  text:site->https://e.org/\n  text: now\n");
  EXPECT_EQ(tree(parse("w `` x`` z")), "group:inline\n  text:w \n  text: \n  code[]:x\n  text: z\n");
}

TEST(AsciidocBlocks, RefusedLinkTargetsGetNoHyperlink) {
  // The macro is read, but its target is no link.
  auto d = parse("a link:javascript:alert(1)[click] b");
  EXPECT_EQ(flat(d).find("javascript"), std::string::npos) << flat(d);
  EXPECT_EQ(tree(d).find("->"), std::string::npos) << tree(d);
}

TEST(AsciidocBlocks, BlockTitles) {
  check_flat({
      {".T\ntext", "p:**T**\np:text"},
      {".T\n----\nx\n----", "code[]:x\ncap:T"},
      {".A\n.B", "p:**A**\np:.B"},
      {".T\n\n", "p:**T**"},
  });
  EXPECT_EQ(tree(parse(".T\n----\nx\n----")), "caption:T\ncode[]:x captions=1\n");
  EXPECT_EQ(tree(parse(".T")), "paragraphB:T\n");
}

TEST(AsciidocBlocks, AttributeLines) {
  check_flat({
      {":toc: left\n[[anchor]]\n[.role]\ntext", "p:text"},
      {"[source,ruby]\ntext", "p:text"},
  });
}

TEST(AsciidocBlocks, Pictures) {
  check_flat({
      {"image::pic.png[Alt]", "pic[]"},
      {".Fig\nimage::p.png[]", "pic[Fig]"},
      {".https://e.org[Site]\nimage::a.png[]", "pic[Site]->https://e.org/"},
      {".See https://e.org[Site]\nimage::a.png[]", "pic[See Site]"},
      {".https://e.org[A] https://f.org[B]\nimage::a.png[]", "pic[A B]"},
      {".https://e.org[A] https://e.org[B]\nimage::a.png[]", "pic[A B]->https://e.org/"},
      {".`code`\nimage::a.png[]", "pic[code]"},
      {"* a\n+\nimage::p.png[]", "li0^:a\n<!-- image -->"},
      // A block title is no continuation: it ends the list, and the picture takes it.
      {"* a\n+\n.Cap\nimage::p.png[]", "li0^:a\npic[Cap]"},
  });
  EXPECT_EQ(tree(parse(".Fig\nimage::p.png[]")), "caption:Fig\npicture captions=1\n");
  EXPECT_EQ(tree(parse("* a\n+\nimage::p.png[]")), "group:list\n  list_item():a\n    picture captions=0\n");
}

// Pictures come only from inside the document's folder: a target that leads out gives a
// picture item without image data.
TEST(AsciidocBlocks, PictureOutsideTheFolderHasNoImage) {
  class Recorder final : public vellith::ImageResolver {
   public:
    std::vector<std::string> asked;
    std::optional<vellith::PictureImage> resolve_image(std::string_view s) override {
      asked.emplace_back(s);
      return std::nullopt;
    }
  } r;
  auto d = vellith::asciidoc_parse("image::../../../etc/hostname[x]", "t.adoc", r);
  EXPECT_EQ(r.asked, std::vector<std::string>{"../../../etc/hostname"});
  EXPECT_EQ(adoctest::tree(d), "picture captions=0\n");
}

TEST(AsciidocBlocks, Comments) {
  auto d = parse("* a\n// c\n* b\n\npara");
  EXPECT_EQ(flat(d), "li0^:a\nli0:b\nnote:c\np:para");
  EXPECT_EQ(tree(d), "group:list\n  list_item():a\n    text[notes]:c\n  list_item():b\nparagraph:para\n");
}

}  // namespace

namespace {

// Through the converter: the registry row, decoding and the picture policy of the source.
TEST(AsciidocReader, ThroughTheConverter) {
  using namespace vellith;
  auto dir = std::filesystem::temp_directory_path() / ("adoc-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "doc");
  std::ofstream(dir / "secret.png") << "not here";
  std::ofstream(dir / "doc" / "a.adoc") << "= Title\n\n== Part\n\nimage::../secret.png[x]\n\ntext\n";
  ConvertOptions o = default_convert_options();
  o.image_sources = 2;
  auto r = convert_file(Converter{}, file_at(dir / "doc" / "a.adoc", InputFormat::asciidoc), o);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(adoctest::flat(r->document), "h1:Title\nh2:Part\npic[]\np:text");
  for (const auto& n : r->document.tree->nodes) {
    if (auto* p = std::get_if<item::Picture>(&n.item)) {
      EXPECT_FALSE(p->image.has_value());
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
