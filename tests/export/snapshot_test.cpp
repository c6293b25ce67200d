/*
 * Turns a snapshot into JSON text and reads it back, checking that the records survive the trip,
 * that credentials do not, and that malformed text is refused with a telling message. Reading
 * answers in two ways: the returned snapshot has defaults where the text was silent, and
 * SnapshotPresence tells which top-level keys the text really held. A caller needs both to tell an
 * empty list from an absent one.
 */
#include <gtest/gtest.h>

#include "export/snapshot.h"
#include "export_test_support.h"

namespace zelto::exporting {
namespace {

TEST(Snapshot, WriteReadBackIsTheSameRecord) {
  auto lib = test::make_library(7);
  DesktopExportSnapshot s;
  s.preferences.theme_mode = "dark";
  s.preferences.feature_model_overrides = {{"summary", "cloud"}};
  s.viewpoints = lib.viewpoints;
  s.annotations = lib.annotations;
  s.flashcards = lib.flashcards;
  s.papers = lib.papers;
  s.books = lib.books;
  s.articles = lib.articles;
  std::string text = export_snapshot_to_json(s);
  // The language was never set above, so this prefix pins the default as well as the key order and
  // the two-space indent.
  EXPECT_TRUE(text.starts_with("{\n  \"preferences\": {\n    \"language\": \"zh-CN\",")) << text.substr(0, 80);
  EXPECT_NE(text.back(), '\n');
  SnapshotPresence seen;
  auto back = export_snapshot_from_json_text(text, &seen);
  // Stops the test here, since the lines below dereference back; the streamed error is evaluated
  // only when the check fails.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->preferences.theme_mode, "dark");
  EXPECT_EQ(back->preferences.feature_model_overrides, s.preferences.feature_model_overrides);
  EXPECT_EQ(back->viewpoints, s.viewpoints);
  EXPECT_EQ(back->annotations, s.annotations);
  EXPECT_EQ(back->flashcards, s.flashcards);
  EXPECT_EQ(back->papers, s.papers);
  EXPECT_EQ(back->books, s.books);
  EXPECT_EQ(back->articles, s.articles);
  EXPECT_TRUE(seen.preferences && seen.viewpoints && seen.articles);
}

TEST(Snapshot, EmptyLibraryHasSixEmptyArrays) {
  std::string text = export_snapshot_to_json(DesktopExportSnapshot{});
  for (const char* k : {"viewpoints", "annotations", "flashcards", "papers", "books", "articles"})
    EXPECT_NE(text.find(std::string("\"") + k + "\": []"), std::string::npos) << k;
}

TEST(Snapshot, CredentialsNeverLeaveInTheExport) {
  DesktopExportSnapshot s;
  s.preferences.note_export.joplin.token = "joplin-secret-token";
  s.preferences.note_export.notion.token = "secret_notion";
  s.preferences.note_export.flomo.webhook_url = "https://flomoapp.com/iwh/abc/def/";
  s.preferences.note_export.feishu.webhook_url = "https://open.feishu.cn/open-apis/bot/v2/hook/xyz";
  std::string text = export_snapshot_to_json(s);
  for (const char* secret : {"joplin-secret-token", "secret_notion", "iwh/abc", "hook/xyz"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The key stays in the text with a mask as its value, so a reader still finds the field.
  EXPECT_NE(text.find("\"token\": \"********\""), std::string::npos);
}

TEST(Snapshot, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"viewpoints":[]})", ""},
      {R"({"other":{"deep":[[[1]]]},"books":[]})", ""},
      {R"({"papers":[],"papers":[]})", "duplicate field `papers` at line 1 column 21"},
      {R"([{},[],[],[],[],[],[],[]])", "trailing characters"},
      {R"([])", ""},
      {R"("text")", "invalid type: string \"text\", expected struct DesktopExportSnapshot"},
      {R"({"viewpoints":[{"id":5}]})", "invalid type: integer `5`"},
      {R"({"preferences":null})", "invalid type: null"},
      {"{\n  \"preferences\": {\"themeMode\": 3}}", "at line 2 column"},
      {R"({} x)", "trailing characters"},
  };
  // Columns count from 1 and point at the end of the repeated key: in the duplicate case the
  // second "papers" opens at column 14 and its closing quote is column 21. The array form is read
  // by position, so eight elements are one more than the seven fields.
  for (const auto& c : cases) {
    SnapshotPresence seen;
    auto r = export_snapshot_from_json_text(c.text, &seen);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    }
  }
  // A fresh record, so no flag can be left over from the cases above.
  SnapshotPresence seen;
  auto only = export_snapshot_from_json_text(R"({"viewpoints":[]})", &seen);
  ASSERT_TRUE(only);
  EXPECT_TRUE(seen.viewpoints);
  EXPECT_FALSE(seen.preferences || seen.annotations || seen.flashcards || seen.papers || seen.books || seen.articles);
  EXPECT_EQ(only->preferences.language, "zh-CN");
}

}  // namespace
}  // namespace zelto::exporting
