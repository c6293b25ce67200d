// Under load: many clients sending mixed requests (pings, radar, refused strangers, clips and the
// research routes of a workspace) lose no clip or page context and leave the registry whole, and
// a process killed in the middle of authorising leaves the old registry or the new one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/files.h"
#include "bridge/registry.h"
#include "bridge_fixture.h"
#include "shell/headless_host.h"
#include "store/db.h"

namespace zelto::bridge::testing {
namespace {

// The research routes need a workspace; creating it through the bridge is confirmed by the
// stand-in window.
class Load : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    auto host = std::make_shared<shell::HeadlessHost>(shell::HeadlessOptions{{}, {}, {}, true, false});
    BridgeServerOptions options;
    options.app = shell::AppHandle(host, nullptr);
    restart(options);
    std::filesystem::create_directories(root_ / "ws");
    auto w = authed("POST", "/api/workspaces", R"({"name":"Load","rootPath":")" + (root_ / "ws").string() + R"("})");
    ASSERT_EQ(w.status, 200) << w.body;
    ws_ = w.json()["id"].as_string();
  }
  std::string ws_;
};

TEST_F(Load, TwelveThousandMixedRequestsLoseNoCaptureAndLeaveTheRegistryValid) {
  constexpr int kClients = 8, kEach = 1500;  // 12,000 requests: 4,000 clips, 2,000 research
  std::atomic<int> clips_ok{0}, contexts_ok{0}, other_ok{0}, failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        Answer a;
        int kind = (c + i) % 6;
        if (kind == 5) {
          // Research: a page context of its own address, or one of the summaries.
          const std::string n = std::to_string(c) + "-" + std::to_string(i);
          if (i % 3 == 0) {
            a = authed("POST", "/api/workspaces/" + ws_ + "/page-context",
                       R"({"snapshot":{"url":"https://load.test/page/)" + n +
                           R"(","title":"P","pageKind":"article","extractor":"readability",)"
                           R"("extractedAt":"2026-01-01T00:00:00Z","contentText":"text"},"destination":"inbox"})");
            if (a.status == 200)
              ++contexts_ok;
            else
              ++failures;
            continue;
          }
          a = authed("GET",
                     i % 3 == 1 ? "/api/workspaces/active/research-summary" : "/api/workspaces/intelligence-summary");
        } else if (kind == 0) {
          a = call("GET", "/api/ping");
        } else if (kind == 1) {
          a = authed("GET", "/api/radar?url=https%3A%2F%2Fload.test%2F" + std::to_string(i));
        } else if (kind == 2) {
          // A stranger: refused, and the registry must not suffer from it.
          a = call("POST", "/api/clip", "{}", {{"X-Extension-Id", "stranger"}, {"X-Local-Token", "ext_x"}});
          if (a.status == 401)
            ++other_ok;
          else
            ++failures;
          continue;
        } else {
          a = authed("POST", "/api/clip",
                     R"({"url":"https://load.test/)" + std::to_string(c) + "/" + std::to_string(i) +
                         R"(","selectedText":"load text"})");
          if (a.status == 200)
            ++clips_ok;
          else
            ++failures;
          continue;
        }
        if (a.status == 200)
          ++other_ok;
        else
          ++failures;
      }
    });
  }
  // Authorisations from the command side while the load runs.
  std::vector<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    auto e = authorize_extension("load-" + std::to_string(i));
    ASSERT_TRUE(e) << e.error();
    tokens.push_back(e->token);
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(clips_ok.load() + contexts_ok.load() + other_ok.load(), kClients * kEach);
  EXPECT_GT(contexts_ok.load(), 0);
  auto db = store::open_connection(db_path());
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT COUNT(*), COUNT(DISTINCT url) FROM extension_clips");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_int(0), clips_ok.load());
  EXPECT_EQ(st->column_int(1), clips_ok.load());
  auto contexts =
      db->prepare("SELECT COUNT(*), COUNT(DISTINCT url) FROM extension_page_contexts WHERE workspace_id = ?1");
  ASSERT_TRUE(contexts);
  ASSERT_TRUE(contexts->bind(1, ws_));
  ASSERT_TRUE(contexts && *contexts->step());
  EXPECT_EQ(contexts->column_int(0), contexts_ok.load());
  EXPECT_EQ(contexts->column_int(1), contexts_ok.load());
  auto list = list_authorized_extensions();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(is_extension_authorized("load-" + std::to_string(i), tokens[i]), true);
  EXPECT_TRUE(list->at(0).lastSeenAt);
}

TEST_F(Load, AKillDuringAuthorisationLeavesTheOldRegistryOrTheNew) {
  for (int round = 0; round < 25; ++round) {
    auto before = list_authorized_extensions();
    ASSERT_TRUE(before) << before.error();
    pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0;; ++i) (void)authorize_extension("killed-" + std::to_string(i % 7));
    }
    ASSERT_GT(child, 0);
    // Let it get into its loop of rewrites, then kill it wherever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + (round * 7) % 40));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto after = list_authorized_extensions();
    ASSERT_TRUE(after) << "round " << round << ": " << after.error();
    // The test's own extension was never touched by the child and is still first.
    ASSERT_FALSE(after->empty());
    EXPECT_EQ(after->at(0).extensionId, extension_id_);
    EXPECT_EQ(is_extension_authorized(extension_id_, token_), true);
  }
  // The lock the killed writer held went with it: a new authorisation goes through at once.
  EXPECT_TRUE(authorize_extension("after-the-kills"));
}

}  // namespace
}  // namespace zelto::bridge::testing
