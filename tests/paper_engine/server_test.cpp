/*
 * Checks the rules of the local paper server: token, routes, byte ranges, placeholder rewriting
 * and links that lead outside the papers folder. Nearly all tests call serve_paper_request
 * directly with a method, target and headers, so no socket is involved and the base URL is just
 * text that turns up in rewritten files. The last test starts the real server and reads from it
 * with libcurl while two other connections stay stuck. Each test gets a fresh papers folder on
 * disk.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "paper_engine/server.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

struct ServerFixture : ::testing::Test {
  fs::path papers;
  const std::string token = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  const std::string base = "http://127.0.0.1:9/01HZZZZZZZZZZZZZZZZZZZZZZZ";
  void SetUp() override {
    // papers sits one level down in the scratch folder, which leaves room beside it for files that
    // must not be served. Teardown therefore removes the parent.
    papers = paper_test::scratch("server") / "papers";
    paper_test::spit(papers / "k" / "source.html",
                     "<img src=\"{{PAPER_ASSET_BASE}}/assets/figure_1.png\">{{PAPER_ASSET_BASE}}");
    paper_test::spit(papers / "k" / "structure.json", "{\"u\":\"{{PAPER_ASSET_BASE}}/assets/a.png\"}");
    paper_test::spit(papers / "k" / "blocks.json", "[{\"src\":\"{{PAPER_ASSET_BASE}}\"}]");
    paper_test::spit(papers / "k" / "meta.json", "{}");
    paper_test::spit(papers / "k" / "original.pdf", std::string(1000, 'p'));
    paper_test::spit(papers / "k" / "assets" / "figure_1.png", "PNGDATA");
    paper_test::spit(papers / "k" / "assets" / "formula_2.svg", "<svg/>");
    // The folder name is the sanitised form of "a.b", the key one route asks for.
    paper_test::spit(papers / "a_b" / "original.pdf", "%PDF");
    // An empty file, for which no byte range can be satisfied.
    paper_test::spit(papers / "e" / "original.pdf", "");
  }
  void TearDown() override { fs::remove_all(papers.parent_path()); }
  PaperResponse get(const std::string& route, std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string& method = "GET") {
    // Adds the token, so tests about a missing or wrong token have to call serve_paper_request
    // themselves.
    return serve_paper_request(method, "/" + token + "/" + route, headers, token, papers, base);
  }
  static std::optional<std::string> header(const PaperResponse& r, const std::string& name) {
    // Compares names exactly, case included, and returns the first match; nullopt means the header
    // was not sent.
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

TEST_F(ServerFixture, MethodsTokenAndRoutes) {
  for (const char* m : {"PUT", "POST", "DELETE"}) {
    // The target has no token, yet the answer is 405 and not 404: the method is judged first.
    // OPTIONS below is answered without a token in the same way.
    auto r = serve_paper_request(m, "/nothing", {}, token, papers, base);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.headers.size(), 6u);
  }
  EXPECT_EQ(serve_paper_request("OPTIONS", "/x", {}, token, papers, base).status, 204);
  EXPECT_EQ(get("health").status, 200);
  EXPECT_EQ(get("health").body, "ok");
  EXPECT_EQ(get("health/").status, 404);
  EXPECT_EQ(serve_paper_request("GET", "/health", {}, token, papers, base).status, 404);
  std::string wrong = token;
  // Same length, one character changed, so a check of length or prefix alone would not be enough.
  wrong[5] = 'A';
  EXPECT_EQ(serve_paper_request("GET", "/" + wrong + "/health", {}, token, papers, base).status, 404);
  EXPECT_EQ(serve_paper_request("GET", "/" + token, {}, token, papers, base).status, 404);
  // The file exists on disk, but meta.json is not among the files the route serves.
  EXPECT_EQ(get("paper/k/meta.json").status, 404);
  // Query and fragment are cut off before the file name is matched.
  EXPECT_EQ(get("paper/k/source.html?x=1#top").status, 200);
  EXPECT_EQ(get("paper/a.b/original.pdf").body, "%PDF");  // the key segment is sanitised
  for (const char* bad : {".hidden.png", "a..b.png", "a\\b.png", "c:x.png"})
    EXPECT_EQ(get(std::string("paper/k/assets/") + bad).status, 404) << bad;
  EXPECT_EQ(header(get("paper/k/assets/figure_1.png"), "Content-Type"), "image/png");
  EXPECT_EQ(header(get("paper/k/assets/formula_2.svg"), "Content-Type"), "image/svg+xml");
  // Case is ignored. A bare ".html" counts as an extension here, although std::filesystem would
  // treat it as a name without one.
  EXPECT_EQ(mime_for_extension("Figure.PNG"), "image/png");
  EXPECT_EQ(mime_for_extension("x.htm"), "application/octet-stream");
  EXPECT_EQ(mime_for_extension(".html"), "text/html; charset=utf-8");
}

TEST_F(ServerFixture, PlaceholderRewriteAndHeaders) {
  auto html = get("paper/k/source.html");
  // Each placeholder becomes the base plus "/paper/k", wherever it stands in the text.
  EXPECT_EQ(html.body, "<img src=\"" + base + "/paper/k/assets/figure_1.png\">" + base + "/paper/k");
  EXPECT_EQ(header(html, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(header(html, "Content-Security-Policy"));
  EXPECT_FALSE(header(html, "Accept-Ranges"));
  EXPECT_EQ(get("paper/k/structure.json").body, "{\"u\":\"" + base + "/paper/k/assets/a.png\"}");
  // blocks.json goes out as stored, placeholder included, unlike source.html and structure.json.
  EXPECT_EQ(get("paper/k/blocks.json").body, "[{\"src\":\"{{PAPER_ASSET_BASE}}\"}]");
  // A range of a rewritten file is cut from the rewritten text and says so.
  auto part = get("paper/k/source.html", {{"Range", "bytes=10-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, html.body.substr(10));
  EXPECT_EQ(header(part, "Content-Range"),
            "bytes 10-" + std::to_string(html.body.size() - 1) + "/" + std::to_string(html.body.size()));
}

TEST_F(ServerFixture, Ranges) {
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    size_t length;
  };
  // Both ends are inclusive, so 0-99 is 100 bytes, and an end past the file is pulled back to 999.
  // Everything else gets 416 with an empty body, not the whole file: a start at or past 1000, an
  // end before the start, several ranges, a stray space, another unit, and also the suffix form
  // "-100".
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 100},
      {"bytes=-100", 416, "bytes */1000", 0},
      {"bytes=1000-", 416, "bytes */1000", 0},
      {"bytes=5-3", 416, "bytes */1000", 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0},
      {"bytes= 0-1", 416, "bytes */1000", 0},
      {"items=0-1", 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // Two range headers in different case: the first one wins and its case does not matter. If the
    // second were used, every row would come back as the single byte 0-0.
    auto r = get("paper/k/original.pdf", {{"range", c.range}, {"Range", "bytes=0-0"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    EXPECT_EQ(r.body.size(), c.length);
    if (c.status == 206) {
      EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    }
  }
  // With no bytes at all, even a start of 0 lies past the end.
  EXPECT_EQ(get("paper/e/original.pdf", {{"Range", "bytes=0-"}}).status, 416);
  auto png = get("paper/k/assets/figure_1.png", {{"Range", "bytes=0-2"}});
  // Assets honour ranges too, but do not announce it with Accept-Ranges.
  EXPECT_EQ(png.status, 206);
  EXPECT_EQ(png.body, "PNG");
  EXPECT_FALSE(header(png, "Accept-Ranges"));
}

TEST_F(ServerFixture, LinksOutOfThePapersFolderAndNulBytesAreRefused) {
  fs::path outside = papers.parent_path() / "private";
  paper_test::spit(outside / "secret.txt", "SECRET");
  paper_test::spit(outside / "source.html", "SECRET PAGE");
  fs::create_symlink(outside / "secret.txt", papers / "k" / "assets" / "leak.png");
  // A relative link is resolved from the folder that holds it: three steps up from k/assets is the
  // parent of papers, where private lies.
  fs::create_symlink("../../../private/secret.txt", papers / "k" / "assets" / "rel.png");
  fs::create_directories(papers / "k2");
  fs::create_symlink(outside / "source.html", papers / "k2" / "source.html");
  // Here the paper's own folder is the link, so checking only the last part of the path would miss
  // it.
  fs::create_symlink(outside, papers / "linked");
  fs::create_symlink(outside, papers / "k" / "assets2");
  // A link that stays inside the papers folder is an ordinary file of it.
  fs::create_symlink("figure_1.png", papers / "k" / "assets" / "alias.png");
  const char* refused[] = {"paper/k/assets/leak.png", "paper/k/assets/rel.png", "paper/k2/source.html",
                           "paper/linked/source.html"};
  for (const char* route : refused) {
    auto r = get(route);
    EXPECT_EQ(r.status, 404) << route;
    // The status alone is not enough; the refused file's text must not travel in the body either.
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << route;
  }
  EXPECT_EQ(get("paper/k/assets/alias.png").body, "PNGDATA");
  // NUL bytes: in an asset name, and anywhere in the target.
  EXPECT_FALSE(safe_asset_name(std::string_view("a\0.png", 6)));
  // The explicit lengths keep the NUL and what follows. Built as a plain C string, the route would
  // end at figure_1.png and name a real file.
  EXPECT_EQ(get(std::string("paper/k/assets/figure_1.png\0.txt", 32)).status, 404);
  EXPECT_EQ(get(std::string("paper/k/source.html\0", 20)).status, 404);
}

// A raw client socket on the loopback address.
int connect_to(uint16_t port) {
  // The caller owns the descriptor and closes it. A failed connect marks the test as failed but
  // still returns.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Write callback for libcurl, with u the string given as CURLOPT_WRITEDATA. Returning anything but
// the full byte count makes libcurl abort the transfer.
size_t collect_body(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

TEST_F(ServerFixture, IdleAndHalfSentConnectionsDoNotHoldUpOtherReaders) {
  auto base_url = start_paper_server(papers);
  ASSERT_TRUE(base_url) << base_url.error();
  // "http://127.0.0.1:PORT/TOKEN"
  std::string rest = base_url->substr(std::string("http://127.0.0.1:").size());
  // rest is "PORT/TOKEN", so the text before the first slash is the port.
  uint16_t port = uint16_t(std::stoi(rest.substr(0, rest.find('/'))));
  // One client that connects and sends nothing, one that sends half a request head.
  int idle = connect_to(port);
  int half = connect_to(port);
  const std::string partial = "GET " + base_url->substr(base_url->find('/', 8)) + "/health HTTP/1.1\r\nHost: x";
  ASSERT_EQ(::send(half, partial.data(), partial.size(), 0), ssize_t(partial.size()));
  // Gives the server time to take up both connections before the readers arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A second reader is answered at once; the time-out only keeps a broken server from hanging the test.
  for (const char* route : {"/health", "/paper/k/original.pdf"}) {
    std::string body;
    long status = 0;
    // A new handle for each route means a new connection each time, so both have to be accepted
    // beside the stuck ones.
    CURL* c = curl_easy_init();
    std::string url = *base_url + route;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // libcurl reads this option as a long through a variadic call, hence the L.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << route;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    EXPECT_EQ(status, 200) << route;
    EXPECT_FALSE(body.empty()) << route;
  }
  ::close(idle);
  ::close(half);
}

}  // namespace
