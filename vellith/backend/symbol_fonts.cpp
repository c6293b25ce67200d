/*
 * Turns codes of symbol-encoded fonts into Unicode characters. symbol_font_table reduces a font
 * name to an index, and symbol_font_char uses that index to read a cell of the tables, which are
 * parsed from the embedded JSON on first use and then shared. The order of kFontNames, the indices
 * returned by symbol_font_table and the rows of SymbolTables must agree.
 */
#include "vellith/backend/symbol_fonts.h"
#include "base/hex.h"
#include "base/unicode_space.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith {

namespace {
// These are also the exact keys looked up in the JSON document.
constexpr std::string_view kFontNames[6] = {"Symbol",      "ZapfDingbats", "Wingdings",
                                            "Wingdings 2", "Wingdings 3",  "Webdings"};

#if VELLITH_HAVE_SYMBOL_FONTS
constexpr std::string_view kTableDocument =
#include "symbol_fonts_json.inc"
    ;
#else
// The mapping document is data this build does not carry; every lookup then answers none and
// readers keep the characters as read.
constexpr std::string_view kTableDocument;
#endif

std::optional<uint32_t> parse_hex(std::string_view s) {
  // Eight hex digits fill 32 bits exactly; a longer text is refused because the shifts would lose
  // its top digits.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = base::hex_value(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

bool private_use(uint32_t v) {
  return (v >= 0xE000 && v <= 0xF8FF) || (v >= 0xF0000 && v <= 0xFFFFD) || (v >= 0x100000 && v <= 0x10FFFD);
}

const SymbolTables& tables() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const SymbolTables t = [] {
    if (kTableDocument.empty()) return SymbolTables{};
    auto parsed = parse_symbol_fonts(kTableDocument);
    if (!parsed) {
      // The table is part of the program: a defect here is a build defect.
      std::fprintf(stderr, "vellith: internal error: %s\n", parsed.error().c_str());
      std::abort();
    }
    return *parsed;
  }();
  return t;
}
}  // namespace

// Appends to out without clearing it, so callers pass an empty string for a plain key.
void fold_name(std::string_view text, std::string& out) {
  std::string low = detail::unicode_lower(text);
  size_t i = 0;
  while (i < low.size()) {
    size_t j = i;
    auto c = detail::next_scalar(low, j);
    if (!c) {
      // A byte that does not decode is kept, so a malformed name does not fold to the same key as
      // a well-formed one.
      out.push_back(low[i]);
      ++i;
      continue;
    }
    if (!base::is_unicode_space(*c)) out.append(low.substr(i, j - i));
    i = j;
  }
}

std::optional<int> symbol_font_table(std::string_view name) {
  std::string_view n = base::trim_unicode_space(name);
  // Six capitals and a plus sign are the tag PDF puts on subset fonts. "ABCDEF+Wingdings 2,Bold"
  // loses the tag, then the part from the comma, folds to "wingdings2" and gives 3.
  if (n.size() > 7 && n[6] == '+') {
    bool caps = true;
    for (size_t i = 0; i < 6; ++i) caps = caps && n[i] >= 'A' && n[i] <= 'Z';
    if (caps) n.remove_prefix(7);
  }
  n = n.substr(0, n.find(','));
  n = n.substr(0, n.find('-'));
  std::string key;
  fold_name(n, key);
  if (key == "symbol" || key == "symbolmt") return 0;
  if (key == "zapfdingbats" || key == "itczapfdingbats" || key == "zapfdingbatsitc") return 1;
  if (key == "wingdings") return 2;
  if (key == "wingdings2") return 3;
  if (key == "wingdings3") return 4;
  if (key == "webdings") return 5;
  return std::nullopt;
}

std::optional<char32_t> symbol_font_char(int index, char32_t code) {
  if (index < 0 || index > 5) return std::nullopt;
  // The private-use form folds onto the byte code: 0xF0FC becomes 0xFC and reads column 0xFC -
  // 0x20 = 220.
  if (code >= 0xF020 && code <= 0xF0FF) code -= 0xF000;
  if (code < 0x20 || code > 0xFF) return std::nullopt;
  uint32_t v = tables()[static_cast<size_t>(index)][code - 0x20];
  // Zero marks a code without a mapping.
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::expected<SymbolTables, std::string> parse_symbol_fonts(std::string_view json) {
  auto doc = base::json::parse(json);
  if (!doc) return std::unexpected(fmt::format("symbol_fonts.json: {}", doc.error().text()));
  const base::json::Value* fonts = doc->find("fonts");
  if (!fonts || !fonts->is_object()) return std::unexpected("symbol_fonts.json: no `fonts` object");
  // Zero-filled, so codes absent from the document read as unmapped.
  SymbolTables t{};
  for (size_t i = 0; i < 6; ++i) {
    const base::json::Value* table = fonts->find(kFontNames[i]);
    if (!table || !table->is_object())
      return std::unexpected(fmt::format("symbol_fonts.json: no `{}` table", kFontNames[i]));
    for (const auto& member : table->as_object()) {
      auto code = parse_hex(member.key);
      // These bounds keep the column below within the 224 cells of a row, 0x20 to 0xFF.
      if (!code || *code < 0x20 || *code > 0xFF)
        return std::unexpected(fmt::format("{}: bad code {}", kFontNames[i], member.key));
      const std::string* text = member.value.if_string();
      auto cp = text ? parse_hex(*text) : std::nullopt;
      // A private-use target is an error, since replacing such code points is what the table is
      // for.
      if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF) || private_use(*cp))
        return std::unexpected(fmt::format("{}: bad code point for 0x{:02X}", kFontNames[i], *code));
      t[i][*code - 0x20] = *cp;
    }
  }
  return t;
}

bool symbol_fonts_available() { return !kTableDocument.empty(); }

}  // namespace vellith
