// Annotations and viewpoints: create one, list all, replace all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

struct AnnotationInput {
  std::string targetType, targetId, blockId, selectedText, note;
  OptText sourceType, sourceId;
  std::optional<std::vector<DesktopLocalRagHitRecord>> citations;
  OptText annotationType;
  std::optional<bool> isPaid;
  std::optional<std::int64_t> price;
  OptText highlightColor;
};

Result<DesktopLocalAnnotationRecord> create_annotation(const AnnotationInput& in,
                                                       const std::optional<std::string>& db_path);
Result<std::vector<DesktopLocalAnnotationRecord>> list_annotations(const std::string& path);
Status store_replace_annotations(const std::string& path, const std::vector<DesktopLocalAnnotationRecord>& records);
// On the caller's connection and transaction (the library restore changes every kind at once).
Status store_replace_annotations(Connection& db, const std::vector<DesktopLocalAnnotationRecord>& records);
Status replace_annotations(const std::vector<DesktopLocalAnnotationRecord>& records,
                           const std::optional<std::string>& db_path);
// Inserts, or overwrites every column of the row with the same id, and its index row; runs on
// the caller's transaction.
Status upsert_annotation(Connection& db, const DesktopLocalAnnotationRecord& record);

Result<DesktopViewpointRecord> create_viewpoint(const std::string& content, bool is_private, const OptText& source_type,
                                                const OptText& source_id,
                                                const std::optional<std::vector<DesktopLocalRagHitRecord>>& citations,
                                                const std::optional<std::string>& db_path);
Result<std::vector<DesktopViewpointRecord>> list_viewpoints(const std::string& path);
Status store_replace_viewpoints(const std::string& path, const std::vector<DesktopViewpointRecord>& records);
Status store_replace_viewpoints(Connection& db, const std::vector<DesktopViewpointRecord>& records);
Status replace_viewpoints(const std::vector<DesktopViewpointRecord>& records,
                          const std::optional<std::string>& db_path);

}  // namespace zelto::store
