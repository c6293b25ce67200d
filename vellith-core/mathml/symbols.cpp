// lookup_symbol: binary search over the generated, byte-sorted table of symbol names.
#include <algorithm>
#include <array>
#include <cstdint>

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

constexpr std::size_t kCount = std::size(kSymbols);
static_assert(kCount < 65536, "the buckets hold 16-bit positions");

constexpr unsigned byte_at(std::string_view key, std::size_t i) { return static_cast<unsigned char>(key[i]); }

// The keys starting with byte b are kSymbols[kByFirst[b], kByFirst[b + 1]) (the empty key, if
// any, lies before them all).
constexpr auto kByFirst = [] {
  std::array<std::uint16_t, 257> at{};
  std::size_t k = 0;
  for (unsigned b = 0; b < 256; ++b) {
    while (k < kCount && (kSymbols[k].key.empty() || byte_at(kSymbols[k].key, 0) < b)) ++k;
    at[b] = static_cast<std::uint16_t>(k);
  }
  at[256] = static_cast<std::uint16_t>(kCount);
  return at;
}();

// Most keys are control sequences: among the keys starting with a backslash, those whose second
// byte is b are kSymbols[kAfterBackslash[b], kAfterBackslash[b + 1]) (a lone backslash first).
constexpr auto kAfterBackslash = [] {
  std::array<std::uint16_t, 257> at{};
  std::size_t k = kByFirst['\\'];
  const std::size_t end = kByFirst['\\' + 1];
  for (unsigned b = 0; b < 256; ++b) {
    while (k < end && (kSymbols[k].key.size() < 2 || byte_at(kSymbols[k].key, 1) < b)) ++k;
    at[b] = static_cast<std::uint16_t>(k);
  }
  at[256] = static_cast<std::uint16_t>(end);
  return at;
}();

}  // namespace

std::optional<std::string_view> lookup_symbol(std::string_view key) {
  const SymbolRow* first = std::begin(kSymbols);
  const SymbolRow* last = std::end(kSymbols);
  if (key.size() >= 2 && key[0] == '\\') {
    first = std::begin(kSymbols) + kAfterBackslash[byte_at(key, 1)];
    last = std::begin(kSymbols) + kAfterBackslash[byte_at(key, 1) + 1];
  } else if (!key.empty()) {
    first = std::begin(kSymbols) + kByFirst[byte_at(key, 0)];
    last = std::begin(kSymbols) + kByFirst[byte_at(key, 0) + 1];
  }
  const auto* it =
      std::lower_bound(first, last, key, [](const SymbolRow& row, std::string_view k) { return row.key < k; });
  if (it != last && it->key == key) return it->value;
  return std::nullopt;
}

}  // namespace vellith::mathml
