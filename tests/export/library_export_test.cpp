/*
 * Runs the whole library export against a seeded database and checks the result record, the files
 * on disk and the stored shell state. A call takes a directory and an optional target, creates a
 * new folder inside that directory, and returns its path along with the target and message. The
 * tests follow that path to the manifest, README, snapshots and notes. The shell state is shared
 * with the settings module: the export reads it before writing anything and afterwards changes its
 * last export time.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "export/library_export.h"
#include "export/restore.h"
#include "export_test_support.h"
#include "settings/shell_state.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::slurp;

class LibraryExport : public test::ExportTest {};

TEST_F(LibraryExport, EveryRowOfEveryKindAndTheRealCounts) {
  // More than the 512 rows an export once stopped at, for the four kinds it cut.
  auto lib = test::make_library(600);
  // The rows must be in the database before the call, because the export is given only a directory
  // and a target.
  test::seed(db_, lib);
  // No target given means the Markdown directory, as the next checks show.
  auto r = desktop_export_markdown(exports().string(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "markdown-files");
  EXPECT_EQ(r->target_label, "Markdown 文件");
  EXPECT_EQ(r->message, "本地资料已导出到 Markdown 目录。");
  fs::path folder(r->path);
  EXPECT_EQ(folder.parent_path(), exports());
  EXPECT_TRUE(folder.filename().string().starts_with("export-"));
  // Checks the length of the suffix and not its value: 7 characters of prefix plus 15 make 22.
  EXPECT_EQ(folder.filename().string().size(), std::string("export-").size() + 15);

  auto manifest = json::parse(slurp(folder / "manifest.json"));
  ASSERT_TRUE(manifest);
  const auto& m = manifest->as_object();
  std::vector<std::string> keys;
  for (const auto& member : m) keys.push_back(member.key);
  // The list is complete and sorted, so adding, removing or reordering a top-level member of the
  // manifest fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"counts", "dbPath", "exportedAt", "preferences", "snapshots", "target",
                                            "version"}));
  for (const char* k : {"annotations", "articles", "books", "flashcards", "papers", "viewpoints"})
    EXPECT_EQ(m.find("counts")->as_object().find(k)->to_u64(), 600u) << k;
  EXPECT_EQ(m.find("dbPath")->as_string(), db_);
  EXPECT_EQ(m.find("version")->to_u64(), 2u);
  EXPECT_EQ(m.find("target")->as_object().find("format")->as_string(), "markdown-directory");
  // Nested objects are in ascending key order too.
  const auto& prefs = m.find("preferences")->as_object();
  std::vector<std::string> pkeys;
  for (const auto& member : prefs) pkeys.push_back(member.key);
  EXPECT_TRUE(std::is_sorted(pkeys.begin(), pkeys.end()));

  // Parsing the snapshot back into records proves that it can be read again as well as written.
  auto papers = store::list_from_json_text<store::DesktopLocalPaperRecord>(slurp(folder / "snapshots" / "papers.json"));
  ASSERT_TRUE(papers);
  EXPECT_EQ(papers->size(), 600u);
  // A count alone would also pass with altered rows, so the snapshot is compared with what the
  // store lists from the same database.
  EXPECT_EQ(*papers, *store::list_local_papers(db_, std::nullopt));
  std::string readme = slurp(folder / "README.md");
  EXPECT_TRUE(readme.starts_with("# Zeltoria 本地导出\n\n- 目标：Markdown 文件目录\n- 观点：600\n- 批注：600\n"))
      << readme;
  EXPECT_TRUE(readme.ends_with("本次导出会保留本地优先资产，不会触碰云端状态。\n"));
  // Each regular file adds 1. Two papers that ended up with the same file name would overwrite
  // each other and leave the total below 600.
  std::size_t notes = 0;
  for (const auto& e : fs::directory_iterator(folder / "papers")) notes += e.is_regular_file();
  EXPECT_EQ(notes, 600u);
}

TEST_F(LibraryExport, EmptyLibraryAndTheVaultTarget) {
  // The target is trimmed before it is matched: the leading space and the trailing tab do not
  // matter.
  auto r = desktop_export_markdown(exports().string(), std::string(" obsidian-vault\t"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "obsidian-vault");
  EXPECT_EQ(r->message, "本地资料已写出到 Obsidian vault 目录。");
  fs::path folder(r->path);
  EXPECT_TRUE(folder.filename().string().starts_with("obsidian-vault-"));
  EXPECT_TRUE(fs::exists(folder / "00 Home.md"));
  // An empty kind is written as an empty array, so a reader finds valid JSON and not a missing
  // file.
  EXPECT_EQ(slurp(folder / "snapshots" / "papers.json"), "[]");
  EXPECT_TRUE(
      slurp(folder / "README.md").starts_with("# Zeltoria Obsidian Vault\n\n- 目标：Obsidian Vault\n- 观点：0\n"));

  // Another letter case is the Markdown directory.
  auto md = desktop_export_markdown(exports().string(), std::string("Obsidian-Vault"));
  // Matching is by exact case, and a name that does not match falls back to Markdown without an
  // error.
  ASSERT_TRUE(md);
  EXPECT_EQ(md->target, "markdown-files");
}

TEST_F(LibraryExport, OnlyTheExportTimeChangesInTheShellState) {
  // The stored export path and a credential stay as they are; the one-off path is not kept.
  ASSERT_TRUE(settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    s.storage.export_path = "/stored/exports";
    s.preferences.note_export.joplin.token = "tok-123";
    return {};
  }));
  // The directory argument differs from the stored export path, so the checks below can tell
  // whether the call overwrote the setting.
  auto r = desktop_export_markdown((root_ / "one-off").string(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The state is loaded anew, so the checks see what was saved and not a copy held by the test.
  auto state = settings::load_shell_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->storage.export_path, "/stored/exports");
  EXPECT_TRUE(state->storage.last_exported_at.has_value());
  EXPECT_EQ(state->preferences.note_export.joplin.token, "tok-123");
  // Neither the manifest nor the bundle carries the token.
  fs::path folder(r->path);
  // The search covers the whole text of both files, so the token would be found under any key,
  // including the preferences that the manifest does carry.
  EXPECT_EQ(slurp(folder / "manifest.json").find("tok-123"), std::string::npos);
  EXPECT_EQ(slurp(folder / "snapshots" / "export-bundle.json").find("tok-123"), std::string::npos);
}

TEST_F(LibraryExport, TildeExportPathIsTheHomeFolder) {
  // The tilde is expanded by the export itself, as no shell is involved here. The expected path
  // relies on the fixture having root_/home as the home folder.
  auto r = desktop_export_markdown("~/exports-here", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::path(r->path).parent_path(), root_ / "home" / "exports-here");
}

TEST_F(LibraryExport, AStateFileThatDoesNotReadFailsBeforeAnythingIsWritten) {
  test::spit(state_file(), "{ not json");
  auto r = desktop_export_markdown(exports().string(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("at line 1 column"), std::string::npos) << r.error();
  // The missing folder shows the order of steps: the state is read before the export directory is
  // created. This works only while the fixture does not create exports() itself.
  EXPECT_FALSE(fs::exists(exports()));
}

}  // namespace
}  // namespace zelto::exporting
