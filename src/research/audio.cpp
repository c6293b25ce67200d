/*
 * Keeps a queue of texts to be read aloud as rows of workspace_audio_tracks, identified by
 * workspace, source type, source id and a hash of the text. Enqueuing answers an existing row or
 * inserts one with status queued, writes a Markdown script for it and reads the row back. Each
 * database call in the public interface opens its own connection, and rows reach callers through
 * map_audio_track_row. No sound is made here: later states arrive through the update call, which
 * stores what it is given.
 */
#include "research/audio.h"

#include <sqlite3.h>

#include <filesystem>

#include "base/files.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/url.h"
#include "store/mappers.h"
#include "workspace/folder.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

namespace fs = std::filesystem;
using workspace::bind_all;
using workspace::NamedRow;

// Three outcomes are kept apart: an error, an empty optional for no match, and the track. Enqueue
// calls it before the insert, and once more when the insert met an existing row.
Result<std::optional<DesktopWorkspaceAudioTrackRecord>> find_track(Connection& db, const std::string& ws,
                                                                   const std::string& type, const std::string& id,
                                                                   const std::string& hash) {
  auto q = db.prepare(
      "SELECT * FROM workspace_audio_tracks WHERE workspace_id = ?1 AND source_type = ?2 AND source_id = ?3 AND "
      "text_hash = ?4");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, ws, type, id, hash); !b) return std::unexpected(b.error());
  auto more = q->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<DesktopWorkspaceAudioTrackRecord>();
  auto t = map_audio_track_row(*q);
  if (!t) return std::unexpected(t.error());
  return std::optional<DesktopWorkspaceAudioTrackRecord>(std::move(*t));
}

// Used after a write so that callers get what the table holds, including values the SQL itself
// set.
Result<DesktopWorkspaceAudioTrackRecord> read_track(Connection& db, const std::string& id) {
  auto q = db.prepare("SELECT * FROM workspace_audio_tracks WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceAudioTrackRecord>(*q, map_audio_track_row);
}

std::string tick(const OptText& t) { return "`" + t.value_or("") + "`"; }

}  // namespace

Result<DesktopWorkspaceAudioTrackRecord> map_audio_track_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceAudioTrackRecord r;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.source_type, row.text("source_type"));
  ZW_READ(r.source_id, row.text("source_id"));
  // Read with opt_text because the insert may store NULL here; columns read with text are expected
  // to hold a value. Columns are looked up by name, so SELECT * does not tie this code to their
  // order.
  ZW_READ(r.workspace_file_id, row.opt_text("workspace_file_id"));
  ZW_READ(r.block_id, row.opt_text("block_id"));
  ZW_READ(r.relative_path, row.opt_text("relative_path"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.text, row.text("text"));
  ZW_READ(r.text_hash, row.text("text_hash"));
  ZW_READ(r.voice, row.opt_text("voice"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.audio_relative_path, row.opt_text("audio_relative_path"));
  ZW_READ(r.duration_seconds, row.integer("duration_seconds"));
  ZW_READ(r.error, row.opt_text("error"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  return r;
}

std::string audio_script(const DesktopWorkspaceAudioTrackRecord& t) {
  return "# " + t.title + "\n\n- source_type: `" + t.source_type + "`\n- source_id: `" + t.source_id +
         "`\n- file_id: " + tick(t.workspace_file_id) + "\n- block_id: " + tick(t.block_id) + "\n- text_hash: `" +
         t.text_hash + "`\n- voice: " + tick(t.voice) + "\n\n## Transcript\n\n" + t.text + "\n";
}

Result<DesktopWorkspaceAudioTrackRecord> desktop_enqueue_workspace_audio(const DbPath& db_path,
                                                                         const DesktopWorkspaceAudioInput& in,
                                                                         std::string_view actor) {
  auto ws = resolve_research_workspace_id(db_path, in.workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  DesktopWorkspaceAudioTrackRecord t;
  t.text_hash = hash_text(in.text);
  // The key covers the text but not the title or voice, so asking again for the same text with
  // another voice answers the old track unchanged, whatever its status.
  if (auto found = find_track(*db, *ws, in.source_type, in.source_id, t.text_hash); !found)
    return std::unexpected(found.error());
  else if (*found)
    return std::move(**found);

  t.id = "waudio_" + base::new_ulid();
  t.workspace_id = *ws;
  t.source_type = in.source_type;
  t.source_id = in.source_id;
  t.workspace_file_id = in.file_id;
  t.block_id = in.block_id;
  t.relative_path = in.relative_path;
  t.title = in.title;
  t.text = in.text;
  t.voice = in.voice;
  t.status = "queued";
  std::string now = base::now_rfc3339();
  // The script's place is known before the row exists: the folder is made first.
  std::optional<fs::path> root;
  // The folder is not a condition for queuing: with no workspace root, or when the folder cannot
  // be made, audio_relative_path stays empty, the row gets NULL there and no script is written,
  // but the track is still inserted.
  if (auto r = workspace_root_of(db_path, *ws)) {
    std::error_code ec;
    fs::create_directories(*r / workspace::kProgramFolder / "audio", ec);
    if (!ec) {
      root = *r;
      t.audio_relative_path = (fs::path(workspace::kProgramFolder) / "audio" / (t.id + ".md")).string();
    }
  }
  // The row first: a racing second enqueue meets the unique key here and answers the track the
  // first one made, and writes no script of its own.
  auto ins = db->prepare(
      "INSERT INTO workspace_audio_tracks (id, workspace_id, source_type, source_id, workspace_file_id, block_id, "
      "relative_path, title, text, text_hash, voice, status, audio_relative_path, duration_seconds, error, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'queued', ?12, 0, NULL, ?13, "
      "?13) ON CONFLICT(workspace_id, source_type, source_id, text_hash) DO NOTHING");
  if (!ins) return std::unexpected(ins.error());
  // The order follows ?1 to ?13. Status, duration and error are literals in the SQL, and now is
  // bound once as ?13 for both timestamps.
  if (auto b = bind_all(*ins, t.id, t.workspace_id, t.source_type, t.source_id, t.workspace_file_id, t.block_id,
                        t.relative_path, t.title, t.text, t.text_hash, t.voice, t.audio_relative_path, now);
      !b)
    return std::unexpected(b.error());
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  // DO NOTHING raises no error, so the change count has to tell the cases apart: 1 for a new row,
  // 0 for a conflict. It must be read before another write on this connection replaces it.
  if (sqlite3_changes(db->raw()) == 0) {
    auto found = find_track(*db, *ws, in.source_type, in.source_id, t.text_hash);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    // Reached when the conflicting row was deleted between the insert and this second lookup.
    return std::unexpected(std::string(store::kNoRows));
  }
  // Failures of the script write and of the activity log below are ignored: from here on the row
  // exists and the track counts as queued.
  if (root && t.audio_relative_path) {
    t.created_at = t.updated_at = now;
    (void)base::write_file_atomic(*root / *t.audio_relative_path, audio_script(t));
  }
  Value payload = Value::object();
  payload["sourceId"] = Value(in.source_id);
  payload["sourceType"] = Value(in.source_type);
  (void)log_workspace_activity(*db, *ws, actor, "audio_enqueued", std::string("workspace_audio_track"), t.id,
                               "Workspace audio track queued.", payload);
  return read_track(*db, t.id);
}

Result<std::vector<DesktopWorkspaceAudioTrackRecord>> desktop_list_workspace_audio_tracks(
    const DbPath& db_path, const OptText& workspace_id, const OptText& status, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // No limit gives 200 rows, 5000 is cut to 1000 and 0 gives none. Taking the minimum first also
  // keeps the cast to a signed number in range.
  auto n = static_cast<std::int64_t>(std::min(limit.value_or(kAudioDefaultLimit), kAudioMaxLimit));
  bool filter = filter_applies(status);
  // rowid settles equal timestamps, the larger one first. The limit is ?2 and the status ?3, so
  // one bind of workspace and limit fits both forms of the query.
  std::string order = " ORDER BY " + time_order("updated_at") + " DESC, rowid DESC LIMIT ?2";
  auto q = db->prepare(filter ? "SELECT * FROM workspace_audio_tracks WHERE workspace_id = ?1 AND status = ?3" + order
                              : "SELECT * FROM workspace_audio_tracks WHERE workspace_id = ?1" + order);
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, n); !b) return std::unexpected(b.error());
  if (filter)
    if (auto b = q->bind(3, *status); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceAudioTrackRecord>(*q, map_audio_track_row);
}

Result<DesktopWorkspaceAudioTrackRecord> desktop_update_workspace_audio_track(const DbPath& db_path,
                                                                              const std::string& track_id,
                                                                              const OptText& status,
                                                                              const OptText& error) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto up = db->prepare(
      "UPDATE workspace_audio_tracks SET status = COALESCE(?2, status), error = ?3, updated_at = ?4 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  // A missing status keeps the stored one through COALESCE, but a missing error is written as
  // NULL, so an update with a status alone clears an earlier error message. An id without a row
  // changes nothing here, and read_track then finds no row either.
  if (auto b = bind_all(*up, track_id, status, error, base::now_rfc3339()); !b) return std::unexpected(b.error());
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  return read_track(*db, track_id);
}

Result<std::string> desktop_open_workspace_audio_source(const DbPath& db_path, const std::string& track_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto t = read_track(*db, track_id);
  if (!t) return std::unexpected(t.error());
  // The file wins over the source type: a DOSSIER track that also has a file id opens in the
  // reader. A track with neither leads to the general audio page.
  if (t->workspace_file_id)
    return "/desktop/reader/" + base::url::percent_encode(*t->workspace_file_id) +
           "?workspaceId=" + base::url::percent_encode(t->workspace_id);
  if (t->source_type == "DOSSIER")
    return "/desktop/workspaces?tab=dossier&dossierId=" + base::url::percent_encode(t->source_id);
  return std::string("/desktop/audio");
}

}  // namespace zelto::research
