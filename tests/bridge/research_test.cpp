// The research routes under /api/workspaces/{id}/ and the two summaries, through the real server
// into the store's default database and a real workspace folder.
#include <filesystem>

#include "bridge/registry.h"
#include "bridge_fixture.h"
#include "shell/headless_host.h"

namespace zelto::bridge::testing {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// Keys come back in the order the object holds them, so comparing against a list pins the order as
// well as the set: the same keys in another order fail.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  return keys;
}

// Walks the whole value depth first and stops at the first object whose keys are out of order.
// Scalars, empty objects and empty arrays pass, and so would two equal neighbouring keys, since
// std::is_sorted rejects only a descending pair.
bool sorted_keys(const Value& v) {
  if (v.is_object()) {
    auto keys = keys_of(v);
    if (!std::is_sorted(keys.begin(), keys.end())) return false;
    for (const auto& m : v.as_object())
      if (!sorted_keys(m.value)) return false;
  }
  // An array's own order is left alone; only the objects inside it are checked.
  if (v.is_array())
    for (const auto& e : v.as_array())
      if (!sorted_keys(e)) return false;
  return true;
}

// Gives each case a running server and one workspace made over HTTP, whose id every path built by
// at() depends on.
class Research : public BridgeTest {
 protected:
  // The base set-up runs first because the server, root_ and the authorised calls come from it.
  // The server is then restarted with a headless host as its application handle before the
  // workspace is asked for. If the assertion below fails, gtest does not run the test body, so no
  // case goes on with an empty ws_.
  void SetUp() override {
    BridgeTest::SetUp();
    auto host = std::make_shared<shell::HeadlessHost>(shell::HeadlessOptions{{}, {}, {}, true, false});
    BridgeServerOptions options;
    options.app = shell::AppHandle(host, nullptr);
    restart(options);
    // The folder is made before the request names it as rootPath. The path is pasted into the JSON
    // without escaping, so root_ must contain no quote or backslash.
    fs::create_directories(root_ / "ws");
    auto w =
        authed("POST", "/api/workspaces", R"({"name":"Research","rootPath":")" + (root_ / "ws").string() + R"("})");
    ASSERT_EQ(w.status, 200) << w.body;
    ws_ = w.json()["id"].as_string();
  }
  // With ws_ "w1", at("page-context") gives "/api/workspaces/w1/page-context". The action may hold
  // further slashes, as the export paths below do.
  std::string at(std::string_view action) const { return "/api/workspaces/" + ws_ + "/" + std::string(action); }
  std::string ws_;
};

// Covers the stored defaults, the repeat of a capture, the choice of destination and the bodies
// that are refused, all from one snapshot text.
TEST_F(Research, APageContextIsStoredOncePerUrlAndDestination) {
  // Kept as text so it can be spliced into several bodies. The blank title must become "Untitled
  // page", the absent canonicalUrl null, the absent imageUrls an empty array, and "four" a
  // contentTextLength of 4.
  const std::string snapshot =
      R"({"url":"https://site.test/a","title":"  ","pageKind":"article","extractor":"readability",)"
      R"("extractedAt":"2026-01-01T00:00:00Z","contentText":"four","description":"About a"})";
  auto a = authed("POST", at("page-context"), R"({"snapshot":)" + snapshot + R"(,"destination":"inbox"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Checked on the raw text, because the order in which the server wrote the keys is part of what
  // is expected.
  EXPECT_TRUE(a.body.starts_with(R"({"context":{)")) << a.body;
  auto j = a.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"context", "entityId", "ok"}));
  EXPECT_TRUE(sorted_keys(j)) << a.body;
  auto c = j["context"];
  EXPECT_EQ(j["entityId"], c["id"]);
  EXPECT_EQ(c["status"].as_string(), "inbox");
  EXPECT_EQ(c["title"].as_string(), "Untitled page");
  EXPECT_TRUE(c["canonicalUrl"].is_null());
  EXPECT_EQ(c["workspaceId"].as_string(), ws_);
  EXPECT_EQ(c["metadata"]["contentTextLength"].to_u64(), 4u);
  EXPECT_EQ(c["metadata"]["imageUrls"], Value::array());

  // The same URL and destination again must give back the first record: the same id, and a
  // createdAt that has not moved.
  auto again = authed("POST", at("page-context"), R"({"snapshot":)" + snapshot + R"(,"destination":"inbox"})");
  EXPECT_EQ(again.json()["entityId"], j["entityId"]);
  EXPECT_EQ(again.json()["context"]["createdAt"], c["createdAt"]);
  // The match on destination is exact. "Reader" with a capital and the unknown "archive" are still
  // answered with 200 but filed under "inbox". A null sessionId is accepted too.
  for (auto [sent, stored] : {std::pair{"reader", "reader"}, std::pair{"session", "session"},
                              std::pair{"Reader", "inbox"}, std::pair{"archive", "inbox"}}) {
    auto other = authed("POST", at("page-context"),
                        R"({"snapshot":)" + snapshot + R"(,"destination":")" + sent + R"(","sessionId":null})");
    ASSERT_EQ(other.status, 200) << other.body;
    EXPECT_EQ(other.json()["context"]["status"].as_string(), stored) << sent;
  }

  // In order: an empty body, no destination, a snapshot lacking required fields, a null imageUrls,
  // and text after the closing brace. For the fourth, substr drops the snapshot's final brace so
  // one more field fits in. Its destination "x" is not what refuses it, as unknown destinations
  // are accepted above; a null list is refused where an absent one becomes [].
  for (const std::string& bad : std::vector<std::string>{
           "", R"({"snapshot":)" + snapshot + "}", R"({"snapshot":{"url":"u"},"destination":"inbox"})",
           R"({"snapshot":)" + snapshot.substr(0, snapshot.size() - 1) + R"(,"imageUrls":null},"destination":"x"})",
           R"({"snapshot":)" + snapshot + R"(,"destination":"inbox"} [])"}) {
    auto refused = authed("POST", at("page-context"), bad);
    EXPECT_EQ(refused.status, 400) << bad << " -> " << refused.body;
  }
  // The message must name the field and give a position; the column number is left open so the
  // snapshot text can change.
  auto missing = authed("POST", at("page-context"), R"({"snapshot":)" + snapshot + "}").json()["message"].as_string();
  EXPECT_NE(missing.find("missing field `destination`"), std::string::npos) << missing;
  EXPECT_NE(missing.find(" at line 1 column "), std::string::npos) << missing;
}

TEST_F(Research, AGraphEdgeLinksTheNodeToThePageOnceForEachKind) {
  // edgeKind is left out to get the default "supports", and the unknown field "other" must not
  // cause a refusal.
  const std::string body = R"({"targetNodeId":"node-1","url":"https://site.test/g","title":"G","other":[1,2]})";
  auto a = authed("POST", at("graph-edge"), body);
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = a.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"edge", "entityId", "ok"}));
  EXPECT_TRUE(sorted_keys(j)) << a.body;
  auto e = j["edge"];
  EXPECT_EQ(e["edgeKind"].as_string(), "supports");
  EXPECT_EQ(e["sourceNodeId"].as_string(), "node-1");
  EXPECT_EQ(e["createdBy"].as_string(), "extension");
  EXPECT_EQ(e["status"].as_string(), "confirmed");
  EXPECT_TRUE(e["evidence"]["selectedText"].is_null());
  // Repeating the same node, URL and kind finds the existing edge rather than adding one.
  EXPECT_EQ(authed("POST", at("graph-edge"), body).json()["entityId"], j["entityId"]);
  // An empty edgeKind counts as given: it is stored as "" and not replaced by "supports". As the
  // kind is part of what tells edges apart, this one has a different id.
  auto empty_kind = authed("POST", at("graph-edge"),
                           R"({"targetNodeId":"node-1","url":"https://site.test/g","title":"G","edgeKind":""})");
  ASSERT_EQ(empty_kind.status, 200) << empty_kind.body;
  EXPECT_EQ(empty_kind.json()["edge"]["edgeKind"].as_string(), "");
  EXPECT_NE(empty_kind.json()["entityId"], j["entityId"]);
  auto missing = authed("POST", at("graph-edge"), R"({"targetNodeId":"n","url":"u"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.json()["message"].as_string().find("`title`"), std::string::npos);
  // Authorisation comes before the body.
  EXPECT_EQ(call("POST", at("graph-edge"), "{{{", {{"X-Extension-Id", "someone"}, {"X-Local-Token", "t"}}).status, 401);
}

// The body names the workspace "elsewhere", yet the task must land in the one from the path.
TEST_F(Research, AResearchTaskIsTheExtensionsInThePathsWorkspace) {
  auto a = authed("POST", at("research-task"), R"({"taskKind":"read","title":"Read it","workspaceId":"elsewhere"})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = a.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"entityId", "ok", "task"}));
  auto t = j["task"];
  // The full key list is pinned, so a field added to or dropped from the task fails here; unset
  // ones such as detail are sent as null, not omitted.
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"blockId", "createdAt", "detail", "dossierId", "dueAt", "id",
                                                  "priority", "sourceId", "sourceType", "status", "taskKind", "title",
                                                  "updatedAt", "workspaceFileId", "workspaceId"}));
  EXPECT_TRUE(t["id"].as_string().starts_with("wtask_"));
  EXPECT_EQ(j["entityId"], t["id"]);
  EXPECT_EQ(t["workspaceId"].as_string(), ws_);
  EXPECT_EQ(t["status"].as_string(), "todo");
  EXPECT_EQ(t["priority"].to_i64(), 2);
  EXPECT_TRUE(t["detail"].is_null());
  // A negative priority is stored as sent, neither clamped nor replaced by the default of 2.
  EXPECT_EQ(authed("POST", at("research-task"), R"({"taskKind":"k","title":"t","priority":-3})")
                .json()["task"]["priority"]
                .to_i64(),
            -3);
  // A priority must be a whole number that fits: 1.5, the string "1" and a 20-digit value beyond
  // 64 bits are all refused. The last body shows that workspaceId is type-checked even though its
  // value is overridden by the path.
  for (const char* bad :
       {"", "{}", R"({"taskKind":"k","title":"t","priority":1.5})", R"({"taskKind":"k","title":"t","priority":"1"})",
        R"({"taskKind":"k","title":"t","priority":99999999999999999999})",
        R"({"taskKind":"k","title":"t","workspaceId":5})"}) {
    EXPECT_EQ(authed("POST", at("research-task"), bad).status, 400) << bad;
  }
  // Both required fields are absent here, and the message names taskKind.
  EXPECT_NE(authed("POST", at("research-task"), "{}").json()["message"].as_string().find("`taskKind`"),
            std::string::npos);
}

TEST_F(Research, AnAudioTrackReadsTheSelectionOrThePageAndIsQueuedOnce) {
  // A selection of only spaces and a line break counts as none, so the page text is read. Without
  // a URL, sourceId falls back to "extension-page" and relativePath is null.
  auto page = authed("POST", at("audio-track"), R"({"title":"T","text":"page text","selectedText":"  \n"})");
  ASSERT_EQ(page.status, 200) << page.body;
  auto p = page.json();
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"entityId", "ok", "track"}));
  EXPECT_TRUE(sorted_keys(p));
  EXPECT_EQ(p["track"]["text"].as_string(), "page text");
  // The type does not tell which text was used: this track holds the page text, while the one
  // below holds the selection and is expected as EXTENSION_PAGE_CONTEXT.
  EXPECT_EQ(p["track"]["sourceType"].as_string(), "EXTENSION_SELECTION");
  EXPECT_EQ(p["track"]["sourceId"].as_string(), "extension-page");
  EXPECT_TRUE(p["track"]["relativePath"].is_null());
  EXPECT_EQ(p["track"]["status"].as_string(), "queued");

  const std::string sel = R"({"title":"T","text":"page","selectedText":"  the passage ","url":"https://s.test/a"})";
  auto s = authed("POST", at("audio-track"), sel).json();
  // Trimming decides only whether the selection is blank; the stored text keeps its outer spaces.
  EXPECT_EQ(s["track"]["text"].as_string(), "  the passage ");
  EXPECT_EQ(s["track"]["sourceType"].as_string(), "EXTENSION_PAGE_CONTEXT");
  EXPECT_EQ(s["track"]["sourceId"].as_string(), "https://s.test/a");
  EXPECT_EQ(s["track"]["relativePath"].as_string(), "https://s.test/a");
  EXPECT_EQ(authed("POST", at("audio-track"), sel).json()["entityId"], s["entityId"]);
  // An empty sourceId that was sent is kept, and the URL does not stand in for it as it does when
  // the field is absent.
  auto own = authed("POST", at("audio-track"), R"({"sourceId":"","title":"T","text":"x","url":"u"})").json();
  EXPECT_EQ(own["track"]["sourceId"].as_string(), "");
  // The text field is required even when a selection is sent, and an array of values is not taken
  // in place of an object.
  for (const char* bad : {R"({"text":"x"})", R"({"title":"T","selectedText":"x"})", R"(["T","x"])"})
    EXPECT_EQ(authed("POST", at("audio-track"), bad).status, 400) << bad;
}

TEST_F(Research, ASessionGathersItsItemsAndExportsToADossierThatTakesEvidence) {
  // The metadata is sent with b before a to show that the reply sorts keys inside free-form values
  // as well. The second item's null payload is allowed.
  auto created = authed(
      "POST", at("research-session"),
      R"({"title":"Deep dive","summary":"What we found","metadata":{"b":1,"a":[1,2]},)"
      R"("items":[{"itemKind":"page","title":"Page A","payload":{"url":"https://a.test","selectedText":"line1\nline2"}},)"
      R"({"itemKind":"note","title":"Note B","payload":null}]})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto c = created.json();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"entityId", "ok", "session"}));
  EXPECT_TRUE(sorted_keys(c)) << created.body;
  const std::string sid = c["entityId"].as_string();
  EXPECT_TRUE(sid.starts_with("ersession_"));
  EXPECT_EQ(c["session"]["status"].as_string(), "active");
  EXPECT_NE(created.body.find(R"("metadata":{"a":[1,2],"b":1})"), std::string::npos) << created.body;
  // A null metadata becomes an empty object, whereas the null items list just below is refused. An
  // item must also carry a payload key, even if its value is null.
  auto plain = authed("POST", at("research-session"), R"({"title":"Plain","metadata":null})").json();
  EXPECT_EQ(plain["session"]["metadata"], Value::object());
  for (const char* bad :
       {R"({"title":"t","items":null})", R"({"title":"t","items":[{"itemKind":"k","title":"t"}]})", R"({"items":[]})"})
    EXPECT_EQ(authed("POST", at("research-session"), bad).status, 400) << bad;

  // The export takes everything from the path, so a body that is not JSON does no harm.
  auto exported = authed("POST", at("research-session/" + sid + "/export-dossier"), "not json");
  ASSERT_EQ(exported.status, 200) << exported.body;
  auto d = exported.json();
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"dossier", "entityId", "ok"}));
  EXPECT_TRUE(sorted_keys(d));
  auto dossier = d["dossier"];
  EXPECT_EQ(d["entityId"], dossier["id"]);
  EXPECT_EQ(dossier["title"].as_string(), "Research Session · Deep dive");
  const std::string md = dossier["markdown"].as_string();
  EXPECT_NE(md.find("## Summary"), std::string::npos) << md;
  EXPECT_NE(md.find("## Session Sources"), std::string::npos) << md;
  EXPECT_NE(md.find("## Evidence Inbox"), std::string::npos) << md;
  ASSERT_TRUE(dossier["relativePath"].is_string());
  // relativePath is relative to the workspace folder, and the dossier must really have been
  // written there.
  EXPECT_TRUE(fs::exists(root_ / "ws" / dossier["relativePath"].as_string())) << dossier["relativePath"].as_string();
  // Exporting is not idempotent: each of these two calls makes its own dossier with a new id.
  auto second = authed("POST", at("research-session/" + sid + "/export-dossier")).json();
  EXPECT_NE(second["entityId"], d["entityId"]);
  // The session is looked up together with the workspace in the path, so a valid id under another
  // workspace finds no row and is answered with 500, not 404.
  auto nowhere = authed("POST", "/api/workspaces/other/research-session/" + sid + "/export-dossier");
  EXPECT_EQ(nowhere.status, 500);
  EXPECT_EQ(nowhere.json()["message"].as_string(), "Query returned no rows");

  // A session id holding "/" is cut to the final "/export-dossier".
  ASSERT_EQ(authed("POST", at("research-session"), R"({"id":"s/1","title":"Slash"})").status, 200);
  EXPECT_EQ(authed("POST", at("research-session/s/1/export-dossier")).status, 200);
  // The path answers POST only; a GET on it is an unknown route.
  EXPECT_EQ(authed("GET", at("research-session/s/1/export-dossier")).status, 404);

  const std::string did = dossier["id"].as_string();
  // A null note and the unknown field "tags" must both be tolerated.
  auto ev = authed("POST", at("dossier-evidence"),
                   R"({"dossierId":")" + did +
                       R"(","url":"https://e.test","title":"E","selectedText":"quoted",)"
                       R"("note":null,"tags":["skipped"]})");
  ASSERT_EQ(ev.status, 200) << ev.body;
  auto e = ev.json();
  EXPECT_EQ(keys_of(e), (std::vector<std::string>{"dossier", "entityId", "ok"}));
  EXPECT_EQ(e["entityId"].as_string(), did);
  const std::string after = e["dossier"]["markdown"].as_string();
  EXPECT_NE(after.find("- **E** · https://e.test"), std::string::npos) << after;
  EXPECT_TRUE(after.ends_with("\n\n")) << after;
  // First and last occurrence are the same, so the evidence went under the heading the export had
  // already written and no second one was added.
  EXPECT_EQ(after.find("## Evidence Inbox"), after.rfind("## Evidence Inbox"));
  auto foreign = authed("POST", "/api/workspaces/other/dossier-evidence",
                        R"({"dossierId":")" + did + R"(","url":"u","title":"t"})");
  EXPECT_EQ(foreign.status, 500);
  EXPECT_EQ(foreign.json()["message"].as_string(), "Query returned no rows");
  // A missing title, a null url, and a url given twice: a repeated key is refused, not settled by
  // taking one of the values.
  for (const std::string& bad :
       std::vector<std::string>{R"({"dossierId":"d","url":"u"})", R"({"dossierId":"d","url":null,"title":"t"})",
                                R"({"dossierId":"d","url":"u","title":"t","url":"v"})"})
    EXPECT_EQ(authed("POST", at("dossier-evidence"), bad).status, 400) << bad;
}

TEST_F(Research, TheSummariesCountWhatTheActiveWorkspaceHolds) {
  // Before anything is added: the active workspace and nothing to count.
  auto empty = authed("GET", "/api/workspaces/intelligence-summary");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json()["workspaceId"].as_string(), ws_);
  EXPECT_EQ(empty.json()["taskTotalCount"].to_u64(), 0u);

  for (const char* status : {"todo", "doing", "blocked", "done", "Todo"})
    ASSERT_EQ(
        authed("POST", at("research-task"), std::string(R"({"taskKind":"k","title":"t","status":")") + status + R"("})")
            .status,
        200);
  const std::string snapshot = R"({"url":"https://site.test/s","title":"S","pageKind":"article","extractor":"x",)"
                               R"("extractedAt":"now","description":"Summary S"})";
  ASSERT_EQ(authed("POST", at("page-context"), R"({"snapshot":)" + snapshot + R"(,"destination":"inbox"})").status,
            200);
  // One export gives exactly the one recent dossier expected below.
  auto session = authed("POST", at("research-session"), R"({"title":"Sum"})").json()["entityId"].as_string();
  ASSERT_EQ(authed("POST", at("research-session/" + session + "/export-dossier")).status, 200);

  auto research = authed("GET", "/api/workspaces/active/research-summary");
  ASSERT_EQ(research.status, 200) << research.body;
  auto r = research.json();
  // Unlike the replies checked with sorted_keys, the summaries keep a fixed order that is not
  // alphabetical, so this list must not be sorted.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"ok", "workspaceId", "workspaceName", "inboxNewCount", "qaOpenCount",
                                                  "qaErrorCount", "taskOpenCount", "taskTotalCount", "recentDossiers",
                                                  "graphHints"}));
  EXPECT_EQ(r["workspaceId"].as_string(), ws_);
  EXPECT_EQ(r["workspaceName"].as_string(), "Research");
  EXPECT_EQ(r["taskOpenCount"].to_u64(), 3u);
  EXPECT_EQ(r["taskTotalCount"].to_u64(), 5u);
  EXPECT_GE(r["inboxNewCount"].to_u64(), 1u);
  ASSERT_EQ(r["recentDossiers"].as_array().size(), 1u);
  EXPECT_EQ(keys_of(r["recentDossiers"].as_array()[0]), (std::vector<std::string>{"id", "title", "updatedAt"}));
  // Hints of other kinds may be present; it is enough that one of them comes from the captured
  // page.
  bool page_node = false;
  for (auto n : r["graphHints"].as_array()) {
    EXPECT_EQ(keys_of(n), (std::vector<std::string>{"id", "nodeKind", "title", "summary"}));
    page_node |= n["nodeKind"].as_string() == "extension_page";
  }
  EXPECT_TRUE(page_node) << research.body;

  auto intel = authed("GET", "/api/workspaces/intelligence-summary").json();
  EXPECT_EQ(keys_of(intel),
            (std::vector<std::string>{"ok", "workspaceId", "inboxNewCount", "inboxTotalCount", "qaOpenCount",
                                      "qaErrorCount", "taskOpenCount", "taskTotalCount", "inbox", "qaIssues"}));
  EXPECT_EQ(intel["taskTotalCount"].to_u64(), 5u);
  // The total and the length of the list are compared with each other, so no exact number of inbox
  // entries is assumed.
  EXPECT_EQ(intel["inboxTotalCount"].to_u64(), intel["inbox"].as_array().size());
  // Sent without the extension's headers, the request is malformed and gets 400; unknown
  // credentials get 401, as in the graph edge case.
  EXPECT_EQ(call("GET", "/api/workspaces/active/research-summary").status, 400);
}

TEST_F(Research, WithNoActiveWorkspaceTheSummariesAreEmpty) {
  // A data folder of its own with no workspace at all.
  ::setenv("XDG_DATA_HOME", (root_ / "fresh").c_str(), 1);
  // The new data folder knows no extensions, so the fixture's must be authorised again and its
  // token replaced before the next call. The server keeps running throughout, so the empty answers
  // also show that it follows the changed folder.
  auto entry = authorize_extension(extension_id_);
  ASSERT_TRUE(entry) << entry.error();
  token_ = entry->token;
  // The whole body is compared, which pins the key order and the empty forms: null for the
  // workspace, 0 for counts and [] for lists, still with ok true and not an error.
  EXPECT_EQ(authed("GET", "/api/workspaces/active/research-summary").body,
            R"({"ok":true,"workspaceId":null,"workspaceName":null,"inboxNewCount":0,"qaOpenCount":0,)"
            R"("qaErrorCount":0,"taskOpenCount":0,"taskTotalCount":0,"recentDossiers":[],"graphHints":[]})");
  EXPECT_EQ(authed("GET", "/api/workspaces/intelligence-summary").body,
            R"({"ok":true,"workspaceId":null,"inboxNewCount":0,"inboxTotalCount":0,"qaOpenCount":0,)"
            R"("qaErrorCount":0,"taskOpenCount":0,"taskTotalCount":0,"inbox":[],"qaIssues":[]})");
}

}  // namespace
}  // namespace zelto::bridge::testing
