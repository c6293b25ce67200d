// The flat block list of the HTML reader: each element rule as a small snippet and the blocks
// it gives, written compactly ("kind:text"), plus the inline runs, tables, lists and forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "vellith-core/document.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/html_flat.h"

using namespace vellith;

namespace {

// Builds the suffix that describe puts after each piece of a styled paragraph. The letters come in
// a fixed order, b i u s c f, and then the script number, so bold code must be expected as "bc",
// never "cb". A plain piece gives an empty string, which is why expectations read "a/" with
// nothing after the slash.
std::string flags(const StyledSpan& s) {
  std::string f;
  if (s.bold) f += 'b';
  if (s.italic) f += 'i';
  if (s.underline) f += 'u';
  if (s.strikethrough) f += 's';
  if (s.code) f += 'c';
  if (s.formula) f += 'f';
  // Zero means no script and prints nothing. A subscript prints 1 and a superscript 2, so "2/1" in
  // an expectation is the text 2 set as a subscript.
  if (s.script) f += std::to_string(s.script);
  return f;
}

// Turns one node into the compact text that the expectations use. Each get gives a pointer that
// tests false when the node is of another kind, so the first matching branch answers. A field that
// is not printed here, such as a table's header flags or rich cells, cannot fail a comparison of
// these strings and needs its own check.
std::string describe(const DocNode& n) {
  if (auto* h = n.get<node::Heading>()) return "h" + std::to_string(h->level) + ":" + h->text;
  if (auto* p = n.get<node::Paragraph>()) return "p:" + p->text;
  // The whole Markdown text comes first, then the pieces in brackets. The text holds the markup
  // and the pieces hold bare words: "sp:a *b* c [a/|b/i|c/]". A trailing " g" shows that the
  // paragraph is an inline group.
  if (auto* s = n.get<node::StyledParagraph>()) {
    std::string out = "sp:" + s->text + " [";
    for (std::size_t i = 0; i < s->pieces.size(); ++i)
      out += (i ? "|" : "") + s->pieces[i].text + "/" + flags(s->pieces[i]);
    return out + "]" + (s->inline_group ? " g" : "");
  }
  // An absent language prints nothing, while a present but empty one prints "[]". The class
  // "lang-" gives the second form.
  if (auto* c = n.get<node::CodeBlock>()) return "code" + (c->language ? "[" + *c->language + "]" : "") + ":" + c->text;
  // A dash stands for a missing caption or link, so "pic:-|-" is a picture with neither. An empty
  // caption would print as nothing, which keeps the two states apart.
  if (auto* p = n.get<node::Picture>())
    return "pic:" + p->caption.value_or("-") + "|" + p->caption_hyperlink.value_or("-") + (p->image ? "|img" : "");
  // Reads as level, o or u, number, marker in parentheses, + for the start of a new list, then F
  // when mode_override is 0. For example "li0o5(5.)+:a" is an ordered item at level 0 with number
  // 5 and marker "5." that opens a list.
  if (auto* l = n.get<node::ListItem>())
    return "li" + std::to_string(l->level) + (l->enumerated ? "o" : "u") + std::to_string(l->number) +
           (l->marker ? "(" + *l->marker + ")" : "") + (l->starts_new_list ? "+" : "") +
           (l->mode_override == 0 ? "F" : "") + ":" + l->text;
  if (auto* c = n.get<node::Checkbox>()) return std::string(c->checked ? "[x]:" : "[ ]:") + c->text;
  // Cells are joined with "|" and rows with " / ", so a grid of two rows reads "table:A|B / C|C".
  // A cell covered by a span prints its repeated text, because the rows hold the full grid.
  if (auto* t = n.get<node::Table>()) {
    std::string out = "table";
    if (t->table.caption) out += "(" + *t->table.caption + ")";
    out += ":";
    for (std::size_t r = 0; r < t->table.rows.size(); ++r) {
      out += r ? " / " : "";
      for (std::size_t c = 0; c < t->table.rows[r].size(); ++c) out += (c ? "|" : "") + t->table.rows[r][c];
    }
    return out;
  }
  if (auto* r = n.get<node::RawMarkdown>()) return "raw:" + r->text;
  if (auto* c = n.get<node::Caption>()) return "cap:" + c->text + "|" + c->hyperlink.value_or("-");
  if (auto* f = n.get<node::Formula>()) return "formula:" + f->text;
  // The wrapper is shown as F( ) around its inner node, described by the same function. List items
  // carry their F inside their own text instead.
  if (auto* w = n.get<node::NotesNode>()) return "F(" + describe(*w->inner) + ")";
  if (auto* f = n.get<node::FieldRegion>()) {
    std::string out = "fields:";
    for (const auto& e : f->fields)
      out += "{" + e.marker.value_or("-") + "," + e.key.value_or("-") + "," + e.value.value_or("-") + "," +
             e.kind.value_or("-") + "}";
    return out;
  }
  // An unlisted node kind still takes a place in the result, so an unexpected block shows up as a
  // mismatch and does not vanish.
  return "other";
}

// Converts a body snippet and describes its top-level nodes in document order. The explicit
// std::string is needed because a string literal and a string_view cannot be joined with +.
std::vector<std::string> blocks(std::string_view body) {
  auto doc = htest::convert("<html><body>" + std::string(body) + "</body></html>");
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) out.push_back(describe(n));
  return out;
}

// An empty want list is a real expectation: the snippet must give no blocks.
struct Case {
  const char* html;
  std::vector<std::string> want;
};

// Uses EXPECT, not ASSERT, so one failing row does not hide the rows after it. The snippet is
// printed with the failure because the rows have no names.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(blocks(c.html), c.want) << c.html;
}

// Keeps the global marker switch on for one scope, also when an ASSERT leaves the test early. The
// destructor sets the switch to off and does not restore an earlier value, so these guards must
// not be nested.
struct MarkersOn {
  MarkersOn() { set_inline_markers_enabled(true); }
  ~MarkersOn() { set_inline_markers_enabled(false); }
};

}  // namespace

TEST(HtmlFlatInline, FormatInlineRun) {
  using html::InlineStyle;
  InlineStyle bold;
  bold.bold = 1;
  // Outside code, an underscore is escaped so that Markdown does not read it as emphasis.
  EXPECT_EQ(html::format_inline_run("a_b", bold, std::nullopt), "**a\\_b**");
  InlineStyle code = bold;
  code.code = 1;
  // Inside backticks the underscore stays bare, and the bold marks go outside the backticks.
  EXPECT_EQ(html::format_inline_run("a_b", code, std::nullopt), "**`a_b`**");
  InlineStyle both = bold;
  both.italic = 1;
  EXPECT_EQ(html::format_inline_run("x", both, std::nullopt), "***x***");
  InlineStyle verbatim;
  verbatim.verbatim = 1;
  // Verbatim text passes through untouched: neither the underscore nor the angle brackets are
  // escaped.
  EXPECT_EQ(html::format_inline_run("a_b <c>", verbatim, std::nullopt), "a_b <c>");
  EXPECT_EQ(html::format_inline_run("x&y", InlineStyle{}, std::nullopt), "x&amp;y");
  EXPECT_EQ(html::format_inline_run("t", InlineStyle{}, std::string("https://x.org/")), "[t](https://x.org/)");
  {
    // The guard lives in this block only, so the checks after it run with markers off again.
    MarkersOn on;
    InlineStyle sub;
    sub.script = 1;
    // The script is wrapped in U+FDD2 and U+FDD3. The expected literal is split after \x92 because
    // a hex escape takes every hex digit that follows, and the letter a is one.
    EXPECT_EQ(html::format_inline_run("a_b", sub, std::nullopt),
              "\xEF\xB7\x92"
              "a\\_b\xEF\xB7\x93");
    InlineStyle u;
    u.underline = 1;
    EXPECT_EQ(html::format_inline_run("x", u, std::nullopt), "\xEF\xB7\x90x\xEF\xB7\x91");
    u.code = 1;
    u.script = 2;
    EXPECT_EQ(html::format_inline_run("x", u, std::nullopt), "`x`");  // code takes no markers
  }
  InlineStyle sub;
  sub.script = 2;
  // The inner tag replaces the script it was given: sub on a style already at 2 gives 1, and sup
  // inside sub gives 2. The values do not add up or combine.
  EXPECT_EQ(html::style_for_tag("sub", sub).script, 1);
  EXPECT_EQ(html::style_for_tag("sup", html::style_for_tag("sub", {})).script, 2);
}

TEST(HtmlFlatInline, MarkersReachTheWalksThread) {
  // The flat walk runs on a thread of its own: the conversion's inline-marker switch goes with it.
  MarkersOn on;
  // The markers appear only in the paragraph's text. The pieces in brackets stay bare and carry
  // the same facts as flags, 1 for the subscript and u for the underline.
  EXPECT_EQ(blocks("<p>H<sub>2</sub>O <u>under</u></p>"),
            (std::vector<std::string>{"sp:H\xEF\xB7\x92"
                                      "2\xEF\xB7\x93O \xEF\xB7\x90under\xEF\xB7\x91 [H/|2/1|O/|under/u]"}));
}

// A paragraph whose text is all in the plain style comes out as "p", and one with any styled piece
// as "sp". With the marker switch off, underline and subscript leave no trace in the text, so
// x<sub>2</sub> reads "x2" and only the piece flags tell them apart.
TEST(HtmlFlatInline, CollectedTextAndSpans) {
  // Spaces around a break are dropped but each break counts, so two in a row leave an empty line.
  // Breaks ahead of the first text are lost.
  run_cases({
      // Two adjacent bold elements: one stretch, no space; with white space between, one space.
      {"<p><b>a</b><b>b</b></p>", {"sp:**ab** [ab/b]"}},
      {"<p><b>a</b> <b>b</b></p>", {"sp:**a b** [a b/b]"}},
      {"<p>plain text</p>", {"p:plain text"}},
      {"<p>a <i>b</i> c</p>", {"sp:a *b* c [a/|b/i|c/]"}},
      // Text after a br in the same style extends the span; the pieces become one.
      {"<p>one<br>two</p>", {"p:one\ntwo"}},
      {"<p>one <br> two <br><br> three</p>", {"p:one\ntwo\n\nthree"}},
      {"<p><br><br>lead</p>", {"p:lead"}},
      // A TeX span alone makes a formula; inside text it is a verbatim piece.
      {"<p><span data-math-tex='x^2'>ignored</span></p>", {"formula:x^2"}},
      {"<p>so <span data-math-tex=' a_1 '>a</span> holds</p>", {"sp:so $a_1$ holds [so/|a_1/f|holds/]"}},
      {"<p>x<sub>2</sub> and <code>k_v</code></p>", {"sp:x2 and `k_v` [x/|2/1|and/|k_v/c]"}},
      {"<p><s>gone</s> <u>under</u></p>", {"sp:~~gone~~ under [gone/s|under/u]"}},
      {"<p>x<script>bad()</script><style>p{}</style><template>t</template><svg><text>s</text></svg>y</p>", {"p:xy"}},
      {"<p>a<span hidden>h</span><span style='display:none'>n</span>b</p>", {"p:ab"}},
  });
}

// A link becomes part of the Markdown text and not a styled piece, so a paragraph with just a link
// is still "p". The bare host gains a final slash, while a relative address stays as written.
TEST(HtmlFlatInline, Links) {
  run_cases({
      {"<p><a href='https://x.org'>word</a></p>", {"p:[word](https://x.org/)"}},
      // Several stretches become one piece in the surrounding style with the link.
      {"<p><a href='https://x.org'>one <b>two</b></a></p>", {"p:[one two](https://x.org/)"}},
      {"<p><a href='page.html'>rel</a></p>", {"p:[rel](page.html)"}},
      // A scheme outside the link list keeps its text only; a refused href carries no link.
      {"<p><a href='data:text/plain,x'>d</a></p>", {"p:d"}},
      {"<p><a href='javascript:alert(1)'>j</a></p>", {"p:j"}},
      // No href: the content passes the link it was given on (none here).
      {"<p><a>plain</a> text</p>", {"p:plain text"}},
  });
}

// A heading keeps a style only when all of its text has it: "bold plain" loses the bold. Code is
// the exception, since one code element turns the whole heading into code. A checkbox is ticked by
// the mere presence of checked, even with the value "no". The type ignores case but not spaces, so
// " checkbox" is read as a text input and gives its value.
TEST(HtmlFlatBlocks, ElementRules) {
  // A picture takes a link only when it has a caption, which is why the same linked image gives
  // "pic:Fig|page.html" with an alt text and "pic:-|-" without. A figcaption replaces the alt text
  // and brings a link only when the link covers all of it. A checkbox that finds no label gives no
  // block.
  run_cases({
      // p: code-only paragraphs, pictures after the text
      {"<p> <code>x = 1</code> </p>", {"code:x = 1"}},
      {"<p><code>a</code><code>b</code></p>", {"sp:`ab` [ab/c]"}},
      {"<p>run <kbd>ls</kbd></p>", {"sp:run `ls` [run/|ls/c]"}},
      {"<p>Text <a href='page.html'><img src='f.png' alt='Fig'></a></p>", {"p:Text", "pic:Fig|page.html"}},
      {"<p>Text <a href='page.html'><img src='f.png'></a></p>", {"p:Text", "pic:-|-"}},
      // headings
      {"<h2><b>Bold</b></h2>", {"h2:**Bold**"}},
      {"<h2>Call <code>run()</code></h2>", {"h2:`Call run()`"}},
      {"<h3><b>bold</b> plain</h3>", {"h3:bold plain"}},
      {"<h4> <b> </b> </h4>", {}},
      {"<h1><a href='https://x.org'>T</a></h1>", {"h1:[T](https://x.org/)"}},
      // pre
      {"<pre class='language-console'>\n\nls -l\n</pre>", {"code[console]:ls -l"}},
      {"<pre><code class='lang-'>x</code></pre>", {"code[]:x"}},
      {"<pre>x<br>y</pre>", {"code:x\ny"}},
      {"<pre>word <b>bold</b></pre>", {"sp:`word `**`bold`** [word/c|bold/bc]"}},
      // hr, signature, stamp
      {"<p>a</p><hr><p>b</p>", {"p:a", "p:b"}},
      {"<div>x<stamp>s</stamp>y<signature></signature></div>",
       {"p:x", "pic:-|-", "p:Stamp", "p:y", "pic:-|-", "p:Signature"}},
      // inputs and labels
      {"<input type='CHECKBOX' id='c' checked='no'><label for='c'>Agree</label>", {"[x]:Agree"}},
      {"<input type='checkbox' id='c'>", {}},
      {"<input type=' checkbox' value='v'>", {"p:v"}},
      {"<input type='text' value='  a_b  '>", {"p:a\\_b"}},
      {"<input type='text' placeholder='Name'>", {"p:Name"}},
      {"<input type='hidden' value='secret'>", {}},
      {"<label for='t'>Your name</label><input id='t' type='text'>", {"p:Your name"}},
      {"<label><input type='radio' checked> Yes</label>", {"[x]:Yes"}},
      {"<input type='checkbox' aria-label='Subscribe'>", {"[ ]:Subscribe"}},
      // figures
      {"<figure><img src='a.png' alt='alt'><figcaption>Cap <a href='https://x.org'>here</a></figcaption></figure>",
       {"pic:Cap here|-"}},
      {"<figure><img src='a.png' alt='alt'><figcaption><a href='https://x.org'>all linked</a></figcaption></figure>",
       {"pic:all linked|https://x.org/"}},
      {"<figure><table><tr><td>1</td></tr></table><figcaption>T</figcaption></figure>", {"table(T):1"}},
      {"<figure><figcaption>Only</figcaption></figure>", {"cap:Only|-"}},
      {"<figure>lead <img src='a.png'> tail</figure>", {"p:lead", "pic:-|-", "p:tail"}},
      // footers and containers
      {"<footer><p>small</p><ul><li>x</li></ul></footer>", {"F(p:small)", "li0u1+F:x"}},
      {"<div class='form_region'><span id='key1'>Name</span><span id='key1_value0'>Ann</span></div>",
       {"fields:{-,Name,Ann,read_only}"}},
      {"<section><p>a</p><div>b <span>c</span></div></section>", {"p:a", "sp:b c [b/|c/]"}},
      // a span holding a block leaves the paragraph
      {"<p>x</p><span>in <table><tr><td>1</td></tr></table> out</span>", {"p:x", "p:in", "table:1", "p:out"}},
      // links around pictures and blocks
      {"<a href='https://x.org'><img src='a.png' alt='A'></a>", {"pic:A|https://x.org/"}},
      {"<a href='https://x.org'><img src='a.png'></a>", {"pic:-|-"}},
      {"<a href='https://x.org'>see <img src='a.png' alt='A'></a>", {"p:see", "pic:A|https://x.org/"}},
      // A link around blocks reaches only the captioned pictures among them.
      {"<a href='https://x.org'><p>para</p><img src='a.png'><img src='b.png' alt='B'></a>",
       {"p:para", "pic:-|-", "pic:B|https://x.org/"}},
  });
}

TEST(HtmlFlatBlocks, TablesWithCaptionsSpansAndFlags) {
  auto doc = htest::convert(
      "<table><caption>First</caption><caption>Second</caption>"
      "<tr><th>A</th><th>B</th></tr><tr><td colspan=2>C</td></tr><tr><th>r</th><td>x_y</td></tr></table>");
  ASSERT_EQ(doc.nodes.size(), 1u);
  const auto* t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t);
  // The first caption is kept and the second is ignored.
  EXPECT_EQ(t->table.caption, "First");
  // The cell with colspan 2 is written into both columns it covers, so every row has the same
  // width. Cell text is stored escaped, like paragraph text.
  EXPECT_EQ(t->table.rows, (std::vector<std::vector<std::string>>{{"A", "B"}, {"C", "C"}, {"r", "x\\_y"}}));
  ASSERT_TRUE(t->table.spans);
  const auto& s = *t->table.spans;
  // The flag grids are indexed by row and then column, in step with rows.
  EXPECT_EQ(s.column_header[0], (std::vector<std::uint8_t>{1, 1}));
  // A th beside a td marks a row header, in contrast to the first row, where every cell is a th
  // and both are column headers.
  EXPECT_EQ(s.row_header[2], (std::vector<std::uint8_t>{1, 0}));
  // Only the second C is flagged: the flag marks the copies a span makes, not the cell where the
  // span begins.
  EXPECT_EQ(s.continues_left[1], (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(s.continues_up[1], (std::vector<std::uint8_t>{0, 0}));
  // Rich cells are left unset when no cell holds more than plain text.
  EXPECT_FALSE(t->table.rich_cells);

  // A header run: th cells spanning two rows share the grid row of the next normal row.
  doc = htest::convert("<table><tr><th rowspan=2>A</th></tr><tr><td>1</td><td>2</td></tr></table>");
  // Assigning to doc replaced its nodes, so the earlier t and s point at data that is gone. The
  // table must be fetched again after each conversion.
  t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t);
  // Two written rows become one grid row, with the header cell in front of the values.
  EXPECT_EQ(t->table.rows, (std::vector<std::vector<std::string>>{{"A", "1", "2"}}));
  EXPECT_EQ(t->table.spans->row_header[0][0], 1);

  // A row span reaches down; tfoot rows come last wherever they are written.
  doc = htest::convert(
      "<table><tfoot><tr><td>foot</td><td>f</td></tr></tfoot><tbody><tr><td rowspan=2>R</td><td>1</td></tr>"
      "<tr><td>2</td></tr></tbody></table>");
  t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t);
  // R is copied into the second row, and the foot row moves to the end although the page writes it
  // first.
  EXPECT_EQ(t->table.rows, (std::vector<std::vector<std::string>>{{"R", "1"}, {"R", "2"}, {"foot", "f"}}));
  EXPECT_EQ(t->table.spans->continues_up[1][0], 1);

  // No cells: no table.
  EXPECT_EQ(blocks("<table><tr></tr></table>"), std::vector<std::string>{});
}

TEST(HtmlFlatBlocks, RichCellsRenderAsMarkdownAndKeepTheirNodes) {
  auto doc = htest::convert(
      "<table><tr><td><p>a</p><p>b</p></td><td><b>bold</b></td><td>plain</td>"
      "<td><table><tr><td>x</td><td>y</td></tr></table></td></tr></table>");
  ASSERT_EQ(doc.nodes.size(), 1u);
  const auto* t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->table.rows.size(), 1u);
  // Block children of a cell are joined with an empty line, as paragraphs are in Markdown.
  EXPECT_EQ(t->table.rows[0][0], "a\n\nb");
  EXPECT_EQ(t->table.rows[0][1], "**bold**");
  EXPECT_EQ(t->table.rows[0][2], "plain");
  // The nested table is one line of text in the cell's Markdown.
  EXPECT_EQ(t->table.rows[0][3], "x y");
  ASSERT_TRUE(t->table.rich_cells);
  // Rich cells are indexed by row, then column, and each entry is a list of nodes.
  const auto& items = (*t->table.rich_cells)[0];
  ASSERT_EQ(items[0].size(), 2u);
  EXPECT_EQ(describe(items[0][0]), "p:a");
  EXPECT_EQ(describe(items[1][0]), "sp:**bold** [bold/b]");
  // Once one cell is rich, the grid covers the plain cells too, but their lists are empty and
  // their text is found only in rows.
  EXPECT_TRUE(items[2].empty());
  // Outside cell mode the nested table is a table node of its own.
  EXPECT_EQ(describe(items[3][0]), "table:x|y");
}

// Taken literally, each of the 500 cells would cover 65534 by 1000 places, over 65 million. The
// row spans must stop at the last written row, so the table keeps its 20 rows.
TEST(HtmlFlatBlocks, HugeSpansAreBoundedByTheGrid) {
  std::string html = "<table>";
  for (int r = 0; r < 20; ++r) {
    html += "<tr>";
    for (int c = 0; c < 25; ++c) html += "<td rowspan=65534 colspan=1000>x</td>";
    html += "</tr>";
  }
  html += "</table>";
  auto doc = htest::convert(html);
  ASSERT_EQ(doc.nodes.size(), 1u);
  const auto* t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.rows.size(), 20u);
}

TEST(HtmlFlatBlocks, TableTextInCellMode) {
  // Gives "?" when no table is found, so that case differs from the empty string that a table
  // without cells gives.
  auto text = [](std::string_view table) {
    html::Dom dom = html::parse_html_dom(std::string("<body>") + std::string(table));
    auto t = dom.first_named("table");
    return t ? html::table_text(dom, *t) : std::string("?");
  };
  // C is listed twice, once for each column it spans.
  EXPECT_EQ(text("<table><tr><td>A</td><td>B</td></tr><tr><td colspan=2>C</td></tr></table>"), "A B C C");
  EXPECT_EQ(text("<table><tr><th rowspan=2>H1</th><th rowspan=2>H2</th></tr><tr></tr><tr><td>1</td><td>2</td></tr>"
                 "</table>"),
            "H1 H2 1 2");
  EXPECT_EQ(text("<table><tr><th rowspan=2>a</th></tr><tr><th rowspan=2>b</th></tr></table>"), "a a b");
  // The span of 5000 is cut to the grid's two columns, a width that comes from the row after it,
  // so w appears twice.
  EXPECT_EQ(text("<table><tr><td colspan=5000>w</td></tr><tr><td>1</td><td>2</td></tr></table>"), "w w 1 2");
  EXPECT_EQ(text("<table><tr><td>  many   words\n here </td></tr></table>"), "many words here");
  EXPECT_EQ(text("<table><tr></tr></table>"), "");
  // Inside a cell the nested table is one raw text block (here: of the outer rich cell).
  auto doc = htest::convert("<table><tr><td>x<table><tr><td>in</td></tr></table></td></tr></table>");
  const auto* t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t && t->table.rich_cells);
}

// Numbers count in unordered lists too, and an empty item still uses one: after an empty first
// item, the second has number 2 and carries the + because it is the first one shown. An ordered
// item gets a marker when the list has a start value. A paragraph between items also splits the
// list, so the next item opens a new one, keeps counting at 2 and shows "2." as its marker.
TEST(HtmlFlatLists, NumbersMarkersAndNesting) {
  // A picture in an item adds its caption on a line of its own, then an image comment. In a figure
  // the figcaption replaces the first picture's alt text, and the second keeps its own. A table
  // leaves the item and follows it as a separate block.
  run_cases({
      {"<ol start=5><li>a</li><li>b</li></ol>", {"li0o5(5.)+:a", "li0o6(6.):b"}},
      {"<ol><li>a</li><p>between</p><li>b</li></ol>", {"li0o1+:a", "p:between", "li0o2(2.)+:b"}},
      {"<ul><li style='list-style-type: \"\xE2\x86\x92 \"'>arrow</li><li style='list-style-type:square'>sq</li></ul>",
       {"li0u1(\xE2\x86\x92)+:arrow", "li0u2:sq"}},
      {"<ol><li></li><li>second</li></ol>", {"li0o2+:second"}},
      {"<ul><li style='list-style-type:none'><ul><li>inner</li></ul></li></ul>", {"li0u1+:inner"}},
      {"<ul><li>buy</li><li><input type=checkbox checked> Buy milk</li></ul>", {"li0u1+:buy", "[x]:Buy milk"}},
      {"<ul><li><input type=checkbox checked> Buy <input type=text value=v></li></ul>", {"li0u1+:Buy"}},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", {"li0u1+:a", "li1u1:b"}},
      {"<ul><li>a</li><ul><li>b</li></ul></ul>", {"li0u1+:a", "li1u1:b"}},
      {"<ul>lead<li>a</li></ul>", {"p:lead", "li0u1+:a"}},
      {"<ul><li>text <p>para</p> more</li></ul>", {"li0u1+:text para more"}},
      {"<ul><li>Item<img src='l.png' alt='Logo'></li></ul>", {"li0u1+:Item\nLogo\n<!-- image -->"}},
      {"<ul><li>Item<img src='l.png'></li></ul>", {"li0u1+:Item\n<!-- image -->"}},
      {"<ul><li>Item<img src='l.png' alt=' '></li></ul>", {"li0u1+:Item\n\n<!-- image -->"}},
      {"<ul><li>x<figure><img src='1.png' alt='one'><img src='2.png' alt='two'><figcaption>Cap</figcaption></figure>"
       "</li></ul>",
       {"li0u1+:x\nCap\n<!-- image -->\ntwo\n<!-- image -->"}},
      {"<ul><li>cell<div><table><tr><td>1</td></tr></table></div></li></ul>", {"li0u1+:cell", "table:1"}},
      {"<ul><li>a<ul hidden><li>h</li></ul></li></ul>", {"li0u1+:a"}},
      {"<ol><li><b>bold</b> item</li></ol>", {"li0o1+:**bold** item"}},
  });
}

// Terms are bold items at level 0 and definitions are items at level 1. Neither is counted, so
// each has number 1. An empty term gives no item, yet its definition stays at level 1. A list
// inside a definition shares that level and does not go deeper.
TEST(HtmlFlatLists, DescriptionLists) {
  run_cases({
      {"<dl><dt>Term</dt><dd>Definition</dd></dl>", {"li0u1+:**Term**", "li1u1:Definition"}},
      {"<dl><dt>A</dt><dd>a</dd><dt>B</dt><dd>b <ul><li>x</li></ul></dd></dl>",
       {"li0u1+:**A**", "li1u1:a", "li0u1:**B**", "li1u1:b", "li1u1:x"}},
      {"<dl><dt></dt><dd>only</dd></dl>", {"li1u1:only"}},
  });
}

TEST(HtmlFlatForms, FormRegionFields) {
  // Gives no value both when there is no div and when the div yields no fields.
  auto fields = [](std::string_view body) {
    html::Dom dom = html::parse_html_dom(std::string("<body>") + std::string(body));
    auto d = dom.first_named("div");
    return d ? html::form_region_fields(dom, *d) : std::nullopt;
  };
  auto f = fields(
      "<div class='x form_region'><span id='key1'>Name</span><span id='key1_marker'>1.</span>"
      "<span id='key1_value0'>Ann</span><span id='key2'>Pick</span><span id='key2_value1'><select></select>s</span>"
      "<span id='key1'>Other</span><span id='key1_value'>no</span><span id='keyX'>no</span>"
      "<span id='key3_value2' class='answer-input'>typed</span><span id='key+4'>plus</span></div>");
  ASSERT_TRUE(f);
  // Four fields remain, one for each number from 1 to 4. The second key1 loses to the first,
  // "key1_value" has no digits after value, and "keyX" has no number. "key+4" does count, and key3
  // has a value without any key.
  ASSERT_EQ(f->size(), 4u);
  EXPECT_EQ((*f)[0].key, "Name");
  EXPECT_EQ((*f)[0].marker, "1.");
  EXPECT_EQ((*f)[0].value, "Ann");
  EXPECT_EQ((*f)[0].kind, "read_only");
  EXPECT_EQ((*f)[1].key, "Pick");
  // The select inside the value element makes this field fillable. The third field is fillable
  // through its answer-input class, and a value with neither is read_only.
  EXPECT_EQ((*f)[1].kind, "fillable");
  EXPECT_EQ((*f)[2].value, "typed");
  EXPECT_EQ((*f)[2].kind, "fillable");
  EXPECT_EQ((*f)[3].key, "plus");
  // The class must be spelled with an underscore; the hyphen form is not a form region.
  EXPECT_FALSE(fields("<div class='form-region'><span id='key1'>x</span></div>"));
  // A key of white space alone gives no field, and a region without fields gives no value at all,
  // not an empty list.
  EXPECT_FALSE(fields("<div class='form_region'><span id='key1'> </span></div>"));
  // Inside a table cell a form region is only walked.
  auto doc = htest::convert(
      "<table><tr><td><div class='form_region'><b id='key1'>K</b> <i id='key1_value0'>V</i></div></td></tr></table>");
  const auto* t = doc.nodes[0].get<node::Table>();
  ASSERT_TRUE(t && t->table.rich_cells);
  // The indexes are row, column and node. The cell's node is still a field region, while its text
  // in rows is the plain walk of the same content with bold and italic kept.
  EXPECT_EQ(describe((*t->table.rich_cells)[0][0][0]), "fields:{-,K,V,read_only}");
  EXPECT_EQ(t->table.rows[0][0], "**K** *V*");
}

// Two labels for one id are joined with a space. A label that names the id wins over the one
// wrapped around the box, whose own text is then dropped. Without any label, the text of the
// surrounding list item is used.
TEST(HtmlFlatForms, CheckBoxLabels) {
  run_cases({
      {"<input type=checkbox id=a><label for=a>one</label><label for=a>two</label>", {"[ ]:one two"}},
      {"<label>outer <input type=checkbox id=b></label><label for=b>by id</label>", {"[ ]:by id"}},
      {"<ul><li><input type=checkbox id=z> plain words</li></ul>", {"[ ]:plain words"}},
  });
}

TEST(HtmlFlatBlocks, LeadingFurnitureKeepsListItemsInTheirList) {
  auto doc = htest::convert("<body><p>lead</p><ul><li>nav</li></ul><h2>Head</h2><p>body</p></body>",
                            HtmlSwitches{true, false});
  // The nodes are described by hand here because blocks takes no switches.
  std::vector<std::string> got;
  for (const auto& n : doc.nodes) got.push_back(describe(n));
  // Both blocks ahead of the first heading are marked, but in different ways: the paragraph is
  // wrapped, while the list item keeps its node kind and carries the mark itself, so it still
  // reads as an item that opens its list.
  EXPECT_EQ(got, (std::vector<std::string>{"F(p:lead)", "li0u1+F:nav", "h2:Head", "p:body"}));
}

// The two paragraphs have the same shape, so the only difference in their results is the " g" that
// the second gains by coming after the heading.
TEST(HtmlFlatBlocks, ParagraphsAfterAHeadingAreInlineGroups) {
  auto doc = htest::convert("<p>a <b>b</b></p><h2>H</h2><p>c <b>d</b></p>");
  ASSERT_EQ(doc.nodes.size(), 3u);
  EXPECT_EQ(describe(doc.nodes[0]), "sp:a **b** [a/|b/b]");
  EXPECT_EQ(describe(doc.nodes[2]), "sp:c **d** [c/|d/b] g");
}
