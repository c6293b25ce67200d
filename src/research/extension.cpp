/*
 * Turns requests of the browser extension into database rows, graph entries and dossier Markdown.
 * The operations that take a database path resolve the workspace id first, then open the database,
 * write, and read the stored row back as their result. Page text passes through the escaping
 * helpers before it enters a dossier. Stored sessions can later be exported as a new dossier,
 * whose closing evidence section is the one that later appends look for. Results of the activity
 * log calls are dropped, so a failed log entry does not fail the operation.
 */
#include "research/extension.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "research/graph.h"
#include "store/mappers.h"
#include "workspace/folder.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

namespace fs = std::filesystem;
using workspace::bind_all;
using workspace::NamedRow;

// A middle dot in UTF-8 with a space on each side; it parts a title from what follows it.
constexpr std::string_view kDot = " \xC2\xB7 ";

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Markdown punctuation gets a backslash and the HTML characters become entities: `a*b<c` comes out
// as `a\*b&lt;c`. With `keep_lines` a line feed stays and a carriage return is dropped, so CR LF
// becomes one line break; without it each of the two becomes a space. Escaping is not idempotent,
// so text must pass through here only once.
std::string escape_markdown(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\n': out += keep_lines ? "\n" : " "; break;
      case '\r': out += keep_lines ? "" : " "; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\\':
      case '`':
      case '*':
      case '_':
      case '{':
      case '}':
      case '[':
      case ']':
      case '(':
      case ')':
      case '#':
      case '+':
      case '!':
      case '|':
      case '~':
      case '"':
        out.push_back('\\');
        out.push_back(c);
        break;
      default:
        // The cast matters where `char` is signed: bytes of multi-byte UTF-8 characters would be
        // negative there, compare below 0x20 and be lost. The `break` leaves the switch before the
        // character is copied.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;  // other control characters go
        out.push_back(c);
    }
  }
  return out;
}

// A code span that holds the text whatever backticks it has: the fence is one longer than the
// longest run inside, with a space inside each fence.
std::string code_span(std::string_view text) {
  // `run` counts the backticks in a row and falls to zero at any other character, while `longest`
  // keeps the highest count. Two backticks together inside the text give 2, and so a fence of
  // three.
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Inside a code span backslashes are literal, so the text goes in unescaped but for line ends.
  std::string body;
  for (char c : text) body.push_back(c == '\n' || c == '\r' ? ' ' : c);
  if (longest == 0) return "`" + body + "`";
  std::string fence(longest + 1, '`');
  // The inner spaces keep a backtick at either end of the text from merging with the fence.
  return fence + " " + body + " " + fence;
}

// Callers cut with this before they escape, so the limit counts source characters and the cut
// cannot fall inside an escape sequence.
std::string one_line_prefix(std::string_view text, std::size_t n) {
  std::string s = first_chars(text, n);
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// Link-carrying columns and text: control characters removed.
std::string plain_text(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
  return out;
}

// Columns are read by name, so the column order behind `SELECT *` does not matter.
Result<DesktopPageContextRecord> map_page_context_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopPageContextRecord r;
  std::string meta;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.url, row.text("url"));
  ZW_READ(r.canonical_url, row.opt_text("canonical_url"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.site_name, row.opt_text("site_name"));
  ZW_READ(r.page_kind, row.text("page_kind"));
  ZW_READ(r.extractor, row.text("extractor"));
  ZW_READ(meta, row.text("metadata_json"));
  ZW_READ(r.markdown, row.opt_text("markdown"));
  ZW_READ(r.text_hash, row.opt_text("text_hash"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  // Metadata that does not parse leaves the field at its default instead of failing the whole row.
  if (auto v = parse_json_column(meta)) r.metadata = std::move(*v);
  return r;
}

Result<DesktopResearchSessionRecord> map_session_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopResearchSessionRecord r;
  std::string meta;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.summary, row.opt_text("summary"));
  ZW_READ(meta, row.text("metadata_json"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  if (auto v = parse_json_column(meta)) r.metadata = std::move(*v);
  return r;
}

// The title and item names are flattened to one line because a line break would end their heading
// or list item. The summary is a block of its own and keeps its lines.
std::string session_document(const std::string& title, const DesktopResearchSessionRecord& s,
                             const std::vector<std::pair<std::string, Value>>& items) {
  std::string md = "# " + escape_markdown(title, false) + "\n\n";
  if (s.summary && !is_blank(*s.summary)) md += "## Summary\n\n" + escape_markdown(trimmed(*s.summary), true) + "\n\n";
  md += "## Session Sources\n\n";
  for (const auto& [item_title, payload] : items) {
    std::string name = escape_markdown(item_title, false);
    // A payload may be any JSON value, so it is checked to be an object before a member is looked
    // up.
    OptText url = payload.is_object() ? string_member(payload, "url") : std::nullopt;
    // A web address makes the name a link, any other non-empty address is shown as escaped text
    // after the dot, and an item without an address shows its name alone.
    if (url && !url->empty() && is_web_url(*url))
      md += "- [" + name + "](" + markdown_link_target(*url) + ")\n";
    else if (url && !url->empty())
      md += "- " + name + std::string(kDot) + escape_markdown(*url, false) + "\n";
    else
      md += "- " + name + "\n";
    // The selection becomes a nested bullet of at most 360 source characters, cut before escaping.
    if (auto sel = payload.is_object() ? string_member(payload, "selectedText") : std::nullopt)
      md += "  - " + escape_markdown(one_line_prefix(*sel, 360), false) + "\n";
  }
  // The section is left empty on purpose: `append_dossier_evidence` searches for this exact
  // heading and adds its own only when it is absent. Changing the text here means changing it
  // there too.
  md += "\n## Evidence Inbox\n\n";
  return md;
}

}  // namespace

std::string markdown_text(std::string_view text) { return escape_markdown(text, false); }

bool is_web_url(std::string_view url) {
  std::string u = trimmed(url);
  // `std::tolower` is undefined for negative values other than EOF, hence the `unsigned char`
  // parameter.
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return u.starts_with("http://") || u.starts_with("https://");
}

// Encodes the characters that could end or break a link destination, and control bytes: `a b(c)`
// becomes `a%20b%28c%29`. A percent sign passes through unchanged, so a URL that is already
// encoded is not encoded twice.
std::string markdown_link_target(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : trimmed(url)) {
    auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' || c == '`' || c == '"' || b < 0x20 ||
        b == 0x7F) {
      out.push_back('%');
      // High four bits first, then the low four: `(` is 0x28 and gives `%28`.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Keeps one row for each workspace, URL and status. Saving a page again to the same destination
// refreshes its row, while another destination makes a separate one. The inbox item and graph node
// are then built from the row as stored, not from the request.
Result<DesktopPageContextRecord> save_extension_page_context(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionPageContextRequest& req) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  const auto& snap = req.snapshot;
  // An unknown or empty destination falls back to the inbox, so the status is one of three values.
  std::string status = req.destination == "session" ? "session" : req.destination == "reader" ? "reader" : "inbox";
  std::string title = non_blank_or(trimmed(snap.title), "Untitled page");
  // The first text that is present is hashed, even if it is empty. The URL closes the chain, so
  // the dereference at `hash_text` has a value in every case. The expression yields a temporary,
  // which the const reference keeps alive until the function ends.
  const OptText& hashed = snap.content_text    ? snap.content_text
                          : snap.markdown      ? snap.markdown
                          : snap.selected_text ? snap.selected_text
                                               : OptText(snap.url);
  Value images = Value::array();
  for (const auto& u : snap.image_urls) images.push_back(Value(u));
  Value meta = Value::object();
  meta["author"] = opt_json(snap.author);
  // Length in bytes, not characters; zero when the extension sent no content text.
  meta["contentTextLength"] = Value(static_cast<std::uint64_t>(snap.content_text ? snap.content_text->size() : 0));
  meta["description"] = opt_json(snap.description);
  meta["extractedAt"] = Value(snap.extracted_at);
  meta["imageUrls"] = std::move(images);
  meta["selectedText"] = opt_json(snap.selected_text);
  meta["sessionId"] = opt_json(req.session_id);
  meta["source"] = Value("extension");
  std::string now = base::now_rfc3339();
  // `id` and `created_at` are missing from the update list, so a repeated save keeps both and the
  // newly made id is used only for a new row. Inbox items that refer to the row by id therefore
  // stay attached to it.
  auto up = db->prepare(
      "INSERT INTO extension_page_contexts (id, workspace_id, url, canonical_url, title, site_name, page_kind, "
      "extractor, metadata_json, markdown, text_hash, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13) ON CONFLICT(workspace_id, url, status) DO UPDATE SET canonical_url = "
      "excluded.canonical_url, title = excluded.title, site_name = excluded.site_name, page_kind = excluded.page_kind, "
      "extractor = excluded.extractor, metadata_json = excluded.metadata_json, markdown = excluded.markdown, "
      "text_hash = excluded.text_hash, updated_at = excluded.updated_at");
  if (!up) return std::unexpected(up.error());
  if (auto b =
          bind_all(*up, "epage_" + base::new_ulid(), *ws, snap.url, snap.canonical_url, title, snap.site_name,
                   snap.page_kind, snap.extractor, stored_json(meta), snap.markdown, hash_text(*hashed), status, now);
      !b)
    return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  // Looked up by the conflict key because, after an update, the row still carries its earlier id
  // and not the one bound above.
  auto q = db->prepare("SELECT * FROM extension_page_contexts WHERE workspace_id = ?1 AND url = ?2 AND status = ?3");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, snap.url, status); !b) return std::unexpected(b.error());
  auto rec = store::first_row<DesktopPageContextRecord>(*q, map_page_context_row);
  if (!rec) return rec;

  OptText description = string_member(rec->metadata, "description");
  // Pages saved for a session get no inbox item; the graph node and the activity entry below are
  // made for every destination.
  if (status != "session") {
    bool reader = status == "reader";
    // The page context's id goes into `workspace_file_id`, which makes it part of the conflict
    // key. The update list leaves out `status`, so saving the page again refreshes the item's text
    // but does not turn it back to 'new'.
    auto inbox = db->prepare(
        "INSERT INTO workspace_inbox_items (id, workspace_id, workspace_file_id, kind, status, title, summary, reason, "
        "relative_path, source_url, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'new', ?5, ?6, ?7, ?8, ?9, ?10, "
        "?10) ON CONFLICT(workspace_id, workspace_file_id, kind) DO UPDATE SET title = excluded.title, summary = "
        "excluded.summary, reason = excluded.reason, relative_path = excluded.relative_path, source_url = "
        "excluded.source_url, updated_at = excluded.updated_at");
    if (!inbox) return std::unexpected(inbox.error());
    // The interface opens an inbox item's source URL: only a web address is kept there.
    OptText link = is_web_url(rec->url) ? OptText(plain_text(rec->url)) : std::nullopt;
    // `relative_path` receives the address as plain text whatever its scheme, while `source_url`
    // is null unless it is a web address.
    if (auto b = bind_all(*inbox, "winbox_" + base::new_ulid(), rec->workspace_id, rec->id,
                          reader ? "extension-page-reader" : "extension-page", plain_text(rec->title),
                          plain_text(description.value_or("Extension page context")),
                          reader ? "Open in Desktop Reader" : "Saved from extension Quorvane", plain_text(rec->url),
                          link, now);
        !b)
      return std::unexpected(b.error());
    if (auto r = inbox->run(); !r) return std::unexpected(r.error());
  }
  // The result of the node upsert is dropped: the page context is already stored and is returned
  // even if the graph could not be updated.
  Value node_meta = Value::object();
  node_meta["canonicalUrl"] = opt_json(rec->canonical_url);
  node_meta["pageKind"] = Value(rec->page_kind);
  node_meta["siteName"] = opt_json(rec->site_name);
  node_meta["source"] = Value("extension_page_context");
  node_meta["url"] = Value(rec->url);
  (void)upsert_graph_node(*db, rec->workspace_id, "extension_page", rec->id, rec->title, description, node_meta, 0.7);
  Value payload = Value::object();
  payload["destination"] = Value(status);
  payload["url"] = Value(rec->url);
  (void)log_workspace_activity(*db, rec->workspace_id, "extension", "extension_page_context_saved",
                               std::string("extension_page_context"), rec->id, "Extension page context saved.",
                               payload);
  return rec;
}

// Links an existing node to a page. The page node is upserted first because the edge needs its id,
// and a failure there ends the call, unlike in `save_extension_page_context`.
Result<DesktopWorkspaceGraphEdgeRecord> confirm_extension_graph_edge(const DbPath& db_path, const OptText& workspace_id,
                                                                     const ExtensionGraphEdgeRequest& req) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  Value meta = Value::object();
  meta["source"] = Value("extension");
  meta["url"] = Value(req.url);
  // The request carries no page context id, so the URL stands in that argument's place.
  auto page = upsert_graph_node(*db, *ws, "extension_page", req.url, req.title, req.selected_text, meta, 0.65);
  if (!page) return std::unexpected(page.error());
  Value evidence = Value::object();
  evidence["selectedText"] = opt_json(req.selected_text);
  evidence["source"] = Value("extension_confirmed");
  evidence["title"] = Value(req.title);
  evidence["url"] = Value(req.url);
  // The edge runs from the request's `target_node_id` to the page: what the request calls the
  // target is stored as the edge's source. The query below relies on the same direction. Without a
  // kind in the request the edge is stored as "supports".
  if (auto e = insert_graph_edge(*db, *ws, req.target_node_id, *page, req.edge_kind.value_or("supports"), 0.82,
                                 evidence, "extension");
      !e)
    return std::unexpected(e.error());
  Value payload = Value::object();
  payload["targetNodeId"] = Value(req.target_node_id);
  payload["url"] = Value(req.url);
  (void)log_workspace_activity(*db, *ws, "extension", "graph_edge_confirmed", std::string("workspace_graph_edge"),
                               std::nullopt, "Extension graph edge confirmed.", payload);
  // The edge is found again by its two ends. Should more than one row match, the latest
  // `updated_at` wins, and the higher rowid decides between equal times.
  auto q = db->prepare(
      "SELECT * FROM workspace_graph_edges WHERE workspace_id = ?1 AND source_node_id = ?2 AND "
      "target_node_id = ?3 ORDER BY " +
      time_order("updated_at") + " DESC, rowid DESC LIMIT 1");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, req.target_node_id, *page); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceGraphEdgeRecord>(*q, map_graph_edge_row);
}

// Adds one captured quote to the end of a dossier through `rewrite_dossier`, which hands the
// function below the text as stored at that moment. Two captures arriving together are therefore
// both kept.
Result<DesktopResearchDossierRecord> append_dossier_evidence(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionDossierEvidenceRequest& req) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Presence decides, not content: the Markdown is used only when the request has no selected text
  // at all.
  std::string evidence = req.selected_text ? *req.selected_text : req.markdown.value_or("");
  // Trimmed before the cut, so leading blank space does not use up the 800 characters.
  evidence = one_line_prefix(trimmed(evidence), 800);
  // Passing the resolved workspace id makes the rewrite fail for a dossier of another workspace.
  auto done = rewrite_dossier(*db, req.dossier_id, *ws, [&](const std::string& md) {
    std::string out = md;
    // The heading is added once, when the text lacks it; the entry itself goes to the end of the
    // document in either case.
    if (out.find("## Evidence Inbox") == std::string::npos) out += "\n## Evidence Inbox\n\n";
    out += "- **" + markdown_text(req.title) + "**" + std::string(kDot) + markdown_text(req.url) + "\n";
    out += "  - Captured: " + base::now_rfc3339() + "\n";
    // Evidence, note and selector are optional and leave no empty bullet behind. The title,
    // address and capture time are written for every entry.
    if (!evidence.empty()) out += "  - Evidence: " + markdown_text(evidence) + "\n";
    if (req.note && !is_blank(*req.note)) out += "  - Note: " + markdown_text(trimmed(*req.note)) + "\n";
    // A selector often holds `#`, `>` or `[`, which a code span shows unchanged, while backslash
    // escapes would appear literally inside it.
    if (req.selector && !is_blank(*req.selector)) out += "  - Selector: " + code_span(trimmed(*req.selector)) + "\n";
    out += "\n";
    return out;
  });
  if (!done) return std::unexpected(done.error());
  Value payload = Value::object();
  payload["title"] = Value(req.title);
  payload["url"] = Value(req.url);
  (void)log_workspace_activity(*db, done->dossier.workspace_id, "extension", "dossier_evidence_added",
                               std::string("research_dossier"), done->dossier.id,
                               "Extension evidence added to dossier.", payload);
  return load_dossier(*db, done->dossier.id);
}

// With a workspace given, a session of another workspace looks like a missing one. Without it the
// id alone decides, which `create_research_session` uses once the owner has been checked.
Result<DesktopResearchSessionRecord> load_research_session(Connection& db, const std::string& session_id,
                                                           const OptText& workspace_id) {
  auto q = db.prepare(workspace_id ? "SELECT * FROM extension_research_sessions WHERE id = ?1 AND workspace_id = ?2"
                                   : "SELECT * FROM extension_research_sessions WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, session_id); !b) return std::unexpected(b.error());
  if (workspace_id)
    if (auto b = q->bind(2, *workspace_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopResearchSessionRecord>(*q, map_session_row);
}

// Creates a session, or updates the one with the given id, and adds its items in the same
// transaction, so a failing item also undoes the change to the session.
Result<DesktopResearchSessionRecord> create_research_session(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionResearchSessionInput& in) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::string id = in.id ? *in.id : "ersession_" + base::new_ulid();
  std::string now = base::now_rfc3339();
  Value meta = in.metadata ? *in.metadata : Value::object();
  auto done = store::run_in_transaction(*db, [&]() -> Status {
    // The update touches only a session of this workspace: an id another workspace owns leaves
    // its row alone and the call is refused.
    auto up = db->prepare(
        "INSERT INTO extension_research_sessions (id, workspace_id, title, status, summary, metadata_json, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
        "status = excluded.status, summary = excluded.summary, metadata_json = excluded.metadata_json, updated_at = "
        "excluded.updated_at WHERE extension_research_sessions.workspace_id = excluded.workspace_id");
    if (!up) return std::unexpected(up.error());
    // The "active" default applies to updates as well: sending an exported session again without a
    // status makes it active.
    if (auto b = bind_all(*up, id, *ws, in.title, in.status.value_or("active"), in.summary, stored_json(meta), now); !b)
      return b;
    if (auto r = up->run(); !r) return r;
    // When the conflict clause's `WHERE` is false, SQLite reports success but changes no row, so
    // the count is the only sign that another workspace owns the id. It must be read before
    // another statement on this connection changes rows.
    if (sqlite3_changes(db->raw()) == 0)
      return std::unexpected(std::string("research session belongs to another workspace"));
    // Every item gets a new id and a plain insert, so sending a session again adds to the items it
    // already has and replaces none.
    auto item = db->prepare(
        "INSERT INTO extension_research_session_items (id, session_id, page_context_id, item_kind, title, "
        "payload_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    if (!item) return std::unexpected(item.error());
    for (const auto& it : in.items) {
      // SQLite rejects new bindings on a statement that has been stepped and not reset, so the
      // reset comes before each bind.
      item->reset();
      if (auto b = bind_all(*item, "ersitem_" + base::new_ulid(), id, it.page_context_id, it.item_kind, it.title,
                            stored_json(it.payload), now);
          !b)
        return b;
      if (auto r = item->run(); !r) return r;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return load_research_session(*db, id, std::nullopt);
}

// Builds the Markdown from the session and its items, then picks a file name, writes the file,
// inserts the dossier row and marks the session. The session's status is not checked, so exporting
// it twice gives two dossiers with separate ids and file names.
Result<DesktopResearchDossierRecord> dossier_from_research_session(const DbPath& db_path, const OptText& workspace_id,
                                                                   const std::string& session_id) {
  auto ws_id = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws_id) return std::unexpected(ws_id.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto session = load_research_session(*db, session_id, *ws_id);
  if (!session) return std::unexpected(session.error());
  std::vector<std::pair<std::string, Value>> items;
  {
    // Items sent in one request share a single timestamp, so the rowid is what keeps them in the
    // order they were added.
    auto q =
        db->prepare("SELECT title, payload_json FROM extension_research_session_items WHERE session_id = ?1 ORDER BY " +
                    time_order("created_at") + " ASC, rowid ASC");
    if (!q) return std::unexpected(q.error());
    if (auto b = q->bind(1, session->id); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // An unreadable payload becomes an empty object, and the item is still listed by its title.
      items.emplace_back(q->column_text(0), parse_json_column(q->column_text(1)).value_or(Value::object()));
    }
  }
  std::string title = "Research Session" + std::string(kDot) + session->title;
  std::string md = session_document(title, *session, items);
  auto ws = workspace::find_workspace(*db, *ws_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace::workspace_not_found());
  fs::path folder = fs::path((*ws)->root_path) / "dossiers";
  struct stat st {};
  // `lstat` does not follow links, so whatever already has this name, even a dangling symbolic
  // link, is left as it is and the folder is created only when the lookup fails.
  if (::lstat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(workspace::io_error_text(folder, ec));
  }
  std::string slug = ascii_slug(title);
  std::string dossier_id = "wdossier_" + base::new_ulid();
  std::string now = base::now_rfc3339();
  // Choosing the name and inserting the row that claims it belong to one transaction; an error in
  // any step leaves neither a dossier row nor a changed session status.
  auto done = store::run_in_transaction(*db, [&]() -> Status {
    // A file another dossier row names is not replaced: a later append to that dossier would
    // write its older text over this export. The new one takes a numbered name.
    std::string rel = "dossiers/" + slug + ".md";
    // Tries `slug.md`, then `slug-2.md`, `slug-3.md` and so on, until no dossier row of this
    // workspace has the path. `n` starts at 2 because the plain name counts as the first.
    for (int n = 2;; ++n) {
      auto q = db->prepare("SELECT 1 FROM research_dossiers WHERE workspace_id = ?1 AND relative_path = ?2 LIMIT 1");
      if (!q) return std::unexpected(q.error());
      if (auto b = bind_all(*q, *ws_id, rel); !b) return b;
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      rel = "dossiers/" + slug + "-" + std::to_string(n) + ".md";
    }
    // Written before the insert, so a failed write stops the export while there is still no row
    // pointing to the file.
    if (auto w = write_dossier_file(*db, **ws, rel, md); !w) return w;
    auto ins = db->prepare(
        "INSERT INTO research_dossiers (id, workspace_id, title, query, markdown, relative_path, source_file_ids_json, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '[]', ?7, ?7)");
    if (!ins) return std::unexpected(ins.error());
    // The `title` column takes the prefixed title, the `query` column the session's own.
    if (auto b = bind_all(*ins, dossier_id, *ws_id, title, session->title, md, rel, now); !b) return b;
    if (auto r = ins->run(); !r) return r;
    auto mark =
        db->prepare("UPDATE extension_research_sessions SET status = 'exported', updated_at = ?2 WHERE id = ?1");
    if (!mark) return std::unexpected(mark.error());
    if (auto b = bind_all(*mark, session->id, now); !b) return b;
    return mark->run();
  });
  if (!done) return std::unexpected(done.error());
  // Logged only after the transaction has succeeded, so a failed export leaves no activity entry.
  Value payload = Value::object();
  payload["sessionId"] = Value(session->id);
  (void)log_workspace_activity(*db, *ws_id, "extension", "research_session_exported", std::string("research_dossier"),
                               dossier_id, "Extension research session exported to dossier.", payload);
  return load_dossier(*db, dossier_id);
}

}  // namespace zelto::research
