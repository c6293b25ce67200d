// Article capture through the real route: HTML to Markdown, images from a loopback image server,
// the Markdown file and the stored row.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>

#include "base/base64.h"
#include "base/files.h"
#include "base/http_server.h"
#include "base/net_address.h"
#include "bridge/article.h"
#include "bridge/html_markdown.h"
#include "bridge_fixture.h"
#include "store/db.h"

namespace zelto::bridge::testing {
namespace {

namespace fs = std::filesystem;

// Only the signature is genuine PNG. The tests compare stored bytes with this string, so a capture
// has to keep what the server sent without decoding it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image";

// Adds a second loopback server that plays the remote image host, and restarts the bridge with a
// policy that lets it fetch from there. Tests drive either the capture route or the image
// functions directly, then look at the files and the database row.
class Article : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    auto s = base::http::Server::start({}, [](const base::http::ServerRequest& r) {
      // The prefix test lets /pic.webp answer with a query such as ?v=2 attached. It is sent as
      // image/png, yet its stored key must end in .webp, so the extension follows the address and
      // not the content type.
      if (r.target == "/a.png" || r.target == "/b.png" || r.target.starts_with("/pic.webp"))
        return base::http::ServerResponse{200, {{"Content-Type", "image/png"}}, kPng};
      // 20 << 20 is 20971520 bytes, exactly the size cap the tests use; /over.png is one byte
      // longer. Neither reply names a content type.
      if (r.target == "/exact.png") return base::http::ServerResponse{200, {}, std::string(std::size_t{20} << 20, 'x')};
      if (r.target == "/over.png")
        return base::http::ServerResponse{200, {}, std::string((std::size_t{20} << 20) + 1, 'x')};
      return base::http::ServerResponse{404, {}, "no"};
    });
    ASSERT_TRUE(s) << s.error();
    images_ = std::move(*s);
    BridgeServerOptions options;
    options.images.allow_private_hosts = true;  // the image server is on 127.0.0.1
    // The base SetUp has already started a bridge with default options, which refuse loopback
    // hosts, so it is replaced here.
    restart(options);
  }
  std::string img(std::string_view path) const { return images_->base_url() + std::string(path); }
  fs::path articles() const { return data_dir() / "local" / "articles"; }
  // `expr` is pasted into the SQL, so it may be a column or a whole expression; only the id is
  // bound. Type 5 is SQLite's code for NULL and comes back as the text "NULL", which keeps it
  // apart from an empty string.
  std::string row(const std::string& id, const std::string& expr) const {
    auto db = store::open_connection(db_path());
    auto st = db->prepare("SELECT " + expr + " FROM local_article_captures WHERE id = ?1");
    EXPECT_TRUE(st);
    (void)st->bind(1, id);
    EXPECT_TRUE(*st->step());
    return st->column_type(0) == 5 ? "NULL" : st->column_text(0);
  }
  static std::string b64(std::string_view s) { return base::base64_encode(s); }
  std::unique_ptr<base::http::Server> images_;
};

// Going through the JSON writer escapes quotes and line breaks in the values, which a body glued
// together by hand would not.
std::string body_of(std::initializer_list<std::pair<const char*, std::string>> members) {
  base::json::Object o;
  for (const auto& [k, v] : members) o.append(k, v);
  return base::json::write(base::json::Value(std::move(o)));
}

TEST_F(Article, AnArticleWithOneImageAndOneMissingImage) {
  // The three images take different paths: /a.png is fetched, /gone.png gets a 404, and the
  // relative address is not collected for download. Hence the diagnostics count 1/2 and not 1/3.
  const std::string html =
      "<html><head><title>x</title><script>var a = 1;</script></head><body>"
      "<h1>Heading</h1><p>Hello <b>world</b>.</p>"
      "<p><img src=\"" +
      img("/a.png") + "\" alt=\"first\"><img src=\"" + img("/gone.png") +
      "\"><img src=\"/relative.png\"></p></body></html>";
  auto a = authed("POST", "/api/article-capture",
                  body_of({{"url", "https://news.test/a"},
                           {"articleTitle", "An article"},
                           {"mainContentHtmlBase64", b64(html)},
                           {"siteName", "News"}}));
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = a.json();
  std::string id = j["articleId"].as_string();
  EXPECT_EQ(j["syncStatus"].as_string(), "PENDING_PUSH");
  EXPECT_EQ(j["imageDiagnostics"].as_string(),
            "partial: 1/2 images downloaded; errors: image " + img("/gone.png") + " returned status 404 Not Found");
  EXPECT_TRUE(a.body.starts_with(R"({"articleId":")")) << a.body;
  // One image file with the server's bytes, named by the key the row holds.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(articles() / "images")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".png");
  EXPECT_EQ(*base::read_file(files[0]), kPng);
  std::string key = "articles/images/" + files[0].filename().string();
  EXPECT_EQ(row(id, "image_keys_json"), "[\"" + key + "\"]");
  // The Markdown file holds the text with the fetched image pointing at its local copy.
  std::string md_key = row(id, "markdown_key");
  ASSERT_TRUE(md_key.starts_with("articles/") && md_key.ends_with(".md")) << md_key;
  // The stored key already starts with "articles/", so it is resolved against the folder above
  // articles().
  auto md = base::read_file(articles().parent_path() / md_key);
  ASSERT_TRUE(md);
  EXPECT_NE(md->find("# Heading"), std::string::npos) << *md;
  EXPECT_NE(md->find("Hello **world**."), std::string::npos) << *md;
  EXPECT_NE(md->find("![first](" + key + ")"), std::string::npos) << *md;
  // The remote address of the fetched image must be gone from the text, while the failed one keeps
  // its address so that the picture is not lost to the reader.
  EXPECT_EQ(md->find(img("/a.png")), std::string::npos) << *md;
  EXPECT_NE(md->find(img("/gone.png")), std::string::npos) << *md;
  EXPECT_EQ(md->find("var a"), std::string::npos) << *md;
  // The summary is taken from the Markdown, so the heading mark is part of it.
  EXPECT_EQ(row(id, "summary"), "# Heading");
  EXPECT_EQ(row(id, "title") + "|" + row(id, "site_name") + "|" + row(id, "cover_image_url"), "An article|News|NULL");
}

TEST_F(Article, ARetriedCaptureOfTheSameUrlAnswersTheStoredRow) {
  // With a selected passage and no HTML there is no Markdown file, so markdown_key stays NULL and
  // the passage itself becomes the summary.
  const std::string body = body_of({{"url", "https://news.test/r"}, {"pageTitle", "R"}, {"selectedText", "a passage"}});
  auto first = authed("POST", "/api/article-capture", body);
  auto again = authed("POST", "/api/article-capture", body);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(first.json()["articleId"], again.json()["articleId"]);
  // Comparing the whole body also proves that imageDiagnostics is left out when the capture has no
  // images.
  EXPECT_EQ(first.body,
            R"({"articleId":")" + first.json()["articleId"].as_string() +
                R"(","message":"article captured for local-first reading","ok":true,"syncStatus":"PENDING_PUSH"})");
  auto db = store::open_connection(db_path());
  // SQLite allows plain columns beside COUNT(*) and takes them from one of the rows; the count of
  // 1 checked below makes that row the only one.
  auto st = db->prepare("SELECT COUNT(*), summary, IFNULL(markdown_key,'NULL') FROM local_article_captures");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_int(0), 1);
  EXPECT_EQ(st->column_text(1), "a passage");
  EXPECT_EQ(st->column_text(2), "NULL");
}

TEST_F(Article, RefusalsNameWhatIsMissingOrBroken) {
  // A field that is present but blank still wins over its fallback: a blank articleTitle is not
  // replaced by pageTitle, nor an empty mainContentHtmlBase64 by htmlBase64. Base64 is read
  // strictly, so both a line break inside it and a missing final "=" are refused.
  struct Case {
    std::string body;
    std::string message;  // a prefix
  } cases[] = {
      {body_of({{"url", "u"}}), "article capture requires url and articleTitle"},
      {body_of({{"url", "u"}, {"articleTitle", "   "}, {"pageTitle", "P"}}),
       "article capture requires url and articleTitle"},
      {body_of({{"url", " "}, {"pageTitle", "P"}}), "article capture requires url and articleTitle"},
      {body_of({{"url", "u"}, {"pageTitle", "P"}, {"selectedText", "  "}}),
       "article capture requires mainContentHtmlBase64, htmlBase64, or selectedText"},
      {body_of({{"url", "u"}, {"pageTitle", "P"}, {"mainContentHtmlBase64", ""}, {"htmlBase64", b64("<p>page</p>")}}),
       "article body is empty after html-to-markdown conversion"},
      {body_of({{"url", "u"}, {"pageTitle", "P"}, {"htmlBase64", "PHA+\nSGk8L3A+"}}), "html_base64 decode failed: "},
      {body_of({{"url", "u"}, {"pageTitle", "P"}, {"htmlBase64", "PHA+SGk8L3A"}}), "html_base64 decode failed: "},
      {body_of({{"url", "u"}, {"pageTitle", "P"}, {"htmlBase64", b64("\xff\xfe")}}),
       "html_base64 is not valid utf-8: "},
      {R"({"url":"u","url":"v"})", "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    auto a = authed("POST", "/api/article-capture", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    // Only the start is compared, because the decoding messages go on with details of the failure.
    EXPECT_TRUE(a.json()["message"].as_string().starts_with(c.message)) << c.body << " -> " << a.body;
  }
  // This one goes through call(), so it carries neither of the extension's two headers.
  EXPECT_EQ(call("POST", "/api/article-capture", "{}").status, 400);
}

TEST_F(Article, ImageUrlsAreFoundByTheirPatternsAndFetchedOncePerListing) {
  // Accepted are double-quoted http or https addresses with a lower-case image extension, in src
  // or data-src and with an optional query. Single quotes, .PNG and an address starting with //
  // are passed over. x.png is listed twice because y.webp stands between its two matches.
  EXPECT_EQ(extract_html_image_urls(R"(<img src="https://a.test/x.png"><img data-src = "http://a.test/y.webp?s=1">)"
                                    R"(<img src='https://a.test/q.png'><img src="https://a.test/x.PNG">)"
                                    R"(<img src="//a.test/z.png"><img src="https://a.test/x.png">)"),
            (std::vector<std::string>{"https://a.test/x.png", "http://a.test/y.webp?s=1", "https://a.test/x.png"}));
  // Repeats are dropped when they follow each other in the list of matches, not in the text: the
  // link and the data: image between the first two 1.jpg are no matches, so all three collapse
  // into one. An alt text that runs over a line end is not matched.
  EXPECT_EQ(
      extract_markdown_image_urls("![a](https://a.test/1.jpg) [link](https://a.test/2) ![](data:x) "
                                  "![b](https://a.test/1.jpg)![c](https://a.test/1.jpg)\n![d\n](https://a.test/3)"),
      (std::vector<std::string>{"https://a.test/1.jpg"}));
  // The same image twice, not side by side: two files, and the text points at the first key.
  std::string md =
      "![one](" + img("/b.png") + ") text ![cover](" + img("/pic.webp?v=2") + ") ![two](" + img("/b.png") + ")";
  // The policy fields are, in order, private hosts allowed, at most 64 images, and 20 MiB for
  // each. The result pairs every address with the key of its local file.
  auto got = download_article_images({img("/b.png"), img("/pic.webp?v=2"), img("/b.png")}, articles() / "images",
                                     {true, 64, std::size_t{20} << 20});
  ASSERT_EQ(got.images.size(), 3u);
  EXPECT_TRUE(got.images[1].second.ends_with(".webp"));
  auto rewritten = rewrite_article_image_links(md, got.images);
  EXPECT_EQ(rewritten, "![one](" + got.images[0].second + ") text ![cover](" + got.images[1].second + ") ![two](" +
                           got.images[0].second + ")");
}

TEST_F(Article, LinkRewritingReplacesWholeUrlsOnly) {
  std::vector<std::pair<std::string, std::string>> images = {{"https://a.test/x.png", "articles/images/K.png"}};
  // A closing bracket or ">" ends an address, but "?v=2" and ".bak" continue it. Plain text
  // replacement would turn the second link into K.png?v=2, which names no stored file.
  EXPECT_EQ(rewrite_article_image_links("![](https://a.test/x.png) ![](https://a.test/x.png?v=2) "
                                        "![](https://a.test/x.png.bak) <https://a.test/x.png>",
                                        images),
            "![](articles/images/K.png) ![](https://a.test/x.png?v=2) ![](https://a.test/x.png.bak) "
            "<articles/images/K.png>");
}

TEST_F(Article, TheSizeCapAndTheCountCapHold) {
  // The cap of 2 counts attempts, not successes: exact.png is stored, over.png fails on size, and
  // a.png is then skipped although only one image was saved.
  ImageFetchPolicy policy{true, 2, std::size_t{20} << 20};
  auto got =
      download_article_images({img("/exact.png"), img("/over.png"), img("/a.png")}, articles() / "images", policy);
  ASSERT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.images[0].first, img("/exact.png"));
  ASSERT_EQ(got.errors.size(), 2u);
  EXPECT_EQ(got.errors[0], "image " + img("/over.png") + " too large (more than 20971520 bytes)");
  EXPECT_EQ(got.errors[1], "image " + img("/a.png") + " skipped: more than 2 images in one capture");
}

TEST_F(Article, ImagesOnLoopbackOrPrivateHostsAreNotFetchedByDefault) {
  restart();  // the default policy: public hosts only
  std::string cover = img("/a.png");
  auto a = authed(
      "POST", "/api/article-capture",
      body_of({{"url", "https://news.test/p"}, {"pageTitle", "P"}, {"selectedText", "s"}, {"coverImageUrl", cover}}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["imageDiagnostics"].as_string(), "partial: 0/1 images downloaded; errors: image " + cover +
                                                          " download error: address not allowed: 127.0.0.1");
  // The folder may be absent or merely empty; what matters is that no image file was written.
  EXPECT_FALSE(fs::exists(articles() / "images") && !fs::is_empty(articles() / "images"));
  // A relative cover address fails as a download too, and the capture still stands.
  auto rel = authed(
      "POST", "/api/article-capture",
      body_of(
          {{"url", "https://news.test/q"}, {"pageTitle", "Q"}, {"selectedText", "s"}, {"coverImageUrl", "cover.jpg"}}));
  // A failed cover download is reported in the diagnostics and does not turn the capture into an
  // error.
  ASSERT_EQ(rel.status, 200);
  EXPECT_NE(rel.json()["imageDiagnostics"].as_string().find("image cover.jpg download error: "), std::string::npos);
}

TEST(PublicAddress, LoopbackPrivateAndLinkLocalAreRefused) {
  // Builds the socket address by hand, so the check runs on the binary form a connection would use
  // and no name lookup is involved.
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return base::net::is_public_address(reinterpret_cast<sockaddr*>(&a));
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return base::net::is_public_address(reinterpret_cast<sockaddr*>(&a));
  };
  for (const char* refused : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                              "169.254.169.254", "0.0.0.0", "100.64.0.1", "224.0.0.1", "255.255.255.255"})
    EXPECT_FALSE(v4(refused)) << refused;
  for (const char* allowed : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "100.128.0.1", "1.1.1.1"})
    EXPECT_TRUE(v4(allowed)) << allowed;
  // An IPv4 address wrapped in IPv6 is judged by the address inside. In 64:ff9b::7f00:1, the NAT64
  // form, the last 32 bits 7f00:0001 are 127.0.0.1.
  for (const char* refused : {"::1", "::", "fe80::1", "fd00::1", "fc00::2", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                              "ff02::1", "64:ff9b::7f00:1"})
    EXPECT_FALSE(v6(refused)) << refused;
  for (const char* allowed : {"2606:2800:220:1::1", "::ffff:93.184.216.34"}) EXPECT_TRUE(v6(allowed)) << allowed;
}

TEST(Summary, TheFirstNonBlankLineCutAt200Bytes) {
  EXPECT_EQ(article_summary("\n  \n  First line  \nsecond"), "First line");
  EXPECT_EQ(article_summary(std::string(250, 'a')), std::string(200, 'a') + "...");
  // é takes bytes 200 and 201, so a cut after 200 bytes would leave half of it. The cut moves back
  // to 199 bytes, and the three dots come on top of the limit.
  std::string multi = std::string(199, 'a') + "\xC3\xA9" + "bbb";  // the 200-byte point falls inside é
  EXPECT_EQ(article_summary(multi), std::string(199, 'a') + "...");
  EXPECT_EQ(article_summary(" \t\n"), "");
}

TEST(HtmlMarkdown, BlocksInlineMarksAndWrapping) {
  EXPECT_EQ(*html_to_markdown("<h2>Title</h2><p>One <em>two</em> <code>x()</code></p><ul><li>a</li><li>b</li></ul>"
                              "<ol><li>first</li></ol><blockquote>quoted</blockquote><pre>  code\n  more</pre>"),
            "## Title\n\nOne _two_ `x()`\n\n* a\n* b\n\n1. first\n\n> quoted\n\n```\n  code\n  more\n```");
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  // The 40 words alone are 200 bytes, so the paragraph has to wrap at the 120-byte limit. The
  // spaces in the link's text and address are tempting places to break, yet the link must stay in
  // one piece.
  std::string md = *html_to_markdown("<p>" + words + "<a href=\"https://a.test/long link\">a link with spaces</a></p>");
  for (std::size_t at = 0, nl; at < md.size(); at = nl + 1) {
    // The last line has no line end, so its end is the end of the text; `at` then passes the size
    // and the loop stops.
    nl = md.find('\n', at);
    if (nl == std::string::npos) nl = md.size();
    EXPECT_LE(nl - at, 120u) << md;
  }
  EXPECT_NE(md.find("[a link with spaces](https://a.test/long link)"), std::string::npos) << md;
  EXPECT_EQ(*html_to_markdown("<script>x</script><style>p{}</style>"), "");
  // A page nested far deeper than any article is refused before the parser sees it; one just
  // inside the limit converts.
  auto nested = [](int levels) {
    // The divs are never closed, so each one adds a level and the depth grows with the count.
    std::string html = "<p>top</p>";
    for (int i = 0; i < levels; ++i) html += "<div>";
    return html + "bottom";
  };
  auto deep = html_to_markdown(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "the HTML nests elements more than 1000 levels deep");
  auto inside = html_to_markdown(nested(990));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_TRUE(inside->starts_with("top")) << inside->substr(0, 40);
  // Many unclosed paragraphs, list items and line breaks are siblings, not nesting.
  std::string flat = "<ul>";
  // This leaves 10000 li and p tags without an end tag. A check that merely counted open tags
  // would pass 1000 early, but a new li closes the one before it, and br and img hold no content.
  for (int i = 0; i < 5000; ++i) flat += "<li><p>item<br><img src=\"x.png\">";
  EXPECT_TRUE(html_to_markdown(flat + "</ul>"));
}

}  // namespace
}  // namespace zelto::bridge::testing
