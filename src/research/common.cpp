/*
 * Resolves which workspace a call works on, and holds the JSON, text and ordering helpers, the
 * dossier file writer and the activity log. An id is resolved first, then a connection is opened
 * and the SQL runs with the helpers' output. Both log queries order by the same time key with
 * rowid as tie-break, so trimming keeps the very entries that a listing shows first. Errors travel
 * back as values, and the table of keyed locks is the state shared between calls.
 */
#include "research/common.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/ids.h"
#include "base/siphash.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/mappers.h"
#include "workspace/folder.h"
#include "workspace/indexing.h"
#include "workspace/rows.h"
#include "workspace/watcher.h"

namespace zelto::research {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;
using workspace::bind_all;
using workspace::NamedRow;

}  // namespace

// The inner guard protects only the map and is released on return; the caller locks the returned
// mutex itself. Entries are never erased, so the reference stays valid for the life of the
// process. The mutex is not recursive: a thread holding a key must not lock the same key again.
std::mutex& keyed_lock(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// A given id is not looked up here, so an unknown one surfaces only in later calls.
Result<std::string> resolve_research_workspace_id(const DbPath& db_path, const OptText& workspace_id) {
  if (workspace_id && !is_blank(*workspace_id)) return *workspace_id;
  auto active = workspace::desktop_get_active_workspace(db_path);
  if (!active) return std::unexpected(active.error());
  if (!*active) return std::unexpected(std::string(kNoActiveWorkspace));
  return (*active)->id;
}

// A missing workspace is a successful result holding an empty optional; an error means that the
// database failed.
Result<std::optional<workspace::DesktopWorkspaceRecord>> lookup_workspace(const DbPath& db_path,
                                                                          const std::string& workspace_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return workspace::find_workspace(*db, workspace_id);
}

Result<fs::path> workspace_root_of(const DbPath& db_path, const std::string& workspace_id) {
  auto ws = lookup_workspace(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  if (!*ws) return std::unexpected(workspace::workspace_not_found());
  return fs::path((*ws)->root_path);
}

std::optional<Value> parse_json_column(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Sorted keys give equal objects equal text, which lets conflict detection compare snapshots as
// strings.
std::string stored_json(const Value& v) {
  json::WriterOptions o;
  o.sort_keys = true;
  return json::write(v, o);
}

std::string hash_text(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  std::uint64_t h = base::siphash13(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, lowest four bits first, so leading zeros remain: a hash of
  // 0x2A would end in "2a" after fourteen zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

std::string ascii_slug(std::string_view text) {
  std::string mapped;
  // Each code point outside the kept set becomes one "-", however many bytes it has, so the result
  // is pure ASCII and can be cut at any byte.
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    mapped.push_back(keep ? static_cast<char>(c) : '-');
  });
  std::string out;
  std::size_t i = 0;
  // Copies the pieces between dashes and joins them with one: "Hello, v2" is first mapped to
  // "Hello--v2" and ends as "Hello-v2". Text with no letter, digit or underscore gives an empty
  // slug.
  while (i < mapped.size()) {
    std::size_t j = mapped.find('-', i);
    if (j == std::string::npos) j = mapped.size();
    if (j > i) {
      if (!out.empty()) out.push_back('-');
      out.append(mapped, i, j - i);
    }
    i = j + 1;
  }
  if (out.size() > 96) out.resize(96);
  return out;
}

bool is_blank(std::string_view text) { return base::trim_unicode_space(text).empty(); }

std::string non_blank_or(std::string_view value, std::string_view fallback) {
  return std::string(is_blank(value) ? fallback : value);
}

// The comparison is exact, so "All" or " all " counts as a real filter value.
bool filter_applies(const OptText& filter) { return filter && !is_blank(*filter) && *filter != "all"; }

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0, end = 0;
  bool done = false;
  base::utf8::for_each_code_point(text, [&](char32_t, std::size_t at, std::size_t len) {
    if (done) return;
    // Moves the end past each of the first n code points; one more sets done. For "añb" and n = 2
    // the end goes to 1, then 3, and "b" stops it. Without an extra code point the whole text is
    // returned.
    if (count++ < n)
      end = at + len;
    else
      done = true;
  });
  return std::string(text.substr(0, done ? end : text.size()));
}

// The column name is pasted into the SQL as it stands, so pass only names fixed in the code. A
// time ending in ".12Z" is 23 characters long: 23 - 21 = 2 characters are taken from position 21,
// which drops the "Z", and "12" is padded to "120000000".
std::string time_order(std::string_view column) {
  std::string c(column);
  // "YYYY-MM-DDTHH:MM:SS" then ".fffffffff" padded with zeros; texts of another form keep their
  // own text after the first 19 characters.
  return "(substr(" + c + ",1,19) || CASE WHEN substr(" + c + ",20,1) = '.' THEN substr(substr(" + c + ",21,length(" +
         c + ")-21) || '000000000',1,9) ELSE '000000000' END)";
}

Status write_dossier_file(Connection& db, const workspace::DesktopWorkspaceRecord& ws, std::string_view relative,
                          std::string_view markdown) {
  fs::path target = fs::path(ws.root_path) / fs::path(relative);
  // The normalized path makes different spellings of one target share a lock, and the "file:"
  // prefix keeps these keys apart from plain dossier ids.
  std::lock_guard lock(keyed_lock("file:" + target.lexically_normal().string()));
  // Announced before the write, because the change can be noticed as soon as the file is replaced.
  workspace::note_own_write(target.string());
  if (auto w = workspace::write_below_root(ws.root_path, relative, markdown); !w) return w;
  (void)workspace::index_workspace_file(db, ws, target, false);
  return {};
}

Result<std::string> log_workspace_activity(Connection& db, const std::string& workspace_id, std::string_view actor,
                                           std::string_view event_kind, const OptText& entity_type,
                                           const OptText& entity_id, std::string_view summary, const Value& payload) {
  std::string id = "wlog_" + base::new_ulid();
  auto ins = db.prepare(
      "INSERT INTO workspace_activity_log (id, workspace_id, actor, event_kind, entity_type, entity_id, summary, "
      "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!ins) return std::unexpected(ins.error());
  if (auto b = bind_all(*ins, id, workspace_id, actor, event_kind, entity_type, entity_id, summary,
                        stored_json(payload), base::now_rfc3339());
      !b)
    return std::unexpected(b.error());
  if (auto r = ins->run(); !r) return std::unexpected(r.error());
  return id;
}

// A keep of 0 empties the workspace's log, since the inner query then selects no ids to spare.
Status trim_workspace_activity(Connection& db, const std::string& workspace_id, std::uint64_t keep) {
  auto del = db.prepare(
      "DELETE FROM workspace_activity_log WHERE workspace_id = ?1 AND id NOT IN (SELECT id FROM "
      "workspace_activity_log WHERE workspace_id = ?1 ORDER BY " +
      time_order("created_at") + " DESC, rowid DESC LIMIT ?2)");
  if (!del) return std::unexpected(del.error());
  if (auto b = bind_all(*del, workspace_id, static_cast<std::int64_t>(keep)); !b) return b;
  return del->run();
}

Result<DesktopWorkspaceActivityRecord> map_activity_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceActivityRecord r;
  std::string payload;
  ZW_READ(payload, row.text("payload_json"));
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.actor, row.text("actor"));
  ZW_READ(r.event_kind, row.text("event_kind"));
  ZW_READ(r.summary, row.text("summary"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.entity_type, row.opt_text("entity_type"));
  ZW_READ(r.entity_id, row.opt_text("entity_id"));
  // A payload that does not parse leaves the field at its default, and the entry is still listed.
  if (auto v = parse_json_column(payload)) r.payload = std::move(*v);
  return r;
}

Result<std::vector<DesktopWorkspaceActivityRecord>> desktop_list_workspace_activity_log(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // An absent limit gives 200, 5000 is cut to 1000, and 0 returns no entries.
  std::uint64_t n = std::min(limit.value_or(kActivityDefaultLimit), kActivityMaxLimit);
  auto q = db->prepare("SELECT * FROM workspace_activity_log WHERE workspace_id = ?1 ORDER BY " +
                       time_order("created_at") + " DESC, rowid DESC LIMIT ?2");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, static_cast<std::int64_t>(n)); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceActivityRecord>(*q, map_activity_row);
}

OptText string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

Value opt_json(const OptText& t) { return t ? Value(*t) : Value(); }

}  // namespace zelto::research
