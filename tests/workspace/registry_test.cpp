// The workspace registry on a real store file: create, list order, update, activate, delete,
// the sub-folder settings and the watched folders.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "base/time.h"
#include "workspace/registry.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_int;
using store::testing::ScratchDir;

class Registry : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string db = dir.db();
  DbPath path() const { return db; }
  fs::path folder(const std::string& name) {
    fs::create_directories(dir.path() / name);
    return dir.path() / name;
  }
  DesktopWorkspaceRecord create(const std::string& name, const std::string& root) {
    DesktopWorkspaceInput in{name, root, std::nullopt, std::nullopt, std::nullopt};
    auto r = desktop_create_workspace(path(), in);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : DesktopWorkspaceRecord{};
  }
};

TEST_F(Registry, FirstIsActiveAndListedFirst) {
  auto a = create("A", folder("a").string());
  auto b = create("B", folder("b").string());
  EXPECT_TRUE(a.is_active);
  EXPECT_FALSE(b.is_active);
  EXPECT_TRUE(a.id.starts_with("workspace_"));
  EXPECT_EQ(a.id.size(), 10u + 26u);
  EXPECT_EQ(a.kind, "local-directory");
  EXPECT_EQ(a.default_clip_subdir, "clips");
  EXPECT_EQ(a.default_asset_subdir, "assets");
  EXPECT_EQ(a.status, "available");
  auto list = desktop_list_workspaces(path());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, a.id);
}

TEST_F(Registry, CreateRules) {
  DesktopWorkspaceInput blank{"  ", folder("x").string(), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(desktop_create_workspace(path(), blank).error(), "workspace name is required");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspaces"), 0);

  auto missing = create("M", (dir.path() / "not-there").string());
  EXPECT_EQ(missing.status, "missing");

  std::ofstream(dir.path() / "plain") << "x";
  DesktopWorkspaceInput file{"F", (dir.path() / "plain").string(), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(desktop_create_workspace(path(), file).error(), "workspace root must be a directory");

  DesktopWorkspaceInput padded{" N ", "  " + folder("p").string() + "  ", "custom", "..\\up", std::nullopt};
  auto p = desktop_create_workspace(path(), padded);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->name, "N");
  EXPECT_EQ(p->root_path, folder("p").string());
  EXPECT_EQ(p->kind, "custom");
  EXPECT_EQ(p->default_clip_subdir, "clips");
}

TEST_F(Registry, SameFolderSpelledTwoWaysIsRefused) {
  auto root = folder("same").string();
  create("A", root);
  DesktopWorkspaceInput slash{"B", root + "/", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(desktop_create_workspace(path(), slash).error(), "UNIQUE constraint failed: workspaces.root_path");
  fs::create_directory_symlink(root, dir.path() / "alias");
  DesktopWorkspaceInput alias{"C", (dir.path() / "alias").string(), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(desktop_create_workspace(path(), alias).error(), "UNIQUE constraint failed: workspaces.root_path");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspaces"), 1);
}

TEST_F(Registry, UpdateKeepsWhatIsNotGiven) {
  auto a = create("A", folder("a").string());
  DesktopWorkspaceUpdateInput up;
  up.name = "";
  up.default_asset_subdir = " \\media\\img\\ ";
  auto r = desktop_update_workspace(path(), a.id, up);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "");
  EXPECT_EQ(r->root_path, a.root_path);
  EXPECT_EQ(r->default_asset_subdir, "media/img");
  EXPECT_TRUE(r->is_active);
  EXPECT_EQ(desktop_update_workspace(path(), "workspace_none", up).error(), "workspace not found");
}

TEST_F(Registry, ActivateMovesTheFlagOnly) {
  base::ScopedTestClock clock(base::from_unix_millis(1'700'000'000'000));
  auto a = create("A", folder("a").string());
  auto b = create("B", folder("b").string());
  base::advance_test_clock(std::chrono::seconds(5));
  auto r = desktop_activate_workspace(path(), b.id);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_active);
  EXPECT_NE(r->updated_at, b.updated_at);
  auto list = desktop_list_workspaces(path()).value();
  EXPECT_EQ(list[0].id, b.id);
  EXPECT_FALSE(list[1].is_active);
  EXPECT_EQ(list[1].updated_at, a.updated_at);
  EXPECT_EQ(desktop_activate_workspace(path(), "nope").error(), "workspace not found");
  auto active = desktop_get_active_workspace(path());
  ASSERT_TRUE(active.has_value() && active->has_value());
  EXPECT_EQ((*active)->id, b.id);
}

TEST_F(Registry, TiesAreListedByName) {
  base::ScopedTestClock clock(base::from_unix_millis(1'700'000'000'000));
  create("first", folder("z").string());
  create("b", folder("y").string());
  create("a", folder("x").string());
  auto list = desktop_list_workspaces(path()).value();
  EXPECT_EQ(list[0].name, "first");
  EXPECT_EQ(list[1].name, "a");
  EXPECT_EQ(list[2].name, "b");
}

TEST_F(Registry, DeleteLeavesNoActive) {
  int restarts = 0;
  set_workspace_watcher_restart([&](const DbPath&) { ++restarts; });
  auto a = create("A", folder("a").string());
  create("B", folder("b").string());
  ASSERT_TRUE(desktop_delete_workspace(path(), a.id).has_value());
  set_workspace_watcher_restart(nullptr);
  EXPECT_EQ(restarts, 3);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspaces"), 1);
  auto active = desktop_get_active_workspace(path());
  ASSERT_TRUE(active.has_value());
  EXPECT_FALSE(active->has_value());
}

TEST(WorkspaceSubdir, Normalize) {
  EXPECT_EQ(normalize_workspace_subdir(std::string(" \\notes\\clips\\"), "clips"), "notes/clips");
  EXPECT_EQ(normalize_workspace_subdir(std::string("a..b"), "clips"), "clips");
  EXPECT_EQ(normalize_workspace_subdir(std::string("///"), "assets"), "assets");
  EXPECT_EQ(normalize_workspace_subdir(std::nullopt, "assets"), "assets");
  EXPECT_EQ(normalize_workspace_subdir(std::string("/ x /"), "assets"), "x");
}

TEST(WorkspaceWatchable, DropsGoneAndUnavailable) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "here");
  std::vector<DesktopWorkspaceRecord> list(3);
  list[0].root_path = (dir.path() / "here").string();
  list[0].status = "available";
  list[1].root_path = (dir.path() / "gone").string();
  list[1].status = "available";
  list[2].root_path = (dir.path() / "here").string();
  list[2].status = "notWritable";
  EXPECT_EQ(watchable_workspace_roots(list), std::vector<std::string>{(dir.path() / "here").string()});
}

}  // namespace
}  // namespace zelto::workspace
