// Browser clips: the queue listing and the promotion of a clip into a library record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

// Newest first; 8 when absent, bounded to 1..50.
Result<std::vector<DesktopExtensionClipRecord>> list_extension_clips(const std::optional<std::string>& db_path,
                                                                     std::optional<std::uint64_t> limit);
Result<std::uint64_t> count_queued_clips(const std::string& path);
Result<DesktopExtensionClipRecord> load_extension_clip(Connection& db, const std::string& clip_id);
// Writes one clip row as given (the bridge fills ids, times and the pending status).
Status insert_extension_clip(Connection& db, const DesktopExtensionClipRecord& clip);

Result<DesktopLocalFlashcardRecord> promote_extension_clip_to_flashcard(const std::string& clip_id,
                                                                        const std::optional<std::string>& db_path);
Result<DesktopLocalAnnotationRecord> promote_extension_clip_to_annotation(const std::string& clip_id,
                                                                          const std::string& target_type,
                                                                          const std::string& target_id,
                                                                          const std::string& block_id,
                                                                          const std::optional<std::string>& db_path);
Result<DesktopViewpointRecord> promote_extension_clip_to_viewpoint(const std::string& clip_id, bool is_private,
                                                                   const std::optional<std::string>& db_path);

}  // namespace zelto::store
