// The scan of a real folder into a real store, with the file queries over what it stored:
// counts, deleted files, duplicate ids, unavailable roots, entries the scan passes over, and
// reading one file's text through the root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "base/time.h"
#include "workspace/queries.h"
#include "workspace/registry.h"
#include "workspace/scan.h"
#include "workspace_fixture.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::query_column;
using store::testing::query_int;

using testing::write;

class Scan : public testing::WorkspaceTest {
 protected:
  DesktopWorkspaceScanResult scan() {
    auto r = desktop_scan_workspace(db, ws.id);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : DesktopWorkspaceScanResult{};
  }
  std::vector<std::string> files(const std::optional<std::string>& kind = std::nullopt,
                                 std::optional<std::uint64_t> limit = std::nullopt) {
    auto list = desktop_list_workspace_files(db, ws.id, kind, limit);
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error());
    std::vector<std::string> out;
    if (list)
      for (const auto& f : *list) out.push_back(f.relative_path + ":" + f.index_status);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Scan, IndexesMarksDeletedAndCountsConflicts) {
  write(root / "a.md", "---\nzelto_id: same\n---\n# A\n");
  write(root / "sub" / "b.md", "---\nzelto_id: same\n---\n# B\n");
  write(root / "c.txt", "plain words");
  write(root / "d.md", "# no id\n");
  auto first = scan();
  EXPECT_EQ(first.indexed, 4u);
  EXPECT_EQ(first.removed, 0u);
  EXPECT_EQ(first.conflicts, 3u);  // two duplicates and one file without an id
  EXPECT_EQ(first.workspace.status, "available");
  EXPECT_TRUE(first.workspace.last_scan_at.has_value());
  EXPECT_EQ(files(),
            (std::vector<std::string>{"a.md:conflict", "c.txt:indexed", "d.md:conflict", "sub/b.md:conflict"}));
  EXPECT_EQ(files(std::string("text")), std::vector<std::string>{"c.txt:indexed"});
  EXPECT_EQ(files(std::string("all")).size(), 4u);
  EXPECT_TRUE(files(std::string("Text")).empty());
  EXPECT_TRUE(files(std::nullopt, 0).empty());
  EXPECT_EQ(query_column(db, "SELECT DISTINCT conflict_status FROM workspace_files WHERE zelto_id = 'same'"),
            std::vector<std::string>{"duplicate_zelto_id"});

  fs::remove(root / "c.txt");
  auto second = scan();
  EXPECT_EQ(second.removed, 1u);
  EXPECT_EQ(query_column(db,
                         "SELECT index_status || '/' || conflict_status FROM workspace_files WHERE relative_path = "
                         "'c.txt'"),
            std::vector<std::string>{"deleted/deleted"});
  // Gone from the full-text index at once.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM rag_workspace_files_fts WHERE content LIKE '%plain words%'"), 0);
  EXPECT_EQ(scan().removed, 1u);  // counted again by every later scan

  auto conflicts = desktop_list_workspace_conflicts(db, std::nullopt, std::nullopt);
  ASSERT_TRUE(conflicts.has_value());
  EXPECT_EQ(conflicts->size(), 4u);
}

TEST_F(Scan, UnchangedFilesKeepTheirTimes) {
  base::ScopedTestClock clock(base::from_unix_millis(1'700'000'000'000));
  write(root / "a.md", "---\nzelto_id: a\n---\nbody\n");
  scan();
  auto before = query_column(db, "SELECT updated_at FROM workspace_files");
  base::advance_test_clock(std::chrono::seconds(10));
  scan();
  EXPECT_EQ(query_column(db, "SELECT updated_at FROM workspace_files"), before);
}

TEST_F(Scan, ARescanPassesOverOnlyFilesAsStoredWithTheirFullTextRow) {
  write(root / "a.md", "---\nzelto_id: a1\n---\n# A\n\nText.\n");
  write(root / "b.txt", "plain words");
  scan();
  auto row = [&](const char* rel) {
    return query_column(db, std::string("SELECT last_indexed_at || '|' || content_hash || '|' || index_status FROM "
                                        "workspace_files WHERE relative_path = '") +
                                rel + "'");
  };
  const auto a = row("a.md"), b = row("b.txt");
  // The full-text row of b.txt is gone (as after a failed write): the rescan writes it again.
  store::testing::exec_sql(db, "DELETE FROM rag_workspace_files_fts WHERE relative_path = 'b.txt'");
  auto again = scan();
  EXPECT_EQ(again.indexed, 2u);
  EXPECT_EQ(row("a.md"), a);  // as stored: not written at all
  EXPECT_NE(row("b.txt"), b);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM rag_workspace_files_fts WHERE content = 'plain words'"), 1);

  // The same size and time but other bytes: the hash tells it apart.
  struct stat st {};
  ASSERT_EQ(::stat((root / "a.md").c_str(), &st), 0);
  write(root / "a.md", "---\nzelto_id: a1\n---\n# B\n\nText.\n");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.md").c_str(), times, 0), 0);
  scan();
  EXPECT_EQ(
      query_column(db, "SELECT title || '|' || conflict_status FROM workspace_files WHERE relative_path = 'a.md'"),
      std::vector<std::string>{"B|external_modified"});
}

TEST_F(Scan, UnavailableRootIsRecorded) {
  scan();
  auto last = query_column(db, "SELECT last_scan_at FROM workspaces");
  fs::remove_all(root);
  auto r = scan();
  EXPECT_EQ(r.workspace.status, "missing");
  EXPECT_EQ(r.workspace.last_error.value_or(""), "workspace is not available");
  EXPECT_EQ(r.indexed + r.removed + r.conflicts, 0u);
  EXPECT_EQ(query_column(db, "SELECT last_scan_at FROM workspaces"), last);
  EXPECT_EQ(desktop_scan_workspace(db, "workspace_nope").error(), "workspace not found");
}

TEST_F(Scan, FifoUnreadableAndOutsideLinkDoNotStopIt) {
  write(root / "ok.md", "---\nzelto_id: ok\n---\nfine\n");
  ASSERT_EQ(::mkfifo((root / "x.md").c_str(), 0600), 0);
  write(dir.path() / "outside" / "secret.md", "---\nzelto_id: s\n---\nsecret words\n");
  fs::create_directory_symlink(dir.path() / "outside", root / "elsewhere");
  auto r = scan();
  EXPECT_EQ(r.indexed, 1u);
  std::vector<std::string> skipped;
  for (const auto& s : r.skipped) skipped.push_back(s.relative_path);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"elsewhere", "x.md"}));
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM rag_workspace_files_fts WHERE content LIKE '%secret%'"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "outside" / ".zelto"));
  EXPECT_EQ(r.workspace.status, "available");
}

TEST_F(Scan, ReadFileStaysInsideTheRoot) {
  write(root / "notes" / "a.md", "text of a");
  write(dir.path() / "outside.md", "secret");
  fs::create_symlink(dir.path() / "outside.md", root / "link.md");
  EXPECT_EQ(desktop_read_workspace_file(db, ws.id, "/notes/a.md/").value(), "text of a");
  EXPECT_EQ(desktop_read_workspace_file(db, ws.id, "notes/../../outside.md").error(), "path escapes workspace");
  EXPECT_EQ(desktop_read_workspace_file(db, ws.id, "link.md").error(), "path escapes workspace");
  EXPECT_FALSE(desktop_read_workspace_file(db, ws.id, "missing.md").has_value());
  EXPECT_EQ(desktop_read_workspace_file(db, "workspace_nope", "a.md").error(), "workspace not found");
  write(root / "bin.md", "\xff\xfe");
  EXPECT_FALSE(desktop_read_workspace_file(db, ws.id, "bin.md").has_value());
}

TEST_F(Scan, LimitsAndTheActiveWorkspace) {
  for (int i = 0; i < 3; ++i) write(root / ("f" + std::to_string(i) + ".txt"), "x");
  scan();
  EXPECT_EQ(files(std::nullopt, 2).size(), 2u);
  auto by_active = desktop_list_workspace_files(db, std::string("   "), std::nullopt, std::nullopt);
  ASSERT_TRUE(by_active.has_value());
  EXPECT_EQ(by_active->size(), 3u);
  ASSERT_TRUE(desktop_delete_workspace(db, ws.id).has_value());
  auto none = desktop_list_workspace_files(db, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM rag_workspace_files_fts"), 0);
}

TEST_F(Scan, LinkAndExportedNote) {
  write(root / "note.md", "---\nzelto_id: n\n---\none\n");
  scan();
  write(root / "note.md", "---\nzelto_id: n\n---\ntwo\n");
  auto exported = index_exported_note(db, ws.id, (root / "note.md").string());
  ASSERT_TRUE(exported.has_value() && exported->has_value());
  EXPECT_FALSE((*exported)->conflict_status.has_value());
  ASSERT_TRUE(link_workspace_file(db, ws.id, "note.md", "LOCAL_ARTICLE", "a1").has_value());
  ASSERT_TRUE(link_workspace_file(db, ws.id, "none.md", "LOCAL_ARTICLE", "a1").has_value());
  scan();
  EXPECT_EQ(query_column(db, "SELECT linked_entity_id FROM workspace_files"), std::vector<std::string>{"a1"});
}

}  // namespace
}  // namespace zelto::workspace
