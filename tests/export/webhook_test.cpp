// The flomo and Feishu senders against a loopback double that records what it receives.
#include <gtest/gtest.h>

#include <mutex>

#include "base/http_server.h"
#include "base/json.h"
#include "export/note_packet_export.h"
#include "export/webhooks.h"
#include "export_test_support.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
namespace http = base::http;
using test::slurp;

// The handler captures this, so a Double must stay at one address; its mutex member already rules
// out copying and moving.
struct Double {
  // Held by the handler while it appends to seen.
  std::mutex m;
  std::vector<http::ServerRequest> seen;
  // Read at each request, so a test can change the answer between two sends without a new server.
  int status = 200;
  // Declared last and so destroyed first, while the mutex and the list its handler uses still
  // exist.
  std::unique_ptr<http::Server> server;
  Double() {
    auto s = http::Server::start({}, [this](const http::ServerRequest& r) {
      std::lock_guard lock(m);
      seen.push_back(r);
      // The body reports code -1 even with status 200, so a send that succeeds against it proves
      // that the HTTP status alone decides.
      return http::ServerResponse{status, {}, R"({"code":-1,"message":"the body is never read"})"};
    });
    EXPECT_TRUE(s) << s.error();
    server = std::move(*s);
  }
};

// The markdown holds newlines and quotes so that the request bodies show whether they are escaped
// properly.
NotePacketExportPayload packet(std::string title) {
  NotePacketExportPayload p;
  p.packet_kind = "clip";
  p.title = std::move(title);
  p.markdown = "# Note\n\n\"quoted\" line";
  return p;
}

class Webhooks : public test::ExportTest {
 protected:
  void SetUp() override {
    test::ExportTest::SetUp();
    folder_ = root_ / "packet";
    fs::create_directories(folder_);
  }
  fs::path folder_;
};

TEST_F(Webhooks, FlomoPostsTheMarkdownAndRecordsOnlyTheOrigin) {
  Double d;
  settings::DesktopNoteExportSettings s;
  s.flomo.enabled = true;
  // The outer blanks must be trimmed, while the path and query have to reach the server unchanged.
  s.flomo.webhook_url = "  " + d.server->base_url() + "/iwh/SECRET/token?k=v  ";
  ASSERT_TRUE(send_flomo_packet(folder_, packet("T"), s));
  ASSERT_EQ(d.seen.size(), 1u);
  const auto& r = d.seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/iwh/SECRET/token?k=v");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.body, R"({"content":"# Note\n\n\"quoted\" line"})");
  // The request carries the full address but the record on disk keeps only its origin, since the
  // path and query hold the key.
  EXPECT_EQ(slurp(folder_ / "flomo-request.json"),
            "{\n  \"packetKind\": \"clip\",\n  \"target\": \"flomo\",\n  \"title\": \"T\",\n  \"webhookUrl\": \"" +
                d.server->base_url() + "\"\n}");
  EXPECT_EQ(slurp(folder_ / "README.md"),
            "# Zeltoria -> flomo\n\n- 标题：T\n- Webhook：" + d.server->base_url() + "\n");
  // Repeats the check over all three files by searching for the key itself, whatever their layout.
  for (const char* f : {"flomo-request.json", "README.md", "packet.json"})
    EXPECT_EQ(slurp(folder_ / f).find("SECRET"), std::string::npos) << f;
}

TEST_F(Webhooks, FeishuTextMessageAndStatuses) {
  Double d;
  settings::DesktopNoteExportSettings s;
  s.feishu.enabled = true;
  s.feishu.webhook_url = d.server->base_url() + "/open-apis/bot/v2/hook/abc";
  ASSERT_TRUE(send_feishu_packet(folder_, packet(""), s));
  // The message is the title, a blank line and the markdown. With an empty title the separator
  // remains, so the text starts with two newlines.
  EXPECT_EQ(d.seen.at(0).body, R"({"content":{"text":"\n\n# Note\n\n\"quoted\" line"},"msg_type":"text"})");
  EXPECT_TRUE(fs::exists(folder_ / "feishu-request.json"));

  struct Case {
    int status;
    std::string error;
  } cases[] = {{201, ""},
               {204, ""},
               {400, "feishu webhook failed: HTTP 400 Bad Request"},
               {404, "feishu webhook failed: HTTP 404 Not Found"},
               {500, "feishu webhook failed: HTTP 500 Internal Server Error"},
               {432, "feishu webhook failed: HTTP 432 <unknown status code>"}};
  // Success covers 201 and 204 as well as 200. A status with no standard reason phrase, such as
  // 432, gets a placeholder in the error.
  for (const auto& c : cases) {
    d.status = c.status;
    // One folder per status, so a record left by an earlier success cannot be mistaken for one
    // from a refused send.
    fs::path f = root_ / ("p" + std::to_string(c.status));
    fs::create_directories(f);
    auto r = send_feishu_packet(f, packet("t"), s);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.status;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // The request record stands for a delivered message, so a refused one must not leave it.
      EXPECT_FALSE(fs::exists(f / "feishu-request.json"));
    }
  }
}

TEST_F(Webhooks, SwitchedOffEmptyAndUnreachable) {
  Double d;
  settings::DesktopNoteExportSettings s;
  // enabled keeps its default, which is off. With a usable address set, the error shows that the
  // switch is what stopped the send.
  s.flomo.webhook_url = d.server->base_url() + "/x";
  EXPECT_EQ(send_flomo_packet(folder_, packet("t"), s).error(),
            "flomo 目标当前未启用，请先在桌面设置中打开 flomo Incoming Webhook。");
  s.flomo.enabled = true;
  s.flomo.webhook_url = " \t";
  EXPECT_EQ(send_flomo_packet(folder_, packet("t"), s).error(),
            "flomo webhook URL 为空，请先在桌面设置中填写 flomo Incoming Webhook URL。");
  // Both refusals above come before any connection is opened.
  EXPECT_TRUE(d.seen.empty());
  // Not blank, but not a URL either, so it passes the emptiness check and fails later.
  s.flomo.webhook_url = "word";
  EXPECT_FALSE(send_flomo_packet(folder_, packet("t"), s));
  // A refused connection's text names no path or query of the address.
  d.server->stop();
  s.flomo.webhook_url = d.server->base_url() + "/iwh/SECRET?token=abc";
  auto r = send_flomo_packet(folder_, packet("t"), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("token=abc"), std::string::npos) << r.error();
  // Covers all four failed sends of this test: switched off, blank, not a URL, and refused.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(Webhooks, ThroughThePacketExport) {
  Double d;
  ASSERT_TRUE(settings::update_shell_state([&](settings::DesktopShellState& st) -> settings::Status {
    // Makes the folder name predictable: "Reading Notes" ends up as reading-notes in the path
    // checked below.
    st.preferences.note_export.folder_naming_mode = "title-only";
    st.preferences.note_export.flomo.enabled = true;
    st.preferences.note_export.flomo.webhook_url = d.server->base_url() + "/iwh/a/b/";
    return {};
  }));
  auto r = export_note_packet(exports(), std::string("flomo"), packet("Reading Notes"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->target, "flomo");
  EXPECT_EQ(fs::path(r->path), exports() / "extension-flomo-reading-notes");
  EXPECT_EQ(d.seen.size(), 1u);
  // The same saved state has only flomo switched on, so Joplin is refused by its own switch.
  EXPECT_EQ(export_note_packet(exports(), std::string("joplin"), packet("x")).error(),
            "Joplin 目标当前未启用，请先在桌面设置中打开 Joplin Clipper。");
}

TEST(UrlOrigin, Table) {
  // User name and password are dropped, a port that was given is kept, and no slash follows. Text
  // that is not a URL yields an empty string, not an error.
  EXPECT_EQ(url_origin("https://user:pw@flomoapp.com:8443/iwh/x?y#z"), "https://flomoapp.com:8443");
  EXPECT_EQ(url_origin("http://127.0.0.1:41184"), "http://127.0.0.1:41184");
  EXPECT_EQ(url_origin("word"), "");
}

}  // namespace
}  // namespace zelto::exporting
