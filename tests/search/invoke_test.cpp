// The search commands end to end through zelto_invoke: the real permission table, dispatcher,
// argument decoding, store and search on a seeded data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../store/store_test_util.h"
#include "base/json.h"
#include "search/engine.h"
#include "seed.h"

namespace zelto::search {
namespace {

using store::testing::ScratchDir;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

Outcome invoke(const std::filesystem::path& data, const std::string& command, const std::string& args) {
  auto out_path = data / "stdout.txt";
  auto err_path = data / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("APPDATA");
    ::unsetenv("ZELTO_SQLITE_VEC_PATH");
    ::unsetenv("SQLITE_VEC_PATH");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("HOME", data.c_str(), 1);
    const char* argv[] = {ZELTO_INVOKE_PATH, command.c_str(), args.c_str(), nullptr};
    ::execv(ZELTO_INVOKE_PATH, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = store::testing::read_file(out_path);
  o.err = store::testing::read_file(err_path);
  while (!o.out.empty() && o.out.back() == '\n') o.out.pop_back();
  return o;
}

class SearchInvoke : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string db() const { return (dir.path() / "Zeltoria" / "local" / "knowledge.sqlite").string(); }
  base::json::Value ok(const std::string& command, const std::string& args) {
    auto o = invoke(dir.path(), command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    auto v = base::json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << o.out;
    return v ? *v : base::json::Value();
  }
};

const base::json::Value* find_hit(const base::json::Value& hits, std::string_view kind, std::string_view id) {
  for (const auto& h : *hits.if_array())
    if (h.find("kind")->as_string() == kind && h.find("id")->as_string() == id) return &h;
  return nullptr;
}

TEST_F(SearchInvoke, ASeededLibraryFindsEnglishAndChineseWordsWithTheHitForm) {
  testing::seed_library(db());
  auto hits = ok("query_local_knowledge", R"({"query":"模型","limit":10})");
  const auto* paper = find_hit(hits, "PAPER", "p-zh");
  ASSERT_NE(paper, nullptr) << "no paper hit";
  std::vector<std::string> keys;
  for (const auto& m : paper->as_object().members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "snippet", "citation", "sourceType", "sourceId",
                                            "targetId", "blockId", "workspaceId", "relativePath", "fileKind", "score",
                                            "updatedAt"}));
  EXPECT_EQ(paper->find("title")->as_string(), "大语言模型的训练方法");
  EXPECT_EQ(paper->find("citation")->as_string(), "Paper · p-zh");  // empty source URL: the id
  EXPECT_EQ(paper->find("sourceType")->as_string(), "LOCAL_PAPER");
  EXPECT_TRUE(paper->find("blockId")->is_null());
  EXPECT_NE(paper->find("snippet")->as_string().find("[模型]"), std::string::npos);
  EXPECT_EQ(paper->find("updatedAt")->as_string(), "2024-02-01T00:00:00Z");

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
    auto found = ok("query_local_knowledge", R"({"query":")" + c.query + R"(","limit":10})");
    EXPECT_NE(find_hit(found, c.kind, c.id), nullptr) << c.query;
  }
}

TEST_F(SearchInvoke, QueriesWithoutIndexableTermsAnswerWithoutErrors) {
  testing::seed_library(db());
  for (std::string q : {"?", "a-b", "a", "??", "\\\""}) {
    auto o = invoke(dir.path(), "query_local_knowledge", R"({"query":")" + q + R"("})");
    EXPECT_EQ(o.exit_code, 0) << q << ": " << o.err;
    EXPECT_TRUE(o.out.starts_with("[")) << q << ": " << o.out;
  }
}

TEST_F(SearchInvoke, StatusAndRebuildOnAFreshDataFolder) {
  auto status = invoke(dir.path(), "rag_index_status", "{}");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(
      status.out,
      R"({"engine":"native-table","sourceCount":0,"vectorCount":0,"embeddingDim":384,"sourceBreakdown":{"viewpoints":0,"annotations":0,"clips":0,"papers":0,"books":0,"articles":0},"rebuildDurationMs":null,"indexedAt":null})");
  EXPECT_FALSE(std::filesystem::exists(db()));  // a status read creates nothing
  testing::seed_library(db());
  auto rebuilt = ok("rebuild_rag_index", "{}");
  EXPECT_EQ(rebuilt.find("vectorCount")->to_u64(), 6u);
  EXPECT_TRUE(rebuilt.find("indexedAt")->is_string());
}

TEST_F(SearchInvoke, EmbedTextsTrimsDropsBlanksAndGivesTheSameVectorInAFreshProcess) {
  auto first = invoke(dir.path(), "embed_texts", R"({"texts":[" a ","","   "]})");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto e = hashed_embedding("a");
  EXPECT_EQ(first.out, "[" + vector_json(e.data(), e.size()) + "]");
  auto second = invoke(dir.path(), "embed_texts", R"({"texts":[" a ","","   "]})");
  EXPECT_EQ(second.out, first.out);
  auto bad = invoke(dir.path(), "embed_texts", R"({"texts":"a"})");
  EXPECT_EQ(bad.exit_code, 1);
}

}  // namespace
}  // namespace zelto::search
