/*
 * Talks to the Notion API for three jobs: checking the token, listing pages and creating a page
 * from a note packet. Each job tests the settings first, sends its request through Notion::call,
 * and turns a reply outside 200 to 299 into a user message with notion_error_message. To create a
 * page, notion_page_body first cuts the note to the size limits and remembers whether anything was
 * lost. The local record files are written only after the reply has supplied a page id.
 */
#include "export/notion.h"

#include <fmt/format.h>

#include "base/env.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "export/service_http.h"
#include "export/webhooks.h"
#include "settings/shell_commands.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace http = base::http;
namespace json = base::json;

namespace {

bool ok_status(long s) { return s >= 200 && s <= 299; }

// The first `n` code points of a text, and whether anything was left out.
std::string first_chars(std::string_view text, std::size_t n, bool& cut) {
  // `count` counts code points and `at` counts bytes: for "héllo" and n = 2 the loop stops at byte
  // 3 and returns "hé". `cut` is only ever set to true, so the caller must start it at false.
  std::size_t count = 0, at = 0;
  while (at < text.size() && count < n) {
    // The step is at least one byte, so the loop moves on even if decode reports a length of zero.
    at += std::max<std::size_t>(1, base::utf8::decode(text, at).length);
    ++count;
  }
  if (at < text.size()) cut = true;
  return std::string(text.substr(0, std::min(at, text.size())));
}

// Builds an array with a single text element, the shape that both the paragraph blocks and the
// page title use.
json::Value rich_text(std::string content) {
  json::Value text = json::Value::object();
  text["content"] = std::move(content);
  json::Value element = json::Value::object();
  element["text"] = std::move(text);
  element["type"] = "text";
  json::Value list = json::Value::array();
  list.push_back(std::move(element));
  return list;
}

struct Notion {
  std::string token;
  std::expected<http::Response, std::string> call(std::string method, std::string_view path,
                                                  const json::Value* body = nullptr) const {
    http::Request r = service_request(std::move(method), notion_api_base() + std::string(path));
    r.headers.clear();  // the four headers below, in their order
    notion_request_headers(r, token);
    // Without a body, as in the GET of the health check, the request's body is left untouched.
    if (body) r.body = sorted_json(*body);
    return service_fetch(r, {token});
  }
};

}  // namespace

std::string notion_pages_to_json(const std::vector<NotionPageOption>& pages) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : pages) {
    w.begin_object();
    w.member("id", p.id);
    w.member("title", p.title);
    w.member("url", p.url);
    w.member("lastEditedAt", p.last_edited_at);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::string notion_api_base() {
  std::string base = base::env_nonempty("ZELTO_NOTION_API_BASE").value_or("https://api.notion.com/v1");
  // Surrounding space and trailing slashes go, because the paths given to Notion::call begin with
  // "/"; a base ending in "/v1/" would otherwise give "/v1//pages".
  base = std::string(base::trim_unicode_space(base));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void notion_request_headers(http::Request& request, std::string_view token) {
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.headers.push_back({"Notion-Version", std::string(kNotionVersion)});
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"Connection", "close"});
}

// Notion's own "message" text is added when the reply is JSON and has one; otherwise the detail
// stays empty and the fixed text stands alone. `operation` shows up only in the default case,
// since the other three explain the status themselves.
std::string notion_error_message(const http::Response& reply, std::string_view operation) {
  std::string detail;
  if (auto v = json::parse(reply.body); v)
    if (const json::Value* m = v->find("message"); m && m->is_string()) detail = m->as_string();
  switch (reply.status) {
    case 401: return "Notion token 无效或已过期。" + detail;
    case 403: return "Notion integration 没有访问权限，或目标 page 还未共享给该 integration。" + detail;
    case 404: return "Notion parent page 不存在，或当前 integration 无法访问该 page。" + detail;
    default: return fmt::format("Notion {} 失败：HTTP {} {}", operation, http_status_text(reply.status), detail);
  }
}

// The checks run from local to remote, and the first that fails supplies the message, so a blank
// token or page ID costs no request. `ok` and `reachable` are set together at the very end, after
// a 2xx reply.
NoteTargetHealthResult check_notion_health(const settings::DesktopNoteExportSettings& settings) {
  const auto& s = settings.notion;
  NoteTargetHealthResult h;
  h.target = "notion";
  h.checked_at = base::now_rfc3339();
  if (!s.enabled) {
    h.message = "Notion API 当前未启用。";
    return h;
  }
  if (!base::has_non_space(s.token)) {
    h.message = "Notion Integration Token 为空。";
    return h;
  }
  if (!base::has_non_space(s.parent_page_id)) {
    h.message = "Notion Parent Page ID 为空。";
    return h;
  }
  // Set before the request, so a failed call still reports which parent page was configured.
  h.detail = s.parent_page_id;
  // "/users/me" answers for the token alone; the parent page ID is tested here only for being
  // non-blank.
  auto reply = Notion{std::string(base::trim_unicode_space(s.token))}.call("GET", "/users/me");
  if (!reply) {
    h.message = reply.error();
    return h;
  }
  if (!ok_status(reply->status)) {
    h.message = notion_error_message(*reply, "health check");
    return h;
  }
  h.ok = h.reachable = true;
  h.message = "Notion API 已联通。";
  return h;
}

// A hit without a string id is dropped, since the id is what names the page in later calls. The
// title is read from properties.title.title[0].plain_text, and the placeholder stays if a step on
// that path is missing or the text is blank. Only the first piece of a title made of several is
// used.
std::optional<NotionPageOption> notion_page_from_json(const json::Value& hit) {
  const json::Value* id = hit.find("id");
  if (!id || !id->is_string()) return std::nullopt;
  NotionPageOption p;
  p.id = id->as_string();
  p.title = "Untitled Page";
  if (const json::Value* props = hit.find("properties"))
    if (const json::Value* prop = props->find("title"))
      if (const json::Value* list = prop->find("title"); list && list->is_array() && !list->as_array().empty())
        if (const json::Value* plain = list->as_array().front().find("plain_text");
            plain && plain->is_string() && base::has_non_space(plain->as_string()))
          p.title = plain->as_string();
  if (const json::Value* u = hit.find("url"); u && u->is_string()) p.url = u->as_string();
  if (const json::Value* t = hit.find("last_edited_time"); t && t->is_string()) p.last_edited_at = t->as_string();
  return p;
}

// Needs the switch and the token but not the parent page ID, so pages can be listed before one is
// configured. A single request asks for up to 20 pages, the most recently edited first.
Result<std::vector<NotionPageOption>> list_notion_pages(const settings::DesktopNoteExportSettings& settings) {
  const auto& s = settings.notion;
  if (!s.enabled) return std::unexpected("Notion API 当前未启用。");
  if (!base::has_non_space(s.token)) return std::unexpected("Notion Integration Token 为空。");
  json::Value body = json::Value::object();
  body["filter"]["property"] = "object";
  body["filter"]["value"] = "page";
  body["page_size"] = 20;
  body["sort"]["direction"] = "descending";
  body["sort"]["timestamp"] = "last_edited_time";
  auto reply = Notion{std::string(base::trim_unicode_space(s.token))}.call("POST", "/search", &body);
  if (!reply) return std::unexpected(reply.error());
  if (!ok_status(reply->status)) return std::unexpected(notion_error_message(*reply, "page search"));
  auto v = json::parse(reply->body);
  if (!v) return std::unexpected(v.error().text());
  std::vector<NotionPageOption> out;
  // A reply without a "results" array gives an empty list rather than an error, and hits that
  // notion_page_from_json refuses are left out.
  if (const json::Value* results = v->find("results"); results && results->is_array())
    for (const json::Value& hit : results->as_array())
      if (auto p = notion_page_from_json(hit)) out.push_back(std::move(*p));
  return out;
}

Result<std::vector<NotionPageOption>> desktop_list_notion_pages() {
  auto settings = settings::load_note_export_settings();
  if (!settings) return std::unexpected(settings.error());
  return list_notion_pages(*settings);
}

// Returns nothing for a blank line. The cut flag is dropped here, which is why notion_page_body
// measures the line itself.
std::optional<json::Value> notion_paragraph_block(std::string_view line) {
  std::string_view t = base::trim_unicode_space(line);
  if (t.empty()) return std::nullopt;
  bool cut = false;
  json::Value block = json::Value::object();
  block["object"] = "block";
  block["paragraph"]["rich_text"] = rich_text(first_chars(t, kNotionBlockChars, cut));
  block["type"] = "paragraph";
  return block;
}

// Turns each non-blank line into one plain paragraph, so Markdown marks such as "# " stay in the
// text. Blank lines are skipped and do not count towards the block limit.
NotionPageBody notion_page_body(const NotePacketExportPayload& packet, std::string_view parent_page_id) {
  NotionPageBody out;
  json::Value children = json::Value::array();
  std::string_view rest = packet.markdown;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (base::has_non_space(line)) {
      // Tested only when another non-blank line turns up: 20 lines followed by blank ones are not
      // truncated, while a 21st line with text sets the flag and ends the loop.
      if (children.size() == kNotionMaxBlocks) {
        out.truncated = true;
        break;
      }
      bool cut = false;
      // Called only for the flag; the shortened text is made again inside notion_paragraph_block.
      first_chars(base::trim_unicode_space(line), kNotionBlockChars, cut);
      out.truncated |= cut;
      // The dereference relies on the non-blank test above, as a blank line would give an empty
      // optional.
      children.push_back(*notion_paragraph_block(line));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  out.body = json::Value::object();
  out.body["children"] = std::move(children);
  out.body["parent"]["page_id"] = std::string(parent_page_id);
  out.body["parent"]["type"] = "page_id";
  // The title has its own flag, merged below, so a long title alone also marks the page as
  // truncated.
  bool cut = false;
  out.body["properties"]["title"]["title"] = rich_text(first_chars(packet.title, kNotionTitleChars, cut));
  out.truncated |= cut;
  return out;
}

// Runs in a fixed order: settings, page creation, then the three local files. If a step before the
// files fails, nothing is written to the folder.
Status send_notion_packet(const fs::path& folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings, bool* truncated) {
  const auto& s = settings.notion;
  if (!s.enabled) return std::unexpected("Notion API 当前未启用，请先在桌面设置中打开 Notion。");
  if (!base::has_non_space(s.token))
    return std::unexpected("Notion Integration Token 为空，请先在桌面设置中填写 Token。");
  if (!base::has_non_space(s.parent_page_id))
    return std::unexpected("Notion Parent Page ID 为空，请先在桌面设置中填写 Parent Page ID。");
  NotionPageBody page = notion_page_body(packet, base::trim_unicode_space(s.parent_page_id));
  auto reply = Notion{std::string(base::trim_unicode_space(s.token))}.call("POST", "/pages", &page.body);
  if (!reply) return std::unexpected(reply.error());
  if (!ok_status(reply->status)) return std::unexpected(notion_error_message(*reply, "page create"));
  auto v = json::parse(reply->body);
  if (!v) return std::unexpected(v.error().text());
  const json::Value* id = v->find("id");
  if (!id || !id->is_string()) return std::unexpected("Notion page create response missing id");
  // Set only once the page is known to exist; on the earlier error returns the caller's value
  // stays as it was.
  if (truncated) *truncated = page.truncated;

  // Ties the local folder to the created page by keeping the id that Notion returned next to the
  // parent it was created under.
  json::Value record = json::Value::object();
  record["packetKind"] = packet.packet_kind;
  record["pageId"] = id->as_string();
  record["parentPageId"] = s.parent_page_id;
  record["target"] = "notion";
  record["title"] = packet.title;
  if (auto w = write_export_file(folder / "notion-page.json", sorted_json(record, true)); !w) return w;
  if (auto w = write_packet_json(folder / "packet.json", packet); !w) return w;
  return write_export_file(folder / "README.md",
                           fmt::format("# Zeltoria -> Notion\n\n- 标题：{}\n- Page ID：{}\n- Parent Page ID：{}\n",
                                       packet.title, id->as_string(), s.parent_page_id));
}

}  // namespace zelto::exporting
