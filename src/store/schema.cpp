// The schema batch and the column migrations. Every statement is idempotent, so any database
// file (missing, older, current) is brought to the current schema by running all of them. The
// tables of the library records are written from their field tables (records/fields.h); the
// others are written out here.
#include "store/schema.h"

#include "store/records/rows.h"

namespace zelto::store {
namespace {

// Tables that are created ahead of the library records. IF NOT EXISTS looks at the name alone: a
// table that is already there stays as it is, even if its columns differ from this text. No column
// of these two tables appears in kOtherMigrations, so a column added here would reach new
// databases only, until an entry for it is added there as well. Each statement ends in a semicolon
// and a newline, so more text can follow directly.
constexpr std::string_view kBeforeRecords = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT,
  username TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sync_status TEXT NOT NULL,
  version_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS articles (
  id TEXT PRIMARY KEY,
  title TEXT,
  source_url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sync_status TEXT NOT NULL,
  version_hash TEXT NOT NULL
);
)SQL";

// Kept apart from the other texts because both statements need local_article_captures to exist: IF
// NOT EXISTS covers a repeated index name, not a missing table, which is an error in SQLite. The
// indexed columns must also be ones that the CREATE TABLE text declares. A field marked
// OnlyMigrated is left out of that text, so an index on it could not be created here for a fresh
// database.
constexpr std::string_view kArticleIndexes =
    R"SQL(CREATE INDEX IF NOT EXISTS idx_article_source_url ON local_article_captures(source_url);
CREATE INDEX IF NOT EXISTS idx_article_markdown_key ON local_article_captures(markdown_key);
)SQL";

// The search tables, then the workspace, extension, activity and reading tables, each index after
// its own table. In the FTS5 tables only `content` is searched; UNINDEXED columns are stored and
// returned but never matched. The trigram tokenizer cuts text into runs of three characters,
// "abcd" into "abc" and "bcd", so MATCH finds substrings but a term of two characters finds
// nothing. FTS5 tables take no unique constraint, so code that writes a changed entry has to
// remove the earlier row itself, or both will be found.
constexpr std::string_view kAfterRecords = R"SQL(CREATE VIRTUAL TABLE IF NOT EXISTS rag_viewpoints_fts USING fts5(
  content, viewpoint_id UNINDEXED, source_type UNINDEXED, source_id UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_annotations_fts USING fts5(
  content, annotation_id UNINDEXED, target_type UNINDEXED, target_id UNINDEXED, block_id UNINDEXED,
  source_type UNINDEXED, source_id UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_clips_fts USING fts5(
  content, clip_id UNINDEXED, extension_id UNINDEXED, page_title UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_papers_fts USING fts5(
  content, paper_id UNINDEXED, title UNINDEXED, source_url UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_books_fts USING fts5(
  content, book_id UNINDEXED, title UNINDEXED, source_url UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_articles_fts USING fts5(
  content, article_id UNINDEXED, title UNINDEXED, source_url UNINDEXED, updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL DEFAULT 'local-directory',
  is_active INTEGER NOT NULL DEFAULT 0,
  default_clip_subdir TEXT NOT NULL DEFAULT 'clips',
  default_asset_subdir TEXT NOT NULL DEFAULT 'assets',
  status TEXT NOT NULL DEFAULT 'available',
  last_scan_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workspaces_active ON workspaces(is_active);
CREATE TABLE IF NOT EXISTS workspace_files (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  absolute_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  extension TEXT,
  mime_type TEXT,
  file_kind TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  mtime TEXT,
  content_hash TEXT,
  front_matter_json TEXT,
  title TEXT,
  source_url TEXT,
  zelto_id TEXT,
  linked_entity_type TEXT,
  linked_entity_id TEXT,
  index_status TEXT NOT NULL DEFAULT 'indexed',
  conflict_status TEXT,
  last_indexed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, relative_path)
);
CREATE INDEX IF NOT EXISTS idx_workspace_files_workspace ON workspace_files(workspace_id, file_kind, relative_path);
CREATE INDEX IF NOT EXISTS idx_workspace_files_zelto ON workspace_files(workspace_id, zelto_id);
CREATE VIRTUAL TABLE IF NOT EXISTS rag_workspace_files_fts USING fts5(
  content, file_id UNINDEXED, workspace_id UNINDEXED, title UNINDEXED, relative_path UNINDEXED,
  updated_at UNINDEXED,
  tokenize='trigram'
);
CREATE TABLE IF NOT EXISTS workspace_inbox_items (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  workspace_file_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  title TEXT NOT NULL,
  summary TEXT,
  reason TEXT,
  relative_path TEXT NOT NULL,
  source_url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, workspace_file_id, kind)
);
CREATE INDEX IF NOT EXISTS idx_workspace_inbox_workspace ON workspace_inbox_items(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_file_blocks (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  workspace_file_id TEXT NOT NULL,
  block_id TEXT NOT NULL,
  block_type TEXT NOT NULL,
  text TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  metadata_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_file_id, block_id)
);
CREATE INDEX IF NOT EXISTS idx_workspace_file_blocks_file ON workspace_file_blocks(workspace_file_id, ordinal);
CREATE TABLE IF NOT EXISTS workspace_review_items (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  workspace_file_id TEXT NOT NULL,
  block_id TEXT,
  item_kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  title TEXT NOT NULL,
  excerpt TEXT,
  source_type TEXT NOT NULL DEFAULT 'WORKSPACE_FILE',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, entity_id, item_kind)
);
CREATE INDEX IF NOT EXISTS idx_workspace_review_workspace ON workspace_review_items(workspace_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_organization_suggestions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  suggestion_kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0.5,
  file_ids_json TEXT NOT NULL DEFAULT '[]',
  proposed_action_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, suggestion_kind, title)
);
CREATE INDEX IF NOT EXISTS idx_workspace_organization_workspace ON workspace_organization_suggestions(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS research_dossiers (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  title TEXT NOT NULL,
  query TEXT,
  markdown TEXT NOT NULL,
  relative_path TEXT,
  source_file_ids_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_research_dossiers_workspace ON research_dossiers(workspace_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_qa_issues (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  workspace_file_id TEXT,
  issue_kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  severity TEXT NOT NULL DEFAULT 'warning',
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  relative_path TEXT,
  fix_kind TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, workspace_file_id, issue_kind, relative_path)
);
CREATE INDEX IF NOT EXISTS idx_workspace_qa_workspace ON workspace_qa_issues(workspace_id, status, severity);
CREATE TABLE IF NOT EXISTS workspace_graph_nodes (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  node_kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  weight REAL NOT NULL DEFAULT 1.0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, node_kind, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_workspace_graph_nodes_workspace ON workspace_graph_nodes(workspace_id, node_kind, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_graph_edges (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  source_node_id TEXT NOT NULL,
  target_node_id TEXT NOT NULL,
  edge_kind TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0.75,
  evidence_json TEXT NOT NULL DEFAULT '{}',
  created_by TEXT NOT NULL DEFAULT 'system',
  status TEXT NOT NULL DEFAULT 'confirmed',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, source_node_id, target_node_id, edge_kind)
);
CREATE INDEX IF NOT EXISTS idx_workspace_graph_edges_workspace ON workspace_graph_edges(workspace_id, edge_kind, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_audio_tracks (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  source_type TEXT NOT NULL,
  source_id TEXT NOT NULL,
  workspace_file_id TEXT,
  block_id TEXT,
  relative_path TEXT,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  text_hash TEXT NOT NULL,
  voice TEXT,
  status TEXT NOT NULL DEFAULT 'queued',
  audio_relative_path TEXT,
  duration_seconds INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, source_type, source_id, text_hash)
);
CREATE INDEX IF NOT EXISTS idx_workspace_audio_workspace ON workspace_audio_tracks(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_research_tasks (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  task_kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'todo',
  priority INTEGER NOT NULL DEFAULT 2,
  title TEXT NOT NULL,
  detail TEXT,
  source_type TEXT,
  source_id TEXT,
  workspace_file_id TEXT,
  block_id TEXT,
  dossier_id TEXT,
  due_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workspace_research_tasks_workspace ON workspace_research_tasks(workspace_id, status, priority, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_merge_conflicts (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  conflict_kind TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  primary_file_id TEXT,
  secondary_file_ids_json TEXT NOT NULL DEFAULT '[]',
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  snapshot_json TEXT NOT NULL DEFAULT '{}',
  resolution_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, conflict_kind, primary_file_id, title)
);
CREATE INDEX IF NOT EXISTS idx_workspace_merge_conflicts_workspace ON workspace_merge_conflicts(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_automation_rules (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  trigger_kind TEXT NOT NULL,
  conditions_json TEXT NOT NULL DEFAULT '{}',
  actions_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  last_run_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workspace_automation_rules_workspace ON workspace_automation_rules(workspace_id, enabled, updated_at DESC);
CREATE TABLE IF NOT EXISTS workspace_activity_log (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  actor TEXT NOT NULL,
  event_kind TEXT NOT NULL,
  entity_type TEXT,
  entity_id TEXT,
  summary TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_workspace_activity_log_workspace ON workspace_activity_log(workspace_id, created_at DESC);
CREATE TABLE IF NOT EXISTS extension_page_contexts (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  url TEXT NOT NULL,
  canonical_url TEXT,
  title TEXT NOT NULL,
  site_name TEXT,
  page_kind TEXT NOT NULL,
  extractor TEXT NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  markdown TEXT,
  text_hash TEXT,
  status TEXT NOT NULL DEFAULT 'inbox',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(workspace_id, url, status)
);
CREATE INDEX IF NOT EXISTS idx_extension_page_contexts_workspace ON extension_page_contexts(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS extension_research_sessions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  title TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  summary TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_extension_research_sessions_workspace ON extension_research_sessions(workspace_id, status, updated_at DESC);
CREATE TABLE IF NOT EXISTS extension_research_session_items (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  page_context_id TEXT,
  item_kind TEXT NOT NULL,
  title TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_extension_research_session_items_session ON extension_research_session_items(session_id, created_at DESC);
CREATE TABLE IF NOT EXISTS rag_embeddings (
  kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  title TEXT NOT NULL,
  citation TEXT NOT NULL,
  source_type TEXT,
  source_id TEXT,
  target_id TEXT,
  block_id TEXT,
  snippet TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  vector_json TEXT NOT NULL,
  PRIMARY KEY(kind, entity_id)
);
CREATE TABLE IF NOT EXISTS rag_index_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS user_activities (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  activity_date TEXT NOT NULL,
  action TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  duration_seconds INTEGER,
  metadata_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_user_activities_user_date ON user_activities(user_id, activity_date DESC);
CREATE TABLE IF NOT EXISTS reading_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_seconds INTEGER NOT NULL DEFAULT 0,
  page_turns INTEGER NOT NULL DEFAULT 0,
  annotation_count INTEGER NOT NULL DEFAULT 0,
  dwell_hotspots_json TEXT DEFAULT '[]',
  scroll_depth REAL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reading_sessions_user ON reading_sessions(user_id, started_at DESC);
CREATE TABLE IF NOT EXISTS reading_goals (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  goal_type TEXT NOT NULL,
  target_type TEXT NOT NULL DEFAULT 'article',
  period TEXT NOT NULL DEFAULT 'yearly',
  target_count INTEGER NOT NULL DEFAULT 0,
  current_count INTEGER NOT NULL DEFAULT 0,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reading_goals_user ON reading_goals(user_id, is_active);
CREATE TABLE IF NOT EXISTS flashcard_reminder_config (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE,
  frequency TEXT NOT NULL DEFAULT 'daily',
  preferred_hour INTEGER NOT NULL DEFAULT 9,
  max_cards_per_session INTEGER NOT NULL DEFAULT 20,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)
)SQL";

// Columns of tables that are not library records, for tables of older releases.
constexpr ColumnMigration kOtherMigrations[] = {
    {"workspaces", "default_clip_subdir", "TEXT NOT NULL DEFAULT 'clips'"},
    {"workspaces", "default_asset_subdir", "TEXT NOT NULL DEFAULT 'assets'"},
    {"workspaces", "last_scan_at", "TEXT"},
    {"workspaces", "last_error", "TEXT"},
    {"workspace_files", "front_matter_json", "TEXT"},
    {"workspace_files", "source_url", "TEXT"},
    {"workspace_files", "zelto_id", "TEXT"},
    {"workspace_files", "linked_entity_type", "TEXT"},
    {"workspace_files", "linked_entity_id", "TEXT"},
    {"workspace_files", "conflict_status", "TEXT"},
    {"workspace_files", "last_indexed_at", "TEXT"},
    {"workspace_inbox_items", "source_url", "TEXT"},
    {"workspace_review_items", "source_type", "TEXT NOT NULL DEFAULT 'WORKSPACE_FILE'"},
};

}  // namespace

// Returns text and runs nothing; the caller executes it. The string is put together on the first
// call, which C++ guards against concurrent first use, and later calls share it by reference.
// Running it a second time changes nothing, because every statement carries IF NOT EXISTS. For the
// same reason it cannot alter a table of an older database: that is the work of
// column_migrations(), so a change to a table's columns usually touches both functions.
const std::string& schema_batch() {
  static const std::string batch = [] {
    std::string s(kBeforeRecords);
    // create_table_sql() ends at the closing parenthesis without a terminator. The semicolon added
    // here keeps the next CREATE from running into this one, which would be a syntax error for the
    // whole batch.
    s += create_table_sql<DesktopLocalArticleRecord>() + ";\n";
    // Has to stay behind the article table's statement and may not move up to the fixed text
    // before it, as the indexes would then name a table that a fresh database does not have yet.
    s += kArticleIndexes;
    // A new record kind needs a line in this group besides its instantiation in rows.cpp; without
    // one its table is never created by the batch. The column text comes from the kind's
    // descriptors, so adding a column to a kind needs no edit here.
    s += create_table_sql<DesktopLocalPaperRecord>() + ";\n";
    s += create_table_sql<DesktopLocalBookRecord>() + ";\n";
    s += create_table_sql<DesktopViewpointRecord>() + ";\n";
    s += create_table_sql<DesktopExtensionClipRecord>() + ";\n";
    s += create_table_sql<DesktopLocalAnnotationRecord>() + ";\n";
    s += create_table_sql<DesktopLocalFlashcardRecord>() + ";\n";
    // The last statement of this text has no semicolon, which SQLite accepts at the end of a
    // batch; anything appended after it must begin with one. The tables declare no foreign keys
    // and no triggers, so deleting a workspace row leaves its files, blocks, nodes and edges in
    // place until code deletes them. The UNIQUE clauses set what counts as a duplicate:
    // extension_page_contexts, for one, allows the same url once per status within a workspace.
    s += kAfterRecords;
    return s;
  }();
  return batch;
}

// Lists the columns that an older table may lack, as table, column and declaration. An entry
// carries no test for whether the column is already there, so that rests with the code that runs
// the list. SQLite's ADD COLUMN puts a new column at the end of the table, so list order becomes
// column order in an upgraded database and can differ from that of a fresh one. Queries must
// therefore name their columns, as record_columns() does, and not read SELECT * by position.
const std::vector<ColumnMigration>& column_migrations() {
  static const std::vector<ColumnMigration> all = [] {
    std::vector<ColumnMigration> m;
    // With `false` these calls collect the columns that CREATE TABLE declares too. A fresh
    // database already has them from the batch; an older table, which the batch leaves untouched,
    // gets them from here. Articles and clips have no call in this group, so a field of theirs
    // marked AlsoMigrated would produce no migration until one is added.
    append_column_migrations<DesktopViewpointRecord>(m, false);
    append_column_migrations<DesktopLocalPaperRecord>(m, false);
    append_column_migrations<DesktopLocalBookRecord>(m, false);
    append_column_migrations<DesktopLocalAnnotationRecord>(m, false);
    append_column_migrations<DesktopLocalFlashcardRecord>(m, false);
    // These entries repeat declarations from kAfterRecords and must stay equal to them, or
    // upgraded and fresh databases would drift apart. SQLite refuses to add a NOT NULL column
    // without a non-null default, which is why such entries carry one: an old workspaces row gets
    // 'clips' as its default_clip_subdir, while last_scan_at, plain TEXT, starts as NULL. A column
    // added to one of those tables needs its line in both places.
    m.insert(m.end(), std::begin(kOtherMigrations), std::end(kOtherMigrations));
    // Columns the batch never declares, so they stand last in every table.
    append_column_migrations<DesktopLocalArticleRecord>(m, true);
    // Articles and annotations are the kinds asked for OnlyMigrated columns. If a field of another
    // kind gets that mark, a call with `true` is needed here: otherwise the column is left out of
    // CREATE TABLE and never added, while the kind's SELECT and INSERT still name it and fail.
    // Such calls belong after the `false` group, since a later ADD COLUMN would otherwise land
    // behind them.
    append_column_migrations<DesktopLocalAnnotationRecord>(m, true);
    return m;
  }();
  return all;
}

}  // namespace zelto::store
