// Workspace commands: the registry (list, the active one, create, update, activate, delete), the
// scan, the file queries (files, conflicts, one file's text), and a file's blocks and reader
// document, the inbox and the review queue, the quality checks, the organisation suggestions, research dossiers and
// cards made from blocks.
// Each wrapper decodes its keys in order and calls the workspace module.
#include "app/args.h"
#include "app/commands/workspace_args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "store/records/forms.h"
#include "workspace/blocks.h"
#include "workspace/cards.h"
#include "workspace/dossiers.h"
#include "workspace/inbox.h"
#include "workspace/qa.h"
#include "workspace/queries.h"
#include "workspace/records.h"
#include "workspace/registry.h"
#include "workspace/scan.h"
#include "workspace/suggestions.h"
#include "workspace/watcher.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace ws = zelto::workspace;

// Shared by the wrappers that answer with one workspace (active, create, update, activate), so a
// change here alters the JSON of all four.
void write_workspace(const ws::DesktopWorkspaceRecord& r, std::string& out) { ws::workspace_record_to_json(r, out); }

// Shows the pattern of the wrappers below: decode every key, test the decoder once, then either
// reject or call the module and reply with its result. Decoding runs on after a failed key, so no
// decoded value may be used before the d.ok() test.
void invoke_desktop_list_workspaces(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  // Returning here keeps the module call from running on arguments that failed to decode, and
  // keeps the invocation to one reply.
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspaces(db_path), ws::workspace_list_to_json);
}

void invoke_desktop_get_active_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Uses answer_optional where the neighbours use answer, because having no active workspace is an
  // ordinary result and not an error.
  reply::answer_optional(inv, ws::desktop_get_active_workspace(db_path), write_workspace);
}

// The database path stays a key of its own beside "input", so the record holds only what describes
// the workspace.
void invoke_desktop_create_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  // Reads the nested record through the same decoder, so a bad record and a bad dbPath both end in
  // the single test below.
  auto input = workspace_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_create_workspace(db_path, input), write_workspace);
}

// The id is a separate key and not taken from the "input" record, so the target of the update is
// settled apart from the changes to it.
void invoke_desktop_update_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("id");
  auto input = workspace_update_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_update_workspace(db_path, id, input), write_workspace);
}

// Answers with the workspace record, so the caller gets the activated workspace without a second
// call to the active-workspace command.
void invoke_desktop_activate_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("id");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_activate_workspace(db_path, id), write_workspace);
}

void invoke_desktop_delete_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("id");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Passes no record writer, unlike the create, update and activate wrappers: only the outcome of
  // the deletion goes back.
  reply::answer(inv, ws::desktop_delete_workspace(db_path, id));
}

// The workspace is named by the required key "id" here, while the file queries below take an
// optional "workspaceId". The two key names are part of what callers send and can't be swapped.
void invoke_desktop_scan_workspace(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("id");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_scan_workspace(db_path, id), ws::workspace_scan_result_to_json);
}

// Workspace, kind and limit may each be left out. The wrapper fills in no default and hands the
// absence on, so what a missing filter means is decided in the module.
void invoke_desktop_list_workspace_files(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto file_kind = d.opt_text("fileKind");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_files(db_path, workspace_id, file_kind, limit),
                ws::workspace_file_list_to_json);
}

// Takes no fileKind and replies through the same writer as the file list, so both commands give
// one JSON shape and a change to that writer reaches both.
void invoke_desktop_list_workspace_conflicts(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_conflicts(db_path, workspace_id, limit),
                ws::workspace_file_list_to_json);
}

// A relative path means something only together with its workspace, so both keys are read as
// required and there is no fallback to an active workspace here.
void invoke_desktop_read_workspace_file(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto relative_path = d.text("relativePath");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The result is the file's text and not a record, so it goes through answer_text and needs no
  // JSON writer.
  reply::answer_text(inv, ws::desktop_read_workspace_file(db_path, workspace_id, relative_path));
}

// The file id comes under "workspaceFileId" here but under "fileId" in the reader document,
// flashcard, viewpoint and annotation wrappers. Making the names uniform would break callers of
// one side.
void invoke_desktop_list_workspace_file_blocks(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto file_id = d.text("workspaceFileId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_file_blocks(db_path, file_id), ws::workspace_block_list_to_json);
}

// Needs the workspace id as well as the file id, while the block list above is found by the file
// id alone.
void invoke_desktop_read_workspace_reader_document(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_read_workspace_reader_document(db_path, workspace_id, file_id),
                ws::reader_document_to_json);
}

// Only reports: it takes nothing but the database path, and no command in this table starts or
// stops the watcher.
void invoke_desktop_workspace_watcher_status(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_workspace_watcher_status(db_path), ws::watcher_status_to_json);
}

// The status filter is passed on as plain text, so the set of valid statuses is not known at this
// level.
void invoke_desktop_list_workspace_inbox(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_inbox(db_path, workspace_id, status, limit), ws::inbox_list_to_json);
}

// Here "status" is the new value to store and so is required, whereas in the inbox list the same
// key is an optional filter. The reply is the single item, not the list.
void invoke_desktop_update_workspace_inbox_item(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto item_id = d.text("itemId");
  auto status = d.text("status");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_update_workspace_inbox_item(db_path, item_id, status),
                ws::workspace_inbox_item_to_json);
}

// Has no status filter, unlike the inbox list, and so decodes just the workspace and the limit.
void invoke_desktop_list_workspace_review_items(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_review_items(db_path, workspace_id, limit), ws::review_list_to_json);
}

// Replies with a summary of the run. The single issues, whose ids the fix command needs, are read
// with desktop_list_workspace_qa_issues.
void invoke_desktop_run_workspace_qa(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_run_workspace_qa(db_path, workspace_id), ws::workspace_qa_summary_to_json);
}

// Decodes the same four keys as the inbox list and the suggestion list. Keep the three alike, as a
// caller can then use one set of arguments for each.
void invoke_desktop_list_workspace_qa_issues(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_qa_issues(db_path, workspace_id, status, limit),
                ws::qa_issue_list_to_json);
}

// The issue id alone selects the work, so no workspace is asked for. The reply has the same
// action-result shape as applying a suggestion.
void invoke_desktop_apply_workspace_qa_fix(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto issue_id = d.text("issueId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_apply_workspace_qa_fix(db_path, issue_id), ws::action_result_to_json);
}

// The companion of the apply command below: a caller picks a suggestion from this list and sends
// its id back as "suggestionId".
void invoke_desktop_list_workspace_organization_suggestions(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto status = d.opt_text("status");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_workspace_organization_suggestions(db_path, workspace_id, status, limit),
                ws::suggestion_list_to_json);
}

// Takes only the id and no description of the change, so what gets applied comes from the module
// and not from the caller.
void invoke_desktop_apply_workspace_organization_suggestion(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto suggestion_id = d.text("suggestionId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_apply_workspace_organization_suggestion(db_path, suggestion_id),
                ws::action_result_to_json);
}

// Gives reply::answer one definite function to call. The bare name record_to_json serves several
// record types and would leave the choice open, while write_record<DesktopViewpointRecord> settles
// it.
template <class R>
void write_record(const R& r, std::string& out) {
  zelto::store::record_to_json(r, out);
}

// Makes a card from a file, and the reply is the stored-record form of a flashcard, written by the
// store module's writer rather than a workspace one.
void invoke_desktop_create_workspace_flashcard(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  // Optional, so a card can be tied to a file without pointing at one of its blocks.
  auto block_id = d.opt_text("blockId");
  auto front = d.text("front");
  auto back = d.text("back");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Front and back are decoded alike and have the same type, as do the two ids, so swapping a pair
  // here would still compile and quietly mix them up. Keep the order of the module's parameters.
  reply::answer(inv, ws::desktop_create_workspace_flashcard(db_path, workspace_id, file_id, block_id, front, back),
                write_record<zelto::store::DesktopLocalFlashcardRecord>);
}

// Follows the flashcard wrapper with one "content" text in place of front and back, and again lets
// the block be absent.
void invoke_desktop_create_workspace_viewpoint(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  auto block_id = d.opt_text("blockId");
  auto content = d.text("content");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_create_workspace_viewpoint(db_path, workspace_id, file_id, block_id, content),
                write_record<zelto::store::DesktopViewpointRecord>);
}

void invoke_desktop_create_workspace_annotation(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.text("workspaceId");
  auto file_id = d.text("fileId");
  // Required here, unlike for flashcards and viewpoints: an annotation marks selected text, which
  // has to lie in a particular block.
  auto block_id = d.text("blockId");
  auto selected_text = d.text("selectedText");
  auto note = d.text("note");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Five required texts in a row share one type, so the compiler can't catch a wrong order, for
  // instance the note passed before the selected text.
  reply::answer(inv,
                ws::desktop_create_workspace_annotation(db_path, workspace_id, file_id, block_id, selected_text, note),
                write_record<zelto::store::DesktopLocalAnnotationRecord>);
}

// Replies with the same writer as desktop_read_research_dossier, so a newly generated dossier and
// one read later have the same JSON shape and the caller needs one parser.
void invoke_desktop_generate_research_dossier(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto input = workspace_dossier_input_arg(d);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_generate_research_dossier(db_path, input), ws::research_dossier_to_json);
}

// Workspace and limit are both optional, and an absent one is passed on as absent.
void invoke_desktop_list_research_dossiers(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto workspace_id = d.opt_text("workspaceId");
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_list_research_dossiers(db_path, workspace_id, limit), ws::dossier_list_to_json);
}

// The id comes under "dossierId", not the plain "id" of the workspace registry commands.
void invoke_desktop_read_research_dossier(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  auto id = d.text("dossierId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ws::desktop_read_research_dossier(db_path, id), ws::research_dossier_to_json);
}

// Each name must match the command table exactly. The dispatcher skips a row whose name is unknown
// and notes it as a problem, and a wrapper left out of this list leaves its command without one.
// The order of rows is free, since the dispatcher files them by command index; a new command needs
// its wrapper above and its row here.
constexpr WrapperRow kRows[] = {
    {"desktop_list_workspaces", invoke_desktop_list_workspaces},
    {"desktop_get_active_workspace", invoke_desktop_get_active_workspace},
    {"desktop_create_workspace", invoke_desktop_create_workspace},
    {"desktop_update_workspace", invoke_desktop_update_workspace},
    {"desktop_activate_workspace", invoke_desktop_activate_workspace},
    {"desktop_delete_workspace", invoke_desktop_delete_workspace},
    {"desktop_scan_workspace", invoke_desktop_scan_workspace},
    {"desktop_list_workspace_files", invoke_desktop_list_workspace_files},
    {"desktop_list_workspace_conflicts", invoke_desktop_list_workspace_conflicts},
    {"desktop_read_workspace_file", invoke_desktop_read_workspace_file},
    {"desktop_list_workspace_inbox", invoke_desktop_list_workspace_inbox},
    {"desktop_update_workspace_inbox_item", invoke_desktop_update_workspace_inbox_item},
    {"desktop_list_workspace_review_items", invoke_desktop_list_workspace_review_items},
    {"desktop_run_workspace_qa", invoke_desktop_run_workspace_qa},
    {"desktop_list_workspace_qa_issues", invoke_desktop_list_workspace_qa_issues},
    {"desktop_apply_workspace_qa_fix", invoke_desktop_apply_workspace_qa_fix},
    {"desktop_list_workspace_organization_suggestions", invoke_desktop_list_workspace_organization_suggestions},
    {"desktop_apply_workspace_organization_suggestion", invoke_desktop_apply_workspace_organization_suggestion},
    {"desktop_create_workspace_flashcard", invoke_desktop_create_workspace_flashcard},
    {"desktop_create_workspace_viewpoint", invoke_desktop_create_workspace_viewpoint},
    {"desktop_create_workspace_annotation", invoke_desktop_create_workspace_annotation},
    {"desktop_generate_research_dossier", invoke_desktop_generate_research_dossier},
    {"desktop_list_research_dossiers", invoke_desktop_list_research_dossiers},
    {"desktop_read_research_dossier", invoke_desktop_read_research_dossier},
    {"desktop_workspace_watcher_status", invoke_desktop_workspace_watcher_status},
    {"desktop_list_workspace_file_blocks", invoke_desktop_list_workspace_file_blocks},
    {"desktop_read_workspace_reader_document", invoke_desktop_read_workspace_reader_document},
};

}  // namespace

// The span points into kRows, which lives as long as the program, so the dispatcher may hold it
// without copying.
std::span<const WrapperRow> workspace_wrappers() { return kRows; }

}  // namespace zelto::app
