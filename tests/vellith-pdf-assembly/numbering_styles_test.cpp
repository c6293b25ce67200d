// Numbering styles of heading texts and the passes over a document's headings.
#include <gtest/gtest.h>

#include "vellith-pdf/order/numbering_styles.h"

namespace od = vellith::pdf::order;

namespace {

// Classifies each heading on its own, before any pass has seen its neighbours. That is why "3
// Experiments" is unnumbered here, although a run of such headings becomes arabic later.
TEST(NumberingStyles, OneText) {
  const auto lex = od::numbering_lexicon({}, {});
  struct Case {
    const char* text;
    const char* style;  // "" when not numbered
    // Counts the dotted parts, so "2.3.1" has depth 3; the other styles have depth 1, and an
    // unnumbered text has 0.
    size_t depth;
    // Set for a single letter that could be either a Roman numeral or a list letter, as in "I." or
    // "c)". The Roman style is entered provisionally. "B." is no Roman numeral and "ii)" has two
    // letters, so neither is in doubt.
    bool ambiguous;
  } cases[] = {
      {"2.3.1 Results", "dotted", 3, false},
      {"1.2", "dotted", 2, false},
      {"1.2. Scope", "dotted", 2, false},
      {"1.2) x", "dotted", 2, false},
      {"1.2a Scope", "", 0, false},
      {"3", "", 0, false},
      {"3 Experiments", "", 0, false},
      {"3. Methods", "arabic", 1, false},
      {"3.Results", "arabic", 1, false},
      {"(4) Data", "arabic", 1, false},
      {"(12) Notes", "arabic", 1, false},
      {"5) Notes", "arabic", 1, false},
      {"5 - Notes", "arabic", 1, false},
      {"5 -Notes", "", 0, false},
      {"IV. Discussion", "roman_u", 1, false},
      {"ii) Setup", "roman_l", 1, false},
      {"Iv. Notes", "roman_l", 1, false},
      {"AB. Notes", "", 0, false},
      {"B. Proofs", "alpha_u", 1, false},
      {"(b) Notes", "alpha_l", 1, false},
      {"A", "", 0, false},
      {"A - Scope", "alpha_u", 1, false},
      {"I. Introduction", "roman_u", 1, true},
      {"c) third", "roman_l", 1, true},
      {"Chapter 7", "chapter", 1, false},
      {"Appendix B", "article", 1, false},
      {"\xC2\xA7 12 Scope", "article", 1, false},
      {"\xC2\xA7\xC2\xA7 3 Terms", "article", 1, false},
      {"\xC2\xA7 A", "", 0, false},
      {"  ", "", 0, false},
      {"\xC3\x89. accent", "", 0, false},
  };
  for (const auto& c : cases) {
    auto n = od::classify_numbering(c.text, lex);
    // Being numbered and having a style go together: an unnumbered text must leave the style
    // empty.
    EXPECT_EQ(n.numbered, *c.style != 0) << c.text;
    EXPECT_EQ(n.style, c.style) << c.text;
    EXPECT_EQ(n.depth, c.depth) << c.text;
    EXPECT_EQ(n.ambiguous, c.ambiguous) << c.text;
  }
  // The token is the numeral without its terminator, and it is kept for the Roman heading but not
  // for the arabic one.
  EXPECT_EQ(od::classify_numbering("IV. Discussion", lex).token, "IV");
  EXPECT_FALSE(od::classify_numbering("3. Methods", lex).token);
  // Only the start of the string is examined, so text may follow the terminator. A dot does not
  // count as one here, and neither does an empty string.
  EXPECT_TRUE(od::is_number_terminator("\xE2\x80\x94"));
  EXPECT_TRUE(od::is_number_terminator("] x"));
  EXPECT_FALSE(od::is_number_terminator(". x"));
  EXPECT_FALSE(od::is_number_terminator(""));
}

// Runs the whole sequence over one document's headings and returns a style for each, with "-" for
// unnumbered. The infos stay parallel to the texts by index.
std::vector<std::string> styles_after_passes(std::vector<std::string> texts) {
  const auto lex = od::numbering_lexicon({}, {});
  std::vector<od::NumberingInfo> infos;
  for (const auto& t : texts) infos.push_back(od::classify_numbering(t, lex));
  // Needs the infos of all headings first, because a lone letter is settled by the styles found
  // elsewhere in the document. Both passes update the infos in place.
  od::resolve_ambiguous_numbering(infos);
  od::number_bare_sequences(texts, infos);
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.numbered ? i.style : "-");
  return out;
}

TEST(NumberingStyles, LoneLettersFollowTheDocument) {
  // Only letter styles are certain here, from "A." and "B.", so the "C." that could be Roman
  // becomes a letter too.
  EXPECT_EQ(styles_after_passes({"A. One", "B. Two", "C. Results"}),
            (std::vector<std::string>{"alpha_u", "alpha_u", "alpha_u"}));
  EXPECT_EQ(styles_after_passes({"I. Introduction", "II. Methods"}), (std::vector<std::string>{"roman_u", "roman_u"}));
  // Both styles present: "I" is Roman, "C" a letter; the same with neither present.
  EXPECT_EQ(styles_after_passes({"II. x", "B. y", "I. z", "C. w"}),
            (std::vector<std::string>{"roman_u", "alpha_u", "roman_u", "alpha_u"}));
  // Neither heading gives the other a certain style, so the letter itself decides: "i" is read as
  // Roman and "c" as a letter.
  EXPECT_EQ(styles_after_passes({"i. z", "c. w"}), (std::vector<std::string>{"roman_l", "alpha_l"}));
}

TEST(NumberingStyles, BareNumbersCountingUpAreArabic) {
  // The run 1, 2, 3 is numbered; 7 does not continue it and stays bare. The next 1 opens a second
  // run, which the following 2 confirms.
  EXPECT_EQ(styles_after_passes({"1 Introduction", "2 Background", "3 Method", "7 Odd", "1 Again", "2 Twice"}),
            (std::vector<std::string>{"arabic", "arabic", "arabic", "-", "arabic", "arabic"}));
  // A lone "1 ..." stays unnumbered; headings of other styles between do not break a run.
  EXPECT_EQ(styles_after_passes({"1 Only"}), (std::vector<std::string>{"-"}));
  EXPECT_EQ(styles_after_passes({"1 First", "A. Aside", "2 Second"}),
            (std::vector<std::string>{"arabic", "alpha_u", "arabic"}));
  // A heading already classified as arabic takes its place in the count, so "(2)" links the bare 1
  // to the bare 3.
  EXPECT_EQ(styles_after_passes({"1 First", "(2) Second", "3 Third"}),
            (std::vector<std::string>{"arabic", "arabic", "arabic"}));
  // A number too large to continue the count is left unnumbered and does not end the run, so 2
  // still follows 1.
  EXPECT_EQ(styles_after_passes({"1 First", "99999999999999999999999 Huge", "2 Second"}),
            (std::vector<std::string>{"arabic", "-", "arabic"}));
}

}  // namespace
