// The settings screen's target test and health check: the target word, the test packet sent
// through the real sender to a loopback webhook, the temporary folder, and the webhook checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/json.h"
#include "export/target_test.h"
#include "export_test_support.h"
#include "loopback_double.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::LoopbackDouble;
using test::reply;

// Points TMPDIR at a folder of its own under the test root, so a test can look there for anything
// a send left behind.
class TargetTest : public test::ExportTest {
 protected:
  void SetUp() override {
    test::ExportTest::SetUp();
    // root_ comes from the base fixture, so its SetUp has to run first.
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed here before later tests could
  // inherit this path.
  void TearDown() override {
    ::unsetenv("TMPDIR");
    test::ExportTest::TearDown();
  }
  // Saves the switch and the address in the stored state, which is where the commands read them. A
  // failed ASSERT returns from this helper only; the calling test goes on.
  void set_flomo(bool enabled, std::string url) {
    ASSERT_TRUE(settings::update_shell_state([&](settings::DesktopShellState& st) -> settings::Status {
      st.preferences.note_export.flomo.enabled = enabled;
      st.preferences.note_export.flomo.webhook_url = url;
      return {};
    }));
  }
  fs::path tmp_;
};

TEST_F(TargetTest, TheTestPacket) {
  auto p = note_target_test_packet("flomo");
  EXPECT_EQ(p.packet_kind, "test-flomo");
  EXPECT_EQ(p.title, "Zeltoria Export Test · flomo");
  // Only the prefix is compared, because the text after sentAt changes with each run.
  EXPECT_TRUE(
      p.markdown.starts_with("# Zeltoria Export Test\n\n当前测试发送来自桌面设置。\n\n- target: flomo\n- sentAt: "));
  EXPECT_FALSE(p.markdown.ends_with("\n"));
  EXPECT_EQ(p.tags, (std::vector<std::string>{"Zeltoria", "test-send"}));
  EXPECT_EQ(p.source_label, "desktop-settings/test-send");
  EXPECT_FALSE(p.source_url);
  EXPECT_FALSE(p.zelto_id);
  EXPECT_FALSE(p.asset_settings);
}

TEST_F(TargetTest, SendGoesThroughTheSenderAndLeavesNoFolder) {
  LoopbackDouble hook([](const base::http::ServerRequest&) { return reply(200, "{}"); });
  set_flomo(true, hook.base_url() + "/iwh/KEY/");
  // The blanks and the newline around the target are deliberate: the command trims them, and the
  // result names plain "flomo".
  auto r = desktop_send_note_target_test("  flomo \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok) << r->message;
  EXPECT_EQ(r->message, "测试发送完成，请到目标侧确认是否已收到。");
  EXPECT_EQ(r->target, "flomo");
  EXPECT_TRUE(r->sent_at);
  EXPECT_FALSE(r->detail);
  // Fatal on a wrong count, because the next line indexes the first request.
  ASSERT_EQ(hook.seen().size(), 1u);
  auto body = json::parse(hook.seen()[0].body);
  ASSERT_TRUE(body);
  // flomo receives the packet's markdown as the content field, so it must open with the same text
  // as in TheTestPacket.
  const std::string content = (*body)["content"].as_string();
  EXPECT_TRUE(
      content.starts_with("# Zeltoria Export Test\n\n当前测试发送来自桌面设置。\n\n- target: flomo\n- sentAt: "))
      << content;
  // Checked after the command has returned: whatever it put under TMPDIR must be gone by then.
  EXPECT_TRUE(fs::is_empty(tmp_));

  // The JSON is compact with a fixed key order, and an absent detail is written as null. It is
  // checked as a head and a tail around the varying sentAt value.
  const std::string json_text = note_target_test_result_to_json(*r);
  EXPECT_TRUE(json_text.starts_with(
      R"({"ok":true,"message":"测试发送完成，请到目标侧确认是否已收到。","target":"flomo","sentAt":")"));
  EXPECT_TRUE(json_text.ends_with(R"(","detail":null})"));
}

// Two layers of result are at work: the outer one holds whenever the command could answer, and ok
// inside it tells whether the target took the packet.
TEST_F(TargetTest, SwitchedOffOrUnknownTargetsAreAnswersNotRejections) {
  LoopbackDouble hook([](const base::http::ServerRequest&) { return reply(200, "{}"); });
  // The address is a working one, so the switch alone must be what keeps the request from going
  // out.
  set_flomo(false, hook.base_url() + "/iwh/KEY/");
  auto off = desktop_send_note_target_test("flomo");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->ok);
  EXPECT_EQ(off->message, "flomo 目标当前未启用，请先在桌面设置中打开 flomo Incoming Webhook。");
  EXPECT_TRUE(hook.seen().empty());
  EXPECT_TRUE(fs::is_empty(tmp_));

  // Trimming applies but case folding does not: " Flomo " becomes "Flomo", which matches no target
  // and is echoed back in that spelling.
  auto unknown = desktop_send_note_target_test(" Flomo ");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->target, "Flomo");
  EXPECT_EQ(unknown->message, "当前只支持测试发送到 Joplin / flomo / 飞书 / Notion。");
  EXPECT_TRUE(unknown->sent_at);

  // The health check follows the same rule: capitalised "Notion" is unknown, while " notion"
  // further down is found.
  auto health = desktop_check_note_target_health("Notion");
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->ok);
  EXPECT_FALSE(health->reachable);
  EXPECT_EQ(health->target, "Notion");
  EXPECT_NE(health->message.find("Joplin / flomo / 飞书 / Notion"), std::string::npos);

  // Notion switched off: its own check answers, without a request.
  auto notion = desktop_check_note_target_health(" notion");
  ASSERT_TRUE(notion);
  EXPECT_EQ(notion->target, "notion");
  EXPECT_EQ(notion->message, "Notion API 当前未启用。");
}

TEST_F(TargetTest, AStateFileThatDoesNotLoadRejectsBothCommands) {
  // Without readable settings there is nothing to answer from, so here the outer result itself
  // fails, unlike a switched-off target.
  test::spit(state_file(), "{ not json");
  EXPECT_FALSE(desktop_send_note_target_test("flomo"));
  EXPECT_FALSE(desktop_check_note_target_health("flomo"));
}

TEST(WebhookHealth, JudgesTheAddressWithoutARequest) {
  struct Case {
    bool enabled;
    std::string url;
    // Expected for both ok and reachable, which agree in each case because no request is made.
    bool ok;
    std::string message;
    std::optional<std::string> detail;
  } cases[] = {
      {false, "https://flomoapp.com/iwh/a/b/", false, "flomo Incoming Webhook 当前未启用。", std::nullopt},
      {true, " \u3000", false, "flomo Webhook URL 为空。", std::nullopt},
      {true, "flomoapp.com/iwh/KEY", false, "relative URL without a base", "***"},
      {true, "ftp://files.example.com/iwh/KEY", false, "flomo Webhook URL 只支持 http / https。",
       "ftp://files.example.com/***"},
      {true, "https://", false, "empty host", "https://"},
      {true, "https://h:99999/x", false, "invalid port number", "https://h:99999/***"},
      {true, "  HTTPS://FlomoApp.COM  ", true, "flomo Webhook 已配置，可执行测试发送确认写入。",
       "https://flomoapp.com/"},
      {true, "https://flomoapp.com:443/iwh/SECRET/KEY/", true, "flomo Webhook 已配置，可执行测试发送确认写入。",
       "https://flomoapp.com/***"},
  };
  // Settings are built anew for each case. Port 99999 fails because ports end at 65535, and the
  // ideographic space U+3000 counts as blank just as an ASCII space does.
  for (const auto& c : cases) {
    settings::DesktopNoteExportSettings s;
    s.flomo.enabled = c.enabled;
    s.flomo.webhook_url = c.url;
    auto h = check_flomo_health(s);
    EXPECT_EQ(h.ok, c.ok) << c.url;
    EXPECT_EQ(h.reachable, c.ok) << c.url;
    EXPECT_EQ(h.message, c.message) << c.url;
    EXPECT_EQ(h.detail, c.detail) << c.url;
    EXPECT_EQ(h.target, "flomo");
    EXPECT_TRUE(h.checked_at);
  }
  settings::DesktopNoteExportSettings s;
  s.feishu.enabled = true;
  // This parses as a URL, so it gets past the syntax check and is turned down for its scheme.
  s.feishu.webhook_url = "mailto:bot@example.com";
  auto h = check_feishu_health(s);
  EXPECT_EQ(h.target, "feishu");
  EXPECT_EQ(h.message, "飞书机器人 Webhook URL 只支持 http / https。");
  s.feishu.webhook_url = "https://open.feishu.cn/open-apis/bot/v2/hook/xyz";
  EXPECT_EQ(check_feishu_health(s).message, "飞书机器人 Webhook 已配置，可执行测试发送确认写入。");
}

}  // namespace
}  // namespace zelto::exporting
