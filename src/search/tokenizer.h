// The tokenizer asset: how a text becomes the token ids of a token-input embedding model, and
// the concept vocabulary and word boosts of the hashed features. One JSON file, in the
// program's own asset form or as a standard tokenizer.json with a vocabulary object; read once
// per process. A missing or unreadable file leaves the asset absent, which search tolerates.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "search/model_paths.h"

namespace zelto::search {

struct OrtTokenizerSpecialTokens {
  std::optional<std::string> pad, unk, cls, sep;
};

struct OrtTokenizerConcept {
  std::string label;
  std::vector<std::string> keywords;
  std::optional<float> weight;
};

struct OrtTokenizerAsset {
  std::optional<std::string> model_type;
  std::optional<std::size_t> max_length;
  std::optional<std::string> wordpiece_prefix;
  OrtTokenizerSpecialTokens special_tokens;
  std::unordered_map<std::string, std::int64_t> vocab;
  std::vector<OrtTokenizerConcept> semantic_concepts;
  std::map<std::string, float> lexical_boosts;
};

// Lets a token model run even when the asset's vocabulary is empty.
inline constexpr std::string_view kTokenMeanPoolModelType = "token-mean-pool-v1";
// Words longer than this many code points are one unknown token under WordPiece: splitting
// them tries every prefix of every rest, quadratic in the word's length.
inline constexpr std::size_t kWordPieceMaxWordChars = 100;

std::vector<OrtTokenizerConcept> default_semantic_concepts();
std::map<std::string, float> default_lexical_boosts();

// The asset form first; then a tokenizer.json's model vocabulary. Errors: "unsupported
// tokenizer asset", "tokenizer vocab is missing" or the JSON reader's message.
std::expected<OrtTokenizerAsset, std::string> parse_tokenizer_asset(std::string_view text);

// The process-wide asset, loaded on first use from find_ort_tokenizer(configured) of that call
// and kept; null when absent.
const OrtTokenizerAsset* tokenizer_asset(const LocalModelPaths& configured);

// The token's id, else its lowercase form's; nothing with an empty vocabulary.
std::optional<std::int64_t> lookup_vocab_id(const OrtTokenizerAsset& asset, std::string_view token);

// The concept labels of the text with their scores, in the order of their first matching
// concept: the asset's concepts when one matches, else the built-in table (every score 2.4).
std::vector<std::pair<std::string, float>> detect_concepts_with(const OrtTokenizerAsset* asset, std::string_view text);

// Exactly L ids: [cls] term ids, concept ids, [sep], cut or padded to L (maxLength, at least 4;
// 24 without one).
std::vector<std::int64_t> wordpiece_tokenize(std::string_view text, const OrtTokenizerAsset& asset);

}  // namespace zelto::search
