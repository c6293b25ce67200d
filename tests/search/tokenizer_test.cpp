// The tokenizer asset (both file forms), WordPiece, the asset's concepts and boosts in the hashed
// features, and where the tokenizer file is found.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "search/hashed.h"
#include "search/model_files.h"
#include "search/text.h"
#include "search/tokenizer.h"

namespace zelto::search {
namespace {

using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure it
// hands back an empty asset, so the test runs on and reports its other mismatches too.
OrtTokenizerAsset parsed(std::string_view text) {
  auto a = parse_tokenizer_asset(text);
  EXPECT_TRUE(a.has_value()) << text << ": " << (a ? "" : a.error());
  return a ? *a : OrtTokenizerAsset{};
}

// An empty concept list is replaced by the seven defaults, and absent boosts by the 24 defaults.
// The maximum length is stored as given, even 2; the tokenizer applies its own lower bound later.
TEST(TokenizerAsset, TheAssetFormNeedsItsConceptsAndGetsTheDefaultsWhenEmpty) {
  auto a = parsed(R"({"semanticConcepts":[],"modelType":"x","maxLength":2,"vocab":{"a":1}})");
  EXPECT_EQ(a.model_type, "x");
  EXPECT_EQ(a.max_length, 2u);
  EXPECT_EQ(a.vocab.at("a"), 1);
  ASSERT_EQ(a.semantic_concepts.size(), 7u);
  EXPECT_EQ(a.semantic_concepts[0].label, "concept:transformer-attention");
  EXPECT_EQ(a.semantic_concepts[5].weight, 2.2f);
  EXPECT_EQ(a.semantic_concepts[6].weight, 2.3f);
  ASSERT_EQ(a.lexical_boosts.size(), 24u);
  EXPECT_FLOAT_EQ(a.lexical_boosts.at("transformer"), 1.8f);
  EXPECT_FLOAT_EQ(a.lexical_boosts.at("人物编年"), 1.3f);

  // A non-empty list is kept as it is, with no defaults mixed in, and so are given boosts. A null
  // weight or token name stays unset instead of becoming zero or an empty string.
  auto own = parsed(R"({"semanticConcepts":[{"label":"l","keywords":["k"],"weight":null}],
                        "lexicalBoosts":{"w":2.5},"specialTokens":{"pad":"<p>","unk":null}})");
  ASSERT_EQ(own.semantic_concepts.size(), 1u);
  EXPECT_FALSE(own.semantic_concepts[0].weight.has_value());
  EXPECT_EQ(own.lexical_boosts, (std::map<std::string, float>{{"w", 2.5f}}));
  EXPECT_EQ(own.special_tokens.pad, "<p>");
  EXPECT_FALSE(own.special_tokens.unk.has_value());
}

// The asset form is tried first and a failure there is not reported: the text is read again as a
// tokenizer.json, whose error is the one returned. Without a "model" object the text is
// unsupported; with one, a vocab that is absent or not an object is reported as missing. The id
// 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
TEST(TokenizerAsset, WhatIsNoAssetFormIsReadAsATokenizerJsonOrRefused) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      // No semanticConcepts, a repeated key, a floating-point id, an id beyond 64 bits and a
      // negative length: none is an asset, and none has a "model" object.
      {R"({"modelType":"WordPiece","vocab":{"a":1}})", "unsupported tokenizer asset"},
      {R"({"semanticConcepts":[],"maxLength":4,"maxLength":5})", "unsupported tokenizer asset"},
      {R"({"semanticConcepts":[],"vocab":{"a":1.5}})", "unsupported tokenizer asset"},
      {R"({"semanticConcepts":[],"vocab":{"a":9223372036854775808}})", "unsupported tokenizer asset"},
      {R"({"semanticConcepts":[],"maxLength":-1})", "unsupported tokenizer asset"},
      {R"({"model":{"type":"WordPiece"}})", "tokenizer vocab is missing"},
      {R"({"model":{"vocab":[]}})", "tokenizer vocab is missing"},
      {R"([1,2])", "unsupported tokenizer asset"},
  };
  for (const auto& c : cases) {
    auto a = parse_tokenizer_asset(c.text);
    ASSERT_FALSE(a.has_value()) << c.text;
    EXPECT_EQ(a.error(), c.error) << c.text;
  }
  // Text that is not JSON fails earlier, with the parser's message and its position.
  auto bad = parse_tokenizer_asset("{\"model\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
}

// The pad, cls and sep tokens are recognised by their content in added_tokens, where the later
// "[pad]" does not displace "[PAD]"; unk comes from the model's unk_token. This form is laxer than
// the asset form: a fractional or quoted id costs only its own entry, not the whole file. Concepts
// and boosts are filled with the defaults.
TEST(TokenizerAsset, ATokenizerJsonGivesItsVocabularySpecialTokensTypeAndLength) {
  auto a = parsed(R"({"truncation":{"max_length":128},
    "added_tokens":[{"content":"[PAD]"},{"content":"[CLS]"},{"content":"[SEP]"},{"content":"[pad]"}],
    "model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"@@",
             "vocab":{"[PAD]":0,"[UNK]":100,"play":5,"x":1.5,"y":"7"}}})");
  EXPECT_EQ(a.model_type, "WordPiece");
  EXPECT_EQ(a.max_length, 128u);
  EXPECT_EQ(a.wordpiece_prefix, "@@");
  EXPECT_EQ(a.special_tokens.pad, "[PAD]");
  EXPECT_EQ(a.special_tokens.cls, "[CLS]");
  EXPECT_EQ(a.special_tokens.sep, "[SEP]");
  EXPECT_EQ(a.special_tokens.unk, "[UNK]");
  EXPECT_EQ(a.vocab.size(), 3u);  // the non-integer ids are skipped
  EXPECT_EQ(a.semantic_concepts.size(), 7u);
  EXPECT_EQ(a.lexical_boosts.size(), 24u);

  // "<s>" and "</s>" serve as cls and sep. An empty vocab object is accepted, unlike an array or
  // none at all, and a null truncation leaves the length unset, so tokenizing falls back to 24
  // ids.
  auto roberta = parsed(R"({"truncation":null,"added_tokens":[{"content":"<s>"},{"content":"</s>"}],
                            "model":{"vocab":{}}})");
  EXPECT_EQ(roberta.special_tokens.cls, "<s>");
  EXPECT_EQ(roberta.special_tokens.sep, "</s>");
  EXPECT_FALSE(roberta.special_tokens.pad.has_value());
  EXPECT_FALSE(roberta.max_length.has_value());
  EXPECT_TRUE(roberta.vocab.empty());
  EXPECT_EQ(wordpiece_tokenize("ab", roberta).size(), 24u);
}

// Only the token asked for is lowercased, not the vocabulary's keys: "Attention" finds
// "attention", but "mixed" cannot find "Mixed".
TEST(TokenizerAsset, VocabularyLookupTriesTheTokenThenItsLowercase) {
  OrtTokenizerAsset a;
  EXPECT_FALSE(lookup_vocab_id(a, "x").has_value());
  a.vocab = {{"attention", 3}, {"Mixed", 4}};
  EXPECT_EQ(lookup_vocab_id(a, "Attention"), 3);
  EXPECT_EQ(lookup_vocab_id(a, "Mixed"), 4);
  EXPECT_FALSE(lookup_vocab_id(a, "mixed").has_value());
}

TEST(WordPiece, TermsBecomeIdsPiecesTrigramsOrTheUnknownId) {
  OrtTokenizerAsset wp;
  wp.model_type = "WordPiece";
  wp.vocab = {{"play", 5}, {"##ing", 6}};
  // The word is lowercased and split into "play" and "##ing". With no pad token, zeros fill the
  // rest up to the default length of 24.
  EXPECT_EQ(wordpiece_tokenize("Playing", wp),
            (Ids{5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A word that cannot be split whole takes the trigram road, then the unknown id.
  wp.max_length = 4;
  // "play" matches but "##s" does not, so the id 5 already found is discarded. None of "pla",
  // "lay" and "ays" is in the vocabulary, and with no unk token the unknown id is 1.
  EXPECT_EQ(wordpiece_tokenize("plays", wp), (Ids{1, 0, 0, 0}));

  // Without the WordPiece type a word missing from the vocabulary goes straight to trigrams.
  // "paper" gives "pap" and "ape", and the absent "per" is skipped without an unknown id; "zz" is
  // too short for a trigram.
  OrtTokenizerAsset tri;
  tri.vocab = {{"pap", 9}, {"ape", 10}};
  tri.max_length = 4;
  EXPECT_EQ(wordpiece_tokenize("paper", tri), (Ids{9, 10, 0, 0}));
  EXPECT_EQ(wordpiece_tokenize("zz", tri), (Ids{1, 0, 0, 0}));
}

// The order is cls, the terms, the concept ids, sep, then padding. "attention qq rr ss" makes
// seven ids: cls, four terms, the concept and sep. Cutting at six drops the last of them, so a
// full sequence need not end in sep.
TEST(WordPiece, SpecialTokensConceptsAndTheFixedLength) {
  auto a = parsed(R"({"semanticConcepts":[],"maxLength":6,
    "specialTokens":{"pad":"[PAD]","unk":"[UNK]","cls":"[CLS]","sep":"[SEP]"},
    "vocab":{"[PAD]":7,"[UNK]":8,"[CLS]":2,"[SEP]":3,"attention":4,"concept:transformer-attention":11}})");
  EXPECT_EQ(wordpiece_tokenize("Attention qq", a), (Ids{2, 4, 8, 11, 3, 7}));
  // Too long: cut to L, losing the concept id and the sep id.
  EXPECT_EQ(wordpiece_tokenize("attention qq rr ss", a), (Ids{2, 4, 8, 8, 8, 11}));
  // With no terms, cls and sep still stand, and the pad id 7 fills the other four places.
  EXPECT_EQ(wordpiece_tokenize("", a), (Ids{2, 3, 7, 7, 7, 7}));
  a.max_length = 2;
  // A length below four is raised to four when tokenizing.
  EXPECT_EQ(wordpiece_tokenize("", a).size(), 4u);
}

// The length is checked before splitting. These 101 letters could be split with "a" and "##a" just
// like 100, yet they give a single [UNK] id, followed by zeros because no pad token is set.
TEST(WordPiece, AWordOverAHundredCodePointsIsOneUnknownToken) {
  OrtTokenizerAsset a;
  a.model_type = "WordPiece";
  a.max_length = 4;
  a.vocab = {{"a", 5}, {"##a", 6}, {"[UNK]", 9}};
  a.special_tokens.unk = "[UNK]";
  EXPECT_EQ(wordpiece_tokenize(std::string(100, 'a'), a)[0], 5);
  EXPECT_EQ(wordpiece_tokenize(std::string(100, 'a'), a)[1], 6);
  EXPECT_EQ(wordpiece_tokenize(std::string(101, 'a'), a), (Ids{9, 0, 0, 0}));
  // Code points, not bytes: 100 ideographs still split.
  a.vocab["模"] = 12;
  a.vocab["##模"] = 13;
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "模";
  // The word is 300 bytes long in UTF-8, so a limit counted in bytes would have made it unknown.
  EXPECT_EQ(wordpiece_tokenize(hundred, a)[0], 12);
}

// A label found twice appears once with its higher weight: "x" matches at 2.0 and 3.0 and reports
// 3.0. An unset weight counts as 2.4. The built-in table is consulted when no asset concept
// matches, so one match in the asset is enough to silence it.
TEST(Concepts, AssetConceptsScoreByWeightAndTheBuiltInTableAnswersOtherwise) {
  auto a = parsed(R"({"semanticConcepts":[
      {"label":"x","keywords":["Alpha"],"weight":2.0},
      {"label":"x","keywords":["beta"],"weight":3.0},
      {"label":"y","keywords":["alpha"],"weight":null},
      {"label":"z","keywords":["never"]}]})");
  using Found = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(detect_concepts_with(&a, "ALPHA beta"), (Found{{"x", 3.0f}, {"y", 2.4f}}));
  EXPECT_EQ(detect_concepts_with(&a, "Notebook export"), (Found{{"concept:book-source", 2.4f}}));
  EXPECT_EQ(detect_concepts_with(nullptr, "Notebook export"), (Found{{"concept:book-source", 2.4f}}));
  auto empty_keyword = parsed(R"({"semanticConcepts":[{"label":"all","keywords":[""]}]})");
  EXPECT_EQ(detect_concepts_with(&empty_keyword, "anything"), (Found{{"all", 2.4f}}));
}

TEST(Concepts, LexicalBoostsWeighTheWordsOfTheHashedFeatures) {
  // This asset names no boosts, so it receives the default ones, including 1.8 for "transformer".
  auto a = parsed(R"({"semanticConcepts":[{"label":"q","keywords":["never"]}]})");
  // Transformer weighs 1.8 with the default boosts (by its length it would weigh 1.45); no
  // asset concept matches, so the built-in table lights the transformer dimension.
  Features expect{};
  // Set directly rather than hashed: the first seven slots belong to the concepts, and this one is
  // first in the default list.
  expect[0] = 2.4f;
  add_hashed_feature(expect, "token", "transformer", 1.8f);
  add_hashed_feature(expect, "semantic", "Transformer", 1.25f);
  const std::string word = "transformer";
  // Eleven letters give nine trigrams here and eight four-letter windows below. Writing the bound
  // as i + 3 <= size avoids the unsigned wrap that size - 3 would have on a short word.
  for (std::size_t i = 0; i + 3 <= word.size(); ++i) add_hashed_feature(expect, "semantic", word.substr(i, 3), 0.7f);
  // A concept counts twice: in its own dimension, and as a hashed semantic item under its label.
  add_hashed_feature(expect, "semantic", "concept:transformer-attention", 2.75f);
  for (std::size_t i = 0; i + 4 <= word.size(); ++i) add_hashed_feature(expect, "char4", word.substr(i, 4), 0.55f);
  // Normalizing comes last, since the weights are sums of raw contributions and scaling earlier
  // would change their proportions.
  l2_normalize(expect.data(), expect.size());
  auto with = semantic_features_with(&a, "Transformer");
  for (std::size_t i = 0; i < kFeatureDim; ++i) EXPECT_FLOAT_EQ(with[i], expect[i]) << i;
  // Without an asset there are no boosts, so the token weighs 1.45 by its length and the whole
  // vector shifts.
  EXPECT_NE(semantic_features_with(nullptr, "Transformer"), with);
  // A concept label that is none of the seven gives no concept dimension.
  auto own = parsed(R"({"semanticConcepts":[{"label":"mine","keywords":["zq"]}]})");
  auto f = semantic_features_with(&own, "zq");
  // The unknown label still counts, but only as the hashed semantic item "mine" added to the
  // expectation below.
  for (std::size_t d = 0; d < 7; ++d) EXPECT_EQ(f[d], 0.0f);
  expect = Features{};
  // "zq" is in no boost table, so it takes the plain weight of 1.0. The semantic item is added
  // twice, once for the term and once for the short n-gram text, and the two sum to 1.4 in its
  // main slot.
  add_hashed_feature(expect, "token", "zq", 1.0f);
  add_hashed_feature(expect, "semantic", "zq", 0.7f);
  add_hashed_feature(expect, "semantic", "zq", 0.7f);  // F = "zq", fewer than three characters
  add_hashed_feature(expect, "semantic", "mine", 0.95f);
  l2_normalize(expect.data(), expect.size());
  for (std::size_t i = 0; i < kFeatureDim; ++i) EXPECT_FLOAT_EQ(f[i], expect[i]) << i;
}

// The finders read the environment and the data folder at each call.
class TokenizerFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so files made by one test are not in the folder
  // object of another.
  store::testing::ScratchDir dir;
  fs::path data() const { return dir.path() / "Zeltoria"; }
  // Clears whatever the developer's machine may have set and points the data folder into the
  // scratch folder, so that real models or tokenizers cannot be found.
  void SetUp() override {
    for (const char* v :
         {"APPDATA", "ZELTO_ORT_TOKENIZER_PATH", "ORT_TOKENIZER_PATH", "ZELTO_ORT_MODEL_PATH", "ORT_MODEL_PATH"})
      ::unsetenv(v);
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    fs::create_directories(data());
  }
  // The environment belongs to the whole process, so paths set by a test would reach the next
  // ones. The two runtime library variables are not covered here; the runtime test unsets them
  // itself.
  void TearDown() override {
    for (const char* v : {"ZELTO_ORT_TOKENIZER_PATH", "ORT_TOKENIZER_PATH", "ZELTO_ORT_MODEL_PATH", "ORT_MODEL_PATH"})
      ::unsetenv(v);
  }
  // Folders are made first because ofstream does not create them. The stream is a temporary, so
  // the file is closed before the path is returned. "{}" is no valid tokenizer, which shows that
  // the finders go by path and do not parse what they find.
  std::string touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "{}";
    return p.string();
  }
};

// The names run from the most specific to the plain tokenizer.json. A bare file name has no folder
// part and gives no candidates, so the working folder is not searched.
TEST_F(TokenizerFiles, BesideTheModelGivesThreeNames) {
  EXPECT_EQ(tokenizer_paths_beside_model("/m/mini.onnx"),
            (std::vector<std::string>{"/m/mini.tokenizer.json", "/m/mini.onnx.tokenizer.json", "/m/tokenizer.json"}));
  EXPECT_TRUE(tokenizer_paths_beside_model("mini.onnx").empty());
}

// The files are added from the lowest priority to the highest and none is removed, so each new
// answer has won over the ones before it. The step order therefore carries the proof.
TEST_F(TokenizerFiles, TheConfiguredModelsFolderComesBeforeTheEnvironmentAndTheFolders) {
  const fs::path m = dir.path() / "m";
  const std::string beside = touch(m / "tokenizer.json");
  const std::string listed = touch(data() / "ort-tokenizers" / "config.json");
  LocalModelPaths configured;
  EXPECT_EQ(find_ort_tokenizer(configured), listed);  // any JSON file of a tokenizer folder
  // The model file itself is not created: its path alone decides which folder and stem are tried.
  configured.ort_model_path = (m / "e5.onnx").string();
  EXPECT_EQ(find_ort_tokenizer(configured), beside);
  const std::string named = touch(m / "e5.tokenizer.json");
  EXPECT_EQ(find_ort_tokenizer(configured), named);
  const std::string own = touch(dir.path() / "own.json");
  configured.ort_tokenizer_path = own;
  EXPECT_EQ(find_ort_tokenizer(configured), own);
}

TEST_F(TokenizerFiles, TheEnvironmentsTokenizerHidesTheOneBesideItsModel) {
  const fs::path m = dir.path() / "m";
  const std::string beside = touch(m / "a.tokenizer.json");
  ::setenv("ORT_MODEL_PATH", (" " + (m / "a.onnx").string() + " ").c_str(), 1);
  ::setenv("ZELTO_ORT_MODEL_PATH", "   ", 1);
  // A blank first variable falls through to the second, whose surrounding spaces are trimmed.
  EXPECT_EQ(find_ort_tokenizer({}), beside);
  ::setenv("ORT_TOKENIZER_PATH", (dir.path() / "missing.json").c_str(), 1);
  // A set tokenizer variable ends the search even when its file is missing, although the file
  // beside the model is still there.
  EXPECT_FALSE(find_ort_tokenizer({}).has_value());
  // Without the environment's tokenizer, the model's stem names the file looked for first.
  ::unsetenv("ORT_TOKENIZER_PATH");
  // With the file beside the model gone, the search reaches the data folder. The plain
  // tokenizer.json stands there as a rival, so the test shows that the stem wins.
  fs::remove(beside);
  touch(data() / "ort-tokenizers" / "tokenizer.json");
  const std::string stem = touch(data() / "ort-tokenizers" / "a.tokenizer.json");
  EXPECT_EQ(find_ort_tokenizer({}), stem);
}

// The runtime: both variables are kept in order (a missing first one falls through to the
// second), then the data folder's resource folders; a library in the working folder never counts.
TEST_F(TokenizerFiles, TheRuntimeComesFromBothVariablesThenTheResourceFolders) {
  ::unsetenv("ZELTO_ORT_DYLIB_PATH");
  ::unsetenv("ORT_DYLIB_PATH");
  // Two decoys in a folder that becomes the current one: a lookup by relative path would find
  // them, and the first check would fail.
  const fs::path work = dir.path() / "work";
  touch(work / "ort-runtime" / "libonnxruntime.so.1");
  touch(work / "libonnxruntime.so.1");
  // The current folder is shared by the whole process, so it is saved here and put back at the
  // end.
  const fs::path was = fs::current_path();
  fs::current_path(work);
  EXPECT_FALSE(find_ort_runtime().has_value());
  // From here each new file outranks those already present: the plain folder, then the one under
  // resources, then each variable in turn.
  const std::string plain = touch(data() / "ort-runtime" / "libonnxruntime.so.1");
  EXPECT_EQ(find_ort_runtime(), plain);
  const std::string resources = touch(data() / "resources" / "ort-runtime" / "libonnxruntime.so.1");
  EXPECT_EQ(find_ort_runtime(), resources);
  const std::string general = touch(dir.path() / "general.so");
  ::setenv("ORT_DYLIB_PATH", (" " + general + " ").c_str(), 1);
  ::setenv("ZELTO_ORT_DYLIB_PATH", (dir.path() / "missing.so").c_str(), 1);
  // The missing file in the first variable does not stop the search here, unlike a missing file
  // named by the tokenizer variable.
  EXPECT_EQ(find_ort_runtime(), general);
  const std::string own = touch(dir.path() / "own.so");
  ::setenv("ZELTO_ORT_DYLIB_PATH", own.c_str(), 1);
  EXPECT_EQ(find_ort_runtime(), own);
  // Adopting leaves a set ORT_DYLIB_PATH alone, and fills an unset one with the finder's answer.
  adopt_ort_runtime();
  // The spaces are still there, so the value was neither trimmed nor replaced by own.so, which the
  // finder prefers by now.
  EXPECT_EQ(std::string(std::getenv("ORT_DYLIB_PATH")), " " + general + " ");
  ::unsetenv("ORT_DYLIB_PATH");
  adopt_ort_runtime();
  // The finder's answer is own.so because ZELTO_ORT_DYLIB_PATH is still set.
  EXPECT_EQ(std::string(std::getenv("ORT_DYLIB_PATH")), own);
  fs::current_path(was);
  ::unsetenv("ZELTO_ORT_DYLIB_PATH");
  ::unsetenv("ORT_DYLIB_PATH");
}

// Scores can fall below zero, so zero is not the lowest rank: the int8 quant name gets -2, while a
// MiniLM folder lifts model.onnx to 18.
TEST(FileScores, ModelAndTokenizerFilesAreRankedByTheirNames) {
  EXPECT_EQ(model_file_score("/x/onnx/model_quantized.onnx"), 6);
  EXPECT_EQ(model_file_score("/x/all-MiniLM-L6-v2/model.onnx"), 18);
  EXPECT_EQ(model_file_score("/x/model_int8_quant.onnx"), -2);
  EXPECT_EQ(model_file_score("/x/xmodel.onnx"), 12);
  EXPECT_EQ(model_file_score("/x/BGE/GTE-embedding.onnx"), 6);
  const std::optional<std::string> model = "/m/e5.onnx";
  // Sharing the model's folder is worth 8, as tokenizer_config.json shows with 8 in /m and 0 in
  // /o. A name carrying the model's stem beats the plain tokenizer.json, 38 to 20, even though
  // "E5" and "e5" differ in case.
  EXPECT_EQ(tokenizer_file_score("/m/tokenizer.json", model), 20);
  EXPECT_EQ(tokenizer_file_score("/m/E5.tokenizer.json", model), 38);
  EXPECT_EQ(tokenizer_file_score("/m/tokenizer_config.json", model), 8);
  EXPECT_EQ(tokenizer_file_score("/o/tokenizer_config.json", model), 0);
  EXPECT_EQ(tokenizer_file_score("/o/x.tokenizer.json", std::nullopt), 22);
}

}  // namespace
}  // namespace zelto::search
