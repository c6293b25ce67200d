// The heading options of a PDF or image conversion: the check of the caller's numbering words
// before a pipeline is set up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::pdf::pipeline {

// Numeral schemes, which are not keyword families, and the keyword families known without listing.
inline constexpr std::string_view kNumeralSchemes[] = {"arabic", "dotted", "roman_u", "roman_l", "alpha_u", "alpha_l"};
inline constexpr std::string_view kBuiltinKeywordFamilies[] = {"part", "chapter", "article", "division", "subdivision"};

// A word as the heading pass looks it up: blanks collapsed and trimmed, NFC, lower case.
std::string numbering_word_key(std::string_view word);

// None when the three options hold together, else the first failure's message.
std::optional<std::string> validate_numbering_keywords(const std::map<std::string, std::vector<std::string>>& keywords,
                                                       const std::vector<std::string>& number_words,
                                                       const std::optional<std::vector<std::string>>& schemes);

}  // namespace vellith::pdf::pipeline
