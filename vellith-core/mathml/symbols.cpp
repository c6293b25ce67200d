// lookup_symbol: binary search over the generated, byte-sorted table of symbol names.
#include <algorithm>
#include <array>

#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

struct SymbolRow {
  std::string_view key;
  std::string_view value;
};

constexpr SymbolRow kSymbols[] = {
#include "vellith-core/mathml/symbol_table.inc"
};

constexpr bool sorted_by_bytes() {
  for (std::size_t i = 1; i < std::size(kSymbols); ++i)
    if (!(kSymbols[i - 1].key < kSymbols[i].key)) return false;
  return true;
}
static_assert(sorted_by_bytes(), "the symbol table must be sorted by key bytes, keys unique");

}  // namespace

std::optional<std::string_view> lookup_symbol(std::string_view key) {
  const auto* end = std::end(kSymbols);
  const auto* it = std::lower_bound(std::begin(kSymbols), end, key,
                                    [](const SymbolRow& row, std::string_view k) { return row.key < k; });
  if (it != end && it->key == key) return it->value;
  return std::nullopt;
}

}  // namespace vellith::mathml
