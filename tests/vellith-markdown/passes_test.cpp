// Source pre-passes, event passes and character references of the Markdown reader.
#include <gtest/gtest.h>

#include "md_test_util.h"
#include "vellith/backend/markdown/events.h"
#include "vellith/backend/webvtt/char_refs.h"

using namespace vellith;
using mdtest::flat;

namespace {

// A table is rewritten only when its header line has no leading pipe and the header and delimiter
// lines hold the same number of cells. Outer pipes then go around each row as it stands, so "-|-"
// becomes "| -|- |" with its inner spacing untouched.
TEST(MarkdownPrepass, PipeTables) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // In the "cell counts differ" row the header has 2 cells and the delimiter 3, so nothing
  // changes. The fence row puts a second table after the closing fence to prove that the fence
  // state is switched off again. With CRLF input the added pipe must go before the carriage
  // return, not after it.
  const std::vector<Case> cases = {
      {"outer pipes added", "a | b\n--- | ---\n1 | 2\n\nafter", "| a | b |\n| --- | --- |\n| 1 | 2 |\n\nafter"},
      {"pipe-less line ends the block", "a | b\n-|-\n1 | 2\nplain", "| a | b |\n| -|- |\n| 1 | 2 |\nplain"},
      {"leading pipe: unchanged", "| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"cell counts differ", "a | b\n--|--|--\n1 | 2", "a | b\n--|--|--\n1 | 2"},
      {"inside a fence", "```\na | b\n--|--\n```\nc | d\n--|--", "```\na | b\n--|--\n```\n| c | d |\n| --|-- |"},
      {"tilde fence flips too", "~~~~\na | b\n--|--\n~~~~", "~~~~\na | b\n--|--\n~~~~"},
      {"carriage return kept", "a | b\r\n--|--\r\n", "| a | b |\r\n| --|-- |\r\n"},
      {"pipe table beside one that triggers", "| x |\n|---|\n\na | b\n-|-", "| x |\n|---|\n\n| a | b |\n| -|- |"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::normalize_pipe_tables(c.in), c.want) << c.name;
}

// The inputs are C++ literals, so "\\(" is one backslash and a parenthesis in the Markdown, while
// "\\\\(" is an escaped backslash followed by an ordinary parenthesis and must stay.
TEST(MarkdownPrepass, TexMath) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Blanks next to the delimiters are dropped, including line breaks in display math: "\[", "E =
  // mc^2" and "\]" on three lines become "$$E = mc^2$$" on one. Four spaces of indent mean code
  // only after a blank line; straight after a paragraph line they continue that paragraph, so its
  // math is rewritten.
  const std::vector<Case> cases = {
      {"inline", "see \\( x + 1 \\) here", "see $x + 1$ here"},
      {"blank content", "a \\(  \\) b", "a \\(  \\) b"},
      {"dollar inside", "a \\( $x \\) b", "a \\( $x \\) b"},
      {"escaped backslash", "a \\\\(x\\) b", "a \\\\(x\\) b"},
      {"inside a code span", "`\\(x\\)` and \\(y\\)", "`\\(x\\)` and $y$"},
      {"display", "\\[\nE = mc^2\n\\]\n", "$$E = mc^2$$\n"},
      {"text before display opener", "so \\[x\\]\n", "so \\[x\\]\n"},
      {"text after display closer", "\\[x\\] more\n", "\\[x\\] more\n"},
      {"fenced code", "```\n\\(x\\)\n```\n", "```\n\\(x\\)\n```\n"},
      {"indented code after blank", "p\n\n    \\(x\\)\n", "p\n\n    \\(x\\)\n"},
      {"indented line continues a paragraph", "p\n    \\(x\\)\n", "p\n    $x$\n"},
      {"nothing to do", "plain $x$ text", "plain $x$ text"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::rewrite_tex_math(c.in), c.want) << c.name;
}

TEST(MarkdownPasses, StrikethroughAndMath) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Spaces just inside a pair move outside it: "a ~~ x ~~ b" gives two spaces on either side of
  // "~~x~~", one from the text around it and one from within. The rows with several blocks check
  // that splitting texts in one block does not shift the events of the blocks after it.
  const std::vector<Case> cases = {
      {"double tilde", "a ~~gone~~ b", "p:a ~~gone~~ b\n"},
      {"single tilde is text", "a ~gone~ b", "p:a ~gone~ b\n"},
      {"triple tilde is text", "a ~~~x~~~ b", "p:a ~~~x~~~ b\n"},
      {"tilde inside", "a ~~x~y~~ b", "p:a ~~x~y~~ b\n"},
      {"spaces inside the pairs", "a ~~ x ~~ b", "p:a  ~~x~~  b\n"},
      {"inside link text", "[~~x~~](http://e.org/)", "p:[~~x~~](http://e.org/)\n"},
      {"inline math stays text", "cost $x$ now", "p:cost $x$ now\n"},
      {"display math alone", "$$x^2$$", "f:x^2\n"},
      {"display math with words", "so $$x$$ here", "p:so $$x$$ here\n"},
      {"blocks around two pairs keep their places", "# h\n\na ~~ x ~~ b ~~ y ~~ c\n\n- i\n\nend",
       "h1:h\np:a  ~~x~~  b  ~~y~~  c\nli0^:i\np:end\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(c.in), c.want) << c.name;
}

TEST(MarkdownPasses, MergedTexts) {
  EXPECT_EQ(flat("a\\*b\\*c"), "p:a*b*c\n");
  // The Markdown here is a, two backslashes, b; the escape yields one backslash, and the pieces on
  // both sides of it must join into a single text event.
  md::Events ev = md::merge_text_events(md::parse_markdown_events("a\\\\b c"), "a\\\\b c");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[1].text, "a\\b c");
}

// The copying merge gives the in-place merge's list and leaves its input as it was.
TEST(MarkdownPasses, MergedTextCopyMatchesInPlaceMerge) {
  // The inputs put escapes and references in paragraphs, link text, a heading, list items and
  // table cells, then add a source with nothing to join and an empty one.
  const std::vector<std::string> inputs = {
      "a\\\\b c",
      "a\\*b\\*c",
      "x &amp; y &#42; z",
      "[a\\]b](u) c\\_d",
      "# h\\#\n\n- i &lt;\n- j",
      "| a\\| b |\n|---|---|\n| c | d&gt; |",
      "`c` t\\`u",
      "plain words only",
      "",
  };
  for (const std::string& in : inputs) {
    md::Events ev = md::read_markdown_events(in);
    const md::Events before = ev;
    // Both calls get ev itself, so the comparison with the earlier snapshot further down catches a
    // change made by either of them.
    md::Events copied = md::merged_text_copy(ev, in);
    md::Events merged = md::merge_text_events(ev, in);
    // The sizes must agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(copied.size(), merged.size()) << in;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(copied[i].kind, merged[i].kind) << in << " #" << i;
      EXPECT_EQ(copied[i].tag, merged[i].tag) << in << " #" << i;
      EXPECT_EQ(copied[i].text, merged[i].text) << in << " #" << i;
      EXPECT_EQ(copied[i].title, merged[i].title) << in << " #" << i;
      EXPECT_EQ(copied[i].begin, merged[i].begin) << in << " #" << i;
      EXPECT_EQ(copied[i].end, merged[i].end) << in << " #" << i;
    }
    ASSERT_EQ(ev.size(), before.size()) << in;
    for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].text, before[i].text) << in << " #" << i;
  }
}

// Decoded and joined texts live in the list's store: a copy keeps them after the list it came
// from is gone, and texts that lie in the source are views of it.
TEST(MarkdownPasses, EventTextsOutliveTheirFirstList) {
  const std::string in = "a &amp; b `code\nspan` c\\d www.e.org\n\n```\nx\ny\n```\n[l](<u v> \"t&amp;t\")";
  // Declared outside the inner block so that the first list is destroyed before any text is read;
  // a copy that did not keep the text store alive would leave dangling views.
  md::Events copy;
  {
    md::Events ev = md::merge_text_events(md::read_markdown_events(in), in);
    copy = ev;
  }
  std::vector<std::string> texts;
  for (const md::Event& e : copy) {
    if (!e.text.empty()) texts.emplace_back(e.text);
    if (!e.title.empty()) texts.push_back("title:" + std::string(e.title));
    const bool in_source = e.text.data() >= in.data() && e.text.data() + e.text.size() <= in.data() + in.size();
    if (e.kind == md::Ev::text && e.text == "www.e.org") {
      EXPECT_TRUE(in_source);
    }
  }
  // A link's target comes before its label, and its title follows the target. The line break in
  // the code span has become a space, and the fenced block gives one text per line.
  const std::vector<std::string> want = {"a & b ", "code span", " c\\d ", "http://www.e.org", "www.e.org",
                                         "x\n",    "y\n",       "u v",    "title:t&t",        "l"};
  EXPECT_EQ(texts, want);
}

TEST(MarkdownPasses, Autolinks) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Closing punctuation stays outside the address, and so does a closing parenthesis unless its
  // partner lies inside, as in "a_(b)". An underscore in either of the last two host labels
  // prevents the link: "a.b_c.org" stays text, but "x_y.b.org" has its underscore in the third
  // label from the end and is linked.
  const std::vector<Case> cases = {
      {"bare https", "go https://example.org/x. now", "p:go [https://example.org/x](https://example.org/x). now\n"},
      {"comma after", "https://e.org/a, b", "p:[https://e.org/a](https://e.org/a), b\n"},
      {"in parentheses", "(https://e.org/a)", "p:([https://e.org/a](https://e.org/a))\n"},
      {"balanced parentheses", "https://e.org/a_(b)", "p:[https://e.org/a\\_(b)](https://e.org/a_%28b%29)\n"},
      {"www", "see www.example.org today", "p:see [www.example.org](http://www.example.org) today\n"},
      {"e-mail", "mail me@example.org now", "p:mail [me@example.org](mailto:me@example.org) now\n"},
      {"underscore in last labels", "http://a.b_c.org x", "p:http://a.b\\_c.org x\n"},
      {"underscore in earlier label", "http://x_y.b.org x", "p:[http://x\\_y.b.org](http://x_y.b.org) x\n"},
      {"glued to a word", "xhttps://e.org", "p:xhttps://e.org\n"},
      {"after a star", "*https://e.org*", "p:*[https://e.org](https://e.org)*\n"},
      {"after ](", "[a](https://e.org)", "p:[a](https://e.org)\n"},
      {"ends before &amp;", "http://e.org/a&amp; x", "p:[http://e.org/a](http://e.org/a)&amp; x\n"},
      {"inline code untouched", "`https://e.org`", "code[]:https://e.org\n"},
      {"bar in a table", "| a |\n|---|\n|https://e.org |", "table:a/[https://e.org](https://e.org)\n"},
      {"bar outside a table", "x|https://e.org y", "p:x|https://e.org y\n"},
      {"blocks around two addresses keep their places", "# h\n\n`c` x\n\n- a www.e.org\n- b me@e.org\n\nend",
       "h1:h\np:`c` x\nli0^:a [www.e.org](http://www.e.org)\nli0:b [me@e.org](mailto:me@e.org)\np:end\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(c.in), c.want) << c.name;
}

TEST(MarkdownPasses, BasicEntities) {
  struct Case {
    std::string in, want;
  };
  // Decoding runs once: "&amp;lt;" gives "&lt;" and is not read again as "<". Names outside the
  // small set, surrogate code points and a number without digits stay as written.
  const std::vector<Case> cases = {
      {"&#x41;&#65;", "AA"},
      {"&#xD800;", "&#xD800;"},
      {"&copy;", "&copy;"},
      {"&amp;lt;", "&lt;"},
      {"&lt;&gt;&quot;&apos;&#39;&vert;", "<>\"''|"},
      {"a & b", "a & b"},
      {"&#+65;", "A"},
      {"&#;", "&#;"},
  };
  for (const auto& c : cases) EXPECT_EQ(md::decode_basic_entities(c.in), c.want) << c.in;
}

TEST(CharReferences, Decode) {
  struct Case {
    std::string in, rep;
    std::size_t consumed;
  };
  // The input begins after the ampersand, and consumed counts from there; 0 means no reference,
  // with the ampersand itself as the replacement. Names may match by prefix: "notit;" takes "not"
  // and leaves "it;". A number too large for a code point must not wrap round but gives U+FFFD,
  // while some control characters are consumed and give nothing.
  const std::vector<Case> cases = {
      {"amp;", "&", 4},
      {"AMP;", "&", 4},
      {"Amp;", "&", 0},
      {"amp", "&", 3},
      {"ampx", "&", 3},
      {"#65;", "A", 4},
      {"#x41;", "A", 5},
      {"#X41;", "A", 5},
      {"#65", "A", 3},
      {"#;", "&", 0},
      {"#x;", "&", 0},
      {"#128;", "\u20AC", 5},
      {"#129;", "\u0081", 5},
      {"#0;", "\uFFFD", 3},
      {"#xD800;", "\uFFFD", 7},
      {"#x110000;", "\uFFFD", 9},
      {"#99999999999;", "\uFFFD", 13},
      {"#1;", "", 3},
      {"#11;", "", 4},
      {"#127;", "", 5},
      {"#xFFFE;", "", 7},
      {"#10;", "\n", 4},
      {"notit;", "\u00AC", 3},
      {" x", "&", 0},
      {"<", "&", 0},
      {"", "&", 0},
      {std::string(40, 'a') + ";", "&", 0},
  };
  for (const auto& c : cases) {
    auto r = decode_char_reference(c.in);
    EXPECT_EQ(r.replacement, c.rep) << c.in;
    EXPECT_EQ(r.consumed, c.consumed) << c.in;
  }
  EXPECT_EQ(decode_text_references("a &lt;b&gt; &notit; &amp"), "a <b> \u00ACit; &");
  // A reference that decodes to a line feed makes the whole text fail, rather than yielding a text
  // with a line break in it.
  EXPECT_EQ(decode_text_references("line&#10;break"), std::nullopt);
  EXPECT_EQ(decode_text_references("&#x110000;"), "\uFFFD");
}

}  // namespace
