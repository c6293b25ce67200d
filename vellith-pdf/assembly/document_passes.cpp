#include "vellith-pdf/assembly/document_passes.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include <unicode/uchar.h>

#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/text_blocks.h"
#include "vellith-pdf/text_layer.h"
#include "vellith/env.h"

namespace vellith::pdf::assembly {

namespace {

std::string normalised(std::string_view s) {
  std::string out;
  bool space = false;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c >= 0x80) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out += static_cast<char>(std::tolower(c));
    } else {
      space = true;
    }
  }
  return out;
}

std::string without_number(std::string_view s) {
  std::string_view n = heading_number(s);
  if (!n.empty()) {
    s.remove_prefix(n.size());
    while (!s.empty() && (s.front() == ' ' || s.front() == '.')) s.remove_prefix(1);
  }
  return normalised(s);
}

node::Heading* heading_of(DocNode& n) {
  if (auto* h = n.get<node::Heading>()) return h;
  if (auto* pl = n.get<node::Placed>(); pl && pl->inner.get()) return pl->inner->get<node::Heading>();
  return nullptr;
}

// (scheme, depth) of a heading number: 0 for numbers ("2", "2.1"), 1 for a
// capital letter ("A", "A.1") so that appendices rank below the numbered
// sections of the same depth only when nothing else places them.
std::optional<std::pair<int, int>> numbering_key(std::string_view text) {
  std::string_view n = heading_number(text);
  if (n.empty()) return std::nullopt;
  int depth = 1 + static_cast<int>(std::count(n.begin(), n.end(), '.'));
  bool letter = n[0] >= 'A' && n[0] <= 'Z';
  return std::pair{letter ? 1 : 0, depth};
}

}  // namespace

namespace {

struct HeadingPlace {
  uint64_t page = 0;
  bool has_box = false;
  float l = 0, t = 0, r = 0, b = 0;
};

// At least four letters, all of them capitals.
bool all_caps(std::string_view text) {
  size_t letters = 0;
  for (size_t at = 0; at < text.size();) {
    auto d = base::utf8::decode(text, at);
    at += d.length ? d.length : 1;
    if (!d.valid || !u_isUAlphabetic(UChar32(d.code_point))) continue;
    if (!u_isUUppercase(UChar32(d.code_point))) return false;
    ++letters;
  }
  return letters >= 4;
}

float median_of(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Font ranks: size tier, then heavier, then upright, then capitals; one rank per distinct key.
void font_levels(std::span<node::Heading* const> headings, std::span<const HeadingPlace> places,
                 const HeadingGlyphs& glyphs, const HeadingLevelOptions& options,
                 std::vector<std::optional<size_t>>& level) {
  struct Key {
    float size = 0;
    int weight = 0;
    bool italic = false, caps = false;
  };
  std::vector<std::optional<Key>> keys(headings.size());
  for (size_t i = 0; i < headings.size(); ++i) {
    const HeadingPlace& p = places[i];
    if (!p.has_box) continue;
    auto g = glyphs.find(p.page);
    if (g == glyphs.end()) continue;
    std::vector<float> sizes;
    size_t known = 0, italic = 0, by_weight[3] = {0, 0, 0};
    for (const auto& b : g->second) {
      if (!(p.r > b.left && b.right > p.l && p.b > b.top && b.bottom > p.t)) continue;
      sizes.push_back(b.font_size);
      if (!b.style_known) continue;
      ++known;
      ++by_weight[std::min<uint8_t>(b.weight_class, 2)];
      if (b.italic) ++italic;
    }
    if (sizes.empty()) continue;
    Key k;
    k.size = median_of(std::move(sizes));
    if (options.use_font_style) {
      k.weight = by_weight[2] >= std::max(by_weight[0], by_weight[1]) ? 2 : by_weight[1] >= by_weight[0] ? 1 : 0;
      k.italic = known > 0 && double(italic) / double(known) >= 0.6;
      k.caps = all_caps(unescape_markdown_text(headings[i]->text));
    }
    keys[i] = k;
  }
  std::vector<float> sizes;
  for (const auto& k : keys)
    if (k) sizes.push_back(k->size);
  if (sizes.empty()) return;
  std::sort(sizes.begin(), sizes.end(), std::greater<float>());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::map<float, int> tier;
  int t = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (k > 0 && sizes[k - 1] - sizes[k] > options.size_step_ratio * sizes[k - 1]) ++t;
    tier[sizes[k]] = t;
  }
  using Rank = std::tuple<int, int, bool, bool>;
  std::map<Rank, size_t> rank;
  for (const auto& k : keys)
    if (k) rank.emplace(Rank{tier[k->size], -k->weight, k->italic, !k->caps}, 0);
  size_t r = 0;
  for (auto& [key, v] : rank) v = ++r;
  for (size_t i = 0; i < headings.size(); ++i)
    if (!level[i] && keys[i])
      level[i] = rank[Rank{tier[keys[i]->size], -keys[i]->weight, keys[i]->italic, !keys[i]->caps}];
}

}  // namespace

std::vector<uint64_t> heading_pages(std::span<const DocNode> nodes) {
  std::vector<uint64_t> out;
  uint64_t page = 0;
  for (const auto& n : nodes) {
    if (auto* pi = n.get<node::PageInfo>()) page = pi->page_no;
    if (page == 0) continue;
    const auto* pl = n.get<node::Placed>();
    if (n.get<node::Heading>() || (pl && pl->inner.get() && pl->inner->get<node::Heading>())) out.push_back(page);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

HeadingGlyphs heading_page_glyphs(const std::string& pdf_bytes, const std::optional<std::string>& password,
                                  std::span<const uint64_t> pages) {
  HeadingGlyphs out;
  if (pages.empty()) return out;
  auto doc = open_pdf_document(pdf_bytes, password);
  if (!doc) return out;
  for (uint64_t p : pages) {
    if (p < 1 || p > doc->pages.size()) continue;
    PageText t = page_text_runs(*doc, doc->pages[p - 1]);
    std::vector<StyledGlyphBox> boxes;
    for (const auto& g : t.glyphs) {
      if (base::is_unicode_space(char32_t(g.ch)) || !std::isfinite(g.bbox[0])) continue;
      StyledGlyphBox b;
      b.left = g.bbox[0], b.right = g.bbox[2];
      b.top = t.height - g.bbox[3], b.bottom = t.height - g.bbox[1];
      // A turned glyph's size is the length of its upright side, not its box's height.
      const auto* q = t.glyphs.quad(g);
      b.font_size = q ? std::hypot((*q)[6] - (*q)[0], (*q)[7] - (*q)[1]) : g.bbox[3] - g.bbox[1];
      boxes.push_back(b);
    }
    if (!boxes.empty()) out[p] = std::move(boxes);
  }
  return out;
}

void build_heading_hierarchy(std::vector<DocNode>& nodes, std::span<const OutlineEntry> outline,
                             const HeadingLevelOptions& options, const HeadingGlyphs& glyphs) {
  std::vector<node::Heading*> headings;
  std::vector<HeadingPlace> places;
  HeadingPlace here;
  bool size_known = false;
  float here_height = 0;
  for (auto& n : nodes) {
    if (auto* pi = n.get<node::PageInfo>()) {
      here.page = pi->page_no;
      size_known = pi->width > 0 && pi->height > 0;
      here_height = pi->height;
    }
    auto* h = heading_of(n);
    if (!h) continue;
    headings.push_back(h);
    HeadingPlace p{here.page};
    if (auto* pl = n.get<node::Placed>(); pl && size_known) {
      p = {here.page, true, pl->l, pl->t, pl->r, pl->b};
      if (pl->coord_origin == 1) p.t = here_height - pl->t, p.b = here_height - pl->b, std::swap(p.t, p.b);
    }
    places.push_back(p);
  }
  if (headings.empty()) return;
  std::vector<std::optional<size_t>> level(headings.size());

  if (options.use_outline && !outline.empty()) {
    uint64_t top = UINT64_MAX;
    for (const auto& e : outline) top = std::min(top, e.depth);
    // Entry positions by their normalised title, with and without the number; each entry is
    // taken once and in order, so repeated titles ("Introduction" of two parts) go to the
    // headings in the order they come.
    std::unordered_map<std::string, std::vector<size_t>> by_full, by_bare;
    for (size_t k = 0; k < outline.size(); ++k) {
      by_full[normalised(outline[k].title)].push_back(k);
      if (std::string b = without_number(outline[k].title); !b.empty()) by_bare[b].push_back(k);
    }
    std::vector<bool> used(outline.size());
    size_t from = 0;
    auto first_free = [&](const std::unordered_map<std::string, std::vector<size_t>>& m, const std::string& key) {
      auto it = m.find(key);
      if (it == m.end()) return SIZE_MAX;
      auto k = std::lower_bound(it->second.begin(), it->second.end(), from);
      while (k != it->second.end() && used[*k]) ++k;
      return k == it->second.end() ? SIZE_MAX : *k;
    };
    for (size_t i = 0; i < headings.size(); ++i) {
      const std::string text = unescape_markdown_text(headings[i]->text);
      size_t k = first_free(by_full, normalised(text));
      if (std::string bare = without_number(text); !bare.empty()) k = std::min(k, first_free(by_bare, bare));
      if (k == SIZE_MAX) continue;
      used[k] = true;
      from = k + 1;
      level[i] = static_cast<size_t>(outline[k].depth - top) + 1;
    }
  }

  if (options.use_numbering) {
    std::vector<std::optional<std::pair<int, int>>> keys(headings.size());
    std::vector<std::pair<int, int>> distinct;
    for (size_t i = 0; i < headings.size(); ++i) {
      keys[i] = numbering_key(unescape_markdown_text(headings[i]->text));
      if (keys[i]) distinct.push_back(*keys[i]);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Letters and numbers of one depth are one level (appendix "A" beside
    // section "1").
    std::map<int, size_t> depth_rank;
    for (const auto& k : distinct) depth_rank.emplace(k.second, 0);
    size_t r = 0;
    for (auto& [d, v] : depth_rank) v = ++r;
    for (size_t i = 0; i < headings.size(); ++i)
      if (!level[i] && keys[i]) level[i] = depth_rank[keys[i]->second];
  }

  if (options.use_font_size && !glyphs.empty()) font_levels(headings, places, glyphs, options, level);

  const size_t m = options.max_level == 0 ? 1 : options.max_level;
  for (size_t i = 0; i < headings.size(); ++i)
    if (level[i]) headings[i]->level = static_cast<uint8_t>(std::min<size_t>({*level[i], m, 254}) + 1);
}

}  // namespace vellith::pdf::assembly
