// The wikitext tokenizer: exact token lists of each construct, fallbacks to text, and the work
// budget.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "vellith/detail/utf8.h"

namespace {

using vellith::mediawiki::Budget;
using vellith::mediawiki::TokenizeOk;
using vellith::mediawiki::wikitext_tokenize;
using vellith::mediawiki::WorkExceeded;
using wtest::tokens_of;

// One row of a table-driven test: the wikitext to tokenize and the exact line that dump must give
// for it. The name serves as the failure message.
struct Case {
  const char* name;
  std::string text;
  std::string tokens;
};

void run_cases(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.name;
}

TEST(WikitextTokens, TextAndSegments) {
  // Empty input must give no tokens at all: an empty Text token would dump as a pair of quotes,
  // not as an empty string. The unclosed constructs must come back as one single text, not as an
  // opener followed by text.
  run_cases({
      {"empty text", "", ""},
      {"backslash is no marker", "a\\b", "\"a\\b\""},
      {"lone braces stay text", "a{b}c", "\"a{b}c\""},
      {"unclosed template is text", "{{a", "\"{{a\""},
      {"unterminated comment is text", "<!-- x", "\"<!-- x\""},
  });
}

TEST(WikitextTokens, StylesHeadingsListsRules) {
  // A heading takes the shorter of its two runs as its level and leaves the surplus signs in the
  // title. For ==T= the runs are 2 and 1, so the level is 1 and the title is "=T"; =T== mirrors
  // this with "T=". The line feed stays outside the heading, in the text after it.
  run_cases({
      {"italic run", "a ''b'' c",
       "\"a \" TagOpenStart('') \"i\" TagCloseOpen \"b\" TagEndStart \"i\" TagEndClose \" c\""},
      {"bold run", "'''b'''", "TagOpenStart(''') \"b\" TagCloseOpen \"b\" TagEndStart \"b\" TagEndClose"},
      {"five apostrophes without closers", "'''''x", "\"'''''x\""},
      {"heading", "==T==\n", "HeadingOpenRun(2) \"T\" HeadingCloseRun \"\n\""},
      {"heading closed short", "==T=\n", "HeadingOpenRun(1) \"=T\" HeadingCloseRun \"\n\""},
      {"heading closed long", "=T==\n", "HeadingOpenRun(1) \"T=\" HeadingCloseRun \"\n\""},
      {"middle run stays in the title", "==a==b==\n", "HeadingOpenRun(2) \"a==b\" HeadingCloseRun \"\n\""},
      {"rule of six hyphens", "------", "TagOpenStart(------) \"hr\" TagCloseSelfclose"},
      {"list markers", "*#;:x",
       "TagOpenStart(*) \"li\" TagCloseSelfclose TagOpenStart(#) \"li\" TagCloseSelfclose TagOpenStart(;) \"dt\" "
       "TagCloseSelfclose TagOpenStart(:) \"dd\" TagCloseSelfclose \"x\""},
      {"comment", "<!-- a [[b]] -->", "CommentOpenMark \" a [[b]] \" CommentCloseMark"},
      {"line feed ends a bold route", "'''a\nb'''", "\"'''a\nb'''\""},
  });
}

TEST(WikitextTokens, TemplatesArgumentsLinks) {
  // Surplus braces fall to the outside: four openers give one brace of text and an argument, while
  // five on both sides give a template whose name is an argument. Templates split at each further
  // bar, but arguments and links split once and keep later bars as text. In {{a[[b]]}} the link
  // breaks the template name, so the braces become text while the link itself survives.
  run_cases({
      {"template", "{{a}}", "TplStart \"a\" TplEnd"},
      {"template with parameters", "{{a|b|k=v}}", "TplStart \"a\" TplBar \"b\" TplBar \"k\" TplEquals \"v\" TplEnd"},
      {"argument", "{{{a}}}", "ArgStart \"a\" ArgEnd"},
      {"argument with default", "{{{a|b|c}}}", "ArgStart \"a\" ArgBar \"b|c\" ArgEnd"},
      {"four open, three close", "{{{{a}}}", "\"{\" ArgStart \"a\" ArgEnd"},
      {"four and four", "{{{{a}}}}", "\"{\" ArgStart \"a\" ArgEnd \"}\""},
      {"template named by an argument", "{{{{{a}}}}}", "TplStart ArgStart \"a\" ArgEnd TplEnd"},
      {"blank template name", "{{ }}", "\"{{ }}\""},
      {"wikilink", "[[a|b]]", "LinkStart \"a\" LinkBar \"b\" LinkEnd"},
      {"second bar is text", "[[a|b|c]]", "LinkStart \"a\" LinkBar \"b|c\" LinkEnd"},
      {"wikilink without closer", "[[a", "\"[[a\""},
      {"bracketed link with title", "[http://h/x Ex ample]", "UrlStart \"http://h/x\" UrlGap \"Ex ample\" UrlEnd"},
      {"bracketed link without title", "[http://h/x]", "UrlStart \"http://h/x\" UrlEnd"},
      {"mailto needs no slashes", "[mailto:a@b c]", "UrlStart \"mailto:a@b\" UrlGap \"c\" UrlEnd"},
      {"http needs slashes", "[http:x y]", "\"[http:x y]\""},
      {"protocol-relative", "[//h/x]", "UrlStart \"//h/x\" UrlEnd"},
      {"free link ends before a full stop", "see http://h/x.", "\"see \" UrlStart \"http://h/x\" UrlEnd \".\""},
      {"free link in parentheses", "(http://h/x)", "\"(\" UrlStart \"http://h/x\" UrlEnd \")\""},
      {"parenthesis inside the url", "http://h/a_(b)", "UrlStart \"http://h/a_(b)\" UrlEnd"},
      {"scheme after a plus", "svn+ssh://h", "\"svn+\" UrlStart \"ssh://h\" UrlEnd"},
      {"word character before the scheme", "_http://h", "\"_http://h\""},
      {"free link in a template parameter", "{{a|http://h|b}}",
       "TplStart \"a\" TplBar UrlStart \"http://h\" UrlEnd TplBar \"b\" TplEnd"},
      {"double brackets around an external link", "[[http://h/x y]]",
       "\"[\" UrlStart \"http://h/x\" UrlGap \"y\" UrlEnd \"]\""},
      {"brackets fail a template name", "{{a[[b]]}}", "\"{{a\" LinkStart \"b\" LinkEnd \"}}\""},
      {"links are text in an argument name", "{{{a[[b]]}}}", "ArgStart \"a[[b]]\" ArgEnd"},
  });
}

TEST(WikitextTokens, TagsAndEntities) {
  // A tag such as ref needs a closing tag later in the text, or it stays text; br and li do
  // without one and become self-closed. Inside nowiki the braces and brackets are plain text, yet
  // entities are still recognised. Tag names keep their spelling, as in "NoWiki ", even though
  // they match without regard to case. Decimal entities lose their leading zeros: 0065 becomes
  // "65".
  run_cases({
      {"quoted attribute", "<ref name=\"a b\">x</ref>",
       "TagOpenStart \"ref\" TagAttrBegin \"name\" TagAttrAssign TagAttrQuoteMark \"a b\" TagCloseOpen \"x\" "
       "TagEndStart \"ref\" TagEndClose"},
      {"no closing tag later", "<ref name=a>x", "\"<ref name=a>x\""},
      {"br", "<br>", "TagOpenStart \"br\" TagCloseSelfclose"},
      {"br self-closed", "<br/>", "TagOpenStart \"br\" TagCloseSelfclose"},
      {"upper-case br", "<BR>", "TagOpenStart \"BR\" TagCloseSelfclose"},
      {"stray closing br", "</br>", "TagOpenStart \"br\" TagCloseSelfclose"},
      {"raw body", "<nowiki>{{a}} &amp; [[b]]</NoWiki >",
       "TagOpenStart \"nowiki\" TagCloseOpen \"{{a}} \" EntityStart \"amp\" EntityEnd \" [[b]]\" TagEndStart "
       "\"NoWiki \" TagEndClose"},
      {"closing text inside a raw body", "<pre>a</pr>b</pre>",
       "TagOpenStart \"pre\" TagCloseOpen \"a</pr>b\" TagEndStart \"pre\" TagEndClose"},
      {"text glued to a closing quote", "<a b=\"c\"d>x</a>",
       "TagOpenStart \"a\" TagAttrBegin \"b\" TagAttrAssign \"\"c\"d\" TagCloseOpen \"x\" TagEndStart \"a\" "
       "TagEndClose"},
      {"escaped quote", "<a b=\"c\\\"d\">x</a>",
       "TagOpenStart \"a\" TagAttrBegin \"b\" TagAttrAssign TagAttrQuoteMark \"c\\\"d\" TagCloseOpen \"x\" "
       "TagEndStart \"a\" TagEndClose"},
      {"template glued to the name", "<a{{b}}>x</a>", "\"<a\" TplStart \"b\" TplEnd \">x</a>\""},
      {"unclosed li at the end", "<li>x", "TagOpenStart \"li\" TagCloseSelfclose \"x\""},
      {"named entity", "&amp;", "EntityStart \"amp\" EntityEnd"},
      {"upper-case named entity", "&AMP;", "EntityStart \"AMP\" EntityEnd"},
      {"decimal entity", "&#0065;", "EntityStart EntityHash \"65\" EntityEnd"},
      {"hex entity", "&#X41;", "EntityStart EntityHash EntityHexMark(X) \"41\" EntityEnd"},
      {"largest hex entity", "&#x10FFFF;", "EntityStart EntityHash EntityHexMark(x) \"10FFFF\" EntityEnd"},
  });
  // Each of these must come back as one text equal to its input. They cover a missing semicolon,
  // an unknown name, missing digits, zero, and numbers past the last code point: 1114112 is
  // 0x110000, one above the 10FFFF accepted in the table.
  for (const char* text :
       {"&amp", "&foo;", "&#0;", "&#;", "&#x;", "&#1114112;", "&#12345678;", "&#x110000;", "&", "&#"})
    EXPECT_EQ(tokens_of(text), "\"" + std::string(text) + "\"") << text;
}

TEST(WikitextTokens, Tables) {
  // Cells and rows have no closing markup of their own, so their end tokens are implied: || ends
  // the first cell, and |} ends the open cell, then the row, then the table. The line feed before
  // |} belongs to the last cell's text.
  EXPECT_EQ(tokens_of("{|\n|-\n| a || b\n|}"),
            "TagOpenStart({|) \"table\" TagCloseOpen TagOpenStart(|-) \"tr\" TagCloseOpen "
            "TagOpenStart(|) \"td\" TagCloseOpen \" a \" TagEndStart \"td\" TagEndClose TagOpenStart(||) \"td\" "
            "TagCloseOpen \" b\n\" TagEndStart \"td\" TagEndClose TagEndStart \"tr\" TagEndClose TagEndStart "
            "\"table\" TagEndClose");
  // Without a |- line the cell sits directly in the table and no tr is made up. The part before
  // the single bar becomes the cell's attributes, the part after it the content.
  EXPECT_EQ(tokens_of("{|\n| class=\"c\" | text\n|}"),
            "TagOpenStart({|) \"table\" TagCloseOpen TagOpenStart(|) \"td\" TagAttrBegin \"class\" "
            "TagAttrAssign TagAttrQuoteMark \"c\" TagCloseOpen \" text\n\" TagEndStart \"td\" TagEndClose "
            "TagEndStart \"table\" TagEndClose");
  EXPECT_EQ(tokens_of("x {|\n|a\n|}"), "\"x {|\n|a\n|}\"") << "not at a line start";
  EXPECT_EQ(tokens_of("{|\n|a\n"), "\"{|\n|a\n\"") << "no closing |} later";
}

TEST(WikitextTokens, DepthLimits) {
  std::string stars(40, '*');
  std::string expected;
  // Spaces go between the entries but not before the first, just as dump joins its tokens.
  for (int i = 0; i < 32; ++i) expected += std::string(i ? " " : "") + "TagOpenStart(*) \"li\" TagCloseSelfclose";
  // At most 32 markers of the run become list items. Of the 40 stars, the remaining 8 join the x
  // as ordinary text.
  EXPECT_EQ(tokens_of(stars + "x"), expected + " \"********x\"");
  // Deep nesting never recurses past the route limit and stays linear in the input.
  std::string braces;
  // This makes 200,000 opening braces with no closer. The assertion below wants a normal result,
  // so falling back to text must also fit within the work allowance of 64.
  for (int i = 0; i < 100000; ++i) braces += "{{";
  auto r = wikitext_tokenize(braces, 64, nullptr);
  ASSERT_TRUE(std::holds_alternative<TokenizeOk>(r));
}

TEST(WikitextTokens, WorkBudget) {
  auto empty = wikitext_tokenize("", 64, nullptr);
  ASSERT_TRUE(std::holds_alternative<TokenizeOk>(empty));
  // Even an empty text costs one unit of work, so sums over many pages must not assume zero.
  EXPECT_EQ(std::get<TokenizeOk>(empty).work, 1u);

  // A page that backtracks more than its budget allows.
  std::string hard;
  // Each piece opens a link and a template inside it, 2,000 levels in all, and none of the
  // templates is ever closed. With the allowance lowered from 64 to 1 the result must be
  // WorkExceeded, which is a separate outcome from the error string of a shared budget.
  for (int i = 0; i < 2000; ++i) hard += "[[a|{{b|";
  hard += "]]";
  EXPECT_TRUE(std::holds_alternative<WorkExceeded>(wikitext_tokenize(hard, 1, nullptr)));

  // A limit of 3 with nothing used yet: the four characters of the text do not fit. The call must
  // refuse before charging anything, which is why used is still 0 afterwards.
  Budget shared{3, 0};
  auto refused = wikitext_tokenize("abcd", 64, &shared);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "MediaWiki input exceeds max_total_tokenizer_work (3).");
  EXPECT_EQ(shared.used, 0u);

  // The shared budget is charged the text's characters before the work: multi-byte characters
  // count once, an ill-formed piece as the decoder steps over it, also beside a separator.
  const std::pair<std::string, std::uint64_t> charged[] = {
      {"abcd", 4},
      {"\xc3\xa9|\xc3\xbc", 3},
      {"a\xc3|b", 4},
      {"\xe2\x82[[x]]", 6},
      {"\xe6\x97\xa5\xe6\x9c\xac\n\xe8\xaa\x9e", 4},
      {"\xff\xfe''", 4},
      {"x\xf0\x9f\x98\x80=\x80", 4},
  };
  // Two runs pin the charge from both sides. With ample room, used must equal the characters plus
  // the reported work. With a limit one below the character count, the call must be refused and
  // leave the budget untouched. For "a\xc3|b" the count is 4, as the lone lead byte counts as one
  // and does not swallow the bar.
  for (const auto& [text, chars] : charged) {
    Budget enough{1000, 0};
    auto ok = wikitext_tokenize(text, 64, &enough);
    ASSERT_TRUE(std::holds_alternative<TokenizeOk>(ok)) << text;
    EXPECT_EQ(enough.used, chars + std::get<TokenizeOk>(ok).work) << text;
    Budget short_by_one{chars - 1, 0};
    auto refused_here = wikitext_tokenize(text, 64, &short_by_one);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused_here)) << text;
    EXPECT_EQ(short_by_one.used, 0u) << text;
  }
}

// Names fold ASCII in place and anything else through the case mapper: both give the mapper's text.
TEST(WikitextTokens, FoldLowerAgreesWithTheCaseMapper) {
  std::string every_ascii;
  // Starts at 1 because the zero byte has its own case below, built with an explicit length of 3
  // so that the string does not end at it.
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  // The non-ASCII cases include lower-casing that changes the byte length (dotted capital I),
  // depends on position (capital sigma at the end of a word) or lands in ASCII (the Kelvin sign).
  // The literal before "E" is split because a hex escape would otherwise take the E as another
  // digit.
  const std::string cases[] = {every_ascii,
                               "REF",
                               "Category",
                               "",
                               std::string("A\0B", 3),
                               "\xc4\xb0stanbul",
                               "\xce\xa3\xce\x91\xce\xa3 x",
                               "Stra\xc3\x9f"
                               "E",
                               "\xe2\x84\xaa",
                               "FILE\xc2\xa0:"};
  for (const std::string& s : cases)
    EXPECT_EQ(vellith::mediawiki::fold_lower(s), vellith::detail::unicode_lower(s)) << s;
}

}  // namespace

namespace {

// Random markup from the marker characters: every run ends with tokens that nest into a tree
// (or a page kept as text); no route is ever left behind on the stack.
TEST(WikitextTokens, RandomMarkupAlwaysNests) {
  static constexpr std::string_view kPieces[] = {
      "{", "}",  "[", "]", "<",   ">",  "|", "=",    "&",  "'",  "#",  "*",  ";",    ":",   "/",    "-",
      "!", "\n", " ", "a", "ref", "br", "b", "http", "\"", "{|", "|}", "|-", "<!--", "-->", "amp;", "x"};
  // The fixed seed gives the same inputs on each run, so a failing text can be reproduced.
  std::uint64_t seed = 12345;
  auto next = [&] {
    // A linear congruential step; unsigned overflow wraps modulo 2^64 by definition and is relied
    // on here.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 31 bits, since the low bits of such a generator repeat after short periods and
    // the callers take small remainders.
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int round = 0; round < 60000; ++round) {
    std::string text;
    std::size_t n = 1 + next() % 40;
    // Up to 40 pieces from a set of 32. Mixing whole markers with single characters lets openers,
    // closers and broken halves of both meet often.
    for (std::size_t i = 0; i < n; ++i) text += kPieces[next() % std::size(kPieces)];
    auto r = wikitext_tokenize(text, 64, nullptr);
    if (auto* msg = std::get_if<std::string>(&r)) {
      // PrintToString escapes line feeds and quotes, so the reported input can be pasted back into
      // a test.
      ADD_FAILURE() << "input " << testing::PrintToString(text) << ": " << *msg;
      continue;
    }
    // WorkExceeded matches neither branch and is accepted without a check: such a page has no
    // token list to nest.
    if (auto* ok = std::get_if<TokenizeOk>(&r)) {
      auto tree = vellith::mediawiki::build_wiki_tree(std::move(ok->tokens));
      // build_wiki_tree serves as the nesting check here: it must accept each token list that the
      // tokenizer reports as good.
      EXPECT_TRUE(tree) << testing::PrintToString(text);
    }
  }
}

}  // namespace
