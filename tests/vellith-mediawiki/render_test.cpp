// The wikitext renderer: page bodies of small pages, links and anchors, references, emphasis.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.h"
#include "support.h"

namespace {

using vellith::mediawiki::ReferenceMode;
using wtest::body_of;
using wtest::BodyOptions;

// One page and its expected output. The tables built from it run in order, and each entry stands
// alone, so a case can be added or moved without touching its neighbours.
struct Case {
  // Only printed when the case fails, so it should say which rule the case pins down.
  const char* name;
  std::string text;
  // The whole body, compared byte for byte: spaces and line feeds left in cells or paragraphs are
  // part of the expectation. A page that cannot be rendered yields a text starting with "error: "
  // here instead.
  std::string body;
};

// Renders every case with the same options. Without options, references are dropped and link
// targets stay relative, which the tables below rely on when they pass none.
void run_cases(const std::vector<Case>& cases, BodyOptions o = {}) {
  // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(body_of(c.text, o), c.body) << c.name;
}

// The specials are found a word at a time: each must be escaped wherever it falls in a word,
// and so must a run of them, also in bold text the emphasis pass reads again.
TEST(WikitextRender, TextEscapesAtEveryOffset) {
  // The padding moves the first '>' from byte 2 to byte 19 of the page, so it meets each position
  // of an eight-byte word at least twice.
  for (std::size_t k = 0; k < 18; ++k) {
    const std::string pad(k, 'x');
    // With no padding the closing run <&> covers bytes 14 to 16, so it already straddles an
    // eight-byte boundary; longer padding slides it through the other positions.
    EXPECT_EQ(body_of(pad + "1 > 0 & 2 < 3 <&>"), "<p>" + pad + "1 &gt; 0 &amp; 2 &lt; 3 &lt;&amp;&gt;</p>") << k;
    // The bold marks send the text through the emphasis pass after it was escaped. The result must
    // hold &amp; once, not an ampersand escaped a second time.
    EXPECT_EQ(body_of("'''" + pad + "a&b'''"), "<p><b>" + pad + "a&amp;b</b></p>") << k;
  }
}

// Text the renderer writes itself (a link's target as its text, a file name as the picture's
// alternative text, a formula in its attribute and as text, a decoded entity) is escaped where
// it goes: quotes and apostrophes too wherever the text also stands in an attribute.
TEST(WikitextRender, WrittenTextEscapesQuotesWhereAttributesDo) {
  // The formula shows the rule best: it is written twice, with quotes as &quot; and &#x27; inside
  // the attribute but as plain characters in the span's text, where only <, > and & need escaping.
  // The decoded entities of the last case stand in no attribute, so their quotes stay plain as
  // well.
  const std::pair<const char*, const char*> cases[] = {
      {"[[A \"b\" & 'c']]", "<p><a href=\"A_%22b%22_%26_%27c%27\">A &quot;b&quot; &amp; &#x27;c&#x27;</a></p>"},
      {"[[File:It's \"x\" & y.jpg]]", "<figure><img alt=\"It&#x27;s &quot;x&quot; &amp; y.jpg\"></figure>"},
      {"<math>a<\"b\"&'c'></math>",
       "<p><span data-math-tex=\"a&lt;&quot;b&quot;&amp;&#x27;c&#x27;&gt;\">a&lt;\"b\"&amp;'c'&gt;</span></p>"},
      {"&quot;&#39;&lt;&amp;&gt;", "<p>\"'&lt;&amp;&gt;</p>"},
  };
  for (const auto& [text, body] : cases) EXPECT_EQ(body_of(text), body) << text;
}

// A repeated attribute name counts with its last value, in any case.
TEST(WikitextRender, RepeatedAttributeTakesTheLastValue) {
  // HREF and href count as one name: the second address replaces the first, and the attribute is
  // written once, in lower case.
  EXPECT_EQ(body_of("<a href=\"http://x.org/\" HREF=\"http://y.org/\">t</a>"),
            "<p><a href=\"http://y.org/\">t</a></p>");
  BodyOptions num;
  num.mode = ReferenceMode::numbered;
  // The first reference is known as n2 alone, since its last name wins. The reuse of n2 therefore
  // repeats mark 1, while n1 names a reference without content and leaves neither a mark nor a
  // list entry.
  EXPECT_EQ(body_of("a<ref name=\"n1\" name=\"n2\">one</ref> b<ref name=\"n2\" /> c<ref name=\"n1\" />", num),
            "<p>a<sup>[1]</sup> b<sup>[1]</sup> c</p><h2>References</h2><ol><li>one</li></ol>");
}

// Writes a tree as one line for comparison: a text leaf as its quoted text, another leaf as its
// kind, a branch as its kind, number and bracketed children. The recursion handles nesting, and a
// branch without children ends in empty brackets.
std::string describe_tree(const std::vector<vellith::mediawiki::WikiNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    // The separator goes before a node, not after it, so no trailing space appears inside the
    // brackets or at the end.
    if (!out.empty()) out += ' ';
    if (!n.branch) {
      // Only text leaves show their text. For other leaves just the kind is compared, so a
      // difference in the text they carry would not show up here.
      out += n.kind == vellith::mediawiki::Tok::Text ? '"' + n.text + '"' : wtest::kind_name(n.kind);
      continue;
    }
    // The number is printed because it is part of what is tested: an outer branch must have a
    // lower one than the branches inside it.
    out += wtest::kind_name(n.kind) + "#" + std::to_string(n.node_id) + "[" + describe_tree(n.children) + "]";
  }
  return out;
}

// A branch closes only on its own closer while it is the innermost one open; any other closer is a
// leaf. Branches are numbered in the order they open, and one left open fails the page.
TEST(WikitextRender, TreeOfTokens) {
  using vellith::mediawiki::build_wiki_tree;
  using vellith::mediawiki::Tok;
  using vellith::mediawiki::Token;
  // Makes a token of the given kind and text; the other two fields are the same for every token in
  // this test.
  auto t = [](Tok k, std::string s = {}) { return Token{k, std::move(s), 0, false}; };
  // TplStart opens branch 1 and LinkStart branch 2 inside it. The first TplEnd finds LinkStart
  // innermost and becomes a leaf; LinkEnd then closes 2, and the second TplEnd closes 1. ArgStart
  // opens 3, which ArgEnd closes at once, and EntityEnd has nothing to close, so it stays a leaf.
  auto tree = build_wiki_tree({t(Tok::Text, "a"), t(Tok::TplStart), t(Tok::LinkStart), t(Tok::TplEnd),
                               t(Tok::Text, "b"), t(Tok::LinkEnd), t(Tok::TplBar), t(Tok::TplEnd), t(Tok::ArgStart),
                               t(Tok::ArgEnd), t(Tok::EntityEnd), t(Tok::Text, "c")});
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(tree);
  // Closers that did their work leave no node of their own: only the TplEnd that closed nothing
  // appears in the tree.
  EXPECT_EQ(describe_tree(*tree), "\"a\" TplStart#1[LinkStart#2[TplEnd \"b\"] TplBar] ArgStart#3[] EntityEnd \"c\"");
  // LinkEnd closes the inner branch properly, but TplStart is still open when the tokens run out,
  // and that alone fails the page.
  auto open = build_wiki_tree({t(Tok::TplStart), t(Tok::LinkStart), t(Tok::LinkEnd)});
  // The error may be read only when there is no tree, so this has to stop the test too.
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "Unclosed wikitext syntax after tokenization.");
}

// Covers how lines become blocks. A file link leaves the paragraph and becomes a figure, its
// prefix matched in any case and after a space, so " IMAGE:" counts. A colon alone is not enough:
// "Über:Cat.jpg" stays an ordinary link within its line.
TEST(WikitextRender, Blocks) {
  // A heading is kept only if its own section or a subsection has content. In the last case A and
  // C have text, B has none before C and D none before the end, so the body closes up to A, a, C,
  // c. An image or a rule counts as content, a div holding only blanks does not; such a div is
  // written only if real content follows in the same section.
  run_cases({
      {"one paragraph", "a\nb", "<p>a\nb</p>"},
      {"two paragraphs", "a\n\nb", "<p>a</p><p>b</p>"},
      {"preformatted", " code", "<pre>code</pre>"},
      {"preformatted lines join", " a\n b", "<pre>a\nb</pre>"},
      {"nested lists", "* a\n*# b\n* c\nd", "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul><p>d</p>"},
      {"list items stay open", "* a\n** b\n* c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
      {"definition line", "; term : definition", "<dl><dt>term</dt><dd>definition</dd></dl>"},
      {"file link is a block", "a\n[[File:Cat.jpg]]", "<p>a</p><figure><img alt=\"Cat.jpg\"></figure>"},
      {"file link in a list item", "* [[File:Cat.jpg]]", "<ul><li><figure><img alt=\"Cat.jpg\"></figure></li></ul>"},
      {"file link in capitals after a space is a block", "a\n[[ IMAGE:Cat.jpg]]",
       "<p>a</p><figure><img alt=\"Cat.jpg\"></figure>"},
      {"link without a colon stays in the line", "a\n[[Москва]] b",
       "<p>a\n<a href=\"%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0\">Москва</a> b</p>"},
      {"link with a colon after other text stays in the line", "a\n[[Über:Cat.jpg]] b",
       "<p>a\n<a href=\"%C3%9Cber%3ACat.jpg\">Über:Cat.jpg</a> b</p>"},
      {"unknown template renders nothing", "a {{Foo|x}} b", "<p>a  b</p>"},
      {"heading followed by a heading", "== A ==\n== B ==\ntext", "<h2>B</h2><p>text</p>"},
      {"subsection keeps its parent", "== A ==\n=== B ===\ntext", "<h2>A</h2><h3>B</h3><p>text</p>"},
      {"heading at the end", "text\n== A ==", "<p>text</p>"},
      {"section holding only an image is kept", "== A ==\n[[File:X.png]]",
       "<h2>A</h2><figure><img alt=\"X.png\"></figure>"},
      {"section holding only a rule is kept", "== A ==\n----", "<h2>A</h2><hr>"},
      {"blank blocks held until content comes", "== A ==\n<div> </div>\n\ntext", "<h2>A</h2><div> </div><p>text</p>"},
      {"blank blocks go with their empty section", "text\n== A ==\n<div></div>\n== B ==\nmore",
       "<p>text</p><h2>B</h2><p>more</p>"},
      {"ideographic space is blank", "== A ==\n<div>\u3000</div>", ""},
      {"kept sections close up over dropped ones",
       "== A ==\na\n== B ==\n== C ==\nc\n== D ==", "<h2>A</h2><p>a</p><h2>C</h2><p>c</p>"},
  });
}

TEST(WikitextRender, TextEntitiesTemplates) {
  // Unnamed template parameters are numbered among themselves: in {{lang|2=x|fr}} "fr" is number
  // 1, so 2 stays "x". In {{small|1=a|b}} the unnamed "b" is also number 1 and, coming later,
  // replaces "a". With 2 missing, as in {{lang|fr|3=z}}, nothing is written, since 3 does not move
  // up.
  run_cases({
      {"behaviour switch", "a __NOTOC__ b", "<p>a  b</p>"},
      {"ampersand", "a & b", "<p>a &amp; b</p>"},
      {"entities", "&amp; &#65; &bogus;", "<p>&amp; A &amp;bogus;</p>"},
      {"comment", "a<!-- note -->b", "<p>ab</p>"},
      {"heading text trimmed", "=== Title ===\nx", "<h3>Title</h3><p>x</p>"},
      {"birth date and age", "{{Birth_date_and_age|1990|5|3}}", "<p>1990-5-3</p>"},
      {"birth date, one value", "{{birth date|1990}}", "<p>1990</p>"},
      {"birth date, none", "{{birth date}}x", "<p>x</p>"},
      {"lang", "{{lang|fr|bonjour}}", "<p>bonjour</p>"},
      {"lang-fr", "{{lang-fr|bonjour}}", "<p>bonjour</p>"},
      {"numbered parameter", "{{lang|fr|2=x}}", "<p>x</p>"},
      {"numbered parameter before an unnamed one", "{{lang|2=x|fr}}", "<p>x</p>"},
      {"a later value for the same number wins", "{{small|1=a|b}}", "<p>b</p>"},
      {"a gap in the numbers", "{{lang|fr|3=z}}x", "<p>x</p>"},
      {"convert", "{{convert|5||km}}", "<p>5</p>"},
      {"hlist", "{{hlist|a||b}}", "<p>a; b</p>"},
      {"citation", "{{cite web|title=T|url=U|date=2001}}", "<p>T. 2001</p>"},
      {"citation without fields", "{{cite web|url=U}}x", "<p>x</p>"},
      {"infobox", "{{Infobox person|name=Ann|image=x.jpg|birth_place=Paris|name_style=bold}}",
       "<table><tr><th>name</th><td>Ann</td></tr><tr><th>birth place</th><td>Paris</td></tr></table>"},
      {"empty infobox", "{{Infobox person}}", ""},
      {"argument default", "{{{1|fallback}}}", "<p>fallback</p>"},
      {"argument without default", "{{{1}}}x", "<p>x</p>"},
  });
}

TEST(WikitextRender, TagsTablesCodeMath) {
  // Cells keep the white space around their text, even the line feed that ends the row, while a
  // caption is trimmed. A row mark with no cells before it writes no empty row, and header cells
  // directly after the table start still get a row. Of the cell attributes in the span case,
  // colspan survives and class is dropped.
  run_cases({
      {"strong", "<strong>x</strong>", "<p><b>x</b></p>"},
      {"em", "<em>x</em>", "<p><i>x</i></p>"},
      {"br", "a<br/>b", "<p>a<br>b</p>"},
      {"math", "<math>x > 1</math>", "<p><span data-math-tex=\"x &gt; 1\">x &gt; 1</span></p>"},
      {"syntaxhighlight", "<syntaxhighlight lang=\" abc \">f(1)</syntaxhighlight>",
       "<pre class=\"language-abc\">f(1)</pre>"},
      {"pre ignores lang", "<pre lang=\"abc\">x</pre>", "<pre>x</pre>"},
      {"center", "<center>x</center>", "<p>x</p>"},
      {"style", "<style>p{}</style>", ""},
      {"div drops attributes", "<div class=\"note\">x</div>", "<div>x</div>"},
      {"anchor tag without href", "<a>x</a>", "<p><a href=\"\">x</a></p>"},
      {"wiki table", "{|\n|-\n| a || b\n|}", "<table><tr><td> a </td><td> b\n</td></tr></table>"},
      {"caption cell", "{|\n|+ Caption\n|-\n| a\n|}",
       "<table><caption>Caption</caption><tr><td> a\n</td></tr></table>"},
      {"cell span", "{|\n|-\n| colspan=\"2\" class=\"c\" | x\n|}",
       "<table><tr><td colspan=\"2\"> x\n</td></tr></table>"},
      {"header cells", "{|\n! h1 !! h2\n|}", "<table><tr><th> h1 </th><th> h2\n</th></tr></table>"},
  });
}

TEST(WikitextRender, Links) {
  // In a wikilink target the first # separates the fragment, and a later one is encoded as %23.
  // Each space becomes an underscore, so two spaces give two, while characters such as ~, / and .
  // pass unchanged and a colon or parenthesis is encoded. Among a file's options, thumb, sizes and
  // alt= are never the caption; of the rest the last one wins, and a blank one therefore removes
  // the caption.
  run_cases({
      {"plain wikilink", "[[Main Page]]", "<p><a href=\"Main_Page\">Main Page</a></p>"},
      {"fragment and text", "[[Foo bar#Early life|the life]]", "<p><a href=\"Foo_bar#Early_life\">the life</a></p>"},
      {"padded target, fragment encoded like the page", "[[ Foo bar#A&b c#d ]]",
       "<p><a href=\"Foo_bar#A%26b_c%23d\">Foo bar#A&amp;b c#d</a></p>"},
      {"category dropped", "x[[Category:Physics]]", "<p>x</p>"},
      {"colon link to a category", "[[:Category:Physics]]",
       "<p><a href=\"Category%3APhysics\">Category:Physics</a></p>"},
      {"namespace colon encoded", "[[Help:Contents]]", "<p><a href=\"Help%3AContents\">Help:Contents</a></p>"},
      {"non-ASCII", "[[Café]]", "<p><a href=\"Caf%C3%A9\">Café</a></p>"},
      {"reserved bytes encoded, a run of safe ones kept", "[[A&b  ~x/y.z(1)]]",
       "<p><a href=\"A%26b__~x/y.z%281%29\">A&amp;b  ~x/y.z(1)</a></p>"},
      {"figure with caption", "[[File:Cat.jpg|thumb|200px|A cat]]",
       "<figure><img alt=\"Cat.jpg\"><figcaption>A cat</figcaption></figure>"},
      {"figure without caption", "[[File:Cat.jpg|thumb]]", "<figure><img alt=\"Cat.jpg\"></figure>"},
      {"alt option", "[[Image:Cat.jpg|A cat|alt=Sleeping]]",
       "<figure><img alt=\"Cat.jpg\"><figcaption>A cat</figcaption></figure>"},
      {"blank last option wins", "[[File:Cat.jpg|A cat| ]]", "<figure><img alt=\"Cat.jpg\"></figure>"},
      {"caption with a link", "[[File:Cat.jpg|A [[tabby]] cat]]",
       "<figure><img alt=\"Cat.jpg\"><figcaption>A <a href=\"tabby\">tabby</a> cat</figcaption></figure>"},
      {"external link", "[http://host/x Example]", "<p><a href=\"http://host/x\">Example</a></p>"},
      {"bars after the first are link text", "[[A|b|c]]", "<p><a href=\"A\">b|c</a></p>"},
      {"empty target keeps the text alone", "[[|x]]", "<p>x</p>"},
      {"spaces after the first are link text", "[http://host/x a b  c]", "<p><a href=\"http://host/x\">a b  c</a></p>"},
      {"link inside link text", "[[A|[http://host/y q]]]", "<p><a href=\"A\"><a href=\"http://host/y\">q</a></a></p>"},
      {"ampersand in a bare url", "[https://host/a?b=1&c=2]",
       "<p><a href=\"https://host/a?b=1&amp;c=2\">https://host/a?b=1&amp;c=2</a></p>"},
  });
  BodyOptions based;
  // The base ends in a slash, so the page name is added after it rather than replacing its last
  // part.
  based.link_base = "https://host/wiki/";
  // A target that is only a fragment points into the page being rendered; resolving it against the
  // base would turn it into a link to another address.
  run_cases({{"resolved against the link base", "[[Main Page]]",
              "<p><a href=\"https://host/wiki/Main_Page\">Main Page</a></p>"},
             {"fragment-only never resolved", "[[#Notes]]", "<p><a href=\"#Notes\">#Notes</a></p>"}},
            based);
}

TEST(WikitextRender, AnchorGate) {
  using vellith::mediawiki::render_anchor;
  // A refused address still returns the content, without an anchor around it, so no text is lost.
  EXPECT_EQ(render_anchor("data:,x", "x", true), "x");
  EXPECT_EQ(render_anchor("//host/path", "x", true), "<a href=\"//host/path\">x</a>");
  // The last argument decides about addresses without a scheme: //host/path gets its anchor with
  // true in the line above and loses it with false here.
  EXPECT_EQ(render_anchor("//host/path", "x", false), "x");
  EXPECT_EQ(render_anchor("host/path", "x", false), "x");
  // The bracket opens an IPv6 host that is never closed, so the address cannot be parsed and is
  // refused in spite of its http scheme.
  EXPECT_EQ(render_anchor("http://[::1", "x", true), "x");
  // Tab, line feed and carriage return vanish from a URL in browsers, so they cannot hide a scheme.
  for (const char* href : {"java\tscript:alert(1)", "java\nscript:x", "jav\rascript:x", " javascript:x"})
    EXPECT_EQ(render_anchor(href, "t", true), "t") << href;
  // Every dropped byte goes, wherever it stands within or across eight-byte words, and the bytes
  // around it stay in order.
  const std::string kept = "https://host/abcdefghijklmnopqrstuvwxyz";
  // Runs the same positions for each of the three bytes, since each has to be recognised on its
  // own.
  for (char dropped : {'\t', '\n', '\r'}) {
    // The bound is inclusive, so the byte is also tried after the last character of the address.
    for (std::size_t at = 0; at <= kept.size(); ++at) {
      std::string href = kept;
      href.insert(at, 1, dropped);
      // Puts a run of two more such bytes after eight kept ones, so it falls in a later word and
      // one position further along than the first. The address is 40 bytes long by now, so this
      // happens up to position 31; beyond that the insertion point would lie past the end, and
      // insert would throw.
      if (at + 9 <= href.size()) href.insert(at + 9, 2, dropped);
      // The byte is printed as a number, because a tab or line feed would be invisible in the
      // message.
      EXPECT_EQ(render_anchor(href, "t", true), "<a href=\"" + kept + "\">t</a>") << int(dropped) << " at " << at;
    }
  }
  // A wikilink target is percent-encoded, so a decoded tab cannot form a scheme there either.
  EXPECT_EQ(body_of("[[java&#9;script:alert(1)|t]]"), "<p><a href=\"java%09script%3Aalert%281%29\">t</a></p>");
}

// Elements are written around their content as it is rendered: refused links keep only their
// content, trimmed content is trimmed where it stands, and an element left empty goes.
TEST(WikitextRender, ContentInsideItsElement) {
  // Only the outer ends of an element's content are trimmed: "  two  words  " keeps its inner
  // double space. Trimming must also work when the content begins or ends with a rendered element,
  // as with the caption that is a link between two spaces.
  run_cases({
      {"refused anchor tag keeps its content", "x<a href=\"javascript:f()\">t <b>u</b></a>y", "<p>xt <b>u</b>y</p>"},
      {"kept anchor tag around formatted content", "<a href=\"http://h/\">t ''u''</a>",
       "<p><a href=\"http://h/\">t <i>u</i></a></p>"},
      {"external link text trimmed inside the anchor", "[http://h/x   two  words  ]",
       "<p><a href=\"http://h/x\">two  words</a></p>"},
      {"heading trimmed around a link", "==  [[A]] b  ==\nc", "<h2><a href=\"A\">A</a> b</h2><p>c</p>"},
      {"caption of a link and spaces", "[[File:C.jpg| [[L]] ]]",
       "<figure><img alt=\"C.jpg\"><figcaption><a href=\"L\">L</a></figcaption></figure>"},
      {"table caption trimmed, cells kept", "{|\n|+  cap  \n|-\n| a\n|}",
       "<table><caption>cap</caption><tr><td> a\n</td></tr></table>"},
  });
}

TEST(WikitextRender, ResolveUrl) {
  using vellith::mediawiki::resolve_url;
  // The last segment of the base, Main_Page, is cut off before the reference is applied, so "./"
  // leaves the directory.
  EXPECT_EQ(resolve_url("https://host/wiki/Main_Page", "./"), "https://host/wiki/");
  EXPECT_EQ(resolve_url("https://host/wiki/", "Foo_bar"), "https://host/wiki/Foo_bar");
  // Cutting "c" leaves /a/b/, and ".." then removes "b", which gives /a/x.
  EXPECT_EQ(resolve_url("https://host/a/b/c", "../x"), "https://host/a/x");
  // A leading slash replaces the whole path and keeps only scheme and host; the query comes along
  // with the reference.
  EXPECT_EQ(resolve_url("https://host/a/b/c", "/x?q"), "https://host/x?q");
  // A bare fragment keeps the path, last segment included, and replaces the base's own fragment.
  EXPECT_EQ(resolve_url("https://host/p#old", "#f"), "https://host/p#f");
  // Without a scheme the base cannot be resolved against, so the reference comes back unchanged.
  EXPECT_EQ(resolve_url("no-scheme", "x"), "x");
}

TEST(WikitextRender, References) {
  // These run with the default options, where references are off: marks and lists both vanish, and
  // a page holding only a list becomes empty.
  run_cases({{"off drops references", "a<ref>note</ref>", "<p>a</p>"}, {"off drops lists", "<references/>", ""}});
  BodyOptions inl;
  inl.mode = ReferenceMode::inline_text;
  // In this mode the note itself stands at each use, so reusing a name repeats its text, and a
  // separate list has nothing left to show.
  run_cases({{"inline", "a<ref>note</ref>", "<p>a<sup>note</sup></p>"},
             {"named reuse", "a<ref name=n>note</ref> b<ref name=n/>", "<p>a<sup>note</sup> b<sup>note</sup></p>"},
             {"reflist renders nothing inline", "{{reflist}}", ""}},
            inl);
  // Two copies of <sup>note</sup> come to 30 bytes, over this limit, although the notes alone come
  // to 8. The page then fails as a whole instead of being cut short.
  inl.reference_limit = 20;
  EXPECT_EQ(body_of("a<ref name=n>note</ref> b<ref name=n/>", inl),
            "error: MediaWiki inline references exceed max_inline_reference_bytes (20).");
  // An empty reference leaves no empty sup element behind; the limit of 20 still applies here.
  EXPECT_EQ(body_of("a<ref></ref>", inl), "<p>a</p>");

  BodyOptions num;
  num.mode = ReferenceMode::numbered;
  // Numbers are counted per group, so [1] and [note 1] can stand side by side. A list writes the
  // references not yet listed, which is why a second one adds nothing. Whatever is still unlisted
  // at the end gets a References section, one for each group. A reference defined inside the list
  // takes its number from its use in the text.
  run_cases(
      {
          {"numbered mark and list", "a<ref>x</ref>\n{{reflist}}", "<p>a<sup>[1]</sup></p><ol><li>x</li></ol>"},
          {"group mark", "a<ref group=note>x</ref>\n<references group=note/>",
           "<p>a<sup>[note 1]</sup></p><ol><li>x</li></ol>"},
          {"listed once", "a<ref>x</ref>\n{{reflist}}\n<references/>", "<p>a<sup>[1]</sup></p><ol><li>x</li></ol>"},
          {"list-defined reference", "a<ref name=k/>\n<references><ref name=k>X</ref></references>",
           "<p>a<sup>[1]</sup></p><ol><li>X</li></ol>"},
          {"automatic sections per group", "a<ref>x</ref> b<ref group=note>y</ref>",
           "<p>a<sup>[1]</sup> b<sup>[note 1]</sup></p><h2>References</h2><ol><li>x</li></ol>"
           "<h2>References</h2><ol><li>y</li></ol>"},
          {"escaped group name", "a<ref group=\"a<b\">x</ref>",
           "<p>a<sup>[a&lt;b 1]</sup></p><h2>References</h2><ol><li>x</li></ol>"},
      },
      num);
}

TEST(WikitextRender, Emphasis) {
  using vellith::mediawiki::balance_emphasis;
  // Bold may not span the paragraph tag: it closes before <p> and opens again with the text after
  // it. The original </b> then has nothing left to close and disappears.
  EXPECT_EQ(balance_emphasis("<b>a<p>b</p></b>", true, true), "<b>a</b><p><b>b</b></p>");
  EXPECT_EQ(balance_emphasis("<i>a</i> b <i>c</i>", true, false).find("<i>"), std::string::npos);
  // The second flag keeps bold and the third italic; dropping a mark removes its tags, never its
  // text.
  EXPECT_EQ(balance_emphasis("<i>a</i> b", true, false), "a b");
  // Italic left open at the end is closed there, and it is carried into the paragraph just like a
  // mark that has its end tag.
  EXPECT_EQ(balance_emphasis("<i>a<p>b</p>", true, true), "<i>a</i><p><i>b</i></p>");
  // The input is already escaped, so references are copied as they are.
  EXPECT_EQ(balance_emphasis("<b>x &amp; y</b>", true, true), "<b>x &amp; y</b>");
  // Names in any case, bold always outside italic, other tags closing and reopening the marks,
  // space between two runs held until the next text shows whether the marks change.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<B>x</B>", "<b>x</b>"},
      {"<i><b>x</b></i>", "<b><i>x</i></b>"},
      {"<b>x</P>y</b>", "<b>x</b></p><b>y</b>"},
      {"<b>x <br> y</b>", "<b>x </b><br><b> y</b>"},
      {"<b>a</b> <b>c</b>", "<b>a c</b>"},
      {"<b>a</b> <i>c</i>", "<b>a</b> <i>c</i>"},
      {"<i>a<b>b</b>c</i>", "<i>a</i><b><i>b</i></b><i>c</i>"},
      {"<bdi>a</BDI> <I >b", "<bdi>a</bdi> <i>b</i>"},
      // Every kind of white space is held, ASCII or not; a chunk that only begins with it is text.
      {"<b>a</b>\t\n<b>c</b>", "<b>a\t\nc</b>"},
      {"<b>a</b>\u3000\u00A0<b>c</b>", "<b>a\u3000\u00A0c</b>"},
      {"<b>a</b>\u3000<i>c</i>", "<b>a</b>\u3000<i>c</i>"},
      {"<b>a</b> \u3000x<i>c</i>", "<b>a</b> \u3000x<i>c</i>"},
      {"<b>a</b>\x1F<b>c</b>", "<b>a</b>\x1F<b>c</b>"},
      {"<h2x>a</H2X>", "<h2x>a</h2x>"},
  };
  // Two cases show the held space: between two bold runs it joins them into "a c", while between
  // bold and italic it stays outside both. The byte 0x1F is not white space, so it counts as plain
  // text and ends the bold. Names such as bdi and h2x are compared whole, not by their first
  // letter, and are written in lower case.
  for (const auto& [in, want] : cases) EXPECT_EQ(balance_emphasis(in, true, true), want) << in;
}

}  // namespace

// The page reader trusts a page rendered from valid UTF-8 to be valid UTF-8 and does not check it
// again, so the renderer may cut and join text only between characters: random pages of markup
// mixed with multi-byte characters and references to surrogates and to code points out of range
// must render, in every reference mode and with a link base, as valid UTF-8.
TEST(WikitextRender, PagesOfValidTextRenderAsValidText) {
  // Every piece must be valid UTF-8 by itself, since the page is made by joining them. Openers and
  // closers are separate pieces, so pages contain unclosed and misnested markup. &#xD800; and
  // &#55357; (0xD83D) name surrogates, and &#x110000; lies just past the last code point, so none
  // of the three may be written as a character.
  static const char* const kPieces[] = {"[[",
                                        "]]",
                                        "{{",
                                        "}}",
                                        "''",
                                        "'''",
                                        "==",
                                        "===",
                                        "\n",
                                        "\n*",
                                        "\n#",
                                        "\n:",
                                        "\n;",
                                        "|",
                                        "\n{|",
                                        "\n|}",
                                        "\n|-",
                                        "\n!",
                                        "!!",
                                        "||",
                                        "<ref>",
                                        "</ref>",
                                        "<ref name=\"é\"/>",
                                        "<references/>",
                                        "<b>",
                                        "</b>",
                                        "<nowiki>",
                                        "</nowiki>",
                                        "&amp;",
                                        "&#xD800;",
                                        "&#x110000;",
                                        "&#55357;",
                                        "&#233;",
                                        "&eacute;",
                                        "&#x1F600;",
                                        "é",
                                        "日本語",
                                        "\xF0\x9F\x98\x80",
                                        "e\xCC\x81",
                                        "~~~~",
                                        "\n----",
                                        "http://x.y/\xC3\xA9",
                                        "[http://a.b/é c日]",
                                        "__TOC__",
                                        "<!--",
                                        "-->",
                                        "<pre>",
                                        "</pre>",
                                        "<math>x^2é</math>",
                                        " ",
                                        "\t",
                                        "word",
                                        "Wörter",
                                        "{{{1|ü}}}",
                                        "{{#if:x|y|z}}",
                                        "[[File:é.png|thumb|cap é]]",
                                        "[[Category:日]]",
                                        "<span style=\"color:red\">",
                                        "</span>",
                                        "<div>",
                                        "</div>",
                                        "<br/>",
                                        "<gallery>",
                                        "</gallery>",
                                        "{{Infobox|a=é|b=日}}",
                                        "[[a|b]]",
                                        "[[é]]s",
                                        "\xC2\xA0",
                                        "\xE2\x80\x8B",
                                        "<source lang=\"c\">",
                                        "</source>",
                                        "<tr>",
                                        "<td>"};
  // The fixed seed gives the same pages on each run with a given standard library, so a failure
  // can be repeated. Adding or reordering pieces changes the pages.
  std::mt19937 rng(20261229);
  // Both ends of these ranges are included, hence the size minus one; a page has 1 to 60 pieces.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1), length(1, 60);
  const ReferenceMode modes[] = {ReferenceMode::off, ReferenceMode::inline_text, ReferenceMode::numbered};
  for (int i = 0; i < 600; ++i) {
    std::string text;
    // The length is drawn once, before the first piece.
    for (std::size_t n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    // Checks the premise of the test: a broken piece stops it here instead of showing up as a
    // fault of the renderer.
    ASSERT_TRUE(base::utf8::is_valid(text));
    BodyOptions o;
    // Mode goes by i % 3 and the link base by i % 2, so six pages in a row meet each combination
    // once, and 600 pages give 100 of each.
    o.mode = modes[i % 3];
    if (i % 2) o.link_base = "https://wiki.example/wiki/";
    const std::string body = body_of(text, o);
    // Page and body are both printed, because the page exists nowhere else and is needed to
    // reproduce the failure.
    EXPECT_TRUE(base::utf8::is_valid(body)) << "page: " << text << "\nbody: " << body;
  }
}
