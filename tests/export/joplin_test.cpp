// The Joplin Web Clipper client against a loopback double that speaks the clipper's protocol:
// /ping, notes, folders, tag search, create and attach, with the token in the query.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/url.h"
#include "export/joplin.h"
#include "export/note_packet_export.h"
#include "export/service_http.h"
#include "export_test_support.h"
#include "loopback_double.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::LoopbackDouble;
using test::reply;
using test::slurp;

// The plus, slash and space each change under form encoding, so a token put into the query
// unencoded would not match.
constexpr std::string_view kToken = "joplin+secret/tok en";

// The clipper as the Part describes it. Tags already known: "lib" (id tag-lib) and "LIB/AI".
struct Clipper {
  // The handler reads these members at each request, so a test can change a status or the folders
  // between two calls on the same server.
  int notes_status = 200;
  int attach_status = 200;
  // The tree covers three nested levels, an empty title (f3), an entry without an id that has a
  // child, and an entry with no title and a numeric parent (f4).
  std::string folders = R"({"items":[{"id":"f1","title":"Work","children":[{"id":"f2","title":"Papers",
    "parent_id":"f1","children":[{"id":"f3","title":"","parent_id":"f2"}]},{"title":"no id","children":[{"id":"lost"}]}]},
    {"id":"f4","parent_id":7}]})";
  int created_tags = 0;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the values
  // the handler reads exist for as long as the server does. The handler holds this object's
  // address, so a Clipper must stay where it was made.
  LoopbackDouble server{[this](const base::http::ServerRequest& r) {
    auto split = base::url::split_target(r.target);
    std::string path(split.path);
    // The ping is answered before the token check, because the client sends it without a token.
    if (path == "/ping") return reply(200, "JoplinClipperServer\n");
    // A query that cannot be parsed counts as empty, so it ends in the 403 below.
    auto query = base::url::parse_query(split.query).value_or(decltype(base::url::parse_query(""))::value_type{});
    bool token = false;
    std::string search;
    for (const auto& [k, v] : query) {
      // The comparison is with the decoded value, so it checks the client's encoding as well as
      // the token.
      if (k == "token") token = v == kToken;
      if (k == "query") search = v;
    }
    if (!token) return reply(403, R"({"error":"Invalid token"})");
    if (path == "/notes" && r.method == "GET") return reply(notes_status, R"({"items":[]})");
    if (path == "/notes") return reply(notes_status, R"({"id":"note-1","title":"x"})");
    if (path == "/folders") return reply(200, folders);
    if (path == "/search") {
      if (search == "lib") return reply(200, R"({"items":[{"id":"tag-lib","title":"lib"}]})");
      // The answer differs from the search in case, as a search that ignores case may return. The
      // client must compare titles itself and not take the first hit.
      if (search == "lib/ai") return reply(200, R"({"items":[{"id":"tag-upper","title":"LIB/AI"}]})");
      return reply(200, R"({"items":[],"has_more":false})");
    }
    // The number grows before it is used, so the first new tag is "tag-new-1", and a test can tell
    // which tag an attach refers to.
    if (path == "/tags") return reply(200, R"({"id":"tag-new-)" + std::to_string(++created_tags) + R"("})");
    if (path.starts_with("/tags/")) return reply(attach_status, "{}");
    return reply(404, "");
  }};
};

// The trailing slashes and the blanks around the prefix are there to be trimmed; the expected
// requests and files contain neither.
settings::DesktopNoteExportSettings joplin_settings(const std::string& base) {
  settings::DesktopNoteExportSettings s;
  s.joplin.enabled = true;
  s.joplin.base_url = base + "///";
  s.joplin.token = std::string(kToken);
  s.joplin.tag_prefix = " lib ";
  s.joplin.parent_id = "nb-1";
  return s;
}

NotePacketExportPayload paper_packet() {
  NotePacketExportPayload p;
  p.packet_kind = "paper";
  p.title = "Attention";
  p.markdown = "# Body\n\ntext";
  // Trimming leaves "ml", "ai", "ml" and an empty tag, of which two are kept: "ai" and "ml".
  p.tags = {" ml ", " ai ", "ml", "  "};
  p.source_url = "https://arxiv.org/abs/1706.03762";
  p.source_label = "arXiv";
  return p;
}

class JoplinClient : public test::ExportTest {
 protected:
  void SetUp() override {
    // The base must run first: it sets root_, from which the packet folder is built.
    test::ExportTest::SetUp();
    folder_ = root_ / "packet";
    fs::create_directories(folder_);
  }
  fs::path folder_;
};

TEST(JoplinTags, PrefixKindAndTrimmedTagsSortedOnce) {
  auto p = paper_packet();
  // The prefix is a tag of its own and also stands before each other name. The packet kind "paper"
  // joins the packet's own tags, which gives four names in sorted order.
  EXPECT_EQ(joplin_tag_names(p, "lib"), (std::vector<std::string>{"lib", "lib/ai", "lib/ml", "lib/paper"}));
  // A blank prefix adds neither a tag nor a slash.
  EXPECT_EQ(joplin_tag_names(p, " \t"), (std::vector<std::string>{"ai", "ml", "paper"}));
  EXPECT_EQ(joplin_note_body(p, "rich", "lib"),
            "---\npacketKind: paper\nsourceUrl: https://arxiv.org/abs/1706.03762\nsourceLabel: arXiv\n"
            "tags: lib, lib/ai, lib/ml, lib/paper\n---\n\n# Body\n\ntext");
  EXPECT_EQ(joplin_note_body(p, "minimal", ""), "---\ntitle: Attention\ntags: ai, ml, paper\n---\n\n# Body\n\ntext");
  // The mode is matched by exact case: "Rich" is no known mode, so the body goes out without front
  // matter.
  EXPECT_EQ(joplin_note_body(p, "Rich", "lib"), "# Body\n\ntext");
}

TEST_F(JoplinClient, SendCreatesTheNoteFindsOrMakesEachTagAndAttachesIt) {
  Clipper c;
  auto s = joplin_settings(c.server.base_url());
  s.frontmatter_mode = "rich";
  ASSERT_TRUE(send_joplin_packet(folder_, paper_packet(), s));

  const std::string q = "token=joplin%2Bsecret%2Ftok+en";
  // The whole conversation in order: a ping, the note, then the tags in sorted order. "lib" is
  // found and takes two requests, a search and an attach. The other three are also created and
  // take three each, so 2 + 2 + 9 = 13. The note comes first because each attach needs its id.
  const std::vector<std::string> expected = {
      "GET /ping",
      "POST /notes?" + q,
      "GET /search?query=lib&type=tag&fields=id%2Ctitle&limit=20&" + q,
      "POST /tags/tag-lib/notes?" + q,
      "GET /search?query=lib%2Fai&type=tag&fields=id%2Ctitle&limit=20&" + q,
      "POST /tags?" + q,  // "LIB/AI" differs in case: a new tag
      "POST /tags/tag-new-1/notes?" + q,
      "GET /search?query=lib%2Fml&type=tag&fields=id%2Ctitle&limit=20&" + q,
      "POST /tags?" + q,
      "POST /tags/tag-new-2/notes?" + q,
      "GET /search?query=lib%2Fpaper&type=tag&fields=id%2Ctitle&limit=20&" + q,
      "POST /tags?" + q,
      "POST /tags/tag-new-3/notes?" + q,
  };
  // Comparing the full list also rules out extra or repeated requests.
  EXPECT_EQ(c.server.targets(), expected);
  auto seen = c.server.seen();
  for (const auto& r : seen) EXPECT_EQ(r.header("Connection"), "close") << r.target;
  // The indexes follow the list above: 1 creates the note, 3 attaches "lib" and 5 creates
  // "lib/ai".
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body,
            R"({"body":"---\npacketKind: paper\nsourceUrl: https://arxiv.org/abs/1706.03762\nsourceLabel: arXiv\n)"
            R"(tags: lib, lib/ai, lib/ml, lib/paper\n---\n\n# Body\n\ntext","parent_id":"nb-1",)"
            R"("source_application":"Zeltoria-desktop","source_url":"https://arxiv.org/abs/1706.03762",)"
            R"("title":"Attention"})");
  EXPECT_EQ(seen[5].body, R"({"title":"lib/ai"})");
  EXPECT_EQ(seen[3].body, R"({"id":"note-1"})");

  const std::string base = c.server.base_url();
  // The base URL is written in its trimmed form, without the three slashes from the settings.
  EXPECT_EQ(slurp(folder_ / "joplin-note.json"), "{\n  \"baseUrl\": \"" + base +
                                                     "\",\n  \"noteId\": \"note-1\",\n  \"packetKind\": \"paper\",\n"
                                                     "  \"target\": \"joplin\",\n  \"title\": \"Attention\"\n}");
  EXPECT_EQ(slurp(folder_ / "README.md"),
            "# Zeltoria -> Joplin\n\n- 标题：Attention\n- Note ID：note-1\n- Base URL：" + base + "\n");
  EXPECT_TRUE(fs::exists(folder_ / "packet.json"));
  // "secret" is the middle of the token and has no character that encoding changes, so this finds
  // the token in plain and in encoded form.
  for (const char* f : {"joplin-note.json", "README.md", "packet.json"})
    EXPECT_EQ(slurp(folder_ / f).find("secret"), std::string::npos) << f;
}

TEST_F(JoplinClient, BlankParentAndAbsentSourceSendNull) {
  Clipper c;
  auto s = joplin_settings(c.server.base_url());
  // A blank notebook id must go out as null, not as an id made of blanks.
  s.joplin.parent_id = "  ";
  s.frontmatter_mode = "off";
  auto p = paper_packet();
  p.source_url.reset();
  p.tags.clear();
  ASSERT_TRUE(send_joplin_packet(folder_, p, s));
  EXPECT_EQ(c.server.seen()[1].body,
            R"({"body":"# Body\n\ntext","parent_id":null,"source_application":"Zeltoria-desktop",)"
            R"("source_url":null,"title":"Attention"})");
}

TEST_F(JoplinClient, AFailingStepEndsTheSendWithItsTextAndWritesNothing) {
  Clipper c;
  // The note is created before the first attach fails, so this is a send that stops half way.
  c.attach_status = 500;
  auto s = joplin_settings(c.server.base_url());
  auto r = send_joplin_packet(folder_, paper_packet(), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Joplin tag attach failed: HTTP 500 Internal Server Error");
  // The folder is still empty because the packet's files are written only after the requests have
  // succeeded.
  EXPECT_TRUE(fs::is_empty(folder_));
  std::size_t creates = 0;
  // Attach requests start with "POST /tags/", so their "/notes" ending is not counted.
  for (const auto& t : c.server.targets()) creates += t.starts_with("POST /notes");
  EXPECT_EQ(creates, 1u);  // nothing is repeated: one note, even though the send failed

  // Attaching would still fail too, but the send now ends earlier, at the note, and reports that
  // step.
  c.notes_status = 401;
  EXPECT_EQ(send_joplin_packet(folder_, paper_packet(), s).error(), "Joplin note create failed: HTTP 401 Unauthorized");

  auto off = s;
  off.joplin.enabled = false;
  EXPECT_EQ(send_joplin_packet(folder_, paper_packet(), off).error(),
            "Joplin 目标当前未启用，请先在桌面设置中打开 Joplin Clipper。");
  auto no_token = s;
  // A token of blanks is treated as missing.
  no_token.joplin.token = " ";
  EXPECT_EQ(send_joplin_packet(folder_, paper_packet(), no_token).error(),
            "Joplin token 为空，请先在桌面设置中填写 Joplin Clipper Token。");
}

TEST_F(JoplinClient, HealthCheck) {
  Clipper c;
  auto s = joplin_settings(c.server.base_url());
  auto h = check_joplin_health(s);
  EXPECT_TRUE(h.ok);
  EXPECT_TRUE(h.reachable);
  EXPECT_EQ(h.message, "Joplin Clipper 已联通。");
  EXPECT_EQ(h.detail, c.server.base_url());
  EXPECT_EQ(h.target, "joplin");
  EXPECT_TRUE(h.checked_at);
  // The last request reads a single note with the token. The ping alone would not do, since it
  // answers without one.
  EXPECT_EQ(c.server.targets().back(), "GET /notes?fields=id&limit=1&token=joplin%2Bsecret%2Ftok+en");

  c.notes_status = 503;
  h = check_joplin_health(s);
  EXPECT_FALSE(h.ok);
  // The server did answer, yet reachable is false: an error status counts the same as no
  // connection.
  EXPECT_FALSE(h.reachable);
  EXPECT_EQ(h.message, "Joplin Clipper 校验失败：HTTP 503 Service Unavailable");
  EXPECT_EQ(h.detail, c.server.base_url());

  s.joplin.token = "";
  h = check_joplin_health(s);
  EXPECT_EQ(h.message, "Joplin Clipper Token 为空。");
  // With no token there is no detail, although the base URL is still set.
  EXPECT_EQ(h.detail, std::nullopt);
  // The token is still empty here, so the text shows that the enabled switch is checked first.
  s.joplin.enabled = false;
  EXPECT_EQ(check_joplin_health(s).message, "Joplin Clipper 当前未启用。");
}

TEST_F(JoplinClient, NotebooksFromNestedChildren) {
  Clipper c;
  auto s = joplin_settings(c.server.base_url());
  auto list = list_joplin_notebooks(s);
  ASSERT_TRUE(list) << list.error();
  // Children follow their parent, with paths joined by slashes. An empty title stays empty, so
  // f3's path ends in a slash, while a missing one becomes "Untitled". The numeric parent of f4
  // gives null. The entry without an id is left out together with its child "lost".
  EXPECT_EQ(joplin_notebooks_to_json(*list),
            R"([{"id":"f1","title":"Work","parentId":null,"path":"Work","depth":0},)"
            R"({"id":"f2","title":"Papers","parentId":"f1","path":"Work/Papers","depth":1},)"
            R"({"id":"f3","title":"","parentId":"f2","path":"Work/Papers/","depth":2},)"
            R"({"id":"f4","title":"Untitled","parentId":null,"path":"Untitled","depth":0}])");
  EXPECT_EQ(c.server.targets().back(), "GET /folders?fields=id%2Cparent_id%2Ctitle&token=joplin%2Bsecret%2Ftok+en");

  // A bare array is accepted as well as an object with items. An object without items, next, is an
  // empty list, and only text that is not JSON is an error.
  c.folders = R"([{"id":"a","title":"A"}])";
  EXPECT_EQ(joplin_notebooks_to_json(*list_joplin_notebooks(s)),
            R"([{"id":"a","title":"A","parentId":null,"path":"A","depth":0}])");
  c.folders = R"({"has_more":false})";
  EXPECT_TRUE(list_joplin_notebooks(s)->empty());
  c.folders = "not json";
  EXPECT_FALSE(list_joplin_notebooks(s));
}

TEST_F(JoplinClient, ThroughThePacketExport) {
  Clipper c;
  // The export reads its settings from the saved shell state, which the fixture has placed in this
  // test's own data folder.
  ASSERT_TRUE(settings::update_shell_state([&](settings::DesktopShellState& st) -> settings::Status {
    st.preferences.note_export.joplin = joplin_settings(c.server.base_url()).joplin;
    return {};
  }));
  // The blanks around the target name are trimmed before it is matched.
  auto r = export_note_packet(exports(), std::string(" joplin "), paper_packet());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "joplin");
  EXPECT_EQ(r->target_label, "Joplin");
  EXPECT_TRUE(fs::exists(fs::path(r->path) / "joplin-note.json"));
}

// Nothing of the test machine listens on the clipper's ports 41184-41194, so a candidate that
// does not answer the clipper's word leaves detection with its fixed text.
TEST(JoplinDetection, OnlyTheClipperWordCounts) {
  // Both values are captured by reference and declared before the server, so they outlive it and
  // can be changed between calls.
  std::string word = "JoplinClipperServer\n";
  int status = 200;
  LoopbackDouble ping([&](const base::http::ServerRequest&) { return reply(status, word); });
  // The result is the trimmed address. The newline after the clipper's word does not matter.
  EXPECT_EQ(detect_joplin_clipper(" " + ping.base_url() + "// "), ping.base_url());
  const std::string none = "未检测到 Joplin Clipper 服务，请确认 Joplin 已启动且启用了 Web Clipper。";
  word = "SomethingElse";
  EXPECT_EQ(detect_joplin_clipper(ping.base_url()).error(), none);
  word = "JoplinClipperServer";
  // The right word with an error status does not count either.
  status = 500;
  EXPECT_EQ(detect_joplin_clipper(ping.base_url()).error(), none);
  // Three detections and three pings: the given address is asked once per detection, and the
  // token-bearing endpoints are not touched.
  EXPECT_EQ(ping.targets(), (std::vector<std::string>(3, "GET /ping")));
}

TEST(ServiceHttp, TokensNeverTravelInTheClearOffThisMachineNorShowInErrors) {
  // Plain http may reach only loopback addresses (checked on the resolved address), and no
  // redirect is followed; https may go anywhere.
  auto r = service_request("GET", "http://192.0.2.1:9/notes?token=abc123");
  EXPECT_FALSE(r.follow_redirects);
  ASSERT_TRUE(r.allow_address);
  // The second argument lists the secrets to hide in an error text.
  auto refused = service_fetch(r, {"abc123"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("abc123"), std::string::npos) << refused.error();
  // No address check is set for https, which may reach any host.
  EXPECT_FALSE(service_request("GET", "https://api.example.com/x").allow_address);

  // The query is cut from the address up to the next space, and the rest of the message stays.
  EXPECT_EQ(masked_error("Failed to connect to http://h:1/notes?token=abc123&x=1 after 3 ms", {}),
            "Failed to connect to http://h:1/notes after 3 ms");
  // Secrets are also replaced outside an address. The empty entry must be skipped, since an empty
  // text matches at every position.
  EXPECT_EQ(masked_error("bad abc123 and abc123", {"abc123", ""}), "bad *** and ***");
  // A question mark that is not part of an address is left alone.
  EXPECT_EQ(masked_error("what? nothing", {}), "what? nothing");
  // Space becomes a plus, and only "*", "-", "." and "_" stay among the signs here; the tilde is
  // encoded, unlike in common percent-encoding.
  EXPECT_EQ(form_encode("a b+c/d,e*-._~"), "a+b%2Bc%2Fd%2Ce*-._%7E");
}

}  // namespace
}  // namespace zelto::exporting
