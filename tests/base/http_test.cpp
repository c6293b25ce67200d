// The HTTP client against the loopback HTTP server: bodies, raw targets, redirects, ranges,
// timeouts, downloads with progress and cancel, and a clean stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/random.h"

namespace fs = std::filesystem;
namespace http = base::http;

namespace {

// Runs the client and the server against each other inside one process. The fixture starts a fresh
// server on a port the system picks and hands its base URL to the test, and route() answers from
// the raw request target, so an expected body shows exactly what crossed the wire. Cases that
// depend on framing, pipelining or connection closing bypass the client and speak through plain
// sockets instead. A fetch yields an error only when no complete response was obtained; HTTP
// statuses such as 404, 416 or 500 arrive as ordinary responses.
const std::string kDigits = "0123456789";

// A small server speaking the routes the cases below need; Range is parsed here, as the file
// servers built on this framework do it themselves.
http::ServerResponse route(const http::ServerRequest& r) {
  // The target still carries its query and percent escapes, so the exact comparisons below match
  // only a bare path: "/hello?x" would fall through to the 404. The echo route matches by prefix
  // for that reason.
  const std::string& t = r.target;
  if (t == "/hello") return {200, {{"X-Test", "yes"}}, "hello"};
  if (t.starts_with("/echo")) {
    std::string out = r.method + " " + t + "\n" + r.body + "\n";
    // A header the request lacks adds no line, so an echo of a plain GET is just the request line
    // and an empty body line.
    if (auto ct = r.header("content-type")) out += "type=" + std::string(*ct) + "\n";
    if (auto x = r.header("X-Custom")) out += "custom=" + std::string(*x) + "\n";
    return {200, {{"Content-Type", "text/plain"}}, out};
  }
  if (t == "/redirect") return {302, {{"Location", "/hello"}}, ""};
  if (t == "/loop") return {302, {{"Location", "/loop"}}, ""};
  if (t == "/slow") {
    // Longer than the 200 ms client timeout in one test and shorter than the 5000 ms in another,
    // so the same route serves both a timeout and a request that is still running when the server
    // stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return {200, {}, "late"};
  }
  if (t == "/range") {
    auto range = r.header("Range");
    if (!range) return {200, {}, kDigits};
    std::string v(*range);  // "bytes=a-b" or "bytes=a-"
    auto dash = v.find('-');
    // Six characters are skipped for "bytes=". In "bytes=2-4" the dash is at 7, so first is "2"
    // and last is "4"; in "bytes=7-" nothing follows the dash and last becomes 9, the final index.
    std::size_t first = std::stoul(v.substr(6, dash - 6));
    std::size_t last = dash + 1 < v.size() ? std::stoul(v.substr(dash + 1)) : kDigits.size() - 1;
    // Must come before the slice is taken: with first = 12, substr would start past the ten digits
    // and throw std::out_of_range, turning the 416 into a handler failure.
    if (first >= kDigits.size()) return {416, {{"Content-Range", "bytes */10"}}, ""};
    // An end beyond the data is cut back, not refused: 0-99 becomes 0-9, and Content-Range then
    // reports the range really sent.
    last = std::min(last, kDigits.size() - 1);
    return {206,
            {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/10"}},
            kDigits.substr(first, last - first + 1)};
  }
  if (t == "/big") return {200, {}, std::string(4 << 20, 'b')};
  // The announced length deliberately differs from the empty body; the cases that use this route
  // send HEAD, where the length describes a body that is not transmitted.
  if (t == "/head") return {200, {{"Content-Length", "1234"}}, ""};
  if (t == "/throw") throw std::runtime_error("boom");
  return {404, {}, "not found"};
}

// Gives each test its own server, so a test may stop it without affecting the next one.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = http::Server::start({}, route);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use server
    // without a null check.
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    base = server->base_url();
  }
  // Sole owner of the running server; it is destroyed with the fixture after the test, also when
  // the test has already called stop().
  std::unique_ptr<http::Server> server;
  std::string base;
};

TEST_F(HttpTest, GetPostAndStatuses) {
  EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(server->port()));
  auto r = http::get(base + "/hello");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // The route sends "X-Test"; looking it up in lower case checks that response header names
  // compare without regard to case.
  EXPECT_EQ(r->header("x-test"), "yes");

  auto p = http::post(base + "/echo", "{\"a\":1}", "application/json", {{"X-Custom", "v"}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->body, "POST /echo\n{\"a\":1}\ntype=application/json\ncustom=v\n");

  http::Request put;
  put.method = "PUT";
  put.url = base + "/echo";
  put.body = "x";
  // The first ten characters are exactly "PUT /echo" and the newline, which leaves out the body
  // and any header lines the client adds by itself.
  EXPECT_EQ(http::fetch(put)->body.substr(0, 10), "PUT /echo\n");

  auto missing = http::get(base + "/nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // The exception thrown by the handler has to be caught by the server and turned into a status,
  // otherwise it would take down the test process.
  EXPECT_EQ(http::get(base + "/throw")->status, 500);

  http::Request head;
  head.method = "HEAD";
  head.url = base + "/head";
  auto h = http::fetch(head);
  ASSERT_TRUE(h) << h.error();
  // The client must report the announced length yet not wait for 1234 bytes that never come.
  EXPECT_EQ(h->header("Content-Length"), "1234");
  EXPECT_EQ(h->body, "");
}

TEST_F(HttpTest, RawTargetReachesTheHandler) {
  // Decoding %2F would add a path separator and expose ".." as a segment of its own, so a client
  // or server that decodes or normalises the path changes this string and fails the comparison.
  auto r = http::get(base + "/echo/a%20b%2F..?x=1&y=%E2%82%AC");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.substr(0, r->body.find('\n')), "GET /echo/a%20b%2F..?x=1&y=%E2%82%AC");
}

TEST_F(HttpTest, Redirects) {
  auto r = http::get(base + "/redirect");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // Holds the URL that finally answered, not the one requested.
  EXPECT_EQ(r->effective_url, base + "/hello");
  EXPECT_EQ(r->header("Location"), std::nullopt);  // headers of the final response only

  http::Request no_follow;
  no_follow.url = base + "/redirect";
  no_follow.follow_redirects = false;
  auto n = http::fetch(no_follow);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, 302);
  EXPECT_EQ(n->header("location"), "/hello");

  http::Request loop;
  loop.url = base + "/loop";
  // The route points at itself, so the limit is what ends the chain; running into it is an error,
  // not a returned 302.
  loop.max_redirects = 3;
  auto l = http::fetch(loop);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().find("redirect"), std::string::npos) << l.error();
}

TEST_F(HttpTest, TheAddressCheckSeesEveryConnectionRedirectsIncluded) {
  std::uint16_t port = server->port();
  // This second server redirects whatever it is asked to the fixture's server. The different port
  // forces a new connection, which gives the address check a second call.
  auto other = http::Server::start({}, [port](const http::ServerRequest&) {
    return http::ServerResponse{302, {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/hello"}}, ""};
  });
  ASSERT_TRUE(other) << other.error();
  std::vector<std::uint16_t> asked;
  auto only = [&](std::uint16_t allowed) {
    // The returned check keeps its own copy of allowed, since the parameter is gone once only()
    // returns, but shares asked so that the calls can be examined afterwards.
    return [&asked, allowed](const sockaddr* a) {
      if (a->sa_family != AF_INET) return false;
      // sin_port is in network byte order and must be converted before it is compared with
      // server->port().
      std::uint16_t p = ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
      asked.push_back(p);
      return p == allowed;
    };
  };
  http::Request req;
  req.url = base + "/hello";
  req.allow_address = only(port);
  auto allowed = http::fetch(req);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->body, "hello");

  // No listening server has port 0, so this check turns down the very first connection.
  req.allow_address = only(0);
  auto refused = http::fetch(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "address not allowed: 127.0.0.1");

  // The first hop is allowed, the one it redirects to is not.
  asked.clear();
  req.url = (*other)->base_url() + "/go";
  req.allow_address = only((*other)->port());
  auto hop = http::fetch(req);
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error(), "address not allowed: 127.0.0.1");
  // Both order and count matter: one call for the first server, then one for the redirect target.
  // A check made only on the original URL would leave the second port out.
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{(*other)->port(), port}));
}

TEST_F(HttpTest, Ranges) {
  struct Case {
    http::ByteRange range;
    long status;
    std::string body;
    std::string content_range;
  };
  // Covers a closed range, an open end, an end past the data (0-99 yields all ten digits) and a
  // start past the data (12 yields 416 with the total size in Content-Range).
  const Case cases[] = {
      {{2, 4}, 206, "234", "bytes 2-4/10"},
      {{7, std::nullopt}, 206, "789", "bytes 7-9/10"},
      {{0, 99}, 206, kDigits, "bytes 0-9/10"},
      {{12, std::nullopt}, 416, "", "bytes */10"},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.url = base + "/range";
    r.range = c.range;
    auto resp = http::fetch(r);
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_EQ(resp->header("Content-Range"), c.content_range);
  }
}

TEST_F(HttpTest, TimeoutAndConnectionErrors) {
  http::Request slow;
  slow.url = base + "/slow";
  slow.timeout = std::chrono::milliseconds(200);
  auto s = http::fetch(slow);
  ASSERT_FALSE(s);
  // rfind with position 0 tests for a prefix, so the rest of the message may vary.
  EXPECT_EQ(s.error().rfind("timed out: ", 0), 0u) << s.error();

  // A proxy in the environment is not used for loopback addresses.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  // Had the proxy been used, the connection would have gone to port 9 and not to the test server.
  auto direct = http::get(base + "/hello");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "hello");

  // Only http and https are spoken.
  EXPECT_FALSE(http::get("file:///etc/passwd"));
  // A header value with a line break is refused, not sent.
  auto inj = http::get(base + "/hello", {{"X-A", "1\r\nX-B: 2"}});
  ASSERT_FALSE(inj);
  // The message names the header but does not repeat its value.
  EXPECT_EQ(inj.error(), "invalid header: X-A");

  std::uint16_t port = server->port();
  server->stop();
  // After stop nothing listens any more: the connection is refused, not left hanging.
  http::Request after;
  after.url = "http://127.0.0.1:" + std::to_string(port) + "/hello";
  // Only an upper bound: the attempt should fail at once, and a message about a timeout would mean
  // the connection was left hanging.
  after.timeout = std::chrono::seconds(10);
  auto refused = http::fetch(after);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("timed out"), std::string::npos) << refused.error();
}

TEST_F(HttpTest, DownloadWithProgressAndCancel) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  // The random part keeps test runs that share a temporary directory from seeing each other's
  // files.
  fs::path dir = fs::path(t ? t : "/tmp") / ("base-http-" + base::random_hex(4));
  fs::create_directories(dir);

  http::Request r;
  r.url = base + "/big";
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  // Each call overwrites both values, so after the download they hold the last report, which must
  // equal the full 4194304 bytes (4 << 20).
  r.progress = [&](std::uint64_t got, std::optional<std::uint64_t> all) {
    last = got;
    total = all;
  };
  auto ok = http::download_to_file(r, dir / "big.bin");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(fs::file_size(dir / "big.bin"), 4u << 20);
  EXPECT_EQ(last, 4u << 20);
  EXPECT_EQ(total, 4u << 20);

  std::atomic<bool> cancel{false};
  http::Request c;
  c.url = base + "/big";
  c.cancel = &cancel;
  // The flag is raised from inside the first progress report, so the cancel hits a transfer that
  // has begun and may already have written data. Neither the target nor its ".part" file may
  // remain.
  c.progress = [&](std::uint64_t, std::optional<std::uint64_t>) { cancel = true; };
  auto cancelled = http::download_to_file(c, dir / "cancelled.bin");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(fs::exists(dir / "cancelled.bin"));
  EXPECT_FALSE(fs::exists(dir / "cancelled.bin.part"));

  http::Request missing;
  missing.url = base + "/nope";
  auto m = http::download_to_file(missing, dir / "missing.bin");
  ASSERT_TRUE(m);
  // The status is handed back to the caller, but an error page must not end up on disk under the
  // requested name.
  EXPECT_EQ(m->status, 404);
  EXPECT_FALSE(fs::exists(dir / "missing.bin"));

  http::Request capped;
  capped.url = base + "/big";
  // The body is about four thousand times larger than this limit; the fetch must fail instead of
  // returning the first 1000 bytes.
  capped.max_body_bytes = 1000;
  auto cap = http::fetch(capped);
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error(), "response body exceeds 1000 bytes");
  fs::remove_all(dir);
}

TEST_F(HttpTest, ConcurrentRequestsAndStopWithWorkInFlight) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      for (int k = 0; k < 10; ++k)
        if (auto r = http::get(base + "/hello"); r && r->body == "hello") ++ok;
    });
  for (auto& c : clients) c.join();
  // Eight threads with ten requests each; a single failed or mixed-up answer lowers the sum. The
  // joins come first so that the count is final.
  EXPECT_EQ(ok.load(), 80);

  std::thread slow([&] {
    http::Request r;
    r.url = base + "/slow";
    r.timeout = std::chrono::milliseconds(5000);
    (void)http::fetch(r);
  });
  // Gives the request time to reach the handler, which sleeps for 1500 ms, so stop() meets work in
  // progress. The fetch result is ignored: what counts is that stop() and the join both return.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->stop();
  server->stop();  // idempotent
  slow.join();
}

TEST(HttpServer, BindErrorsAndBodyLimit) {
  auto bad = http::Server::start({.host = "not-an-address"}, route);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid listen address not-an-address");

  auto first = http::Server::start({}, route);
  ASSERT_TRUE(first);
  // The first server is still alive and holds the port, so this bind has to fail.
  auto clash = http::Server::start({.port = (*first)->port()}, route);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().rfind("cannot listen on 127.0.0.1:", 0), 0u);

  auto small = http::Server::start({.max_body_bytes = 10}, route);
  ASSERT_TRUE(small);
  auto r = http::post((*small)->base_url() + "/echo", std::string(100, 'x'), "text/plain");
  ASSERT_TRUE(r) << r.error();
  // 100 bytes against a limit of 10: the client gets a proper 413 answer and not a broken
  // connection.
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(http::status_reason(404), "Not Found");
}

}  // namespace

namespace {

// Sends raw bytes on one connection and returns everything the server answers until it closes
// (or until `stop_after` is seen).
std::string raw_exchange(std::uint16_t port, const std::string& bytes, std::string_view stop_after = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // A marker no HTTP answer can equal, so a failed connect shows up clearly in the caller's
    // expectation.
    return "<connect failed>";
  }
  // Without a receive timeout, a connection the server keeps open would block the read forever;
  // after five seconds the loop ends with whatever has arrived.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)!::write(fd, bytes.data(), bytes.size());
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Searches all text gathered so far, since the marker may be split across two reads.
    if (!stop_after.empty() && out.find(stop_after) != std::string::npos) break;
  }
  ::close(fd);
  return out;
}

TEST(HttpServer, RawRequestsKeepAliveAndMalformedInput) {
  auto s = http::Server::start({}, route);
  ASSERT_TRUE(s);
  std::uint16_t port = (*s)->port();

  // Two requests on one connection, the second one closing it.
  std::string two = raw_exchange(port,
                                 "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "GET /echo/%7E?q HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Both requests go out in one write, so the server must keep the bytes left over after the first
  // and answer them in order.
  EXPECT_EQ(two.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << two;
  EXPECT_NE(two.find("hello"), std::string::npos);
  EXPECT_NE(two.find("GET /echo/%7E?q\n"), std::string::npos) << two;

  // HEAD: the handler's Content-Length stands and no body follows.
  std::string head = raw_exchange(port, "HEAD /head HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 1234\r\n"), std::string::npos) << head;
  // The text ends with the blank line that closes the headers, which proves that no body bytes
  // follow.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");

  // Garbage gets a 400 and the connection is closed; the server keeps serving others.
  std::string bad = raw_exchange(port, "NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(bad.rfind("HTTP/1.1 400", 0), 0u) << bad;
  std::string bad_header = raw_exchange(port, "GET / HTTP/1.1\r\nBad Header\r\n\r\n");
  EXPECT_EQ(bad_header.rfind("HTTP/1.1 400", 0), 0u) << bad_header;
  EXPECT_EQ(http::get((*s)->base_url() + "/hello")->body, "hello");
}

TEST(HttpServer, ARequestMustArriveWholeWithinItsTimeAndIdleConnectionsClose) {
  http::ServerOptions options;
  options.threads = 1;  // one worker: a held worker would show as a delayed answer
  // The limit covers the whole request: sending its 32 bytes at 400 ms each takes about 12.8 s, so
  // the trickling client runs out of time after a handful of bytes.
  options.request_timeout = std::chrono::milliseconds(1500);
  auto s = http::Server::start(options, route);
  ASSERT_TRUE(s);
  const std::uint16_t port = (*s)->port();
  auto open_client = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns the descriptor.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{10, 0};  // only so that a broken server cannot hang the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  // A silent client, one that trickles a byte every 400 ms (each byte inside any per-read wait),
  // and one kept alive after an answer: all three are closed by the server.
  int silent = open_client();
  int trickle = open_client();
  int kept = open_client();
  const std::string hello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(kept, hello.data(), hello.size(), 0), ssize_t(hello.size()));
  std::thread dripping([&] {
    for (char c : std::string("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")) {
      // Sending to a connection the server has closed would raise SIGPIPE and kill the process;
      // with this flag the call fails and the thread ends.
      if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  // Meanwhile others are answered by the one worker.
  EXPECT_EQ(http::get((*s)->base_url() + "/hello")->body, "hello");
  // What arrives until the server closes; "<open>" when the read timed out instead.
  auto read_to_end = [](int fd) {
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, std::size_t(n));
    // Zero means the peer closed in good order, while a negative result covers the timeout and
    // other errors, marked so that the caller can tell them apart.
    return n == 0 ? out : out + "<open>";
  };
  EXPECT_EQ(read_to_end(silent), "");
  EXPECT_EQ(read_to_end(trickle), "");
  std::string kept_answer = read_to_end(kept);
  EXPECT_FALSE(kept_answer.ends_with("<open>")) << kept_answer;
  EXPECT_EQ(kept_answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << kept_answer;
  ::shutdown(trickle, SHUT_RDWR);
  // The thread must be finished before the descriptors are closed, or it could send on a number
  // that has been reused. The shutdown makes its next send fail, so the join is short.
  dripping.join();
  for (int fd : {silent, trickle, kept}) ::close(fd);
}

TEST(HttpServer, AHandlerThatSaysConnectionCloseEndsTheConnection) {
  auto s = http::Server::start({}, [](const http::ServerRequest&) {
    return http::ServerResponse{200, {{"Connection", "close"}}, "bye"};
  });
  ASSERT_TRUE(s);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((*s)->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // HTTP/1.1 keeps connections open by default and this request does not ask for closing, so the
  // close can be put down to the handler's header.
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
  std::string answer;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, std::size_t(n));
  ::close(fd);
  EXPECT_EQ(n, 0) << "the connection was not closed by the server";  // -1: the read timed out
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("bye")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

}  // namespace
