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
    papers = paper_test::scratch("server") / "papers";
    paper_test::spit(papers / "k" / "source.html", "<img src=\"{{PAPER_ASSET_BASE}}/assets/figure_1.png\">{{PAPER_ASSET_BASE}}");
    paper_test::spit(papers / "k" / "structure.json", "{\"u\":\"{{PAPER_ASSET_BASE}}/assets/a.png\"}");
    paper_test::spit(papers / "k" / "blocks.json", "[{\"src\":\"{{PAPER_ASSET_BASE}}\"}]");
    paper_test::spit(papers / "k" / "meta.json", "{}");
    paper_test::spit(papers / "k" / "original.pdf", std::string(1000, 'p'));
    paper_test::spit(papers / "k" / "assets" / "figure_1.png", "PNGDATA");
    paper_test::spit(papers / "k" / "assets" / "formula_2.svg", "<svg/>");
    paper_test::spit(papers / "a_b" / "original.pdf", "%PDF");
    paper_test::spit(papers / "e" / "original.pdf", "");
  }
  void TearDown() override { fs::remove_all(papers.parent_path()); }
  PaperResponse get(const std::string& route, std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string& method = "GET") {
    return serve_paper_request(method, "/" + token + "/" + route, headers, token, papers, base);
  }
  static std::optional<std::string> header(const PaperResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

TEST_F(ServerFixture, MethodsTokenAndRoutes) {
  for (const char* m : {"PUT", "POST", "DELETE"}) {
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
  wrong[5] = 'A';
  EXPECT_EQ(serve_paper_request("GET", "/" + wrong + "/health", {}, token, papers, base).status, 404);
  EXPECT_EQ(serve_paper_request("GET", "/" + token, {}, token, papers, base).status, 404);
  EXPECT_EQ(get("paper/k/meta.json").status, 404);
  EXPECT_EQ(get("paper/k/source.html?x=1#top").status, 200);
  EXPECT_EQ(get("paper/a.b/original.pdf").body, "%PDF");  // the key segment is sanitised
  for (const char* bad : {".hidden.png", "a..b.png", "a\\b.png", "c:x.png"})
    EXPECT_EQ(get(std::string("paper/k/assets/") + bad).status, 404) << bad;
  EXPECT_EQ(header(get("paper/k/assets/figure_1.png"), "Content-Type"), "image/png");
  EXPECT_EQ(header(get("paper/k/assets/formula_2.svg"), "Content-Type"), "image/svg+xml");
  EXPECT_EQ(mime_for_extension("Figure.PNG"), "image/png");
  EXPECT_EQ(mime_for_extension("x.htm"), "application/octet-stream");
  EXPECT_EQ(mime_for_extension(".html"), "text/html; charset=utf-8");
}

TEST_F(ServerFixture, PlaceholderRewriteAndHeaders) {
  auto html = get("paper/k/source.html");
  EXPECT_EQ(html.body, "<img src=\"" + base + "/paper/k/assets/figure_1.png\">" + base + "/paper/k");
  EXPECT_EQ(header(html, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(header(html, "Content-Security-Policy"));
  EXPECT_FALSE(header(html, "Accept-Ranges"));
  EXPECT_EQ(get("paper/k/structure.json").body, "{\"u\":\"" + base + "/paper/k/assets/a.png\"}");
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
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 100},     {"bytes=900-", 206, "bytes 900-999/1000", 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 100}, {"bytes=-100", 416, "bytes */1000", 0},
      {"bytes=1000-", 416, "bytes */1000", 0},          {"bytes=5-3", 416, "bytes */1000", 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0},        {"bytes= 0-1", 416, "bytes */1000", 0},
      {"items=0-1", 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = get("paper/k/original.pdf", {{"range", c.range}, {"Range", "bytes=0-0"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    EXPECT_EQ(r.body.size(), c.length);
    if (c.status == 206) {
      EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    }
  }
  EXPECT_EQ(get("paper/e/original.pdf", {{"Range", "bytes=0-"}}).status, 416);
  auto png = get("paper/k/assets/figure_1.png", {{"Range", "bytes=0-2"}});
  EXPECT_EQ(png.status, 206);
  EXPECT_EQ(png.body, "PNG");
  EXPECT_FALSE(header(png, "Accept-Ranges"));
}

}  // namespace
