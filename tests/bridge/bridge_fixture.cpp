/*
 * Gives each test a real bridge over a folder of its own. SetUp creates the folder and points the
 * environment at it before it authorises an extension and starts the server. The request helpers
 * then read the port from the running server, and authed adds the id and token that SetUp kept.
 */
#include "bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/ids.h"
#include "bridge/registry.h"
#include "bridge/status.h"

namespace zelto::bridge::testing {

base::json::Value Answer::json() const {
  auto v = base::json::parse(body);
  EXPECT_TRUE(v) << body;
  // A body that does not parse fails the test but still yields a default value, so the remaining
  // checks can run.
  return v ? *v : base::json::Value();
}

std::optional<std::string> Answer::header(std::string_view name) const {
  auto h = base::http::find_header(headers, name);
  if (!h) return std::nullopt;
  return std::string(*h);
}

void BridgeTest::SetUp() {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  root_ = std::filesystem::path(tmp ? tmp : "/tmp") / "bridge" / base::new_ulid();
  std::filesystem::create_directories(root_);
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  ::setenv("HOME", root_.c_str(), 1);
  reset_bridge_status();
  auto entry = authorize_extension(extension_id_);
  ASSERT_TRUE(entry) << entry.error();
  token_ = entry->token;
  restart();
}

void BridgeTest::TearDown() {
  // The server goes first, so nothing is still using the folder when it is deleted; a failed
  // deletion is ignored.
  server_.reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void BridgeTest::restart(BridgeServerOptions options) {
  server_.reset();
  // Port 0 lets the system pick a free port, so addresses built with url() before a restart no
  // longer hold.
  options.port = 0;
  auto s = BridgeServer::start(options);
  ASSERT_TRUE(s) << s.error();
  server_ = std::move(*s);
}

std::string BridgeTest::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(target);
}

Answer BridgeTest::call(std::string_view method, std::string_view target, std::string body,
                        base::http::Headers headers) const {
  base::http::Request req;
  req.method = std::string(method);
  req.url = url(target);
  req.body = std::move(body);
  req.headers = std::move(headers);
  req.timeout = std::chrono::seconds(120);  // a hang guard only
  auto r = base::http::fetch(req);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return {};
  return {r->status, r->headers, r->body};
}

Answer BridgeTest::authed(std::string_view method, std::string_view target, std::string body) const {
  return call(method, target, std::move(body), {{"X-Extension-Id", extension_id_}, {"X-Local-Token", token_}});
}

std::string BridgeTest::raw(const std::string& request) const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{60, 0};  // only so that a broken server cannot hang the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buf[4096];
  // Reading stops when the server closes the connection, on an error, or after 60 seconds without
  // data. A request that leaves the connection open would wait out that limit.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return response;
}

}  // namespace zelto::bridge::testing
