// Database location, connection rules, the schema batch and the column migrations, on real
// SQLite files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "store/db.h"
#include "store/domain/library.h"
#include "store/schema.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::query_column;
using testing::query_int;
using testing::ScratchDir;

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable, so a case can tell "absent" apart from "" (set but empty).
  // The old value has to be recorded first, because setenv overwrites it.
  void set(const char* name, const char* value) {
    remember(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is unset again rather than set to "", which would leave
  // the environment different for later tests.
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // Only the first call for a name records anything. Setting the same variable twice would
  // otherwise save the test's own first value as the one to restore.
  void remember(const char* name) {
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    // The text is copied because the pointer from getenv may stop being valid after a later setenv
    // or unsetenv of that name.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Name and earlier value; nullopt means the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DataFolder, FollowsTheVariableOrder) {
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // The order is APPDATA, XDG_DATA_HOME, then HOME with "/.local/share" added. In the row {"rel",
  // "", "/h"} the first is relative and the second empty, so both are passed over and HOME gives
  // "/h/.local/share/Zeltoria".
  const Case cases[] = {
      {"/a", "/x", "/h", "/a/Zeltoria"},
      {nullptr, "/x", "/h", "/x/Zeltoria"},
      {nullptr, nullptr, "/h", "/h/.local/share/Zeltoria"},
      // Empty or relative values are ignored, as the XDG rules say.
      {"", "/x", "/h", "/x/Zeltoria"},
      {"rel", "", "/h", "/h/.local/share/Zeltoria"},
      {nullptr, "data", "/h", "/h/.local/share/Zeltoria"},
  };
  for (const auto& c : cases) {
    // The guard lives inside the loop, so each case's variables are restored before the next case
    // sets its own.
    EnvGuard env;
    env.set("APPDATA", c.appdata);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, c.expected);
  }
}

// With all three variables unset, only calls that leave the path out need the data folder. A call
// with an explicit path must still work.
TEST(DataFolder, MissingVariablesFailOnlyWithoutAPath) {
  EnvGuard env;
  env.set("APPDATA", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  auto dir = resolve_db_path(std::nullopt);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(error_of(dir), "failed to resolve application data directory");
  // The library call must hand on the path error unchanged, not wrap it in text of its own.
  auto without = replace_local_papers({}, std::nullopt);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), "failed to resolve application data directory");
  ScratchDir scratch;
  EXPECT_TRUE(replace_local_papers({}, scratch.db()).has_value());
  // An explicit path comes back exactly as given: the spaces at both ends are part of the file
  // name and are not trimmed.
  auto given = resolve_db_path(std::string(" spaced.sqlite "));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, " spaced.sqlite ");
}

TEST(DataFolder, LeadingTildeIsTheHomeFolder) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  EXPECT_EQ(*resolve_db_path(std::string("~/Zeltoria/local/knowledge.sqlite")),
            "/home/u/Zeltoria/local/knowledge.sqlite");
  EXPECT_EQ(*resolve_db_path(std::string("~")), "/home/u");
  // Only the user's own "~" is expanded; "~other" and an inner "~" are names.
  EXPECT_EQ(*resolve_db_path(std::string("~other/x.sqlite")), "~other/x.sqlite");
  EXPECT_EQ(*resolve_db_path(std::string("a/~/x.sqlite")), "a/~/x.sqlite");
}

// APPDATA is cleared because it would win over XDG_DATA_HOME. HOME can stay as it is, since an
// absolute XDG_DATA_HOME is taken before it.
TEST(DataFolder, DefaultDatabaseIsUnderLocal) {
  EnvGuard env;
  env.set("APPDATA", nullptr);
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(*resolve_db_path(std::nullopt), "/data/Zeltoria/local/knowledge.sqlite");
}

TEST(Connection, RefusesUriFileNames) {
  ScratchDir dir;
  // The three forms cover a plain prefix, an upper-case prefix and query parameters, so the
  // refusal cannot depend on letter case or on what follows the prefix.
  for (std::string path :
       {"file:" + dir.db(), "FILE:" + dir.db() + "?mode=memory", "file:" + dir.db() + "?vfs=unix-none"}) {
    auto db = open_connection(path);
    ASSERT_FALSE(db.has_value()) << path;
    EXPECT_EQ(db.error(), "invalid database path: " + path + " (URI file names are not accepted)");
    auto listed = list_local_papers(path, std::nullopt);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), db.error());
  }
  // Nothing was created beside the scratch folder under a URI-derived name.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Connection, UnopenableFileNamesThePath) {
  ScratchDir dir;
  // A folder standing where the database file should be makes the open itself fail. The error must
  // already come from open_connection, not from the first statement.
  std::filesystem::create_directories(dir.path() / "folder.sqlite");
  std::string path = (dir.path() / "folder.sqlite").string();
  auto db = open_connection(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), "unable to open database file: " + path);
}

TEST(Schema, FreshDatabaseHasEveryTableAndIndex) {
  ScratchDir dir;
  // Neither "nested" nor "deeper" exists yet, so setting up the schema also has to create the
  // parent folders.
  std::string path = (dir.path() / "nested" / "deeper" / "knowledge.sqlite").string();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // The filters drop SQLite's own tables and the shadow tables behind full-text search. In LIKE,
  // "_" matches any one character, so a name that ends in "_fts" has nothing left for the last one
  // and stays in the count.
  EXPECT_EQ(query_int(path,
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT "
                      "LIKE 'sqlite_%' AND name NOT LIKE '%_fts_%'"),
            40);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 24);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%USING fts5%trigram%'"), 7);
  // The two columns that only migrations add stand last.
  auto article_cols = query_column(path, "SELECT name FROM pragma_table_info('local_article_captures')");
  ASSERT_EQ(article_cols.size(), 21u);
  EXPECT_EQ(article_cols.back(), "cover_image_url");
  auto annotation_cols = query_column(path, "SELECT name FROM pragma_table_info('annotations')");
  ASSERT_EQ(annotation_cols.size(), 19u);
  EXPECT_EQ(annotation_cols.back(), "highlight_color");
}

TEST(Schema, ColumnDefaultsAndConstraints) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // The inserts name only some of the columns, so the others take the defaults that are checked
  // below.
  testing::exec_sql(path,
                    "INSERT INTO papers (id, created_at, updated_at, sync_status, version_hash) "
                    "VALUES ('p', 't', 't', 's', 'v');"
                    "INSERT INTO flashcards (id, front, back, source, created_at, updated_at) "
                    "VALUES ('f', 'q', 'a', 's', 't', 't');"
                    "INSERT INTO flashcard_reminder_config (id, user_id, created_at, updated_at) "
                    "VALUES ('r1', 'local', 't', 't');");
  EXPECT_EQ(query_int(path, "SELECT year FROM papers"), 0);
  // The four defaults are joined into one text: level 1, ease 2.5, rep 0 and interval 0 give "1
  // 2.5 0 0".
  EXPECT_EQ(query_column(path, "SELECT level || ' ' || ease || ' ' || rep || ' ' || interval FROM flashcards"),
            std::vector<std::string>{"1 2.5 0 0"});
  // The duplicate runs on a connection opened here because exec_sql would fail the test on the
  // expected error. The new id 'r2' leaves user_id as the only clash.
  auto db = open_connection(path);
  auto dup = db->exec(
      "INSERT INTO flashcard_reminder_config (id, user_id, created_at, updated_at) "
      "VALUES ('r2', 'local', 't', 't')");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: flashcard_reminder_config.user_id");
}

TEST(Schema, SecondRunChangesNothing) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  testing::exec_sql(path,
                    "INSERT INTO books (id, title, source_url, created_at, updated_at, "
                    "sync_status, version_hash) VALUES ('b', 't', 'u', 'c', 'u', 's', 'v')");
  // The stored CREATE texts, sorted by name, would show an added, lost or altered table or index.
  // The row count at the end shows that the table was not emptied and rebuilt.
  auto before = query_column(path, "SELECT sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(init_local_schema(path).has_value());
  EXPECT_EQ(query_column(path, "SELECT sql FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM books"), 1);
}

TEST(Schema, NotADatabaseFailsAndIsLeftAlone) {
  ScratchDir dir;
  std::string path = dir.db("notes.txt");
  {
    // The inner scope closes the stream, so the text is on disk before the file is read back and
    // opened as a database.
    std::ofstream out(path);
    out << "this is plain text, not a database file, and long enough to have a header";
  }
  auto before = testing::read_file(path);
  auto r = init_local_schema(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "file is not a database");
  EXPECT_EQ(testing::read_file(path), before);
}

// read_file returns empty text when a file cannot be read, so the check reports a missing fixture
// here. The function returns void because ASSERT macros need that; they leave only this function,
// not the calling test.
void make_older_database(const std::string& path) {
  auto sql = testing::read_file(std::filesystem::path(ZELTO_FIXTURES_DIR) / "store" / "older-schema.sql");
  ASSERT_FALSE(sql.empty());
  testing::exec_sql(path, sql);
}

TEST(Migration, OlderDatabaseGainsColumnsAndKeepsRows) {
  ScratchDir dir;
  std::string path = dir.db();
  make_older_database(path);
  ASSERT_TRUE(init_local_schema(path).has_value());

  auto paper_cols = query_column(path, "SELECT name FROM pragma_table_info('papers')");
  EXPECT_EQ(paper_cols,
            (std::vector<std::string>{"id", "title", "source_url", "created_at", "updated_at", "sync_status",
                                      "version_hash", "authors_json", "year", "arxiv_id", "doi", "pdf_url",
                                      "abstract_text", "latest_ingest_id", "remote_entity_type", "remote_entity_id",
                                      "remote_status", "remote_message", "remote_updated_at"}));
  // Two rows prove that the papers already in the older database survived, and both read 0 for
  // year.
  EXPECT_EQ(query_column(path, "SELECT year FROM papers ORDER BY id"), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(query_column(path, "SELECT ease FROM flashcards"), std::vector<std::string>{"2.5"});
  EXPECT_EQ(query_column(path, "SELECT source_type FROM workspace_review_items"),
            std::vector<std::string>{"WORKSPACE_FILE"});
  EXPECT_EQ(query_column(path, "SELECT name FROM pragma_table_info('annotations')").back(), "highlight_color");
  // This is the same index count as in a fresh database, so an upgraded file ends up with the full
  // set.
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 24);
}

TEST(Migration, TwoConnectionsMigratingAtOnceBothSucceed) {
  // One run may not make the two threads overlap, so the race is repeated, each round on a new
  // older database.
  for (int round = 0; round < 8; ++round) {
    ScratchDir dir;
    std::string path = dir.db();
    make_older_database(path);
    Status a, b;
    // Each thread writes only its own Status, which is read after both joins. The lambdas capture
    // by reference, so the joins must also come before the locals go out of scope.
    std::thread t1([&] { a = init_local_schema(path); });
    std::thread t2([&] { b = init_local_schema(path); });
    t1.join();
    t2.join();
    EXPECT_TRUE(a.has_value()) << a.error();
    EXPECT_TRUE(b.has_value()) << b.error();
    // The 19 columns are those listed in the test above. SQLite rejects adding a column that
    // exists, so each side has to cope with columns the other has just added.
    EXPECT_EQ(query_column(path, "SELECT name FROM pragma_table_info('papers')").size(), 19u);
  }
}

TEST(Transaction, FailureRollsBackAndReturnsTheStepText) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  auto db = open_connection(path);
  ASSERT_TRUE(db.has_value());
  // The first insert succeeds and the second fails, so there is real work to undo when the step
  // returns its error.
  auto r = run_in_transaction(*db, [&]() -> Status {
    if (auto x = db->exec("INSERT INTO rag_index_meta (key, value) VALUES ('k', 'v')"); !x) return x;
    return db->exec("INSERT INTO no_such_table VALUES (1)");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no such table: no_such_table");
  // This check is needed beside the count: query_int uses a second connection, which would also
  // see 0 rows if the transaction were still open.
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(query_int(path, "SELECT COUNT(*) FROM rag_index_meta"), 0);
}

}  // namespace
}  // namespace zelto::store
