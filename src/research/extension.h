// What the browser extension adds to a workspace's research layer: page contexts (with their
// inbox item and graph node), graph edges to a page, evidence appended to a dossier, research
// sessions and their export to a dossier. The bridge decodes its requests into these plain
// structs and calls the operations with the workspace of its route.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "research/common.h"
#include "research/dossier_rows.h"

namespace zelto::research {

struct ExtensionPageContextSnapshot {
  std::string url, title, page_kind, extractor, extracted_at;
  OptText markdown, canonical_url, description, content_text, selected_text, site_name;
  std::vector<std::string> image_urls;
  OptText author;
};

struct ExtensionPageContextRequest {
  ExtensionPageContextSnapshot snapshot;
  std::string destination;
  OptText session_id;
};

struct ExtensionGraphEdgeRequest {
  std::string target_node_id, url, title;
  OptText edge_kind, selected_text;
};

struct ExtensionDossierEvidenceRequest {
  std::string dossier_id, url, title;
  OptText selected_text, markdown, note, selector;
};

struct ExtensionResearchSessionItemInput {
  std::string item_kind, title;
  Value payload;
  OptText page_context_id;
};

struct ExtensionResearchSessionInput {
  std::string title;
  std::vector<ExtensionResearchSessionItemInput> items;
  OptText id, status, summary;
  std::optional<Value> metadata;
};

Result<DesktopPageContextRecord> save_extension_page_context(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionPageContextRequest& request);
Result<DesktopWorkspaceGraphEdgeRecord> confirm_extension_graph_edge(const DbPath& db_path, const OptText& workspace_id,
                                                                     const ExtensionGraphEdgeRequest& request);
// Appends are serialised per dossier and the file is rewritten from the stored text.
Result<DesktopResearchDossierRecord> append_dossier_evidence(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionDossierEvidenceRequest& request);
// A session id that another workspace owns is refused ("research session belongs to another
// workspace") and nothing is written.
Result<DesktopResearchSessionRecord> create_research_session(const DbPath& db_path, const OptText& workspace_id,
                                                             const ExtensionResearchSessionInput& input);
Result<DesktopResearchDossierRecord> dossier_from_research_session(const DbPath& db_path, const OptText& workspace_id,
                                                                   const std::string& session_id);
Result<DesktopResearchSessionRecord> load_research_session(Connection& db, const std::string& session_id,
                                                           const OptText& workspace_id);

// Markdown text of outside origin, written so that it shows as the text it is: every character
// Markdown or HTML would read as markup is escaped, line breaks become spaces.
std::string markdown_text(std::string_view text);
// True for http and https URLs (the only ones written as links or link columns).
bool is_web_url(std::string_view url);
// A Markdown link destination: the URL with spaces, parentheses, angle brackets and
// backslashes percent-encoded.
std::string markdown_link_target(std::string_view url);

}  // namespace zelto::research
