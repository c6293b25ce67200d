// Papers, books, articles, annotations and viewpoints on real database files: round trips
// with the exact JSON of their forms, row mapping of older and odd rows, and failures.
#include <gtest/gtest.h>

#include <fstream>

#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/index_status.h"
#include "store/rag/status.h"
#include "store/records/forms.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

using testing::error_of;
using testing::exec_sql;
using testing::query_column;
using testing::query_int;
using testing::ScratchDir;

// Each test works on a database file in its own scratch folder, calls the store functions and
// compares what they list with the records that went in or with literal JSON. The paper, book and
// article builders give filled records that vary by id and creation stamp, and json_list turns
// lists into comparable text. States that the store functions do not produce are written with
// exec_sql, which needs the tables to exist first, through an earlier store write,
// init_local_schema or the SQL itself. The later tests cover the reading of odd stored values,
// address matching and the search index status.
DesktopLocalPaperRecord paper(std::string id, std::string created) {
  DesktopLocalPaperRecord p;
  p.id = std::move(id);
  p.title = "Title " + p.id;
  p.authors = {"Ada", "Grace"};
  p.year = 2024;
  p.doi = "10.1/x";
  p.sourceUrl = "https://example.org/" + p.id;
  p.abstractText = "Abstract of " + p.id;
  p.createdAt = created;
  p.updatedAt = created;
  p.syncStatus = "SYNCED";
  p.versionHash = "paper-" + p.id;
  p.remoteStatus = "done";
  return p;
}

// The ISBN is the only optional field set, so a listed book also shows how the unset ones are
// written. The version hash depends on the id alone, so two records with one id share it.
DesktopLocalBookRecord book(std::string id, std::string created) {
  DesktopLocalBookRecord b;
  b.id = std::move(id);
  b.title = "Book " + b.id;
  b.isbn = "978";
  b.sourceUrl = "https://books/" + b.id;
  b.createdAt = created;
  b.updatedAt = created;
  b.syncStatus = "PENDING_PUSH";
  b.versionHash = "book-" + b.id;
  return b;
}

// The Markdown key follows from the id, so articles with different ids have different keys. Tests
// that need a subfolder in the key overwrite it.
DesktopLocalArticleRecord article(std::string id, std::string created) {
  DesktopLocalArticleRecord a;
  a.id = std::move(id);
  a.title = "Article " + a.id;
  a.sourceUrl = "https://news/" + a.id;
  a.summary = "Summary";
  a.markdownKey = "articles/" + a.id + ".md";
  a.imageKeys = {"img/1.png"};
  a.coverImageUrl = "https://img";
  a.createdAt = created;
  a.updatedAt = created;
  a.syncStatus = "SYNCED";
  a.versionHash = "article-" + a.id;
  return a;
}

// Comparing the written form covers each field the writer puts out, so a value lost or altered in
// storage shows as a text difference. It takes any record type that list_to_json accepts.
template <class R>
std::string json_list(const std::vector<R>& records) {
  std::string out;
  list_to_json(records, out);
  return out;
}

TEST(Papers, ReplaceAndListRoundTrip) {
  ScratchDir dir;
  std::string path = dir.db();
  // This test has written nothing yet, so the reader must answer with an empty list and not with
  // an error about missing tables.
  auto empty = list_local_papers(path, 8);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(json_list(*empty), "[]");

  std::vector<DesktopLocalPaperRecord> first{paper("p1", "2024-01-01T00:00:00Z"), paper("p2", "2024-02-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_papers(first, path).has_value());
  auto listed = list_local_papers(path, 8);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Newest first, every key written, the exact form of the record writer.
  EXPECT_EQ(json_list(*listed), json_list(std::vector{first[1], first[0]}));
  EXPECT_TRUE(json_list(*listed).starts_with(
      R"([{"id":"p2","title":"Title p2","authors":["Ada","Grace"],"year":2024,"arxivId":null,)"
      R"("doi":"10.1/x","sourceUrl":"https://example.org/p2","pdfUrl":null,"abstractText":)"
      R"("Abstract of p2","createdAt":"2024-02-01T00:00:00Z","updatedAt":"2024-02-01T00:00:00Z",)"
      R"("syncStatus":"SYNCED","latestIngestId":null,"remoteEntityType":null,"remoteEntityId":null,)"
      R"("remoteStatus":"done","remoteMessage":null,"remoteUpdatedAt":null,"versionHash":"paper-p2"},)"));

  // Both records have the id p3 and differ only in their stamps, which tell the two apart in the
  // result.
  std::vector<DesktopLocalPaperRecord> second{paper("p3", "2024-03-01T00:00:00Z"), paper("p3", "2024-04-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_papers(second, path).has_value());
  listed = list_local_papers(path, 8);
  ASSERT_TRUE(listed.has_value());
  // The whole kind is replaced, and the later of two records with one id stays.
  EXPECT_EQ(json_list(*listed), json_list(std::vector{second[1]}));
  // The full-text table must follow the replace: no rows left from p1 and p2, and one row, not
  // two, for the repeated p3.
  EXPECT_EQ(query_column(path, "SELECT paper_id FROM rag_papers_fts"), std::vector<std::string>{"p3"});
}

TEST(Papers, ListLimitsBelongToTheCaller) {
  ScratchDir dir;
  std::string path = dir.db();
  std::vector<DesktopLocalPaperRecord> many;
  // Sixty rows are more than the 50 that the list commands allow, so a cap applied inside the
  // store would show in the counts below.
  for (int i = 0; i < 60; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-01-01T00:%02d:00Z", i);
    many.push_back(paper("p" + std::to_string(i), stamp));
  }
  ASSERT_TRUE(store_replace_papers(path, many).has_value());
  // Internal callers (the library export) see every row.
  EXPECT_EQ(list_local_papers(path, std::nullopt)->size(), 60u);
  // The stamps rise with the loop counter, so the newest row is p59.
  EXPECT_EQ(list_local_papers(path, 1)->at(0).id, "p59");
  EXPECT_EQ(list_local_papers(path, 50)->size(), 50u);
}

TEST(Books, ReplaceAndListRoundTrip) {
  ScratchDir dir;
  std::string path = dir.db();
  std::vector<DesktopLocalBookRecord> first{book("b1", "2024-01-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_books(first, path).has_value());
  EXPECT_EQ(json_list(*list_local_books(path, 8)),
            R"([{"id":"b1","title":"Book b1","authorString":null,"isbn":"978","coverImageUrl":null,)"
            R"("sourceUrl":"https://books/b1","createdAt":"2024-01-01T00:00:00Z","updatedAt":)"
            R"("2024-01-01T00:00:00Z","syncStatus":"PENDING_PUSH","latestIngestId":null,)"
            R"("remoteEntityType":null,"remoteEntityId":null,"remoteStatus":null,"remoteMessage":null,)"
            R"("remoteUpdatedAt":null,"versionHash":"book-b1"}])");
  std::vector<DesktopLocalBookRecord> second{book("b2", "2024-01-02T00:00:00Z"), book("b3", "2024-01-03T00:00:00Z")};
  ASSERT_TRUE(replace_local_books(second, path).has_value());
  // b3 has the later stamp, so the expected order is the input reversed, and b1 from the first
  // replace must be gone.
  EXPECT_EQ(json_list(*list_local_books(path, 8)), json_list(std::vector{second[1], second[0]}));
}

TEST(Books, FailedReplaceLeavesTheTableAsItWas) {
  ScratchDir dir;
  std::string path = dir.db();
  std::vector<DesktopLocalBookRecord> before{book("b1", "2024-01-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_books(before, path).has_value());
  // RAISE(ABORT) undoes only the statement that fired the trigger; earlier statements of the same
  // transaction stay until a rollback. Finding the old table again therefore shows that the whole
  // replace was undone.
  exec_sql(path,
           "CREATE TRIGGER refuse BEFORE INSERT ON books WHEN NEW.id = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // The refused record stands last, so the failure can come after the old rows are deleted and b2
  // and b3 are inserted. Without a rollback b1 would be missing.
  auto r = replace_local_books({book("b2", "x"), book("b3", "y"), book("bad", "z")}, path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "refused by test");
  EXPECT_EQ(json_list(*list_local_books(path, 8)), json_list(before));
}

TEST(Articles, ReplaceCaptureIngestRoundTrip) {
  ScratchDir dir;
  std::string path = dir.db();
  std::vector<DesktopLocalArticleRecord> first{article("a1", "2024-01-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_articles(first, path).has_value());
  EXPECT_EQ(json_list(*list_local_articles(path, 8)), json_list(first));

  LocalArticleCapture in;
  in.title = "Captured";
  in.sourceUrl = "https://news/c";
  in.summary = "body";
  in.imageKeys = {};
  ::testing::internal::CaptureStderr();
  // The function traces to standard error, so the capture has to start before the call. Reading
  // the captured text also ends the capture, which must happen before the next one starts.
  auto made = create_local_article_capture_at(path, in);
  std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(trace,
            "[create_local_article_capture_at] called:\n  title: Captured\n  source_url: https://news/c\n"
            "  markdown_key: None\n  summary length: 4\n  summary preview: body\n");
  LocalArticleCapture wide = in;
  wide.markdownKey = "articles/\"q\".md";
  wide.summary.clear();
  // This character takes three bytes in UTF-8, so 100 of them make 300 bytes. The length in the
  // trace is therefore a count of bytes, not of characters.
  for (int i = 0; i < 100; ++i) wide.summary += "字";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(create_local_article_capture_at(path, wide).has_value());
  trace = ::testing::internal::GetCapturedStderr();
  std::string preview;
  // 66 characters make 198 bytes and a 67th would make 201. The expected preview thus fits a limit
  // of 200 bytes that falls back to a whole character instead of splitting one.
  for (int i = 0; i < 66; ++i) preview += "字";
  // A key that is present is printed inside Some with quotes, and the quotes within it are
  // escaped. The first capture, without a key, printed None.
  EXPECT_NE(trace.find("  markdown_key: Some(\"articles/\\\"q\\\".md\")\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("  summary length: 300\n  summary preview: " + preview + "\n"), std::string::npos) << trace;
  EXPECT_EQ(made->syncStatus, "PENDING_PUSH");
  EXPECT_TRUE(made->versionHash.starts_with("article-"));
  EXPECT_EQ(made->createdAt, made->updatedAt);
  // An empty image list is stored as the text [] and not as NULL.
  EXPECT_EQ(query_column(path, "SELECT image_keys_json FROM local_article_captures WHERE id = '" + made->id + "'"),
            std::vector<std::string>{"[]"});

  auto updated = update_local_article_ingest_result(made->id, IngestResult{"ing-1"}, path);
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(updated->latestIngestId, std::optional<std::string>("ing-1"));
  // Recording an ingest result sets remoteUpdatedAt to the same time as updatedAt.
  EXPECT_EQ(updated->remoteUpdatedAt, std::optional<std::string>(updated->updatedAt));
  // A result without an id clears the ing-1 stored just before; it does not mean that the old
  // value is kept.
  auto cleared = update_local_article_ingest_result(made->id, IngestResult{}, path);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->latestIngestId.has_value());

  // An unknown id has to fail, with the text of a query that found no row, and must not pass as an
  // update of nothing.
  auto missing = update_local_article_ingest_result("nope", {}, path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Query returned no rows");

  // The replace must also remove the two captures made above, which were not part of any earlier
  // replace, so only a2 is listed.
  std::vector<DesktopLocalArticleRecord> second{article("a2", "2099-05-01T00:00:00Z")};
  ASSERT_TRUE(replace_local_articles(second, path).has_value());
  EXPECT_EQ(json_list(*list_local_articles(path, 8)), json_list(second));
}

TEST(Articles, MarkdownKeyChecks) {
  ScratchDir dir;
  std::string path = dir.db();
  struct Case {
    std::string key;
    std::string error;
  };
  // Two messages are told apart. Empty keys, absolute paths, steps up with either slash and drive
  // paths are invalid keys, while relative keys outside articles/ or without .md have an invalid
  // format. The key ../x.md breaks both rules and gets the first message, so the path check has to
  // run before the format check.
  const Case cases[] = {
      {"", "invalid markdown key: "},
      {"/etc/passwd", "invalid markdown key: /etc/passwd"},
      {"../x.md", "invalid markdown key: ../x.md"},
      {"notes/a.md", "invalid markdown key format: notes/a.md"},
      {"articles/a.txt", "invalid markdown key format: articles/a.txt"},
      {"articles/a\\..\\b.md", "invalid markdown key: articles/a\\..\\b.md"},
      {"articles/C:\\x.md", "invalid markdown key: articles/C:\\x.md"},
      {"articles/x/../../y.md", "invalid markdown key: articles/x/../../y.md"},
  };
  for (const auto& c : cases) {
    auto r = read_local_article_markdown(c.key, path);
    ASSERT_FALSE(r.has_value()) << c.key;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Articles, MarkdownFromSummaryOrWorkspaceFile) {
  ScratchDir dir;
  std::string path = dir.db();
  auto a = article("a1", "2024-01-01T00:00:00Z");
  // A summary of blanks counts as empty, which sends the read for this key on to the workspace
  // files.
  a.summary = "   ";
  a.markdownKey = "articles/sub/a1.md";
  auto b = article("b1", "2024-01-01T00:00:00Z");
  b.summary = "stored summary";
  b.markdownKey = "articles/b1.md";
  ASSERT_TRUE(replace_local_articles({a, b}, path).has_value());
  auto first_root = dir.path() / "ws1";
  auto second_root = dir.path() / "ws2";
  // The first root stays without the wanted file, so the search has to pass over it and go on to
  // the second.
  std::filesystem::create_directories(first_root);
  std::filesystem::create_directories(second_root / "sub");
  // The articles/ part of the key is not a folder on disk: articles/sub/a1.md is looked up as
  // sub/a1.md below each workspace root.
  std::ofstream(second_root / "sub" / "a1.md") << "# From file\n";
  // The stored summary of b1 comes before any file. If the order of lookup changed, this text
  // would be returned.
  std::ofstream(second_root / "b1.md") << "ignored";
  // Workspaces are inserted by SQL, which works only because the article replace above has already
  // created the tables.
  exec_sql(path,
           "INSERT INTO workspaces (id, name, root_path, created_at, updated_at) VALUES "
           "('w1', 'one', '" +
               first_root.string() + "', 't', 't'), ('w2', 'two', '" + second_root.string() + "', 't', 't')");
  ::testing::internal::CaptureStderr();
  auto fromFile = read_local_article_markdown("articles/sub/a1.md", path);
  std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fromFile.has_value()) << fromFile.error();
  EXPECT_NE(trace.find("[read_local_article_markdown] content is empty in summary field\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[read_local_article_markdown] found 2 workspaces\n"), std::string::npos) << trace;
  // One miss is expected, for the first root. The second root has the file, so it must not add
  // another such line.
  std::size_t missing_lines = 0;
  for (auto at = trace.find("file does not exist"); at != std::string::npos;
       at = trace.find("file does not exist", at + 1)) {
    ++missing_lines;
  }
  EXPECT_EQ(missing_lines, 1u);
  EXPECT_EQ(*fromFile, "# From file\n");
  EXPECT_EQ(*read_local_article_markdown("articles/b1.md", path), "stored summary");
  auto none = read_local_article_markdown("articles/none.md", path);
  EXPECT_EQ(none.error(),
            "markdown content not found for key: articles/none.md (no local file and no summary in database)");
  // A folder that bears the file's name exists but can't be read as a file. The read must stop
  // with the system's error and the full path, and must not report the content as not found.
  std::filesystem::create_directories(first_root / "folder.md");
  auto folder = read_local_article_markdown("articles/folder.md", path);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(),
            "failed to read markdown file " + (first_root / "folder.md").string() + ": Is a directory (os error 21)");
}

TEST(Articles, MarkdownOnAnEmptyDatabaseFailsAtTheWorkspaceQuery) {
  ScratchDir dir;
  // The key is well formed, so it passes the key checks. Looking for a summary in a database
  // without tables raises no error of its own, and the first failure reported is the one from the
  // workspaces table.
  auto r = read_local_article_markdown("articles/a.md", dir.db("fresh.sqlite"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no such table: workspaces");
  // A read leaves no database behind.
  EXPECT_FALSE(std::filesystem::exists(dir.db("fresh.sqlite")));
}

TEST(Annotations, CreateListReplaceRoundTrip) {
  ScratchDir dir;
  std::string path = dir.db();
  // Citations, price and colour are left unset, so the checks below show the defaults that the
  // store fills in.
  AnnotationInput in{"PAPER", "p1", "S1.p2", "selected", "my note"};
  auto made = create_annotation(in, path);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->type, "highlight");
  EXPECT_FALSE(made->isPaid);
  EXPECT_TRUE(made->isUnlocked);
  EXPECT_EQ(made->author, "我");
  EXPECT_EQ(made->syncStatus, "PENDING_PUSH");
  EXPECT_TRUE(made->versionHash.starts_with("ann-"));
  // The version hash must not simply repeat the record's id after its prefix.
  EXPECT_NE(made->versionHash, "ann-" + made->id);
  // The stamps are compared as text, and updatedAt may be the later one. For captures and
  // viewpoints these tests require the two to be equal.
  EXPECT_LE(made->createdAt, made->updatedAt);
  EXPECT_EQ(query_column(path, "SELECT citations_json FROM annotations"), std::vector<std::string>{"[]"});
  EXPECT_EQ(json_list(*list_annotations(path)), json_list(std::vector{*made}));

  AnnotationInput paid = in;
  paid.isPaid = true;
  paid.price = -1;
  paid.highlightColor = "#ff0";
  DesktopLocalRagHitRecord hit{"h1", "PAPER", "t", "snip", "Paper · x"};
  hit.score = 0.5;
  hit.updatedAt = "u";
  paid.citations = std::vector{hit};
  auto second = create_annotation(paid, path);
  ASSERT_TRUE(second.has_value());
  // A paid annotation starts locked, while the unpaid one above was unlocked from the start.
  EXPECT_FALSE(second->isUnlocked);
  EXPECT_NE(second->id, made->id);

  // The copy keeps its id, citation, price and lock and changes only the note and the creation
  // stamp. The full comparison after the replace shows that the given values are stored as they
  // are, with no new stamp or hash.
  auto replacement = *second;
  replacement.note = "rewritten";
  replacement.createdAt = "2020-01-01T00:00:00Z";
  ASSERT_TRUE(replace_annotations({replacement}, path).has_value());
  auto listed = list_annotations(path);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(json_list(*listed), json_list(std::vector{replacement}));
  ASSERT_TRUE(replace_annotations({}, path).has_value());
  EXPECT_EQ(json_list(*list_annotations(path)), "[]");
}

TEST(Viewpoints, CreateListReplaceRoundTrip) {
  ScratchDir dir;
  std::string path = dir.db();
  auto made = create_viewpoint("a view", false, std::nullopt, std::nullopt, std::nullopt, path);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->createdAt, made->updatedAt);
  EXPECT_TRUE(made->versionHash.starts_with("vp-"));
  // SQLite has no boolean storage class, so false is stored as the integer 0.
  EXPECT_EQ(query_int(path, "SELECT is_private FROM viewpoints"), 0);
  // The id, the stamps and the hash differ from run to run, so they are taken from the returned
  // record, while all other text is fixed.
  std::string expected = "[{\"id\":\"" + made->id +
                         "\",\"content\":\"a view\",\"sourceType\":null,\"sourceId\":null,\"citations\":[],"
                         "\"isPrivate\":false,\"createdAt\":\"" +
                         made->createdAt + "\",\"updatedAt\":\"" + made->updatedAt +
                         "\",\"syncStatus\":\"PENDING_PUSH\",\"versionHash\":\"" + made->versionHash + "\"}]";
  EXPECT_EQ(json_list(*list_viewpoints(path)), expected);

  // Both copies share one id. The later one, b, has to win in the table and in the full-text index
  // alike, or a search would find text that is no longer stored.
  DesktopViewpointRecord a = *made, b = *made;
  a.content = "first";
  b.content = "second";
  ASSERT_TRUE(replace_viewpoints({a, b}, path).has_value());
  EXPECT_EQ(json_list(*list_viewpoints(path)), json_list(std::vector{b}));
  EXPECT_EQ(query_column(path, "SELECT content FROM rag_viewpoints_fts"), std::vector<std::string>{"second"});
}

TEST(RowMapping, OlderRowsWithNullTextsStillList) {
  ScratchDir dir;
  std::string path = dir.db();
  // The script fills the file before any store function has opened it, so the readers meet tables
  // that the store did not create.
  exec_sql(path, testing::read_file(std::filesystem::path(ZELTO_FIXTURES_DIR) / "store" / "older-schema.sql"));
  auto papers = list_local_papers(path, 8);
  ASSERT_TRUE(papers.has_value()) << papers.error();
  ASSERT_EQ(papers->size(), 2u);
  EXPECT_EQ(papers->at(0).id, "p-old-2");
  // Fields that always have a value in the record fall back to empty text, an empty list or 0,
  // while optional ones such as the ISBN and the highlight colour stay unset.
  EXPECT_EQ(papers->at(0).abstractText, "");
  EXPECT_TRUE(papers->at(0).authors.empty());
  EXPECT_EQ(papers->at(0).year, 0);
  auto books = list_local_books(path, 8);
  ASSERT_TRUE(books.has_value()) << books.error();
  EXPECT_FALSE(books->at(0).isbn.has_value());
  auto views = list_viewpoints(path);
  ASSERT_TRUE(views.has_value()) << views.error();
  EXPECT_TRUE(views->at(0).isPrivate);
  EXPECT_TRUE(views->at(0).citations.empty());
  auto notes = list_annotations(path);
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_FALSE(notes->at(0).highlightColor.has_value());
  auto articles = list_local_articles(path, 8);
  ASSERT_TRUE(articles.has_value()) << articles.error();
  EXPECT_TRUE(articles->at(0).imageKeys.empty());
}

TEST(RowMapping, NullInTextColumnsReadsAsEmptyText) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // The inserts leave out the paper's title, source address and abstract and the capture's
  // summary. The rows must still list, with these texts empty.
  exec_sql(path,
           "INSERT INTO papers (id, created_at, updated_at, sync_status, version_hash) VALUES "
           "('p', 'c', 'u', 's', 'v');"
           "INSERT INTO local_article_captures (id, title, source_url, created_at, updated_at, "
           "sync_status, version_hash) VALUES ('a', 't', 'u', 'c', 'u', 's', 'v')");
  auto papers = list_local_papers(path, 8);
  ASSERT_TRUE(papers.has_value()) << papers.error();
  EXPECT_EQ(papers->at(0).title, "");
  EXPECT_EQ(papers->at(0).sourceUrl, "");
  EXPECT_EQ(papers->at(0).abstractText, "");
  auto articles = list_local_articles(path, 8);
  ASSERT_TRUE(articles.has_value()) << articles.error();
  EXPECT_EQ(articles->at(0).summary, "");
  // Other storage classes in a text column still fail the row, naming it.
  exec_sql(path, "UPDATE papers SET title = x'05'");
  auto blob = list_local_papers(path, 8);
  ASSERT_FALSE(blob.has_value());
  EXPECT_EQ(blob.error(), "Invalid column type Blob at index: 2, name: title");
}

TEST(RowMapping, JsonListColumnsFallBackToEmpty) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  const std::string good_hit =
      R"({"id":"h","kind":"k","title":"t","snippet":"s","citation":"c","score":1,"updatedAt":"u"})";
  struct Case {
    // This is SQL source text with its own quotes, so that NULL and text values fit into the same
    // statement.
    std::string stored;
    std::size_t citations;
  };
  // A stored list counts whole or not at all. One complete hit reads as 1, but the same hit
  // followed by an incomplete one, or by text after the closing bracket, reads as 0. NULL, other
  // kinds of JSON and broken JSON give an empty list as well and do not fail the row.
  const Case cases[] = {
      {"NULL", 0},
      {"''", 0},
      {"'[]'", 0},
      {"'null'", 0},
      {"'{}'", 0},
      {"'not json'", 0},
      {"'[" + good_hit + "]'", 1},
      {"'[" + good_hit + R"(,{"id":"h2"}]')", 0},
      {"'[" + good_hit + R"(] tail')", 0},
  };
  for (const auto& c : cases) {
    // The 2 stored in is_private checks that a nonzero value other than 1 also reads as true.
    exec_sql(path,
             "DELETE FROM viewpoints; INSERT INTO viewpoints (id, content, citations_json, "
             "is_private, created_at, updated_at, sync_status, version_hash) VALUES ('v', 'c', " +
                 c.stored + ", 2, 't', 't', 's', 'h')");
    auto listed = list_viewpoints(path);
    ASSERT_TRUE(listed.has_value()) << c.stored << ": " << listed.error();
    EXPECT_EQ(listed->at(0).citations.size(), c.citations) << c.stored;
    EXPECT_TRUE(listed->at(0).isPrivate);
  }
  // The number 1 among the authors spoils the whole list, so the valid name before it is dropped
  // too.
  exec_sql(path,
           "INSERT INTO papers (id, title, authors_json, source_url, abstract_text, created_at, "
           "updated_at, sync_status, version_hash) VALUES ('p', 't', '[\"a\", 1]', 'u', 'a', 'c', "
           "'u', 's', 'v')");
  EXPECT_TRUE(list_local_papers(path, 8)->at(0).authors.empty());
}

TEST(RowMapping, WrongStorageClassesNameTheColumn) {
  ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  // An integer column in SQLite keeps 1.5 as a real value, because converting it would lose the
  // fraction. The insert therefore succeeds, and the error comes only when the row is read.
  exec_sql(path,
           "INSERT INTO annotations (id, target_type, target_id, block_id, selected_text, content, "
           "type, price, author_name, created_at, updated_at, sync_status, version_hash, "
           "highlight_color) VALUES ('a', 'PAPER', 'p', 'b', 's', 'c', 'highlight', 1.5, '我', 't', "
           "'t', 's', 'v', x'00')");
  auto r = list_annotations(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Invalid column type Real at index: 11, name: price");
  // Correcting the price and spoiling block_id in one step must move the error to the other
  // column.
  exec_sql(path, "UPDATE annotations SET price = 1, block_id = x'01'");
  EXPECT_EQ(error_of(list_annotations(path)), "Invalid column type Blob at index: 3, name: block_id");
  exec_sql(path, "UPDATE annotations SET block_id = 'b'");
  auto ok = list_annotations(path);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The highlight colour still holds the blob from the insert, yet the row lists: in this optional
  // column a blob reads as unset, while in block_id it is an error.
  EXPECT_FALSE(ok->at(0).highlightColor.has_value());
  // The cast relabels the bytes as text without checking them. The byte ff can't occur in UTF-8,
  // so the row must fail on conversion and not on its storage class.
  exec_sql(path, "UPDATE annotations SET selected_text = CAST(x'ff' AS TEXT)");
  EXPECT_EQ(error_of(list_annotations(path)),
            "Conversion error from type Text at index: 4, invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(IndexStatus, NormalisesAddresses) {
  struct Case {
    std::string in, out;
  };
  // In the first case the blanks, query, fragment and closing slash go and the host is lowered,
  // but the path keeps its capitals. The scheme is left as written, and without a scheme the host
  // keeps its capitals too. An arXiv PDF address turns into its abstract page only when it ends in
  // .pdf.
  const Case cases[] = {
      {" https://Example.ORG/Path/?q=1#frag ", "https://example.org/Path"},
      {"HTTPS://example.org/a", "HTTPS://example.org/a"},
      {"   ", ""},
      {"///", ""},
      {"?only=query", ""},
      {"Example.org/Path/", "Example.org/Path"},
      {"https://arxiv.org/pdf/1706.03762.pdf", "https://arxiv.org/abs/1706.03762"},
      {"https://arxiv.org/pdf/1706.03762", "https://arxiv.org/pdf/1706.03762"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_library_url(c.in), c.out) << c.in;
}

TEST(IndexStatus, CountsMatchesAndTheirAnnotations) {
  ScratchDir dir;
  std::string path = dir.db();
  auto p = paper("p1", "t");
  p.sourceUrl = "https://arxiv.org/abs/1706.03762";
  p.title = "";
  ASSERT_TRUE(replace_local_papers({p}, path).has_value());
  // Setting the paper's title to NULL leaves the clip as the only source for latestTitle. The
  // clip's address ends in a slash and must still match the paper's, so stored addresses have to
  // be normalised as well.
  exec_sql(path,
           "UPDATE papers SET title = NULL;"
           "INSERT INTO extension_clips (id, extension_id, url, page_title, created_at, updated_at, "
           "sync_status, version_hash) VALUES ('c1', 'e', 'https://arxiv.org/abs/1706.03762/', 'Clip title', "
           "'t', 't', 'PENDING_PUSH', 'clip-1');");
  // Three annotations on one paper must give 3 annotations and still 1 paper and 1 clip, so a join
  // that multiplies rows would show in the counts.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(create_annotation({"PAPER", "p1", "b", "s", "n"}, path).has_value());
  }
  // The address asked for is the PDF form with a fragment, which normalises to the abstract
  // address shared by the paper and the clip.
  auto s = lookup_library_index_status(path, "https://arxiv.org/pdf/1706.03762.pdf#x");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->paperCount, 1u);
  EXPECT_EQ(s->clipCount, 1u);
  EXPECT_EQ(s->annotationCount, 3u);
  EXPECT_TRUE(s->archived);
  EXPECT_EQ(s->latestTitle, std::optional<std::string>("Clip title"));
  std::string out;
  library_index_status_to_json(*s, out);
  EXPECT_EQ(out,
            R"({"url":"https://arxiv.org/pdf/1706.03762.pdf#x","normalizedUrl":"https://arxiv.org/abs/1706.03762",)"
            R"("archived":true,"articleCount":0,"paperCount":1,"clipCount":1,"annotationCount":3,)"
            R"("latestTitle":"Clip title"})");
}

TEST(SearchIndexStatus, CountsSourcesAndRecordsRebuilds) {
  ScratchDir dir;
  std::string path = dir.db();
  // Without sources there is nothing to index, so no rebuild is reported: its duration and time
  // stay null.
  auto empty = rag_index_status(path);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(rag_index_status_to_json(*empty),
            R"({"engine":"native-table","sourceCount":0,"vectorCount":0,"embeddingDim":384,)"
            R"("sourceBreakdown":{"viewpoints":0,"annotations":0,"clips":0,"papers":0,"books":0,)"
            R"("articles":0},"rebuildDurationMs":null,"indexedAt":null})");
  ASSERT_TRUE(replace_local_books({book("b1", "t")}, path).has_value());
  ASSERT_TRUE(create_viewpoint("v", true, std::nullopt, std::nullopt, std::nullopt, path).has_value());
  // f1 is counted under articles and makes 3 sources with the book and the viewpoint. f2 is marked
  // deleted and must stay out of the counts and of the full-text table.
  exec_sql(path,
           "INSERT INTO workspace_files (id, workspace_id, relative_path, absolute_path, file_name, "
           "file_kind, index_status, created_at, updated_at) VALUES ('f1', 'w', 'a.md', '/a.md', 'a.md', "
           "'markdown', 'indexed', 't', 't'), ('f2', 'w', 'b.md', '/b.md', 'b.md', 'markdown', 'deleted', 't', 't')");
  // Sources without vectors: the status rebuilds first and reports that rebuild.
  auto s = rag_index_status(path);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->sourceCount, 3u);
  EXPECT_EQ(s->sourceBreakdown.books, 1u);
  EXPECT_EQ(s->sourceBreakdown.viewpoints, 1u);
  EXPECT_EQ(s->sourceBreakdown.articles, 1u);
  EXPECT_TRUE(s->rebuildDurationMs.has_value());
  EXPECT_TRUE(s->indexedAt.has_value() && s->indexedAt->ends_with("Z"));
  EXPECT_EQ(query_column(path, "SELECT file_id FROM rag_workspace_files_fts"), std::vector<std::string>{"f1"});
  // Rebuilding an index that is already filled must record 3 sources again and not add to the
  // earlier count.
  auto rebuilt = rebuild_rag_index(path);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(query_column(path, "SELECT value FROM rag_index_meta WHERE key = 'source_count'"),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace zelto::store
