// The front-matter block: recognition, validation and the metadata it gives.
#include <gtest/gtest.h>

#include "md_test_util.h"
#include "vellith/backend/markdown/front_matter.h"

using namespace vellith;

namespace {

// Checks the front-matter block at three stages: split_yaml_front_matter cuts a source into block
// and rest or gives nothing, markdown_front_matter turns the block into metadata, and a full
// conversion shows what is left for the body. Recognition also decides the body, since a rejected
// block stays in the text and is read as Markdown.
TEST(MarkdownFrontMatter, Recognition) {
  struct Case {
    const char* name;
    std::string in;
    bool found;
  };
  const std::vector<Case> cases = {
      {"plain", "---\ntitle: A\n---\nbody", true},
      {"closed by dots", "---\ntitle: A\n...\nbody", true},
      {"closing line with trailing spaces", "---\ntitle: A\n---  \nbody", true},
      {"closing line with a leading space", "---\ntitle: A\n ---\nbody", false},
      {"blank line first", "---\n\ntitle: A\n---\n", false},
      {"empty block", "---\n---\n", false},
      {"list lines only", "---\n- a\n- b\n---\n", false},
      {"a sentence", "---\nJust a sentence.\n---\n", false},
      {"tab at the start", "---\ntitle: A\n\tx: b\n---\n", false},
      {"unbalanced bracket", "---\ntags: [a, b\n---\n", false},
      {"unclosed quote", "---\ntitle: \"A\n---\n", false},
      {"no closing line", "---\ntitle: A\n", false},
      {"leading space before opener", " ---\ntitle: A\n---\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(md::split_yaml_front_matter(c.in).has_value(), c.found) << c.name;
  auto s = md::split_yaml_front_matter("---\ntitle: A\n---\nbody\n");
  ASSERT_TRUE(s);
  // The last newline stays with the block; the two marker lines belong to neither part.
  EXPECT_EQ(s->block, "title: A\n");
  EXPECT_EQ(s->rest, "body\n");
}

TEST(MarkdownFrontMatter, Fields) {
  auto m = md::markdown_front_matter(
      "---\n"
      "Title: \"Tab\\there\"\n"
      "authors:\n"
      "  - name: Ann Lee\n"
      "    affiliation: X\n"
      "  - Bob\n"
      "keywords: one, two; three\n"
      "abstract: first\n"
      "description: second\n"
      "date: 2024-01-02\n"
      "rights: 'it''s ours'\n"
      "note: kept\n"
      "note: later\n"
      "summary: |\n"
      "  line one\n"
      "  line two\n"
      "folded: >\n"
      "  a\n"
      "  b\n"
      "empty:\n"
      "comment: value # gone\n"
      "hash: #all comment\n"
      "---\nbody\n");
  // The source holds a backslash and a t, which the double quotes turn into a real tab.
  EXPECT_EQ(m.title, "Tab\there");
  // An entry may be a mapping or a plain string; of the mapping only the name is kept.
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ann Lee", "Bob"}));
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"one", "two", "three"}));
  // abstract and description both feed this field, and the earlier abstract keeps it. A repeated
  // ordinary key does the opposite, so note ends as "later".
  EXPECT_EQ(m.description, "first");
  EXPECT_EQ(m.date, "2024-01-02");
  EXPECT_EQ(m.rights, "it's ours");
  EXPECT_EQ(m.properties["note"], "later");
  // The literal style keeps the inner line break but not the final one; the folded style below
  // joins its lines with a space.
  EXPECT_EQ(m.properties["summary"], "line one\nline two");
  EXPECT_EQ(m.properties["folded"], "a b");
  EXPECT_EQ(m.properties["comment"], "value");
  // A key with no value leaves no entry, and neither does one followed only by a comment.
  EXPECT_EQ(m.properties.count("empty"), 0u);
  EXPECT_EQ(m.properties.count("hash"), 0u);
}

TEST(MarkdownFrontMatter, ListsAndScalars) {
  auto flow = md::markdown_front_matter("---\ntags: [plain, 'quoted']\nauthor: Smith, J., and Doe, K.\n---\n");
  EXPECT_EQ(flow.keywords, (std::vector<std::string>{"plain", "quoted"}));
  // Unlike keywords, an author string is not split at commas, since they also occur within a name.
  EXPECT_EQ(flow.authors, (std::vector<std::string>{"Smith, J., and Doe, K."}));
  auto block = md::markdown_front_matter("---\ntags:\n- a\n- b\n---\n");
  EXPECT_EQ(block.keywords, (std::vector<std::string>{"a", "b"}));
  // A deeper continuation line of a plain scalar ends the top-level mapping.
  auto cont = md::markdown_front_matter("---\ntitle: A long\n  title\nsubject: S\n---\n");
  EXPECT_EQ(cont.title, "A long");
  EXPECT_FALSE(cont.subject);
}

TEST(MarkdownFrontMatter, BodyAfterTheBlock) {
  // The block never reaches the body; an invalid block is ordinary Markdown.
  EXPECT_EQ(mdtest::flat("---\ntitle: A\n---\n# Head\n"), "h1:Head\n");
  // Without front matter the first marker is a thematic break, which gives no node, and the second
  // underlines the sentence as a level 2 heading.
  EXPECT_EQ(mdtest::flat("---\nJust a sentence.\n---\n"), "h2:Just a sentence.\n");
}

}  // namespace
