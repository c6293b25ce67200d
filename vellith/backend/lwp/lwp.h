// Lotus Word Pro (97 and later, unpacked form): an object index maps identifiers to objects;
// stories link their paragraphs, and each paragraph holds typed text pieces.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

struct LwpObjectId {
  std::uint32_t low = 0;
  std::uint16_t high = 0;
  bool null() const { return low == 0 && high == 0; }
  std::uint64_t key() const { return low | (static_cast<std::uint64_t>(high) << 32); }
  bool operator==(const LwpObjectId&) const = default;
};

struct LwpObjectIndex {
  std::unordered_map<std::uint64_t, std::uint32_t> map;  // identifier key -> body position
  std::vector<LwpObjectId> order;                        // as the walk first met them
  std::vector<std::uint32_t> id_table;                   // lows of the indexed encoding
  std::uint64_t visits = 0;                              // child nodes visited
};

struct LwpObject {
  std::uint16_t tag = 0;
  std::string body;
};

// True when the identifier was already present; its position is replaced either way.
bool lwp_index_insert(LwpObjectIndex& index, std::uint32_t low, std::uint16_t high, std::uint32_t position);
std::optional<LwpObject> lwp_read_object(std::string_view file, std::uint64_t position);
void lwp_walk_index(std::string_view file, LwpObjectIndex& index, std::uint64_t root_position);
std::string lwp_decode_codepage(std::string_view bytes, std::uint32_t code_page, bool latin1);
std::string lwp_decode_text(std::string_view bytes, std::uint32_t code_page, bool latin1);

ReaderOutcome lwp_convert(std::string_view name, std::string_view bytes);
ReaderOutcome route_lwp(ReaderContext& c);

}  // namespace vellith
