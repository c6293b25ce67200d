// Headings matched with outline entries: normalised and numberless variants, the similarity ratio,
// the page filter, the destination tie-break and levels from the matched depths.
#include <gtest/gtest.h>

#include "vellith-pdf/order/outline_match.h"

namespace od = vellith::pdf::order;
using vellith::pdf::OutlineEntry;

namespace {

OutlineEntry entry(std::string title, uint64_t depth, uint64_t page = 0, std::optional<float> top = {}) {
  OutlineEntry e;
  e.title = std::move(title);
  e.depth = depth;
  e.page_known = page != 0;
  e.page = page;
  e.top = top;
  return e;
}

TEST(OutlineMatch, NormalisingAndStripping) {
  const auto lex = od::numbering_lexicon({}, {});
  EXPECT_EQ(od::normalize_for_match("  1.  Introduction\t to  IT. "), "1. introduction to it");
  EXPECT_EQ(od::normalize_for_match("\"...\""), "");
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"2.1 Related work", "Related work"},
      {"3.2. Results", "Results"},
      {"(4) Data", "Data"},
      {"[4] Data", "[4] Data"},
      {"Chapter 3: Results", "Results"},
      {"Section 3.2 Methods", "2 Methods"},  // the keyword takes only the first number
      {"\xC2\xA7 4.1 Scope", "Scope"},
      {"\xC2\xA7 Scope", "\xC2\xA7 Scope"},
      {"IV. Experiments", "Experiments"},
      {"XIV. Experiments", "XIV. Experiments"},
      {"b) Notes", "Notes"},
      {"A - Overview", "Overview"},
      {"Results", "Results"},
  };
  for (const auto& c : cases) EXPECT_EQ(od::strip_numbering_prefix(c.text, lex), c.stripped) << c.text;
  EXPECT_EQ(od::match_variants("1 Introduction", lex), (std::vector<std::string>{"1 introduction", "introduction"}));
  EXPECT_EQ(od::match_variants("Results", lex), (std::vector<std::string>{"results"}));
}

TEST(OutlineMatch, RatcliffObershelpRatio) {
  EXPECT_FLOAT_EQ(od::similarity_ratio("", ""), 1.0f);
  EXPECT_FLOAT_EQ(od::similarity_ratio("abc", ""), 0.0f);
  EXPECT_FLOAT_EQ(od::similarity_ratio("abcd", "bcde"), 0.75f);
  // "wikimedia" / "wikimania": "wikim" then "ia": 2 * 7 / 18.
  EXPECT_FLOAT_EQ(od::similarity_ratio("wikimedia", "wikimania"), 14.0f / 18.0f);
  EXPECT_FLOAT_EQ(od::similarity_ratio("r\xC3\xA9sum\xC3\xA9", "resume"), 2.0f * 4 / 12);  // by characters
}

std::vector<std::optional<size_t>> levels(std::vector<od::OutlineCandidate> c, std::vector<OutlineEntry> o) {
  return od::match_outline_levels(c, o, od::numbering_lexicon({}, {}), 0.8f);
}

TEST(OutlineMatch, EntriesTakeCandidatesAndDepthsBecomeLevels) {
  // Depth 0 (the title entry) unmatched: depth 1 is level 1.
  auto l = levels(
      {{"1 Introduction", 1, 100}, {"1.1 Scope", 1, 300}, {"XIV. Experiments", 2, 100}},
      {entry("Paper title", 0, 1), entry("Introduction", 1, 1), entry("Scope", 2, 1), entry("Experiments", 1, 2)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{1, 2, 1}));
  // An entry with a page only looks at that page (and at candidates of unknown page).
  l = levels({{"Methods", 2}, {"Methods", 0}}, {entry("Methods", 0, 1)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{std::nullopt, 1}));
  // Two equal headings on a page: the one nearer the destination; without one, the first.
  l = levels({{"Results", 3, 500}, {"Results", 3, 120}}, {entry("Results", 0, 3, 110.0f)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{std::nullopt, 1}));
  l = levels({{"Results", 3, 500}, {"Results", 3, 120}}, {entry("Results", 0, 3)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{1, std::nullopt}));
  // The same title twice takes the next heading; a short title gets no containment bonus.
  l = levels({{"Results", 1}, {"Results", 2}}, {entry("Results", 0), entry("Results", 1)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{1, 2}));
  l = levels({{"Aims of it", 1}}, {entry("Aim", 0)});
  EXPECT_EQ(l, (std::vector<std::optional<size_t>>{std::nullopt}));
  // Without a page an entry needs 0.9; this pair scores 38 / 43 (as Python's difflib has it).
  EXPECT_FLOAT_EQ(od::similarity_ratio("results of the survey", "results in the surveys"), 38.0f / 43.0f);
  EXPECT_EQ(levels({{"Results of the survey", 1}}, {entry("Results in the surveys", 0)}),
            (std::vector<std::optional<size_t>>{std::nullopt}));
  EXPECT_EQ(levels({{"Results of the survey", 1}}, {entry("Results in the surveys", 0, 1)}),
            (std::vector<std::optional<size_t>>{1}));
  EXPECT_EQ(levels({{"Results of the survey", 1}}, {entry("3.2 Results of the survey", 0, 1)}),
            (std::vector<std::optional<size_t>>{1}));
}

}  // namespace
