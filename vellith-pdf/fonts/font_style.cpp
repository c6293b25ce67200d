#include "vellith-pdf/fonts/font_style.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "vellith-pdf/fonts/glyph_names.h"

namespace vellith::pdf {

namespace {
#include "vellith-pdf/data/std_metrics.inc"

std::string lower_unicode(std::string_view s) {
  std::string o;
  size_t p = 0;
  while (p < s.size()) append_utf8(o, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(next_utf8(s, p)))));
  return o;
}

bool contains(const std::string& s, std::string_view w) { return s.find(w) != std::string::npos; }

}  // namespace

FontStyle font_style(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) return 400;
  if (name.size() >= 8 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.remove_prefix(7);
  int weight = -1;
  bool italic = false;
  auto is_sep = [](char c) { return c == ',' || c == '-' || c == ' ' || c == '+' || c == '_'; };
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_sep(name[i])) ++i;
    size_t b = i;
    while (i < name.size() && !is_sep(name[i])) ++i;
    if (i == b) continue;
    std::string_view tok = name.substr(b, i - b);
    std::string low = lower_unicode(tok);
    if (low == "b" || low == "bd") {
      weight = 700;
      continue;
    }
    if (low == "bi" || low == "bdit") {
      weight = 700;
      italic = true;
      continue;
    }
    if (low == "i" || low == "it" || low == "ita" || low == "obl") {
      italic = true;
      continue;
    }
    if (low == "lt") {
      weight = 300;
      continue;
    }
    if (low == "md") {
      weight = 500;
      continue;
    }
    if (low == "rg" || low == "reg" || low == "rom") {
      weight = 400;
      continue;
    }
    if (low == "sb") {
      weight = 600;
      continue;
    }
    if (low == "blk") {
      weight = 900;
      continue;
    }
    // Split into words by letter case.
    std::vector<uint32_t> cps;
    size_t p = 0;
    while (p < tok.size()) cps.push_back(next_utf8(tok, p));
    auto is_up = [](uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0x80 && u_isupper(static_cast<UChar32>(c))); };
    auto is_lo = [](uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0x80 && u_islower(static_cast<UChar32>(c))); };
    std::vector<std::string> words;
    size_t k = 0;
    auto word_of = [&](size_t from, size_t to) {
      std::string w;
      for (size_t q = from; q < to; ++q) append_utf8(w, static_cast<uint32_t>(u_tolower(static_cast<UChar32>(cps[q]))));
      return w;
    };
    while (k < cps.size()) {
      uint32_t c = cps[k];
      if (c >= '0' && c <= '9') {
        size_t s = k;
        while (k < cps.size() && cps[k] >= '0' && cps[k] <= '9') ++k;
        words.push_back(word_of(s, k));
      } else if (is_up(c)) {
        size_t s = k;
        while (k < cps.size() && is_up(cps[k])) ++k;
        if (k < cps.size() && is_lo(cps[k])) {
          if (k - s >= 2) {
            words.push_back(word_of(s, k - 1));
            s = k - 1;
          }
          while (k < cps.size() && is_lo(cps[k])) ++k;
          words.push_back(word_of(s, k));
        } else {
          words.push_back(word_of(s, k));
        }
      } else if (is_lo(c)) {
        size_t s = k;
        while (k < cps.size() && is_lo(cps[k])) ++k;
        words.push_back(word_of(s, k));
      } else {
        ++k;
      }
    }
    for (size_t w = 0; w < words.size();) {
      const std::string& cur = words[w];
      if (w + 1 < words.size()) {
        const std::string& nx = words[w + 1];
        int pw = -1;
        bool xeu = cur == "x" || cur == "extra" || cur == "ultra";
        bool sd = cur == "semi" || cur == "demi";
        if (xeu && nx == "bold")
          pw = 800;
        else if (sd && nx == "bold")
          pw = 600;
        else if (xeu && nx == "light")
          pw = 200;
        else if (sd && nx == "light")
          pw = 350;
        else if ((cur == "extra" || cur == "ultra") && nx == "black")
          pw = 900;
        if (pw >= 0) {
          weight = pw;
          w += 2;
          continue;
        }
      }
      if (cur == "thin" || cur == "hairline")
        weight = 100;
      else if (cur == "extralight" || cur == "ultralight")
        weight = 200;
      else if (cur == "light")
        weight = 300;
      else if (cur == "book" || cur == "plain" || cur == "roman" || cur == "normal" || cur == "regular")
        weight = 400;
      else if (cur == "medium")
        weight = 500;
      else if (cur == "semi" || cur == "demi" || cur == "semibold" || cur == "demibold")
        weight = 600;
      else if (cur == "bold")
        weight = 700;
      else if (cur == "extrabold" || cur == "ultrabold")
        weight = 800;
      else if (cur == "black" || cur == "heavy" || cur == "ultra" || cur == "fat" || cur == "poster")
        weight = 900;
      else if (cur == "ital" || cur == "italic" || cur == "kursiv" || cur == "oblique" || cur == "slanted" ||
               cur == "inclined")
        italic = true;
      ++w;
    }
  }
  if (weight < 0 && !italic) return 400;
  uint32_t w = weight < 0 ? 400 : static_cast<uint32_t>(weight);
  return w | (italic ? 1u << 16 : 0) | (1u << 24);
}

std::optional<double> StandardWidths::width_of(uint32_t cp) const {
  if (fixed) return fixed;
  auto it = std::lower_bound(table.begin(), table.end(), cp, [](const CodeWidth& e, uint32_t c) { return e.code < c; });
  if (it != table.end() && it->code == cp) return static_cast<double>(it->width);
  return std::nullopt;
}

StandardWidths standard_font_widths(std::string_view name) {
  if (!valid_utf8(name)) return {};
  std::string low = base::ascii_lower(name);
  size_t cut = low.find_first_of(",-");
  std::string family = low.substr(0, cut);
  std::string style = cut == std::string::npos ? std::string() : low.substr(cut + 1);
  bool bold = contains(style, "bold");
  bool italic = contains(style, "italic") || contains(style, "oblique");
  auto ends = [&](std::string_view suf) {
    return family.size() >= suf.size() && family.compare(family.size() - suf.size(), suf.size(), suf) == 0;
  };
  if (family.size() >= 4 && ends("psmt"))
    family.resize(family.size() - 4);
  else if (family.size() >= 2 && (ends("mt") || ends("ps")))
    family.resize(family.size() - 2);
  StandardWidths w;
  if (family == "arial" || family == "helvetica") {
    w.table = bold ? std::span<const CodeWidth>(kHelveticaBold) : std::span<const CodeWidth>(kHelvetica);
  } else if (family == "times" || family == "timesnewroman") {
    if (bold && italic)
      w.table = kTimesBoldItalic;
    else if (bold)
      w.table = kTimesBold;
    else if (italic)
      w.table = kTimesItalic;
    else
      w.table = kTimesRoman;
  } else if (family == "courier" || family == "couriernew") {
    w.fixed = 600;
  }
  return w;
}

TextStyle text_style(FontStyle named, const DescriptorStyle& d) {
  const bool known = style_named(named) || d.present();
  if (!known) return 0;
  uint32_t weight = style_weight(named);
  if (weight == 400) {
    if (d.font_weight && std::isfinite(*d.font_weight) && *d.font_weight >= 1 && *d.font_weight <= 1000)
      weight = static_cast<uint32_t>(std::lround(std::clamp(*d.font_weight, 100.0, 900.0)));
    else if (d.flags && (*d.flags & 0x40000))
      weight = 700;
  }
  weight = std::clamp<uint32_t>(weight, 100, 900);
  // Upright faces write 0; a degree or more is a slant, not rounding noise.
  bool italic = style_italic(named) || (d.flags && (*d.flags & 0x40)) ||
                (d.italic_angle && std::isfinite(*d.italic_angle) && std::fabs(*d.italic_angle) >= 1);
  return static_cast<TextStyle>(weight | (italic ? 1u << 10 : 0u) | (1u << 11));
}

uint32_t font_style_flags(std::string_view name, bool flags_present, uint32_t flags, std::optional<bool> serif_hint) {
  std::string n = base::ascii_lower(name);
  bool bold = contains(n, "bold") || contains(n, "black") || contains(n, "heavy");
  if (!bold && flags_present) bold = flags & 0x40000;
  bool italic = contains(n, "italic") || contains(n, "oblique");
  if (!italic && flags_present) italic = flags & 0x40;
  uint32_t cls;
  if (contains(n, "symbol"))
    cls = 3;
  else if (contains(n, "dingbat") || contains(n, "wingding"))
    cls = 4;
  else if (contains(n, "courier") || contains(n, "mono") || contains(n, "consolas") || contains(n, "menlo"))
    cls = 2;
  else if (flags_present && (flags & 1) && !contains(n, "arial"))
    cls = 2;
  else if (contains(n, "times") || contains(n, "georgia") || contains(n, "garamond") || contains(n, "book") ||
           contains(n, "palatino") || contains(n, "century") || contains(n, "cambria") || contains(n, "minion") ||
           contains(n, "nimbusrom") || contains(n, "roman"))
    cls = 1;
  else if (contains(n, "serif") && !contains(n, "sans"))
    cls = 1;
  else if ((n.size() >= 3 && n.compare(0, 3, "cmr") == 0) || n.compare(0, 4, "cmbx") == 0 ||
           n.compare(0, 4, "cmti") == 0)
    cls = 1;
  else if (contains(n, "arial") || contains(n, "helvetica") || contains(n, "verdana") || contains(n, "calibri") ||
           contains(n, "sans") || contains(n, "tahoma") || contains(n, "segoe"))
    cls = 0;
  else if (serif_hint && *serif_hint)
    cls = 1;
  else
    cls = (flags_present && (flags & 2)) ? 1 : 0;
  return (bold ? 1u : 0u) | (italic ? 1u << 8 : 0u) | (cls << 16);
}

}  // namespace vellith::pdf
