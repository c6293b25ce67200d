/*
 * Binds each record argument to its key and to the JSON reader of the module that owns the type,
 * so that a command wrapper need not name either.
 */
#include "app/commands/workspace_args.h"

namespace zelto::app {

namespace ws = zelto::workspace;
namespace rs = zelto::research;

// A failed read is left in the decoder, so the caller tests d.ok() before it uses the returned
// record, as invoke_desktop_create_workspace does.
ws::DesktopWorkspaceInput workspace_input_arg(args::Decoder& d) {
  return d.record("input", ws::workspace_input_from_json);
}

// Shares the key "input" with the create form but not its type or reader, so the function a
// wrapper picks decides how the record is read.
ws::DesktopWorkspaceUpdateInput workspace_update_input_arg(args::Decoder& d) {
  return d.record("input", ws::workspace_update_input_from_json);
}

ws::DesktopWorkspaceDossierInput workspace_dossier_input_arg(args::Decoder& d) {
  return d.record("input", ws::workspace_dossier_input_from_json);
}

rs::DesktopWorkspaceAudioInput workspace_audio_input_arg(args::Decoder& d) {
  return d.record("input", rs::workspace_audio_input_from_json);
}

rs::DesktopWorkspaceResearchTaskInput workspace_research_task_input_arg(args::Decoder& d) {
  return d.record("input", rs::workspace_research_task_input_from_json);
}

rs::DesktopWorkspaceResearchTaskUpdate workspace_research_task_update_arg(args::Decoder& d) {
  return d.record("input", rs::workspace_research_task_update_from_json);
}

rs::DesktopWorkspaceMergeResolution workspace_merge_resolution_arg(args::Decoder& d) {
  return d.record("resolution", rs::workspace_merge_resolution_from_json);
}

rs::DesktopWorkspaceAutomationRuleInput workspace_automation_rule_input_arg(args::Decoder& d) {
  return d.record("input", rs::workspace_automation_rule_input_from_json);
}

rs::DesktopWorkspaceAutomationRuleUpdate workspace_automation_rule_update_arg(args::Decoder& d) {
  return d.record("input", rs::workspace_automation_rule_update_from_json);
}

}  // namespace zelto::app
