// The direct tree of the pages the raw HTML detour reads: whenever it answers, it must equal the
// HTML parser's tree of the same text, node by node (the exporter's frame and head, either
// quote, comments, closing slashes on void elements); anything the parser would repair or
// rewrite is declined.
#include <gtest/gtest.h>

#include <string>

#include "../support/dom_describe.h"
#include "md_test_util.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/html_direct.h"
#include "vellith/backend/html_dom.h"

using namespace vellith;
using dom_test::describe_dom;

namespace {

const html::DirectSyntax kPage{true, true, true};

// The exporter's frame around a body, as it writes it.
std::string frame(std::string_view body) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\"/>\n<title>T &amp; U</title>\n"
         "<meta name=\"generator\" content=\"x\"/>\n<style>\n  p { color: #333; }\n  a > b {}\n</style>\n"
         "</head>\n<body>\n<div class='page'>\n" +
         std::string(body) + "\n</div>\n</body>\n</html>";
}

// True when the direct tree answered; it is then checked against the parser's.
bool direct_equals_parser(const std::string& page, const std::string& what, const html::DirectSyntax& syntax = kPage) {
  auto direct = html::read_direct_dom(page, 2000, syntax);
  if (!direct) return false;
  EXPECT_EQ(describe_dom(*direct), describe_dom(html::parse_html_dom(page))) << what;
  return true;
}

TEST(HtmlDirect, FramesAreReadAsTheParserPlacesThem) {
  const char* pages[] = {
      "<html><body></body></html>",
      "<html><body>x</body></html>",
      "<!DOCTYPE html><html><body><p>x</p></body></html>",
      "<!DOCTYPE html>\n\n<html>\n \t<head></head><body></body></html>",
      "<html><head>\n</head>\n<body>\n</body>\n</html>\n",
      "<html><head><title></title><style></style></head><body>a</body></html>",
      "<html><head><title>a &lt;b&gt; &quot;c&quot;</title></head><body></body></html>",
      "<html><head><meta charset=\"UTF-8\"><meta name=\"a\" content='b'/></head><body></body></html>",
      "<html><body><p>last</p>\n</body>\n</html>\n\n",
      "<html><body><p>a</p>text at the end</body> </html> ",
      "<html><body>\n</body></html>",
  };
  for (const char* p : pages) EXPECT_TRUE(direct_equals_parser(p, p)) << p;
  EXPECT_TRUE(direct_equals_parser(frame("<p>x</p>"), "exporter frame"));
}

TEST(HtmlDirect, PageSyntaxIsReadAsTheParserReadsIt) {
  struct Case {
    const char* body;
    bool plain;  // also taken with no extra syntax
  };
  const Case cases[] = {
      {"<p>plain</p>", true},
      {"<span class='inline-group'>a <code>b</code></span>", false},
      {"<li style=\"list-style-type: '1. ';\">x</li>", true},
      {"<p title='say \"hi\" &amp; &#x27;bye&#39;'>q</p>", false},
      {"<!-- END TESTS -->", false},
      {"<p>a<!-- in a paragraph -->b</p>", false},
      {"<!---->", false},
      {"<!-- a - b <!- c -->", false},
      {"<!-- a -- b -->", false},  // the comment's text as written, up to the first "-->"
      {"<!-- a --->", false},
      {"<!-- a ---->", false},
      {"<!-- <!-- x -->", false},
      {"<!-- YAML\nchanges:\n  - version: v2\n    flag `--enable-x`\n-->", false},
      {"<table><!-- c --><tr><td>x</td></tr></table>", false},
      {"<p>a<br/>b<br />c<img src=\"x.png\" alt='y'/></p><hr/>", false},
      {"<p>a<br>b</p>", true},
      {"<details><summary>More</summary><p>in <em>it</em> <strong>all</strong></p></details>", true},
      {"<ol>\n<li>\n<span class='inline-group'>a</span>\n</li>\n</ol>", false},
      {"<pre><code class=\"language-c\">int x = 1 &lt; 2;\n</code></pre>", true},
      {"<figure><img src=\"a.png\"><figcaption><div class=\"caption\">c</div></figcaption></figure>", true},
      {"<table><tbody><tr><th>h</th><td colspan=\"2\">v</td></tr></tbody></table>", true},
      {"<table>\n  <tr>\n    <th>h</th>\n  </tr>\n <tr><td>v</td> </tr>\n</table>", true},  // whitespace stays
      {"<table>\n<thead>\n<tr>\t<th>h</th></tr>\n</thead>\n<tbody> \n</tbody></table>", true},
      {"<details><Summary>Upper</Summary><P>case</p></details>", true},
      // The phrase and formatting names from the first letter of the vocabulary to the last.
      {"<p><abbr>a</abbr> <b>b</b> <big>c</big> <cite>d</cite> <del>e</del> <i>f</i> <ins>g</ins> <kbd>h</kbd> "
       "<mark>i</mark> <q>j</q> <s>k</s> <samp>l</samp> <small>m</small> <strike>n</strike> <sub>o</sub> "
       "<sup>p</sup> <tt>q</tt> <u>r</u> <VAR>s</VAR> t<wbr>u</p>",
       true},
  };
  for (const Case& c : cases) {
    const std::string page = frame(c.body);
    EXPECT_TRUE(direct_equals_parser(page, c.body)) << c.body;
    const std::string plain = "<html><body>" + std::string(c.body) + "</body></html>";
    EXPECT_EQ(html::read_direct_dom(plain, 2000).has_value(), c.plain) << c.body;
  }
}

TEST(HtmlDirect, WhatThePageSyntaxWouldChangeIsLeftToTheParser) {
  const char* bodies[] = {
      "<!-->",  // comments that end at once, or whose text the parser changes
      "<!--->",
      "<!-- a --!> b -->",
      "<!-- a --!>",
      "<!-- a --!>",
      "<!-- unterminated",
      "<!-- a\rb -->",
      "<!- not a comment ->",
      "<div/>",  // a slash does not close an element that is not void
      "<p/>x",
      "<br / >",
      "<p class='x>y</p>",
      "<p class=x>y</p>",
      "<p class='a' class='b'>y</p>",
      "<p>a</p></body><p>b",                      // content past the body's end
      "<table>\n x <tr><td>v</td></tr></table>",  // text in a table is moved before it
      "<table><tr> x <td>v</td></tr></table>",
      "<p ID=\"x\">upper-case attribute</p>",
      "<p>a &nbsp; b</p>",
      "<pre>\nfirst line</pre>",
      "<p><div>x</div></p>",
      "<p>a\xFF b</p>",  // bytes that are not UTF-8, unless the caller has checked them
      "<p>cut \xC3</p>",
      "<article>x</article>",  // names outside the writers' vocabulary, beside ones inside it
      "<bdi>x</bdi>",
      "<h7>x</h7>",
      "<wbrx>",
      "<zz>x</zz>",
      "<x-y>z</x-y>",
  };
  for (const char* b : bodies) EXPECT_FALSE(html::read_direct_dom(frame(b), 2000, kPage)) << b;

  const char* pages[] = {
      "<!doctype html><html><body></body></html>",  // the doctype as the exporter writes it only
      "<html><head><link rel=\"x\"></head><body></body></html>",
      "<html><head><script>x</script></head><body></body></html>",
      "<html><head><title>a<b</title></head><body></body></html>",
      "<html><head><title>a &nbsp; b</title></head><body></body></html>",
      "<html><head><style>a { b: c }</style >x</head><body></body></html>",
      "<html><head><style>\x01</style></head><body></body></html>",
      "<html><head>x</head><body></body></html>",
      "<html><body class=\"x\"></body></html>",
      "<html><body></body></html>x",
      "<html><body></body><p>after</p></html>",
      "<html><body></body></html><!-- after -->",
      "<html><body><div></body></html>",
      "<html><body>",
      "<body></body>",
      "x<html><body></body></html>",
  };
  for (const char* p : pages) EXPECT_FALSE(html::read_direct_dom(p, 2000, kPage)) << p;
}

TEST(HtmlDirect, NestingLimitIsLeftToTheReader) {
  std::string body;
  for (int i = 0; i < 5; ++i) body += "<div>";
  body += "<!--c-->";
  for (int i = 0; i < 5; ++i) body += "</div>";
  const std::string page = "<html><body>" + body + "</body></html>";
  // The comment sits at depth 8, the body at 2: seven levels counted from the body.
  EXPECT_TRUE(html::read_direct_dom(page, 7, kPage));
  EXPECT_FALSE(html::read_direct_dom(page, 6, kPage));
}

// The pages the exporter writes for Markdown documents of every construct the Markdown reader
// makes, through both readers. Raw HTML blocks are left out: their page is the detour's own,
// whose output the reader tests check.
TEST(HtmlDirect, ExportedMarkdownPagesMatchTheParser) {
  const char* sources[] = {
      "# Title\n\nplain *em* **strong** ~~struck~~ `code` text\n\n## Sub\n\nmore",
      "- a\n- b\n  - nested\n\n1. one\n2. two\n\n3) three",
      "```python\ndef f():\n    return 1 < 2\n```\n\n    indented code\n",
      "| a | b |\n|---|:-:|\n| 1 | *2* |\n| [x](http://e.org) | `y` |",
      "[link](http://example.org/?a=1&b=2 \"title\") <http://auto.org> ![pic](missing.png)",
      "> quoted\n> > twice\n\n---\n\ntext with $x^2$ and $y$",
      "line one  \nline two\\\nline three",
      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 & < > \" '",
      "- [ ] task\n- [x] done\n\nTerm\n: not a definition",
  };
  for (const char* md : sources) {
    VellithDocument doc = mdtest::md_doc(md);
    ASSERT_TRUE(doc.tree) << md;
    const std::string page = export_html(doc, std::nullopt);
    EXPECT_TRUE(direct_equals_parser(page, md)) << md << "\n" << page;
  }
  // A formula is written as MathML, whose foreign elements the direct reader does not know.
  VellithDocument doc = mdtest::md_doc("$$\na + b\n$$");
  ASSERT_TRUE(doc.tree);
  const std::string page = export_html(doc, std::nullopt);
  ASSERT_NE(page.find("<math"), std::string::npos);
  EXPECT_FALSE(html::read_direct_dom(page, 2000, kPage));
}

}  // namespace
