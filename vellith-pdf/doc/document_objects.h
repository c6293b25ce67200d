// Document-level objects: the Info dictionary, the outline and the repair report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellith::pdf {

std::vector<std::pair<std::string, std::string>> document_info(const std::string& bytes,
                                                               const std::optional<std::string>& password);
// The same from a document already loaded (tolerantly) from its bytes, without loading it again.
struct LoadedPdf;
std::vector<std::pair<std::string, std::string>> document_info(const LoadedPdf& doc);
std::optional<std::string> pdf_date_to_iso(std::string_view text);

struct OutlineEntry {
  bool page_known = false;
  uint64_t page = 0;
  std::string title;
  std::optional<float> top;
  uint64_t depth = 0;
};
std::vector<OutlineEntry> read_outline(const std::string& bytes,
                                       const std::optional<std::string>& password = std::nullopt);

struct RepairRecord {
  int kind = 0;  // 0 Length missing or unreadable, 1 Length wrong, 2 xref rewritten
  std::optional<int64_t> declared_length;
  bool unambiguous_end = false;
  std::optional<uint64_t> actual_length;
  uint32_t object_number = 0;
  uint16_t generation = 0;
  uint64_t header_offset = 0;
};
std::vector<RepairRecord> repair_document(const std::string& bytes);

}  // namespace vellith::pdf
