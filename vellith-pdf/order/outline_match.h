// Heading candidates paired with the document outline's entries by fuzzy text similarity (a page
// filter, the destination's height as tie-break), and the entries' depths turned into levels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/order/numbering_lexicon.h"

namespace vellith::pdf::order {

// NFC, white space runs as one space, lower case, and no non-alphanumeric characters at the ends.
std::string normalize_for_match(std::string_view text);
// "2.1 Related work", "Chapter 3: Results", "§ 4 Scope", "(b) Notes", "IV. Experiments" without
// their number; other texts unchanged.
std::string strip_numbering_prefix(std::string_view text, const NumberingLexicon& lexicon);
// The normalised text and its form without the number, each once and never empty.
std::vector<std::string> match_variants(std::string_view text, const NumberingLexicon& lexicon);
// The Ratcliff-Obershelp ratio 2M / (|a| + |b|) over Unicode characters; 1 for two empty texts.
float similarity_ratio(std::string_view a, std::string_view b);

struct OutlineCandidate {
  std::string text;
  uint64_t page = 0;         // 0 when unknown
  std::optional<float> top;  // the heading's top on its page
};

// The outline level (1 = shallowest matched depth) of each candidate an entry took; each entry takes
// at most one candidate and each candidate serves one entry. `threshold` applies to entries with a
// page; entries without one need 0.1 more (at most 1).
std::vector<std::optional<size_t>> match_outline_levels(std::span<const OutlineCandidate> candidates,
                                                        std::span<const OutlineEntry> outline,
                                                        const NumberingLexicon& lexicon, float threshold);

}  // namespace vellith::pdf::order
