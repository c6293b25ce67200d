// The workspace routes of the bridge: the list and the active workspace, creating, changing,
// activating and scanning one, and the two summaries of the active workspace, all on the store's
// default database as the workspace commands see it.
//
// A workspace names a folder that the program then reads, indexes and writes into (dossiers,
// audio scripts, note packets), so a page script must not be able to point one at a folder of
// its choosing: creating a workspace, or moving one to another folder, is asked of the user in
// the desktop window first, and with no window to ask it is refused.
#include <filesystem>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "research/common.h"
#include "research/graph.h"
#include "research/tasks.h"
#include "workspace/dossiers.h"
#include "workspace/inbox.h"
#include "workspace/qa.h"
#include "workspace/records.h"
#include "workspace/registry.h"
#include "workspace/scan.h"

namespace zelto::bridge {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

constexpr std::string_view kConfirmTitle = "确认浏览器扩展的工作区请求";

// Sends the bare record, without the "ok" wrapper that the list and active routes use. Creating,
// updating and activating all answer through it.
BridgeReply workspace_reply(const Origin& origin, const workspace::DesktopWorkspaceRecord& w) {
  std::string out;
  workspace::workspace_record_to_json(w, out);
  return respond_json(200, origin, std::move(out));
}

// The user's answer in the window; no window, or no answer in time, means no.
bool confirmed_in_window(const BridgeRequest& r, const std::string& text) {
  if (!r.app) return false;
  // The wait is bounded by the request's own confirm_limit, so a dialog nobody answers does not
  // hold the request for ever.
  return r.app.host().confirm_within(kConfirmTitle, text, r.confirm_limit);
}

// Meant for use after confirmed_in_window has returned false. It repeats the r.app test to tell
// "declined or not answered" from "no window to ask".
BridgeReply not_confirmed(const BridgeRequest& r) {
  return respond_bridge_error(403, r.origin,
                              r.app ? "the workspace change was declined in the desktop window, or not answered in time"
                                    : "workspace changes from the extension need confirmation in the desktop window");
}

// One folder however it is written ("/x", "/x/", "/x/./"): the folder itself when it exists.
std::string folder_key(std::string_view path) {
  fs::path p(std::string(base::trim_unicode_space(path)));
  std::error_code ec;
  // Resolves symbolic links in the part of the path that exists and normalises the rest, so a link
  // and its target give the same key. If that fails, the path is normalised as text only.
  fs::path canonical = fs::weakly_canonical(p, ec);
  // A trailing slash can survive normalisation: "/x/./" becomes "/x/", and the loop below cuts it
  // to "/x". The size test keeps the root "/" from becoming empty.
  std::string key = (ec ? p.lexically_normal() : canonical).string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Parses the body to a JSON value, then converts it with the given function. Input is deduced from
// that function's signature, so callers name only the converter, which must be a plain function of
// exactly this form and not a lambda. Handlers answer either failure with 400.
template <class Input>
std::expected<Input, std::string> decode_input(std::string_view body,
                                               std::expected<Input, std::string> (*from)(const json::Value&)) {
  auto value = parse_body_value(body);
  if (!value) return std::unexpected(value.error());
  auto input = from(*value);
  if (!input) return std::unexpected(at_value_end(body, input.error()));
  return input;
}

// Any other status makes a task count in taskTotalCount only.
bool is_open_task(const std::string& status) { return status == "todo" || status == "doing" || status == "blocked"; }

// Returns a 64-bit count that goes straight to the JSON writer. The summaries count lists they
// have already loaded with it, so it runs no query.
template <class List, class Pred>
std::uint64_t count_if(const List& list, Pred pred) {
  std::uint64_t n = 0;
  for (const auto& item : list)
    if (pred(item)) ++n;
  return n;
}

// A listing that fails counts as empty: the summary shows what can be read.
template <class T>
std::vector<T> or_empty(research::Result<std::vector<T>> listed) {
  return listed ? std::move(*listed) : std::vector<T>{};
}

}  // namespace

// The route opening shared by the handlers here: open_route either yields the request's head or an
// error that is returned directly as the reply. Its second argument is true in the two handlers
// that read head->body and false in the others.
BridgeReply handle_list_workspaces(const BridgeRequest& r) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto list = workspace::desktop_list_workspaces(std::nullopt);
  if (!list) return respond_bridge_error(500, r.origin, list.error());
  // Built by hand because the record serialiser appends to a string. The comma goes before each
  // record but the first, so an empty list gives {"ok":true,"workspaces":[]}.
  std::string out = R"({"ok":true,"workspaces":[)";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ",";
    workspace::workspace_record_to_json((*list)[i], out);
  }
  out += "]}";
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_active_workspace(const BridgeRequest& r) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto active = workspace::desktop_get_active_workspace(std::nullopt);
  if (!active) return respond_bridge_error(500, r.origin, active.error());
  // Two levels are tested: a failed lookup has already been answered with 500, while having no
  // active workspace is a normal result, sent as 200 with "workspace":null.
  std::string out = R"({"ok":true,"workspace":)";
  if (*active)
    workspace::workspace_record_to_json(**active, out);
  else
    out += "null";
  out += "}";
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_create_workspace(const BridgeRequest& r) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  // Decoded before the user is asked, so a malformed request gets 400 without opening a dialog.
  auto input = decode_input(head->body, workspace::workspace_input_from_json);
  if (!input) return respond_bridge_error(400, r.origin, input.error());
  // A name the operation refuses is refused without asking.
  if (base::has_non_space(input->name)) {
    // The dialog names the requesting extension, the workspace and the folder, so the user can
    // judge the request. Trimming affects only this text; the operation below receives the input
    // as it was sent.
    std::string text = fmt::format("浏览器扩展“{}”请求新建工作区“{}”，目录：\n{}\n\n允许吗？", head->extension_id,
                                   base::trim_unicode_space(input->name), base::trim_unicode_space(input->root_path));
    if (!confirmed_in_window(r, text)) return not_confirmed(r);
  }
  // Must stay after the confirmation, since nothing below asks again. Whatever the operation
  // refuses, a blank name included, is answered with 500.
  auto created = workspace::desktop_create_workspace(std::nullopt, *input);
  if (!created) return respond_bridge_error(500, r.origin, created.error());
  return workspace_reply(r.origin, *created);
}

BridgeReply handle_update_workspace(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  auto input = decode_input(head->body, workspace::workspace_update_input_from_json);
  if (!input) return respond_bridge_error(400, r.origin, input.error());
  // Only a move to another folder is asked; a rename or new sub-folders are not. An unknown id
  // is left to the operation, which answers "workspace not found".
  if (input->root_path) {
    // The current record is needed for the comparison and for the old folder shown in the dialog.
    // It is looked up only if the request carries a root path.
    auto current = research::lookup_workspace(std::nullopt, workspace_id);
    if (!current) return respond_bridge_error(500, r.origin, current.error());
    // Comparing keys and not raw text spares the user a question when the same folder is sent back
    // in another form: "/x" stored and "/x/" sent both give "/x". Moving to a different folder
    // makes the keys differ and leads to the dialog.
    if (*current && folder_key((*current)->root_path) != folder_key(*input->root_path)) {
      std::string text =
          fmt::format("浏览器扩展“{}”请求把工作区“{}”的目录从\n{}\n改为\n{}\n\n允许吗？", head->extension_id,
                      (*current)->name, (*current)->root_path, base::trim_unicode_space(*input->root_path));
      if (!confirmed_in_window(r, text)) return not_confirmed(r);
    }
  }
  // Receives the path as the request wrote it; the key serves only for the comparison.
  auto updated = workspace::desktop_update_workspace(std::nullopt, workspace_id, *input);
  if (!updated) return respond_bridge_error(500, r.origin, updated.error());
  return workspace_reply(r.origin, *updated);
}

// Not confirmed in the window, because the request carries just an id and no folder. The same
// holds for the scan route.
BridgeReply handle_activate_workspace(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto activated = workspace::desktop_activate_workspace(std::nullopt, workspace_id);
  if (!activated) return respond_bridge_error(500, r.origin, activated.error());
  return workspace_reply(r.origin, *activated);
}

BridgeReply handle_scan_workspace(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto scanned = workspace::desktop_scan_workspace(std::nullopt, workspace_id);
  if (!scanned) return respond_bridge_error(500, r.origin, scanned.error());
  std::string out;
  workspace::workspace_scan_result_to_json(*scanned, out);
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_research_summary(const BridgeRequest& r) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto active = workspace::desktop_get_active_workspace(std::nullopt);
  if (!active) return respond_bridge_error(500, r.origin, active.error());
  // Declared outside the condition so that they stay empty without an active workspace. The reply
  // then keeps its full shape, with null id and name, zero counts and empty arrays.
  std::vector<workspace::DesktopWorkspaceInboxItemRecord> inbox;
  std::vector<workspace::DesktopWorkspaceQaIssueRecord> issues;
  std::vector<research::DesktopWorkspaceResearchTaskRecord> tasks;
  std::vector<workspace::DesktopResearchDossierRecord> dossiers;
  std::vector<research::DesktopWorkspaceGraphNodeRecord> nodes;
  if (*active) {
    std::optional<std::string> id = (*active)->id;
    // Each listing is read on its own, so one that fails leaves its part empty and the others
    // intact. The counts further down cover the items these calls return, not the whole tables.
    inbox = or_empty(workspace::desktop_list_workspace_inbox(std::nullopt, id, "all", 60));
    issues = or_empty(workspace::desktop_list_workspace_qa_issues(std::nullopt, id, "open", 60));
    tasks = or_empty(research::desktop_list_workspace_research_tasks(std::nullopt, id, "all", 120));
    dossiers = or_empty(workspace::desktop_list_research_dossiers(std::nullopt, id, 8));
    nodes = or_empty(research::desktop_list_workspace_graph_nodes(std::nullopt, id, "all", 8));
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("ok", true);
  w.key("workspaceId");
  *active ? w.string((*active)->id) : w.null();
  w.key("workspaceName");
  *active ? w.string((*active)->name) : w.null();
  w.member("inboxNewCount", count_if(inbox, [](const auto& i) { return i.status == "new"; }));
  w.member("qaOpenCount", count_if(issues, [](const auto& i) { return i.status == "open"; }));
  // Tests the severity alone and relies on the listing above having been asked for "open" issues.
  // Widening that filter would change this number.
  w.member("qaErrorCount", count_if(issues, [](const auto& i) { return i.severity == "error"; }));
  w.member("taskOpenCount", count_if(tasks, [](const auto& t) { return is_open_task(t.status); }));
  w.member("taskTotalCount", static_cast<std::uint64_t>(tasks.size()));
  w.key("recentDossiers");
  w.begin_array();
  for (const auto& d : dossiers) {
    w.begin_object();
    w.member("id", d.id);
    w.member("title", d.title);
    w.member("updatedAt", d.updated_at);
    w.end_object();
  }
  w.end_array();
  w.key("graphHints");
  w.begin_array();
  for (const auto& n : nodes) {
    w.begin_object();
    w.member("id", n.id);
    w.member("nodeKind", n.node_kind);
    w.member("title", n.title);
    w.key("summary");
    w.optional_string(n.summary);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

// Like the research summary, but it sends the inbox items and issues themselves next to their
// counts and leaves out dossiers and graph nodes. Without an active workspace it too answers with
// zeros and empty lists.
BridgeReply handle_intelligence_summary(const BridgeRequest& r) {
  auto head = open_route(r, false);
  if (!head) return head.error();
  auto active = workspace::desktop_get_active_workspace(std::nullopt);
  if (!active) return respond_bridge_error(500, r.origin, active.error());
  std::vector<workspace::DesktopWorkspaceInboxItemRecord> inbox;
  std::vector<workspace::DesktopWorkspaceQaIssueRecord> issues;
  std::vector<research::DesktopWorkspaceResearchTaskRecord> tasks;
  if (*active) {
    std::optional<std::string> id = (*active)->id;
    // The counts and the lists in the reply come from the same vectors, so inboxTotalCount equals
    // the number of inbox entries sent.
    inbox = or_empty(workspace::desktop_list_workspace_inbox(std::nullopt, id, "all", 20));
    issues = or_empty(workspace::desktop_list_workspace_qa_issues(std::nullopt, id, "open", 20));
    tasks = or_empty(research::desktop_list_workspace_research_tasks(std::nullopt, id, "all", 100));
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("ok", true);
  w.key("workspaceId");
  *active ? w.string((*active)->id) : w.null();
  w.member("inboxNewCount", count_if(inbox, [](const auto& i) { return i.status == "new"; }));
  w.member("inboxTotalCount", static_cast<std::uint64_t>(inbox.size()));
  w.member("qaOpenCount", count_if(issues, [](const auto& i) { return i.status == "open"; }));
  w.member("qaErrorCount", count_if(issues, [](const auto& i) { return i.severity == "error"; }));
  w.member("taskOpenCount", count_if(tasks, [](const auto& t) { return is_open_task(t.status); }));
  w.member("taskTotalCount", static_cast<std::uint64_t>(tasks.size()));
  std::string list;
  workspace::inbox_list_to_json(inbox, list);
  w.key("inbox");
  w.raw(list);
  // The scratch string serves both lists. Emptying it keeps the inbox text from ending up under
  // qaIssues; the first list has already been handed to the writer.
  list.clear();
  workspace::qa_issue_list_to_json(issues, list);
  w.key("qaIssues");
  w.raw(list);
  w.end_object();
  return respond_json(200, r.origin, std::move(out));
}

}  // namespace zelto::bridge
