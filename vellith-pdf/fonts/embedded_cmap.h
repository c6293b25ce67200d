// Embedded CMap programs of composite fonts: code-space ranges, cidrange and cidchar mappings,
// and the parent CMap a program builds on (the `usecmap` operator, or the stream's UseCMap).
// A child's own mappings win; codes it does not map, and its code space, come from the parent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellith-pdf/fonts/predefined_cmaps.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct EmbeddedCMap {
  std::vector<CodespaceRange> codespace;                // own ranges, in the order read
  std::vector<std::array<uint32_t, 3>> cid_ranges;      // low, high, first CID; in the order read
  std::unordered_map<uint32_t, uint32_t> cid_chars;     // a later entry for a code replaces the earlier
  std::string parent_name;                              // as named by usecmap or UseCMap; empty when none
  std::optional<PredefinedCMap> predefined_parent;      // the parent when the registry knows its name
  bool identity_parent = false;                         // the parent is Identity-H or Identity-V
  std::shared_ptr<const EmbeddedCMap> embedded_parent;  // a UseCMap entry that is a stream
  bool ranges_sorted = false;                           // cid_ranges ascend and do not overlap, so a lookup can bisect

  bool has_parent() const { return predefined_parent || identity_parent || embedded_parent; }
};

// Reads a CMap program; never fails: what cannot be read is skipped.
EmbeddedCMap parse_embedded_cmap(std::string_view bytes);
// Reads the CMap stream of a font's Encoding with its UseCMap entry (name or stream, followed at
// most four levels deep); the usecmap operator of the program wins over the entry.
EmbeddedCMap embedded_cmap_from_stream(const Obj& stream);
// The CID of a code: own cidchar entries, then own ranges, then the parent chain.
std::optional<uint32_t> embedded_cmap_cid(const EmbeddedCMap& cmap, uint32_t code);
// Own code-space ranges followed by the parent's (the two-byte identity space for Identity).
std::vector<CodespaceRange> embedded_cmap_codespace(const EmbeddedCMap& cmap);
// The character collection the parent chain names ("Japan1", ...); empty when none.
std::string_view embedded_cmap_ordering(const EmbeddedCMap& cmap);

}  // namespace vellith::pdf
