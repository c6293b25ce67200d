// Inline text from markup and inline run helpers.
#include <gtest/gtest.h>

#include "vellith-core/hyperlink.h"
#include "vellith-core/inline.h"

using namespace vellith;

namespace {

// A tiny markup tree for the walkers.
struct MNode {
  MarkupKind kind = MarkupKind::Element;
  std::string name;  // element name or text
  Attributes attrs;
  // A node owns its children by value, so a pointer to a child stays good only while this vector
  // does not grow. DeepNestingDoesNotOverflow relies on pushing one child into each vector.
  std::vector<MNode> kids;
};
MNode T(std::string s) { return MNode{MarkupKind::Text, std::move(s), {}, {}}; }
// Takes the children before the attributes, the reverse of the order in MNode, so the many
// elements without attributes can leave them out.
MNode E(std::string n, std::vector<MNode> kids = {}, Attributes a = {}) {
  return MNode{MarkupKind::Element, std::move(n), std::move(a), std::move(kids)};
}

// Lets the walkers see MNode through plain pointers. The tree must outlive the walk, because
// children() hands out addresses and name() a view into the node.
struct Adapter {
  using Node = const MNode*;
  // Returns the addresses of the children where they lie, not of copies, so a leave-out predicate
  // can recognise a node by comparing pointers.
  std::vector<Node> children(Node n) const {
    std::vector<Node> v;
    for (const auto& k : n->kids) v.push_back(&k);
    return v;
  }
  MarkupKind kind(Node n) const { return n->kind; }
  std::string_view name(Node n) const { return n->name; }
  // A text node keeps its characters in the name field, so text() and name() read the same string.
  std::string text(Node n) const { return n->name; }
  Attributes attributes(Node n) const { return n->attrs; }
};

// The leave-out predicate for tests that drop nothing.
auto nothing = [](const MNode*) { return false; };

// Walks root's content under the fixed path "/p[1]". The root itself gets no span; spans are for
// the inline elements below it. The builder is given up to the trim, which returns the final text
// and the spans that fit it.
std::pair<std::string, std::vector<ElementSpan>> html(const MNode& root) {
  InlineTextBuilder b;
  tree_from_markup(Adapter{}, &root, "/p[1]", nothing, b);
  return trim_trailing_space(std::move(b));
}

}  // namespace

TEST(InlineText, CollapsesWhiteSpace) {
  // The no-break space counts as white space too, so the whole tail after "two" is a single
  // stretch, which the trim then removes.
  auto [text, spans] = html(E("p", {T("  \t one \n\n  two \u00A0 ")}));
  EXPECT_EQ(text, "one two");
  EXPECT_TRUE(spans.empty());
}

// Each stretch of white space, ASCII or Unicode and across texts, becomes one space; none
// leads; other characters, and bytes that are not UTF-8, are kept as they stand.
TEST(InlineText, CollapsingCases) {
  struct Case {
    std::vector<std::string> texts;
    const char* out;
  } cases[] = {
      {{"a\tb\nc\rd\fe\vf  g"}, "a b c d e f g"},
      {{"  \n lead"}, "lead"},
      {{"x\xC2\x85y\xC2\xA0z"}, "x y z"},
      {{"\xE2\x80\x83"
        "em\xE3\x80\x80space\xE2\x80\xA8"},
       "em space"},
      {{"caf\xC3\xA9  \xF0\x9F\x98\x80!"}, "caf\xC3\xA9 \xF0\x9F\x98\x80!"},
      {{"a\xFF \xC3"
        "b\x80"},
       "a\xFF \xC3"
       "b\x80"},
      {{"a\x1F\x7F b"}, "a\x1F\x7F b"},
      {{"one", " ", "two"}, "one two"},
      {{"one ", " two", "three"}, "one twothree"},
      {{"end ", "\xC2\xA0"}, "end"},
      {{"", " ", ""}, ""},
      {{"one two three  four \tfive"}, "one two three four five"},
      {{"a b ", "c d"}, "a b c d"},
      {{"x y\xC2\xA0z w \xC3\xA9 v"}, "x y z w \xC3\xA9 v"},
  };
  for (const auto& c : cases) {
    InlineTextBuilder b;
    // One builder takes all the texts of a case, so white space is collapsed across their borders:
    // "one " and " two" share one space, while "two" and "three" join without any.
    for (const auto& t : c.texts) append_collapsed_text(b, t);
    EXPECT_EQ(trim_trailing_space(std::move(b)).first, c.out) << c.texts.front();
  }
}

// The HTML inline set, name by name, and names close to its members that are not in it.
TEST(InlineText, HtmlInlineNames) {
  for (const char* n :
       {"a",   "abbr",  "b",    "bdi", "bdo", "br",   "cite",  "code", "data",   "del", "dfn", "em", "i",  "ins",
        "kbd", "label", "mark", "q",   "s",   "samp", "small", "span", "strong", "sub", "sup", "u",  "var"})
    EXPECT_TRUE(is_html_inline_element(n)) << n;
  using namespace std::string_view_literals;
  // These are views with a length, so "sub\0"sv has four bytes and must not pass as "sub", which a
  // C string comparison would allow. "B" and "Span" show that case matters.
  for (std::string_view n : {""sv, "p"sv, "x"sv, "ab"sv, "bd"sv, "abb"sv, "spa"sv, "spans"sv, "labels"sv, "strongs"sv,
                             "B"sv, "Span"sv, "div"sv, "img"sv, "table"sv, "del "sv, "sub\0"sv, "variable"sv})
    EXPECT_FALSE(is_html_inline_element(n)) << n;
}

// The stretch collapsing leaves alone: ASCII with lone spaces between other characters.
TEST(InlineText, PlainAsciiStretches) {
  struct Case {
    const char* text;
    // `end` is the offset just after the stretch that starts at `from`. In "ab  cd" it is 2, as
    // the first space is followed by another; in "ab " it is 2, as nothing follows the space. A
    // space before a non-ASCII byte is left out as well, while the control byte in "a\x01 b"
    // counts as an ordinary character.
    std::size_t from, end;
  } cases[] = {
      {"ab cd", 0, 5}, {"ab  cd", 0, 2},    {"ab \xC3\xA9", 0, 2}, {"a b", 0, 3},
      {"a\tb", 0, 1},  {"ab ", 0, 2},       {"a b c d", 0, 7},     {"x y", 2, 3},
      {"a \nb", 0, 1}, {"a\xC3\xA9", 0, 1}, {"p", 0, 1},           {"a\x01 b", 0, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_ascii_stretch_end(c.text, c.from), c.end) << c.text;
}

TEST(InlineText, SpanStartsAfterASpaceBeforeIt) {
  auto [t1, s1] = html(E("p", {T("one "), E("b", {T("two")})}));
  EXPECT_EQ(t1, "one two");
  ASSERT_EQ(s1.size(), 1u);
  // The space from "one " is already in the text when the span opens, so the element covers bytes
  // 4 to 7, just "two".
  EXPECT_EQ(s1[0].start, 4u);
  EXPECT_EQ(s1[0].end, 7u);
  EXPECT_EQ(s1[0].path, "/p[1]/b[1]");
  auto [t2, s2] = html(E("p", {T("one"), E("b", {T(" two")})}));
  EXPECT_EQ(t2, "one two");
  // Here the space comes from inside the element, so the span starts at the space itself, offset
  // 3.
  EXPECT_EQ(s2[0].start, 3u);
}

TEST(InlineText, TrailingEmptyElementIsClamped) {
  auto [t, s] = html(E("p", {T("abc "), E("span")}));
  EXPECT_EQ(t, "abc");
  ASSERT_EQ(s.size(), 1u);
  // The empty span sits after the space, at 4, until the trim cuts the text to 3 bytes. Both ends
  // must be pulled back with it, or they would point past the text.
  EXPECT_EQ(s[0].start, 3u);
  EXPECT_EQ(s[0].end, 3u);
}

TEST(InlineText, LineBreaksActAsOneSpace) {
  // Each br counts as white space, so two in a row collapse like two spaces.
  auto [t, s] = html(E("p", {T("a"), E("br"), E("br"), T("b")}));
  EXPECT_EQ(t, "a b");
}

TEST(InlineText, PathsCountSameNamedSiblings) {
  // The div is not in the inline set: its text is dropped and it gets no span. The em between the
  // two span elements does not raise their count, so the last one is span[2].
  auto [t, s] = html(E("p", {E("span", {T("x")}), E("em", {T("y")}), E("div", {T("skip")}), E("span", {T("z")})}));
  EXPECT_EQ(t, "xyz");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2].path, "/p[1]/span[2]");
  // A non-inline element of the same name... counts in the XML walker.
  InlineTextBuilder b;
  MNode x = E("p", {E("b", {T("1")}), E("b", {T("2")})});
  // The path handed in is used as it stands, so the spans below begin with "/p/" and p carries no
  // index.
  tree_from_xml_markup(Adapter{}, &x, "/p", nothing, b);
  auto [xt, xs] = trim_trailing_space(std::move(b));
  EXPECT_EQ(xs[1].path, "/p/b[2]");
}

TEST(InlineText, PathsCountSiblingsOfManyNames) {
  // Twelve inline names, each twice: each span's position counts its own name only, also
  // past the first few names of the element.
  const std::vector<std::string> names = {"a",    "abbr", "b",   "bdi", "bdo", "cite",
                                          "code", "data", "del", "dfn", "em",  "i"};
  MNode p = E("p");
  for (int round = 0; round < 2; ++round)
    for (const auto& n : names) p.kids.push_back(E(n, {T("x")}));
  auto [t, s] = html(p);
  ASSERT_EQ(s.size(), 2 * names.size());
  // Spans come in document order, so i % 12 gives the name and i / 12 + 1 the position: i = 13 is
  // the second abbr, "/p[1]/abbr[2]".
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string& n = names[i % names.size()];
    EXPECT_EQ(s[i].path, "/p[1]/" + n + "[" + std::to_string(i / names.size() + 1) + "]");
  }
}

TEST(InlineText, AttributesAreSortedAndUnique) {
  // The z pair is given twice with the same value and kept once; href moves in front of z although
  // it came later.
  auto [t, s] = html(E("p", {E("a", {T("x")}, {{"z", "1"}, {"href", "u"}, {"z", "1"}})}));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].attributes, (Attributes{{"href", "u"}, {"z", "1"}}));
}

TEST(InlineText, XmlWalkerSpecialElements) {
  // The XML walker gives some empty elements a text of their own: amp becomes "&" with no space
  // around it and tab becomes white space. The content of aw is left out.
  MNode x = E("p", {T("Tom"), E("amp"), T("Jerry"), E("aw", {T("hidden")}), E("tab"), T("x")});
  InlineTextBuilder b;
  tree_from_xml_markup(Adapter{}, &x, "/p", nothing, b);
  EXPECT_EQ(trim_trailing_space(std::move(b)).first, "Tom&Jerry x");
}

TEST(InlineText, LeaveOutSetDropsText) {
  MNode x = E("p", {T("keep "), E("span", {T("drop")})});
  InlineTextBuilder b;
  // The address matches the one Adapter::children returns, so the predicate picks out this very
  // node. With the span gone, the space after "keep" is at the end and is trimmed.
  const MNode* skip = &x.kids[1];
  tree_from_markup(
      Adapter{}, &x, "", [&](const MNode* n) { return n == skip; }, b);
  EXPECT_EQ(trim_trailing_space(std::move(b)).first, "keep");
}

TEST(InlineText, DeepNestingDoesNotOverflow) {
  MNode root = E("p");
  MNode* cur = &root;
  // Each vector gets exactly one child, so cur stays valid: the vector it points into is not
  // pushed to again.
  for (int i = 0; i < 100000; ++i) {
    cur->kids.push_back(E("span"));
    cur = &cur->kids.back();
  }
  cur->kids.push_back(T("deep"));
  auto [t, s] = html(root);
  EXPECT_EQ(t, "deep");
  // Spans stop at the depth limit, but the text below it is still collected.
  EXPECT_EQ(s.size(), kMaxSpanDepth);
  // Free the chain iteratively so the test's own destructor does not recurse too deeply.
  std::vector<MNode> kids = std::move(root.kids);
  while (!kids.empty()) {
    // The inner vector is moved out before the assignment destroys the old one. The node destroyed
    // then has no children left, so each round frees a single level.
    std::vector<MNode> next = std::move(kids.back().kids);
    kids = std::move(next);
  }
}

TEST(InlineRuns, TrimKeepsInnerWhiteSpace) {
  // Runs that are blank or empty at either end go, and the outer side of the last run with text is
  // trimmed. The space after "Hello" and the one before "world" are between words, so both stay.
  std::vector<InlineRun> runs = {{"  "}, {"Hello "}, {""}, {" world "}, {" "}};
  auto out = trim_inline_runs(runs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Hello ");
  EXPECT_EQ(out[1].text, " world");
  // The byte 0x1F counts as white space for runs, unlike in append_collapsed_text, which keeps it.
  EXPECT_TRUE(trim_inline_runs({{" "}, {"\x1F"}}).empty());
}

TEST(InlineRuns, SplitOuterWhitespace) {
  auto a = split_outer_whitespace(" a b ");
  EXPECT_EQ(a.leading, " ");
  EXPECT_EQ(a.core, "a b");
  EXPECT_EQ(a.trailing, " ");
  auto b = split_outer_whitespace("   ");
  // Text that is all white space goes to leading as a whole, which leaves the core empty.
  EXPECT_EQ(b.leading, "   ");
  EXPECT_EQ(b.core, "");
  auto c = split_outer_whitespace("");
  EXPECT_EQ(c.core, "");
}

TEST(InlineRuns, WrapFormatting) {
  InlineStyle bold;
  bold.bold = true;
  // The outer spaces are put back outside the tags, so the markup encloses the core alone.
  EXPECT_EQ(wrap_inline_formatting("  x  ", bold, std::nullopt), "  <strong>x</strong>  ");
  InlineStyle bi = bold;
  bi.italic = true;
  // Strong is applied first and em around it; the order is part of the expected text.
  EXPECT_EQ(wrap_inline_formatting("x", bi, std::nullopt), "<em><strong>x</strong></em>");
  InlineStyle subsup;
  // With both flags set subscript wins, so the two tags are not nested.
  subsup.subscript = subsup.superscript = true;
  EXPECT_EQ(wrap_inline_formatting("x", subsup, std::nullopt), "<sub>x</sub>");
  // A target that is refused leaves the text without a link, and blank text gets no link even with
  // an accepted target.
  EXPECT_EQ(wrap_inline_formatting("x", {}, std::string("data:x")), "x");
  EXPECT_EQ(wrap_inline_formatting("  ", {}, std::string("http://a")), "  ");
  EXPECT_EQ(wrap_inline_formatting("x", {}, std::string("http://a?\"'")), "<a href=\"http://a?&quot;&#x27;\">x</a>");
}

TEST(InlineRuns, SafeLinkTargets) {
  for (const char* ok : {"#sec2", "C:/docs/a.pdf", "HTTPS://x", "docs/a:b", "mailto:a@b", "", "1abc:x", "ht\ntp://x",
                         " \r\nHTTP\r:x", "a:", "ab", "javascript", "jav ascript:x", "tel", ":x", "\t\n", "x.y"})
    EXPECT_TRUE(is_safe_link_target(ok)) << ok;
  // Leading spaces and control bytes, tabs inside the name and letter case do not hide a scheme.
  // Names must match as a whole: "Ht" and "https2" are refused although they resemble accepted
  // ones.
  for (const char* bad : {"data:text/html,x", "news:x", "x-app:y", "JAVASCRIPT:alert(1)", "  javascript:x",
                          "java\tscript:x", "\x01javascript:x", "ab+c.d-e:x", "h2:x", "https2:x", "Ht:x"})
    EXPECT_FALSE(is_safe_link_target(bad)) << bad;
}

TEST(InlineRuns, LinkEscapes) {
  EXPECT_EQ(escape_link_destination("a b(1)"), "a%20b%281%29");
  // An ampersand is escaped only where it begins something shaped like a character reference, so
  // "&copy;" changes while "a&b", "&;" and "&#;" stay.
  EXPECT_EQ(escape_link_destination("&copy;"), "&amp;copy;");
  EXPECT_EQ(escape_link_destination("&#x41;"), "&amp;#x41;");
  EXPECT_EQ(escape_link_destination("a&b"), "a&b");
  EXPECT_EQ(escape_link_destination("&;"), "&;");
  EXPECT_EQ(escape_link_destination("&#;"), "&#;");
  EXPECT_EQ(escape_link_destination("\t\\"), "%09%5C");
  EXPECT_EQ(escape_link_destination(""), "");
  EXPECT_EQ(escape_link_destination("https://example.org/a_b-c.d/e?f=g&h=i#j"),
            "https://example.org/a_b-c.d/e?f=g&h=i#j");
  EXPECT_EQ(escape_link_destination("x\x7F<y>\"z\"&amp;&#65;&a_1;"), "x%7F%3Cy%3E%22z%22&amp;amp;&amp;#65;&amp;a_1;");
  // Bytes above ASCII are kept and control bytes are percent-encoded. The literal is split because
  // the e of "end" would otherwise be read as a further digit of \x01.
  EXPECT_EQ(escape_link_destination("caf\xC3\xA9 &\x01"
                                    "end&"),
            "caf\xC3\xA9%20&%01end&");
  EXPECT_EQ(escape_html_attribute("'"), "&#x27;");
  EXPECT_EQ(markdown_link("t", std::string("http://x y")), "[t](http://x%20y)");
  EXPECT_EQ(markdown_link("t", std::string("javascript:x")), "t");
  // Local files stay text however the scheme is written; the other allowed schemes link.
  for (const char* local : {"file:///etc/passwd", "FILE:///C:/x", " file:x", "fi\tle:x",
                            "\x01\x02"
                            "FiLe:x",
                            "fi\r\nle:"})
    EXPECT_EQ(markdown_link("t", std::string(local)), "t") << local;
  // The word file counts only as a scheme: "file" has no colon, and in "C:/file:x" it follows a
  // slash.
  for (const char* linked :
       {"mailto:a@b.org", "ftp://h/x", "tel:+1", "#anchor", "notes.html", "file", "C:/file:x", "SFTP://h", "ftps:x"})
    EXPECT_EQ(markdown_link("t", std::string(linked)), "[t](" + escape_link_destination(linked) + ")") << linked;
  EXPECT_EQ(markdown_link("t", std::nullopt), "t");
}

TEST(InlineRuns, SeparateInlineTexts) {
  std::string a = "Hello", b = "world";
  // Slots hold pointers, and the space is written straight into the strings. An empty result means
  // that one of the texts took it.
  std::vector<InlineSlot> s = {{&a, true, true, false}, {&b, true, true, false}};
  EXPECT_TRUE(separate_inline_texts(s).empty());
  EXPECT_EQ(a, "Hello ");
  EXPECT_EQ(b, "world");

  std::string c = "code", d = "world";
  // The slot of c differs from that of a in its second flag, and the space then goes to the front
  // of d instead.
  std::vector<InlineSlot> s2 = {{&c, true, false, false}, {&d, true, true, false}};
  separate_inline_texts(s2);
  EXPECT_EQ(d, " world");

  std::string f1 = "x", e = "", f2 = "y";
  // The empty text between the two others takes the space itself, so neither neighbour has to
  // change.
  std::vector<InlineSlot> s3 = {{&f1, true, false, false}, {&e, false, true, true}, {&f2, true, false, false}};
  EXPECT_TRUE(separate_inline_texts(s3).empty());
  EXPECT_EQ(e, " ");

  std::string g1 = "x", g2 = "y";
  std::vector<InlineSlot> s4 = {{&g1, true, false, false}, {&g2, true, false, false}};
  // With no text that may take the space, the result is the index of the slot that still needs a
  // separator in front of it.
  EXPECT_EQ(separate_inline_texts(s4), std::vector<std::size_t>{1});
}
