// The Markdown item tree: headings and list items taking their text, line breaks, ordered
// numbering, inline groups and the spaces their pieces keep in the document JSON, pictures, tables
// with rich cells, and the raw HTML detour.
#include <gtest/gtest.h>

#include "base/json.h"
#include "md_test_util.h"
#include "vellith-core/json.h"

using namespace vellith;

namespace {

std::string tree_outline(const VellithDocument& d) {
  std::string out;
  if (!d.tree) return "(none)\n";
  const ItemTree& t = *d.tree;
  auto one = [&](NodeIndex n, int depth, auto& self) -> void {
    const TreeNode& tn = t.nodes[n];
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    if (const auto* x = std::get_if<item::Text>(&tn.item)) {
      out += x->label;
      if (x->level) out += std::to_string(*x->level);
      if (x->marker) out += "[" + x->marker->marker + (x->marker->enumerated ? "#" : "") + "]";
      out += ":" + x->text;
      if (x->formatting)
        out += std::string("{") + (x->formatting->bold ? "b" : "") + (x->formatting->italic ? "i" : "") +
               (x->formatting->strikethrough ? "s" : "") + "}";
      if (x->hyperlink) out += "<" + *x->hyperlink + ">";
    } else if (const auto* c = std::get_if<item::Code>(&tn.item)) {
      out += "code[" + c->language.value_or("") + "]:" + c->text;
    } else if (const auto* g = std::get_if<item::Group>(&tn.item)) {
      out += "group " + g->label + "/" + g->name;
    } else if (const auto* tab = std::get_if<item::Table>(&tn.item)) {
      out += "table:";
      for (std::size_t r = 0; r < tab->table.rows.size(); ++r) {
        if (r) out += "/";
        for (std::size_t k = 0; k < tab->table.rows[r].size(); ++k) out += (k ? "|" : "") + tab->table.rows[r][k];
      }
      out += " rich=" + std::to_string(tab->rich_cells.size());
    } else if (const auto* p = std::get_if<item::Picture>(&tn.item)) {
      out += std::string("picture") + (p->image ? "+img" : "");
    } else {
      out += "other";
    }
    out += "\n";
    for (NodeIndex ch : tn.children) self(ch, depth + 1, self);
  };
  for (NodeIndex r : t.roots) one(r, 0, one);
  return out;
}

std::string tree(std::string_view md) { return tree_outline(mdtest::md_doc(md)); }

TEST(MarkdownTree, HeadingsAndParagraphs) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"title", "# One", "title:One\n"},
      {"section header", "## Two", "section_header1:Two\n"},
      {"heading with emphasis", "# Plain *it*", "title:\n  group inline/group\n    text:Plain \n    text:it{i}\n"},
      {"soft break joins", "a\nb", "text:a b\n"},
      {"hard break joins", "a  \nb", "text:a\nb\n"},
      {"br joins", "a<br>b", "text:a\nb\n"},
      {"two paragraphs", "a\n\nb", "text:a\ntext:b\n"},
      {"display math", "$$x^2$$", "formula:x^2\n"},
      {"thematic break", "---", ""},
      {"link", "[x](https://e.org)", "text:x<https://e.org/>\n"},
      {"refused link", "[x](javascript:alert(1))", "text:x\n"},
      {"code language", "```python\nprint(1)\n```", "code[Python]:print(1)\n"},
      {"escaped ampersand", "a\\&b", "text:a&b\n"},
      {"reference ampersand", "a&amp;b", "text:a&b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.in), c.want) << c.name;
}

// The texts of the document JSON, in order, as "text" or "orig>text" where the two differ.
std::string json_texts(std::string_view md) {
  auto v = base::json::parse(document_to_json(mdtest::md_doc(md)));
  if (!v) return "(no json)";
  std::string out;
  const char* sep = "";
  for (const auto& t : v->find("texts")->as_array()) {
    const std::string& text = t.find("text")->as_string();
    const std::string& orig = t.find("orig")->as_string();
    out += sep + (orig == text ? text : orig + ">" + text);
    sep = "|";
  }
  return out;
}

TEST(MarkdownTree, InlinePiecesKeepTheirOwnSpacesInJson) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"emphasis at start", "*x* end", "x| end"},
      {"emphasis in the middle", "para *x* end", "para |x| end"},
      {"emphasis at end", "para *x*", "para |x"},
      {"strong at start", "**b** end", "b| end"},
      {"strong in the middle", "para **b** end", "para |b| end"},
      {"strong at end", "para **b**", "para |b"},
      {"code span at start", "`c` end", "c| end"},
      {"code span in the middle", "para `c` end", "para |c| end"},
      {"code span at end", "para `c`", "para |c"},
      {"link at start", "[l](https://e.org) end", "l| end"},
      {"link in the middle", "para [l](https://e.org) end", "para |l| end"},
      {"link at end", "para [l](https://e.org)", "para |l"},
      {"no space in the source", "**a**b", "a|b"},
      {"soft break before emphasis", "a\n*b*", "a| b"},
      {"heading with emphasis", "# Plain *it*", "|Plain |it"},
      {"rich table cell", "| h |\n|---|\n| **a** b |", "a| b"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_texts(c.in), c.want) << c.name;
}

TEST(MarkdownTree, Lists) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"ordered from 3", "3. a\n4. b", "group list/list\n  list_item[3.#]:a\n  list_item[4.#]:b\n"},
      {"empty item uses no number", "1. a\n2.\n3. c", "group list/list\n  list_item[1.#]:a\n  list_item[2.#]:c\n"},
      {"unordered", "- a\n- b", "group list/list\n  list_item[]:a\n  list_item[]:b\n"},
      {"inline code item", "- `x`", "group list/list\n  list_item[]:x\n"},
      {"image item", "- ![](p.png)", "group list/list\n  list_item[]:\n    picture\n"},
      {"nested", "- a\n  - b", "group list/list\n  list_item[]:a\n    group list/list\n      list_item[]:b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.in), c.want) << c.name;
}

TEST(MarkdownTree, PicturesAndCode) {
  EXPECT_EQ(tree("![alt](p.png)"), "picture\ntext:alt\n");
  EXPECT_EQ(tree("![alt](p.png \"Cap\")"), "picture\n  caption:Cap\ntext:alt\n");
  EXPECT_EQ(tree("`   `"), "code[]:\n");
}

TEST(MarkdownTree, Tables) {
  EXPECT_EQ(tree("| a | b | c |\n|---|---|---|\n| 1 | 2 |\n| 1 | 2 | 3 | 4 |"), "table:a|b|c/1|2|/1|2|3 rich=0\n");
  std::string bold = tree("| a |\n|---|\n| **b** |");
  EXPECT_EQ(bold,
            "table:a/b rich=1\n  group unspecified/rich_cell_group_0_0_1\n    group inline/group\n      text:b{b}\n");
  EXPECT_EQ(tree("| a |\n|---|\n| [](https://e.org) |"), "table:a/ rich=0\n");
  EXPECT_EQ(tree("| a |\n|---|\n| x<br>y |"), "table:a/x<br>y rich=0\n");
  EXPECT_EQ(tree("| a |\n|---|\n| $$x$$ |"), "table:a/$$x$$ rich=0\n");
}

TEST(MarkdownTree, RawHtmlDetour) {
  std::string got = tree("# T\n\nbefore\n\n<div><p>inside</p></div>\n\nafter");
  EXPECT_NE(got.find("inside"), std::string::npos) << got;
  EXPECT_LT(got.find("before"), got.find("inside")) << got;
  EXPECT_LT(got.find("inside"), got.find("after")) << got;
  EXPECT_EQ(got.find("VELLITH_DOC_MD_HTML_EXPORT"), std::string::npos) << got;
  // A code block that starts like the marker is still code: the marker is not guessable.
  std::string code = tree("<div>x</div>\n\n```\n#_#_VELLITH_DOC_MD_HTML_EXPORT_START_#_#\n```\n");
  EXPECT_NE(code.find("(none)"), 0u) << code;
}

// A raw block that holds only a comment, a processing instruction or a declaration is still a
// raw block: the whole tree comes back through the HTML walk, as it does for an empty element,
// while the flat list gets nothing from it.
TEST(MarkdownTree, MarkupOnlyRawBlocksStillTakeTheHtmlWalk) {
  const std::string body = "# T\n\n## S\n\npara\n\n- a\n- b\n";
  const std::string plain = tree(body);
  EXPECT_EQ(plain, "title:T\nsection_header1:S\ntext:para\ngroup list/list\n  list_item[]:a\n  list_item[]:b\n");
  const std::string walked = tree(body + "\n<div></div>\n");
  EXPECT_EQ(walked,
            "title:T\n  section_header1:S\n    text:para\n    group list/list\n      list_item[]:a\n      "
            "list_item[]:b\n");
  const std::string plain_flat = mdtest::flat(body);
  for (std::string_view raw : {"<!-- note -->", "<!-- one -->\n<!-- two -->", "<?note x?>", "<!DOCTYPE html>"}) {
    std::string doc = body + "\n" + std::string(raw) + "\n";
    EXPECT_EQ(tree(doc), walked) << raw;
    EXPECT_EQ(mdtest::flat(doc), plain_flat) << raw;
  }
}

TEST(MarkdownTree, DeepRawHtmlKeepsTheMarkdownTree) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div>";
  auto doc = mdtest::md_doc("# Head\n\n" + html + "x\n");
  ASSERT_TRUE(doc.tree);
  std::string got = tree_outline(doc);
  EXPECT_EQ(got.rfind("title:Head\n", 0), 0u) << got.substr(0, 200);
  // The raw block is a code item of its HTML as written, without the conversion's markers.
  EXPECT_NE(got.find("\ncode[]:<div><div>"), std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.find("VELLITH_DOC_MD_HTML_EXPORT"), std::string::npos) << got.substr(0, 200);
  std::size_t notices = 0;
  for (const auto& w : doc.warnings)
    if (w.message.find("nested deeper than") != std::string::npos) ++notices;
  EXPECT_EQ(notices, 1u);
}

// Counts what it is asked and gives an image for "p.png" only.
class CountingResolver final : public ImageResolver {
 public:
  std::optional<PictureImage> resolve_image(std::string_view source) override {
    ++asked;
    if (source != "p.png") return std::nullopt;
    PictureImage img;
    img.mimetype = "image/png";
    img.width = img.height = 1;
    return img;
  }
  int asked = 0;
};

// Pictures keep the image the source resolved whichever way the tree comes back (through the
// page, or kept when the raw HTML is too deep), and the source is asked once per picture.
TEST(MarkdownTree, PicturesAreResolvedOncePerForm) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  const struct {
    std::string name, raw;
  } cases[] = {{"no raw HTML", ""}, {"raw HTML", "<div>x</div>\n"}, {"raw HTML too deep", deep + "x\n"}};
  for (const auto& c : cases) {
    CountingResolver r;
    auto doc = markdown_text_document({}, "t", "![a](p.png) ![b](q.png)\n\n" + c.raw, r);
    const std::string got = tree_outline(doc);
    EXPECT_EQ(r.asked, 2) << c.name;
    EXPECT_NE(got.find("picture+img"), std::string::npos) << c.name << "\n" << got.substr(0, 300);
    const auto first = got.find("picture");
    EXPECT_EQ(got.find("picture+img", first + 1), std::string::npos) << c.name << "\n" << got.substr(0, 300);
  }
}

TEST(MarkdownTree, DeepNesting) {
  auto q = mdtest::md_doc(std::string(100000, '>') + " x\n");
  ASSERT_TRUE(q.tree);
  auto e = mdtest::md_doc(std::string(30000, '*') + "a" + std::string(30000, '*'));
  ASSERT_TRUE(e.tree);
}

}  // namespace

namespace {

// Reading only the tree leaves the flat blocks out and writes the same document JSON with the
// same notices, raw HTML at the nesting limit and containers nested past the walk's own limit
// included.
TEST(MarkdownTree, TreeOnlyReadsWriteTheSameJson) {
  std::string deep_html;
  for (int i = 0; i < 2100; ++i) deep_html += "<div>";
  std::string deep_quotes;
  for (int i = 0; i < 60; ++i) deep_quotes += "> ";
  struct Case {
    const char* name;
    std::string md;
    bool flat_left_out;
  };
  const std::vector<Case> cases = {
      {"plain blocks", "# T\n\npara *e* `c` www.e.org\n\n- a\n- b\n\n| x | y |\n|---|---|\n| 1 | 2 |\n", true},
      {"raw HTML", "# T\n\n<div>\n<p>raw <b>x</b></p>\n</div>\n\ntext\n", true},
      {"raw HTML at the limit", "# T\n\n" + deep_html + "x\n\n<p>ok</p>\n", true},
      {"raw HTML in a list", "- a\n\n  <section>s</section>\n- b\n", true},
      {"containers past half the walk's limit", deep_quotes + "<div>d</div>\n\ntext\n", false},
  };
  bool saw_source_blocks = false;
  for (const auto& c : cases) {
    md::MdOptions tree_only;
    tree_only.tree_only = true;
    const VellithDocument full = mdtest::md_doc(c.md), part = mdtest::md_doc(c.md, tree_only);
    EXPECT_EQ(document_to_json(part), document_to_json(full)) << c.name;
    ASSERT_EQ(part.warnings.size(), full.warnings.size()) << c.name;
    for (std::size_t i = 0; i < full.warnings.size(); ++i)
      EXPECT_EQ(part.warnings[i].message, full.warnings[i].message) << c.name;
    EXPECT_EQ(part.nodes.empty(), c.flat_left_out) << c.name;
    EXPECT_FALSE(full.nodes.empty()) << c.name;
    // Without source blocks as well: the same JSON again, and a tree that holds none.
    md::MdOptions bare = tree_only;
    bare.source_blocks = false;
    const VellithDocument blockless = mdtest::md_doc(c.md, bare);
    EXPECT_EQ(document_to_json(blockless), document_to_json(full)) << c.name;
    ASSERT_TRUE(full.tree && blockless.tree) << c.name;
    EXPECT_TRUE(blockless.tree->elements.empty() && blockless.tree->tags.empty()) << c.name;
    saw_source_blocks = saw_source_blocks || !full.tree->elements.empty();
  }
  EXPECT_TRUE(saw_source_blocks);  // the raw HTML's page gives them when they are asked for
}

}  // namespace
