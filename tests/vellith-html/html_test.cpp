// Decoding, the nesting guard, the flat text of over-deep pages, the selector matcher and trees
// built without the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"
#include "vellith-core/json.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/html_text.h"

using namespace vellith;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string nested(const std::string& tag, int n, const std::string& inner = "") {
  std::string s = "<html><body>";
  for (int i = 0; i < n; ++i) s += "<" + tag + ">";
  s += inner;
  for (int i = 0; i < n; ++i) s += "</" + tag + ">";
  return s + "</body></html>";
}

struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (value) {
      setenv("VELLITH_MAX_HTML_DEPTH", value, 1);
    } else {
      unsetenv("VELLITH_MAX_HTML_DEPTH");
    }
  }
  ~EnvGuard() { unsetenv("VELLITH_MAX_HTML_DEPTH"); }
};

// Every node's fields, children and attributes as one text, to compare trees built two ways.
std::string describe(const html::Dom& dom) {
  std::string out;
  for (std::size_t i = 0; i < dom.nodes.size(); ++i) {
    const html::Node& n = dom.nodes[i];
    out += std::to_string(i) + " k" + std::to_string(static_cast<int>(n.kind)) + " <" + std::string(n.name) + ">";
    for (const html::Attr& a : n.attrs) out += " " + std::string(a.name) + "=[" + std::string(a.value) + "]";
    out += " [" + std::string(n.text) + "] p" + std::to_string(n.parent) + " e" + std::to_string(n.subtree_end) + " d" +
           std::to_string(n.depth) + " c";
    for (std::uint32_t c : n.children) out += std::to_string(c) + ",";
    out += "\n";
  }
  return out;
}

// Builds the tree of "<html><head></head><body>" + body + "</body></html>" from a list of steps:
// "<name a=v b=w" opens an element with its attributes, "/" closes, "#text" adds a text and
// "!text" a comment.
html::Dom build(const std::vector<std::string>& steps) {
  html::DomBuilder b(4);
  b.open("html");
  b.open("head");
  b.close();
  b.open("body");
  for (const std::string& step : steps) {
    const std::string_view rest = std::string_view(step).substr(1);
    if (step == "/") {
      b.close();
    } else if (step[0] == '#') {
      b.text(rest);
    } else if (step[0] == '!') {
      b.comment(rest);
    } else {
      std::size_t at = rest.find(' ');
      b.open(rest.substr(0, at));
      while (at != std::string_view::npos) {
        const std::size_t from = at + 1, eq = rest.find('=', from);
        at = rest.find(' ', eq);
        b.attr(rest.substr(from, eq - from), rest.substr(eq + 1, at == std::string_view::npos ? at : at - eq - 1));
      }
    }
  }
  return b.finish();  // closes body and html
}
}  // namespace

TEST(HtmlDomBuilder, BuiltTreesEqualParsedTrees) {
  struct Case {
    std::string html;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"", {}},
      {"<p>a</p>", {"<p", "#a", "/"}},
      {"<h2 id=x>T</h2><p>x <b>y</b> z</p>", {"<h2 id=x", "#T", "/", "<p", "#x ", "<b", "#y", "/", "# z", "/"}},
      {"<ul><li>a<ol><li>b</li></ol></li><li class=cd>c</li></ul>",
       {"<ul", "<li", "#a", "<ol", "<li", "#b", "/", "/", "/", "<li class=cd", "#c", "/", "/"}},
      {"<table><tbody><tr><th>k</th><td colspan=2 rowspan=3>v</td></tr></tbody></table>",
       {"<table", "<tbody", "<tr", "<th", "#k", "/", "<td colspan=2 rowspan=3", "#v", "/", "/", "/", "/"}},
      {"<figure><img alt=cat src=a.png><figcaption>a <a href=/x>cat</a></figcaption></figure>",
       {"<figure", "<img alt=cat src=a.png", "/", "<figcaption", "#a ", "<a href=/x", "#cat", "/", "/", "/"}},
      {"<pre>  code\nmore</pre><p>x<br>y<!--note--></p>",
       {"<pre", "#  code\nmore", "/", "<p", "#x", "<br", "/", "#y", "!note", "/"}},
      // Elements left open are closed by finish.
      {"<div><p>open", {"<div", "<p", "#open"}},
  };
  for (const Case& c : cases) {
    // The builder copies what it is given: the steps' strings are overwritten before the tree
    // is read.
    std::vector<std::string> steps = c.steps;
    html::Dom built = build(steps);
    for (std::string& s : steps) s.assign(s.size(), '?');
    html::Dom parsed = html::parse_html_dom(c.html);
    EXPECT_EQ(describe(built), describe(parsed)) << c.html;
    // Both walk to the same document.
    EmptyImageResolver none;
    const HtmlSwitches sw{true, false};
    EXPECT_EQ(document_to_json(html_convert_dom("t", built, none, sw)),
              document_to_json(html_convert("t", c.html, none, sw)))
        << c.html;
    // The built tree moves with its views intact.
    html::Dom moved = std::move(built);
    EXPECT_EQ(describe(moved), describe(parsed)) << c.html;
  }
}

TEST(HtmlDomBuilder, LongTextsAndManyNodes) {
  // A text longer than one block of the tree's memory, and more nodes than the builder was told
  // to expect.
  const std::string long_text(300 * 1024, 'x');
  std::string html;
  std::vector<std::string> steps;
  for (int i = 0; i < 2000; ++i) {
    html += "<p class=k" + std::to_string(i) + ">" + std::to_string(i) + "</p>";
    steps.insert(steps.end(), {"<p class=k" + std::to_string(i), "#" + std::to_string(i), "/"});
  }
  html += "<div>" + long_text + "</div>";
  steps.insert(steps.end(), {"<div", "#" + long_text, "/"});
  html::Dom built = build(steps);
  EXPECT_EQ(describe(built), describe(html::parse_html_dom(html)));
  auto div = built.first_named("div");
  ASSERT_TRUE(div);
  EXPECT_EQ(built.concat_text(*div), long_text);
  auto p = built.first_named("p");
  ASSERT_TRUE(p);
  EXPECT_TRUE(built.has_class(*p, "k0"));
}

TEST(HtmlDomBuilder, LongPagesEqualTheirBuiltTrees) {
  // Pages long enough for the parse's memory to be reserved in one piece from the page's length:
  // paragraphs with attributes and texts, short (more tree than page, so the tree's arrays find
  // the reserved room full) and long (the arrays fit in it), and empty elements, which are short
  // in the page and large in the tree, so that the parse itself outgrows what was reserved.
  struct Case {
    const char* name;
    int count;
    bool empty_elements;
    std::size_t text_length;
  };
  const Case cases[] = {
      {"short paragraphs", 40000, false, 0}, {"long paragraphs", 8000, false, 120}, {"line breaks", 150000, true, 0}};
  for (const Case& c : cases) {
    std::string html;
    std::vector<std::string> steps;
    if (c.empty_elements) steps.push_back("<p");
    html += c.empty_elements ? "<p>" : "";
    for (int i = 0; i < c.count; ++i) {
      const std::string n = std::to_string(i);
      if (c.empty_elements) {
        html += "<br>";
        steps.insert(steps.end(), {"<br", "/"});
      } else {
        const std::string text = n + std::string(c.text_length, 'w');
        html += "<p class=k" + n + ">" + text + "</p>";
        steps.insert(steps.end(), {"<p class=k" + n, "#" + text, "/"});
      }
    }
    html::Dom parsed = html::parse_html_dom(html);
    EXPECT_EQ(parsed.nodes.size(),
              4u + static_cast<std::size_t>(c.count) * (c.empty_elements ? 1 : 2) + (c.empty_elements ? 1 : 0))
        << c.name;
    const std::string want = describe(build(steps));
    EXPECT_EQ(want, describe(parsed)) << c.name;
    // A tree moved over another long page's tree keeps its views, and the tree it replaces goes
    // whole, its arrays with the memory they lie in.
    html::Dom other = html::parse_html_dom(html);
    other = std::move(parsed);
    EXPECT_EQ(want, describe(other)) << c.name;
  }
}

TEST(HtmlDecode, EncodingCases) {
  std::string shift_jis_page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
      "</head><body>\x82\xa0</body></html>";
  std::string late_meta(30000, ' ');
  late_meta.replace(2100, 22, "<meta charset=\"koi8-r\">");
  late_meta += "\xe9";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty input", "", ""},
      {"UTF-8 mark removed", bytes({0xEF, 0xBB, 0xBF, '<', 'p', '>'}), "<p>"},
      {"UTF-32 mark on a short length falls to UTF-16LE", bytes({0xFF, 0xFE, 0, 0, 'A', 0, 'B', 0, 'C', 0}),
       std::string("\0ABC", 4)},
      {"XML declaration ISO-8859-1 is windows-1252", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>\xe9</p>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>\xC3\xA9</p>"},
      {"unknown XML label: the meta is not consulted, UTF-8 decides",
       "<?xml version=\"1.0\" encoding=\"no-such\"?><meta charset=\"utf-8\"><p>x</p>",
       "<?xml version=\"1.0\" encoding=\"no-such\"?><meta charset=\"utf-8\"><p>x</p>"},
      {"meta content charset Shift_JIS", shift_jis_page,
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"></head><body>"
       "\xE3\x81\x82</body></html>"},
      {"meta past the window is not seen", late_meta, late_meta.substr(0, late_meta.size() - 1) + "\xC3\xA9"},
      {"unmarked UTF-16LE", bytes({'<', 0, 'p', 0}), "<p"},
      {"unmarked UTF-16BE", bytes({0, '<', 0, 'p'}), "<p"},
      {"unmarked UTF-32LE", bytes({'<', 0, 0, 0}), "<"},
      {"unmarked UTF-32BE", bytes({0, 0, 0, '<'}), "<"},
      {"three bytes go to UTF-8", bytes({'<', 0, 0}), std::string("<\0\0", 3)},
      {"windows-1252 fallback", bytes({'H', 0xE9, 'l', 'l', 'o'}), "H\xC3\xA9llo"},
      // The prescan's UTF-16 declaration means UTF-8: the page stays readable ASCII.
      {"meta charset utf-16 reads as UTF-8", "<meta charset=\"utf-16\"><p>ab</p>",
       "<meta charset=\"utf-16\"><p>ab</p>"},
      {"meta charset utf-16 with Latin-1 bytes falls to windows-1252", "<meta charset=utf-16><p>\xe9</p>",
       "<meta charset=utf-16><p>\xC3\xA9</p>"},
  };
  for (const auto& c : cases) {
    DecodedText d = decode_html_bytes(c.in);
    EXPECT_EQ(std::string(d.text()), c.out) << c.what;
  }
}

TEST(HtmlDecode, LargeInputWidensTheMetaWindow) {
  std::string page(100000, ' ');
  page.replace(4000, 23, "<meta charset=\"koi8-r\">");
  page[50] = '\xe1';  // koi8-r: U+0410 CYRILLIC CAPITAL LETTER A
  EXPECT_EQ(std::string(decode_html_bytes(page).text()).substr(50, 2), "\xD0\x90");
}

TEST(HtmlDecode, ValidUtf8IsBorrowed) {
  std::string page = "<p>caf\xC3\xA9</p>";
  DecodedText d = decode_html_bytes(page);
  EXPECT_TRUE(d.is_borrowed());
  EXPECT_EQ(d.text().data(), page.data());
  // Declared or not, a page is UTF-8 only when every sequence is, wherever it stands among
  // long ASCII stretches: a sequence across an eight-byte boundary, a bad byte after one, a
  // sequence cut short at the end, a surrogate.
  const std::string ascii = "<p>0123456789abcdefghij";
  for (const std::string& head : {std::string(), std::string("<meta charset=\"utf-8\">")})
    for (std::size_t pad = 0; pad < 9; ++pad) {
      const std::string lead = head + ascii + std::string(pad, 'x');
      struct Case {
        std::string tail;
        bool utf8;
      } cases[] = {
          {"\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80</p>", true},
          {std::string(40, 'y') + "\xE2\x82\xAC", true},
          {"\xE9t\xE9</p>", false},
          {"ok \xC3", false},
          {"\xED\xA0\x80 surrogate", false},
          {std::string(16, 'z') + "\x80", false},
      };
      for (const auto& c : cases) {
        const std::string in = lead + c.tail;
        DecodedText t = decode_html_bytes(in);
        EXPECT_EQ(t.is_borrowed(), c.utf8) << pad << ' ' << c.tail;
        if (c.utf8) {
          EXPECT_EQ(t.text().data(), in.data()) << pad;
        }
      }
    }
}

TEST(HtmlNesting, RawScanCases) {
  struct Case {
    const char* what;
    std::string html;
    std::uint64_t limit;
    bool too_deep;
  } cases[] = {
      {"2001 divs", nested("div", 2001), 2000, true},
      {"2000 divs pass the raw scan", nested("div", 2000), 2000, false},
      {"3000 p tags are exempt", nested("p", 3000), 2000, false},
      {"3000 li tags are exempt", nested("li", 3000), 2000, false},
      {"self-closing divs do not count",
       [] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += "<div/>";
         return s;
       }(),
       3, false},
      {"a closing tag never goes below zero", "</div></div><div><div>", 2, false},
      {"a quoted > does not end the tag", "<div title=\"a>b\"><div>", 1, true},
      {"divs inside script do not count",
       "<script>" + std::string(5000 * 5, ' ') +
           [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "<div>";
             return s;
           }() +
           "</script>",
       10, false},
      {"divs inside a comment do not count",
       "<!--" +
           [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "<div>";
             return s;
           }() +
           "-->",
       10, false},
      {"divs inside an upper-case STYLE do not count", "<STYLE>" + nested("div", 50) + "</Style>", 10, false},
      {"a long unknown name counts", nested("custom-element", 11), 10, true},
      {"limit L-1", nested("div", 1999), 2000, false},
      {"limit 0 with one div", "<div>x</div>", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_scan_too_deep(c.html, c.limit), c.too_deep) << c.what;
}

// Quotes and '>' inside a tag at every position within eight bytes: a quoted '>' never ends the
// tag, the other quote inside quotes is text, and a quote left open runs to the end of the page.
TEST(HtmlNesting, RawScanTagEndsAtEveryOffset) {
  for (std::size_t pad = 0; pad < 17; ++pad) {
    const std::string spaces(pad, ' ');
    auto repeat = [](const std::string& tag, int times) {
      std::string out;
      for (int k = 0; k < times; ++k) out += tag;
      return out;
    };
    EXPECT_TRUE(raw_scan_too_deep(repeat("<div" + spaces + " title=\"a>b\">", 11), 10)) << pad;
    EXPECT_FALSE(raw_scan_too_deep(repeat("<div" + spaces + " title=\"a>b\">", 10), 10)) << pad;
    EXPECT_TRUE(raw_scan_too_deep(repeat("<div" + spaces + " title='x\">y'" + spaces + ">", 11), 10)) << pad;
    EXPECT_TRUE(raw_scan_too_deep(repeat("<div" + spaces + " a=\"'\" b='\"'>", 11), 10)) << pad;
    // The tag's '>' is the last byte, then the page ends just after the name and spaces.
    EXPECT_TRUE(raw_scan_too_deep(repeat("<div" + spaces + ">", 10) + "<div" + spaces, 10)) << pad;
    // An open quote swallows every tag after it.
    EXPECT_FALSE(raw_scan_too_deep("<div" + spaces + " title=\"open>" + repeat("<div>", 20), 10)) << pad;
    EXPECT_FALSE(raw_scan_too_deep("<div" + spaces + " title='open>" + repeat("<div>", 20), 10)) << pad;
    // A self-closing tag does not count, whatever stands before its '/>'.
    EXPECT_FALSE(raw_scan_too_deep(repeat("<div" + spaces + " a=\"x\"/>", 20), 10)) << pad;
  }
}

// Every name the raw scan leaves out of the depth, in any case, and names close to them that count.
TEST(HtmlNesting, RawScanExemptNames) {
  for (const char* name :
       {"p",       "br",       "hr",       "li",    "dt",      "dd",       "tr",       "td",    "th",     "rt",
        "rp",      "col",      "img",      "wbr",   "area",    "base",     "link",     "meta",  "html",   "head",
        "body",    "embed",    "input",    "param", "track",   "thead",    "tbody",    "tfoot", "source", "option",
        "caption", "optgroup", "colgroup", "TD",    "Caption", "COLGROUP", "OptGroup", "bR",    "IMG"})
    EXPECT_FALSE(raw_scan_too_deep(nested(name, 50), 10)) << name;
  for (const char* name :
       {"b",   "pre", "ul",  "tab",  "table", "bodyx", "header", "options", "captions", "colgroups", "optgroupx",
        "x-p", "br:", "li-", "img1", "TR2",   "h1",    "t",      "BODY-X",  "colgrou",  "optgroup0"})
    EXPECT_TRUE(raw_scan_too_deep(nested(name, 50), 10)) << name;
}

TEST(HtmlNesting, DepthLimitsAroundTheDefault) {
  EnvGuard env(nullptr);
  // L + 1: the raw scan; L: the tree check (body 1, innermost div 2001); L - 1: both pass.
  for (int n : {2001, 2000}) {
    auto doc = htest::convert(nested("div", n, "x"));
    EXPECT_FALSE(doc.tree) << n;
    ASSERT_EQ(doc.warnings.size(), 1u) << n;
    EXPECT_EQ(doc.warnings[0].message, html_flat_text_notice(2000));
    ASSERT_EQ(doc.nodes.size(), 1u);
    EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "x");
  }
  auto doc = htest::convert(nested("div", 1998, "x"));
  EXPECT_TRUE(doc.tree);
  EXPECT_TRUE(doc.warnings.empty());
}

TEST(HtmlNesting, TreeCheckWithASmallLimit) {
  EnvGuard env("3");
  auto doc = htest::convert("<html><body><div><p>x</p></div></body></html>");
  EXPECT_FALSE(doc.tree);
  ASSERT_EQ(doc.nodes.size(), 1u);
  EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "x");
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].message,
            "HTML nested deeper than 3 elements (VELLITH_MAX_HTML_DEPTH): read as flat text, without the item "
            "tree and the source blocks");
}

TEST(HtmlNesting, AMillionNestedDivsBecomeOneTextBlock) {
  EnvGuard env(nullptr);
  std::string page;
  page.reserve(12'000'000);
  for (int i = 0; i < 1'000'000; ++i) page += "<div>";
  page += "deep &amp; text";
  auto doc = htest::convert(page);
  EXPECT_FALSE(doc.tree);
  ASSERT_EQ(doc.nodes.size(), 1u);
  EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "deep &amp; text");  // stored Markdown-escaped
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].message, html_flat_text_notice(2000));
}

TEST(HtmlNesting, RawFlatText) {
  EXPECT_EQ(raw_flat_text("a<b>b</b>&amp;c&foo;<!--x-->d"), "a b &c&foo; d");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&#xD800;"},
      {"&#+;", "&#+;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&LT;", "&LT;"},
      {"&#+65;", "A"},
      {"&nbsp;", "\xC2\xA0"},
      {"<script>a<b</script>c", " c"},
      {"<style>x</style>y", " y"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_flat_text(c.in), c.out) << c.in;
}

TEST(HtmlSelectors, CompileAndMatch) {
  html::Dom dom =
      html::parse_html_dom("<body><div id=a class='x y'><p class=y>1</p><span data-k=v>2</span></div><p>3</p></body>");
  auto count = [&](const char* sel) -> int {
    auto s = html::Selector::compile(sel);
    if (!s) return -1;
    return static_cast<int>(s->select(dom, 0).size());
  };
  struct Case {
    const char* selector;
    int matches;  // -1: does not compile
  } cases[] = {
      {"p", 2},
      {"*", 7},
      {"#a", 1},
      {".y", 2},
      {"div.x.y", 1},
      {"[data-k]", 1},
      {"[data-k=v]", 1},
      {"[data-k='w']", 0},
      {"div p", 1},
      {"body > p", 1},
      {"div > span", 1},
      {"p, span", 3},
      {"h1, h2", 0},
      {"p:first-child", -1},
      {"a + b", -1},
      {"", -1},
      {"[x", -1},
      {"P, SPAN", 3},
      {"div, p, span", 4},
      {"span, p.y", 2},
      {"p, p", 2},
      {"p, *", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.selector), c.matches) << c.selector;
}

TEST(HtmlSelectors, NamesInLowerCase) {
  // Element and attribute names read in lower case, including the ones gumbo gives in mixed
  // case (unknown tags, SVG attributes); texts and values stay as written.
  html::Dom dom = html::parse_html_dom(
      "<body><My-Tag DATA-X=Keep>Text</My-Tag><svg viewBox='0 0 1 1'><foreignObject/></svg></body>");
  auto tag = dom.first_named("my-tag");
  ASSERT_TRUE(tag);
  ASSERT_TRUE(dom[*tag].attr("data-x"));
  EXPECT_EQ(*dom[*tag].attr("data-x"), "Keep");
  EXPECT_EQ(dom.concat_text(*tag), "Text");
  auto svg = dom.first_named("svg");
  ASSERT_TRUE(svg);
  ASSERT_TRUE(dom[*svg].attr("viewbox"));
  EXPECT_EQ(*dom[*svg].attr("viewbox"), "0 0 1 1");
  EXPECT_TRUE(dom.first_named("foreignobject"));
  // The tree outlives the text it was parsed from, and moves with its views intact.
  html::Dom moved;
  {
    std::string page = "<p class=a>kept</p>";
    moved = html::parse_html_dom(page);
    page.assign(page.size(), 'x');
  }
  auto p = moved.first_named("p");
  ASSERT_TRUE(p);
  EXPECT_EQ(moved.concat_text(*p), "kept");
  EXPECT_TRUE(moved.has_class(*p, "a"));
}

// Texts and values past the parse memory's block-sized pieces (their buffers grow and are
// given back while the page is read) come out whole, beside small ones.
TEST(HtmlSelectors, LongTextsAndValues) {
  const std::string text(100000, 't'), value(40000, 'v');
  html::Dom dom = html::parse_html_dom("<body><p title=\"" + value + "\">" + text + "</p><i>x</i></body>");
  auto p = dom.first_named("p");
  ASSERT_TRUE(p);
  EXPECT_EQ(dom.concat_text(*p), text);
  ASSERT_TRUE(dom[*p].attr("title"));
  EXPECT_EQ(*dom[*p].attr("title"), value);
  auto i = dom.first_named("i");
  ASSERT_TRUE(i);
  EXPECT_EQ(dom.concat_text(*i), "x");
}

// Pieces on either side of the large-piece size, enough of them to fill many blocks: every
// attribute value and text is kept whole and apart from its neighbours.
TEST(HtmlSelectors, PiecesAroundTheLargeSize) {
  std::string page = "<body>";
  std::vector<std::string> values;
  for (int k = 0; k < 60; ++k) {
    std::size_t size = 16 * 1024 - 40 + static_cast<std::size_t>(k % 20) * 4;
    values.emplace_back(size, static_cast<char>('a' + k % 26));
    page += "<p title=\"" + values.back() + "\">" + std::to_string(k) + "</p>";
  }
  page += "</body>";
  html::Dom dom = html::parse_html_dom(page);
  std::size_t seen = 0;
  for (std::uint32_t k = 0; k < dom.nodes.size(); ++k) {
    if (!dom[k].is("p")) continue;
    ASSERT_LT(seen, values.size());
    const std::string_view* title = dom[k].attr("title");
    ASSERT_TRUE(title) << seen;
    EXPECT_EQ(*title, values[seen]) << seen;
    EXPECT_EQ(dom.concat_text(k), std::to_string(seen));
    ++seen;
  }
  EXPECT_EQ(seen, values.size());
}

TEST(HtmlSelectors, ClassTokens) {
  // A class matches a whole white-space separated token only, wherever it stands.
  struct Case {
    const char* value;
    const char* cls;
    bool has;
  } cases[] = {
      {"checkbox", "checkbox", true},
      {"checkbox-box", "checkbox", false},
      {"xcheckbox", "checkbox", false},
      {"xcheckbox checkbox", "checkbox", true},
      {"checkbox-box\tcheckbox", "checkbox", true},
      {"a\nb\fc\rd", "c", true},
      {"  spaced  ", "spaced", true},
      {"checkboxes", "checkbox", false},
      {"", "checkbox", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    html::Dom dom = html::parse_html_dom(std::string("<body><p class=\"") + c.value + "\">t</p></body>");
    auto p = dom.first_named("p");
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(dom.has_class(*p, c.cls), c.has) << '"' << c.value << "\" " << c.cls;
  }
  html::Dom bare = html::parse_html_dom("<p>t</p>");
  EXPECT_FALSE(bare.has_class(*bare.first_named("p"), "p"));
}

TEST(HtmlText, NormalisationCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a  \t\xC2\xA0"
       "b",
       "a b"},
      {"  lead and trail  ", "lead and trail"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\"q\""},
      {"wait\xE2\x80\xA6", "wait..."},
      {"soft\xC2\xADhyphen", "softhyphen"},
      {"a \xE2\x80\x8B b", "a b"},
      {"en\xE2\x80\x93"
       "dash",
       "en-dash"},
  };
  for (const auto& c : cases) EXPECT_EQ(html::normalize_inline_text(c.in), c.out) << c.in;
  EXPECT_EQ(html::resolve_line_breaks("a \xEE\x80\x80  \xEE\x80\x80"
                                      "b"),
            "a\nb");
}

// The four text rules side by side over ASCII, Unicode spaces, mapped and dropped characters,
// and bytes that are not UTF-8 (kept as they stand).
TEST(HtmlText, TextRulesByCase) {
  struct Case {
    const char* in;
    const char* inline_text;  // normalize_inline_text
    const char* typography;   // normalize_typography
    const char* collapsed;    // collapse_whitespace
  } cases[] = {
      {"", "", "", ""},
      {"plain words", "plain words", "plain words", "plain words"},
      {" \t\n lead  mid\r\n\ftrail \v", "lead mid trail", " \t\n lead  mid\r\n\ftrail \v", "lead mid trail"},
      {"a\xC2\xA0"
       "b\xE2\x80\xAF"
       "c",
       "a b c", "a b c", "a b c"},
      {"x\xE2\x80\x83y\xE3\x80\x80z", "x y z", "x\xE2\x80\x83y\xE3\x80\x80z", "x y z"},
      {"\xE2\x80\x98s\xE2\x80\x99 \xE2\x80\x94 \xE2\x80\xA6", "'s' - ...", "'s' - ...",
       "\xE2\x80\x98s\xE2\x80\x99 \xE2\x80\x94 \xE2\x80\xA6"},
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF!", "zerowidth!", "zerowidth!", "zero\xE2\x80\x8Bwidth\xEF\xBB\xBF!"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"bad\xFF \xC3(\xE2\x80", "bad\xFF \xC3(\xE2\x80", "bad\xFF \xC3(\xE2\x80", "bad\xFF \xC3(\xE2\x80"},
      {"\x01\x1F\x7F", "\x01\x1F\x7F", "\x01\x1F\x7F", "\x01\x1F\x7F"},
      {"one two  three \tfour ", "one two three four", "one two  three \tfour ", "one two three four"},
      {"a b\xE2\x80\x9C c \xE2\x80\x9D d", "a b\" c \" d", "a b\" c \" d", "a b\xE2\x80\x9C c \xE2\x80\x9D d"},
      // Lead bytes cut short by another lead byte, and a soft hyphen after Cyrillic and kana.
      {"\xD0\xB4\xC2\xAD\xE3\x81\x82\xC2\xE2\x80\x93\xEF\xBB\xE2\x80\x8B", "\xD0\xB4\xE3\x81\x82\xC2-\xEF\xBB",
       "\xD0\xB4\xE3\x81\x82\xC2-\xEF\xBB", "\xD0\xB4\xC2\xAD\xE3\x81\x82\xC2\xE2\x80\x93\xEF\xBB\xE2\x80\x8B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html::normalize_inline_text(c.in), c.inline_text) << c.in;
    EXPECT_EQ(html::normalize_typography(c.in), c.typography) << c.in;
    EXPECT_EQ(html::collapse_whitespace(c.in), c.collapsed) << c.in;
  }
  // A break (U+E000) ends the line: spaces before it go, and spaces and further breaks after it.
  struct Break {
    const char* in;
    const char* out;
  } breaks[] = {
      {"", ""},
      {"no break", "no break"},
      {"\xEE\x80\x80", "\n"},
      {"a  \xEE\x80\x80 \xEE\x80\x80  b \xEE\x80\x80", "a\nb\n"},
      {"x\xEE\x80\x80\xEE\x80\x80y", "x\ny"},
      {"\xEE\x80 partial \xEE\x80\x81", "\xEE\x80 partial \xEE\x80\x81"},
      {"tab\t\xEE\x80\x80\tz", "tab\t\n\tz"},
  };
  for (const auto& b : breaks) EXPECT_EQ(html::resolve_line_breaks(b.in), b.out) << b.in;
}

// The style declarations that hide an element, whatever their case and spacing, and near misses.
TEST(HtmlText, HiddenStyleDeclarations) {
  struct Case {
    const char* style;
    bool hidden;
  } cases[] = {
      {"display:none", true},
      {"Display : None", true},
      {"color: red; display:none", true},
      {";;display:none;", true},
      {"display:none!important", true},
      {"display: none ! IMPORTANT ", true},
      {"visibility:HIDDEN", true},
      {"VISIBILITY: hidden !important", true},
      {"display:\xC2\xA0none\xC2\xA0", true},
      {"display:nonex", false},
      {"display:none important", false},
      {"display:none !importantx", false},
      {"display: block !important none", false},
      {"visibility:none", false},
      {"display:hidden", false},
      {"color:none", false},
      {"displays:none", false},
      {"display none", false},
      {"", false},
      {"display:", false},
  };
  for (const auto& c : cases) {
    std::string page = std::string("<body><i style=\"") + c.style + "\"></i></body>";
    html::Dom dom = html::parse_html_dom(page);
    std::optional<std::uint32_t> i = dom.first_named("i");
    ASSERT_TRUE(i) << c.style;
    EXPECT_EQ(html::is_hidden_element(dom, *i), c.hidden) << c.style;
  }
}

// An attribute is found by its lower-case name; the first of a repeated name is the one kept.
TEST(HtmlText, AttributeLookup) {
  html::Dom dom =
      html::parse_html_dom("<body><a HREF='one' href='two' data-x='' title=t class='c'>x</a><b>y</b></body>");
  const html::Node& a = dom[*dom.first_named("a")];
  ASSERT_TRUE(a.attr("href"));
  EXPECT_EQ(*a.attr("href"), "one");
  ASSERT_TRUE(a.attr("data-x"));
  EXPECT_EQ(*a.attr("data-x"), "");
  EXPECT_EQ(*a.attr("title"), "t");
  EXPECT_EQ(*a.attr("class"), "c");
  EXPECT_FALSE(a.attr("HREF"));
  EXPECT_FALSE(a.attr("hre"));
  EXPECT_FALSE(a.attr("hrefs"));
  EXPECT_FALSE(a.attr(""));
  EXPECT_FALSE(dom[*dom.first_named("b")].attr("href"));
}

TEST(HtmlText, HiddenAndSpanRules) {
  html::Dom dom = html::parse_html_dom(
      "<body><i hidden></i><i aria-hidden=' TRUE '></i><i style='display: none'></i>"
      "<i style='DISPLAY:NONE !important'></i><i style='visibility:hidden'></i><i style='display:block'></i>"
      "<i aria-hidden=false></i></body>");
  std::vector<bool> hidden;
  for (std::uint32_t k = 0; k < dom.nodes.size(); ++k)
    if (dom[k].is("i")) hidden.push_back(html::is_hidden_element(dom, k));
  EXPECT_EQ(hidden, (std::vector<bool>{true, true, true, true, true, false, false}));
  std::string_view v;
  struct Span {
    const char* value;
    std::uint64_t span;
  } spans[] = {{"3px", 3}, {"0", 1}, {"", 1}, {"-2", 1}, {" 2", 1}, {"5000", 1000}, {"123456789012345678901234", 1000}};
  for (const auto& s : spans) {
    v = s.value;
    EXPECT_EQ(html::parse_span_attribute(&v, 1000), s.span) << s.value;
  }
  EXPECT_EQ(html::parse_span_attribute(nullptr, 1000), 1u);
  struct Start {
    const char* value;
    std::optional<std::int64_t> start;
  } starts[] = {
      {"+7", 7}, {"007a", 7}, {" 12", 12}, {"-2", std::nullopt}, {"a1", std::nullopt}, {"12345678901", std::nullopt},
      {"0", 0}};
  for (const auto& s : starts) EXPECT_EQ(html::parse_list_start(s.value), s.start) << s.value;
  EXPECT_EQ(html::digits_prefix("12ab3"), "12");
  EXPECT_EQ(html::digits_prefix("x1"), "");
}

TEST(HtmlText, ImageSourceOrder) {
  struct Case {
    const char* img;
    std::optional<std::string> source;
  } cases[] = {
      {"<img src='data:image/png;base64,AA' data-src='a.png'>", "a.png"},
      {"<img src='data:image/png;base64,AA'>", "data:image/png;base64,AA"},
      {"<img srcset='small.jpg 1x, big.jpg 2x'>", "small.jpg"},
      {"<img data-srcset=' s.png 100w'>", "s.png"},
      {"<img src='  p.png '>", "p.png"},
      {"<img alt=x>", std::nullopt},
  };
  for (const auto& c : cases) {
    html::Dom dom = html::parse_html_dom(c.img);
    auto img = dom.first_named("img");
    ASSERT_TRUE(img);
    EXPECT_EQ(html::image_source(dom, *img), c.source) << c.img;
  }
}

// Counts the references it is asked for and answers none.
class CountingResolver final : public ImageResolver {
 public:
  std::optional<PictureImage> resolve_image(std::string_view) override {
    ++asked;
    return std::nullopt;
  }
  int asked = 0;
};

TEST(HtmlEntry, TreeOnlyReadsKeepTheTree) {
  // When only the tree is read, the flat blocks may be left out, and the tree and the document
  // JSON stay as they are; a resolver that may answer still sees what the flat walk asks.
  const std::string pages[] = {
      "<html><head><title>T</title></head><body><p>lead</p><h1>A</h1><p>x <b>y</b> <a href=/z>z</a></p>"
      "<ul><li>i<ol><li>j</li></ol></li></ul><table><tr><td colspan=2>c</td></tr></table><pre>p</pre></body></html>",
      "<body><figure><img src='a.png' alt=cat><figcaption>cap</figcaption></figure><p><img src='b.png'></p></body>",
      "<body></body>",
  };
  for (const std::string& page : pages) {
    EmptyImageResolver none;
    const VellithDocument full = html_convert("t", page, none, HtmlSwitches{true, true});
    const VellithDocument tree = html_convert("t", page, none, HtmlSwitches{true, true, true});
    EXPECT_EQ(document_to_json(full), document_to_json(tree)) << page;
    EXPECT_LE(tree.nodes.size(), 1u) << page;  // the title at most
    CountingResolver asked_full, asked_tree;
    const VellithDocument a = html_convert("t", page, asked_full, HtmlSwitches{true, true});
    const VellithDocument b = html_convert("t", page, asked_tree, HtmlSwitches{true, true, true});
    EXPECT_EQ(asked_full.asked, asked_tree.asked) << page;
    EXPECT_EQ(document_to_json(a), document_to_json(b)) << page;
  }
}

TEST(HtmlEntry, WebBrowserSwitch) {
  EXPECT_TRUE(web_browser_unavailable(false));
  auto r = web_browser_unavailable(true);
  ASSERT_FALSE(r);
  EXPECT_NE(display(r.error()).find("this build has no web-browser support; rebuild with"), std::string::npos);
  EXPECT_NE(display(r.error()).find("VELLITH_WEB_BROWSER"), std::string::npos);
}
