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

class ExportCommands : public test::ExportTest {
 protected:
  app::testing::Answer invoke(const std::string& command, const std::string& args) {
    Call call;
    EXPECT_TRUE(app::handle_invoke(call.invocation(command, args)));
    auto answer = call.wait();
    EXPECT_TRUE(answer) << command;
    return answer ? *answer : app::testing::Answer{};
  }
};

TEST_F(ExportCommands, ExportAndRestoreThroughTheDispatcher) {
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
    before.push_back(a.payload);
  }

  auto exported = invoke("desktop_export_markdown",
                         "{\"exportPath\":" + base::json::quoted(exports().string()) + ",\"target\":null}");
  ASSERT_TRUE(exported.ok) << exported.payload;
  auto value = base::json::parse(exported.payload);
  ASSERT_TRUE(value);
  const auto& o = value->as_object();
  EXPECT_EQ(o.find("target")->as_string(), "markdown-files");
  EXPECT_EQ(o.find("fileId"), nullptr);
  const std::string path = o.find("path")->as_string();

  test::seed(db_, test::make_library(3, "b"));
  auto restored = invoke("desktop_restore_markdown", "{\"importPath\":" + base::json::quoted(path) + "}");
  ASSERT_TRUE(restored.ok) << restored.payload;
  EXPECT_NE(restored.payload.find("\"restored\":{\"viewpoints\":40,"), std::string::npos) << restored.payload;

  for (std::size_t i = 0; i < std::size(lists); ++i) {
    auto a = invoke(lists[i][0], lists[i][1]);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.payload, before[i]) << lists[i][0];
  }
}

TEST_F(ExportCommands, ArgumentsAndErrors) {
  auto missing = invoke("desktop_restore_markdown", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.payload.starts_with("invalid args `importPath`")) << missing.payload;
  auto blank = invoke("desktop_restore_markdown", R"({"importPath":"  "})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.payload, "import_path is required");
  auto wrong = invoke("desktop_export_markdown", R"({"exportPath":5})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.payload.starts_with("invalid args `exportPath`")) << wrong.payload;
}

}  // namespace
}  // namespace zelto::exporting
