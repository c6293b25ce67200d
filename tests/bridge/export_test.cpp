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
    // e refers into s, the state that update_shell_state saves, so writing through e is enough.
    // Notion's token and Feishu's webhook are left unset here, which gives the false flags below.
    auto& e = s.preferences.note_export;
    e.joplin.token = "joplin-secret-token";
    e.joplin.enabled = true;
    e.flomo.webhook_url = "https://flomo.test/hook/secret-path";
    e.notion.parent_page_id = "page-1";
    e.image_host.endpoint_url = "https://images.test/put?key=gateway-secret";
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  auto a = authed("GET", "/api/export-config");
  ASSERT_EQ(a.status, 200) << a.body;
  // The raw text of the reply is searched, so a credential would be found under whatever key it
  // stood. The image host's address is hidden as a whole, because its query carries a key.
  EXPECT_EQ(a.body.find("joplin-secret-token"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("secret-path"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("gateway-secret"), std::string::npos) << a.body;
  // The closing quote matters: with it the search does not match endpointUrlSet, which the reply
  // does contain.
  EXPECT_EQ(a.body.find("\"endpointUrl\""), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"token\""), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("\"webhookUrl\""), std::string::npos) << a.body;
  auto j = a.json();
  EXPECT_EQ(j["ok"], base::json::Value(true));
  const auto& s = j["settings"];
  std::vector<std::string> keys;
  for (const auto& m : s.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"defaultTargets", "frontmatterMode", "folderNamingMode", "obsidianInboxFolder",
                                      "joplin", "flomo", "feishu", "notion", "imageHost"}));
  EXPECT_EQ(s.find("joplin")->find("tokenSet")->to_bool(), true);
  EXPECT_EQ(s.find("joplin")->find("enabled")->to_bool(), true);
  EXPECT_EQ(s.find("flomo")->find("webhookUrlSet")->to_bool(), true);
  EXPECT_EQ(s.find("feishu")->find("webhookUrlSet")->to_bool(), false);
  EXPECT_EQ(s.find("notion")->find("tokenSet")->to_bool(), false);
  // The parent page id is not treated as a credential, so it is sent as it is and not as a Set
  // flag.
  EXPECT_EQ(s.find("notion")->find("parentPageId")->as_string(), "page-1");
  EXPECT_EQ(s.find("imageHost")->find("endpointUrlSet")->to_bool(), true);
  EXPECT_EQ(call("GET", "/api/export-config", {}, {{"X-Extension-Id", "x"}}).status, 401);
}

TEST_F(Export, TheLibraryExportsIntoTheExportFolderAsAskedFor) {
  ASSERT_EQ(authed("POST", "/api/clip", R"({"selectedText":"kept"})").status, 200);
  // A target that is left out, null or unknown falls back to markdown-files, and a known one is
  // found after trimming. The array form has one slot, the target.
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
    // fileId is left out of these replies altogether, not sent as null.
    EXPECT_EQ(j.find("fileId"), nullptr);
  }
  // An unknown name is tolerated, a wrong shape is not: a number, a repeated key, a bare string
  // and an array of two for a single slot are each refused.
  for (const char* bad : {R"({"target":1})", R"({"target":"a","target":"b"})", R"("x")", R"([1,2])"}) {
    auto a = authed("POST", "/api/export-notes", bad);
    EXPECT_EQ(a.status, 400) << bad;
  }
  EXPECT_NE(
      authed("POST", "/api/export-notes", R"("x")").json()["message"].as_string().find("struct NotesExportPayload"),
      std::string::npos);
}

// Both paths must treat the same packet alike. unknownKey shows that a field outside the packet is
// ignored, and the answered path is looked up on disk, so naming a file that does not exist fails.
TEST_F(Export, ANotePacketGoesToItsTargetByEitherPath) {
  const std::string packet =
      R"({"packetKind":"clip","title":"Reading notes","markdown":"# Heading\n\nBody text.","tags":["a"],)"
      R"("target":"markdown-files","unknownKey":{"x":1}})";
  for (const char* route : {"/api/export-note-packet", "/api/notes/export-packet"}) {
    auto a = authed("POST", route, packet);
    ASSERT_EQ(a.status, 200) << route << " " << a.body;
    auto j = a.json();
    EXPECT_EQ(j["ok"], base::json::Value(true)) << a.body;
    EXPECT_EQ(j["target"].as_string(), "markdown-files") << a.body;
    const std::string path = j["path"].as_string();
    EXPECT_TRUE(path.starts_with((data_dir() / "exports").string())) << a.body;
    EXPECT_TRUE(fs::exists(path)) << a.body;
  }
}

TEST_F(Export, APacketThatCannotBeExportedSaysWhyAndWritesNothing) {
  // Bodies that do not parse into a packet get 400. A packet that parses but has a title or
  // markdown of nothing but white space gets 500, since that is found only after parsing.
  struct Case {
    std::string body;
    long status;
    std::string message_part;
  } cases[] = {
      {"", 400, ""},
      {R"({"packetKind":"clip","markdown":"m"})", 400, "missing field `title`"},
      {R"({"packetKind":"clip","title":"t","title":"u","markdown":"m"})", 400, "duplicate field `title`"},
      {R"({"packetKind":"clip","title":"t","markdown":"m"} x)", 400, ""},
      {R"({"packetKind":"clip","title":"   ","markdown":"m"})", 500, "note packet title is required"},
      {R"({"packetKind":"clip","title":"t","markdown":" \n\t"})", 500, "note packet markdown is required"},
  };
  for (const auto& c : cases) {
    auto a = authed("POST", "/api/export-note-packet", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " -> " << a.body;
    EXPECT_NE(a.json()["message"].as_string().find(c.message_part), std::string::npos) << a.body;
  }
  // This packet is complete, so the wrong token is the reason for the 401.
  auto refused = call("POST", "/api/notes/export-packet", R"({"packetKind":"c","title":"t","markdown":"m"})",
                      {{"X-Extension-Id", extension_id_}, {"X-Local-Token", "ext_wrong"}});
  EXPECT_EQ(refused.status, 401);
  // The folder may be absent or empty. The exists test has to come first, as is_empty throws for a
  // path that is not there.
  EXPECT_FALSE(fs::exists(data_dir() / "exports") && !fs::is_empty(data_dir() / "exports"));
}

}  // namespace
}  // namespace zelto::bridge::testing
