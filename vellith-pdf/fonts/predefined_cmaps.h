// Predefined CJK CMaps (code space and code-to-CID records) and the CID ordering tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::pdf {

struct PredefinedCMap {
  std::string_view ordering;
  const char* parent = nullptr;
  std::span<const unsigned char> data;
};

struct CodespaceRange {
  std::vector<uint8_t> low, high;
};

// The CMap part a font record keeps.
struct CMapRef {
  std::span<const unsigned char> data;
  const char* parent = nullptr;
};

std::optional<PredefinedCMap> predefined_cmap(std::string_view name);
std::optional<uint32_t> predefined_cmap_cid(const CMapRef& cmap, uint32_t code);
std::vector<CodespaceRange> predefined_cmap_codespace(const CMapRef& cmap);

// A built-in CID-to-text table of one Adobe character collection.
struct OrderingTable {
  std::span<const unsigned char> bytes;
};
std::optional<OrderingTable> ordering_table_by_name(std::string_view name);
// Text of a CID; empty when the table gives none.
std::string ordering_table_text(const OrderingTable& t, uint32_t cid);

}  // namespace vellith::pdf
