// The page of a Markdown item tree written from the tree: whenever it answers, it must be the
// exporter's page of the same tree byte for byte; trees holding what it leaves to the exporter
// get no page.
#include <gtest/gtest.h>

#include <string>

#include "md_test_util.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/md_tree/page.h"

using namespace vellith;

namespace {

const HtmlRoundTripMarks kMarks{"data:application/x-test-picture,", "#_#_RAW_START_0123_#_#"};

std::string exporter_page(const ItemTree& tree) {
  VellithDocument doc = new_document("");
  doc.tree = tree;
  return export_html(doc, kMarks);
}

// True when the tree's page was written; it is then checked against the exporter's.
bool written_equals_exporter(const ItemTree& tree, const std::string& what) {
  auto page = md::markdown_tree_page(tree, kMarks);
  if (!page) return false;
  EXPECT_EQ(*page, exporter_page(tree)) << what;
  return true;
}

TEST(MarkdownTreePage, ConvertedDocumentsMatchTheExporter) {
  const char* sources[] = {
      "# Title\n\nplain *em* **strong** ~~struck~~ `code` text\n\n## Sub\n\n### Third\n\n###### Six",
      "- a\n- b\n  - nested *x*\n\n1. one\n2. two\n\n3) three\n\n- [ ] task",
      "```python\ndef f():\n    return 1 < 2\n```\n\n    indented & code\n\n```unknown-lang\nx\n```",
      "[link](http://example.org/?a=1&b=2 \"title\") <http://auto.org> [bad](javascript:alert(1))",
      "> quoted\n> > twice\n\n---\n\nline one  \nline two\\\nline three",
      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 & < > \" ' text",
      "<div>raw <b>html</b></div>\n\ntext after\n\n<!-- a comment -->\n\n- item <span>x</span>",
      "# *Emphasis* in a heading [with a link](http://e.org)\n\n- **bold item** and more\n- `code item`",
      "1. first\n\n   para in item\n\n   ```\n   code in item\n   ```\n2. second",
      "Setext\n======\n\nSub\n---\n\n* * *\n\ntext&nbsp;with&amp;entities",
  };
  for (const char* md : sources) {
    VellithDocument doc = mdtest::md_doc(md);
    ASSERT_TRUE(doc.tree) << md;
    EXPECT_TRUE(written_equals_exporter(*doc.tree, md)) << md;
  }
}

// Trees built by hand, for what converted documents rarely hold.
TEST(MarkdownTreePage, HandBuiltTreesMatchTheExporter) {
  auto text = [](std::string label, std::string body) {
    item::Text t;
    t.label = std::move(label);
    t.text = std::move(body);
    return t;
  };
  ItemTree tree;
  auto add = [&](std::optional<NodeIndex> parent, NodeItem item) {
    return add_tree_node(tree, parent, ContentLayer::Body, std::move(item));
  };
  for (std::uint8_t level : {0, 1, 4, 5, 9}) {
    item::Text h = text("section_header", "level " + std::to_string(level));
    h.level = level;
    add(std::nullopt, h);
  }
  add(std::nullopt, text("section_header", "no level"));
  add(std::nullopt, text("code", "a text with the code label <x>"));
  // Specials first, last and side by side, in texts and code.
  add(std::nullopt, text("paragraph", "<&>a&&b>>\"'<"));
  item::Code specials;
  specials.text = "&lt;<<x>&";
  add(std::nullopt, specials);
  item::Code raw;
  raw.text = kMarks.raw_html_marker + "<p>raw</p>";
  add(std::nullopt, raw);
  item::Code styled;
  styled.text = "print(1)";
  styled.language = "PYTHON";
  styled.hyperlink = "http://e.org/a\"b";
  styled.formatting = TextFormatting{true, false, false, false, ScriptPosition::Baseline};
  add(std::nullopt, styled);
  // A list whose markers need escaping, an item holding only an inline group, a nested list.
  const NodeIndex list = add(std::nullopt, item::Group{"list", "list"});
  item::Text li = text("list_item", "first\nline");
  li.marker = ListMarker{"a'\\\n\r\"<", true};
  li.formatting = TextFormatting{false, true, true, false, ScriptPosition::Super};
  add(list, li);
  const NodeIndex li2 = add(list, text("list_item", ""));
  const NodeIndex inl = add(li2, item::Group{"inline", "group"});
  item::Text run = text("text", "linked \xEF\xB7\x90marked\xEF\xB7\x91 run");
  run.hyperlink = "http://e.org";
  add(inl, run);
  add(inl, text("text", " plain"));
  const NodeIndex inner = add(li2, item::Group{"list", "list"});
  add(inner, text("list_item", "inner"));
  // A title with an inline group and more children; a paragraph with an empty text.
  const NodeIndex title = add(std::nullopt, text("title", ""));
  const NodeIndex tg = add(title, item::Group{"inline", "group"});
  item::Text sub = text("text", "H");
  sub.formatting = TextFormatting{false, false, false, true, ScriptPosition::Sub};
  add(tg, sub);
  add(title, text("text", "after the title"));
  add(std::nullopt, text("paragraph", ""));
  // Groups and lists nested past the exporter's nesting limit.
  NodeIndex deep = add(std::nullopt, item::Group{"section", "deep"});
  for (int i = 0; i < 70; ++i) {
    deep = add(deep, item::Group{"section", "deep"});
    add(deep, text("text", "level " + std::to_string(i)));
  }
  NodeIndex deep_list = add(std::nullopt, item::Group{"list", "list"});
  for (int i = 0; i < 40; ++i) {
    const NodeIndex item = add(deep_list, text("list_item", "item " + std::to_string(i)));
    deep_list = add(item, item::Group{"list", "list"});
  }
  // A removed node and a child index past the arena are not part of the page.
  const NodeIndex gone = add(std::nullopt, text("text", "removed"));
  tree.nodes[gone].removed = true;
  tree.nodes[list].children.push_back(static_cast<NodeIndex>(tree.nodes.size() + 5));
  EXPECT_TRUE(written_equals_exporter(tree, "hand-built tree"));
  tree.inline_spacing_done = true;
  EXPECT_TRUE(written_equals_exporter(tree, "hand-built tree, spacing done"));
}

TEST(MarkdownTreePage, WhatItLeavesToTheExporterGetsNoPage) {
  auto one = [](auto&& make) {
    ItemTree tree;
    make(tree);
    return md::markdown_tree_page(tree, kMarks).has_value();
  };
  item::Text para;
  para.label = "paragraph";
  para.text = "x";
  EXPECT_TRUE(one([&](ItemTree& t) { add_tree_node(t, std::nullopt, ContentLayer::Body, para); }));
  EXPECT_FALSE(one([&](ItemTree& t) { add_tree_node(t, std::nullopt, ContentLayer::Furniture, para); }));
  EXPECT_FALSE(one([&](ItemTree& t) {
    item::Text f = para;
    f.label = "formula";
    add_tree_node(t, std::nullopt, ContentLayer::Body, f);
  }));
  EXPECT_FALSE(one([](ItemTree& t) { add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{}); }));
  EXPECT_FALSE(one([](ItemTree& t) { add_tree_node(t, std::nullopt, ContentLayer::Body, item::Table{}); }));
  EXPECT_FALSE(one([&](ItemTree& t) {
    const NodeIndex n = add_tree_node(t, std::nullopt, ContentLayer::Body, para);
    t.nodes[n].footnotes.push_back(n);
  }));
  EXPECT_FALSE(one([&](ItemTree& t) {
    const NodeIndex cap = add_tree_node(t, std::nullopt, ContentLayer::Body, para);
    item::Code c;
    c.text = "x";
    c.captions.push_back(cap);
    add_tree_node(t, std::nullopt, ContentLayer::Body, c);
  }));
  EXPECT_FALSE(one([&](ItemTree& t) {  // one node reached twice
    const NodeIndex n = add_tree_node(t, std::nullopt, ContentLayer::Body, para);
    t.roots.push_back(n);
  }));
  EXPECT_FALSE(md::markdown_tree_page(ItemTree{}, HtmlRoundTripMarks{}));
}

}  // namespace
