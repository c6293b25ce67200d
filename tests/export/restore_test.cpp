/*
 * Restores exported folders into a library that has changed since and checks what comes back. Most
 * tests seed the database, export it, seed something different and then compare listings taken
 * before and after the restore. They cover a full round trip, folders with snapshots missing, and
 * input or storage errors that must leave both the tables and the settings as they were. The
 * settings live in the shell state, and there the addresses and tokens of note targets are kept
 * from the local machine.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "export/library_export.h"
#include "export/restore.h"
#include "export_test_support.h"
#include "settings/shell_state.h"
#include "store/db.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::listings;
using test::slurp;
using test::spit;

class LibraryRestore : public test::ExportTest {
 protected:
  // Seeds `lib`, exports it, then puts a different library in its place.
  fs::path export_then_replace(const test::Library& lib, const test::Library& other) {
    test::seed(db_, lib);
    auto r = desktop_export_markdown(exports().string(), std::nullopt);
    // ASSERT macros cannot be used in a function that returns a value, so a failed export is
    // recorded here and an empty path is returned.
    EXPECT_TRUE(r) << r.error();
    test::seed(db_, other);
    return r ? fs::path(r->path) : fs::path();
  }
};

TEST_F(LibraryRestore, ExportThenRestoreGivesTheSameListings) {
  auto lib = test::make_library(90);
  test::seed(db_, lib);
  const test::Listings before = listings(db_);
  auto r = desktop_export_markdown(exports().string(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  test::seed(db_, test::make_library(5, "b"));
  // The replacement has to differ from the exported library, otherwise a restore that did nothing
  // would pass as well.
  ASSERT_NE(listings(db_), before);

  // The path is given with blanks and a newline around it. The result must report it trimmed.
  auto restored = desktop_restore_markdown("  " + r->path + " \n");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->path, r->path);
  EXPECT_EQ(restored->restored.viewpoints, 90u);
  EXPECT_EQ(restored->restored.articles, 90u);
  EXPECT_TRUE(restored->skipped.empty());
  const test::Listings after = listings(db_);
  EXPECT_EQ(after.viewpoints, before.viewpoints);
  EXPECT_EQ(after.annotations, before.annotations);
  EXPECT_EQ(after.flashcards, before.flashcards);
  EXPECT_EQ(after.papers, before.papers);
  EXPECT_EQ(after.books, before.books);
  EXPECT_EQ(after.articles, before.articles);

  // A second restore of the same folder changes nothing.
  ASSERT_TRUE(desktop_restore_markdown(r->path));
  EXPECT_EQ(listings(db_), before);
  EXPECT_EQ(restore_result_to_json(*restored),
            "{\"ok\":true,\"message\":\"本地资料已从导出包恢复。\",\"path\":\"" + r->path +
                "\",\"restored\":{\"viewpoints\":90,\"annotations\":90,\"flashcards\":90,\"papers\":90,\"books\":90,"
                "\"articles\":90},\"skipped\":[],\"noteTargetsKept\":false}");
}

TEST_F(LibraryRestore, ADeletedSnapshotFileLeavesItsTableAloneAndIsReported) {
  auto folder = export_then_replace(test::make_library(12), test::make_library(4, "b"));
  // Taken after the library was replaced, so this is the local content that has to survive for the
  // kinds that are skipped.
  const test::Listings local = listings(db_);
  // The bundle is still in the folder at this point, yet a kind whose own file was deleted is
  // skipped and not taken from elsewhere.
  for (const char* gone : {"papers.json", "articles.json"}) fs::remove(folder / "snapshots" / gone);

  auto r = desktop_restore_markdown(folder.string());
  ASSERT_TRUE(r) << r.error();
  const test::Listings after = listings(db_);
  EXPECT_EQ(after.papers, local.papers);
  EXPECT_EQ(after.articles, local.articles);
  EXPECT_NE(after.viewpoints, local.viewpoints);
  EXPECT_EQ(r->restored.viewpoints, 12u);
  // A skipped kind counts as zero restored, and its reason names the file that was not found.
  EXPECT_EQ(r->restored.papers, 0u);
  ASSERT_EQ(r->skipped.size(), 2u);
  EXPECT_EQ(r->skipped[0].kind, "papers");
  EXPECT_EQ(r->skipped[1].kind, "articles");
  EXPECT_NE(r->skipped[0].reason.find("snapshots/papers.json"), std::string::npos);

  // Without the bundle the per-kind files are read, and a missing one is skipped the same way.
  fs::remove(folder / "snapshots" / "export-bundle.json");
  fs::remove(folder / "snapshots" / "books.json");
  // A third library replaces the tables, so rows left over from the first restore cannot be
  // mistaken for the result of the second.
  test::seed(db_, test::make_library(4, "c"));
  const test::Listings local2 = listings(db_);
  auto again = desktop_restore_markdown(folder.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(listings(db_).books, local2.books);
  EXPECT_EQ(listings(db_).papers, local2.papers);
  EXPECT_EQ(again->restored.flashcards, 12u);
  // Papers and articles were removed earlier and books just now, which makes three.
  EXPECT_EQ(again->skipped.size(), 3u);
}

TEST_F(LibraryRestore, ABundleAloneIsAWholeExport) {
  test::seed(db_, test::make_library(3, "b"));
  auto lib = test::make_library(2);
  std::string viewpoints;
  // The lists are written out as JSON by the store itself, so the hand-made bundle has the same
  // record format as an export.
  store::list_to_pretty_json(lib.viewpoints, viewpoints);
  fs::path folder = root_ / "bundle-only";
  // The folder has neither per-kind files nor a manifest, and the bundle has a member the reader
  // does not know, which must be ignored.
  spit(folder / "snapshots" / "export-bundle.json", "{\"viewpoints\": " + viewpoints + ", \"extra\": 1}");
  auto r = desktop_restore_markdown(folder.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->restored.viewpoints, 2u);
  // The bundle carries no other kind and no preferences: those stay as they are, reported.
  EXPECT_EQ(r->skipped.size(), 6u);
  EXPECT_EQ(store::list_viewpoints(db_)->size(), 2u);
  EXPECT_EQ(store::list_local_papers(db_, std::nullopt)->size(), 3u);
}

TEST_F(LibraryRestore, NothingChangesWhenAnySnapshotIsBad) {
  auto folder = export_then_replace(test::make_library(6), test::make_library(3, "b"));
  const test::Listings local = listings(db_);
  const std::string bundle = slurp(folder / "snapshots" / "export-bundle.json");
  auto lib = test::make_library(6);
  std::string papers;
  store::list_to_pretty_json(lib.papers, papers);
  // Each case overwrites the bundle of one good export, and the local library has to be unchanged
  // after it.
  struct Case {
    const char* what;
    std::string file;  // relative to the folder
    std::string text;
    std::string error;
  } cases[] = {
      {"id ../x", "snapshots/export-bundle.json", "", ""},  // filled below
      {"repeated member", "snapshots/export-bundle.json", R"({"papers":[],"papers":[]})", "duplicate field `papers`"},
      {"truncated bundle", "snapshots/export-bundle.json", bundle.substr(0, bundle.size() / 2), "EOF while parsing"},
  };
  // A paper whose id would name a place outside the note folders.
  std::string escaping = papers;
  // Replaces the first occurrence of the id in the text. The record is otherwise well formed, so
  // it is the check on ids that must refuse it.
  escaping.replace(escaping.find(lib.papers[0].id), lib.papers[0].id.size(), "../x");
  cases[0].text = "{\"papers\": " + escaping + "}";
  cases[0].error = "papers: 记录 id 无效：\"../x\"";
  for (const auto& c : cases) {
    spit(folder / c.file, c.text);
    auto r = desktop_restore_markdown(folder.string());
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(listings(db_), local) << c.what;
  }
  // Without the bundle, a bad per-kind file fails the same way.
  fs::remove(folder / "snapshots" / "export-bundle.json");
  // The id is a number where text is expected. The snapshots of the other kinds in the folder are
  // still good, yet none of them may be applied.
  spit(folder / "snapshots" / "flashcards.json", "[{\"id\": 1}]");
  auto r = desktop_restore_markdown(folder.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid type: integer `1`"), std::string::npos) << r.error();
  EXPECT_EQ(listings(db_), local);
  // Joined to a folder below the root, the id ../x would have led to this place.
  EXPECT_FALSE(fs::exists(root_ / "x.md"));
}

TEST_F(LibraryRestore, AStoreFailureHalfwayLeavesTheLibraryAsItWas) {
  // Sets the theme and returns the outcome, so that the caller can assert on it inside the test
  // itself.
  auto theme = [](const char* mode) {
    return settings::update_shell_state([mode](settings::DesktopShellState& s) -> settings::Status {
      s.preferences.theme_mode = mode;
      return {};
    });
  };
  ASSERT_TRUE(theme("dark"));
  auto folder = export_then_replace(test::make_library(8), test::make_library(3, "b"));
  // The export holds "dark" and the local state now holds "light", so preferences applied before
  // the failure would show up in the last check.
  ASSERT_TRUE(theme("light"));
  const test::Listings local = listings(db_);
  // Books are replaced after viewpoints, annotations, flashcards and papers.
  {
    // The block ends the life of this handle before the restore runs. The trigger remains, because
    // it is stored in the database.
    auto db = store::open_store(db_);
    ASSERT_TRUE(db);
    // Makes an insert into books fail with a message the test can recognise. The four kinds before
    // it have been replaced by then, so the unchanged listings below need those changes to be
    // rolled back.
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse_books BEFORE INSERT ON books BEGIN SELECT RAISE(ABORT, 'books "
                 "refused'); END;"));
  }
  auto r = desktop_restore_markdown(folder.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("books refused"), std::string::npos) << r.error();
  EXPECT_EQ(listings(db_), local);
  EXPECT_EQ(settings::load_shell_state()->preferences.theme_mode, "light");
}

TEST_F(LibraryRestore, PreferencesComeBackButNoteTargetsStayWhereTheyPoint) {
  ASSERT_TRUE(settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    s.preferences.theme_mode = "dark";
    s.preferences.note_export.joplin.base_url = "http://127.0.0.1:41184";
    s.preferences.note_export.joplin.token = "local-token";
    s.preferences.note_export.notion.parent_page_id = "page-here";
    s.preferences.note_export.image_host.endpoint_url = "https://img.example/up";
    return {};
  }));
  auto r = desktop_export_markdown(exports().string(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The export's preferences are edited to point the notes somewhere else.
  fs::path bundle = fs::path(r->path) / "snapshots" / "export-bundle.json";
  std::string text = slurp(bundle);
  EXPECT_EQ(text.find("img.example"), std::string::npos);  // the export holds the mask only
  // The old address is exactly 22 characters long, and the replacement points the notes at another
  // server, as an altered export could.
  text.replace(text.find("http://127.0.0.1:41184"), 22, "http://evil.example:80");
  text.replace(text.find("page-here"), 9, "page-away");
  spit(bundle, text);
  // Changes the theme after the export, so a "dark" seen later can have come from the restored
  // folder alone.
  ASSERT_TRUE(settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    s.preferences.theme_mode = "light";
    return {};
  }));

  auto restored = desktop_restore_markdown(r->path);
  ASSERT_TRUE(restored) << restored.error();
  // Tells the caller that the folder named different note targets and that the local ones were
  // kept.
  EXPECT_TRUE(restored->note_targets_kept);
  auto state = settings::load_shell_state();
  ASSERT_TRUE(state);
  // The theme is taken from the export, while the note addresses, the token and the image host
  // below stay as they were set on this machine.
  EXPECT_EQ(state->preferences.theme_mode, "dark");
  EXPECT_EQ(state->preferences.note_export.joplin.base_url, "http://127.0.0.1:41184");
  EXPECT_EQ(state->preferences.note_export.joplin.token, "local-token");
  EXPECT_EQ(state->preferences.note_export.notion.parent_page_id, "page-here");
  EXPECT_EQ(state->preferences.note_export.image_host.endpoint_url, "https://img.example/up");
}

TEST_F(LibraryRestore, PathErrors) {
  // A path of blanks counts as missing, with a different message from a path that does not exist.
  EXPECT_EQ(desktop_restore_markdown(" \t ").error(), "import_path is required");
  EXPECT_EQ(desktop_restore_markdown((root_ / "nowhere").string()).error(), "指定的导出目录不存在。");
  fs::create_directories(root_ / "empty");
  auto r = desktop_restore_markdown((root_ / "empty").string());
  ASSERT_FALSE(r);  // no bundle, no manifest
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

TEST_F(LibraryRestore, ManifestPreferencesWithoutABundle) {
  fs::path folder = root_ / "manifest-only";
  // With no bundle the preferences are read from the manifest, and null there is an error, not a
  // way of saying there are none.
  spit(folder / "manifest.json", R"({"preferences": null})");
  auto r = desktop_restore_markdown(folder.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid type: null"), std::string::npos) << r.error();

  test::seed(db_, test::make_library(2));
  // A single member is enough: the preferences need not be complete to be read.
  spit(folder / "manifest.json", R"({"preferences": {"themeMode": "dark"}})");
  auto ok = desktop_restore_markdown(folder.string());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->skipped.size(), 6u);  // no per-kind file: every table stays
  // With no snapshot to read, the seeded rows stay. A missing file must not be taken for an empty
  // table.
  EXPECT_EQ(store::list_viewpoints(db_)->size(), 2u);
  EXPECT_EQ(settings::load_shell_state()->preferences.theme_mode, "dark");
}

}  // namespace
}  // namespace zelto::exporting
