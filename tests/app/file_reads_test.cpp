// Reading an article's Markdown from a workspace folder through the real dispatcher: the file is
// read only from inside the workspace, whatever links or NUL bytes the key or the folder hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "base/json.h"
#include "base/random.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace zelto::app {
namespace {

// Builds a throwaway workspace on disk and reads articles from it by key through the command
// dispatcher, checking which keys give content and which are refused. The constructor lays out a
// real note, links that stay inside or lead out, and a database whose one row names the workspace
// root. read() passes a key and that database's path to the command and waits for the answer, and
// the destructor removes the whole folder.
struct Workspace {
  fs::path dir, root, db;
  Workspace() {
    const char* t = std::getenv("ZELTO_TEST_TMP");
    dir = fs::path(t ? t : "/tmp") / ("app-file-reads-" + base::random_hex(4));
    root = dir / "workspace";
    db = dir / "knowledge.sqlite";
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "note.md") << "# inside\n";
    std::ofstream(root / "secret") << "inside without the suffix\n";
    std::ofstream(dir / "private.md") << "PRIVATE\n";
    fs::create_symlink(dir / "private.md", root / "leak.md");
    fs::create_symlink(dir, root / "up");
    fs::create_symlink("sub/note.md", root / "alias.md");
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    std::string sql =
        "CREATE TABLE workspaces (root_path TEXT); INSERT INTO workspaces VALUES ('" + root.string() + "');";
    sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  ~Workspace() { fs::remove_all(dir); }

  testing::Answer read(const std::string& key_json) {
    testing::Call call;
    std::string args = "{\"markdownKey\":" + key_json + ",\"dbPath\":" + base::json::quoted(db.string()) + "}";
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(invoke_handler_shim(call.invocation("read_local_article_markdown", args)));
    auto answer = call.wait();
    ::testing::internal::GetCapturedStderr();
    return answer.value_or(testing::Answer{});
  }
};

TEST(MarkdownFromWorkspace, LinksOutOfTheWorkspaceAndNulBytesAreRefused) {
  Workspace ws;
  struct Case {
    const char* key_json;
    bool ok;
    std::string expected;  // the answer (a JSON string) or the start of the rejection text
  };
  // The last key ends in .md as a string, yet a C path call would stop at the NUL and open the
  // existing file named secret. The explicit length 41 (22 for the message, 15 for
  // articles/secret, 1 for the NUL, 3 for .md) keeps the NUL inside the expected text.
  const Case cases[] = {
      {R"("articles/sub/note.md")", true, R"("# inside\n")"},
      {R"("articles/alias.md")", true, R"("# inside\n")"},  // a link that stays inside
      {R"("articles/leak.md")", false, "failed to read markdown file "},
      {R"("articles/up/private.md")", false, "failed to read markdown file "},
      {R"("articles/secret\u0000.md")", false, std::string("invalid markdown key: articles/secret\0.md", 41)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_json);
    auto answer = ws.read(c.key_json);
    EXPECT_EQ(answer.ok, c.ok) << answer.payload;
    if (c.ok)
      EXPECT_EQ(answer.payload, c.expected);
    else
      EXPECT_EQ(answer.payload.rfind(c.expected, 0), 0u) << answer.payload;
    // Checked for accepted and refused keys alike, so a rejection text that quoted file content
    // would fail too.
    EXPECT_EQ(answer.payload.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(answer.payload.find("without the suffix"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelto::app
