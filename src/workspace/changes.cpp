/*
 * Counts row changes per workspace with SQL triggers and lets a step compare those counts with the
 * ones stored after its last completed run. `ensure_change_counts` must have created the tables
 * first; then a step calls `begin`, asks `unchanged` or `only_moved`, does its work and calls
 * `finish`, on one connection throughout. A mark is a text of decimal counts in the order of the
 * step's source list, so that order has to stay the same between runs. When a read fails in
 * `begin`, both questions answer false and `finish` stores nothing.
 */
#include "workspace/changes.h"

#include <utility>

#include "workspace/rows.h"

namespace zelto::workspace {
namespace {

struct Counted {
  std::string_view table;
  Source source;
};
// A table listed here needs a `workspace_id` column, since its triggers read that column from the
// changed row.
constexpr Counted kCounted[] = {
    {"workspace_files", Source::files},
    {"workspace_file_blocks", Source::blocks},
    {"workspace_inbox_items", Source::inbox},
    {"workspace_review_items", Source::review},
    {"workspace_organization_suggestions", Source::suggestions},
    {"research_dossiers", Source::dossiers},
    {"workspace_research_tasks", Source::tasks},
    {"workspace_merge_conflicts", Source::conflicts},
};
// Indexed by the value of `Source`, so the order must follow the enum. The names are also stored
// in the count rows and inside the triggers; a renamed source would no longer match the rows
// already counted under its old name.
constexpr std::string_view kSourceNames[kSourceCount] = {"files",       "blocks",   "inbox", "review",
                                                         "suggestions", "dossiers", "tasks", "conflicts"};

// An update that marks a deleted row deleted again counts only when it changes what a step
// reads of a deleted row (the conflicts: its path, hash, front matter, id, title and conflict
// status), or when the row shares its `zelto_id` (the duplicate-id conflicts order their files by
// time, deleted ones included). Every scan marks deleted rows again with a new time; no step
// reads anything else of them.
constexpr const char* kFileUpdateCounts =
    " WHEN NOT (OLD.index_status = 'deleted' AND NEW.index_status = 'deleted' AND OLD.conflict_status IS "
    "NEW.conflict_status AND OLD.relative_path IS NEW.relative_path AND OLD.content_hash IS NEW.content_hash AND "
    "OLD.front_matter_json IS NEW.front_matter_json AND OLD.zelto_id IS NEW.zelto_id AND OLD.title IS NEW.title AND "
    "(NEW.zelto_id IS NULL OR NOT EXISTS (SELECT 1 FROM workspace_files o WHERE o.workspace_id = NEW.workspace_id "
    "AND o.zelto_id = NEW.zelto_id AND o.id <> NEW.id)))";

std::string_view name_of(Source s) { return kSourceNames[static_cast<std::size_t>(s)]; }

// Eight tables times three operations give 24 triggers. `IF NOT EXISTS` keeps a trigger that is
// already in the database as it is, so a changed body or condition does not reach existing
// databases under the same trigger name.
std::string tracking_sql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS workspace_change_counts (workspace_id TEXT NOT NULL, source TEXT NOT NULL, changes "
      "INTEGER NOT NULL, PRIMARY KEY (workspace_id, source)) WITHOUT ROWID;\n"
      "CREATE TABLE IF NOT EXISTS workspace_step_marks (workspace_id TEXT NOT NULL, step TEXT NOT NULL, counts TEXT "
      "NOT NULL, PRIMARY KEY (workspace_id, step)) WITHOUT ROWID;\n";
  for (const auto& c : kCounted) {
    for (auto [op, suffix] : {std::pair{"INSERT", "insert"}, {"UPDATE", "update"}, {"DELETE", "delete"}}) {
      std::string_view verb(op);
      // A DELETE trigger can read just the OLD row, an INSERT trigger just the NEW one.
      std::string row = verb == "DELETE" ? "OLD" : "NEW";
      sql += "CREATE TRIGGER IF NOT EXISTS count_" + std::string(c.table) + "_" + suffix + " AFTER " + op + " ON " +
             std::string(c.table);
      if (c.source == Source::files && verb == "UPDATE") sql += kFileUpdateCounts;
      // The first change of a source inserts its row with 1, later ones add 1. A source that has
      // never changed has no row and is read as 0.
      sql += " BEGIN INSERT INTO workspace_change_counts (workspace_id, source, changes) VALUES (" + row +
             ".workspace_id, '" + std::string(name_of(c.source)) +
             "', 1) ON CONFLICT (workspace_id, source) DO UPDATE SET changes = changes + 1; END;\n";
    }
  }
  return sql;
}

// SQLite changes this value when another connection commits, not when this one does. Values are
// comparable only when read on the same connection.
Result<std::int64_t> data_version(Connection& db) {
  auto q = db.prepare("PRAGMA data_version");
  if (!q) return std::unexpected(q.error());
  auto more = q->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(std::string(store::kNoRows));
  return q->column_int(0);
}

// Sources without a row stay 0, and a stored name missing from `kSourceNames` is ignored.
Status read_counts(Connection& db, const std::string& workspace_id, std::array<std::int64_t, kSourceCount>& out) {
  out.fill(0);
  return for_each_row(db, "SELECT source, changes FROM workspace_change_counts WHERE workspace_id = ?1", workspace_id,
                      [&](const store::Statement& q) -> Status {
                        std::string name = q.column_text(0);
                        for (std::size_t i = 0; i < kSourceCount; ++i)
                          if (kSourceNames[i] == name) out[i] = q.column_int(1);
                        return {};
                      });
}

// With sources files and blocks at counts 12 and 3, the mark is "12 3".
std::string mark_text(const std::vector<Source>& sources, const std::array<std::int64_t, kSourceCount>& counts) {
  std::string out;
  for (Source s : sources) {
    if (!out.empty()) out.push_back(' ');
    out += std::to_string(counts[static_cast<std::size_t>(s)]);
  }
  return out;
}

// Reads "12 3" with n = 2 back as {12, 3}. A character that is neither digit nor space, or a
// number of counts other than n, gives an empty list, which means no mark; a step that gains a
// source therefore runs again.
std::vector<std::int64_t> parse_mark(const std::string& text, std::size_t n) {
  std::vector<std::int64_t> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::int64_t v = 0;
    for (std::size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return {};
      v = v * 10 + (text[i] - '0');
    }
    out.push_back(v);
    at = end + 1;
  }
  if (out.size() != n) return {};
  return out;
}

}  // namespace

// The SQL is built once per process, but executed on each call; the `IF NOT EXISTS` clauses make
// repeats harmless to what is there.
Status ensure_change_counts(Connection& db) {
  static const std::string sql = tracking_sql();
  return store::run_in_transaction(db, [&] { return db.exec(sql); });
}

StepMark StepMark::begin(Connection& db, const std::string& workspace_id, std::string_view step,
                         std::initializer_list<Source> sources) {
  StepMark m(db);
  m.workspace_id_ = workspace_id;
  m.step_ = std::string(step);
  m.sources_.assign(sources.begin(), sources.end());
  // The version is read before the counts, so a commit from another connection that lands between
  // the two reads shows up as a changed version in `finish`.
  auto version = data_version(db);
  if (!version) return m;
  m.version_ = *version;
  if (!read_counts(db, workspace_id, m.counts_)) return m;
  auto q = db.prepare("SELECT counts FROM workspace_step_marks WHERE workspace_id = ?1 AND step = ?2");
  if (!q || !bind_all(*q, workspace_id, m.step_)) return m;
  auto more = q->step();
  if (!more) return m;
  // A step that never finished has no row: `marked_` stays empty, so the step runs, yet `known_`
  // becomes true and `finish` can store its first mark.
  if (*more) m.marked_ = parse_mark(q->column_text(0), m.sources_.size());
  m.known_ = true;
  return m;
}

// Compares the mark with the counts taken in `begin`, not with the current ones.
bool StepMark::unchanged() const {
  if (!known_ || marked_.empty()) return false;
  for (std::size_t i = 0; i < sources_.size(); ++i)
    if (marked_[i] != counts_[static_cast<std::size_t>(sources_[i])]) return false;
  return true;
}

// With mark "12 3" for files and blocks, counts 13 and 3 make this true for files; counts 13 and 4
// make it false. A source outside the step's list also gives false.
bool StepMark::only_moved(Source s) const {
  if (!known_ || marked_.empty()) return false;
  bool moved = false;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    bool same = marked_[i] == counts_[static_cast<std::size_t>(sources_[i])];
    if (sources_[i] == s)
      moved = !same;
    else if (!same)
      return false;
  }
  return moved;
}

void StepMark::finish() {
  if (!known_) return;
  // The counts are read again because the step may have written counted rows itself. Storing those
  // from `begin` would make its own writes look like new changes next time.
  std::array<std::int64_t, kSourceCount> after{};
  if (!read_counts(*db_, workspace_id_, after)) return;
  // Read after the counts: a commit from elsewhere since `begin` may hold a change the step did
  // not see, and then the step stays unmarked and runs next time.
  auto version = data_version(*db_);
  if (!version || *version != version_) return;
  std::string text = mark_text(sources_, after);
  auto up = db_->prepare(
      "INSERT INTO workspace_step_marks (workspace_id, step, counts) VALUES (?1, ?2, ?3) ON CONFLICT (workspace_id, "
      "step) DO UPDATE SET counts = excluded.counts WHERE counts IS NOT excluded.counts");
  // A failed write is ignored: the old mark stays, and at worst the step runs once more.
  if (!up || !bind_all(*up, workspace_id_, step_, text)) return;
  (void)up->run();
}

}  // namespace zelto::workspace
