// The export commands through the real dispatcher, and the library's list commands before and
// after an export and restore.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "base/json.h"
#include "export_test_support.h"
#include "tests/app/test_support.h"

namespace zelto::exporting {
namespace {

using app::testing::Call;

// The base fixture's private folders matter here: the commands find the library and settings
// through the environment, not through an argument.
class ExportCommands : public test::ExportTest {
 protected:
  // Sends one command and blocks until its answer arrives. An answer with ok false is not a
  // failure here, since some tests expect one. If none arrives, the failure is recorded and an
  // empty answer is returned, so the caller has something to read.
  app::testing::Answer invoke(const std::string& command, const std::string& args) {
    Call call;
    EXPECT_TRUE(app::handle_invoke(call.invocation(command, args)));
    auto answer = call.wait();
    EXPECT_TRUE(answer) << command;
    return answer ? *answer : app::testing::Answer{};
  }
};

TEST_F(ExportCommands, ExportAndRestoreThroughTheDispatcher) {
  // Forty records stay below the limits of 50 and 100 passed below, so each listing shows its
  // whole kind. Raising the count past 50 would leave some records unchecked.
  test::seed(db_, test::make_library(40));
  const char* lists[][2] = {
      {"list_viewpoints", "{}"},
      {"list_annotations", "{}"},
      {"list_flashcards", R"({"limit":100})"},
      {"list_local_papers", R"({"limit":50})"},
      {"list_local_books", R"({"limit":50})"},
      {"list_local_articles", R"({"limit":50})"},
  };
  std::vector<std::string> before;
  for (auto& l : lists) {
    auto a = invoke(l[0], l[1]);
    ASSERT_TRUE(a.ok) << l[0] << ": " << a.payload;
    // The raw payload is kept, so the later comparison is exact down to order and absent members.
    before.push_back(a.payload);
  }

  auto exported = invoke("desktop_export_markdown",
                         "{\"exportPath\":" + base::json::quoted(exports().string()) + ",\"target\":null}");
  ASSERT_TRUE(exported.ok) << exported.payload;
  auto value = base::json::parse(exported.payload);
  ASSERT_TRUE(value);
  const auto& o = value->as_object();
  // The target was sent as null, so this is the default one.
  EXPECT_EQ(o.find("target")->as_string(), "markdown-files");
  // find gives a null pointer for a key that is absent, which differs from a key holding null.
  EXPECT_EQ(o.find("fileId"), nullptr);
  // The restore reads the path the export reported, not the folder that was asked for.
  const std::string path = o.find("path")->as_string();

  // Without this step an import that did nothing would pass. Three records with "b" ids now stand
  // in the library, so the final comparison holds only if the restore removes them and brings all
  // forty "a" records back.
  test::seed(db_, test::make_library(3, "b"));
  auto restored = invoke("desktop_restore_markdown", "{\"importPath\":" + base::json::quoted(path) + "}");
  ASSERT_TRUE(restored.ok) << restored.payload;
  // The comma after 40 ends the number, so a count such as 400 would not match.
  EXPECT_NE(restored.payload.find("\"restored\":{\"viewpoints\":40,"), std::string::npos) << restored.payload;

  for (std::size_t i = 0; i < std::size(lists); ++i) {
    auto a = invoke(lists[i][0], lists[i][1]);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.payload, before[i]) << lists[i][0];
  }
}

TEST_F(ExportCommands, ArgumentsAndErrors) {
  // A missing argument and one of the wrong type are refused while the arguments are read, with
  // the argument named. Only the start of that text is checked.
  auto missing = invoke("desktop_restore_markdown", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.payload.starts_with("invalid args `importPath`")) << missing.payload;
  // A blank path is a valid string, so it gets past the argument check and is refused by the
  // command with its own text.
  auto blank = invoke("desktop_restore_markdown", R"({"importPath":"  "})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.payload, "import_path is required");
  auto wrong = invoke("desktop_export_markdown", R"({"exportPath":5})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.payload.starts_with("invalid args `exportPath`")) << wrong.payload;
}

// The poster, listing and target commands answer through the dispatcher with their records.
TEST_F(ExportCommands, PosterAndTargetCommands) {
  const std::string path = base::json::quoted(exports().string());
  // The packet made here is what the listing below finds, so the order of the two calls matters.
  // The null cloudShareUrl is accepted.
  auto made = invoke(
      "desktop_export_poster_packet",
      "{\"exportPath\":" + path +
          R"(,"title":"T","quote":"Q","sourceLine":"S","curatorLabel":"C","themeId":"amber-note",)"
          R"("shareUrl":"https://s.example/","desktopUrl":"zeltoria://x","cloudShareUrl":null,"qrSvg":"<svg/>"})");
  ASSERT_TRUE(made.ok) << made.payload;
  EXPECT_TRUE(made.payload.starts_with(R"({"ok":true,"message":"海报导出包已完成。","path":")")) << made.payload;
  auto listed = invoke("desktop_list_poster_exports", "{\"exportPath\":" + path + "}");
  ASSERT_TRUE(listed.ok) << listed.payload;
  // The id is built from the title in lower case: "T" gives "poster-export-t".
  EXPECT_TRUE(listed.payload.starts_with(R"([{"id":"poster-export-t","title":"T","quotePreview":"Q",)"))
      << listed.payload;
  // Only the path is sent; of the absent arguments, the title is the one reported.
  auto missing = invoke("desktop_export_poster_packet", "{\"exportPath\":" + path + "}");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.payload.starts_with("invalid args `title`")) << missing.payload;

  // The note services are switched off by default: each answers at once, without a request.
  auto health = invoke("desktop_check_note_target_health", R"({"target":"joplin"})");
  // The command succeeds and the bad health stands inside its record, as with the test send below.
  // The two listing commands further down have no such record and fail as commands.
  ASSERT_TRUE(health.ok) << health.payload;
  EXPECT_TRUE(health.payload.starts_with(
      R"({"ok":false,"message":"Joplin Clipper 当前未启用。","target":"joplin","reachable":false,"checkedAt":")"))
      << health.payload;
  auto test_send = invoke("desktop_send_note_target_test", R"({"target":"feishu"})");
  ASSERT_TRUE(test_send.ok) << test_send.payload;
  EXPECT_NE(test_send.payload.find(R"("ok":false)"), std::string::npos) << test_send.payload;
  // The target has no default here, unlike in the Markdown export.
  auto no_target = invoke("desktop_send_note_target_test", "{}");
  EXPECT_FALSE(no_target.ok);
  auto notebooks = invoke("desktop_list_joplin_notebooks", "{}");
  EXPECT_FALSE(notebooks.ok);
  EXPECT_EQ(notebooks.payload, "Joplin Clipper 当前未启用。");
  auto pages = invoke("desktop_list_notion_pages", "{}");
  EXPECT_FALSE(pages.ok);
  EXPECT_EQ(pages.payload, "Notion API 当前未启用。");
}

}  // namespace
}  // namespace zelto::exporting
