// The workspace registry commands end to end through zelto_invoke: the real permission table,
// dispatcher, argument decoding and store on a scratch data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../store/store_test_util.h"
#include "base/json.h"
#include "tests/support/invoke.h"

#include <fstream>

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::ScratchDir;

using Outcome = zelto::testing::InvokeOutcome;

Outcome invoke(const fs::path& data, const std::string& command, const std::string& args) {
  return zelto::testing::invoke(data, command, args);
}

// Paths and ids are spliced into hand-written JSON. Quoting them here adds the surrounding quotes
// and escapes special characters, so callers must not add quotes of their own.
std::string jq(const std::string& s) { return base::json::quoted(s); }

class WorkspaceInvoke : public ::testing::Test {
 protected:
  ScratchDir dir;
  // For commands that should succeed. A failed call or unreadable output is recorded with the
  // command and its arguments, but the test goes on with whatever was parsed or a default value.
  // That is why callers assert the type before they look inside the first results.
  base::json::Value ok(const std::string& command, const std::string& args) {
    auto o = invoke(dir.path(), command, args);
    EXPECT_EQ(o.exit_code, 0) << command << " " << args << ": " << o.err;
    auto v = base::json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << o.out;
    return v ? *v : base::json::Value();
  }
};

// The steps build on each other: the workspace made first is listed, renamed, found as the active
// one, used to provoke a duplicate, and finally deleted.
TEST_F(WorkspaceInvoke, RegistryRoundTrip) {
  fs::create_directories(dir.path() / "notes");
  auto root = (dir.path() / "notes").string();
  // The path is sent with a trailing slash and comes back without it. The duplicate check further
  // down depends on this: it sends the path without the slash and must meet the same stored
  // string.
  auto created = ok("desktop_create_workspace", R"({"input":{"name":"Notes","rootPath":)" + jq(root + "/") + "}}");
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(created.as_object().find("rootPath")->as_string(), root);
  EXPECT_TRUE(created.as_object().find("isActive")->as_bool());
  EXPECT_EQ(created.as_object().find("status")->as_string(), "available");
  std::string id = created.as_object().find("id")->as_string();

  auto list = ok("desktop_list_workspaces", "{}");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 1u);

  auto updated = ok("desktop_update_workspace", R"({"id":)" + jq(id) + R"(,"input":{"name":"Renamed"}})");
  EXPECT_EQ(updated.as_object().find("name")->as_string(), "Renamed");
  auto active = ok("desktop_get_active_workspace", "{}");
  EXPECT_EQ(active.as_object().find("id")->as_string(), id);

  // A new name doesn't help, as uniqueness is on the root path. The store's own constraint message
  // reaches the caller's error output.
  auto dup =
      invoke(dir.path(), "desktop_create_workspace", R"({"input":{"name":"Again","rootPath":)" + jq(root) + "}}");
  EXPECT_NE(dup.exit_code, 0);
  EXPECT_NE(dup.err.find("UNIQUE constraint failed: workspaces.root_path"), std::string::npos) << dup.err;

  // An input may also be given as an array with its fields by position, which is why a one-element
  // array is refused for its length and not for being an array. The message names the argument and
  // the command too.
  auto bad = invoke(dir.path(), "desktop_create_workspace", R"({"input":["n"]})");
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("invalid args `input` for command `desktop_create_workspace`: invalid length 1, expected "
                         "struct DesktopWorkspaceInput with 5 elements"),
            std::string::npos)
      << bad.err;

  // Deleting answers with null. Asking for the active workspace afterwards is no error either:
  // with the only workspace gone, it gives null as well.
  EXPECT_TRUE(ok("desktop_delete_workspace", R"({"id":)" + jq(id) + "}").is_null());
  EXPECT_TRUE(ok("desktop_get_active_workspace", "{}").is_null());
}

TEST_F(WorkspaceInvoke, ScanAndQueriesOfARealFolder) {
  auto root = dir.path() / "notes";
  fs::create_directories(root / "sub");
  {
    // Each stream is a temporary that is destroyed at the end of its statement, so both files are
    // flushed and closed before the scan reads them.
    std::ofstream(root / "a.md") << "---\ntitle: Alpha\nzelto_id: zelto_a\n---\nAlpha body\n";
    std::ofstream(root / "sub" / "b.txt") << "beta words";
  }
  // The pipe has a Markdown suffix, so only its file type can get it skipped. The scan must list
  // it by relative path under "skipped" and leave it out of the indexed count, which is two: a.md
  // and sub/b.txt.
  ASSERT_EQ(::mkfifo((root / "x.md").c_str(), 0600), 0);
  auto created = ok("desktop_create_workspace", R"({"input":{"name":"N","rootPath":)" + jq(root.string()) + "}}");
  std::string id = created.as_object().find("id")->as_string();
  auto scan = ok("desktop_scan_workspace", R"({"id":)" + jq(id) + "}");
  ASSERT_TRUE(scan.is_object()) << base::json::write(scan);
  const auto& o = scan.as_object();
  EXPECT_EQ(o.find("indexed")->as_i64(), 2);
  EXPECT_EQ(o.find("removed")->as_i64(), 0);
  // The text file has no zelto_id and still raises no conflict.
  EXPECT_EQ(o.find("conflicts")->as_i64(), 0);
  ASSERT_EQ(o.find("skipped")->as_array().size(), 1u);
  EXPECT_EQ(o.find("skipped")->as_array()[0].as_object().find("relativePath")->as_string(), "x.md");

  // No workspace id is given here. The kind filter drops sub/b.txt, so one of the two indexed
  // files remains.
  auto files = ok("desktop_list_workspace_files", R"({"fileKind":"markdown"})");
  ASSERT_EQ(files.as_array().size(), 1u);
  const auto& f = files.as_array()[0].as_object();
  EXPECT_EQ(f.find("title")->as_string(), "Alpha");
  EXPECT_EQ(f.find("frontMatter")->as_object().find("zelto_id")->as_string(), "zelto_a");
  EXPECT_EQ(
      ok("desktop_read_workspace_file", R"({"workspaceId":)" + jq(id) + R"(,"relativePath":"sub/b.txt"})").as_string(),
      "beta words");
  EXPECT_TRUE(ok("desktop_list_workspace_conflicts", "{}").as_array().empty());
}

}  // namespace
}  // namespace zelto::workspace
