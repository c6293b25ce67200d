// The workspace routes through the real server into the store's default database, with the
// window's confirmation answered by the shell's headless host.
#include <filesystem>
#include <fstream>

#include "bridge_fixture.h"
#include "settings/shell_state.h"
#include "shell/headless_host.h"
#include "store/db.h"

namespace zelto::bridge::testing {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// Creating a workspace needs a yes from the desktop window, so the server from the base fixture is
// replaced by one whose application handle leads to a headless host. Tests change the host's
// answer while that server runs.
class Workspaces : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // The host starts out answering yes, so a test has to switch the answer only when it wants a
    // refusal.
    host_ = std::make_shared<shell::HeadlessHost>(shell::HeadlessOptions{{}, {}, {}, true, false});
    BridgeServerOptions options;
    options.app = shell::AppHandle(host_, nullptr);
    restart(options);
  }
  fs::path folder(const std::string& name) const {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }
  // Returns the parsed body whatever the status, so a test expecting a refusal can read its
  // message. The name and path are pasted in unescaped, so neither may hold a quote or backslash.
  Value create(const std::string& name, const fs::path& dir, long status = 200) {
    auto a = authed("POST", "/api/workspaces", R"({"name":")" + name + R"(","rootPath":")" + dir.string() + R"("})");
    EXPECT_EQ(a.status, status) << a.body;
    return a.json();
  }
  // Shared with the application handle, so that an answer set here is the one the running server
  // gets.
  std::shared_ptr<shell::HeadlessHost> host_;
};

// Keeps the keys in the order of the reply, which lets the tests check the order along with the
// names.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  return keys;
}

// The first workspace becomes the active one by itself and the second does not take that over.
TEST_F(Workspaces, ACreatedWorkspaceIsConfirmedInTheWindowFirst) {
  auto first = create("Notes", folder("notes"));
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id", "name", "rootPath", "kind", "isActive", "defaultClipSubdir",
                                                      "defaultAssetSubdir", "status", "lastScanAt", "lastError",
                                                      "createdAt", "updatedAt"}));
  EXPECT_TRUE(first["id"].as_string().starts_with("workspace_"));
  EXPECT_EQ(first["isActive"], Value(true));
  EXPECT_EQ(first["kind"].as_string(), "local-directory");
  EXPECT_EQ(first["status"].as_string(), "available");
  // A null kind falls back to the default just as a missing one does, and the unknown key x is
  // ignored.
  auto second = authed("POST", "/api/workspaces",
                       R"({"name":"Second","rootPath":")" + folder("second").string() + R"(","kind":null,"x":[1]})");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["isActive"], Value(false));
  EXPECT_EQ(second.json()["kind"].as_string(), "local-directory");

  // The user says no: nothing is created.
  host_->set_confirm_answer(false);
  auto declined = create("Third", folder("third"), 403);
  EXPECT_NE(declined["message"].as_string().find("declined"), std::string::npos);
  auto list = authed("GET", "/api/workspaces").json();
  EXPECT_EQ(keys_of(list), (std::vector<std::string>{"ok", "workspaces"}));
  EXPECT_EQ(list["workspaces"].as_array().size(), 2u);
  // The active one first.
  EXPECT_EQ(list["workspaces"].as_array()[0]["id"], first["id"]);
  EXPECT_EQ(authed("GET", "/api/workspaces/active").json()["workspace"]["id"], first["id"]);
}

// With no window to ask, the creation is refused with 403 and not carried out unasked. The message
// differs from the one for a user who declined.
TEST_F(Workspaces, WithoutAWindowToAskACreationIsRefused) {
  restart();  // no application handle
  auto refused = create("Notes", folder("notes"), 403);
  EXPECT_NE(refused["message"].as_string().find("confirmation in the desktop window"), std::string::npos);
  EXPECT_EQ(authed("GET", "/api/workspaces").body, R"({"ok":true,"workspaces":[]})");
}

// A body that does not decode is 400: empty, a misspelt key, null for a required field, a key
// given twice, a wrong type, a second value after the first, an array, and a byte that is not
// UTF-8. Input that decodes but that the operation refuses is 500.
TEST_F(Workspaces, BodiesThatAreNoWorkspaceInputAre400) {
  const std::string dir = folder("x").string();
  for (const std::string& body :
       std::vector<std::string>{"", R"({"name":"n","root_path":")" + dir + R"("})", R"({"name":"n","rootPath":null})",
                                R"({"name":"n","rootPath":"a","name":"m"})", R"({"name":1,"rootPath":"a"})",
                                R"({"name":"n","rootPath":"a"} {})", R"(["n"])", "\xff"}) {
    auto a = authed("POST", "/api/workspaces", body);
    EXPECT_EQ(a.status, 400) << body << " -> " << a.body;
  }
  // The misspelt root_path is not reported as such; the message names the field that was expected
  // and where decoding stopped.
  auto missing = authed("POST", "/api/workspaces", R"({"name":"n","root_path":"x"})").json()["message"].as_string();
  EXPECT_NE(missing.find("rootPath"), std::string::npos) << missing;
  EXPECT_NE(missing.find(" at line 1 column "), std::string::npos) << missing;
  // A blank name passes decoding and is the operation's refusal.
  auto blank = authed("POST", "/api/workspaces", R"({"name":"  ","rootPath":")" + dir + R"("})");
  EXPECT_EQ(blank.status, 500);
  EXPECT_EQ(blank.json()["message"].as_string(), "workspace name is required");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // request names it as a root.
  std::ofstream(root_ / "file.txt") << "x";
  EXPECT_EQ(create("File", root_ / "file.txt", 500)["message"].as_string(), "workspace root must be a directory");
}

// The host answers no from the start, so an update that succeeds was not put to the user. The same
// move is then sent twice, once with each answer, to show that the answer alone decides it.
TEST_F(Workspaces, ARenameIsNotAskedAMoveToAnotherFolderIs) {
  auto w = create("Notes", folder("notes"));
  const std::string id = w["id"].as_string();
  host_->set_confirm_answer(false);
  // The root is the same folder with a slash added. It must not count as a move, or this rename
  // would end in 403.
  auto renamed = authed("PATCH", "/api/workspaces/" + id,
                        R"({"name":"Renamed","rootPath":")" + (root_ / "notes/").string() + R"("})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["name"].as_string(), "Renamed");
  // Fields left out keep their values, so an empty object is a valid update that leaves the name
  // as it was.
  auto kept = authed("PATCH", "/api/workspaces/" + id, "{}");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.json()["name"].as_string(), "Renamed");

  const std::string moved_to = folder("elsewhere").string();
  auto declined = authed("PATCH", "/api/workspaces/" + id, R"({"rootPath":")" + moved_to + R"("})");
  EXPECT_EQ(declined.status, 403) << declined.body;
  // The declined move must leave the stored root as it was, not just report 403.
  EXPECT_EQ(authed("GET", "/api/workspaces/active").json()["workspace"]["rootPath"].as_string(),
            kept.json()["rootPath"].as_string());
  host_->set_confirm_answer(true);
  auto moved = authed("PATCH", "/api/workspaces/" + id, R"({"rootPath":")" + moved_to + R"("})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["rootPath"].as_string(), moved_to);
  // An id the router cuts with its "/" is the operation's to refuse.
  auto unknown = authed("PATCH", "/api/workspaces/x/y", R"({"rootPath":"/tmp"})");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.json()["message"].as_string(), "workspace not found");
}

TEST_F(Workspaces, ActivateAndScanTakeTheIdFromThePathAndIgnoreTheBody) {
  auto a = create("A", folder("a"));
  fs::path b_dir = folder("b");
  std::ofstream(b_dir / "note.md") << "# A note\n\nSome text.\n";
  auto b = create("B", b_dir);
  // B was created second and is therefore not active, which makes the switch visible. The body is
  // not JSON and must not matter.
  auto activated = authed("POST", "/api/workspaces/" + b["id"].as_string() + "/activate", "not json");
  ASSERT_EQ(activated.status, 200) << activated.body;
  EXPECT_EQ(activated.json()["isActive"], Value(true));
  EXPECT_EQ(authed("GET", "/api/workspaces/active").json()["workspace"]["id"], b["id"]);

  auto scanned = authed("POST", "/api/workspaces/" + b["id"].as_string() + "/scan");
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  auto s = scanned.json();
  auto keys = keys_of(s);
  // Stops the test if there are fewer than four keys, as the range built below would otherwise run
  // past the end.
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
            (std::vector<std::string>{"workspace", "indexed", "removed", "conflicts"}));
  // The folder holds the single note written before the workspace was created.
  EXPECT_EQ(s["indexed"].to_u64(), 1u);

  // A folder gone is a scan that says so, not a failure.
  fs::remove_all(root_ / "a");
  auto gone = authed("POST", "/api/workspaces/" + a["id"].as_string() + "/scan");
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.json()["indexed"].to_u64(), 0u);
  EXPECT_EQ(gone.json()["workspace"]["lastError"].as_string(), "workspace is not available");

  // An unknown id and ids with an encoded or a plain slash all reach the operation, so the answer
  // is its 500 and not the router's 404.
  for (const char* path : {"/api/workspaces/nope/activate", "/api/workspaces/a%2Fb/scan", "/api/workspaces/a/b/scan"}) {
    auto unknown = authed("POST", path);
    EXPECT_EQ(unknown.status, 500) << path;
    EXPECT_EQ(unknown.json()["message"].as_string(), "workspace not found") << path;
  }
}

// The shell state is pointed at another database before the first workspace is made. Had the
// routes followed it, the row would be there and the counts at the end would be the other way
// round.
TEST_F(Workspaces, TheRoutesUseTheDefaultDatabaseWhateverTheShellStateNames) {
  auto saved = settings::update_shell_state([&](settings::DesktopShellState& s) -> settings::Status {
    s.storage.db_path = (root_ / "other" / "library.sqlite").string();
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  auto w = create("Notes", folder("notes"));
  EXPECT_EQ(authed("GET", "/api/workspaces").json()["workspaces"].as_array().size(), 1u);
  EXPECT_EQ(authed("GET", "/api/workspaces/active").json()["workspace"]["id"], w["id"]);
  // Counts the rows by opening the file directly, so the result does not depend on the routes
  // under test. A failure gives an empty string, which equals neither expected count.
  auto count = [](const std::string& path) {
    auto db = store::open_store(path);
    EXPECT_TRUE(db) << (db ? "" : db.error());
    if (!db) return std::string();
    auto st = db->prepare("SELECT COUNT(*) FROM workspaces");
    EXPECT_TRUE(st && *st->step());
    return st ? st->column_text(0) : std::string();
  };
  EXPECT_EQ(count(db_path()), "1");
  // The other database must open and have the table, but without a row: the expected result is 0,
  // not an error.
  EXPECT_EQ(count((root_ / "other" / "library.sqlite").string()), "0");
}

}  // namespace
}  // namespace zelto::bridge::testing
