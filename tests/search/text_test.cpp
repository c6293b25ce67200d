// The text functions, the hashed features and embedding, and the vector JSON form.
#include <gtest/gtest.h>

#include <cmath>

#include "search/engine.h"
#include "search/hashed.h"
#include "search/text.h"

namespace zelto::search {
namespace {

using Terms = std::vector<std::string>;

// A term needs at least two code points, not bytes: "é" is two bytes but is dropped, while "éé"
// stays. Case and repeats survive the split ("of of Of" gives three terms), so lowercasing or
// removing duplicates is left to the callers. The no-break and ideographic spaces cut like plain
// ones.
TEST(Text, QueryTermsAreCutAtSpaceAndTheEighteenSeparators) {
  struct Case {
    std::string text;
    Terms terms;
  } cases[] = {
      {"deep learning", {"deep", "learning"}},
      {"self-attention", {"self", "attention"}},
      {"a b", {}},
      {"??", {}},
      {"a-b", {}},
      {"x,y.z;w:v!u?(t)[s]{r}\"q'p/o-n_m\\l", {}},
      {"ab,cd.ef;gh:ij!kl?mn(op)qr[st]uv{wx}yz\"AB'CD/EF-GH_IJ\\KL",
       {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr", "st", "uv", "wx", "yz", "AB", "CD", "EF", "GH", "IJ",
        "KL"}},
      {"模型\u3000训练\u00a0GPU", {"模型", "训练", "GPU"}},
      {"of of Of", {"of", "of", "Of"}},
      {"  \t\n", {}},
      {"é", {}},
      {"éé", {"éé"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_query_terms(c.text), c.terms) << c.text;
}

// The result can differ in length from the input, as "İ" shows, so byte offsets into the
// lowercased text do not carry over to the original.
TEST(Text, LowercaseIsFullUnicodeLowercasing) {
  EXPECT_EQ(lowercase("Transformer"), "transformer");
  EXPECT_EQ(lowercase("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lowercase("İ"), "i\u0307");  // full mapping: two code points
  EXPECT_EQ(lowercase("模型"), "模型");
}

// Dropped characters leave no gap: "GPT-4, 大模型!" becomes one run, so an n-gram can span what was
// punctuation, such as "pt4". The block ends at U+9FA5 inclusive; U+9FA6, hiragana and accented
// letters fall out.
TEST(Text, NgramCharsKeepAsciiLettersDigitsAndTheCjkBlock) {
  EXPECT_EQ(ngram_chars("GPT-4, 大模型!"), U"gpt4大模型");
  EXPECT_EQ(ngram_chars("café ひらがな"), U"caf");
  EXPECT_EQ(ngram_chars("\u9FA5\u9FA6"), U"\u9FA5");
}

// The match ignores case, and a text can light several concepts at once. The helper checks the
// common score of 2.4 as it collects the labels, whose order counts in the comparison.
TEST(Text, ConceptsComeFromKeywordsAsSubstrings) {
  auto labels = [](std::string_view text) {
    std::vector<std::string> out;
    for (auto& [label, score] : detect_concepts(text)) {
      EXPECT_FLOAT_EQ(score, 2.4f);
      out.push_back(label);
    }
    return out;
  };
  EXPECT_EQ(labels("Notebook export"), Terms{"concept:book-source"});
  EXPECT_EQ(labels("Self-Attention in 论文"), (Terms{"concept:transformer-attention", "concept:paper-source"}));
  EXPECT_EQ(labels("nothing here"), Terms{});
}

// The limit counts code points after white space is collapsed and trimmed. Four ideographs take
// twelve bytes, so a cut at byte 4 would split the second one.
TEST(Text, SnippetCollapsesWhiteSpaceAndCutsAtCodePoints) {
  std::string long_word(300, 'x');
  EXPECT_EQ(collapse_snippet(long_word, 220), std::string(220, 'x'));
  EXPECT_EQ(collapse_snippet("  a\t\tb\n\n c  ", 220), "a b c");
  EXPECT_EQ(collapse_snippet("模型模型模型", 4), "模型模型");
  EXPECT_EQ(collapse_snippet("", 220), "");
}

// Repeats the slot rule of the hashed features: the remainder 0 to 248 moves up to 7 to 255, which
// keeps slots 0 to 6 for the concept dimensions.
std::size_t slot(std::string_view key) { return feature_hash(key) % 249 + 7; }

TEST(Hashed, FeatureHashIsFnv1aFromItsOwnStartingState) {
  EXPECT_EQ(feature_hash(""), 0x14650fb0739d0383ULL);
  // One byte by hand: (state ^ 'a') * prime.
  EXPECT_EQ(feature_hash("a"), (0x14650fb0739d0383ULL ^ 0x61ULL) * 0x100000001b3ULL);
}

TEST(Hashed, AHashedFeatureSpreadsOverThreeSlotsWithTheSecondaryKeyReversed) {
  Features v{};
  add_hashed_feature(v, "token", "paper", 2.0f);
  Features expect{};
  // The factors are 1, 0.65 and -0.35 of the weight, here 2.0. Adding rather than assigning keeps
  // the expectation right even if two keys land in the same slot.
  expect[slot("token:paper")] += 2.0f;
  expect[slot("paper:token:secondary")] += 1.3f;
  expect[slot("token:paper:tertiary")] += -0.7f;
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], expect[i]) << i;
  Features untouched{};
  add_hashed_feature(untouched, "token", "", 1.0f);
  // A weight this close to zero is dropped like an empty value.
  add_hashed_feature(untouched, "token", "x", 1e-8f);
  EXPECT_TRUE(is_zero_vector(untouched.data(), untouched.size()));
}

// Sums in double so that the helper's own rounding stays well below the 1e-5 tolerance.
float norm(const float* v, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += double(v[i]) * v[i];
  return static_cast<float>(std::sqrt(s));
}

// A zero vector has no length to divide by, so it must stay zero instead of turning into NaN. "é"
// belongs to that group because it is too short for a term and is no n-gram character; "a" is just
// as short but is an n-gram character, so it gets a unit vector.
TEST(Hashed, TextsWithoutFeaturesGiveZerosAndOthersUnitVectors) {
  for (std::string_view empty : {"", "   ", "?!  ,;", "é"}) {
    auto f = semantic_features(empty);
    EXPECT_TRUE(is_zero_vector(f.data(), f.size())) << empty;
    auto e = hashed_embedding(empty);
    for (float x : e) EXPECT_EQ(x, 0.0f) << empty;
  }
  for (std::string_view text : {"a", "paper", "注意力机制", "Attention Is All You Need"}) {
    auto f = semantic_features(text);
    EXPECT_NEAR(norm(f.data(), f.size()), 1.0f, 1e-5f) << text;
    auto e = hashed_embedding(text);
    EXPECT_NEAR(norm(e.data(), e.size()), 1.0f, 1e-5f) << text;
  }
}

TEST(Hashed, ConceptDimensionsLightUpForTheirKeywords) {
  auto f = semantic_features("notebook");
  EXPECT_GT(f[4], 0.0f);  // concept:book-source
  // Exactly zero, because hashed features start at slot 7 and cannot spill into these.
  for (std::size_t d : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(f[d], 0.0f) << d;
}

// "a" is too short to be a term, so there is no token feature; its n-gram characters are hashed
// whole instead.
TEST(Hashed, ASingleLetterIsOneSemanticItemOfWeightPointSeven) {
  Features expect{};
  add_hashed_feature(expect, "semantic", "a", 0.7f);
  l2_normalize(expect.data(), expect.size());
  auto f = semantic_features("a");
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_FLOAT_EQ(f[i], expect[i]) << i;
}

TEST(Hashed, ThreeNgramCharactersGiveOneChar3EntryAndOneTrigram) {
  // "Ab1": one term "Ab1" (weight 1.0 as a token), one semantic term, the trigram "ab1", char3.
  Features expect{};
  add_hashed_feature(expect, "token", "ab1", 1.0f);
  // The semantic feature keeps the term's case while the token is lowercased, so "Ab1" and the
  // trigram "ab1" are two keys with separate slots.
  add_hashed_feature(expect, "semantic", "Ab1", 0.7f);
  add_hashed_feature(expect, "semantic", "ab1", 0.7f);
  add_hashed_feature(expect, "char3", "ab1", 0.75f);
  l2_normalize(expect.data(), expect.size());
  auto f = semantic_features("Ab1");
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_FLOAT_EQ(f[i], expect[i]) << i;
}

TEST(Hashed, TheSameTextGivesTheSameEmbedding) {
  auto a = hashed_embedding("大语言模型 with attention");
  auto b = hashed_embedding("大语言模型 with attention");
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(a[i], b[i]);
}

// Results keep the order and number of the inputs. A text without features holds its place with a
// zero vector, so callers can pair texts and vectors by index.
TEST(Engine, EveryTextGetsItsHashedVectorAndAnEmptyBatchNothing) {
  EXPECT_TRUE(embed_text_batch({}, {}).empty());
  auto out = embed_text_batch({"paper", "", "模型"}, {});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], hashed_embedding("paper"));
  EXPECT_EQ(out[1], Embedding{});
  EXPECT_EQ(out[2], hashed_embedding("模型"));
}

TEST(VectorJson, ShortestRoundTripTextOfEachFloat) {
  // JSON has no NaN, so it is written as null, which read_vector_json refuses: a vector holding
  // NaN can be written but not read back.
  const float v[] = {0.1f, -0.5f, 1.0f, 0.0f, 1e-7f, 3.4028235e38f, NAN};
  EXPECT_EQ(vector_json(v, 7), "[0.1,-0.5,1,0,1e-07,3.4028235e+38,null]");
  EXPECT_EQ(vector_json(v, 0), "[]");
  auto e = hashed_embedding("round trip");
  auto back = read_vector_json(vector_json(e.data(), e.size()));
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), e.size());
  // Compared exactly, not within a tolerance, since the shortest text must still name the same
  // float.
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ((*back)[i], e[i]);
}

// White space is allowed around the array and its numbers, but a trailing comma, text after the
// array, a quoted number and a leading plus sign are refused, as in strict JSON.
TEST(VectorJson, AnythingButAnArrayOfNumbersIsAnError) {
  EXPECT_EQ(read_vector_json(" [ 1 , 2.5 ] ").value(), (std::vector<float>{1.0f, 2.5f}));
  EXPECT_EQ(read_vector_json("[]").value(), std::vector<float>{});
  for (std::string_view bad : {"", "{}", "[1,]", "[\"1\"]", "[1] x", "[nan]", "[+1]", "[1,null]"})
    EXPECT_FALSE(read_vector_json(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zelto::search
