// The record arguments of the workspace and research commands: each decoder reads the record
// under its key ("resolution" for the merge conflict, "input" for the others) with the owning
// module's reader, and fails the decoder with the reader's reason as the rejection text.
#pragma once

#include "app/args.h"
#include "research/records.h"
#include "workspace/records.h"

namespace zelto::app {

workspace::DesktopWorkspaceInput workspace_input_arg(args::Decoder& d);
workspace::DesktopWorkspaceUpdateInput workspace_update_input_arg(args::Decoder& d);
workspace::DesktopWorkspaceDossierInput workspace_dossier_input_arg(args::Decoder& d);
research::DesktopWorkspaceAudioInput workspace_audio_input_arg(args::Decoder& d);
research::DesktopWorkspaceResearchTaskInput workspace_research_task_input_arg(args::Decoder& d);
research::DesktopWorkspaceResearchTaskUpdate workspace_research_task_update_arg(args::Decoder& d);
research::DesktopWorkspaceMergeResolution workspace_merge_resolution_arg(args::Decoder& d);
research::DesktopWorkspaceAutomationRuleInput workspace_automation_rule_input_arg(args::Decoder& d);
research::DesktopWorkspaceAutomationRuleUpdate workspace_automation_rule_update_arg(args::Decoder& d);

}  // namespace zelto::app
