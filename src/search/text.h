// The small text functions that search and the embeddings share: Unicode lowercasing, the
// split of a text into terms, the characters the n-gram features use, the concept detector and
// the one-line snippet of a document.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::search {

// Full Unicode lowercasing (final sigma included); bytes that are not UTF-8 come out as U+FFFD.
std::string lowercase(std::string_view text);

// Cut at Unicode white space and at ,.;:!?()[]{}"'/-_\ ; pieces of fewer than two code points
// dropped; case and order kept, repeats kept.
std::vector<std::string> split_query_terms(std::string_view text);

// The text lowercased, reduced to ASCII letters and digits and the ideographs U+4E00..U+9FA5.
std::u32string ngram_chars(std::string_view text);

// The seven built-in concept labels, in their feature-dimension order.
inline constexpr std::string_view kConceptLabels[] = {
    "concept:transformer-attention", "concept:local-first-hub", "concept:annotation-layer", "concept:paper-source",
    "concept:book-source",           "concept:clip-ingest",     "concept:memory-engine",
};

// The concept labels of the built-in table whose keywords occur in the lowercased text (every
// score 2.4), in the table's order; detect_concepts_with takes a tokenizer asset's concepts.
std::vector<std::pair<std::string, float>> detect_concepts(std::string_view text);
// The built-in table alone, over text already lowercased, in the table's order.
std::vector<std::pair<std::string, float>> detect_builtin_concepts(std::string_view lower);

// Every run of Unicode white space made one space, the ends trimmed, cut to `max_chars` code
// points.
std::string collapse_snippet(std::string_view text, std::size_t max_chars);

// Code points of UTF-8 text (invalid bytes count as one each).
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

// True for the ideographs and kana the trigram full-text index cannot find in runs shorter than
// three characters.
bool is_cjk(char32_t c);

}  // namespace zelto::search
