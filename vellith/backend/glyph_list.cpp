/*
 * Finds the code point for a glyph name in a table parsed from text built into the program.
 * glyph_map builds the table on the first lookup, and it stays unchanged from then on. Each value
 * goes through glyph_code_point_from_hex, so a name whose value is refused there is as absent as
 * an unknown one.
 */
#include "vellith/backend/glyph_list.h"

#include <string>
#include <unordered_map>

#include "base/hex.h"

namespace vellith {

namespace {
#if VELLITH_HAVE_GLYPH_LIST
constexpr std::string_view kGlyphListText =
#include "glyph_list_text.inc"
    ;
#else
constexpr std::string_view kGlyphListText;
#endif

// Lines have the form name;hex, and "#" starts a comment line. A value of several code points
// separated by spaces fails the hex check and is left out. The static initializer runs once even
// when threads race for it.
const std::unordered_map<std::string, uint32_t>& glyph_map() {
  static const std::unordered_map<std::string, uint32_t> map = [] {
    std::unordered_map<std::string, uint32_t> m;
    std::string_view t = kGlyphListText;
    size_t i = 0;
    while (i < t.size()) {
      size_t j = t.find('\n', i);
      if (j == std::string_view::npos) j = t.size();
      std::string_view line = t.substr(i, j - i);
      i = j + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      size_t semi = line.find(';');
      if (semi == std::string_view::npos) continue;
      if (auto cp = glyph_code_point_from_hex(line.substr(semi + 1))) m[std::string(line.substr(0, semi))] = *cp;
    }
    return m;
  }();
  return map;
}
}  // namespace

std::optional<uint32_t> glyph_code_point_from_hex(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  // Eight hex digits fill 32 bits exactly, so the shifts below lose nothing.
  if (t.empty() || t.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    int d = base::hex_value(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  static constexpr std::pair<uint32_t, uint32_t> kRemap[] = {
      {0x2329, 0x27E8}, {0x232A, 0x27E9}, {0xF8E6, 0x23D0}, {0xF8E7, 0x23AF}, {0xF8EB, 0x239B}, {0xF8EC, 0x239C},
      {0xF8ED, 0x239D}, {0xF8EE, 0x23A1}, {0xF8EF, 0x23A2}, {0xF8F0, 0x23A3}, {0xF8F1, 0x23A7}, {0xF8F2, 0x23A8},
      {0xF8F3, 0x23A9}, {0xF8F4, 0x23AA}, {0xF8F5, 0x23AE}, {0xF8F6, 0x239E}, {0xF8F7, 0x239F}, {0xF8F8, 0x23A0},
      {0xF8F9, 0x23A4}, {0xF8FA, 0x23A5}, {0xF8FB, 0x23A6}, {0xF8FC, 0x23AB}, {0xF8FD, 0x23AC}, {0xF8FE, 0x23AD},
  };
  // Has to run before the range checks: 0xF8E6 lies in the private-use range and would be refused
  // there, but as 0x23D0 it passes.
  for (auto [from, to] : kRemap)
    if (v == from) {
      v = to;
      break;
    }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  if (v < 0x20 || (v >= 0x7F && v <= 0x9F)) return std::nullopt;
  if (v >= 0xE000 && v <= 0xF8FF) return std::nullopt;
  return v;
}

std::optional<uint32_t> glyph_list_code_point(std::string_view name) {
  const auto& m = glyph_map();
  auto it = m.find(std::string(name));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace vellith
