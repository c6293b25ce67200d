// The words that lead a section number in headings ("Chapter 3", "Part II", "Appendix B",
// "Chapter One"): keyword phrases grouped into families that share one numbering style, and the
// spelled-out numbers that may follow them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellith::pdf::order {

struct KeywordEntry {
  std::vector<std::string> words;  // NFC, in the case given
  std::string_view family;         // a built-in constant or the registry's copy
  size_t length = 0;               // characters of the words joined by single spaces
  bool ends_with_full_stop = false;
};

struct NumberingLexicon {
  std::vector<KeywordEntry> entries;  // longest phrase first
  std::set<std::string> number_words;
};

// The built-in families ("part", "chapter", "division", "subdivision", "article") and number words,
// then the configured ones (families by ascending family word); a phrase given again (compared in
// lower case) takes the later family but keeps its place.
NumberingLexicon numbering_lexicon(const std::map<std::string, std::vector<std::string>>& keywords,
                                   const std::vector<std::string>& number_words);
// The family of the keyword-led number the text starts with ("Chapter 3", "CHAPTER III",
// "Chapter One", "Chapter: Overview", "Appendix"); none for "Chapter Foo" or "Chapters 3".
std::optional<std::string_view> parse_numbering_token(const NumberingLexicon& lexicon, std::string_view text);
// Where a leading keyword and its number ("Section 3" of "Section 3.2 Methods") end, in bytes.
std::pair<bool, size_t> match_keyword_prefix(const NumberingLexicon& lexicon, std::string_view text);
// Whether the words begin the text (white space between them, characters equal or equal in lower
// case), and the byte after the last word.
std::pair<bool, size_t> match_keyword_words(const std::vector<std::string>& words, std::string_view text);
// A Roman numeral up to MMMM in either case ("xiv", "XLII"; not "IIII", "VX" or "IC").
bool is_valid_roman(std::string_view text);

}  // namespace vellith::pdf::order
