// Embeddings without a model: 256 hashed semantic features of a text (weighted words, word
// pairs, character n-grams and detected concepts), and their projection onto 384 dimensions,
// the engine's fallback whenever the model cannot be used. Pure functions of the text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelto::search {

inline constexpr std::size_t kFeatureDim = 256;
inline constexpr std::size_t kEmbeddingDim = 384;
// 2^-23, the epsilon of 32-bit floats: under it a value counts as zero.
inline constexpr float kEps = 1.1920929e-7f;

using Features = std::array<float, kFeatureDim>;
using Embedding = std::array<float, kEmbeddingDim>;

// FNV-1a 64 over the key's bytes, from the state 0x14650fb0739d0383.
std::uint64_t feature_hash(std::string_view key);
void add_hashed_feature(Features& v, std::string_view kind, std::string_view key, float weight);
// With the built-in concepts and no word boosts, or with the tokenizer asset given (its lexical
// boosts and concepts).
Features semantic_features(std::string_view text);
struct OrtTokenizerAsset;
Features semantic_features_with(const OrtTokenizerAsset* asset, std::string_view text);
// 384 zeros when the text has no feature at all; otherwise L2-normalised.
Embedding hashed_embedding(std::string_view text, const OrtTokenizerAsset* asset = nullptr);

// Divides by the norm when it exceeds kEps.
void l2_normalize(float* v, std::size_t n);
bool is_zero_vector(const float* v, std::size_t n);

}  // namespace zelto::search
