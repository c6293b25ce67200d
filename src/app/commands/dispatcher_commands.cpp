// The dispatcher's own commands: the application version and the two pickers, which run as
// untracked tasks on the runtime and answer from there.
#include "app/reply.h"
#include "app/wrappers.h"
#include "paper_engine/paper.h"

#ifndef ZELTO_APP_VERSION
#define ZELTO_APP_VERSION "0.0.0"
#endif

namespace zelto::app {
namespace {

using shell::Invocation;

void invoke_desktop_get_app_version(Invocation inv) {
  std::string version = inv.app ? inv.app.host().version() : std::string(ZELTO_APP_VERSION);
  reply::resolve_json(inv, reply::json_string(version));
}

void invoke_desktop_pick_workspace_directory(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) {
    // The dialog's defaults: no title, no start folder, no filters.
    auto folder = shell::folder_pick_result(call.app.host().pick_folder_answer(""));
    if (!folder) return reply::reject(call, std::move(folder.error()));
    reply::resolve_json(call, reply::json_optional_string(*folder));
  });
}

void invoke_desktop_paper_engine_pick_pdf(Invocation inv) {
  run_async(std::move(inv), [](Invocation& call) {
    // One filter "PDF"; the key is the one a parse of this path without a key would use.
    std::optional<std::string> path = call.app.host().pick_file("", {shell::FileFilter{"PDF", {"pdf"}}});
    if (!path) return reply::resolve_null(call);
    std::string json = "{\"key\":" + reply::json_string(paper_engine::derive_paper_key(*path)) +
                       ",\"path\":" + reply::json_string(*path) + "}";
    reply::resolve_json(call, std::move(json));
  });
}

constexpr WrapperRow kRows[] = {
    {"desktop_get_app_version", invoke_desktop_get_app_version},
    {"desktop_pick_workspace_directory", invoke_desktop_pick_workspace_directory},
    {"desktop_paper_engine_pick_pdf", invoke_desktop_paper_engine_pick_pdf},
};

}  // namespace

std::span<const WrapperRow> dispatcher_wrappers() { return kRows; }

}  // namespace zelto::app
