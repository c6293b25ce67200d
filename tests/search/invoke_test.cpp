// The search commands end to end through zelto_invoke: the real permission table, dispatcher,
// argument decoding, store and search on a seeded data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "../store/store_test_util.h"
#include "base/json.h"
#include "search/engine.h"
#include "search/hashed.h"
#include "search/model_download.h"
#include "seed.h"
#include "tests/support/invoke.h"

namespace zelto::search {
namespace {

using store::testing::ScratchDir;

using Outcome = zelto::testing::InvokeOutcome;

// The vector extension variables of the host never reach the program under test.
Outcome invoke(const std::filesystem::path& data, const std::string& command, const std::string& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // These two entries are bare names with no "=", unlike the NAME=value pairs added below. A bare
  // name is how the list keeps a variable of the host out of the child process, and a caller can
  // still set one through `env`, since its pairs come later.
  std::vector<std::string> entries{"ZELTO_SQLITE_VEC_PATH", "SQLITE_VEC_PATH"};
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return zelto::testing::invoke(data, command, args, entries);
}

// Saves one path of the local model settings the way the settings screen does: the state as the
// core loads it, with that key set, sent back whole.
void save_local_path(const std::filesystem::path& data, const std::string& key, const std::string& path) {
  // The save command takes the whole state, so it has to be loaded first. The ASSERT_ macros
  // return from this helper only: after a failure the calling test records it and carries on with
  // the path unsaved.
  auto loaded = invoke(data, "desktop_load_shell_state", "{}");
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  // The edit is plain text replacement, so it relies on the key being unset and written as null
  // without spaces. A second save of the same key in one test would not find this text and would
  // fail. The path goes in without JSON escaping and must hold no quotes or backslashes.
  const std::string unset = "\"" + key + "\":null";
  auto at = loaded.out.find(unset);
  ASSERT_NE(at, std::string::npos) << loaded.out;
  loaded.out.replace(at, unset.size(), "\"" + key + "\":\"" + path + "\"");
  auto saved = invoke(data, "desktop_save_shell_state", R"({"state":)" + loaded.out + "}");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own scratch folder.
// Within a test, commands run as separate processes and share state only through the files in that
// folder.
class SearchInvoke : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Tests seed and read the database directly at this path, so it must stay the place where the
  // program keeps its library below the data folder.
  std::string db() const { return (dir.path() / "Zeltoria" / "local" / "knowledge.sqlite").string(); }
  // GoogleTest allows ASSERT_ macros only in functions returning void, so this one records
  // failures with EXPECT_ and hands back a default value when the output does not parse. Commands
  // that are meant to fail go through invoke() instead.
  base::json::Value ok(const std::string& command, const std::string& args) {
    auto o = invoke(dir.path(), command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    auto v = base::json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << o.out;
    return v ? *v : base::json::Value();
  }
};

// The result points into `hits`, so the caller has to keep that value in a variable for as long as
// it uses the hit. `hits` must be a JSON array, and the first entry matching both kind and id
// wins.
const base::json::Value* find_hit(const base::json::Value& hits, std::string_view kind, std::string_view id) {
  for (const auto& h : *hits.if_array())
    if (h.find("kind")->as_string() == kind && h.find("id")->as_string() == id) return &h;
  return nullptr;
}

TEST_F(SearchInvoke, ASeededLibraryFindsEnglishAndChineseWordsWithTheHitForm) {
  testing::seed_library(db());
  // The query is two Chinese characters from the middle of the title 大语言模型的训练方法, with no spaces
  // around them, so it only matches if the search does not depend on word breaks.
  auto hits = ok("query_local_knowledge", R"({"query":"模型","limit":10})");
  const auto* paper = find_hit(hits, "PAPER", "p-zh");
  ASSERT_NE(paper, nullptr) << "no paper hit";
  std::vector<std::string> keys;
  // Members are collected in the order they were written, so the comparison below fixes the order
  // of the keys as well as their names.
  for (const auto& m : paper->as_object().members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "snippet", "citation", "sourceType", "sourceId",
                                            "targetId", "blockId", "workspaceId", "relativePath", "fileKind", "score",
                                            "updatedAt"}));
  EXPECT_EQ(paper->find("title")->as_string(), "大语言模型的训练方法");
  EXPECT_EQ(paper->find("citation")->as_string(), "Paper · p-zh");  // empty source URL: the id
  EXPECT_EQ(paper->find("sourceType")->as_string(), "LOCAL_PAPER");
  EXPECT_TRUE(paper->find("blockId")->is_null());
  // The snippet puts square brackets round the matched words.
  EXPECT_NE(paper->find("snippet")->as_string().find("[模型]"), std::string::npos);
  EXPECT_EQ(paper->find("updatedAt")->as_string(), "2024-02-01T00:00:00Z");

  // Between them the cases reach papers, annotations, books, viewpoints and clips. Annotation a1
  // has to answer to both an English and a Chinese word, and 深度, the first half of 深度学习, has to
  // find the same book as the full term.
  struct Case {
    std::string query, kind, id;
  } cases[] = {
      {"attention", "PAPER", "p-en"},
      {"attention", "ANNOTATION", "a1"},
      {"注意力", "ANNOTATION", "a1"},
      {"深度学习", "BOOK", "b1"},
      {"深度", "BOOK", "b1"},
      {"highlight", "VIEWPOINT", "v1"},
      {"nearest neighbour", "CLIP", "c1"},
      {"Goodfellow", "BOOK", "b1"},
  };
  for (const auto& c : cases) {
    // The query is pasted into the JSON as it stands, so a new case must not contain quotes or
    // backslashes unless they are already escaped for JSON.
    auto found = ok("query_local_knowledge", R"({"query":")" + c.query + R"(","limit":10})");
    EXPECT_NE(find_hit(found, c.kind, c.id), nullptr) << c.query;
  }
}

TEST_F(SearchInvoke, QueriesWithoutIndexableTermsAnswerWithoutErrors) {
  testing::seed_library(db());
  // The last entry is a backslash and a quote in C++, which JSON decodes to a single quote
  // character. It checks that a quote in the query does not break the search expression.
  for (std::string q : {"?", "a-b", "a", "??", "\\\""}) {
    // No limit is sent here, so this also shows that the argument may be left out.
    auto o = invoke(dir.path(), "query_local_knowledge", R"({"query":")" + q + R"("})");
    EXPECT_EQ(o.exit_code, 0) << q << ": " << o.err;
    // Only the opening bracket is checked: the answer must be an array, whether or not anything
    // was found.
    EXPECT_TRUE(o.out.starts_with("[")) << q << ": " << o.out;
  }
}

TEST_F(SearchInvoke, StatusAndRebuildOnAFreshDataFolder) {
  // The status has to be read before seeding, because seed_library creates the database whose
  // absence is checked below.
  auto status = invoke(dir.path(), "rag_index_status", "{}");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  // The whole text is compared, which pins the key order, the 384 dimensions, the zero for each
  // source and the two nulls that stand until an index has been built.
  EXPECT_EQ(
      status.out,
      R"({"engine":"native-table","sourceCount":0,"vectorCount":0,"embeddingDim":384,"sourceBreakdown":{"viewpoints":0,"annotations":0,"clips":0,"papers":0,"books":0,"articles":0},"rebuildDurationMs":null,"indexedAt":null})");
  EXPECT_FALSE(std::filesystem::exists(db()));  // a status read creates nothing
  testing::seed_library(db());
  auto rebuilt = ok("rebuild_rag_index", "{}");
  // Six is also the number of seeded records that the tests here look up by id: p-en, p-zh, a1,
  // b1, v1 and c1.
  EXPECT_EQ(rebuilt.find("vectorCount")->to_u64(), 6u);
  EXPECT_TRUE(rebuilt.find("indexedAt")->is_string());
}

// A library command refreshes the index before it answers: the new record is stored with its
// vector and the index notes the write count it reflects.
TEST_F(SearchInvoke, ALibraryWriteCommandLeavesTheIndexCurrent) {
  testing::seed_library(db());
  // The index is brought up to date first, so whatever the checks below find for the new viewpoint
  // was added by the create command and not by a first build.
  ASSERT_EQ(invoke(dir.path(), "rebuild_rag_index", "{}").exit_code, 0);
  auto v = ok("create_viewpoint", R"({"content":"向量检索的笔记","isPrivate":false})");
  const std::string id = v.find("id")->as_string();
  // The condition on vector_json leaves out a row holding an empty vector, so the count is 1 only
  // if the embedding was really stored.
  EXPECT_EQ(store::testing::query_int(db(),
                                      "SELECT COUNT(*) FROM rag_embeddings WHERE kind = 'VIEWPOINT' AND "
                                      "entity_id = '" +
                                          id + "' AND vector_json <> '[]'"),
            1);
  // Both revisions live in the same table. The library one moves with writes and the indexed one
  // with indexing, so equal values mean no write is still waiting to be indexed.
  EXPECT_EQ(store::testing::query_column(db(), "SELECT value FROM rag_index_meta WHERE key = 'indexed_revision'"),
            store::testing::query_column(db(), "SELECT value FROM rag_index_meta WHERE key = 'library_revision'"));
  auto hits = ok("query_local_knowledge", R"({"query":"向量检索"})");
  EXPECT_NE(find_hit(hits, "VIEWPOINT", id), nullptr);
}

// The extension path saved in the settings reaches search through the command layer.
TEST_F(SearchInvoke, TheSavedExtensionPathIsUsedByTheSearchCommands) {
  testing::seed_library(db());
  // This reading comes before the path is saved and gives the starting point: without a setting
  // the native table is in use.
  EXPECT_EQ(ok("rag_index_status", "{}").find("engine")->as_string(), "native-table");
  // invoke() keeps both extension variables of the host out, so the change of engine seen next
  // comes from the saved setting.
  save_local_path(dir.path(), "sqliteVecPath", std::string(ZELTO_DEPS_DIR) + "/sqlite-vec/vec0.so");
  auto status = ok("rag_index_status", "{}");
  EXPECT_EQ(status.find("engine")->as_string(), "sqlite-vec");
  // The count is full under the new engine although the test never asks for a rebuild.
  EXPECT_EQ(status.find("vectorCount")->to_u64(), 6u);
  auto hits = ok("query_local_knowledge", R"({"query":"attention"})");
  EXPECT_NE(find_hit(hits, "PAPER", "p-en"), nullptr);
  // A state file that does not parse names nothing; the commands still answer.
  std::ofstream(dir.path() / "Zeltoria" / "desktop-shell.json") << "{";
  // The lone brace has replaced the saved state, so the extension path is gone and the engine
  // falls back to the native table. ok() also checks that the command still exits with 0.
  EXPECT_EQ(ok("rag_index_status", "{}").find("engine")->as_string(), "native-table");
}

TEST_F(SearchInvoke, EmbedTextsTrimsDropsBlanksAndGivesTheSameVectorInAFreshProcess) {
  // Three texts go in and one vector comes out: " a " is trimmed to "a", and the empty and the
  // blank text give no entry at all, not even a zero vector.
  auto first = invoke(dir.path(), "embed_texts", R"({"texts":[" a ","","   "]})");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto e = hashed_embedding("a");
  // The expected text is made in the test process by the same functions, and the comparison is
  // exact, so number formatting has to agree as well as the values.
  EXPECT_EQ(first.out, "[" + vector_json(e.data(), e.size()) + "]");
  // Repeating the call in a new process would expose any hash seed or other state that differs
  // from run to run.
  auto second = invoke(dir.path(), "embed_texts", R"({"texts":[" a ","","   "]})");
  EXPECT_EQ(second.out, first.out);
  // A bare string where the array belongs is refused, not treated as a list of one.
  auto bad = invoke(dir.path(), "embed_texts", R"({"texts":"a"})");
  EXPECT_EQ(bad.exit_code, 1);
}

// The engine's model road with stand-in models written here by python3-onnx, each in a fresh
// zelto_invoke (the session is made once per process).
class EmbeddingModels : public SearchInvoke {
 protected:
  void SetUp() override {
    // The paths are put into a shell command without quotes, so neither the source folder nor the
    // scratch folder may contain spaces. The script runs again for each test, as each has its own
    // folder.
    std::string cmd = "/usr/bin/python3 " + std::string(ZELTO_SOURCE_DIR) + "/tests/search/make_embedding_models.py " +
                      dir.path().string();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // models.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // `tokenizer`, when given, is written beside the model under the model's stem.
  std::string embed(const std::string& model, const std::string& texts, const std::string& tokenizer = "") {
    if (!tokenizer.empty()) {
      // For onehot2.onnx the stem is onehot2 and the file becomes onehot2.tokenizer.json. It stays
      // in the folder, so a later call in the same test with the same model finds it even when no
      // tokenizer is given.
      auto stem = std::filesystem::path(model).stem().string();
      std::ofstream(dir.path() / (stem + ".tokenizer.json")) << tokenizer;
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"ORT_DYLIB_PATH", std::string(ZELTO_DEPS_DIR) + "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"},
    };
    // An empty name adds no variable at all, which is a different case from naming a file that
    // does not exist.
    if (!model.empty()) env.emplace_back("ZELTO_ORT_MODEL_PATH", (dir.path() / model).string());
    auto o = invoke(dir.path(), "embed_texts", R"({"texts":)" + texts + "}", env);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The raw text is returned, not parsed numbers, so the tests compare vectors down to the
    // printed digits.
    return o.out;
  }
};

// Builds the text embed_texts prints, without spaces after the commas, because the tests compare
// strings.
std::string json_of(const std::vector<Embedding>& vectors) {
  std::string out = "[";
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (i) out += ",";
    out += vector_json(vectors[i].data(), vectors[i].size());
  }
  return out + "]";
}

// The 256 features as the 256 first model outputs of `cols`, L2-normalised.
std::vector<float> model_row(const std::string& text, std::size_t cols) {
  // With 300 columns the features fill 0 to 255 and columns 256 to 299 stay zero. With fewer than
  // 256 columns the features past the width are cut off. Normalising comes last because a cut
  // changes the length, while zero padding does not.
  auto f = semantic_features(text);
  std::vector<float> row(cols, 0.0f);
  std::copy(f.begin(), f.begin() + std::min<std::size_t>(cols, 256), row.begin());
  l2_normalize(row.data(), row.size());
  return row;
}

TEST_F(EmbeddingModels, AFeatureModelWith384OutputsGivesItsNormalisedRow) {
  std::vector<Embedding> expect(2);
  for (int t = 0; t < 2; ++t) {
    // Index 0 is the English text and index 1 the Chinese one, the order in which they are sent
    // below. The row already has 384 columns, so it is copied without any projection.
    auto row = model_row(t ? "模型训练" : "attention paper", 384);
    std::copy(row.begin(), row.end(), expect[t].begin());
  }
  EXPECT_EQ(embed("features384.onnx", R"(["attention paper","模型训练"])"), json_of(expect));
}

TEST_F(EmbeddingModels, OtherWidthsAreProjectedOntoThe384Dimensions) {
  // Each output j reaches three hashed targets with weights 1, 0.35 and 0.18; bit 7 of the hash
  // turns the later two negative.
  auto row = model_row("local first knowledge", 300);
  // The sums below add to what is there, so the vector has to start at zero.
  Embedding expect{};
  const char* slots[] = {"primary", "secondary", "tertiary"};
  const float weights[] = {1.0f, 0.35f, 0.18f};
  for (std::size_t j = 0; j < row.size(); ++j) {
    // Outputs close to zero are skipped. For this model that includes columns 256 to 299, which
    // model_row leaves at zero.
    if (std::fabs(row[j]) <= kEps) continue;
    for (int s = 0; s < 3; ++s) {
      // The hashed text for column 7 is "model-output:primary:300:7", and likewise for the other
      // slots. The model's width is part of it, so the same column of a wider or narrower model
      // lands elsewhere.
      auto h = feature_hash(std::string("model-output:") + slots[s] + ":300:" + std::to_string(j));
      // For a hash of 640 the target is 640 % 384 = 256. Bit 7 is set, as 640 = 512 + 128, so the
      // secondary slot adds -0.35 times the output there, while the primary slot would add it with
      // a plus sign.
      float sign = s > 0 && (h & 128) ? -1.0f : 1.0f;
      // Different outputs can hash to the same target, so contributions are added and not
      // assigned. That and the three weights change the length, which is why the result is
      // normalised only after the loop.
      expect[h % 384] += sign * weights[s] * row[j];
    }
  }
  l2_normalize(expect.data(), expect.size());
  EXPECT_EQ(embed("features300.onnx", R"(["local first knowledge"])"), json_of({expect}));
}

TEST_F(EmbeddingModels, EveryOtherRoadEndsInTheHashedEmbedding) {
  const std::string texts = R"(["attention paper","模型训练"])";
  // embed() also expects exit code 0, so each of these models has to end in a normal answer with
  // hashed vectors for both texts, without an error reaching the caller.
  const std::string hashed = json_of({hashed_embedding("attention paper"), hashed_embedding("模型训练")});
  // One vector for two texts; token models without a tokenizer asset; an int32 input_ids model;
  // no model file at all.
  for (std::string model : {"features_rank1.onnx", "tokens_int64.onnx", "tokens_int32.onnx", "", "missing.onnx"})
    EXPECT_EQ(embed(model, texts), hashed) << model;
}

// A model row of another width than 384 brought onto the 384 dimensions: each output j reaches
// three hashed targets with weights 1, 0.35 and 0.18, bit 7 of the hash turning the later two
// negative.
Embedding projected(const std::vector<float>& row) {
  Embedding out{};
  const char* slots[] = {"primary", "secondary", "tertiary"};
  const float weights[] = {1.0f, 0.35f, 0.18f};
  for (std::size_t j = 0; j < row.size(); ++j) {
    if (std::fabs(row[j]) <= kEps) continue;
    for (int s = 0; s < 3; ++s) {
      // The width in the key comes from the row itself, so the 16-column token models hash texts
      // such as "model-output:primary:16:5". Any change to this scheme must also be made in the
      // spelled-out 300-column test above.
      auto h = feature_hash(std::string("model-output:") + slots[s] + ":" + std::to_string(row.size()) + ":" +
                            std::to_string(j));
      float sign = s > 0 && (h & 128) ? -1.0f : 1.0f;
      out[h % 384] += sign * weights[s] * row[j];
    }
  }
  l2_normalize(out.data(), out.size());
  return out;
}

// The mean of the one-hot rows of `ids` over 16 columns, L2-normalised.
std::vector<float> mean_one_hot(const std::vector<int>& ids) {
  std::vector<float> row(16, 0.0f);
  // A repeated id counts again: {1, 1} gives 2 in column 1, and a mean of 1.
  for (int id : ids) row[static_cast<std::size_t>(id)] += 1.0f;
  for (float& x : row) x /= static_cast<float>(ids.size());
  // Normalising cancels the division above except for rounding. The division stays because the
  // tests compare printed digits, where rounding can show.
  l2_normalize(row.data(), row.size());
  return row;
}

// The padding id is 0 and the unknown id is 1. "zz" is not in the vocabulary, so it becomes [UNK].
constexpr const char* kBertLikeAsset = R"({"semanticConcepts":[],"maxLength":8,
  "specialTokens":{"pad":"[PAD]","unk":"[UNK]","cls":"[CLS]","sep":"[SEP]"},
  "vocab":{"[PAD]":0,"[UNK]":1,"[CLS]":2,"[SEP]":3,"attention":4,"paper":5}})";

TEST_F(EmbeddingModels, ATokenModelIsMeanPooledOverItsUnmaskedPositions) {
  // [CLS] attention paper [SEP] and [CLS] [UNK] [SEP], then padding the mask leaves out. The
  // three-input model sees token types of 0, or its hot columns would move.
  const std::string expect = json_of({projected(mean_one_hot({2, 4, 5, 3})), projected(mean_one_hot({2, 1, 3}))});
  EXPECT_EQ(embed("onehot2.onnx", R"(["attention paper","zz"])", kBertLikeAsset), expect);
  EXPECT_EQ(embed("onehot3.onnx", R"(["attention paper","zz"])", kBertLikeAsset), expect);
}

TEST_F(EmbeddingModels, TheMaskIsZeroWhereverAnIdEqualsThePadId) {
  // No pad token named: every id 0 is masked, the real token ab as well. The text of ab alone
  // has every position masked and gets its hashed vector; the other keeps its model vector.
  const std::string asset = R"({"semanticConcepts":[],"vocab":{"ab":0,"cd":5}})";
  // "ab cd" becomes the ids 0 and 5, and with the 0 masked the mean is just the row of id 5. The
  // asset names no special tokens, so no [CLS] or [SEP] adds a column. The fallback is decided per
  // text, not for the whole batch.
  EXPECT_EQ(embed("onehot2.onnx", R"(["ab cd","ab"])", asset),
            json_of({projected(mean_one_hot({5})), hashed_embedding("ab")}));
}

TEST_F(EmbeddingModels, AnEmptyVocabularyRunsOnlyUnderTheMeanPoolModelType) {
  // Every term is the unknown id 1 and the padding id 0.
  EXPECT_EQ(embed("onehot2.onnx", R"(["ab cd"])", R"({"semanticConcepts":[],"modelType":"token-mean-pool-v1"})"),
            json_of({projected(mean_one_hot({1, 1}))}));
  const std::string hashed = json_of({hashed_embedding("ab cd")});
  EXPECT_EQ(embed("onehot3.onnx", R"(["ab cd"])", R"({"semanticConcepts":[],"modelType":"WordPiece"})"), hashed);
}

TEST_F(EmbeddingModels, ATokenModelWithoutATokenizerFallsBack) {
  // The same model gives pooled vectors in the tests above, so the missing tokenizer alone leads
  // to the hashed answer here.
  EXPECT_EQ(embed("onehot2.onnx", R"(["ab cd"])"), json_of({hashed_embedding("ab cd")}));
}

// The inspection and the repository scan through zelto_invoke, on the stand-in models.
class OrtAssets : public EmbeddingModels {
 protected:
  // Shared by the environment and by the check of runtimePath, so both use exactly the same text.
  static std::string runtime() {
    return std::string(ZELTO_DEPS_DIR) + "/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1";
  }
  // Without a runtime the variable is blank and the pack folder points at an empty folder.
  Outcome run(const std::string& command, const std::string& args, bool with_runtime,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    // Pointing the pack variable at an empty folder keeps a runtime or model installed on the host
    // from being picked up, which would spoil the cases that expect none.
    std::filesystem::create_directories(dir.path() / "no-pack");
    // Two spaces, not an empty value: a blank path has to count as no path.
    env.emplace_back("ORT_DYLIB_PATH", with_runtime ? runtime() : "  ");
    env.emplace_back("VELLITH_MODELS_DIR", (dir.path() / "no-pack").string());
    return invoke(dir.path(), command, args, env);
  }
  // For commands expected to succeed. Tests that expect a failure call run() and look at the exit
  // code and error text themselves.
  base::json::Value answer(const std::string& command, const std::string& args, bool with_runtime = true,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
    auto o = run(command, args, with_runtime, std::move(env));
    EXPECT_EQ(o.exit_code, 0) << o.err;
    auto v = base::json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << o.out;
    return v ? *v : base::json::Value();
  }
  std::filesystem::path put(const std::string& model, const std::filesystem::path& where) {
    std::filesystem::create_directories(where.parent_path());
    std::filesystem::copy_file(dir.path() / model, where, std::filesystem::copy_options::overwrite_existing);
    return where;
  }
  static void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps the bytes as given, which the test with an unreadable tokenizer needs. The
    // stream is a temporary and closes at the end of the statement, so the content is on disk
    // before a command starts.
    std::ofstream(p, std::ios::binary) << text;
  }
  base::json::Value scan(const std::filesystem::path& root, bool with_runtime = true) {
    base::json::Value args = base::json::Value::object();
    // The arguments go through the JSON writer, so the path is escaped properly instead of being
    // pasted into a string.
    args.as_object().set("rootPath", root.string());
    std::string text;
    base::json::Writer w(text);
    w.value(args);
    return answer("desktop_scan_ort_repository", text, with_runtime);
  }
};

std::vector<std::string> strings(const base::json::Value& v) {
  std::vector<std::string> out;
  for (const auto& x : *v.if_array()) out.push_back(x.as_string());
  return out;
}

TEST_F(OrtAssets, AScanPicksTheBestModelAndTheTokenizerAndSaysReady) {
  const auto repo = dir.path() / "repo";
  // The quantized copy is put down first and the plain one second, so picking model.onnx cannot be
  // a matter of creation order.
  put("onehot2.onnx", repo / "onnx" / "model_quantized.onnx");
  put("onehot2.onnx", repo / "model.onnx");
  write(repo / "tokenizer_config.json", "{}");
  write(repo / "tokenizer.json", "{}");
  // config.json is a decoy: it must not turn up among the tokenizer candidates below.
  write(repo / "config.json", "{}");
  auto r = scan(repo);
  EXPECT_EQ(r.find("ok")->as_bool(), true);
  EXPECT_EQ(r.find("compatibility")->as_string(), "ready");
  EXPECT_EQ(r.find("rootPath")->as_string(), repo.string());
  EXPECT_EQ(
      strings(*r.find("modelCandidates")),
      (std::vector<std::string>{(repo / "model.onnx").string(), (repo / "onnx" / "model_quantized.onnx").string()}));
  EXPECT_EQ(strings(*r.find("tokenizerCandidates")),
            (std::vector<std::string>{(repo / "tokenizer.json").string(), (repo / "tokenizer_config.json").string()}));
  EXPECT_EQ(r.find("selectedModelPath")->as_string(), (repo / "model.onnx").string());
  EXPECT_EQ(r.find("selectedTokenizerPath")->as_string(), (repo / "tokenizer.json").string());
  EXPECT_EQ(r.find("message")->as_string(), "目录扫描完成，已挑出一组可直接导入的模型与 tokenizer。");
  std::string keys;
  // Joining the keys in their stored order makes one comparison cover both the names and the
  // order.
  for (const auto& m : r.as_object()) keys += m.key + ",";
  EXPECT_EQ(keys,
            "ok,compatibility,rootPath,modelCandidates,tokenizerCandidates,selectedModelPath,selectedTokenizerPath,"
            "message,");
}

TEST_F(OrtAssets, EachScanVerdictWithItsMessage) {
  // Each case gives the files of one folder and the verdict expected for them. The tokenizer files
  // matter by name and place, the models by their input names and types, and a model that cannot
  // be examined for lack of a runtime counts as unsupported.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> models;  // stand-in, place in the folder
    std::vector<std::string> jsons;
    bool with_runtime;
    std::string compatibility, message;
  } cases[] = {
      {"only-tokenizer", {}, {"tokenizer.json"}, true, "empty", "目录里没有找到 ONNX 模型。"},
      {"config-only",
       {{"onehot3.onnx", "model.onnx"}},
       {"tokenizer_config.json"},
       true,
       "needs-tokenizer",
       "目录里找到了兼容模型，但缺少 tokenizer.json。"},
      {"single-input",
       {{"named_input.onnx", "m.onnx"}},
       {"tokenizer.json"},
       true,
       "ready",
       "目录扫描完成，已挑出一组可直接导入的模型与 tokenizer。"},
      {"reordered",
       {{"reordered.onnx", "model.onnx"}},
       {"tokenizer.json"},
       true,
       "unsupported",
       "目录里找到了 ONNX 模型，但输入签名暂不兼容当前桌面 ORT lane。"},
      // The names of a token model with int32 ids: the engine cannot feed it, so neither is it
      // offered for import.
      {"int32-ids",
       {{"tokens_int32_mask.onnx", "model.onnx"}},
       {"tokenizer.json"},
       true,
       "unsupported",
       "目录里找到了 ONNX 模型，但输入签名暂不兼容当前桌面 ORT lane。"},
      {"no-runtime",
       {{"onehot2.onnx", "model.onnx"}},
       {"tokenizer.json"},
       false,
       "unsupported",
       "目录里找到了 ONNX 模型，但输入签名暂不兼容当前桌面 ORT lane。"},
      // Three levels below the root are walked, four are not.
      {"deep",
       {{"onehot2.onnx", "a/b/c/model.onnx"}},
       {"a/b/c/d/tokenizer.json"},
       true,
       "needs-tokenizer",
       "目录里找到了兼容模型，但缺少 tokenizer.json。"},
      {"deeper", {{"onehot2.onnx", "a/b/c/d/model.onnx"}}, {}, true, "empty", "目录里没有找到 ONNX 模型。"},
  };
  for (const auto& c : cases) {
    const auto root = dir.path() / c.name;
    std::filesystem::create_directories(root);
    for (const auto& [model, place] : c.models) put(model, root / place);
    // An empty object is enough: the scan reports ready without asking for a usable vocabulary.
    for (const auto& j : c.jsons) write(root / j, "{}");
    auto r = scan(root, c.with_runtime);
    EXPECT_EQ(r.find("compatibility")->as_string(), c.compatibility) << c.name;
    EXPECT_EQ(r.find("message")->as_string(), c.message) << c.name;
    // `ok` is true for "ready" alone. A compatible model that still lacks its tokenizer is not ok.
    EXPECT_EQ(r.find("ok")->as_bool(), c.compatibility == "ready") << c.name;
  }
  // These two scans read folders made in the loop above, so they have to come after it.
  auto only = scan(dir.path() / "only-tokenizer");
  EXPECT_EQ(only.find("selectedTokenizerPath")->as_string(),
            (dir.path() / "only-tokenizer" / "tokenizer.json").string());
  auto config = scan(dir.path() / "config-only");
  // tokenizer_config.json is listed as a candidate but never selected, which is why this folder
  // ended in "needs-tokenizer".
  EXPECT_TRUE(config.find("selectedTokenizerPath")->is_null());
  EXPECT_EQ(strings(*config.find("tokenizerCandidates")).size(), 1u);
}

TEST_F(OrtAssets, ABlankOrMissingRootAndARefusedModel) {
  // A blank root is an ordinary answer with exit code 0, and its rootPath comes back trimmed to an
  // empty string.
  auto blank = answer("desktop_scan_ort_repository", R"({"rootPath":"   "})");
  EXPECT_EQ(blank.find("compatibility")->as_string(), "empty");
  EXPECT_EQ(blank.find("rootPath")->as_string(), "");
  EXPECT_EQ(blank.find("message")->as_string(), "请输入一个存在的模型目录。");
  auto missing = scan(dir.path() / "nowhere");
  EXPECT_EQ(missing.find("message")->as_string(), "请输入一个存在的模型目录。");
  // A file the runtime refuses fails the scan with the runtime's own text.
  write(dir.path() / "bad" / "model.onnx", "not a model");
  // run() is used because a nonzero exit is expected. One unreadable model ends the whole scan
  // instead of being passed over.
  auto o = run("desktop_scan_ort_repository", R"({"rootPath":")" + (dir.path() / "bad").string() + R"("})", true);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_FALSE(o.err.empty());
}

TEST_F(OrtAssets, TheInspectionOfADiscoveredModelWithItsTokenizer) {
  // The name shares the stem of onehot2.onnx, which is what lets the inspection match it without
  // any setting.
  write(dir.path() / "onehot2.tokenizer.json", R"({"semanticConcepts":[],"modelType":"WordPiece"})");
  auto r = answer("desktop_inspect_ort_assets", "{}", true,
                  {{"ZELTO_ORT_MODEL_PATH", (dir.path() / "onehot2.onnx").string()}});
  EXPECT_EQ(r.find("ok")->as_bool(), true);
  EXPECT_EQ(r.find("modelPath")->as_string(), (dir.path() / "onehot2.onnx").string());
  EXPECT_EQ(r.find("tokenizerPath")->as_string(), (dir.path() / "onehot2.tokenizer.json").string());
  EXPECT_EQ(r.find("runtimePath")->as_string(), runtime());
  // The names come in the model's own order, which matters because the same names in another order
  // are reported as unsupported.
  EXPECT_EQ(strings(*r.find("modelInputNames")), (std::vector<std::string>{"input_ids", "attention_mask"}));
  // In the brackets -1 stands for a dimension without a fixed size. The parentheses give the names
  // of those dimensions, n and L, with a dash for the fixed 16.
  EXPECT_EQ(r.find("modelOutputShape")->as_string(), "tensor float32 [-1, -1, 16] (n, L, -)");
  EXPECT_EQ(r.find("tokenizerKind")->as_string(), "WordPiece");
  EXPECT_EQ(r.find("autoMatchedTokenizer")->as_bool(), true);
  EXPECT_TRUE(r.find("issues")->if_array()->empty());
  EXPECT_EQ(r.find("message")->as_string(), "预检查通过。当前 ORT 资产可直接进入本地探测与索引重建。");
  std::string keys;
  for (const auto& m : r.as_object()) keys += m.key + ",";
  EXPECT_EQ(keys,
            "ok,modelPath,tokenizerPath,runtimePath,modelInputNames,modelOutputShape,tokenizerKind,"
            "autoMatchedTokenizer,issues,message,");
}

TEST_F(OrtAssets, TheInspectionListsEachProblemInTheOrderOfItsChecks) {
  auto model_env = [&](const std::string& model) {
    return std::vector<std::pair<std::string, std::string>>{{"ZELTO_ORT_MODEL_PATH", (dir.path() / model).string()}};
  };
  // Without a model the inspection reports that one problem and nothing about the tokenizer, and
  // its message differs from the counted one used below.
  auto none = answer("desktop_inspect_ort_assets", "{}");
  EXPECT_EQ(strings(*none.find("issues")), (std::vector<std::string>{"未检测到 ONNX 模型路径"}));
  EXPECT_EQ(none.find("message")->as_string(), "当前未检测到 ONNX 模型。先保存模型路径，再执行预检查。");
  EXPECT_TRUE(none.find("modelPath")->is_null());

  // A case can show several problems at once, and the vectors are compared in order. Without a
  // runtime only the runtime and the tokenizer are reported, as the model's inputs cannot be read.
  // The bytes ff fe are not valid UTF-8, so that tokenizer exists but cannot be read as text.
  struct Case {
    std::string model, tokenizer;  // tokenizer text written beside the model, none when empty
    bool with_runtime;
    std::vector<std::string> issues;
  } cases[] = {
      {"reordered.onnx",
       "",
       true,
       {"缺少 tokenizer 资产", "当前模型输入签名暂未适配：input_ids, token_type_ids, attention_mask"}},
      // The names of a token model, but int32 ids: what the engine would refuse is reported.
      {"tokens_int32_mask.onnx", "{}", true, {"当前模型输入签名暂未适配：input_ids, attention_mask"}},
      {"tokens_int32.onnx", "{}", true, {"当前模型输入签名暂未适配：input_ids"}},
      {"onehot2.onnx", "\xff\xfe", false, {"缺少 ONNX Runtime 动态库", "无法读取 tokenizer 文件"}},
      {"bad.onnx", R"({"model":{"type":"BPE"}})", true, {"模型不是可由 ONNX Runtime 加载的 ONNX 文件"}},
  };
  // Must be written before the loop, as model_env looks for each model in the scratch root and the
  // Python script is not the source of this one.
  write(dir.path() / "bad.onnx", "not a model");
  for (const auto& c : cases) {
    // The cases share one folder, but each model has a different stem, so their tokenizer files do
    // not overwrite each other.
    const auto stem = std::filesystem::path(c.model).stem().string();
    if (!c.tokenizer.empty()) write(dir.path() / (stem + ".tokenizer.json"), c.tokenizer);
    auto r = answer("desktop_inspect_ort_assets", "{}", c.with_runtime, model_env(c.model));
    EXPECT_EQ(strings(*r.find("issues")), c.issues) << c.model;
    EXPECT_EQ(r.find("ok")->as_bool(), false) << c.model;
    // The number in the message is the length of the issue list, so a case with two issues expects
    // a 2 here.
    EXPECT_EQ(r.find("message")->as_string(),
              "预检查发现 " + std::to_string(c.issues.size()) + " 个问题。先修复后再执行探测。")
        << c.model;
    if (!c.with_runtime) {
      EXPECT_TRUE(r.find("modelInputNames")->if_array()->empty());
    }
    // The tokenizer is still described when the model itself cannot be loaded. Its kind comes from
    // model.type, as this asset has no modelType.
    if (c.model == "bad.onnx") {
      EXPECT_EQ(r.find("tokenizerKind")->as_string(), "BPE");
    }
  }

  // A tokenizer that is text but no JSON fails the command; a configured one is no auto match.
  write(dir.path() / "onehot3.tokenizer.json", "{not json");
  auto o = run("desktop_inspect_ort_assets", "{}", true, model_env("onehot3.onnx"));
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("line 1"), std::string::npos) << o.err;
  // modelType is a number here, not a string, so the kind has to be taken from model.type instead.
  write(dir.path() / "own.json", R"({"modelType":7,"model":{"type":"Unigram"}})");
  save_local_path(dir.path(), "ortTokenizerPath", (dir.path() / "own.json").string());
  auto configured = answer("desktop_inspect_ort_assets", "{}", true, model_env("onehot3.onnx"));
  EXPECT_EQ(configured.find("autoMatchedTokenizer")->as_bool(), false);
  EXPECT_EQ(configured.find("tokenizerKind")->as_string(), "Unigram");
  EXPECT_EQ(configured.find("ok")->as_bool(), true);
}

// The repository download against a model hub double that speaks TLS on 127.0.0.1 with a
// certificate made here; the client trusts it through ZELTO_MODEL_HUB_CA_FILE.
class HubDownload : public OrtAssets {
 protected:
  // Stays -1 until the fork. TearDown signals only a positive pid, because kill() with -1 would
  // reach every process the user may signal.
  pid_t server = -1;
  int port = 0;
  std::filesystem::path hub() const { return dir.path() / "hub"; }
  void SetUp() override {
    OrtAssets::SetUp();
    std::filesystem::create_directories(hub() / "listings");
    std::filesystem::create_directories(hub() / "files");
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        (dir.path() / "key.pem").string() + " -out " + (dir.path() / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto port_file = dir.path() / "port";
    server = fork();
    if (server == 0) {
      const std::string script = std::string(ZELTO_SOURCE_DIR) + "/tests/search/hub_double.py";
      // The strings are kept in named variables because argv holds only pointers into them, which
      // must stay valid until execv. If execv fails, _exit ends the child at once, without running
      // the parent's test cleanup a second time.
      const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
      const std::string root = hub().string(), pf = port_file.string();
      const char* argv[] = {"/usr/bin/python3", script.c_str(), cert.c_str(), key.c_str(),
                            root.c_str(),       pf.c_str(),     nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    // A hang guard only: the double writes its port as soon as it listens.
    for (int i = 0; i < 600 && !std::filesystem::exists(port_file); ++i) ::usleep(50000);
    // The loop makes 600 tries of 50 ms, so a double that never starts fails here after about 30
    // seconds. TearDown still runs after a fatal failure in SetUp and stops the child.
    ASSERT_TRUE(std::filesystem::exists(port_file)) << "the hub double did not start";
    // The double picks the port and passes it on through this file, so base() gives a working
    // address only after SetUp has finished.
    port = std::stoi(store::testing::read_file(port_file));
  }
  void TearDown() override {
    // Waiting after the signal reaps the child, and it makes sure the server has ended before the
    // scratch folder it works in goes away.
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
  }
  std::string base(const std::string& path = "") const { return "https://127.0.0.1:" + std::to_string(port) + path; }
  Outcome download(const std::string& repo_id, const std::string& hub_url, bool trust = true) {
    std::vector<std::pair<std::string, std::string>> env = {{"ZELTO_MODEL_HUB_URL", hub_url}};
    // With `trust` false the variable is left out, so the client has no reason to accept the
    // certificate made for this test.
    if (trust) env.emplace_back("ZELTO_MODEL_HUB_CA_FILE", (dir.path() / "cert.pem").string());
    base::json::Value args = base::json::Value::object();
    args.as_object().set("repoId", repo_id);
    std::string text;
    base::json::Writer w(text);
    w.value(args);
    // The runtime is always given, because a download ends with a scan of the folder, and that
    // scan has to open the models to judge them.
    return run("desktop_download_ort_repository", text, true, env);
  }
  // The log grows over the whole test, so a check that nothing was asked compares it with an
  // earlier reading.
  std::string requests() const { return store::testing::read_file(hub() / "requests.log"); }
  void listing(const std::string& id, const std::string& json) {
    // The first slash becomes two underscores: "org/name" is stored as org__name.json. The id must
    // contain a slash.
    write(hub() / "listings" / (id.substr(0, id.find('/')) + "__" + id.substr(id.find('/') + 1) + ".json"), json);
  }
};

TEST_F(HubDownload, TheModelItsCompanionAndTheTokenizerAreFetchedAndNothingOutsideTheFolder) {
  put("onehot2.onnx", hub() / "files" / "model.onnx");
  write(hub() / "files" / "model.onnx_data", "weights");
  write(hub() / "files" / "tokenizer.json", R"({"model":{"type":"WordPiece","vocab":{}}})");
  write(hub() / "files" / "tokenizer_config.json", "{}");
  // The first three names have a root or climb out with "..": "sub/../../up.onnx" ends one level
  // above the folder. other_model.onnx_x only resembles a companion file, and
  // tokenizer_config.json is listed but not fetched.
  listing("org/name", R"({"id":"org/name","siblings":[
      {"rfilename":"../evil.onnx"},{"rfilename":"/abs.onnx"},{"rfilename":"sub/../../up.onnx"},
      {"rfilename":"README.md"},{"rfilename":"tokenizer_config.json"},{"rfilename":"model.onnx"},
      {"rfilename":"model.onnx_data"},{"rfilename":"tokenizer.json"},{"rfilename":"other_model.onnx_x"}]})");
  // The blanks round the id must be trimmed before it goes into the URL and the folder name; the
  // answer gives it back as "org/name".
  auto o = download(" org/name ", base());
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto r = base::json::parse(o.out).value();
  const auto folder = dir.path() / "Zeltoria" / "models" / "huggingface" / "org-name";
  EXPECT_EQ(strings(*r.find("downloadedFiles")),
            (std::vector<std::string>{(folder / "model.onnx").string(), (folder / "model.onnx_data").string(),
                                      (folder / "tokenizer.json").string()}));
  EXPECT_EQ(r.find("repoId")->as_string(), "org/name");
  EXPECT_EQ(r.find("rootPath")->as_string(), folder.string());
  EXPECT_EQ(r.find("compatibility")->as_string(), "ready");
  EXPECT_EQ(r.find("ok")->as_bool(), true);
  EXPECT_EQ(r.find("selectedModelPath")->as_string(), (folder / "model.onnx").string());
  EXPECT_EQ(r.find("message")->as_string(), "目录下载完成，已挑出一组可直接导入的模型与 tokenizer。");
  EXPECT_EQ(store::testing::read_file(folder / "model.onnx_data"), "weights");
  // Only the listing and the three chosen files were asked for; no name with a root or ".."
  // reached the hub or the disk, and no temporary file is left.
  EXPECT_EQ(requests(),
            "/api/models/org/name\n/org/name/resolve/main/model.onnx\n/org/name/resolve/main/model.onnx_data\n"
            "/org/name/resolve/main/tokenizer.json\n");
  // The walk covers the whole scratch folder, not just the repository's, so a file that climbed
  // out by a few levels would still be found.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name != "evil.onnx" && name != "abs.onnx" && name != "up.onnx") << e.path();
    EXPECT_FALSE(name.ends_with(".part")) << e.path();
  }
  // A second run fetches the chosen files again.
  write(hub() / "files" / "model.onnx_data", "new weights");
  // The first run left a complete copy in the same folder, so the new content shows that an
  // existing file is replaced and not taken as already done.
  ASSERT_EQ(download("org/name", base()).exit_code, 0);
  EXPECT_EQ(store::testing::read_file(folder / "model.onnx_data"), "new weights");
}

TEST_F(HubDownload, WithoutATokenizerTheFolderNeedsOne) {
  put("onehot2.onnx", hub() / "files" / "onnx" / "model.onnx");
  write(hub() / "files" / "tokenizer_config.json", "{}");
  // This listing has no id field, so the download can depend only on the siblings.
  listing("org/only-config", R"({"siblings":[{"rfilename":"onnx/model.onnx"},{"rfilename":"tokenizer_config.json"}]})");
  // A doubled slash gives the same segments and folder as one.
  auto o = download("org//only-config", base());
  ASSERT_EQ(o.exit_code, 0) << o.err;
  auto r = base::json::parse(o.out).value();
  EXPECT_EQ(r.find("compatibility")->as_string(), "needs-tokenizer");
  EXPECT_EQ(r.find("message")->as_string(), "目录下载完成，但当前仓库缺少可直接使用的 tokenizer.json。");
  // The model keeps its onnx subfolder on disk. tokenizer_config.json is not fetched, as it could
  // not serve as the tokenizer.
  EXPECT_EQ(
      strings(*r.find("downloadedFiles")),
      (std::vector<std::string>{
          (dir.path() / "Zeltoria" / "models" / "huggingface" / "org-only-config" / "onnx" / "model.onnx").string()}));
  // A listing without model files is no error: the scan says what the folder holds.
  listing("org/empty", R"({"siblings":[{"rfilename":"README.md"}]})");
  auto empty = base::json::parse(download("org/empty", base()).out).value();
  EXPECT_EQ(empty.find("compatibility")->as_string(), "empty");
  EXPECT_EQ(empty.find("message")->as_string(), "下载完成，但当前目录里还没有可直接导入的 ORT 资产。");
}

TEST_F(HubDownload, HttpsOnlyRedirectsIncludedWithCertificatesCheckedAndStatusesAsErrors) {
  // An empty list of files still counts as a valid listing, so the redirect case below can succeed
  // without any file to serve.
  listing("org/name", R"({"siblings":[]})");
  EXPECT_EQ(download("org/name", base("/redirect")).exit_code, 0);  // https to https
  // Each case must exit with 1 and say why. The repository org/name is served correctly, so in the
  // first three cases only the address or the certificate can be the cause.
  struct Case {
    std::string name, repo, hub;
    bool trust;
  } cases[] = {
      {"downgrade", "org/name", base("/plain"), true},
      {"plain address", "org/name", "http://127.0.0.1:" + std::to_string(port), true},
      {"untrusted certificate", "org/name", base(), false},
      {"status 404", "org/missing", base(), true},
      {"unreadable listing", "org/bad", base(), true},
  };
  // The entry has a name field but no rfilename, so the listing is valid JSON that still cannot be
  // used. It has to be in place before the loop asks for it.
  listing("org/bad", R"({"siblings":[{"name":"x"}]})");
  for (const auto& c : cases) {
    auto o = download(c.repo, c.hub, c.trust);
    EXPECT_EQ(o.exit_code, 1) << c.name << ": " << o.out;
    EXPECT_FALSE(o.err.empty()) << c.name;
  }
  EXPECT_NE(download("org/missing", base()).err.find("404"), std::string::npos);
  EXPECT_NE(download("org/bad", base()).err.find("missing field `rfilename`"), std::string::npos);
  // No server is needed on this port, as the complaint is about the scheme and not about a failed
  // connection.
  EXPECT_NE(download("org/name", "http://127.0.0.1:1").err.find("https"), std::string::npos);
  // A blank id answers at once; ids that make no folder are refused before any file is written.
  const std::string before = requests();
  auto blank = base::json::parse(download("   ", base()).out).value();
  EXPECT_EQ(blank.find("message")->as_string(), "先输入一个 Hugging Face 仓库 ID。");
  EXPECT_EQ(requests(), before);
  // None of these leaves a usable folder name: ".." and "." would point at the parent or at the
  // models folder itself, and "//" has no segments.
  for (std::string id : {"..", ".", "//"}) {
    auto o = download(id, base());
    EXPECT_EQ(o.exit_code, 1) << id;
    EXPECT_NE(o.err.find("invalid repository id"), std::string::npos) << o.err;
  }
  EXPECT_EQ(requests(), before);
}

TEST(HubNames, FolderNamesAndUrlSegments) {
  struct Case {
    // Three dashes shrink to two, as one pass turning each pair into a single dash would leave
    // them. Dashes at the ends are dropped, so "模型/x" is left with only "x". The function returns
    // ".." unchanged, so refusing that id is the download's task and not this function's.
    std::string id, folder;
  } folders[] = {
      {"org/name", "org-name"},
      {"org//name", "org-name"},
      {"/org name/", "org-name"},
      {"a---b", "a--b"},
      {"BAAI/bge-small.v1", "BAAI-bge-small.v1"},
      {"模型/x", "x"},
      {"..", ".."},
  };
  for (const auto& c : folders) EXPECT_EQ(repository_folder_name(c.id), c.folder) << c.id;
  // The slash at the end of the hub address is not doubled, empty, "." and ".." segments are
  // dropped, and the blank in "a b" becomes %20.
  EXPECT_EQ(model_hub_listing_url("https://hub.test/", "org//a b/../.").value(),
            "https://hub.test/api/models/org/a%20b");
  EXPECT_EQ(model_hub_file_url("https://hub.test", "org/name", "onnx/model.onnx").value(),
            "https://hub.test/org/name/resolve/main/onnx/model.onnx");
  EXPECT_FALSE(model_hub_listing_url("http://hub.test", "a/b").has_value());
  // A hub address that carries a query is refused, as path segments could not simply be added to
  // its end.
  EXPECT_EQ(model_hub_file_url("https://hub.test/x?y", "a/b", "c").error(), "无法生成 Hugging Face 下载路径");
  // A ".." is refused wherever it stands as a whole segment, even after a folder that would make
  // up for one step. Two dots inside a longer name, as in "a..b/c", are ordinary characters, and a
  // leading "./" is accepted.
  for (std::string_view bad : {"../evil.onnx", "/abs.onnx", "a/../../b", "..", ""})
    EXPECT_FALSE(is_plain_relative_name(bad)) << bad;
  for (std::string_view good : {"model.onnx", "onnx/model.onnx", "a..b/c", "./x"})
    EXPECT_TRUE(is_plain_relative_name(good)) << good;
}

}  // namespace
}  // namespace zelto::search
