// The "current-workspace" target: the note written into a research workspace, indexed, and
// registered as a local article (once per source address or Markdown key) linked to the file.
#include <fmt/format.h>

#include <cstdio>

#include "base/files.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "export/markdown_packet.h"
#include "export/note_packet_export.h"
#include "store/db.h"
#include "store/domain/library.h"
#include "workspace/inbox.h"
#include "workspace/queries.h"
#include "workspace/registry.h"

namespace zelto::exporting {

namespace fs = std::filesystem;

namespace {

// Treats a missing value, an empty one and one of white space alike, so the defaults below also
// replace a field that was sent but left blank.
bool blank(const OptText& v) { return !v || !base::has_non_space(*v); }

// With "clips" as clip_subdir, a "highlight-batch" goes to "clips/highlights" and an "ai-draft" to
// "clips/ai"; a kind not named here stays in "clips".
std::string kind_subdir(const std::string& kind, const std::string& clip_subdir) {
  if (kind == "clip" || kind == "highlight-batch") return clip_subdir + "/highlights";
  if (kind == "ai-draft" || kind == "markdown-conversation") return clip_subdir + "/ai";
  return clip_subdir;
}

// Gives the first column of the first row. A failed prepare, bind or step returns the same nullopt
// as an empty result, so callers cannot tell the two apart.
std::optional<std::string> lookup(store::Connection& db, const char* sql, const std::string& value) {
  auto st = db.prepare(sql);
  if (!st || !st->bind(1, value)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

}  // namespace

// Reads "key: value" lines between the first "---" line and the next one; text before the opening
// line is skipped. Without a closing line, reading runs to the end of the text. This is a flat,
// line-by-line reading, not a YAML parser: nesting is ignored.
std::map<std::string, std::string> parse_front_matter_fields(std::string_view text) {
  std::map<std::string, std::string> out;
  bool open = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view line = base::trim_unicode_space(raw);
    if (line == "---") {
      if (open) break;
      open = true;
    } else if (open && !line.empty() && line[0] != '#') {
      // Splits at the first colon only, so a value that is itself a URL keeps its own colons.
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string key(base::trim_unicode_space(line.substr(0, colon)));
        std::string_view value = base::trim_unicode_space(line.substr(colon + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
          value = value.substr(1, value.size() - 2);
        // A list is reduced to its first item: "[a, b]" gives "a". Without a comma, find returns
        // npos and the whole inner text is kept.
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
          std::string_view inner = value.substr(1, value.size() - 2);
          value = base::trim_unicode_space(inner.substr(0, inner.find(',')));
        }
        // A repeated key keeps its last value.
        if (!key.empty()) out[key] = std::string(value);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Takes the packet by value because the workspace fields and subfolders are filled in on this copy
// before the note is written.
Result<NoteExportResult> export_to_current_workspace(NotePacketExportPayload packet, const PacketImagePolicy& images) {
  auto state = settings::load_shell_state();
  if (!state) return std::unexpected(state.error());
  const workspace::DbPath db_path =
      state->storage.db_path.empty() ? std::nullopt : std::optional(state->storage.db_path);

  std::optional<workspace::DesktopWorkspaceRecord> ws;
  // A packet that names a workspace goes to that one or fails; it never falls back to the active
  // workspace, which may have changed since the packet was made.
  if (!blank(packet.workspace_id)) {
    auto db = store::open_local_db(db_path);
    if (!db) return std::unexpected(db.error());
    auto found = workspace::find_workspace(*db, *packet.workspace_id);
    if (!found) return std::unexpected(found.error());
    if (!*found)
      return std::unexpected(fmt::format("WORKSPACE_NOT_FOUND: 找不到原工作区 {}，队列项已保留", *packet.workspace_id));
    ws = std::move(**found);
  } else {
    auto active = workspace::desktop_get_active_workspace(db_path);
    if (!active) return std::unexpected(active.error());
    if (!*active) return std::unexpected("NO_ACTIVE_WORKSPACE: 请先在桌面端配置并激活工作区");
    ws = std::move(**active);
  }
  if (ws->status != "available")
    return std::unexpected(fmt::format("WORKSPACE_UNAVAILABLE: 当前工作区不可用（{}）", ws->status));

  // The workspace's present id, name and path replace whatever the packet carried, so the written
  // note matches the place it is put in.
  packet.workspace_id = ws->id;
  packet.workspace_name = ws->name;
  packet.workspace_path_snapshot = ws->root_path;
  // A subfolder set in the packet wins; the workspace defaults only fill blanks.
  if (blank(packet.target_subdir)) packet.target_subdir = kind_subdir(packet.packet_kind, ws->default_clip_subdir);
  if (blank(packet.asset_subdir)) packet.asset_subdir = ws->default_asset_subdir;

  const fs::path root(ws->root_path);
  if (auto c = create_export_dirs(root); !c) return std::unexpected(c.error());
  // From here on the note is on disk. Indexing and article creation only log their failures, while
  // an unusable store or shell state still returns an error and leaves the file in place.
  auto note = write_markdown_packet(root, packet, true, images);
  if (!note) return std::unexpected(note.error());

  std::optional<std::string> file_id;
  // Three outcomes: an error, success without a record, and a record. Only the last sets file_id;
  // the other two leave it empty and the export carries on.
  auto indexed = workspace::index_exported_note(db_path, ws->id, note->string());
  if (!indexed)
    std::fprintf(stderr, "[export_note_packet] FAILED to index workspace file: %s\n", indexed.error().c_str());
  else if (!*indexed)
    std::fprintf(stderr, "[export_note_packet] index returned None for path=%s\n", note->c_str());
  else {
    std::fprintf(stderr, "[export_note_packet] indexed workspace file: id=%s path=%s\n", (*indexed)->id.c_str(),
                 (*indexed)->relative_path.c_str());
    file_id = (*indexed)->id;
  }
  (void)workspace::refresh_workspace_review_queue(db_path, ws->id);

  std::error_code ec;
  fs::path rel = fs::relative(*note, root, ec);
  // For root "/ws" and note "/ws/clips/a.md" this is "clips/a.md", which makes the key
  // "articles/clips/a.md". A note that cannot be expressed below the root keeps its own path.
  std::string relative = ec || rel.empty() || rel.begin()->string() == ".." ? note->string() : rel.generic_string();
  const std::string markdown_key = "articles/" + relative;
  const std::string source_url = packet.source_url.value_or("");

  auto resolved = store::resolve_db_path(db_path);
  if (!resolved) return std::unexpected(resolved.error());
  std::optional<std::string> article_id;
  {
    // The connection lives only in this block and is closed before the create call below, which
    // gets the path instead.
    auto db = store::open_store(*resolved);
    if (!db) return std::unexpected(db.error());
    // The source address is tried first, so a page exported again under another file name finds
    // its existing article. An empty address is skipped, as it would match unrelated articles
    // stored without one.
    if (!source_url.empty())
      article_id = lookup(*db, "SELECT id FROM local_article_captures WHERE source_url = ?1 LIMIT 1", source_url);
    if (!article_id)
      article_id = lookup(*db, "SELECT id FROM local_article_captures WHERE markdown_key = ?1 LIMIT 1", markdown_key);
  }
  if (!article_id) {
    auto content = base::read_file(*note);
    // Prefers the file as written, since its front matter supplies the author, dates and cover;
    // the packet's Markdown stands in when the file cannot be read.
    const std::string text = content ? *content : packet.markdown;
    auto fields = parse_front_matter_fields(text);
    auto field = [&](const char* k) -> OptText {
      auto it = fields.find(k);
      return it == fields.end() ? OptText() : OptText(it->second);
    };
    store::LocalArticleCapture in;
    in.title = packet.title;
    in.authorString = field("author");
    in.sourceUrl = source_url;
    in.canonicalUrl = field("url") ? field("url") : OptText(source_url);
    in.siteName = packet.source_label;
    in.publishedAt = field("created");
    in.summary = field("description").value_or("");
    in.markdownKey = markdown_key;
    in.coverImageUrl = field("cover");
    auto created = store::create_local_article_capture_at(*resolved, in);
    if (created)
      article_id = created->id;
    else
      std::fprintf(stderr, "[export_note_packet] failed to create article: %s\n", created.error().c_str());
  }
  // Runs for a found article as well as a new one. A found article's own fields are not updated,
  // it only gains the link to this file.
  if (article_id) (void)workspace::link_workspace_file(db_path, ws->id, relative, "LOCAL_ARTICLE", *article_id);

  // Changes one field through the update callback instead of saving the state loaded at the start,
  // which may be out of date by now.
  auto saved = settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    s.storage.last_exported_at = base::now_rfc3339();
    return {};
  });
  if (!saved) return std::unexpected(saved.error());

  NoteExportResult result;
  result.message = fmt::format("当前内容已保存到工作区 {}。", ws->name);
  result.path = note->string();
  result.target = "current-workspace";
  result.target_label = "当前工作区";
  result.file_id = file_id;
  return result;
}

}  // namespace zelto::exporting
