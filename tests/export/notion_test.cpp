// The Notion client against a loopback double of the API (its base pointed at 127.0.0.1
// through ZELTO_NOTION_API_BASE): headers, bodies, the error texts of refused replies, the page
// list and the result files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/json.h"
#include "export/note_packet_export.h"
#include "export/notion.h"
#include "export_test_support.h"
#include "loopback_double.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::LoopbackDouble;
using test::reply;
using test::slurp;

// The reply is built from status and body at the moment a request arrives, so a test changes the
// next answer by assigning to them between calls. Both are declared before the server, because its
// callback reads them and they have to outlive it. The callback also captures this, so the object
// must not be moved.
struct Api {
  int status = 200;
  std::string body = R"({"object":"page","id":"page-123"})";
  LoopbackDouble server{[this](const base::http::ServerRequest&) { return reply(status, body); }};
};

// The token and page ID are padded on purpose: the tests can then tell where the client trims them
// and where it passes them on unchanged.
settings::DesktopNoteExportSettings notion_settings() {
  settings::DesktopNoteExportSettings s;
  s.notion.enabled = true;
  s.notion.token = "  secret_ntn_token \t";
  s.notion.parent_page_id = " parent-1 ";
  return s;
}

NotePacketExportPayload packet(std::string title, std::string markdown) {
  NotePacketExportPayload p;
  p.packet_kind = "clip";
  p.title = std::move(title);
  p.markdown = std::move(markdown);
  // A marker text that should not turn up in a request. SendCutsToTheLimitsAndRecordsThePage
  // searches the body for it.
  p.tags = {"never-sent-tag"};
  return p;
}

// The member at the end of a path of keys (the test fails when one is missing).
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  // Walks by pointer because a reference cannot be moved to the next level. The result refers into
  // v, so the parsed document has to stay alive while it is used.
  const json::Value* cur = &v;
  for (auto k : keys) {
    cur = cur->find(k);
    // GoogleTest catches the exception and fails the test with the missing key in its message.
    if (!cur) throw std::runtime_error("missing " + std::string(k));
  }
  return *cur;
}

// Takes the first run of a rich text array, which must not be empty.
std::string text_content(const json::Value& rich) { return at(rich.as_array()[0], {"text", "content"}).as_string(); }

class NotionClient : public test::ExportTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since folder_ is built from root_. The API base is then
    // set with a trailing slash, and the targets expected below, such as /v1/users/me, show that
    // it does not lead to a double slash.
    test::ExportTest::SetUp();
    folder_ = root_ / "packet";
    fs::create_directories(folder_);
    ::setenv("ZELTO_NOTION_API_BASE", (api_.server.base_url() + "/v1/").c_str(), 1);
  }
  // The variable is removed so that a later test in this process does not send requests to a
  // server that is gone.
  void TearDown() override {
    ::unsetenv("ZELTO_NOTION_API_BASE");
    test::ExportTest::TearDown();
  }
  // GoogleTest builds a new fixture for each test, so every test starts with the default reply and
  // an empty request list.
  Api api_;
  fs::path folder_;
};

TEST_F(NotionClient, HealthCheckSendsTheTrimmedTokenInTheFourHeaders) {
  auto h = check_notion_health(notion_settings());
  EXPECT_TRUE(h.ok);
  EXPECT_TRUE(h.reachable);
  EXPECT_EQ(h.message, "Notion API 已联通。");
  // The health result repeats the page ID with its spaces, although the token in the header is
  // trimmed.
  EXPECT_EQ(h.detail, " parent-1 ");
  auto seen = api_.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/users/me");
  // Collects just these four headers in the order they were sent, so others the HTTP client adds
  // do not matter. A header sent twice would appear twice and fail the comparison.
  std::vector<std::string> ours;
  for (const auto& hd : seen[0].headers)
    for (const char* n : {"Authorization", "Notion-Version", "Content-Type", "Connection"})
      if (hd.name == n) ours.push_back(hd.name + ": " + hd.value);
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: Bearer secret_ntn_token", "Notion-Version: 2026-03-11",
                                            "Content-Type: application/json", "Connection: close"}));

  // For a refused token the message is a fixed text followed directly by the API's own message.
  api_.status = 401;
  api_.body = R"({"object":"error","message":"API token is invalid."})";
  h = check_notion_health(notion_settings());
  EXPECT_FALSE(h.ok);
  EXPECT_EQ(h.message, "Notion token 无效或已过期。API token is invalid.");
  EXPECT_EQ(h.detail, " parent-1 ");

  // From here each step breaks one more setting and leaves the earlier one broken. The message
  // changes each time, which fixes the order of the checks: enabled first, then the token, then
  // the parent page.
  auto s = notion_settings();
  s.notion.parent_page_id = "  ";
  const auto before = api_.server.seen().size();
  h = check_notion_health(s);
  EXPECT_EQ(h.message, "Notion Parent Page ID 为空。");
  EXPECT_EQ(h.detail, std::nullopt);
  EXPECT_EQ(api_.server.seen().size(), before);  // no request
  s.notion.token = " ";
  EXPECT_EQ(check_notion_health(s).message, "Notion Integration Token 为空。");
  s.notion.enabled = false;
  EXPECT_EQ(check_notion_health(s).message, "Notion API 当前未启用。");
}

TEST(NotionErrors, ByStatus) {
  // 403 and 404 have texts of their own that do not mention the operation, while the other
  // statuses here name it along with the code and its reason phrase. The API's message is added
  // only when the body is JSON and the message is a string: "<html>" and the number 7 add nothing,
  // and the space before them remains. 555 has no standard phrase, so a placeholder takes its
  // place.
  struct Case {
    long status;
    std::string body, op, text;
  } cases[] = {
      {403, R"({"message":"no"})", "page create",
       "Notion integration 没有访问权限，或目标 page 还未共享给该 integration。no"},
      {404, "", "page search", "Notion parent page 不存在，或当前 integration 无法访问该 page。"},
      {500, "<html>", "page create", "Notion page create 失败：HTTP 500 Internal Server Error "},
      {429, R"({"message":7})", "page search", "Notion page search 失败：HTTP 429 Too Many Requests "},
      {555, R"({"message":"m"})", "health check", "Notion health check 失败：HTTP 555 <unknown status code> m"},
  };
  for (const auto& c : cases) {
    base::http::Response r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(notion_error_message(r, c.op), c.text) << c.status;
  }
}

TEST_F(NotionClient, PageListKeepsTheReplyOrder) {
  // The list needs no parent page.
  auto s = notion_settings();
  s.notion.parent_page_id = "";
  // The entries cover the incomplete replies. The one without an ID is skipped. An empty title
  // array gives "Untitled Page", and so does a blank title, even though p3 has text under "Name":
  // only the property called "title" is read. Absent URLs and times become null.
  api_.body = R"({"results":[
      {"id":"p1","url":"https://notion.so/p1","last_edited_time":"2026-01-02T00:00:00.000Z",
       "properties":{"title":{"title":[{"plain_text":"First"}]}}},
      {"object":"page","url":"https://notion.so/no-id"},
      {"id":"p2","properties":{"title":{"title":[]}}},
      {"id":"p3","properties":{"Name":{"title":[{"plain_text":"elsewhere"}]},"title":{"title":[{"plain_text":"  "}]}}}
    ],"has_more":true})";
  auto list = list_notion_pages(s);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(notion_pages_to_json(*list),
            R"([{"id":"p1","title":"First","url":"https://notion.so/p1","lastEditedAt":"2026-01-02T00:00:00.000Z"},)"
            R"({"id":"p2","title":"Untitled Page","url":null,"lastEditedAt":null},)"
            R"({"id":"p3","title":"Untitled Page","url":null,"lastEditedAt":null}])");
  auto seen = api_.server.seen();
  // The reply said has_more, yet there is a single request: the list is limited to the first page
  // of 20.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/search");
  EXPECT_EQ(seen[0].body, R"({"filter":{"property":"object","value":"page"},"page_size":20,)"
                          R"("sort":{"direction":"descending","timestamp":"last_edited_time"}})");

  // A successful reply without results is an empty list, not an error.
  api_.body = R"({"object":"list"})";
  EXPECT_TRUE(list_notion_pages(s)->empty());
  api_.status = 401;
  api_.body = R"({"message":"bad"})";
  EXPECT_EQ(list_notion_pages(s).error(), "Notion token 无效或已过期。bad");
}

TEST_F(NotionClient, SendCutsToTheLimitsAndRecordsThePage) {
  std::string md;
  // Each round adds one padded line and two blank ones. Blank lines are dropped and the rest
  // trimmed, so with the long line put in front there are 26 paragraphs to send, more than the 20
  // that fit.
  for (int i = 1; i <= 25; ++i) md += "  line " + std::to_string(i) + "  \n\n \t\n";
  md = std::string(2000, 'x') + "\n" + md;
  std::string title;
  // The character takes three bytes in UTF-8, so a limit counted in bytes would cut the title at a
  // different place than one counted in characters.
  for (int i = 0; i < 200; ++i) title += "标";
  ASSERT_TRUE(send_notion_packet(folder_, packet(title, md), notion_settings()));

  auto seen = api_.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/pages");
  auto body = json::parse(seen[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(seen[0].body.find("never-sent-tag"), std::string::npos);
  const auto& children = (*body)["children"].as_array();
  ASSERT_EQ(children.size(), 20u);
  EXPECT_EQ(text_content(at(children[0], {"paragraph", "rich_text"})), std::string(1800, 'x'));
  EXPECT_EQ(text_content(at(children[1], {"paragraph", "rich_text"})), "line 1");
  EXPECT_EQ(text_content(at(children[19], {"paragraph", "rich_text"})), "line 19");
  EXPECT_EQ(
      json::write(children[1]),
      R"({"object":"block","paragraph":{"rich_text":[{"text":{"content":"line 1"},"type":"text"}]},"type":"paragraph"})");
  // The request carries the trimmed page ID, while the files written below keep it with its
  // spaces.
  EXPECT_EQ(json::write((*body)["parent"]), R"({"page_id":"parent-1","type":"page_id"})");
  const std::string sent_title = text_content((*body)["properties"]["title"]["title"]);
  // 180 characters of three bytes each make 540 bytes. Only the request is shortened:
  // notion-page.json and the README record the full title.
  EXPECT_EQ(sent_title, title.substr(0, 180 * 3));

  EXPECT_EQ(slurp(folder_ / "notion-page.json"),
            "{\n  \"packetKind\": \"clip\",\n  \"pageId\": \"page-123\",\n"
            "  \"parentPageId\": \" parent-1 \",\n  \"target\": \"notion\",\n"
            "  \"title\": \"" +
                title + "\"\n}");
  EXPECT_EQ(slurp(folder_ / "README.md"),
            "# Zeltoria -> Notion\n\n- 标题：" + title + "\n- Page ID：page-123\n- Parent Page ID： parent-1 \n");
  for (const char* f : {"notion-page.json", "README.md", "packet.json"})
    EXPECT_EQ(slurp(folder_ / f).find("secret_ntn"), std::string::npos) << f;
}

TEST_F(NotionClient, SendFailures) {
  auto blank = packet("T", " \n\t");
  // A reply with status 200 can still fail, because without an ID there is no page to record.
  api_.body = R"({"object":"page"})";
  EXPECT_EQ(send_notion_packet(folder_, blank, notion_settings()).error(), "Notion page create response missing id");
  // Blank text is accepted at this level and sent as an empty list of children. The check for
  // missing text belongs to export_note_packet.
  EXPECT_EQ(json::write((*json::parse(api_.server.seen()[0].body))["children"]), "[]");
  api_.status = 500;
  api_.body = "oops";
  EXPECT_EQ(send_notion_packet(folder_, blank, notion_settings()).error(),
            "Notion page create 失败：HTTP 500 Internal Server Error ");
  // Neither failure left a file, so nothing is written until a page has been created.
  EXPECT_TRUE(fs::is_empty(folder_));

  // The same order of checks as in the health test, with longer texts that say what to fill in.
  // The request count taken here must not change, since all three calls stop before the network.
  auto s = notion_settings();
  s.notion.parent_page_id = "";
  const auto before = api_.server.seen().size();
  EXPECT_EQ(send_notion_packet(folder_, blank, s).error(),
            "Notion Parent Page ID 为空，请先在桌面设置中填写 Parent Page ID。");
  s.notion.token = "";
  EXPECT_EQ(send_notion_packet(folder_, blank, s).error(),
            "Notion Integration Token 为空，请先在桌面设置中填写 Token。");
  s.notion.enabled = false;
  EXPECT_EQ(send_notion_packet(folder_, blank, s).error(), "Notion API 当前未启用，请先在桌面设置中打开 Notion。");
  EXPECT_EQ(api_.server.seen().size(), before);

  // A page created, then a failing write: the file system's text, and nothing after it.
  api_.status = 200;
  api_.body = R"({"id":"p"})";
  // A folder with the name of the first result file makes that write fail after the API has
  // already answered.
  fs::create_directories(folder_ / "notion-page.json");
  EXPECT_FALSE(send_notion_packet(folder_, blank, notion_settings()));
  // Both files come after notion-page.json in the writing order, so their absence shows that the
  // first failure ends the work.
  EXPECT_FALSE(fs::exists(folder_ / "packet.json"));
  EXPECT_FALSE(fs::exists(folder_ / "README.md"));
}

TEST_F(NotionClient, TruncationIsReportedByThePacketExport) {
  ASSERT_TRUE(settings::update_shell_state([&](settings::DesktopShellState& st) -> settings::Status {
    // The packet export takes its Notion settings from the stored shell state and not from an
    // argument, so they have to be saved first.
    st.preferences.note_export.notion = notion_settings().notion;
    return {};
  }));
  auto whole = export_note_packet(exports(), std::string("notion"), packet("Short", "one\ntwo"));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->message, "当前内容已分发到 Notion。");
  std::string md;
  // 21 lines is one more than the limit of 20, the smallest text that loses a paragraph.
  for (int i = 0; i < 21; ++i) md += "l\n";
  auto cut = export_note_packet(exports(), std::string("notion"), packet("Long", md));
  // A shortened note still counts as a success. The notice is added after the usual message, so
  // callers learn of the cut only from that text.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->message.starts_with("当前内容已分发到 Notion。注意：")) << cut->message;
  // Looks just for the limit, leaving the wording of the notice free to change.
  EXPECT_NE(cut->message.find("20"), std::string::npos);
}

}  // namespace
}  // namespace zelto::exporting
