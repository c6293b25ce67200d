// The export routes over a real shell state and export folder.
#include "base/files.h"
#include "bridge/routes.h"
#include "bridge_fixture.h"
#include "settings/shell_state.h"

namespace zelto::bridge::testing {
namespace {

namespace fs = std::filesystem;
using Export = BridgeTest;

TEST_F(Export, TheConfigSaysWhichCredentialsAreSetAndNeverHandsThemOut) {
  auto saved = settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    auto& e = s.preferences.note_export;
    e.joplin.token = "joplin-secret-token";
    e.joplin.enabled = true;
    e.flomo.webhook_url = "https://flomo.test/hook/secret-path";
    e.notion.parent_page_id = "page-1";
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  auto a = authed("GET", "/api/export-config");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.find("joplin-secret-token"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("secret-path"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"token\""), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"webhookUrl\""), std::string::npos) << a.body;
  auto j = a.json();
  EXPECT_EQ(j["ok"], base::json::Value(true));
  const auto& s = j["settings"];
  std::vector<std::string> keys;
  for (const auto& m : s.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"defaultTargets", "frontmatterMode", "folderNamingMode",
                                            "obsidianInboxFolder", "joplin", "flomo", "feishu", "notion"}));
  EXPECT_EQ(s.find("joplin")->find("tokenSet")->to_bool(), true);
  EXPECT_EQ(s.find("joplin")->find("enabled")->to_bool(), true);
  EXPECT_EQ(s.find("flomo")->find("webhookUrlSet")->to_bool(), true);
  EXPECT_EQ(s.find("feishu")->find("webhookUrlSet")->to_bool(), false);
  EXPECT_EQ(s.find("notion")->find("tokenSet")->to_bool(), false);
  EXPECT_EQ(s.find("notion")->find("parentPageId")->as_string(), "page-1");
  EXPECT_EQ(call("GET", "/api/export-config", {}, {{"X-Extension-Id", "x"}}).status, 401);
}

TEST_F(Export, TheLibraryExportsIntoTheExportFolderAsAskedFor) {
  ASSERT_EQ(authed("POST", "/api/clip", R"({"selectedText":"kept"})").status, 200);
  struct Case {
    std::string body;
    std::string target;
  } cases[] = {{"", "markdown-files"},
               {" \n ", "markdown-files"},
               {R"({"target":"obsidian-vault"})", "obsidian-vault"},
               {R"([" obsidian-vault "])", "obsidian-vault"},
               {R"({"target":null,"other":1})", "markdown-files"},
               {R"({"target":"unknown"})", "markdown-files"}};
  for (const auto& c : cases) {
    auto a = authed("POST", "/api/export-notes", c.body);
    ASSERT_EQ(a.status, 200) << c.body << " -> " << a.body;
    auto j = a.json();
    EXPECT_EQ(j["target"].as_string(), c.target) << c.body;
    EXPECT_TRUE(fs::is_directory(j["path"].as_string())) << a.body;
    EXPECT_TRUE(j["path"].as_string().starts_with((data_dir() / "exports").string())) << a.body;
    EXPECT_EQ(j.find("fileId"), nullptr);
  }
  for (const char* bad : {R"({"target":1})", R"({"target":"a","target":"b"})", R"("x")", R"([1,2])"}) {
    auto a = authed("POST", "/api/export-notes", bad);
    EXPECT_EQ(a.status, 400) << bad;
  }
  EXPECT_NE(
      authed("POST", "/api/export-notes", R"("x")").json()["message"].as_string().find("struct NotesExportPayload"),
      std::string::npos);
}

}  // namespace
}  // namespace zelto::bridge::testing
