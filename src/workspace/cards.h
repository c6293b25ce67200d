// Library entries made from a workspace file or one of its blocks: a flashcard, a viewpoint or
// an annotation, each pointing back at the file, then queued as a review item.
#pragma once

#include <string>

#include "store/records/types.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::workspace {

// The citation a viewpoint or annotation carries: the file (and block) it was made from.
store::DesktopLocalRagHitRecord block_citation(const DesktopWorkspaceFileRecord& file, const OptText& block_id,
                                               std::string_view text);

Result<store::DesktopLocalFlashcardRecord> desktop_create_workspace_flashcard(
    const DbPath& db_path, const std::string& workspace_id, const std::string& file_id, const OptText& block_id,
    const std::string& front, const std::string& back);
Result<store::DesktopViewpointRecord> desktop_create_workspace_viewpoint(const DbPath& db_path,
                                                                         const std::string& workspace_id,
                                                                         const std::string& file_id,
                                                                         const OptText& block_id,
                                                                         const std::string& content);
Result<store::DesktopLocalAnnotationRecord> desktop_create_workspace_annotation(
    const DbPath& db_path, const std::string& workspace_id, const std::string& file_id, const std::string& block_id,
    const std::string& selected_text, const std::string& note);

}  // namespace zelto::workspace
