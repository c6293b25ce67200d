// The folder watcher on real folders with real inotify: a saved file is indexed by one pass
// without a scan command, the passes' own writes start no further pass, links and the program's
// folder are not watched, and deleted workspaces lose their watches. Waits poll with a generous
// ceiling as a hang guard only.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../store/store_test_util.h"
#include "workspace/qa.h"
#include "workspace/registry.h"
#include "workspace/scan.h"
#include "workspace/watcher.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_int;
using store::testing::ScratchDir;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::uint64_t passes() { return desktop_workspace_watcher_status(std::nullopt)->passes; }

// Polls until `done` holds; false after the ceiling.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Long enough for a pass that would follow (the pause and a scan of a few files).
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWatcherDebounceMs)); }

// Waits until no pass is running or due: the count holds still over a whole settle. A pass the
// set-up's own changes started may end late on a loaded machine, and must not be counted as one
// the change under test started. The count once quiet.
std::uint64_t quiet() {
  auto count = passes();
  for (int i = 0; i < 60; ++i) {
    settle();
    auto now = passes();
    if (now == count) break;
    count = now;
  }
  return count;
}

class Watching : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  DesktopWorkspaceRecord ws;
  void SetUp() override {
    fs::create_directories(root);
    ws = *desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
    auto s = start_workspace_watcher(db);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_TRUE(s->running);
    EXPECT_EQ(s->watched_paths, std::vector<std::string>{root.string()});
    EXPECT_EQ(s->debounce_ms, 650u);
  }
  void TearDown() override { stop_workspace_watcher(); }
  std::int64_t rows(const std::string& rel) {
    return query_int(
        db, "SELECT COUNT(*) FROM workspace_files WHERE relative_path = '" + rel + "' AND index_status <> 'deleted'");
  }
};

TEST_F(Watching, SavedFileIsIndexedByOnePassAndNothingFollows) {
  auto before = passes();
  write(root / "sub" / "new.md", "---\nzelto_id: n\n---\nnew\n");
  write(root / "sub" / "other.md", "---\nzelto_id: o\n---\nother\n");
  ASSERT_TRUE(eventually([&] { return rows("sub/new.md") == 1 && rows("sub/other.md") == 1; }));
  settle();
  EXPECT_EQ(passes(), before + 1);  // one burst, one pass; the pass's own writes add none
  auto status = desktop_workspace_watcher_status(db);
  EXPECT_TRUE(status->last_event_at.has_value());
  EXPECT_FALSE(status->last_error.has_value());

  // A folder made after the start is watched too.
  write(root / "later" / "deep" / "x.md", "---\nzelto_id: x\n---\n");
  ASSERT_TRUE(eventually([&] { return rows("later/deep/x.md") == 1; }));
  write(root / "later" / "deep" / "y.md", "---\nzelto_id: y\n---\n");
  ASSERT_TRUE(eventually([&] { return rows("later/deep/y.md") == 1; }));
}

TEST_F(Watching, ProgramFolderAndLinksStartNoPass) {
  write(dir.path() / "outside" / "a.md", "x");
  fs::create_directory_symlink(dir.path() / "outside", root / "link");
  auto before = quiet();
  write(root / ".zelto" / "state.json", "{}");
  write(dir.path() / "outside" / "b.md", "x");
  settle();
  EXPECT_EQ(passes(), before);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspace_files WHERE relative_path LIKE 'link%'"), 0);
}

TEST_F(Watching, DeletedWorkspaceLosesItsWatches) {
  ASSERT_TRUE(desktop_delete_workspace(db, ws.id).has_value());
  auto status = desktop_workspace_watcher_status(std::nullopt);
  EXPECT_TRUE(status->watched_paths.empty());
  auto before = passes();
  write(root / "after.md", "x");
  settle();
  EXPECT_EQ(passes(), before);

  fs::create_directories(dir.path() / "second");
  auto second =
      desktop_create_workspace(db, {"S", (dir.path() / "second").string(), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(desktop_workspace_watcher_status(std::nullopt)->watched_paths,
            std::vector<std::string>{(dir.path() / "second").string()});
  write(dir.path() / "second" / "s.md", "---\nzelto_id: s\n---\n");
  ASSERT_TRUE(eventually([&] { return rows("s.md") == 1; }));
}

TEST_F(Watching, TheProgramsOwnFixStartsNoPass) {
  write(root / "plain.md", "plain body\n");
  ASSERT_TRUE(eventually([&] { return rows("plain.md") == 1; }));
  quiet();
  ASSERT_TRUE(desktop_run_workspace_qa(db, ws.id).has_value());
  auto id = store::testing::query_column(
      db, "SELECT id FROM workspace_qa_issues WHERE issue_kind = 'frontmatter_missing_zelto_id'");
  ASSERT_EQ(id.size(), 1u);
  auto before = passes();
  ASSERT_TRUE(desktop_apply_workspace_qa_fix(db, id[0]).has_value());
  settle();
  EXPECT_EQ(passes(), before);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspace_files WHERE conflict_status IS NOT NULL"), 0);
}

// The rescan thread on its own channel: a burst of signals is one pass, an error notification
// sends nothing and becomes the last error, and closing the channel ends the thread.
TEST(WatcherThread, BurstIsOnePassAndClosingEndsTheThread) {
  stop_workspace_watcher();
  ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  fs::create_directories(root);
  write(root / "a.md", "# A\n");
  auto ws = desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(ws.has_value()) << ws.error();

  WatchChannel channel;
  std::thread thread([&] { run_workspace_watcher_thread(channel, db); });
  on_workspace_watch_event(channel, WatchNotification{"inotify read: boom"});
  EXPECT_EQ(desktop_workspace_watcher_status(std::nullopt)->last_error,
            std::optional<std::string>("inotify read: boom"));
  EXPECT_EQ(passes(), 0u);  // an error is no change
  for (int i = 0; i < 10; ++i) on_workspace_watch_event(channel, WatchNotification{});
  EXPECT_TRUE(eventually([] { return passes() >= 1; }));
  settle();
  auto status = *desktop_workspace_watcher_status(std::nullopt);
  EXPECT_EQ(status.passes, 1u);
  EXPECT_TRUE(status.running);
  EXPECT_TRUE(status.last_event_at.has_value());
  EXPECT_EQ(status.last_error, std::nullopt);  // the pass succeeded
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM workspace_files WHERE relative_path = 'a.md'"), 1);
  channel.close();
  thread.join();
  on_workspace_watch_event(channel, WatchNotification{});  // a closed channel is ignored
  EXPECT_EQ(channel.discard(), 0u);
  stop_workspace_watcher();
}

TEST(WatcherThread, RecordedOutcomes) {
  stop_workspace_watcher();
  record_rescan_failure("no such table: workspaces");
  auto s = *desktop_workspace_watcher_status(std::nullopt);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.last_error, std::optional<std::string>("no such table: workspaces"));
  ASSERT_TRUE(s.last_event_at.has_value());
  EXPECT_EQ(s.last_event_at->back(), 'Z');
  record_rescan_success();
  s = *desktop_workspace_watcher_status(std::nullopt);
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_EQ(s.passes, 2u);
  stop_workspace_watcher();
}

// A pass that cannot list the workspaces records the list's error.
TEST(WatcherThread, PassThatCannotListRecordsTheError) {
  stop_workspace_watcher();
  ScratchDir dir;
  fs::path not_a_db = dir.path() / "folder.db";
  fs::create_directories(not_a_db);
  WatchChannel channel;
  std::thread thread([&] { run_workspace_watcher_thread(channel, not_a_db.string()); });
  channel.send();
  EXPECT_TRUE(eventually([] { return passes() >= 1; }));
  channel.close();
  thread.join();
  auto s = *desktop_workspace_watcher_status(std::nullopt);
  EXPECT_TRUE(s.last_error.has_value());
  EXPECT_FALSE(s.last_error->empty());
  stop_workspace_watcher();
}

TEST(WatcherStatus, Json) {
  DesktopWorkspaceWatcherStatus s;
  s.running = true;
  s.watched_workspace_count = 1;
  s.watched_paths = {"/w"};
  std::string out;
  watcher_status_to_json(s, out);
  EXPECT_EQ(out,
            R"({"running":true,"watchedWorkspaceCount":1,"watchedPaths":["/w"],"lastEventAt":null,"lastError":null,)"
            R"("debounceMs":650})");
}

}  // namespace
}  // namespace zelto::workspace
