/*
 * Answers an article capture sent to the bridge: it checks and decodes the request, turns the
 * page's HTML into Markdown, downloads the images, and stores a record that refers to the files.
 * Image URLs are collected from both HTML and Markdown, fetched into the images folder, and the
 * resulting URL and key pairs drive the link rewriting. A bad request or a failed store ends the
 * capture with an error reply, while a failed image only adds to the diagnostics.
 */
#include "bridge/article.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/net_address.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "bridge/html_markdown.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "store/db.h"
#include "store/domain/library.h"
#include "store/records/rows.h"

namespace zelto::bridge {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Collects group 1 of each match, keeping only http and https URLs. Only neighbouring repeats are
// dropped: a, a, b, a gives a, b, a, and the caller removes the rest.
std::vector<std::string> capture_urls(const base::Regex& re, std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size();) {
    auto m = re.find(text, at);
    if (!m) break;
    std::string value = m->group(1);
    if ((value.starts_with("http://") || value.starts_with("https://")) && (out.empty() || out.back() != value))
      out.push_back(std::move(value));
    // An empty match moves the search on by one byte, otherwise the loop would find it again for
    // ever.
    at = m->end() > m->begin() ? m->end() : m->end() + 1;
  }
  return out;
}

// The first needle in list order found anywhere in the URL wins, so a query after the extension
// does no harm; with no match, as for ".jpeg", the answer is jpg.
std::string image_extension(std::string_view url) {
  for (auto [needle, ext] : {std::pair{".png", "png"}, {".gif", "gif"}, {".webp", "webp"}, {".svg", "svg"}})
    if (url.find(needle) != std::string_view::npos) return ext;
  return "jpg";
}

// A character that cannot continue a URL in Markdown or HTML text: an occurrence bounded by
// these (or the ends of the text) is the whole URL and not part of a longer one.
bool url_boundary(char c) { return std::strchr(" \t\r\n()\"'<>[]`|{}\\^", c) != nullptr && c != '\0'; }

}  // namespace

// Matches only double-quoted src values that contain one of the listed image extensions.
std::vector<std::string> extract_html_image_urls(std::string_view html) {
  static const base::Regex re = base::Regex::builtin(R"re(src\s*=\s*"([^"]*\.(?:png|jpg|jpeg|gif|webp|svg)[^"]*)")re");
  return capture_urls(re, html);
}

// Takes the target of any Markdown image whatever its extension, so it can find URLs the HTML
// pattern passes over.
std::vector<std::string> extract_markdown_image_urls(std::string_view markdown) {
  static const base::Regex re = base::Regex::builtin(R"re(!\[.*?\]\(([^)]+)\))re");
  return capture_urls(re, markdown);
}

// Tries the URLs in order and never fails as a whole: each problem adds one error text and the
// loop goes on. A folder that could not be created shows up as write errors of the single images.
FetchedImages download_article_images(const std::vector<std::string>& urls, const fs::path& images_dir,
                                      const ImageFetchPolicy& policy) {
  FetchedImages out;
  std::error_code ec;
  fs::create_directories(images_dir, ec);
  std::size_t tried = 0;
  for (const std::string& url : urls) {
    // Counts attempts, not successes: with max_images 2, the third URL is skipped even if the
    // first two failed.
    if (tried++ >= policy.max_images) {
      out.errors.push_back(fmt::format("image {} skipped: more than {} images in one capture", url, policy.max_images));
      continue;
    }
    // A new ULID names each file, so images of different captures do not overwrite one another.
    // The key always uses forward slashes and is relative to the folder that holds "articles".
    std::string name = base::new_ulid() + "." + image_extension(url);
    std::string key = "articles/images/" + name;
    base::http::Request req;
    req.url = url;
    req.timeout = std::chrono::seconds(15);
    req.max_body_bytes = policy.max_image_bytes;
    req.max_redirects = 5;
    // The URLs come from the captured page, so addresses are filtered unless the policy allows
    // private hosts.
    if (!policy.allow_private_hosts) req.allow_address = base::net::is_public_address;
    auto r = base::http::fetch(req);
    if (!r) {
      // The size limit is recognised by the start of the client's error text; if that wording
      // changes, such images fall under the general download error.
      if (r.error().starts_with("response body exceeds"))
        out.errors.push_back(fmt::format("image {} too large (more than {} bytes)", url, policy.max_image_bytes));
      else
        out.errors.push_back(fmt::format("image {} download error: {}", url, r.error()));
      continue;
    }
    if (r->status < 200 || r->status > 299) {
      std::string_view reason = base::http::status_reason(static_cast<int>(r->status));
      out.errors.push_back(
          fmt::format("image {} returned status {}{}{}", url, r->status, reason.empty() ? "" : " ", reason));
      continue;
    }
    if (auto w = base::write_file(images_dir / name, r->body); !w) {
      out.errors.push_back(fmt::format("image {} write error: {}", url, w.error()));
      continue;
    }
    // Added only after the write succeeded, so a listed key has its file on disk.
    out.images.emplace_back(url, std::move(key));
  }
  return out;
}

std::string rewrite_article_image_links(std::string text,
                                        const std::vector<std::pair<std::string, std::string>>& images) {
  for (const auto& [url, key] : images) {
    // An empty URL would match at every position without moving `at`, and the loop below would not
    // end.
    if (url.empty()) continue;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(url, at)) != std::string::npos;) {
      std::size_t end = hit + url.size();
      bool whole = (hit == 0 || url_boundary(text[hit - 1])) && (end == text.size() || url_boundary(text[end]));
      out.append(text, at, hit - at);
      out.append(whole ? key : url);
      // The search goes on in the old text behind the hit, so an inserted key is not searched
      // again for the same URL.
      at = end;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// Answers the first line that is not blank, trimmed, or an empty string when there is none.
std::string article_summary(std::string_view markdown) {
  std::size_t at = 0;
  while (at <= markdown.size()) {
    std::size_t nl = markdown.find('\n', at);
    std::string_view line = markdown.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    std::string_view trimmed = base::trim_unicode_space(line);
    if (!trimmed.empty()) {
      if (trimmed.size() <= 200) return std::string(trimmed);
      // The limit is in bytes, so the cut may fall inside a character: a three-byte one starting
      // at offset 199 is dropped whole and the cut becomes 199.
      std::size_t cut = base::utf8::complete_prefix(trimmed.substr(0, 200));
      return std::string(trimmed.substr(0, cut)) + "...";
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return {};
}

namespace {

// A field's position here is the index the decoder hands to the callback, so `slots` in
// handle_article_capture must list the members in the same order.
constexpr json::FieldSpec kArticleFields[] = {{"url", false, false},
                                              {"pageTitle", false, false},
                                              {"selectedText", false, false},
                                              {"note", false, false},
                                              {"source", false, false},
                                              {"htmlBase64", false, false},
                                              {"articleTitle", false, false},
                                              {"authorString", false, false},
                                              {"siteName", false, false},
                                              {"publishedAt", false, false},
                                              {"mainContentHtmlBase64", false, false},
                                              {"canonicalUrl", false, false},
                                              {"coverImageUrl", false, false}};

// Optional members keep an absent field apart from an empty one, which decides between the HTML
// sources and the titles.
struct ArticlePayload {
  std::optional<std::string> url, pageTitle, selectedText, note, source, htmlBase64, articleTitle, authorString,
      siteName, publishedAt, mainContentHtmlBase64, canonicalUrl, coverImageUrl;
};

bool not_blank(const std::optional<std::string>& s) { return s && base::has_non_space(*s); }

// A capture of a URL already held: the extension retries when it loses a reply.
store::Result<std::optional<store::DesktopLocalArticleRecord>> stored_article(const std::string& db_path,
                                                                              const std::string& url) {
  auto db = store::open_store(db_path, store::Access::Read);
  if (!db) return std::unexpected(db.error());
  auto st = db->prepare("SELECT " + store::record_columns<store::DesktopLocalArticleRecord>() +
                        " FROM local_article_captures WHERE source_url = ?1 ORDER BY created_at LIMIT 1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, url); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row is a success with an empty optional, so the caller can tell a new URL from a failed
  // read.
  if (!*row) return std::optional<store::DesktopLocalArticleRecord>{};
  auto rec = store::map_row<store::DesktopLocalArticleRecord>(*st);
  if (!rec) return std::unexpected(rec.error());
  return std::optional<store::DesktopLocalArticleRecord>(std::move(*rec));
}

// imageDiagnostics is left out, not null, when there is nothing to report.
json::Value article_reply(const store::DesktopLocalArticleRecord& a, const std::optional<std::string>& diagnostics) {
  json::Object o;
  o.append("articleId", a.id);
  if (diagnostics) o.append("imageDiagnostics", *diagnostics);
  o.append("message", "article captured for local-first reading");
  o.append("ok", true);
  o.append("syncStatus", a.syncStatus);
  return json::Value(std::move(o));
}

}  // namespace

// Cheap checks come first and the record last: authorization, decoding, the look-up of an earlier
// capture, then files, then the database row, so the row's keys name files already written.
BridgeReply handle_article_capture(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto body = read_body_text(r.http);
  if (!body) return respond_bridge_error(400, r.origin, body.error());
  ArticlePayload p;
  std::optional<std::string>* slots[] = {&p.url,          &p.pageTitle,   &p.selectedText,          &p.note,
                                         &p.source,       &p.htmlBase64,  &p.articleTitle,          &p.authorString,
                                         &p.siteName,     &p.publishedAt, &p.mainContentHtmlBase64, &p.canonicalUrl,
                                         &p.coverImageUrl};
  auto ok = decode_record(*body, {"struct ArticleCapturePayload", kArticleFields, {}},
                          [&](json::Reader& rr, std::size_t i) -> std::expected<void, json::Error> {
                            auto v = rr.read_optional_string();
                            if (!v) return std::unexpected(v.error());
                            *slots[i] = std::move(*v);
                            return {};
                          });
  if (!ok) return respond_bridge_error(400, r.origin, ok.error());
  std::string url = p.url.value_or("");
  // pageTitle stands in only when articleTitle is absent; a present but blank articleTitle is
  // refused below.
  std::string title = p.articleTitle ? *p.articleTitle : p.pageTitle.value_or("");
  if (!base::has_non_space(url) || !base::has_non_space(title))
    return respond_bridge_error(400, r.origin, "article capture requires url and articleTitle");
  auto db = shell_db_path();
  if (!db) return respond_bridge_error(500, r.origin, db.error());

  // Looked up by the exact URL before any folder, download or file is made, so a repeated capture
  // answers the stored record at little cost.
  auto earlier = stored_article(*db, url);
  if (!earlier) return respond_bridge_error(500, r.origin, earlier.error());
  if (*earlier) {
    (void)touch_extension_last_seen(*id, kLastSeenResolution);
    return send_bridge_json(200, r.origin, article_reply(**earlier, std::nullopt));
  }

  // Names only the Markdown file; the articleId in the reply is the stored record's own.
  const std::string capture = base::new_ulid();
  const fs::path articles = fs::path(*db).parent_path() / "articles";
  const fs::path images_dir = articles / "images";
  std::error_code ec;
  fs::create_directories(articles, ec);
  if (ec) return respond_bridge_error(500, r.origin, "failed to create articles directory: " + ec.message());

  std::string markdown;
  std::optional<std::string> markdown_key;
  std::vector<std::string> urls;
  // Presence decides, not content: a mainContentHtmlBase64 that is present hides htmlBase64 and
  // selectedText even when it is empty.
  const bool from_html = p.mainContentHtmlBase64 || p.htmlBase64;
  if (from_html) {
    const std::string& encoded = p.mainContentHtmlBase64 ? *p.mainContentHtmlBase64 : *p.htmlBase64;
    auto html = base::base64_decode(encoded);
    if (!html) return respond_bridge_error(400, r.origin, "html_base64 decode failed: not canonical padded Base64");
    if (!base::utf8::is_valid(*html)) {
      std::size_t at = base::utf8::valid_prefix(*html);
      return respond_bridge_error(
          400, r.origin, fmt::format("html_base64 is not valid utf-8: invalid utf-8 sequence from index {}", at));
    }
    auto converted = html_to_markdown(*html, 120);
    if (!converted) return respond_bridge_error(400, r.origin, converted.error());
    markdown = std::move(*converted);
    if (!base::has_non_space(markdown))
      return respond_bridge_error(400, r.origin, "article body is empty after html-to-markdown conversion");
    // Set only for HTML, and built from the same id as the file written below; a capture of
    // selected text has no Markdown key.
    markdown_key = fmt::format("articles/{}.md", capture);
    urls = extract_html_image_urls(*html);
  } else if (!not_blank(p.selectedText)) {
    return respond_bridge_error(400, r.origin,
                                "article capture requires mainContentHtmlBase64, htmlBase64, or selectedText");
  }
  // For selected text the Markdown is empty and adds nothing here, leaving the cover as the only
  // possible image.
  for (auto& u : extract_markdown_image_urls(markdown)) urls.push_back(std::move(u));
  if (not_blank(p.coverImageUrl)) urls.push_back(*p.coverImageUrl);
  // Every image of the HTML is also an image of its Markdown, so the two lists name the same
  // images: each URL is fetched once, at its first place.
  std::vector<std::string> listed;
  // Keeps first-seen order, which matters because max_images cuts off the tail: a, b from the
  // HTML, a, b from the Markdown and cover b leave a, b.
  for (auto& u : urls)
    if (std::find(listed.begin(), listed.end(), u) == listed.end()) listed.push_back(std::move(u));

  auto fetched = download_article_images(listed, images_dir, r.images);
  std::vector<std::string> keys;
  for (const auto& [u, k] : fetched.images) keys.push_back(k);
  // Must run before the file is written, so the saved Markdown points to the local keys. Images
  // that failed keep their remote URL.
  if (!markdown.empty() && !fetched.images.empty())
    markdown = rewrite_article_image_links(std::move(markdown), fetched.images);
  if (from_html) {
    if (auto w = base::write_file(articles / (capture + ".md"), markdown); !w)
      return respond_bridge_error(500, r.origin, "failed to write markdown file: " + w.error());
  }
  std::optional<std::string> diagnostics;
  // Failed images do not fail the capture: with one of three lost, the reply carries "partial: 2/3
  // images downloaded" and the error.
  if (!fetched.errors.empty()) {
    std::string joined;
    for (const auto& e : fetched.errors) joined += (joined.empty() ? "" : "; ") + e;
    diagnostics =
        fmt::format("partial: {}/{} images downloaded; errors: {}", fetched.images.size(), listed.size(), joined);
  }
  store::LocalArticleCapture in;
  in.title = title;
  in.authorString = p.authorString;
  in.sourceUrl = url;
  in.canonicalUrl = p.canonicalUrl;
  in.siteName = p.siteName;
  in.publishedAt = p.publishedAt;
  // Without Markdown the selected text becomes the summary in full, not cut at 200 bytes.
  in.summary = base::has_non_space(markdown) ? article_summary(markdown) : p.selectedText.value_or("");
  in.markdownKey = markdown_key;
  in.imageKeys = std::move(keys);
  auto stored = store::create_local_article_capture_at(*db, in);
  if (!stored) return respond_bridge_error(500, r.origin, stored.error());
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  return send_bridge_json(200, r.origin, article_reply(*stored, diagnostics));
}

}  // namespace zelto::bridge
