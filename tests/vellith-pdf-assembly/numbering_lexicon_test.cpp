// The numbering keywords: which headings begin with a keyword-led number and of which family,
// where the keyword and its number end, and the order of the entries.
#include <gtest/gtest.h>

#include "vellith-pdf/order/numbering_lexicon.h"

namespace od = vellith::pdf::order;

namespace {

TEST(NumberingLexicon, BuiltInEntriesLongestFirstThenConfigured) {
  auto lex = od::numbering_lexicon({}, {});
  std::vector<std::string> phrases;
  for (const auto& e : lex.entries) phrases.push_back(e.words.front());
  EXPECT_EQ(phrases, (std::vector<std::string>{"subdivision", "division", "schedule", "appendix", "chapter", "article",
                                               "section", "clause", "title", "annex", "part", "book", "rule"}));
  EXPECT_EQ(lex.number_words.size(), 47u);
  // A configured phrase of eight characters comes after the built-in ones of that length; a phrase
  // given again in another case moves to the later family but keeps its place.
  auto more = od::numbering_lexicon({{"lesson", {"Lektion", "lesson of", "RULE"}}}, {"Eins"});
  std::vector<std::string> order;
  for (const auto& e : more.entries) order.push_back(e.words.front() + "/" + std::string(e.family));
  EXPECT_EQ(order[0], "subdivision/subdivision");
  EXPECT_EQ(order[1], "lesson/lesson");   // "lesson of", nine characters
  EXPECT_EQ(order[8], "Lektion/lesson");  // after the built-in phrases of seven characters
  EXPECT_EQ(order.back(), "RULE/lesson");
  EXPECT_TRUE(more.number_words.contains("eins"));
}

TEST(NumberingLexicon, FamiliesOfHeadingStarts) {
  auto lex = od::numbering_lexicon({{"article", {"Art."}}}, {});
  struct Case {
    const char* text;
    const char* family;  // "" for none
  } cases[] = {
      {"Chapter 3 Results", "chapter"},
      {"CHAPTER III", "chapter"},
      {"Chapter One", "chapter"},
      {"chapter twelve", "chapter"},
      {"Chapter Foo", ""},
      {"Chapter: Overview", "chapter"},
      {"Chapter \xE2\x80\x93 Overview", "chapter"},
      {"Chapter A-1", ""},
      {"Chapter X", "chapter"},  // one character
      {"Part II: Methods", ""},  // "II:" is no Roman numeral
      {"Part II Methods", "part"},
      {"Chapters 3", ""},
      {"Subdivision 4b", ""},
      {"Division C", "division"},
      {"Division 12", "division"},
      {"Division XIV", "division"},
      {"Division", ""},
      {"Appendix", "article"},
      {"Appendix B", "article"},
      {"Section 4.1", "article"},
      {"Section \xC2\xB2", "article"},  // another Unicode number
      {"Art.5", "article"},
      {"Article- x", "article"},
      {"Article-x", ""},
      {"Introduction", ""},
  };
  for (const auto& c : cases) {
    auto f = od::parse_numbering_token(lex, c.text);
    EXPECT_EQ(f ? std::string(*f) : std::string(), c.family) << c.text;
  }
}

TEST(NumberingLexicon, KeywordPrefixEndsAfterItsNumber) {
  auto lex = od::numbering_lexicon({}, {});
  struct Case {
    const char* text;
    bool matched;
    size_t end;
  } cases[] = {
      {"Section 3.2 Methods", true, 9},
      {"CHAPTER IV. Results", true, 10},
      {"Part:  ", true, 7},
      {"Parts of it", false, 0},
      {"Appendix", true, 8},
      {"Chapter_1", false, 0},
      {"Rule xii b", true, 8},
  };
  for (const auto& c : cases) {
    auto [m, end] = od::match_keyword_prefix(lex, c.text);
    EXPECT_EQ(m, c.matched) << c.text;
    EXPECT_EQ(m ? end : 0, c.end) << c.text;
  }
  EXPECT_EQ(od::match_keyword_words({"table", "of", "contents"}, "Table  OF contents here"),
            (std::pair<bool, size_t>{true, 18}));
  EXPECT_FALSE(od::match_keyword_words({"table", "of"}, "tableof").first);
  EXPECT_EQ(od::match_keyword_words({}, "x"), (std::pair<bool, size_t>{true, 0}));
  EXPECT_FALSE(od::match_keyword_words({"chapter"}, "chap").first);
}

TEST(NumberingLexicon, RomanNumerals) {
  for (const char* ok : {"MMMM", "xiv", "XLII", "i", "MCMXCIV"}) EXPECT_TRUE(od::is_valid_roman(ok)) << ok;
  for (const char* bad : {"IIII", "VX", "IC", "", "MMMMM", "X\xC3\x8F"}) EXPECT_FALSE(od::is_valid_roman(bad)) << bad;
}

}  // namespace
