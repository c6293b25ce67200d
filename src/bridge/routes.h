// The route handlers the router calls; each marks traffic, authorises, reads its body, does its
// work and answers once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/reply.h"
#include "settings/shell_state.h"

namespace zelto::bridge {

BridgeReply handle_ping(const BridgeRequest& request);
BridgeReply handle_clip(const BridgeRequest& request);
BridgeReply handle_clip_viewpoint(const BridgeRequest& request);
BridgeReply handle_book_capture(const BridgeRequest& request);
BridgeReply handle_paper_capture(const BridgeRequest& request);
BridgeReply handle_radar(const BridgeRequest& request);
BridgeReply handle_article_capture(const BridgeRequest& request);
BridgeReply handle_export_config(const BridgeRequest& request);
BridgeReply handle_export_notes(const BridgeRequest& request);
BridgeReply handle_export_note_packet(const BridgeRequest& request);
BridgeReply handle_list_workspaces(const BridgeRequest& request);
BridgeReply handle_active_workspace(const BridgeRequest& request);
BridgeReply handle_create_workspace(const BridgeRequest& request);
BridgeReply handle_update_workspace(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_activate_workspace(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_scan_workspace(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_research_summary(const BridgeRequest& request);
BridgeReply handle_intelligence_summary(const BridgeRequest& request);
BridgeReply handle_page_context(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_graph_edge(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_research_task(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_audio_track(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_research_session(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_export_research_dossier(const BridgeRequest& request, const std::string& workspace_id,
                                           const std::string& session_id);
BridgeReply handle_dossier_evidence(const BridgeRequest& request, const std::string& workspace_id);
BridgeReply handle_vocabulary_sync(const BridgeRequest& request);
BridgeReply handle_vocabulary_review_results(const BridgeRequest& request);
BridgeReply handle_vocabulary_grammar(const BridgeRequest& request);
BridgeReply handle_vocabulary_translate(const BridgeRequest& request);

// The page address of the radar's query: the first `url` parameter with "+" and six escapes
// decoded; absent without a "?" or without that parameter.
std::optional<std::string> radar_url_parameter(std::string_view target);

// The note-export settings as the extension gets them: every member, each credential replaced by
// whether it is set ("tokenSet", "webhookUrlSet").
std::string export_config_to_json(const settings::DesktopNoteExportSettings& settings);

}  // namespace zelto::bridge
