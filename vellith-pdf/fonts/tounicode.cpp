/*
 * Reads a ToUnicode CMap into a map from character code to UTF-8 text. The bytes are split into
 * tokens, and only the bfchar and bfrange sections are acted on. Hex tokens become 16-bit units,
 * which are joined into a number for a source code or decoded as UTF-16 for its text. Damaged
 * entries are skipped, and a later entry for the same code replaces an earlier one.
 */
#include "vellith-pdf/fonts/tounicode.h"

#include "base/hex.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {

// The tokens are views into t, so the caller must keep that text alive while using them.
std::vector<std::string_view> cmap_tokens(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < t.size()) {
    char c = t[i];
    if (sep(c)) {
      ++i;
    } else if (c == '<') {
      size_t e = t.find('>', i);
      // An unclosed hex string runs to the end of the text; hex_token_units then rejects it for
      // lacking the closing bracket.
      size_t end = e == std::string_view::npos ? t.size() : e + 1;
      out.push_back(t.substr(i, end - i));
      i = end;
    } else if (c == '[' || c == ']') {
      out.push_back(t.substr(i, 1));
      ++i;
    } else {
      size_t b = i;
      while (i < t.size() && !sep(t[i]) && t[i] != '<' && t[i] != '[' && t[i] != ']') ++i;
      out.push_back(t.substr(b, i - b));
    }
  }
  return out;
}

uint32_t units_code(const std::vector<uint16_t>& u) {
  uint32_t code = 0;
  for (uint16_t v : u) code = code * 65536u + v;
  return code;
}

}  // namespace

std::optional<std::vector<uint16_t>> hex_token_units(std::string_view tok) {
  if (tok.size() < 2 || tok.front() != '<' || tok.back() != '>') return std::nullopt;
  std::vector<uint8_t> bytes;
  int hi = -1;
  for (size_t i = 1; i + 1 < tok.size(); ++i) {
    int v = base::hex_value(tok[i]);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // An odd last digit counts as the high half of a byte, so <4> reads as 0x40.
  if (hi >= 0) bytes.push_back(static_cast<uint8_t>(hi * 16));
  std::vector<uint16_t> units;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 < bytes.size()) {
      units.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    } else {
      // A byte left without a partner becomes a unit by itself, so <41> and <0041> give the same
      // code.
      units.push_back(bytes[i]);
    }
  }
  return units;
}

std::optional<std::string> decode_utf16_units(const std::vector<uint16_t>& u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t v = u[i];
    if (v >= 0xD800 && v <= 0xDBFF) {
      if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      v = 0x10000 + ((v - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
      ++i;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, v);
  }
  return out;
}

ToUnicodeMap tounicode_cmap(std::string_view bytes) {
  ToUnicodeMap map;
  std::string text = utf8_lossy(bytes);
  auto toks = cmap_tokens(text);
  size_t j = 0;
  while (j < toks.size()) {
    if (toks[j] == "beginbfchar") {
      ++j;
      while (j + 1 < toks.size()) {
        if (toks[j] == "endbfchar") break;
        auto src = hex_token_units(toks[j]);
        auto dst = hex_token_units(toks[j + 1]);
        j += 2;
        if (!src || !dst) continue;
        if (auto t = decode_utf16_units(*dst)) map[units_code(*src)] = std::move(*t);
      }
      continue;
    }
    if (toks[j] == "beginbfrange") {
      ++j;
      while (j + 2 < toks.size()) {
        if (toks[j] == "endbfrange") break;
        auto lo = hex_token_units(toks[j]);
        auto hi = hex_token_units(toks[j + 1]);
        if (!lo || !hi) {
          // Moves on by one token only, to find the next place where two hex tokens stand
          // together.
          ++j;
          continue;
        }
        uint32_t clo = units_code(*lo), chi = units_code(*hi);
        if (toks[j + 2] == "[") {
          j += 3;
          uint32_t code = clo;
          while (j < toks.size() && toks[j] != "]") {
            if (auto d = hex_token_units(toks[j])) {
              if (auto t = decode_utf16_units(*d)) map[code] = std::move(*t);
            }
            // The code advances even when an element cannot be decoded, so the later elements keep
            // their places.
            ++code;
            ++j;
          }
          if (j < toks.size()) ++j;
          continue;
        }
        auto dst = hex_token_units(toks[j + 2]);
        j += 3;
        if (!dst) continue;
        uint64_t count = 0;
        // The 64-bit counter lets a range end at 0xFFFFFFFF without wrapping, and the cap bounds
        // the work for a huge range. With <20> <22> <0041>, codes 0x20 to 0x22 become A, B and C.
        for (uint64_t code = clo; code <= chi && count < 65536; ++code, ++count) {
          auto t = decode_utf16_units(*dst);
          if (!t) break;
          map[static_cast<uint32_t>(code)] = std::move(*t);
          if (dst->empty()) continue;
          // Only the last unit is stepped, with no carry into the one before, so the range ends
          // here rather than wrap to zero.
          if (dst->back() == 0xFFFF) break;
          ++dst->back();
        }
      }
      continue;
    }
    ++j;
  }
  return map;
}

}  // namespace vellith::pdf
