/*
 * Computes a vector for a text by hashing alone. Words, word pairs, character runs and concepts
 * are added into 256 features, of which the first seven belong to concepts and the rest are shared
 * by hash. hashed_embedding then spreads each feature over up to three of the 384 outputs through
 * a fixed table and normalises the result. The prefixes, weights and hash together define the
 * vectors: a change to one of them gives different vectors for the same text, which cannot be
 * compared with earlier ones.
 */
#include "search/hashed.h"

#include <cmath>
#include <string>

#include "search/text.h"
#include "search/tokenizer.h"

namespace zelto::search {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Gives 7 to 255, which keeps hashed features out of the seven concept slots.
std::size_t feature_slot(std::uint64_t h) { return static_cast<std::size_t>(h % 249) + 7; }

// Ten characters or more weigh 1.45, six to nine 1.2, shorter ones 1.0.
float token_weight(std::size_t chars) {
  if (chars > 9) return 1.45f;
  if (chars >= 6) return 1.2f;
  return 1.0f;
}

// The "concept:" prefix decides before the length does. Otherwise eight characters or more weigh
// 1.25, four to seven 0.95, and shorter items, such as three-character runs, 0.7.
float semantic_weight(std::string_view item, std::size_t chars) {
  if (item.starts_with("concept:")) return 2.75f;
  if (chars > 7) return 1.25f;
  if (chars >= 4) return 0.95f;
  return 0.7f;
}

// Where each feature lands in the 384 outputs: up to three (index, coupling) pairs, only the
// first slot counting where two meet. They depend on the feature index alone, so they are
// worked out once for all texts.
struct Coupling {
  // Entries from count onwards are unused and must not be read.
  std::uint16_t index[3];
  float weight[3];
  std::uint8_t count;
};

std::array<Coupling, kFeatureDim> make_couplings() {
  std::array<Coupling, kFeatureDim> out{};
  constexpr std::string_view kSlots[3] = {"primary", "secondary", "tertiary"};
  for (std::size_t j = 0; j < kFeatureDim; ++j) {
    const bool concept_dim = j < 7;
    const float weights[3] = {1.0f, concept_dim ? 0.42f : 0.3f, concept_dim ? 0.2f : 0.18f};
    Coupling c{};
    for (int s = 0; s < 3; ++s) {
      std::string key = concept_dim ? "semantic-basis:" + std::string(kConceptLabels[j]) + ":" + std::string(kSlots[s])
                                    : "ort-proj:" + std::string(kSlots[s]) + ":" + std::to_string(j - 7);
      std::uint64_t h = feature_hash(key);
      auto index = static_cast<std::uint16_t>(h % kEmbeddingDim);
      // If the three hashes of a feature above the concept slots give outputs 17, 17 and 90, the
      // second is dropped, leaving 17 with size 1.0 and 90 with 0.18. The weight goes with the
      // slot's name, not with its place in the array.
      bool taken = false;
      for (int k = 0; k < c.count; ++k) taken = taken || c.index[k] == index;
      if (taken) continue;
      // One bit of the hash picks the sign, so features meeting in an output can cancel as well as
      // add up. The primary output of a concept stays positive.
      float sign = (h & 256) && !(concept_dim && s == 0) ? -1.0f : 1.0f;
      c.index[c.count] = index;
      c.weight[c.count] = sign * weights[s];
      ++c.count;
    }
    out[j] = c;
  }
  return out;
}

}  // namespace

std::uint64_t feature_hash(std::string_view key) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  // Bytes are taken as unsigned, so those of non-ASCII text hash alike whether char is signed or
  // not. The product wraps at 64 bits by design of the hash.
  for (unsigned char b : key) h = (h ^ b) * kFnvPrime;
  return h;
}

void add_hashed_feature(Features& v, std::string_view kind, std::string_view key, float weight) {
  if (key.empty() || std::fabs(weight) <= kEps) return;
  std::string k;
  k.reserve(kind.size() + key.size() + 12);
  k.append(kind).append(":").append(key);
  v[feature_slot(feature_hash(k))] += weight;
  k.clear();
  k.append(key).append(":").append(kind).append(":secondary");
  v[feature_slot(feature_hash(k))] += 0.65f * weight;
  k.clear();
  k.append(kind).append(":").append(key).append(":tertiary");
  v[feature_slot(feature_hash(k))] += -0.35f * weight;
}

Features semantic_features(std::string_view text) { return semantic_features_with(nullptr, text); }

Features semantic_features_with(const OrtTokenizerAsset* asset, std::string_view text) {
  Features v{};
  auto concepts = detect_concepts_with(asset, text);
  for (const auto& [label, score] : concepts) {
    for (std::size_t d = 0; d < 7; ++d)
      if (kConceptLabels[d] == label) v[d] += score;
  }
  auto terms = split_query_terms(text);
  std::vector<std::string> lower;
  lower.reserve(terms.size());
  for (const auto& t : terms) {
    lower.push_back(lowercase(t));
    // Length is counted in characters, not bytes: a two-character Chinese word is six bytes long
    // but weighs 1.0, not 1.2.
    float weight = token_weight(to_u32(lower.back()).size());
    if (asset)
      if (auto boost = asset->lexical_boosts.find(lower.back()); boost != asset->lexical_boosts.end())
        weight = boost->second;
    add_hashed_feature(v, "token", lower.back(), weight);
  }
  // Starts at the second term, so a text with fewer than two terms has no pairs.
  for (std::size_t i = 1; i < lower.size(); ++i) add_hashed_feature(v, "pair", lower[i - 1] + "::" + lower[i], 1.15f);

  auto semantic = [&](std::string_view item, std::size_t chars) {
    add_hashed_feature(v, "semantic", item, semantic_weight(item, chars));
  };
  // Here the terms keep their case, unlike the "token" features above, which use the lowercase
  // form.
  for (const auto& t : terms) semantic(t, to_u32(t).size());
  const std::u32string f = ngram_chars(text);
  // Five characters give three runs of three here and two runs of four below. With one or two
  // characters the whole string stands in for a run.
  if (f.size() >= 3) {
    for (std::size_t i = 0; i + 3 <= f.size(); ++i) semantic(to_utf8(f.substr(i, 3)), 3);
  } else if (!f.empty()) {
    semantic(to_utf8(f), f.size());
  }
  for (const auto& [label, score] : concepts) semantic(label, to_u32(label).size());
  if (f.size() > 3) {
    for (std::size_t i = 0; i + 4 <= f.size(); ++i) add_hashed_feature(v, "char4", to_utf8(f.substr(i, 4)), 0.55f);
  } else if (f.size() == 3) {
    add_hashed_feature(v, "char3", to_utf8(f), 0.75f);
  }
  l2_normalize(v.data(), v.size());
  return v;
}

Embedding hashed_embedding(std::string_view text, const OrtTokenizerAsset* asset) {
  // Built on the first call and then shared; C++ makes this initialisation happen once even with
  // several threads.
  static const std::array<Coupling, kFeatureDim> couplings = make_couplings();
  const Features f = semantic_features_with(asset, text);
  Embedding out{};
  if (is_zero_vector(f.data(), f.size())) return out;
  // Features in ascending order, each adding into its outputs: the same sums in the same order
  // as a walk over the outputs.
  for (std::size_t j = 0; j < kFeatureDim; ++j) {
    if (std::fabs(f[j]) <= kEps) continue;
    const Coupling& c = couplings[j];
    for (int k = 0; k < c.count; ++k) out[c.index[k]] += f[j] * c.weight[k];
  }
  // tanh holds each sum between -1 and 1, so an output where many features meet does not dominate.
  // It changes the length, so normalising has to come after it.
  for (float& x : out) x = std::tanh(x);
  l2_normalize(out.data(), out.size());
  return out;
}

void l2_normalize(float* v, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
  float norm = std::sqrt(sum);
  // A vector this short is left as it is, which avoids dividing by zero.
  if (norm <= kEps) return;
  for (std::size_t i = 0; i < n; ++i) v[i] /= norm;
}

bool is_zero_vector(const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::fabs(v[i]) > kEps) return false;
  return true;
}

}  // namespace zelto::search
