// The direct tree of a rendered page: whenever it answers, it must equal the HTML parser's tree of
// the same text, node by node; pages that need the parser's repair rules are declined.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/mediawiki/page_dom.h"

namespace {

using vellith::html::Dom;
using vellith::mediawiki::read_page_dom;
using vellith::mediawiki::read_rendered_page_dom;
using vellith::mediawiki::RenderedBody;
using wtest::describe_dom;

std::string page(std::string_view body) { return "<html><body>" + std::string(body) + "</body></html>"; }

// True when the direct tree answered; it is then checked against the parser's.
bool direct_equals_parser(const std::string& html, const std::string& what) {
  auto direct = read_page_dom(html, 2000);
  if (!direct) return false;
  EXPECT_EQ(describe_dom(*direct), describe_dom(vellith::html::parse_html_dom(html))) << what;
  return true;
}

TEST(WikiPageDom, PlainNestingIsReadDirectly) {
  const char* bodies[] = {
      "",
      "<p>a</p>",
      "<p>a &amp; b &lt;c&gt; &quot;d&quot; &#x27;e&#39;</p>",
      "<h2>T</h2><p>x <b>y</b> <i>z</i></p><pre>  code\nmore</pre>",
      "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul>",
      "<dl><dt>term</dt><dd>definition</dd></dl>",
      "<table><tr><th>k</th><td colspan=\"2\">v</td></tr><tr><td>w</td></tr></table>",
      "<table><caption>cap</caption><tbody><tr><td>x</td></tr></tbody></table>",
      "<table><tr><td><table><tr><td>inner</td></tr></table></td></tr></table>",
      "<figure><img alt=\"Cat &amp; dog.jpg\"><figcaption>a <a href=\"/wiki/X\">cat</a></figcaption></figure>",
      "<p>x<br>y<wbr>z<sup>[1]</sup><span data-math-tex=\"a&lt;b\">a&lt;b</span></p>",
      "<div><p>in a div</p><hr><blockquote>q</blockquote></div>",
      "<ul><li><p>para in item</p></li></ul>",
      "<p><small><small><code>deep</code></small></small></p>",
      "<p>\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80</p>",
      "<p>tab\tform\ffeed \xC2\xA0 \xEF\xBB\xBF \xEF\xBF\xBD \xF0\x9F\xBF\xBD</p>",  // no-break space, BOM
      "<a href=\"x\"><div>block in anchor</div></a>",
      "<pre> leading space</pre>",
      // Attribute values: plain runs around references and characters of every width.
      "<p><a href=\"http://h/a?b=1&amp;c=2 \xC3\xA9\xC2\xA0x&quot;\">t</a></p>",
      "<figure><img alt=\"\xEF\xBB\xBF\xF0\x9F\x98\x80 tab\tx&#x27;\xE2\x82\xAC\"></figure>",
      "<table><tr><td colspan=\"2\" rowspan=\"3\">v</td></tr></table>",
  };
  for (const char* b : bodies) EXPECT_TRUE(direct_equals_parser(page(b), b)) << b;
}

TEST(WikiPageDom, RepairsAreLeftToTheParser) {
  const char* bodies[] = {
      "<p>a<div>b</div></p>",  // a block start closes the paragraph
      "<p>a<table><tr><td>x</td></tr></table></p>",
      "<p>a<hr>b</p>",
      "<h2>a<h3>b</h3></h2>",           // a heading right inside a heading
      "<ul><li>a<li>b</li></li></ul>",  // the item walk closes the open item
      "<ul><li><div><li>through a div</li></div></li></ul>",
      "<dl><dd>a<dt>b</dt></dd></dl>",
      "<pre>\nfirst line</pre>",               // the parser drops this line feed
      "<p><a href=\"x\x01y\">t</a></p>",       // a control in an attribute
      "<p><a href=\"ab\xC2\x85y\">t</a></p>",  // a C1 control, which the parser replaces
      "<figure><img alt=\"abc\xEF\xBF\xBE"
      "z\"></figure>",  // a noncharacter, likewise
      "<a href=\"x\"><a href=\"y\">z</a></a>",
      "<p><s><s><s><s>x</s></s></s></s></p>",
      "<table>text<tr><td>x</td></tr></table>",  // foster parenting
      "<table><tr><b>x</b></tr></table>",
      "<p>a<td>cell outside a table</td></p>",
      "<table><tr><td>a</td></tr><caption>late</caption></table>",
      "<b>a<i>b</b>c</i>",  // an end tag that is not the current element's
      "<p>unclosed",
      "<p>a &nbsp; b</p>",  // a reference the renderer does not write
      "<p>a &amp b</p>",
      "<p>a\rb</p>",
      "<p>a\x01"
      "b</p>",
      "<p>\xC2\x80 \xC2\x9F</p>",  // C1 controls and noncharacters become U+FFFD
      "<p>\xEF\xB7\x90</p>",
      "<p>\xEF\xBF\xBE</p>",
      "<p>\xF0\x9F\xBF\xBF</p>",
      "<p title=\"\xC2\x85\">x</p>",
      "<p>a\x7F"
      "b</p>",
      "<p>\xC3(</p>",  // invalid UTF-8
      "<p class='x'>single quotes</p>",
      "<img alt=\"x\"/>",
      "<p><!-- comment --></p>",
      "<font>not a renderer tag</font>",
  };
  for (const char* b : bodies) {
    std::string html = page(b);
    EXPECT_FALSE(read_page_dom(html, 2000)) << b;
  }
  std::string nul = page(std::string_view("<p>a\0b</p>", 10));
  EXPECT_FALSE(read_page_dom(nul, 2000));
  // Not the renderer's frame at all.
  EXPECT_FALSE(read_page_dom("<p>x</p>", 2000));
  EXPECT_FALSE(read_page_dom("<html><body><p>x</p></body>", 2000));
}

TEST(WikiPageDom, NestingLimitIsLeftToTheReader) {
  std::string body;
  for (int i = 0; i < 5; ++i) body += "<div>";
  body += "x";
  for (int i = 0; i < 5; ++i) body += "</div>";
  // The text sits at depth 8, the body at 2: seven levels counted from the body.
  EXPECT_TRUE(read_page_dom(page(body), 7));
  EXPECT_FALSE(read_page_dom(page(body), 6));
  EXPECT_FALSE(read_page_dom(page(""), 0));
}

// Rendered pages of the constructs the renderer writes, through both readers.
TEST(WikiPageDom, RenderedPagesMatchTheParser) {
  const char* texts[] = {
      "plain '''bold''' and ''italic'' and '''''both''''' text\n\nnext paragraph",
      "== Heading ==\ntext\n=== Sub ===\n more\n pre",
      "* a\n*# b\n* c\n; term : def\n: indent",
      "{| class=\"wikitable\"\n|+ Caption\n! h1 !! h2\n|-\n| a || b\n|-\n| colspan=\"2\" | c\n|}",
      "[[Link|text]] [[Page#Part]] [http://example.org site] [[File:Cat.jpg|thumb|A ''cat'']]",
      "a<ref>note</ref> b<ref name=\"n\">named</ref>\n<references/>",
      "<math>x < y</math> <code>c</code> <small>s</small> <div>block</div> <span>s</span>",
      "'''bold ''both''' italic''\n* '''item''' text",
      "{{Infobox thing|name=Thing|size=3}}\nbody",
      "<pre>\nline</pre>",
      "&amp; &copy; &#x41; &#13; &nbsp;",
  };
  for (const char* t : texts) {
    std::string body = wtest::body_of(t);
    ASSERT_FALSE(body.starts_with("error")) << t;
    direct_equals_parser(page(body), t);
  }
}

// The page as text, with its emphasis balanced when the body asks for it, and the tree read from
// the body itself: whenever that tree answers, it is the parser's tree of the text; and it answers
// wherever the direct reader of the text does. True when it answered.
bool body_tree_equals_text_path(std::string_view heading, const RenderedBody& body, bool keep_bold, bool keep_italic,
                                const std::string& what) {
  const std::string text =
      body.emphasis ? vellith::mediawiki::balance_emphasis(body.html, keep_bold, keep_italic) : body.html;
  const std::string html = "<html><body>" + std::string(heading) + text + "</body></html>";
  auto from_body = read_rendered_page_dom(heading, body, keep_bold, keep_italic, 2000);
  EXPECT_EQ(from_body.has_value(), read_page_dom(html, 2000).has_value()) << what << "\n" << html;
  if (!from_body) return false;
  EXPECT_EQ(describe_dom(*from_body), describe_dom(vellith::html::parse_html_dom(html))) << what << "\n" << html;
  return true;
}

// Bodies as the renderer might leave them before balancing, read as their balanced text reads.
TEST(WikiPageDom, BalancedBodiesReadAsTheirBalancedText) {
  struct Case {
    const char* body;
    bool answers;  // whether the tree is read from the body itself, all emphasis kept
  };
  const Case cases[] = {
      {"<p>a <b>b</b> c</p>", true},
      {"<p><b>a<i>b</b>c</i></p>", true},  // misnested: balanced into runs
      {"<p><i>a <b>b</b> c</i></p>", true},
      {"<p><b>a</p><p>b</b></p>", true},  // across blocks
      {"<p><b> </b>x<b> y </b> z</p>", true},
      {"<p>a<b>\xC2\xA0\xE3\x80\x80</b>b</p>", true},  // white space beyond ASCII
      {"<p><b>a &amp; b</b>&lt;<i>&quot;</i></p>", true},
      {"<p><b><a href=\"x\">link</a> after</b></p>", true},
      {"<ul><li><b>one</li><li>two</b></li></ul>", true},
      {"<p><B>upper</B> <I>case</i></p>", true},
      {"<p><b class=\"x\">attributes</b></p>", true},
      {"<p></b>closed first<b>x</b></p>", true},
      {"<p><b><b>twice</b> once</b></p>", true},
      {"<pre><b>x</b>\ny</pre>", true},
      {"<pre> </pre>", true},
      {"<table><tr><td><i>cell</i></td></tr></table>", true},
      {"<p><b>unclosed</p>", true},
      {"<h2><i>head</i></h2><p><i>text</i></p>", true},
      // Declined as the text reader declines them.
      {"<pre><b>\n</b>x</pre>", false},  // the line feed right after <pre>
      {"<pre>\n<b>x</b></pre>", false},
      {"<p><b>a &nbsp; b</b></p>", false},
      {"<p><b>a & b</b></p>", false},
      {"<p><b>a < b</b></p>", false},
      {"<p><b>x</b><font>y</font></p>", false},
      {"<p><b>x\x01</b></p>", false},
      {"<p><b>x</b><div>y</div></p>", false},
  };
  for (const Case& c : cases)
    for (int keep = 0; keep < 4; ++keep) {
      RenderedBody body{c.body, true};
      const bool answered = body_tree_equals_text_path("", body, keep & 1, keep & 2, c.body);
      if (keep == 3) {
        EXPECT_EQ(answered, c.answers) << c.body;
      }
    }
}

// Tags the balancing cuts at their first '>' where the text reader reads further: the tree is
// left to the text path, which still reads these pages.
TEST(WikiPageDom, TagsCutByTheBalancingAreLeftToTheText) {
  const char* bodies[] = {
      "<p><b>x</b> <a href=\"a>b\">t</a></p>",
      "<p><b>x</b></p  >",
  };
  for (const char* b : bodies) {
    RenderedBody body{b, true};
    EXPECT_FALSE(read_rendered_page_dom("", body, true, true, 2000)) << b;
  }
}

// A page of wikitext made of the constructs the renderer knows, picked by a fixed sequence.
std::string generated_page(std::uint32_t seed) {
  static const char* const kPieces[] = {
      "plain words",
      "'''bold'''",
      "''italic''",
      "'''''both'''''",
      "'''open bold",
      "''open italic",
      "''' ''",
      " ",
      "  ",
      "\n",
      "\n\n",
      "\n* item",
      "\n*# nested",
      "\n# number",
      "\n; term : def",
      "\n: indent",
      "\n== Heading ==\n",
      "\n=== ''Sub'' ===\n",
      "\n pre line",
      "\n----\n",
      "[[Link]]",
      "[[Page|'''shown''']]",
      "[[File:Cat.jpg|thumb|A ''cat'']]",
      "[http://example.org/a?b=1&c=2 site]",
      "http://example.org/x",
      "<ref>a '''note'''</ref>",
      "<ref name=\"n\"/>",
      "\n<references/>\n",
      "{{lang|de|''Wort''}}",
      "{{Infobox x|name='''N'''|size=3}}",
      "<b>tag bold</b>",
      "<i>tag italic",
      "</i>",
      "<small>s</small>",
      "<code>c</code>",
      "<span>sp</span>",
      "<div>block ''x''</div>",
      "<pre>\n kept</pre>",
      "<math>x<y</math>",
      "&amp;",
      "&lt;",
      "&copy;",
      "&#x41;",
      "&nbsp;",
      "a < b > c & d",
      "\xC3\xA4\xE2\x82\xAC",
      "\xC2\xA0",
      "\xE3\x80\x80",
      "\t",
      "\n{|\n! h\n|-\n| ''c'' || '''d'''\n|}\n",
      "<br>",
      "<s>struck</s>",
      "<u>under</u>",
      "<sup>up</sup>",
      "<blockquote>q</blockquote>",
  };
  constexpr std::size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::string page;
  const std::uint32_t n = 4 + next() % 40;
  for (std::uint32_t i = 0; i < n; ++i) page += kPieces[next() % kCount];
  return page;
}

// Rendered pages, the fixtures above and generated ones, with and without a heading and with each
// emphasis kept or dropped: the tree read from the body is the tree of the page as text.
TEST(WikiPageDom, RenderedBodiesReadAsTheirPageText) {
  std::vector<std::string> texts = {
      "plain '''bold''' and ''italic'' and '''''both''''' text\n\nnext paragraph",
      "'''bold ''both''' italic''\n* '''item''' text",
      "'''a''' '''b''' ''' ''' ''c'' \n\n''' unclosed\n\nnext",
      "== '''Heading''' ==\n''' ''\n <b>pre</b>",
      "{| class=\"wikitable\"\n|+ ''Caption''\n! '''h1''' !! h2\n|-\n| a || b\n|}",
      "a<ref>''note''</ref> b\n<references/>",
  };
  for (std::uint32_t seed = 0; seed < 400; ++seed) texts.push_back(generated_page(seed));
  std::size_t answered = 0, pages = 0;
  for (const std::string& t : texts)
    for (int keep = 0; keep < 4; ++keep) {
      wtest::BodyOptions o;
      o.keep_bold = keep & 1;
      o.keep_italic = keep & 2;
      o.mode = static_cast<vellith::mediawiki::ReferenceMode>(keep % 3);
      auto body = wtest::rendered_of(t, o);
      if (!body) continue;
      for (std::string_view heading : {"", "<h1>Title &amp; more</h1>"}) {
        ++pages;
        answered += body_tree_equals_text_path(heading, *body, o.keep_bold, o.keep_italic, t);
      }
    }
  // Had no page been read from its body, nothing would have been compared.
  EXPECT_GT(answered, pages / 4);
}

}  // namespace
