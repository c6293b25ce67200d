// Under load: many clients sending mixed requests lose no clip and leave the registry whole, and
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
#include "store/db.h"

namespace zelto::bridge::testing {
namespace {

using Load = BridgeTest;

TEST_F(Load, TenThousandMixedRequestsLoseNoClipAndLeaveTheRegistryValid) {
  constexpr int kClients = 8, kEach = 1250;  // 10,000 requests
  std::atomic<int> clips_ok{0}, other_ok{0}, failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        Answer a;
        int kind = (c + i) % 5;
        if (kind == 0) {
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
  EXPECT_EQ(clips_ok.load() + other_ok.load(), kClients * kEach);
  auto db = store::open_connection(db_path());
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT COUNT(*), COUNT(DISTINCT url) FROM extension_clips");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_int(0), clips_ok.load());
  EXPECT_EQ(st->column_int(1), clips_ok.load());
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
