// How an operation opens the library: refused paths, reads that create nothing, empty files,
// file and folder modes, and the schema version that lets a current file skip the set-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "store/db.h"
#include "store/detail/text.h"
#include "store/domain/clips.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/domain/reading.h"
#include "store/index_status.h"
#include "store/rag/status.h"
#include "store/schema.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::query_column;
using testing::query_int;
using testing::ScratchDir;

// The mask drops the file type bits that st_mode also holds, so the result compares directly with
// values such as 0600. When stat fails, the expectation reports it and the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat sb {};
  EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
  return sb.st_mode & 0777u;
}

// Each path goes through a write, a read and a create, and the three must refuse it with the same
// text.
TEST(StorePath, RefusedBeforeAnythingIsCreated) {
  ScratchDir dir;
  const std::string base = dir.path().string();
  struct Case {
    std::string path, reason;
  };
  // The ".." cases put the segment in the middle, at the end and at the front. The NUL byte is
  // added as a one-character std::string, because a plain literal would be cut short at it.
  const Case cases[] = {
      {"", "an empty path opens a temporary database"},
      {":memory:", "in-memory databases are not accepted"},
      {"file:" + base + "/a.sqlite", "URI file names are not accepted"},
      {"File:" + base + "/a.sqlite?mode=memory", "URI file names are not accepted"},
      {base + "/made/../a.sqlite", "\"..\" segments are not accepted"},
      {base + "/new/deeper/..", "\"..\" segments are not accepted"},
      {"../" + base + "/a.sqlite", "\"..\" segments are not accepted"},
      {base + "/nul" + std::string(1, '\0') + ".sqlite", "NUL bytes are not accepted"},
  };
  for (const auto& c : cases) {
    // The message quotes the path exactly as it was passed in; for the last case that includes the
    // NUL byte, which std::string comparison takes into account.
    std::string expected = "invalid database path: " + c.path + " (" + c.reason + ")";
    EXPECT_EQ(error_of(replace_local_papers({}, c.path)), expected);
    EXPECT_EQ(error_of(list_local_papers(c.path, std::nullopt)), expected);
    EXPECT_EQ(error_of(create_flashcard("q", "a", "s", {}, {}, {}, {}, c.path)), expected);
  }
  // An empty folder also rules out the parents "made" and "new/deeper", which a refusal coming
  // after folder creation would have left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A dot segment or a doubled slash names the same file and is fine.
  EXPECT_TRUE(replace_local_papers({}, base + "/./x//a.sqlite").has_value());
  // The write made the missing parent folder x, and the file is found under the plain form of the
  // name.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "x" / "a.sqlite"));
}

TEST(StorePath, ReadsOfAMissingLibraryCreateNothing) {
  ScratchDir dir;
  // The parent folder "none" is missing too, so the check at the end covers folder creation as
  // well as the file.
  std::string path = (dir.path() / "none" / "knowledge.sqlite").string();
  EXPECT_EQ(list_local_papers(path, std::nullopt).value().size(), 0u);
  EXPECT_EQ(list_local_books(path, 8).value().size(), 0u);
  EXPECT_EQ(list_local_articles(path, 8).value().size(), 0u);
  EXPECT_EQ(list_annotations(path).value().size(), 0u);
  EXPECT_EQ(list_viewpoints(path).value().size(), 0u);
  EXPECT_EQ(list_extension_clips(path, 8).value().size(), 0u);
  EXPECT_EQ(count_queued_clips(path).value(), 0u);
  EXPECT_EQ(list_flashcards(path, 8).value().size(), 0u);
  EXPECT_EQ(get_due_flashcards_summary(path).value().totalDue, 0u);
  // This call hands back the configuration itself instead of a result to unwrap, so a missing
  // library shows up as the default values.
  EXPECT_EQ(get_flashcard_reminder_config(path), DesktopFlashcardReminderConfig{});
  EXPECT_EQ(get_reading_stats(std::nullopt, path, std::nullopt).value().totalSessions, 0);
  EXPECT_EQ(rag_index_status(path).value().sourceCount, 0u);
  auto lookup = lookup_library_index_status(path, "https://example.org/a");
  ASSERT_TRUE(lookup.has_value()) << lookup.error();
  EXPECT_FALSE(lookup->archived);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A zero-length file is treated differently from a missing one: a missing library reads as empty,
// while this one is an error for reads, writes and the set-up alike. SQLite by itself would accept
// it as a new, empty database.
TEST(StorePath, AnEmptyFileIsReportedAndLeftAlone) {
  ScratchDir dir;
  std::string path = dir.db();
  { std::ofstream touch(path); }
  std::string expected = "database file is empty: " + path;
  EXPECT_EQ(error_of(list_local_papers(path, std::nullopt)), expected);
  EXPECT_EQ(error_of(replace_local_papers({}, path)), expected);
  EXPECT_EQ(error_of(init_local_schema(path)), expected);
  // Still zero bytes, so none of the three calls wrote a database header into it.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(StoreModes, NewFilesArePrivateAndExistingOnesAreTightened) {
  ScratchDir dir;
  std::string path = (dir.path() / "made" / "here" / "knowledge.sqlite").string();
  ::umask(022);
  // Under umask 022 the usual modes would come out as 0644 for the file and 0755 for folders, so
  // the private modes checked next have to be set by the store itself.
  ASSERT_TRUE(init_local_schema(path).has_value());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "made"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "made" / "here"), 0700u);

  // A library made by an older release with the default modes.
  std::string old = dir.db("old.sqlite");
  // The table gives the file some content; a zero-length file would be refused before its mode
  // mattered.
  testing::exec_sql(old, "CREATE TABLE t (x)");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  // A read is enough to tighten the mode; no write is needed.
  ASSERT_TRUE(list_local_papers(old, std::nullopt).has_value());
  EXPECT_EQ(mode_of(old), 0600u);
  // The folder of a database outside the data folder is the user's own.
  EXPECT_NE(mode_of(dir.path()), 0700u);
}

TEST(StoreModes, TheDataFolderIsTightenedOnOpen) {
  ScratchDir dir;
  const char* old_appdata = std::getenv("APPDATA");
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // The values are copied into strings because a later setenv or unsetenv may invalidate the
  // pointers that getenv returned. The pointers themselves serve afterwards just as a sign that
  // the variable was set.
  std::string saved_appdata = old_appdata ? old_appdata : "", saved_xdg = old_xdg ? old_xdg : "";
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto data = dir.path() / "Zeltoria";
  // Both folders exist beforehand with mode 0755, so the test covers the tightening of existing
  // folders and not the modes given at creation.
  std::filesystem::create_directories(data / "local");
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "local").c_str(), 0755), 0);
  // With no path given, the location comes from the environment set above, so it falls inside the
  // scratch folder. The write below passes nullopt as well and so opens this same file.
  auto path = resolve_db_path(std::nullopt);
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(replace_local_books({}, std::nullopt).has_value());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "local"), 0700u);
  EXPECT_EQ(mode_of(*path), 0600u);
  if (old_appdata) ::setenv("APPDATA", saved_appdata.c_str(), 1);
  if (old_xdg)
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

// Dropping an index by hand makes the set-up observable: the index comes back if the batch runs
// and stays away if it is skipped.
TEST(SchemaVersion, ACurrentFileSkipsTheSetUp) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  EXPECT_EQ(query_int(path, "PRAGMA user_version"), kSchemaVersion);
  // Were the batch run again, it would put the index back.
  testing::exec_sql(path, "DROP INDEX idx_article_source_url");
  // One read and one write each open the file; neither may restore the index while the stamp is
  // current.
  ASSERT_TRUE(list_local_articles(path, std::nullopt).has_value());
  ASSERT_TRUE(replace_local_articles({}, path).has_value());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_article_source_url'"), 0);
  // An older stamp brings the set-up back, once.
  testing::exec_sql(path, "PRAGMA user_version = 0");
  ASSERT_TRUE(list_local_articles(path, std::nullopt).has_value());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_article_source_url'"), 1);
  // The set-up stamps the file again when it has run, so the next open can skip it.
  EXPECT_EQ(query_int(path, "PRAGMA user_version"), kSchemaVersion);
}

// A stamp above the program's own is neither an error nor lowered, so the newer program that wrote
// it still finds its own version.
TEST(SchemaVersion, ANewerFileIsUsedAsItIs) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  testing::exec_sql(path, "PRAGMA user_version = " + std::to_string(kSchemaVersion + 5));
  EXPECT_TRUE(list_local_papers(path, std::nullopt).has_value());
  EXPECT_EQ(query_int(path, "PRAGMA user_version"), kSchemaVersion + 5);
}

TEST(SchemaVersion, ConcurrentFirstOpensAllSucceed) {
  // In the first round folder and file are both missing and the threads race to create them; in
  // the second an older schema is in place and they race to migrate it.
  for (bool older : {false, true}) {
    ScratchDir dir;
    std::string path = (dir.path() / "sub" / "knowledge.sqlite").string();
    if (older) {
      std::filesystem::create_directories(dir.path() / "sub");
      testing::exec_sql(path,
                        testing::read_file(std::filesystem::path(ZELTO_FIXTURES_DIR) / "store" / "older-schema.sql"));
    }
    constexpr int kThreads = 8;
    // The vector has its full size before the threads start, so each one writes its own slot
    // without a lock and no reallocation can move the slots.
    std::vector<Status> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while the threads run; the references
      // stay valid because the threads are joined before path and results go away. Odd threads run
      // the set-up directly, even ones reach it through a write.
      threads.emplace_back([&, i] { results[i] = i % 2 ? init_local_schema(path) : replace_local_books({}, path); });
    }
    for (auto& t : threads) t.join();
    // Results are read after the joins, when no thread can still be writing to them.
    for (const auto& r : results) EXPECT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(query_int(path, "PRAGMA user_version"), kSchemaVersion);
    // Fresh and migrated files must end up with the same nineteen columns, so this catches a
    // migration that is missing or applied twice.
    EXPECT_EQ(query_column(path, "SELECT name FROM pragma_table_info('papers')").size(), 19u);
    // Only the library is left in the folder: no half-made or temporary files.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "sub")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"knowledge.sqlite"});
  }
}

// The tables written from the records' field tables, and the others, come out as they always
// have: the recorded schema of a fresh library, statement text included.
TEST(SchemaText, AFreshLibraryHasTheRecordedSchema) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  std::string rows;
  // sql is NULL for the indexes SQLite makes by itself, and NULL joined with || would blank the
  // whole row, hence the coalesce. Sorting by type and name keeps the text independent of creation
  // order.
  for (const auto& row : query_column(path,
                                      "SELECT type || ' ' || name || char(10) || coalesce(sql, '') || "
                                      "char(10) FROM sqlite_master ORDER BY type, name")) {
    // The query already ends a row with a newline, so this second one leaves a blank line between
    // entries, as the recorded file must have it.
    rows += row + "\n";
  }
  EXPECT_EQ(rows, testing::read_file(std::filesystem::path(ZELTO_FIXTURES_DIR) / "store" / "fresh-schema.txt"));
  // Adding or removing a column migration means changing this count too.
  EXPECT_EQ(column_migrations().size(), 49u);
}

TEST(StoreText, TrimmingDecodesOnlyWellFormedSequences) {
  struct Case {
    std::string in, out;
  };
  // The third case masks to an em space if continuation bytes go unchecked: E2, 00 and 83 give 2,
  // 0 and 3, which is U+2003. It needs an explicit length because of the zero byte inside.
  const Case cases[] = {
      {" \t a \n", "a"},
      {"\xE3\x80\x80x\xE2\x80\x83", "x"},                                  // ideographic space, em space
      {std::string("\xE2\x00\x83x", 4), std::string("\xE2\x00\x83x", 4)},  // not an em space
      {"\xE2\x80", "\xE2\x80"},                                            // a cut sequence is kept
      {"x\x80\x83", "x\x80\x83"},
      {"\xC2\xA0y\xC2\xA0", "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::trim_unicode(c.in), c.out);
  // The same malformed bytes on their own count as content, not as space.
  EXPECT_TRUE(detail::has_non_space(std::string("\xE2\x00\x83", 3)));
}

}  // namespace
}  // namespace zelto::store
