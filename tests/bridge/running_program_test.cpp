// The bridge inside the running desktop program: the extension is authorised in the window,
// captures a clip and a paper over HTTP, and the library read back through zelto_invoke holds
// them; a workspace the extension asks for is put to the user in the window, and with no answer
// the request is refused and nothing is written. The program runs on a private data folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/process.h"
#include "tests/e2e/harness.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

struct Answer {
  long status = 0;
  std::string body;
  json::Value json() const {
    auto v = json::parse(body);
    return v ? *v : json::Value();
  }
};

Answer call(unsigned short port, std::string_view method, std::string_view target, std::string body = {},
            base::http::Headers headers = {}) {
  base::http::Request req;
  req.method = std::string(method);
  req.url = "http://127.0.0.1:" + std::to_string(port) + std::string(target);
  req.body = std::move(body);
  req.headers = std::move(headers);
  req.timeout = std::chrono::seconds(120);  // a hang guard only
  auto r = base::http::fetch(req);
  if (!r) return {0, r.error()};
  return {r->status, r->body};
}

// A raw exchange, for a Host value curl would not send as given.
std::string raw(unsigned short port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Whether 127.0.0.1:`port` can be bound right now.
bool port_free(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// What the program prints when its bridge port is held, as the launch's failure carries it.
constexpr std::string_view kPortTaken = "the application's setup step failed: Address already in use (os error 98)";

// A listener on a loopback port the system picks, held until the descriptor is closed.
struct HeldPort {
  int fd = -1;
  unsigned short port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
};

void set_bridge_port(AppLaunch& app, unsigned short port) {
  for (auto& [name, value] : app.env)
    if (name == "ZELTO_EXTENSION_BRIDGE_PORT") value = std::to_string(port);
}

unsigned short bridge_port_of(const AppLaunch& app) {
  for (const auto& [name, value] : app.env)
    if (name == "ZELTO_EXTENSION_BRIDGE_PORT") return static_cast<unsigned short>(std::stoi(value));
  return 0;
}

class RunningBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto display = VirtualDisplay::ensure();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    base_ = test_tmp_dir() / ("bridge-e2e-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::create_directories(base_);
    folders_ = {base_ / "home", {}};
  }
  void TearDown() override {
    session_.reset();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  // Starts the program and waits for its page: "" once it is ready, else why not (and then there
  // may be no session).
  std::string start(const AppLaunch& app) {
    auto started = Session::start(app, *display_);
    if (!started) return started.error();
    session_ = std::move(*started);
    if (!session_->wait_for_selector("[data-testid=app-version][data-status=ready]"))
      return "the page never showed a ready app version";
    return {};
  }
  // A fatal failure here returns only from this helper: callers wrap it in ASSERT_NO_FATAL_FAILURE
  // so a case never goes on without a session.
  void launch(const AppLaunch& app) {
    const std::string why = start(app);
    ASSERT_EQ(why, "");
  }
  std::expected<json::Value, std::string> invoke(std::string_view command, std::string_view args = "{}") {
    return invoke_on(ZELTO_INVOKE_BIN, folders_, base_, command, args);
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Session> session_;
  fs::path base_;
  WindowFolders folders_;
};

TEST_F(RunningBridge, AnExtensionAuthorisedInTheWindowCapturesIntoTheLibrary) {
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders_);
  app.env.emplace_back("ZELTO_BRIDGE_CONFIRM_SECONDS", "2");  // nobody answers the question below
  const unsigned short port = bridge_port_of(app);
  ASSERT_NE(port, 0);
  ASSERT_NO_FATAL_FAILURE(launch(app));
  Session& s = *session_;
  const std::string id = "ext-running-e2e";

  auto ping = call(port, "GET", "/api/ping", {}, {{"X-Extension-Id", id}});
  ASSERT_EQ(ping.status, 200) << ping.body;
  EXPECT_EQ(ping.json()["authorized"], json::Value(false)) << ping.body;
  EXPECT_EQ(call(port, "POST", "/api/clip", R"({"selectedText":"x"})", {{"X-Extension-Id", id}}).status, 401);

  // The user authorises the extension in the window; its token opens the routes.
  auto entry = s.invoke("authorize_extension", R"({"extensionId":)" + json::quoted(id) + "}");
  ASSERT_TRUE(entry) << entry.error();
  const std::string token = field(*entry, "token");
  ASSERT_TRUE(token.starts_with("ext_")) << json::write(*entry);
  const base::http::Headers authed = {{"X-Extension-Id", id}, {"X-Local-Token", token}};
  ping = call(port, "GET", "/api/ping", {}, authed);
  EXPECT_EQ(ping.json()["authorized"], json::Value(true)) << ping.body;

  auto clip = call(port, "POST", "/api/clip",
                   R"({"url":"https://example.org/essay","pageTitle":"An essay","selectedText":"words worth keeping",)"
                   R"("note":"from the running program","source":"popup"})",
                   authed);
  ASSERT_EQ(clip.status, 200) << clip.body;
  auto paper = call(port, "POST", "/api/paper-capture",
                    R"({"url":"https://arxiv.org/abs/2401.01234","pageTitle":"A Study of Bridges",)"
                    R"("selectedText":"We study bridges.",)"
                    R"("authors":["Ada Lovelace","Alan Turing"],"arxivId":"2401.01234"})",
                    authed);
  ASSERT_EQ(paper.status, 200) << paper.body;

  // The library as another process sees it, through the real dispatcher on the same data folder.
  auto clips = invoke("list_extension_clips");
  ASSERT_TRUE(clips && clips->is_array()) << string_of(clips);
  ASSERT_EQ(clips->as_array().size(), 1u) << json::write(*clips);
  const json::Value& c = clips->as_array()[0];
  EXPECT_EQ(field(c, "selectedText"), "words worth keeping");
  EXPECT_EQ(field(c, "pageTitle"), "An essay");
  EXPECT_EQ(field(c, "url"), "https://example.org/essay");
  EXPECT_EQ(field(c, "extensionId"), id);
  auto papers = invoke("list_local_papers");
  ASSERT_TRUE(papers && papers->is_array()) << string_of(papers);
  ASSERT_EQ(papers->as_array().size(), 1u) << json::write(*papers);
  EXPECT_EQ(field(papers->as_array()[0], "title"), "A Study of Bridges") << json::write(*papers);
  EXPECT_NE(json::write(papers->as_array()[0]).find("Alan Turing"), std::string::npos) << json::write(*papers);

  // A new workspace is asked in the window first; nobody answers, so it is refused, nothing is
  // written, and the bridge goes on serving.
  const fs::path folder = base_ / "extension-workspace";
  fs::create_directories(folder);
  auto ws = call(port, "POST", "/api/workspaces",
                 R"({"name":"From the extension","rootPath":)" + json::quoted(folder.string()) + "}", authed);
  EXPECT_EQ(ws.status, 403) << ws.body;
  EXPECT_EQ(field(ws.json(), "ok"), "false") << ws.body;
  EXPECT_EQ(field(ws.json(), "message"),
            "the workspace change was declined in the desktop window, or not answered in time");
  auto workspaces = invoke("desktop_list_workspaces");
  ASSERT_TRUE(workspaces && workspaces->is_array()) << string_of(workspaces);
  EXPECT_TRUE(workspaces->as_array().empty()) << json::write(*workspaces);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(call(port, "GET", "/api/ping", {}, authed).status, 200);
  auto status = s.invoke("desktop_extension_bridge_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(field(*status, "bridgeState"), "ready") << json::write(*status);
}

// The other captures and routes as the running program answers them: a book, an article whose
// image is on this machine (not fetched: public hosts only), a clip made a viewpoint, a vocabulary
// card, a note packet, the radar, the export config without credentials, and the research routes
// of a workspace the user made in the window.
TEST_F(RunningBridge, TheOtherCapturesAndTheResearchRoutesAnswerInTheRunningProgram) {
  std::vector<std::string> fetched;
  std::mutex fetched_mutex;
  auto images = base::http::Server::start({}, [&](const base::http::ServerRequest& r) {
    std::lock_guard lock(fetched_mutex);
    fetched.push_back(r.target);
    return base::http::ServerResponse{200, {}, "\x89PNG\r\n\x1a\nbytes"};
  });
  ASSERT_TRUE(images) << images.error();
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders_);
  const unsigned short port = bridge_port_of(app);
  ASSERT_NO_FATAL_FAILURE(launch(app));
  Session& s = *session_;
  auto entry = s.invoke("authorize_extension", R"({"extensionId":"ext-routes"})");
  ASSERT_TRUE(entry) << entry.error();
  const base::http::Headers authed = {{"X-Extension-Id", "ext-routes"}, {"X-Local-Token", field(*entry, "token")}};

  auto book = call(port, "POST", "/api/book-capture",
                   R"({"url":"https://books.example/b/1","pageTitle":"A Book of Hours","authorString":"Anon",)"
                   R"("isbn":"9780000000002"})",
                   authed);
  ASSERT_EQ(book.status, 200) << book.body;
  const std::string image = (*images)->base_url() + "/figure.png";
  const std::string html = "<html><body><h1>Local news</h1><p>Text.</p><img src=\"" + image + "\"></body></html>";
  auto article = call(port, "POST", "/api/article-capture",
                      R"({"url":"https://news.example/a","articleTitle":"Local news","mainContentHtmlBase64":")" +
                          base::base64_encode(html) + R"("})",
                      authed);
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_NE(field(article.json(), "imageDiagnostics").find("address not allowed: 127.0.0.1"), std::string::npos)
      << article.body;
  {
    std::lock_guard lock(fetched_mutex);
    EXPECT_TRUE(fetched.empty()) << fetched.front();
  }
  auto books = invoke("list_local_books");
  ASSERT_TRUE(books && books->is_array()) << string_of(books);
  ASSERT_EQ(books->as_array().size(), 1u) << json::write(*books);
  EXPECT_EQ(field(books->as_array()[0], "title"), "A Book of Hours") << json::write(*books);
  auto articles = invoke("list_local_articles");
  ASSERT_TRUE(articles && articles->is_array()) << string_of(articles);
  ASSERT_EQ(articles->as_array().size(), 1u) << json::write(*articles);
  EXPECT_EQ(field(articles->as_array()[0], "title"), "Local news") << json::write(*articles);

  // A clip made a viewpoint, a vocabulary card, and a note packet to the Markdown files.
  auto viewpoint = call(port, "POST", "/api/clip-viewpoint",
                        R"({"selectedText":"a passage to think about","note":"mine","pageTitle":"T",)"
                        R"("url":"https://x.example/v"})",
                        authed);
  ASSERT_EQ(viewpoint.status, 200) << viewpoint.body;
  auto viewpoints = invoke("list_viewpoints");
  ASSERT_TRUE(viewpoints && viewpoints->is_array()) << string_of(viewpoints);
  EXPECT_NE(json::write(*viewpoints).find("a passage to think about"), std::string::npos) << json::write(*viewpoints);
  auto vocabulary = call(port, "POST", "/api/vocabulary/sync",
                         R"({"cards":[{"id":"v1","kind":"word","word":"harbour","translation":"港口","level":2}],)"
                         R"("totalEntries":1,"syncedAt":"2026-12-01T00:00:00Z"})",
                         authed);
  ASSERT_EQ(vocabulary.status, 200) << vocabulary.body;
  EXPECT_EQ(vocabulary.body, R"({"synced":1,"totalEntries":1,"syncedAt":"2026-12-01T00:00:00Z"})");
  auto cards = invoke("list_flashcards");
  ASSERT_TRUE(cards && cards->is_array()) << string_of(cards);
  EXPECT_NE(json::write(*cards).find("harbour"), std::string::npos) << json::write(*cards);
  auto packet = call(port, "POST", "/api/export-note-packet",
                     R"({"packetKind":"clip","title":"Running notes","markdown":"# Notes\n\nFrom the bridge.",)"
                     R"("target":"markdown-files"})",
                     authed);
  ASSERT_EQ(packet.status, 200) << packet.body;
  const fs::path packet_folder = field(packet.json(), "path");
  EXPECT_TRUE(fs::exists(packet_folder / "packet.json")) << packet.body;
  EXPECT_EQ(packet_folder.string().find(folders_.data_dir().string()), 0u) << packet.body;

  auto radar = call(port, "GET", "/api/radar?url=https%3A%2F%2Fbooks.example%2Fb%2F1", {}, authed);
  EXPECT_EQ(radar.status, 200) << radar.body;
  EXPECT_EQ(
      call(port, "GET", "/api/radar?url=x", {}, {{"X-Extension-Id", "ext-routes"}, {"X-Local-Token", "ext_no"}}).status,
      401);
  auto config = call(port, "GET", "/api/export-config", {}, authed);
  ASSERT_EQ(config.status, 200) << config.body;
  EXPECT_EQ(config.json()["settings"]["imageHost"]["endpointUrlSet"], json::Value(false)) << config.body;

  // A workspace the user made in the window takes the extension's research.
  const fs::path folder = base_ / "research";
  fs::create_directories(folder);
  auto ws = s.invoke("desktop_create_workspace",
                     R"({"input":{"name":"Research","rootPath":)" + json::quoted(folder.string()) + "}}");
  ASSERT_TRUE(ws) << ws.error();
  const std::string at = "/api/workspaces/" + field(*ws, "id") + "/";
  auto context = call(port, "POST", at + "page-context",
                      R"({"snapshot":{"url":"https://site.example/p","title":"P","pageKind":"article",)"
                      R"("extractor":"readability","extractedAt":"2026-01-01T00:00:00Z","contentText":"words"},)"
                      R"("destination":"inbox"})",
                      authed);
  ASSERT_EQ(context.status, 200) << context.body;
  auto task = call(port, "POST", at + "research-task", R"({"taskKind":"read","title":"Read the page"})", authed);
  ASSERT_EQ(task.status, 200) << task.body;
  auto tasks =
      invoke("desktop_list_workspace_research_tasks", R"({"workspaceId":)" + json::quoted(field(*ws, "id")) + "}");
  ASSERT_TRUE(tasks && tasks->is_array()) << string_of(tasks);
  EXPECT_NE(json::write(*tasks).find("Read the page"), std::string::npos) << json::write(*tasks);
  auto summary = call(port, "GET", "/api/workspaces/active/research-summary", {}, authed);
  ASSERT_EQ(summary.status, 200) << summary.body;
  EXPECT_EQ(call(port, "GET", "/api/workspaces/active/research-summary").status, 400);
}

// A program whose bridge port is held stops at start-up with the bind error and opens no window.
// The program is started as it stands, not through the driver: a driver whose browser is gone
// before it attaches may wait for it without end.
TEST_F(RunningBridge, AProgramWhosePortIsHeldStopsAtStartUpAndTheLaunchSaysWhy) {
  HeldPort held;
  ASSERT_NE(held.port, 0) << "no loopback port to hold";
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders_);
  set_bridge_port(app, held.port);
  base::ProcessOptions opts;
  opts.argv = {app.binary.string()};
  opts.env_set = app.env;
  opts.env_set.emplace_back("DISPLAY", display_->name());
  auto run = base::run_process(opts, {}, nullptr, std::chrono::seconds(120));
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->status.exited() && run->status.code != 0) << run->status.code << " " << run->status.signal;
  EXPECT_NE(run->err.find(kPortTaken), std::string::npos) << run->err;
}

// The program's own port, 41234, as the extension knows it; skipped when something else holds it.
TEST_F(RunningBridge, TheProgramServesTheExtensionsOwnPortAndOnlyUnderItsOwnName) {
  if (!port_free(41234)) GTEST_SKIP() << "127.0.0.1:41234 is in use";
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, folders_);
  set_bridge_port(app, 41234);
  // Another program may take the port between the check and the bind; then this one stops at
  // start-up with the bind error and there is no window to drive.
  if (const std::string why = start(app); !why.empty()) {
    if (why.find(kPortTaken) != std::string::npos) GTEST_SKIP() << "41234 was taken meanwhile: " << why;
    FAIL() << why;
  }
  auto status = session_->invoke("desktop_extension_bridge_status");
  ASSERT_TRUE(status) << status.error();
  if (field(*status, "bridgeState") == "error") GTEST_SKIP() << "41234 was taken meanwhile: " << json::write(*status);
  EXPECT_EQ(field(*status, "endpoint"), "http://127.0.0.1:41234") << json::write(*status);

  auto ping = call(41234, "GET", "/api/ping");
  ASSERT_EQ(ping.status, 200) << ping.body;
  EXPECT_EQ(field(ping.json(), "endpoint"), "http://127.0.0.1:41234");
  const std::string named = raw(41234, "GET /api/ping HTTP/1.1\r\nHost: localhost:41234\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(named.starts_with("HTTP/1.1 200")) << named;
  // A page that rebinds its own name to 127.0.0.1 is not served.
  const std::string rebound =
      raw(41234, "GET /api/ping HTTP/1.1\r\nHost: attacker.example:41234\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(rebound.starts_with("HTTP/1.1 403")) << rebound;
}

}  // namespace
}  // namespace zelto::e2e
