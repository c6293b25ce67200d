/*
 * Locates a running Joplin Clipper service and uses its HTTP calls to check the token, list the
 * notebooks or store one packet as a tagged note. Checking, listing and sending all refuse a
 * disabled target or a blank token before any request goes out, then probe for the address and
 * build a `Joplin` value from it and the token. No address is kept between calls, so each of them
 * probes again. A transport error, a bad status and unreadable JSON are tested in that order, and
 * the first one found becomes the returned text. Sending needs the new note's id to attach tags,
 * so the note comes first and the local files last.
 */
#include "export/joplin.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/time.h"
#include "base/unicode_space.h"
#include "export/service_http.h"
#include "export/webhooks.h"
#include "settings/shell_commands.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace http = base::http;
namespace json = base::json;

namespace {

constexpr std::string_view kNotFound = "未检测到 Joplin Clipper 服务，请确认 Joplin 已启动且启用了 Web Clipper。";

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

bool ok_status(long s) { return s >= 200 && s <= 299; }

// Callers end the prefix with "HTTP ", so the status text completes the sentence; the reply's body
// does not go into the message.
std::string failed(std::string_view prefix, long status) {
  return fmt::format("{}{}", prefix, http_status_text(status));
}

// One service call: the token goes in the query, the error texts never show it.
struct Joplin {
  // Joined directly with paths that begin with "/", so it must not end in one. The addresses
  // returned by detect_joplin_clipper meet this.
  std::string base;
  // Used exactly as stored: the blank test made by the callers does not trim it.
  std::string token;

  // Takes `query` by value because the token is appended to it. The error side carries what
  // service_fetch reports; the status of a reply is left to the caller, who must still test it
  // with ok_status. With a null `body` neither a content type nor a body is set.
  std::expected<http::Response, std::string> call(std::string method, std::string_view path,
                                                  std::vector<std::pair<std::string, std::string>> query,
                                                  const json::Value* body = nullptr) const {
    query.emplace_back("token", token);
    http::Request r = service_request(std::move(method), base + std::string(path) + form_query(query));
    if (body) {
      r.headers.push_back({"Content-Type", "application/json"});
      r.body = sorted_json(*body);
    }
    // Both spellings are handed over because the URL holds the encoded one: a search for the raw
    // token alone could miss it there whenever encoding changes a character.
    return service_fetch(r, {token, form_encode(token)});
  }
};

// Looks at the body only. Callers test the status first, so an error page is reported by its
// status and not as broken JSON.
Result<json::Value> parse_reply(const http::Response& r) {
  auto v = json::parse(r.body);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

// Null means that the key is missing or that its value is not text; callers need not tell the two
// apart. The pointer leads into `v`, so it is valid only while that value lives unchanged.
const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->if_string() : nullptr;
}

}  // namespace

// Keeps the order of the vector, so a list made by build_joplin_folder_tree shows a parent before
// its children.
std::string joplin_notebooks_to_json(const std::vector<JoplinNotebookOption>& notebooks) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& n : notebooks) {
    w.begin_object();
    w.member("id", n.id);
    w.member("title", n.title);
    w.member("parentId", n.parent_id);
    w.member("path", n.path);
    w.member("depth", n.depth);
    w.end_object();
  }
  w.end_array();
  return out;
}

Result<std::string> detect_joplin_clipper(std::string_view base_url) {
  std::vector<std::string> candidates;
  std::string first = trimmed(base_url);
  while (!first.empty() && first.back() == '/') first.pop_back();
  if (!first.empty()) candidates.push_back(first);
  for (int port = 41184; port <= 41194; ++port) {
    std::string c = fmt::format("http://127.0.0.1:{}", port);
    // Compares text, not hosts: the same port configured with "localhost" counts as a different
    // candidate and is probed a second time.
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(std::move(c));
  }
  for (const std::string& c : candidates) {
    http::Request r = service_request("GET", c + "/ping");
    r.max_body_bytes = 4096;  // the answer is one word
    auto reply = http::fetch(r);
    // A refused connection or a status outside 200..299 only moves the search on. Its reason is
    // dropped, and kNotFound is the one error the caller can get.
    if (!reply || !ok_status(reply->status)) continue;
    // Another program may be listening on one of these ports, so a good status is not enough; the
    // body must be exactly this word, apart from white space around it.
    if (base::trim_unicode_space(reply->body) == "JoplinClipperServer") return c;
  }
  return std::unexpected(std::string(kNotFound));
}

// Puts every outcome into the result instead of returning an error. `ok` and `reachable` change
// together, and only after a request with the token succeeded, so a rejected token leaves both
// false even though the service answered the probe. `detail` holds the address as soon as one is
// found.
NoteTargetHealthResult check_joplin_health(const settings::DesktopNoteExportSettings& settings) {
  const auto& s = settings.joplin;
  NoteTargetHealthResult h;
  h.target = "joplin";
  h.checked_at = base::now_rfc3339();
  if (!s.enabled) {
    h.message = "Joplin Clipper 当前未启用。";
    return h;
  }
  if (!base::has_non_space(s.token)) {
    h.message = "Joplin Clipper Token 为空。";
    return h;
  }
  auto base = detect_joplin_clipper(s.base_url);
  if (!base) {
    h.message = base.error();
    return h;
  }
  h.detail = *base;
  // The probe carried no token and proves only that the service runs. Asking for the id of a
  // single note tests the token with a very small reply.
  auto reply = Joplin{*base, s.token}.call("GET", "/notes", {{"fields", "id"}, {"limit", "1"}});
  if (!reply) {
    h.message = reply.error();
    return h;
  }
  if (!ok_status(reply->status)) {
    h.message = failed("Joplin Clipper 校验失败：HTTP ", reply->status);
    return h;
  }
  h.ok = h.reachable = true;
  h.message = "Joplin Clipper 已联通。";
  return h;
}

// Flattens the nested folders depth first, a parent ahead of its children. A folder "Work" holding
// "Plans" gives "Work" at depth 0, then "Work/Plans" at depth 1. Entries are appended, so `out`
// keeps what it already had.
void build_joplin_folder_tree(const json::Array& items, const std::optional<std::string>& parent_path,
                              std::uint64_t depth, std::vector<JoplinNotebookOption>& out) {
  for (const json::Value& item : items) {
    const std::string* id = text_member(item, "id");
    // An item without a text id is left out together with its whole subtree, because its children
    // are visited only further down.
    if (!id) continue;
    JoplinNotebookOption n;
    n.id = *id;
    const std::string* title = text_member(item, "title");
    // An empty title stays empty; only a missing or non-text one is replaced. The chosen title
    // also becomes part of the children's paths.
    n.title = title ? *title : "Untitled";
    n.path = parent_path ? *parent_path + "/" + n.title : n.title;
    if (const std::string* p = text_member(item, "parent_id")) n.parent_id = *p;
    n.depth = depth;
    // Copied before `n` is moved away. A reference to the stored element would not do either,
    // since the recursion appends to `out` and may move its elements in memory.
    std::string path = n.path;
    out.push_back(std::move(n));
    if (const json::Value* children = item.find("children"); children && children->is_array())
      build_joplin_folder_tree(children->as_array(), path, depth + 1, out);
  }
}

Result<std::vector<JoplinNotebookOption>> list_joplin_notebooks(const settings::DesktopNoteExportSettings& settings) {
  const auto& s = settings.joplin;
  if (!s.enabled) return std::unexpected("Joplin Clipper 当前未启用。");
  if (!base::has_non_space(s.token)) return std::unexpected("Joplin Clipper Token 为空。");
  auto base = detect_joplin_clipper(s.base_url);
  if (!base) return std::unexpected(base.error());
  auto reply = Joplin{*base, s.token}.call("GET", "/folders", {{"fields", "id,parent_id,title"}});
  if (!reply) return std::unexpected(reply.error());
  if (!ok_status(reply->status)) return std::unexpected(failed("Joplin folders load failed: HTTP ", reply->status));
  auto v = parse_reply(*reply);
  if (!v) return std::unexpected(v.error());
  // The folders are accepted as a bare array or under "items" in an object. Any other shape gives
  // an empty list and no error. `items` points into `v`, which must therefore outlive the tree
  // building.
  const json::Array* items = v->if_array();
  if (!items)
    if (const json::Value* m = v->find("items")) items = m->if_array();
  std::vector<JoplinNotebookOption> out;
  if (items) build_joplin_folder_tree(*items, std::nullopt, 0, out);
  return out;
}

Result<std::vector<JoplinNotebookOption>> desktop_list_joplin_notebooks() {
  auto settings = settings::load_note_export_settings();
  if (!settings) return std::unexpected(settings.error());
  return list_joplin_notebooks(*settings);
}

// Prefix " lib ", kind "paper" and tags "ai", " ai " and "" give "lib", "lib/ai", "lib/paper".
// With a blank prefix the same packet gives "ai", "paper". The kind is always included, so the
// list is never empty.
std::vector<std::string> joplin_tag_names(const NotePacketExportPayload& packet, std::string_view tag_prefix) {
  const std::string p = trimmed(tag_prefix);
  std::vector<std::string> out;
  if (!p.empty()) {
    out.push_back(p);
    out.push_back(p + "/" + packet.packet_kind);
  } else {
    out.push_back(packet.packet_kind);
  }
  for (const std::string& tag : packet.tags) {
    std::string t = trimmed(tag);
    if (t.empty()) continue;
    out.push_back(p.empty() ? t : p + "/" + t);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A search result need not be the tag asked for, so the title must equal the name byte for byte.
// Without a match, send_joplin_packet creates the tag.
std::optional<std::string> find_joplin_tag_id(const json::Array& items, std::string_view tag_name) {
  for (const json::Value& item : items) {
    const std::string* title = text_member(item, "title");
    const std::string* id = text_member(item, "id");
    if (title && id && *title == tag_name) return *id;
  }
  return std::nullopt;
}

// Any mode other than "rich" and "minimal" returns the Markdown unchanged. The tags line uses the
// same names that send_joplin_packet attaches. In "rich" mode an absent source keeps its key with
// an empty value.
std::string joplin_note_body(const NotePacketExportPayload& packet, std::string_view frontmatter_mode,
                             std::string_view tag_prefix) {
  std::string tags_line;
  for (const std::string& t : joplin_tag_names(packet, tag_prefix)) {
    if (!tags_line.empty()) tags_line += ", ";
    tags_line += t;
  }
  if (frontmatter_mode == "rich")
    return fmt::format("---\npacketKind: {}\nsourceUrl: {}\nsourceLabel: {}\ntags: {}\n---\n\n{}", packet.packet_kind,
                       packet.source_url.value_or(""), packet.source_label.value_or(""), tags_line, packet.markdown);
  if (frontmatter_mode == "minimal")
    return fmt::format("---\ntitle: {}\ntags: {}\n---\n\n{}", packet.title, tags_line, packet.markdown);
  return packet.markdown;
}

// Creates the note, then finds or creates and attaches each tag, then writes the files. The first
// failure ends the work, so the files are only begun once all tags are attached; what Joplin has
// accepted by then stays there.
Status send_joplin_packet(const fs::path& folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings) {
  const auto& s = settings.joplin;
  if (!s.enabled) return std::unexpected("Joplin 目标当前未启用，请先在桌面设置中打开 Joplin Clipper。");
  if (!base::has_non_space(s.token))
    return std::unexpected("Joplin token 为空，请先在桌面设置中填写 Joplin Clipper Token。");
  auto base = detect_joplin_clipper(s.base_url);
  if (!base) return std::unexpected(base.error());
  const Joplin joplin{*base, s.token};

  json::Value note = json::Value::object();
  note["body"] = joplin_note_body(packet, settings.frontmatter_mode, s.tag_prefix);
  // A blank id is sent as null, so white space never passes for a notebook id.
  note["parent_id"] = base::has_non_space(s.parent_id) ? json::Value(s.parent_id) : json::Value(nullptr);
  note["source_application"] = "Zeltoria-desktop";
  note["source_url"] = packet.source_url ? json::Value(*packet.source_url) : json::Value(nullptr);
  note["title"] = packet.title;
  auto created = joplin.call("POST", "/notes", {}, &note);
  if (!created) return std::unexpected(created.error());
  if (!ok_status(created->status)) return std::unexpected(failed("Joplin note create failed: HTTP ", created->status));
  auto created_json = parse_reply(*created);
  if (!created_json) return std::unexpected(created_json.error());
  const std::string* note_id = text_member(*created_json, "id");
  if (!note_id) return std::unexpected("Joplin note create response missing id");

  // The names hold no repeats, so a tag created in one turn is not looked up again in a later one.
  for (const std::string& tag : joplin_tag_names(packet, s.tag_prefix)) {
    auto found =
        joplin.call("GET", "/search", {{"query", tag}, {"type", "tag"}, {"fields", "id,title"}, {"limit", "20"}});
    if (!found) return std::unexpected(found.error());
    if (!ok_status(found->status)) return std::unexpected(failed("Joplin tag search failed: HTTP ", found->status));
    auto found_json = parse_reply(*found);
    if (!found_json) return std::unexpected(found_json.error());
    std::optional<std::string> tag_id;
    if (const json::Value* items = found_json->find("items"); items && items->is_array())
      tag_id = find_joplin_tag_id(items->as_array(), tag);
    if (!tag_id) {
      json::Value body = json::Value::object();
      body["title"] = tag;
      auto made = joplin.call("POST", "/tags", {}, &body);
      if (!made) return std::unexpected(made.error());
      if (!ok_status(made->status)) return std::unexpected(failed("Joplin tag create failed: HTTP ", made->status));
      auto made_json = parse_reply(*made);
      if (!made_json) return std::unexpected(made_json.error());
      const std::string* id = text_member(*made_json, "id");
      if (!id) return std::unexpected("Joplin tag create response missing id");
      tag_id = *id;
    }
    json::Value attach = json::Value::object();
    attach["id"] = *note_id;
    // The tag id becomes part of the URL path and is encoded for it; the note is named in the
    // body.
    auto attached = joplin.call("POST", fmt::format("/tags/{}/notes", form_encode(*tag_id)), {}, &attach);
    if (!attached) return std::unexpected(attached.error());
    if (!ok_status(attached->status))
      return std::unexpected(failed("Joplin tag attach failed: HTTP ", attached->status));
  }

  json::Value record = json::Value::object();
  record["baseUrl"] = *base;
  record["noteId"] = *note_id;
  record["packetKind"] = packet.packet_kind;
  record["target"] = "joplin";
  record["title"] = packet.title;
  const std::string record_text = sorted_json(record, true);
  if (auto w = write_export_file(folder / "joplin-note.json", record_text); !w) return w;
  if (auto w = write_packet_json(folder / "packet.json", packet); !w) return w;
  return write_export_file(folder / "README.md",
                           fmt::format("# Zeltoria -> Joplin\n\n- 标题：{}\n- Note ID：{}\n- Base URL：{}\n",
                                       packet.title, *note_id, *base));
}

}  // namespace zelto::exporting
