// The server itself: routing, the cross-origin headers, the Host rule, the body cap, the one
// worker and the live status, each through real requests on 127.0.0.1.
#include <atomic>
#include <thread>
#include <vector>

#include "bridge/status.h"
#include "bridge_fixture.h"

namespace zelto::bridge::testing {
namespace {

using Server = BridgeTest;

// The paths mix a GET route, two POST routes and one that does not exist, and the answer is the
// same for each, so a preflight is settled before the path or method is looked at. No id or token
// is sent, because a browser preflight does not carry the values of custom headers.
TEST_F(Server, OptionsOnAnyPathIs204WithTheStandardHeadersAndNoAuthorisation) {
  for (const char* path : {"/api/ping", "/api/clip", "/nowhere", "/api/workspaces/w/graph-edge"}) {
    auto a = call("OPTIONS", path, {}, {{"Origin", "chrome-extension://abc"}});
    EXPECT_EQ(a.status, 204) << path;
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Content-Type, X-Extension-Id, X-Local-Token");
    // PATCH is in the list: the workspace update route needs its preflight to pass.
    EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, PATCH, OPTIONS");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "chrome-extension://abc");
  }
  // Neither OPTIONS nor a 404 touches the status.
  EXPECT_EQ(current_bridge_status(), idle_bridge_status());
  call("GET", "/nowhere");
  EXPECT_EQ(current_bridge_status(), idle_bridge_status());
}

// A loopback page counts only as plain http with a port: the https origin and the one without a
// port get no header. The case with localhost at the front of a longer host name shows that a
// prefix match would be too loose. A refused origin still gets its 200.
TEST_F(Server, OnlyExtensionAndLoopbackPageOriginsAreEchoed) {
  struct Case {
    const char* origin;
    bool echoed;
  } cases[] = {{"chrome-extension://abc", true},  {"http://localhost:5173", true},
               {"http://127.0.0.1:3000", true},   {"http://localhost", false},
               {"https://127.0.0.1:3000", false}, {"http://localhost.evil.test:80", false},
               {"moz-extension://abc", false}};
  for (const auto& c : cases) {
    auto a = call("GET", "/api/ping", {}, {{"Origin", c.origin}});
    EXPECT_EQ(a.status, 200) << c.origin;
    // For a refused origin the header must be absent, which is nullopt here, and not present with
    // an empty value.
    if (c.echoed)
      EXPECT_EQ(a.header("Access-Control-Allow-Origin"), c.origin);
    else
      EXPECT_EQ(a.header("Access-Control-Allow-Origin"), std::nullopt) << c.origin;
  }
  // A header named in lower case is found; of two, the first counts.
  std::string port = std::to_string(server_->port());
  // Written out as raw text so that the lower-case name and the order of the two headers reach the
  // server exactly as typed.
  auto two = raw("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                 "\r\norigin: http://localhost:1\r\nOrigin: http://localhost:2\r\nConnection: close\r\n\r\n");
  // The trailing line break is part of the search, so a longer port that merely starts with 1
  // would not pass.
  EXPECT_NE(two.find("Access-Control-Allow-Origin: http://localhost:1\r\n"), std::string::npos) << two;
}

// A trailing slash or another letter case makes a different path. /api/clip and the graph-edge
// path do exist for POST, so a known path under the wrong method is also 404 and not 405.
TEST_F(Server, PathsMatchExactlyAndTheQueryIsIgnored) {
  EXPECT_EQ(call("GET", "/api/ping?x=1").status, 200);
  for (const char* path : {"/api/ping/", "/API/PING", "/api/clip", "/", "/api/workspaces/w/graph-edge"}) {
    auto a = call("GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, R"({"message":"not found","ok":false})") << path;
  }
  for (const char* method : {"PUT", "DELETE"}) EXPECT_EQ(call(method, "/api/ping").status, 404) << method;
  std::string port = std::to_string(server_->port());
  auto head = raw("HEAD /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
  // HEAD is not answered as if it were GET. Searching backwards from position 0 can match only at
  // the start, which makes this a prefix test on the status line.
  EXPECT_EQ(head.rfind("HTTP/1.1 404 ", 0), 0u) << head;
  // POST on a GET path, and the workspace paths that cut out no id or no exact action.
  for (const char* path : {"/api/ping", "/api/workspaces//activate", "/api/workspaces/w/graph-edge/",
                           "/api/workspaces/w/unknown-action", "/api/workspaces/"})
    EXPECT_EQ(authed("POST", path, "{}").status, 404) << path;
  EXPECT_EQ(authed("PATCH", "/api/workspaces/").status, 404);
}

// The body sent with POST and PATCH is broken JSON on purpose. If a route parsed it before
// checking the caller, the reply would complain about the JSON instead of the missing id or the
// refused token.
TEST_F(Server, EveryWorkspaceAndPacketRouteAuthorisesBeforeItReadsItsBody) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"GET", "/api/workspaces/intelligence-summary"},
               {"GET", "/api/workspaces/active/research-summary"},
               {"POST", "/api/workspaces"},
               {"POST", "/api/workspaces/ws1/activate"},
               {"POST", "/api/workspaces/a%2Fb/scan"},
               {"POST", "/api/workspaces/w/research-session/s/1/export-dossier"},
               {"POST", "/api/workspaces/w/graph-edge"},
               {"POST", "/api/workspaces/w/audio-track"},
               {"POST", "/api/workspaces/w/page-context"},
               {"POST", "/api/workspaces/w/research-task"},
               {"POST", "/api/workspaces/w/dossier-evidence"},
               {"POST", "/api/workspaces/w/research-session"},
               {"PATCH", "/api/workspaces/x/y"},
               {"POST", "/api/notes/export-packet"},
               {"POST", "/api/export-note-packet"}};
  for (const auto& c : cases) {
    const std::string body = std::string_view(c.method) == "GET" ? "" : "{not json";
    auto missing = call(c.method, c.path, body);
    EXPECT_EQ(missing.status, 400) << c.path;
    EXPECT_EQ(missing.body, R"({"message":"missing X-Extension-Id","ok":false})") << c.path;
    // The id is the authorised one and just the token is wrong, so knowing an id is not enough. A
    // missing id is 400, a failed check is 401.
    auto refused = call(c.method, c.path, body, {{"X-Extension-Id", extension_id_}, {"X-Local-Token", "ext_wrong"}});
    EXPECT_EQ(refused.status, 401) << c.path;
    EXPECT_EQ(refused.body, R"({"message":"extension is not authorized","ok":false})");
  }
}

// With nothing stored the replies are an empty list and a null workspace, both with ok true:
// having no active workspace is not an error.
TEST_F(Server, TheTwoWorkspaceReadRoutesAnswerWithTheirEnvelope) {
  EXPECT_EQ(authed("GET", "/api/workspaces").body, R"({"ok":true,"workspaces":[]})");
  EXPECT_EQ(authed("GET", "/api/workspaces/active").body, R"({"ok":true,"workspace":null})");
  EXPECT_EQ(call("GET", "/api/workspaces").status, 400);
  EXPECT_EQ(call("GET", "/api/workspaces/active", {}, {{"X-Extension-Id", "x"}}).status, 401);
}

// The Host must name the bridge with its actual port. The refused values are a foreign name, the
// right address without a port, a wrong port, another loopback address, and no Host at all.
TEST_F(Server, AHostThatIsNotTheBridgeIsRefusedBeforeAnyRoute) {
  std::string port = std::to_string(server_->port());
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "127.0.0.1", "localhost:1", "127.0.0.2:" + port, ""}) {
    // The empty string stands for leaving the header line out, not for sending it with an empty
    // value.
    std::string head = host.empty() ? "" : "Host: " + host + "\r\n";
    auto a = raw("GET /api/ping HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 403 ", 0), 0u) << host << "\n" << a;
    EXPECT_TRUE(a.ends_with(R"({"message":"host not allowed","ok":false})")) << a;
  }
  // The five refusals above do not count as traffic, so the status is still the idle one.
  EXPECT_EQ(current_bridge_status(), idle_bridge_status());
  // Both names of the loopback host pass, and the name is compared without regard to letter case.
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port}) {
    auto a = raw("GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.1 200 ", 0), 0u) << host << "\n" << a;
  }
}

// The large body is 8192 characters plus 19 of JSON around them, 8211 bytes against a cap of 4096.
// The small clip that follows shows that the server still answers, and its queue depth of 1 that
// the refused body left no entry behind.
TEST_F(Server, ABodyAboveTheCapIsRefusedAndNothingIsStored) {
  BridgeServerOptions options;
  options.max_body_bytes = 4096;
  restart(options);
  std::string big = R"({"selectedText":")" + std::string(8192, 'x') + R"("})";
  auto a = authed("POST", "/api/clip", big);
  EXPECT_EQ(a.status, 413);
  auto small = authed("POST", "/api/clip", R"({"selectedText":"x"})");
  EXPECT_EQ(small.status, 200) << small.body;
  EXPECT_EQ(small.json()["queueDepth"].to_u64(), 1u);
}

// Six clients send 15 requests each, 90 in all. Requests 0, 3, 6, 9 and 12 of a client are pings
// and the other ten store a clip whose note is unique, for example n207 for client 2, request 7.
TEST_F(Server, ManyClientsAreAnsweredOneAtATimeAndNoneIsLost) {
  constexpr int kClients = 6, kEach = 15;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The loop variable is copied because it changes while the thread runs. The rest is captured
    // by reference, which holds because the threads are joined before those locals end.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        auto a = i % 3 == 0 ? call("GET", "/api/ping")
                            : authed("POST", "/api/clip", R"({"note":"n)" + std::to_string(c * 100 + i) + R"("})");
        if (a.status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients * kEach);
  auto ping = call("GET", "/api/ping");
  // The expected depth is 6 * (15 - 5) = 60, so a clip lost or stored twice would show. The
  // formula needs kEach to be a multiple of 3: with 16 there would be six pings, but 16 / 3 gives
  // 5.
  EXPECT_EQ(ping.json()["queueDepth"].to_u64(), static_cast<std::uint64_t>(kClients * (kEach - kEach / 3)));
}

// The steps build on each other: idle, started, served, rejected, served again. The order matters
// because each check reads the same process-wide status that the earlier requests changed.
TEST_F(Server, TheStatusFollowsTrafficAndRejections) {
  EXPECT_EQ(current_bridge_status().bridgeState, "idle");
  // Starting the server does not change the status by itself; this call moves it from idle to
  // ready.
  record_bridge_started(server_->port());
  auto s = current_bridge_status();
  EXPECT_EQ(s.bridgeState, "ready");
  EXPECT_EQ(s.bridgeMessage, "bridge server is listening for extension popup and content script traffic");
  EXPECT_EQ(s.lastRequestAt, std::nullopt);
  EXPECT_EQ(bridge_endpoint(), "http://127.0.0.1:" + std::to_string(server_->port()));

  EXPECT_EQ(authed("POST", "/api/clip", "{}").status, 200);
  s = current_bridge_status();
  EXPECT_EQ(s.bridgeState, "ready");
  EXPECT_EQ(s.bridgeMessage, "bridge server is receiving extension traffic");
  EXPECT_TRUE(s.lastRequestAt);
  EXPECT_EQ(s.lastUnauthorizedAt, std::nullopt);

  EXPECT_EQ(call("POST", "/api/clip", "{}", {{"X-Extension-Id", "abc"}, {"X-Local-Token", "t"}}).status, 401);
  s = current_bridge_status();
  EXPECT_EQ(s.bridgeState, "warning");
  EXPECT_EQ(s.bridgeMessage, "recent extension requests were rejected; re-authorize the extension token if needed");
  // A rejected request is traffic too, and both fields carry the same time.
  EXPECT_EQ(s.lastRequestAt, s.lastUnauthorizedAt);
  EXPECT_EQ(s.lastUnauthorizedExtensionId, "abc");
  const auto rejected_at = s.lastUnauthorizedAt;

  EXPECT_EQ(call("POST", "/api/clip", "{}").status, 400);  // no id: traffic, no rejection
  s = current_bridge_status();
  // A later request that is not a rejection takes the state back to ready, while the time and id
  // of the last rejection stay readable.
  EXPECT_EQ(s.bridgeState, "ready");
  EXPECT_EQ(s.lastUnauthorizedAt, rejected_at);
  EXPECT_EQ(s.lastUnauthorizedExtensionId, "abc");

  // An id of white space only clears the stored id.
  call("POST", "/api/clip", "{}", {{"X-Extension-Id", " \xE3\x80\x80"}, {"X-Local-Token", "t"}});
  // The id sent is a plain space and a multi-byte character that also counts as white space, so
  // trimming ASCII blanks alone would have left something to store.
  EXPECT_EQ(current_bridge_status().lastUnauthorizedExtensionId, std::nullopt);
}

// Without a path the command reads the database the routes write to, hence the one clip. With
// another path it reports that database's queue, which is empty.
TEST_F(Server, TheStatusCommandReportsTheQueueOfTheGivenDatabaseAndTheRegistry) {
  ASSERT_EQ(authed("POST", "/api/clip", "{}").status, 200);
  auto status = desktop_extension_bridge_status(std::nullopt);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->clipQueueDepth, 1u);
  ASSERT_EQ(status->authorizedExtensions.size(), 1u);
  EXPECT_EQ(status->authorizedExtensions[0].extensionId, extension_id_);
  auto other = desktop_extension_bridge_status((root_ / "other.sqlite").string());
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->clipQueueDepth, 0u);
  auto json = base::json::parse(extension_bridge_status_to_json(*other));
  ASSERT_TRUE(json);
  std::vector<std::string> keys;
  for (const auto& m : json->as_object()) keys.push_back(m.key);
  // Comparing vectors checks the order of the keys as well as their names. The optional fields
  // keep their keys even without a value: no request here was rejected, yet lastUnauthorizedAt is
  // listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoint", "clipQueueDepth", "authorizedExtensions", "bridgeState",
                                            "bridgeMessage", "lastRequestAt", "lastUnauthorizedAt",
                                            "lastUnauthorizedExtensionId"}));
}

TEST_F(Server, AWorkerThatStopsSaysSoInsteadOfReady) {
  std::atomic<int> stops{0};
  BridgeServerOptions options;
  // The callback holds a reference to stops, so the server using it has to be gone before this
  // test returns. The reset below sees to that.
  options.on_stopped = [&](std::string_view reason) {
    ++stops;
    record_bridge_stopped(reason);
  };
  restart(options);
  // The port is read after the restart, since the new server need not have the old one's.
  record_bridge_started(server_->port());
  EXPECT_EQ(call("GET", "/api/ping").status, 200);
  // Destroying the server reports the stop before reset returns, so the counter can be read at
  // once and must be exactly 1.
  server_.reset();
  EXPECT_EQ(stops.load(), 1);
  auto s = current_bridge_status();
  EXPECT_EQ(s.bridgeState, "error");
  EXPECT_NE(s.bridgeMessage.find("stopped receiving requests"), std::string::npos) << s.bridgeMessage;
  restart();  // for TearDown
}

// The fixture's server already holds the port, so a second start on it must return an error and
// not move to another port. The number 98 is Linux's code for this error, which ties the expected
// text to that platform.
TEST_F(Server, ATakenPortFailsWithTheSystemsText) {
  BridgeServerOptions options;
  options.port = server_->port();
  auto second = BridgeServer::start(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");
}

}  // namespace
}  // namespace zelto::bridge::testing
