// The shared styled-text builder: white space and control characters, where a space goes at a
// style boundary, merging of runs and their Markdown form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "vellith/backend/styled/styled.h"

using namespace vellith;

namespace {

constexpr StyledStyle kPlain{};
constexpr StyledStyle kBold{.bold = true};
constexpr StyledStyle kItalic{.italic = true};
constexpr StyledStyle kUnder{.underline = true};
constexpr StyledStyle kSuper{.script = 2};

struct Piece {
  std::u32string text;
  StyledStyle style;
};

// All pieces go one character at a time through the same builder, so a space at the end of one
// piece is still open when the next style starts.
StyledText feed(const std::vector<Piece>& pieces) {
  StyledText b;
  for (const auto& p : pieces)
    for (char32_t c : p.text) push_styled_char(b, c, p.style);
  return b;
}

// Shows where the builder put its run borders, before merging adds markers and moves spaces.
std::vector<std::string> run_texts(const StyledText& b) {
  std::vector<std::string> out;
  for (const auto& r : b.runs) out.push_back(r.text);
  return out;
}

TEST(StyledText, WhiteSpaceCollapsesAndControlsAreDropped) {
  struct Case {
    const char* what;
    std::u32string in;
    std::string want;
  };
  const Case cases[] = {
      {"edges trimmed", U"  a  b  ", "a b"},
      {"every kind of space is one", U"a\t\n\f\u00A0\u3000\u0085b", "a b"},
      {"control joins two letters", U"a\u0007b", "ab"},
      {"control inside spaces keeps one space", U"a \u0001 b", "a b"},
      {"C1 controls and DEL dropped", U"a\u0090\u007Fb", "ab"},
      {"separators are not spaces", U"a\u001Cb", "ab"},
  };
  for (const auto& c : cases) {
    auto node = finish_styled_runs(feed({{c.in, kPlain}}));
    ASSERT_TRUE(node) << c.what;
    auto* p = node->get<node::Paragraph>();
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->text, c.want) << c.what;
  }
  // Only spaces and controls leave no run, and then there is no node at all instead of an empty
  // paragraph.
  EXPECT_FALSE(finish_styled_runs(feed({{U" \t\u0002\u0003\n ", kPlain}})));
}

TEST(StyledText, SpaceAtAStyleBoundaryLandsOnThePlainSide) {
  struct Case {
    const char* what;
    std::vector<Piece> in;
    std::vector<std::string> runs;
    std::string md;
  };
  // A space typed in bold before plain text moves over: "a " and "b" become "a" and " b". Between
  // bold and italic there is no plain side, so it stays in the first run, and merging puts it
  // outside the markers, since Markdown does not close emphasis after a space.
  const Case cases[] = {
      {"plain then bold", {{U"a ", kPlain}, {U"b", kBold}}, {"a ", "b"}, "a **b**"},
      {"bold then plain", {{U"a ", kBold}, {U"b", kPlain}}, {"a", " b"}, "**a** b"},
      {"bold then italic", {{U"a ", kBold}, {U"b", kItalic}}, {"a ", "b"}, "**a** *b*"},
      {"no space at the boundary", {{U"a", kBold}, {U"b", kPlain}}, {"a", "b"}, "**a**b"},
      {"plain, bold, plain",
       {{U"one ", kPlain}, {U"two", kBold}, {U" three", kPlain}},
       {"one ", "two", " three"},
       "one **two** three"},
  };
  for (const auto& c : cases) {
    StyledText b = feed(c.in);
    EXPECT_EQ(run_texts(b), c.runs) << c.what;
    EXPECT_EQ(merge_styled_runs(b.runs), c.md) << c.what;
  }
}

TEST(StyledText, MarkersAndEscapes) {
  // "_" and "<" are escaped but "*" and "~" are not, so such characters in the text look the same
  // as markers.
  EXPECT_EQ(merge_styled_runs(feed({{U"a_b<c", kItalic}}).runs), "*a\\_b&lt;c*");
  EXPECT_EQ(merge_styled_runs(feed({{U"x & y*~", kPlain}}).runs), "x &amp; y*~");
  StyledStyle all{.bold = true, .italic = true, .strike = true};
  // Strike is the outermost pair, with bold and italic together as three stars inside it.
  EXPECT_EQ(merge_styled_runs(feed({{U"w", all}}).runs), "~~***w***~~");
  // Markers even around an empty core: a run of one space.
  std::vector<StyledRun> runs{{"a", kPlain}, {" ", kBold}, {"b", kPlain}};
  // The lone space counts as the run's leading edge and goes in front, leaving two empty pairs of
  // stars. The runs are built by hand because feed() sends spaces through the boundary rule.
  EXPECT_EQ(merge_styled_runs(runs), "a ****b");
}

TEST(StyledText, UnderlineAndScriptMergeButTheNodeKeepsThem) {
  // Neither script nor underline has a Markdown marker, but both still split the text into runs,
  // which is how the node can keep them.
  StyledText b = feed({{U"H", kPlain}, {U"2", kSuper}, {U"O", kUnder}});
  ASSERT_EQ(b.runs.size(), 3u);
  EXPECT_EQ(merge_styled_runs(b.runs), "H2O");
  // The builder is handed over here, so its runs have to be checked before this call.
  auto node = finish_styled_runs(std::move(b));
  ASSERT_TRUE(node);
  auto* s = node->get<node::StyledParagraph>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "H2O");
  ASSERT_EQ(s->pieces.size(), 3u);
  // Pieces keep the order of the runs, so index 1 is the raised "2" and index 2 the underlined
  // "O".
  EXPECT_EQ(s->pieces[1].script, 2);
  EXPECT_TRUE(s->pieces[2].underline);
  EXPECT_FALSE(s->inline_group);

  // One plain run is a plain text node; one underlined run is a formatted one without markers.
  auto plain = finish_styled_runs(feed({{U"word", kPlain}}));
  ASSERT_TRUE(plain && plain->get<node::Paragraph>());
  // The text equals that of the plain case, so the style alone must decide the node type; a
  // paragraph here would lose the underline.
  auto under = finish_styled_runs(feed({{U"word", kUnder}}));
  ASSERT_TRUE(under);
  auto* u = under->get<node::StyledParagraph>();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text, "word");
}

}  // namespace
