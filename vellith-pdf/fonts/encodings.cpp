/*
 * Answers lookups in the fixed encoding tables of simple fonts and reads the Differences array
 * that overrides them. The tables come from an include inside the unnamed namespace, so they stay
 * private to this unit and live as long as the program; the spans and pointers handed out need no
 * owner. Code lookups return no value for a code without a mapping, with 0 as the internal mark
 * for an empty slot.
 */
#include "vellith-pdf/fonts/encodings.h"

#include <algorithm>
#include <array>
#include <string>

#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {
#include "vellith-pdf/data/encodings.inc"

// Indexed by code - 128. Zero marks the undefined codes 129, 141, 143, 144 and 157.
constexpr uint32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::optional<std::span<const CodeName>> encoding_glyph_table(std::string_view name) {
  if (name == "StandardEncoding") return std::span<const CodeName>(kStandardEncodingNames);
  if (name == "WinAnsiEncoding") return std::span<const CodeName>(kWinAnsiEncodingNames);
  if (name == "MacRomanEncoding") return std::span<const CodeName>(kMacRomanEncodingNames);
  if (name == "MacExpertEncoding") return std::span<const CodeName>(kMacExpertEncodingNames);
  return std::nullopt;
}

std::span<const CodeName> standard_encoding_names() { return kStandardEncodingNames; }
std::span<const CodeName> symbol_encoding_names() { return kSymbolEncodingNames; }
std::span<const CodeName> zapf_dingbats_encoding_names() { return kZapfDingbatsEncodingNames; }
std::span<const SymbolName> symbol_glyph_table() { return kSymbolGlyphs; }

// SymbolKind::None has no table and yields no value.
std::optional<uint32_t> symbol_code_to_unicode(SymbolKind kind, uint32_t code) {
  std::span<const CodePoint> tab;
  if (kind == SymbolKind::Symbol)
    tab = kSymbolCodes;
  else if (kind == SymbolKind::ZapfDingbats)
    tab = kZapfDingbatsCodes;
  else
    return std::nullopt;
  // Bisection needs the included tables in ascending code order; an entry out of place would be
  // missed without any error.
  auto it = std::lower_bound(tab.begin(), tab.end(), code, [](const CodePoint& e, uint32_t c) { return e.code < c; });
  if (it != tab.end() && it->code == code) return it->value;
  return std::nullopt;
}

std::span<const CodeWidth> symbol_font_widths(SymbolKind kind) {
  if (kind == SymbolKind::Symbol) return kSymbolWidths;
  if (kind == SymbolKind::ZapfDingbats) return kZapfDingbatsWidths;
  return {};
}

// The first name that matches either word decides, so the caller's order of names is a priority.
// The match ignores case and accepts a substring, which lets subset prefixes and style suffixes
// through.
SymbolKind symbol_kind_of_names(std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    std::string low(n);
    // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
    // above 127 have where char is signed.
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.find("zapfdingbats") != std::string::npos) return SymbolKind::ZapfDingbats;
    if (low.find("symbol") != std::string::npos) return SymbolKind::Symbol;
  }
  return SymbolKind::None;
}

std::optional<uint32_t> cp1252_to_unicode(uint8_t code) {
  if (code >= 32 && code <= 126) return code;
  if (code >= 160) return code;
  if (code >= 128 && code < 160 && kCp1252High[code - 128]) return kCp1252High[code - 128];
  return std::nullopt;
}

std::optional<uint32_t> mac_roman_to_unicode(uint8_t code) {
  if (code >= 32 && code <= 126) return code;
  // Built once, on the first call that gets past the ASCII shortcut, by turning the glyph names
  // into code points. Slots below 128 stay 0, so control codes and 127 have no mapping.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (const CodeName& e : kMacRomanEncodingNames) {
      if (e.code < 128) continue;
      if (auto v = glyph_name_to_unicode(e.name)) t[e.code] = *v;
    }
    // Cleared after the fill, so code 240 has no mapping whatever the name table gives for it.
    t[240] = 0;
    return t;
  }();
  if (table[code]) return table[code];
  return std::nullopt;
}

const uint32_t* tex_oml_table() { return kTexOml; }
const uint32_t* tex_oms_table() { return kTexOms; }

std::vector<Difference> read_differences(const Obj& array) {
  std::vector<Difference> out;
  if (!is_array(array)) return out;
  // Unsigned steps: a code set at the top of the 64-bit range moves on without overflow.
  auto next = [](int64_t c) { return static_cast<int64_t>(static_cast<uint64_t>(c) + 1); };
  // Both counters start at 0, which is where names before any number stand. For [39 /a 96.7 /b], a
  // gets 39 in both; b gets code 40 but 96 with reals.
  int64_t code = 0, with_reals = 0;
  for (const Obj& e : array_items(array)) {
    if (auto i = object_int(e)) {
      code = with_reals = *i;
    } else if (is_number(e)) {
      with_reals = trunc_i64(*object_number(e));
    } else if (auto n = name_of(e)) {
      out.push_back({code, with_reals, std::move(*n)});
      code = next(code);
      with_reals = next(with_reals);
    }
  }
  return out;
}

}  // namespace vellith::pdf
