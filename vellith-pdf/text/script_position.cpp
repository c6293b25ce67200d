#include "vellith-pdf/text/script_position.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "base/unicode_space.h"
#include "vellith-pdf/text/page_text.h"

namespace vellith::pdf {

namespace {

bool glyph_white(uint32_t c) { return base::is_unicode_space(c); }
bool pass_white(uint32_t c) { return glyph_white(c) || (c >= 0x1C && c <= 0x1F); }
bool alnum(uint32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool letter(uint32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool note_symbol(uint32_t c) {
  return c == '#' || c == '*' || c == 0xA7 || c == 0xB6 || c == 0x2016 || c == 0x2020 || c == 0x2021;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

std::vector<ScriptGlyph> page_script_glyphs(PdfDocument& doc, size_t index) {
  std::vector<ScriptGlyph> out;
  if (index >= doc.pages.size()) return out;
  ObjId page = doc.pages[index];
  PageRect box = page_box(doc.qpdf(), page);
  float W = box.x1 - box.x0, H = box.y1 - box.y0;
  int rot = page_rotation(doc.qpdf(), page);
  for (const TextGlyph& g : page_glyphs(doc, page)) {
    if (g.invisible || glyph_white(g.ch) || !g.has_origin || !std::isfinite(g.bbox[0])) continue;
    ScriptGlyph s;
    s.code_point = g.ch;
    s.x0 = g.bbox[0];
    s.y0 = g.bbox[1];
    s.x1 = g.bbox[2];
    s.y1 = g.bbox[3];
    s.baseline = g.origin_y;
    s.size = g.effective_size;
    s.upright = g.quad_ref == 0;
    switch (rot) {
      case 90:
        s.left = s.y0;
        s.top = s.x0;
        s.right = s.y1;
        s.bottom = s.x1;
        break;
      case 180:
        s.left = W - s.x1;
        s.top = s.y0;
        s.right = W - s.x0;
        s.bottom = s.y1;
        break;
      case 270:
        s.left = H - s.y1;
        s.top = W - s.x1;
        s.right = H - s.y0;
        s.bottom = W - s.x0;
        break;
      default:
        s.left = s.x0;
        s.top = H - s.y1;
        s.right = s.x1;
        s.bottom = H - s.y0;
    }
    out.push_back(s);
  }
  return out;
}

std::vector<uint8_t> script_position_pass(const std::vector<ScriptGlyph>& g) {
  std::vector<uint8_t> marks(g.size(), 0);
  // Lines.
  std::vector<std::vector<size_t>> lines;
  double line_max = 0;
  for (size_t i = 0; i < g.size(); ++i) {
    if (!g[i].upright || !(g[i].size > 0) || pass_white(g[i].code_point)) continue;
    if (!lines.empty() && !lines.back().empty()) {
      const ScriptGlyph& last = g[lines.back().back()];
      const ScriptGlyph& first = g[lines.back().front()];
      double X = std::max<double>(g[i].size, line_max);
      double db = std::fabs(g[i].baseline - last.baseline);
      bool fresh = g[i].x0 >= last.x0 ? db > 0.85 * X : (db > 0.85 * X || g[i].x0 <= first.x0 + 0.15 * X);
      if (!fresh) {
        lines.back().push_back(i);
        line_max = std::max<double>(line_max, g[i].size);
        continue;
      }
    }
    lines.push_back({i});
    line_max = g[i].size;
  }
  for (const auto& line : lines) {
    double biggest = 0;
    for (size_t i : line) biggest = std::max<double>(biggest, g[i].size);
    double tol = std::max(0.25, 0.04 * biggest);
    std::vector<size_t> by_base = line;
    std::stable_sort(by_base.begin(), by_base.end(), [&](size_t a, size_t b) { return g[a].baseline < g[b].baseline; });
    std::vector<std::vector<size_t>> levels;
    for (size_t i : by_base) {
      if (!levels.empty()) {
        std::vector<double> bs;
        for (size_t k : levels.back()) bs.push_back(g[k].baseline);
        if (std::fabs(g[i].baseline - median(bs)) <= tol) {
          levels.back().push_back(i);
          continue;
        }
      }
      levels.push_back({i});
    }
    if (levels.size() < 2) continue;
    std::vector<double> lsize(levels.size(), 0);
    double Z = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      for (size_t i : levels[l]) {
        if (alnum(g[i].code_point)) lsize[l] = std::max<double>(lsize[l], g[i].size);
      }
      Z = std::max(Z, lsize[l]);
    }
    if (Z == 0) continue;
    size_t ref = levels.size();
    size_t best_alnum = 0, best_count = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      if (lsize[l] < 0.9 * Z) continue;
      size_t na = 0;
      for (size_t i : levels[l]) na += alnum(g[i].code_point);
      if (ref == levels.size() || na > best_alnum || (na == best_alnum && levels[l].size() > best_count)) {
        ref = l;
        best_alnum = na;
        best_count = levels[l].size();
      }
    }
    std::vector<double> sizes, bases;
    for (size_t i : levels[ref]) {
      sizes.push_back(g[i].size);
      bases.push_back(g[i].baseline);
    }
    double S = median(sizes), rb = median(bases);
    std::vector<uint8_t> cand(line.size(), 0);
    for (size_t k = 0; k < line.size(); ++k) {
      const ScriptGlyph& x = g[line[k]];
      double d = x.baseline - rb;
      if (x.size <= 0.85 * S && std::fabs(d) >= std::max(0.05 * S, 0.4) && std::fabs(d) <= x.size)
        cand[k] = d > 0 ? 2 : 1;
    }
    size_t k = 0;
    while (k < line.size()) {
      if (!cand[k]) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < line.size() && cand[e] == cand[k]) ++e;
      double rx0 = 1e300, rx1 = -1e300;
      bool any_alnum = false, all_notes = true, all_letters = true;
      for (size_t q = k; q < e; ++q) {
        const ScriptGlyph& x = g[line[q]];
        rx0 = std::min<double>(rx0, x.x0);
        rx1 = std::max<double>(rx1, x.x1);
        any_alnum |= alnum(x.code_point);
        all_notes &= note_symbol(x.code_point);
        all_letters &= letter(x.code_point);
      }
      auto gap = [&](size_t n) { return std::max({rx0 - g[line[n]].x1, g[line[n]].x0 - rx1, 0.0}); };
      std::vector<size_t> nbs;
      if (k > 0) nbs.push_back(k - 1);
      if (e < line.size()) nbs.push_back(e);
      bool ok = false;
      for (size_t n : nbs) {
        if ((cand[n] && cand[n] != cand[k]) || (!cand[n] && gap(n) <= 0.6 * S)) ok = true;
      }
      if (ok && !any_alnum && !all_notes) ok = false;
      if (ok && nbs.size() == 2 && all_letters) {
        bool glued = true;
        for (size_t n : nbs) glued &= !cand[n] && letter(g[line[n]].code_point) && gap(n) < 0.15 * S;
        if (glued) ok = false;
      }
      if (ok) {
        for (size_t q = k; q < e; ++q) marks[line[q]] = cand[k];
      }
      k = e;
    }
  }
  return marks;
}

std::vector<std::pair<uint32_t, size_t>> script_match_keys(const std::vector<uint32_t>& chars) {
  std::vector<std::pair<uint32_t, size_t>> out;
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(st);
  for (size_t i = 0; i < chars.size(); ++i) {
    if (pass_white(chars[i])) continue;
    icu::UnicodeString n(static_cast<UChar32>(chars[i]));
    if (nfkc && U_SUCCESS(st)) {
      UErrorCode s2 = U_ZERO_ERROR;
      icu::UnicodeString t = nfkc->normalize(n, s2);
      if (U_SUCCESS(s2)) n = t;
    }
    for (int32_t k = 0; k < n.length(); k = n.moveIndex32(k, 1)) {
      auto c = static_cast<uint32_t>(n.char32At(k));
      if (pass_white(c)) continue;
      if ((c >= 0x2010 && c <= 0x2014) || c == 0x2212)
        c = '-';
      else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x2032)
        c = '\'';
      else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0x2033)
        c = '"';
      out.push_back({c, i});
    }
  }
  return out;
}

}  // namespace vellith::pdf
