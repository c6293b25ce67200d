// The numbering style of a heading text ("2.3.1 Results" dotted at depth 3, "IV. Discussion" upper
// Roman, "(b) Limits" lower letter, "Chapter 7" a keyword family, "§ 12 Scope" an article), and the
// two document-wide passes that settle lone letters and bare numbers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/order/numbering_lexicon.h"

namespace vellith::pdf::order {

struct NumberingInfo {
  bool numbered = false;
  std::optional<std::string> token;  // the letters of a letter or Roman numbering
  std::string style;  // a family word, or "article", "dotted", "arabic", "roman_u", "roman_l", "alpha_u", "alpha_l"
  size_t depth = 0;   // components of a dotted number, else 1
  bool ambiguous = false;  // one letter that is also a Roman digit
};

// What may follow a number: ")" or "]", or "-", ":", en or em dash at the end or before white space.
bool is_number_terminator(std::string_view rest);
NumberingInfo classify_numbering(std::string_view text, const NumberingLexicon& lexicon);
// A lone "I" or "C" takes the style that the document's other letter headings use.
void resolve_ambiguous_numbering(std::vector<NumberingInfo>& infos);
// Bare numbers counting up from 1 ("1 Introduction", "2 Methods") count as arabic numbering.
void number_bare_sequences(std::span<const std::string> texts, std::vector<NumberingInfo>& infos);

}  // namespace vellith::pdf::order
