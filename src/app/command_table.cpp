/*
 * Holds the list of commands with their family and mode, and finds a command by name. The
 * hand-written rows are sorted at compile time by name length and then by bytes, and a second
 * table records where each length begins. A lookup uses that table to pick the run of names as
 * long as the one asked for, then does a binary search inside it. Both steps rely on the sort
 * order and on the length bounds, which a static_assert checks in every build. A new command needs
 * a row in kUnsorted and a matching kCommandCount.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>

namespace zelto::app {
namespace {

using enum Family;
constexpr Mode S = Mode::sync;
// Used by rows of the dispatcher family only; the rows of the other families are all S.
constexpr Mode A = Mode::async;

// Written in family order for review; sorted at compile time below.
constexpr std::array<CommandInfo, kCommandCount> kUnsorted{{
    // Library records
    {"list_local_papers", library, S},
    {"list_local_books", library, S},
    {"list_local_articles", library, S},
    {"replace_local_papers", library, S},
    {"replace_local_books", library, S},
    {"replace_local_articles", library, S},
    {"read_local_article_markdown", library, S},
    {"update_local_article_ingest_result", library, S},
    {"list_annotations", library, S},
    {"replace_annotations", library, S},
    {"create_annotation", library, S},
    {"list_viewpoints", library, S},
    {"replace_viewpoints", library, S},
    {"create_viewpoint", library, S},
    {"list_extension_clips", library, S},
    {"promote_extension_clip_to_annotation", library, S},
    {"promote_extension_clip_to_viewpoint", library, S},
    {"promote_extension_clip_to_flashcard", library, S},
    {"rag_index_status", library, S},
    {"rebuild_rag_index", library, S},
    // Reading and flashcards
    {"start_reading_session", reading, S},
    {"update_reading_session", reading, S},
    {"end_reading_session", reading, S},
    {"log_reading_activity", reading, S},
    {"get_reading_stats", reading, S},
    {"create_flashcard", reading, S},
    {"list_flashcards", reading, S},
    {"review_flashcard", reading, S},
    {"get_due_flashcards_summary", reading, S},
    {"get_flashcard_reminder_config", reading, S},
    {"update_flashcard_reminder_config", reading, S},
    // Workspaces
    {"desktop_list_workspaces", workspace, S},
    {"desktop_get_active_workspace", workspace, S},
    {"desktop_create_workspace", workspace, S},
    {"desktop_update_workspace", workspace, S},
    {"desktop_activate_workspace", workspace, S},
    {"desktop_delete_workspace", workspace, S},
    {"desktop_scan_workspace", workspace, S},
    {"desktop_list_workspace_files", workspace, S},
    {"desktop_read_workspace_file", workspace, S},
    {"desktop_open_workspace_path", workspace, S},
    {"desktop_list_workspace_conflicts", workspace, S},
    {"desktop_workspace_watcher_status", workspace, S},
    {"desktop_list_workspace_file_blocks", workspace, S},
    {"desktop_create_workspace_annotation", workspace, S},
    {"desktop_create_workspace_viewpoint", workspace, S},
    {"desktop_create_workspace_flashcard", workspace, S},
    {"desktop_list_workspace_inbox", workspace, S},
    {"desktop_list_workspace_review_items", workspace, S},
    {"desktop_run_workspace_qa", workspace, S},
    {"desktop_list_workspace_qa_issues", workspace, S},
    {"desktop_apply_workspace_qa_fix", workspace, S},
    {"desktop_apply_workspace_organization_suggestion", workspace, S},
    // Workspace research and graph
    {"desktop_rebuild_workspace_graph", research, S},
    {"desktop_list_workspace_graph_nodes", research, S},
    {"desktop_list_workspace_graph_edges", research, S},
    {"desktop_expand_workspace_graph_node", research, S},
    {"desktop_list_research_dossiers", research, S},
    {"desktop_read_research_dossier", research, S},
    {"desktop_create_workspace_research_task", research, S},
    {"desktop_update_workspace_research_task", research, S},
    {"desktop_list_workspace_automation_rules", research, S},
    {"desktop_create_workspace_automation_rule", research, S},
    {"desktop_update_workspace_automation_rule", research, S},
    {"desktop_run_workspace_automation_rule", research, S},
    {"desktop_list_workspace_merge_conflicts", research, S},
    {"desktop_read_workspace_merge_conflict", research, S},
    {"desktop_enqueue_workspace_audio", research, S},
    {"desktop_list_workspace_audio_tracks", research, S},
    {"desktop_update_workspace_audio_track", research, S},
    {"desktop_open_workspace_audio_source", research, S},
    {"desktop_list_workspace_activity_log", research, S},
    // Paper engine and models
    {"desktop_paper_engine_parse", paper_engine, S},
    {"desktop_paper_engine_get", paper_engine, S},
    {"desktop_paper_engine_status", paper_engine, S},
    {"desktop_paper_engine_cancel", paper_engine, S},
    {"desktop_paper_engine_forget", paper_engine, S},
    {"desktop_paper_engine_prepare", paper_engine, S},
    {"desktop_paper_engine_settings", paper_engine, S},
    {"desktop_paper_engine_configure", paper_engine, S},
    {"desktop_paper_engine_bilingual", paper_engine, S},
    {"desktop_inspect_ort_assets", paper_engine, S},
    {"desktop_probe_local_models", paper_engine, S},
    {"desktop_scan_ort_repository", paper_engine, S},
    {"desktop_download_ort_repository", paper_engine, S},
    // Desktop state, storage, bridge and export
    {"desktop_load_shell_state", desktop, S},
    {"desktop_save_shell_state", desktop, S},
    {"desktop_force_sync", desktop, S},
    {"desktop_scan_storage", desktop, S},
    {"desktop_delete_paths", desktop, S},
    {"desktop_open_path", desktop, S},
    {"desktop_wipe_cloud_data", desktop, S},
    {"desktop_cache_audio_asset", desktop, S},
    {"desktop_extension_bridge_status", desktop, S},
    {"list_authorized_extensions", desktop, S},
    {"authorize_extension", desktop, S},
    {"desktop_export_markdown", desktop, S},
    {"desktop_restore_markdown", desktop, S},
    {"desktop_list_notion_pages", desktop, S},
    {"desktop_list_joplin_notebooks", desktop, S},
    {"desktop_send_note_target_test", desktop, S},
    {"desktop_check_note_target_health", desktop, S},
    {"desktop_list_poster_exports", desktop, S},
    {"desktop_export_poster_packet", desktop, S},
    // The dispatcher's own
    {"embed_texts", dispatcher, S},
    {"query_local_knowledge", dispatcher, S},
    {"desktop_get_app_version", dispatcher, S},
    {"desktop_check_for_update", dispatcher, A},
    {"desktop_download_and_install_update", dispatcher, A},
    {"desktop_pick_workspace_directory", dispatcher, A},
    {"desktop_update_workspace_inbox_item", dispatcher, S},
    {"desktop_read_workspace_reader_document", dispatcher, S},
    {"desktop_list_workspace_organization_suggestions", dispatcher, S},
    {"desktop_generate_research_dossier", dispatcher, S},
    {"desktop_list_workspace_research_tasks", dispatcher, S},
    {"desktop_archive_workspace_research_task", dispatcher, S},
    {"desktop_confirm_workspace_graph_edge", dispatcher, S},
    {"desktop_resolve_workspace_merge_conflict", dispatcher, S},
    {"desktop_paper_engine_pick_pdf", dispatcher, A},
}};

// Length decides first, so names of equal length form one unbroken run: embed_texts (11 bytes)
// sorts before create_flashcard (16 bytes) although c comes before e. Inside a run the order is by
// bytes alone, which is the order the search in find_command() expects.
constexpr bool by_length_then_bytes(const CommandInfo& a, const CommandInfo& b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Works on a copy, so kUnsorted keeps its family order. std::sort does not preserve the order of
// equal elements, but names are unique, so the result depends on the names alone and not on where
// a row was written.
constexpr std::array<CommandInfo, kCommandCount> sorted_table() {
  auto table = kUnsorted;
  std::sort(table.begin(), table.end(), by_length_then_bytes);
  return table;
}

// Has static storage, so pointers and spans into it stay valid for the whole run of the program.
constexpr auto kTable = sorted_table();

// First table position of each name length; kTable[kStart[n]..kStart[n+1]) have length n.
constexpr std::array<std::size_t, kMaxCommandLength + 2> start_by_length() {
  // Two more entries than the greatest length: one because lengths count from 0, one so that
  // kStart[n + 1] exists for the longest name too. With a maximum of 47 the valid indexes are 0 to
  // 48.
  std::array<std::size_t, kMaxCommandLength + 2> start{};
  std::size_t i = 0;
  // i only moves forward, so one pass over the table serves all lengths. A length that no name has
  // gets the same start as the next one, which makes its range empty. The last round finds no name
  // that long and stores the table size, the end of the longest run.
  for (std::size_t len = 0; len <= kMaxCommandLength + 1; ++len) {
    while (i < kTable.size() && kTable[i].name.size() < len) ++i;
    // The shortest name, embed_texts, has 11 bytes, so entries 0 to 11 are 0. It is the only one
    // of that length and the next names have 15 bytes, so entries 12 to 15 are 1; two names have
    // 15 bytes, so entry 16 is 3.
    start[len] = i;
  }
  return start;
}

constexpr auto kStart = start_by_length();

// Runs at compile time. If kCommandCount is larger than the number of rows, the array is filled up
// with empty names, and their length of 0 fails the lower bound here.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const auto& c = kTable[i];
    // find_command() turns away lengths outside these bounds before it searches, so a row outside
    // them could never be found.
    if (c.name.size() < kMinCommandLength || c.name.size() > kMaxCommandLength) return false;
    // Comparing neighbours is enough, because sorting puts equal names side by side.
    if (i > 0 && kTable[i - 1].name == c.name) return false;
  }
  return true;
}
// The bounds in the message are plain text; if kMinCommandLength or kMaxCommandLength changes, the
// message must be edited with it.
static_assert(table_is_sound(), "command names must be unique and 11 to 47 bytes long");

}  // namespace

// Rows come in sorted order, not in the family order they are written in; positions agree with
// command_index().
std::span<const CommandInfo> command_table() { return kTable; }

// Returns a pointer into kTable, or nullptr when no command has exactly this name. Case and
// surrounding spaces count, since bytes are compared as they are.
const CommandInfo* find_command(std::string_view name) {
  const std::size_t len = name.size();
  // Also keeps the kStart reads below in bounds, so it has to come before them.
  if (len < kMinCommandLength || len > kMaxCommandLength) return nullptr;
  // Binary search within the names of this length only.
  const CommandInfo* first = kTable.data() + kStart[len];
  // One past the last name of this length. For embed_texts the range is positions 0 to 1, a single
  // candidate; for a length without names first equals last and the search ends at once.
  const CommandInfo* last = kTable.data() + kStart[len + 1];
  const CommandInfo* it =
      std::lower_bound(first, last, name, [](const CommandInfo& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different name
  // or the end of the run. The end test comes first because last may lie past the table and must
  // not be read.
  return (it != last && it->name == name) ? it : nullptr;
}

// info must point into kTable, as a non-null result of find_command() does; nullptr or a copied
// CommandInfo gives a meaningless number. The index is below kCommandCount, but adding or renaming
// a command can shift it, so it should not be stored beyond one build.
std::size_t command_index(const CommandInfo* info) { return static_cast<std::size_t>(info - kTable.data()); }

// Each name is spelled like its enumerator and is a string literal, so the view never dangles. A
// value without a case gives "unknown", so a new family needs a case here as well.
std::string_view family_name(Family family) {
  switch (family) {
    case library: return "library";
    case reading: return "reading";
    case workspace: return "workspace";
    case research: return "research";
    case paper_engine: return "paper_engine";
    case desktop: return "desktop";
    case dispatcher: return "dispatcher";
  }
  return "unknown";
}

}  // namespace zelto::app
