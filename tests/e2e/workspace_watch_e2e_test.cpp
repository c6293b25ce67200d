// The folder watcher in the running program: a file saved into a workspace folder is indexed
// without a scan command, by one pass, and the program's own write (the id fix) starts none.
// How long the file took to appear is printed, not asserted: the machine may be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The file rows of the workspace, by relative path.
std::map<std::string, json::Value> files_of(Session& s, const std::string& id) {
  std::map<std::string, json::Value> out;
  auto listed = s.invoke("desktop_list_workspace_files", R"({"workspaceId":)" + json::quoted(id) + "}");
  if (!listed || !listed->is_array()) return out;
  for (const auto& f : listed->as_array()) out[field(f, "relativePath")] = f;
  return out;
}

TEST(WorkspaceWatcher, ASavedFileIsIndexedByOnePassAndTheProgramsOwnWriteStartsNone) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();
  const fs::path base = test_tmp_dir() / ("watch-e2e-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(base, ec);
  const fs::path root = base / "notes";
  write_file(root / "first.md", "---\nzelto_id: first\n---\n# First\n\nAlready here.\n");
  write_file(root / "loose.md", "# Loose\n\nNo id yet.\n");
  {
    auto started = Session::start(desktop_launch(ZELTO_DESKTOP_BIN, {base / "home"}), **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=app-version][data-status=ready]"));

    auto ws = s.invoke("desktop_create_workspace",
                       R"({"input":{"name":"Notes","rootPath":)" + json::quoted(root.string()) + "}}");
    ASSERT_TRUE(ws) << ws.error();
    const std::string id = field(*ws, "id");
    auto scanned = s.invoke("desktop_scan_workspace", R"({"id":)" + json::quoted(id) + "}");
    ASSERT_TRUE(scanned) << scanned.error();
    auto before = files_of(s, id);
    ASSERT_EQ(before.size(), 2u);
    auto status = s.invoke("desktop_workspace_watcher_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(field(*status, "running"), "true") << json::write(*status);
    EXPECT_EQ(field(*status, "watchedWorkspaceCount"), "1") << json::write(*status);

    // Saved into a subfolder made after the watch began: it still appears, with no scan command.
    const auto saved_at = Clock::now();
    write_file(root / "later" / "saved.md", "---\nzelto_id: saved\n---\n# Saved\n\nWritten while the program runs.\n");
    std::map<std::string, json::Value> now;
    while (Clock::now() - saved_at < std::chrono::seconds(60)) {  // a hang guard, not a target
      now = files_of(s, id);
      if (now.contains("later/saved.md")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(now.contains("later/saved.md")) << "the watcher never indexed the saved file";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - saved_at);
    std::printf("saved file indexed %lld ms after it was written\n", static_cast<long long>(waited.count()));
    EXPECT_EQ(field(now["later/saved.md"], "title"), "Saved");
    EXPECT_EQ(field(now["later/saved.md"], "indexStatus"), "indexed");

    // One pass: once it is over, the rows are not indexed again while nothing changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string settled = field(files_of(s, id)["first.md"], "lastIndexedAt");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(field(files_of(s, id)["first.md"], "lastIndexedAt"), settled) << "the watcher kept rescanning";

    // The id fix rewrites loose.md itself; that write starts no pass (first.md is not indexed
    // again) and leaves no outside-change conflict.
    auto qa = s.invoke("desktop_run_workspace_qa");
    ASSERT_TRUE(qa) << qa.error();
    auto issues = s.invoke("desktop_list_workspace_qa_issues");
    ASSERT_TRUE(issues && issues->is_array()) << (issues ? json::write(*issues) : issues.error());
    std::string fix;
    for (const auto& i : issues->as_array())
      if (field(i, "relativePath") == "loose.md" && field(i, "issueKind") == "frontmatter_missing_zelto_id")
        fix = field(i, "id");
    ASSERT_FALSE(fix.empty()) << json::write(*issues);
    auto fixed = s.invoke("desktop_apply_workspace_qa_fix", R"({"issueId":)" + json::quoted(fix) + "}");
    ASSERT_TRUE(fixed) << fixed.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    auto after = files_of(s, id);
    EXPECT_EQ(field(after["first.md"], "lastIndexedAt"), settled) << "the program's own write started a pass";
    EXPECT_NE(field(after["loose.md"], "zeltoId"), "(none)");
    EXPECT_EQ(field(after["loose.md"], "conflictStatus"), "(none)");
  }
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace zelto::e2e
