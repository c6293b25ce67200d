// Research dossiers: a Markdown document assembled from a workspace's files, their first
// paragraphs and the review items, written into the workspace's "dossiers" folder and recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

struct DesktopResearchDossierRecord {
  std::string id, workspace_id, title;
  OptText query;
  std::string markdown;
  OptText relative_path;
  std::vector<std::string> source_file_ids;
  std::string created_at, updated_at;
};

void research_dossier_to_json(const DesktopResearchDossierRecord& r, std::string& out);
void dossier_list_to_json(const std::vector<DesktopResearchDossierRecord>& list, std::string& out);
Result<DesktopResearchDossierRecord> map_dossier_row(const store::Statement& row);

// ASCII letters, digits, "-" and "_" kept, every other character "-", ends trimmed, 80 at most.
std::string dossier_slug(std::string_view title);

// The file goes below the root through a temporary file; a name another dossier already uses
// gets a numbered sibling, so no two rows name one file. The program's own write is indexed
// as such and starts no watcher pass.
Result<DesktopResearchDossierRecord> desktop_generate_research_dossier(const DbPath& db_path,
                                                                       const DesktopWorkspaceDossierInput& input);
Result<std::vector<DesktopResearchDossierRecord>> desktop_list_research_dossiers(const DbPath& db_path,
                                                                                 const OptText& workspace_id,
                                                                                 std::optional<std::uint64_t> limit);
Result<DesktopResearchDossierRecord> desktop_read_research_dossier(const DbPath& db_path, const std::string& id);

}  // namespace zelto::workspace
