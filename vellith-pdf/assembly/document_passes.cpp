/*
 * Works out the level of each heading in a finished node list and writes it back into the nodes.
 * Candidates are gathered with their node index, and up to three sources then fill one shared list
 * of levels: the outline, the numbering, the glyph sizes. Each source writes only slots still
 * empty, so their order is their priority. The glyph source needs a map prepared beforehand:
 * heading_pages names the pages and heading_page_glyphs reads their glyphs from the PDF. Nodes are
 * replaced in place and never inserted or removed, so the indices held by candidates stay good
 * throughout.
 */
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
#include "vellith-pdf/fonts/font_style.h"
#include "vellith-pdf/order/numbering_styles.h"
#include "vellith-pdf/order/outline_match.h"
#include "vellith-pdf/text_layer.h"
#include "vellith/env.h"

namespace vellith::pdf::assembly {

namespace {

// Finds the heading whether it stands bare or inside a Placed wrapper. The pointer leads into the
// node itself, so a level written through it changes the list; a wrapper with nothing inside gives
// null.
node::Heading* heading_of(DocNode& n) {
  if (auto* h = n.get<node::Heading>()) return h;
  if (auto* pl = n.get<node::Placed>(); pl && pl->inner.get()) return pl->inner->get<node::Heading>();
  return nullptr;
}

}  // namespace

namespace {

// At least four letters, all of them capitals.
bool all_caps(std::string_view text) {
  size_t letters = 0;
  for (size_t at = 0; at < text.size();) {
    auto d = base::utf8::decode(text, at);
    // A decode that reports length zero still moves one byte on, or the loop would never end.
    at += d.length ? d.length : 1;
    // Digits, signs and broken bytes are passed over, so "3.1 METHODS" counts as capitals. Letters
    // of a script without case are alphabetic but not upper case, so they make the answer false.
    // "FAQ" fails too, with three letters.
    if (!d.valid || !u_isUAlphabetic(UChar32(d.code_point))) continue;
    if (!u_isUUppercase(UChar32(d.code_point))) return false;
    ++letters;
  }
  return letters >= 4;
}

// Needs at least one value, since an empty list would be indexed out of range. An even count
// averages the middle two: 10, 12, 14, 20 gives 13. The copy is sorted, not the caller's list.
float median_of(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using LevelMap = std::vector<std::optional<size_t>>;

// Font ranks: size tier, then heavier, then upright, then capitals; one rank per distinct key.
void font_levels(std::span<const HeadingCandidate> cands, const HeadingGlyphs& glyphs,
                 const HeadingLevelOptions& options, LevelMap& level) {
  struct Key {
    float size = 0;
    int weight = 0;
    bool italic = false, caps = false;
  };
  // A slot stays empty for a candidate without a box, on a page without glyphs, or touched by no
  // glyph. Such a candidate gets no level from this source.
  std::vector<std::optional<Key>> keys(cands.size());
  for (size_t i = 0; i < cands.size(); ++i) {
    const HeadingCandidate& c = cands[i];
    if (!c.has_box) continue;
    auto g = glyphs.find(c.page);
    if (g == glyphs.end()) continue;
    std::vector<float> sizes;
    size_t known = 0, italic = 0, by_weight[3] = {0, 0, 0};
    for (const auto& b : g->second) {
      // Strict comparisons: a glyph that only shares an edge with the heading's box does not
      // count.
      if (!(c.right > b.left && b.right > c.left && c.bottom > b.top && b.bottom > c.top)) continue;
      sizes.push_back(b.font_size);
      // A glyph of unknown style still votes on the size, but not on weight or slant.
      if (!b.style_known) continue;
      ++known;
      ++by_weight[std::min<uint8_t>(b.weight_class, 2)];
      if (b.italic) ++italic;
    }
    if (sizes.empty()) continue;
    Key k;
    k.size = median_of(std::move(sizes));
    if (options.use_font_style) {
      // The class with the most glyphs wins and a tie goes to the heavier one: four regular and
      // four bold glyphs give 2.
      k.weight = by_weight[2] >= std::max(by_weight[0], by_weight[1]) ? 2 : by_weight[1] >= by_weight[0] ? 1 : 0;
      k.italic = known > 0 && double(italic) / double(known) >= 0.6;
      k.caps = all_caps(unescape_markdown_text(c.text));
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
    // Each size is compared with the next larger one, not with the top of its tier. At a ratio of
    // 0.05, sizes 20, 19.5 and 16 fall into tiers 0, 0 and 1, as 0.5 is within 1.0 but 3.5 is over
    // 0.975. A chain of small drops such as 20, 19.2, 18.5 therefore stays one tier.
    if (k > 0 && sizes[k - 1] - sizes[k] > options.size_step_ratio * sizes[k - 1]) ++t;
    tier[sizes[k]] = t;
  }
  using Rank = std::tuple<int, int, bool, bool>;
  std::map<Rank, size_t> rank;
  // The map sorts ascending, so weight is negated and capitals inverted to bring heavier and
  // all-capital headings first; upright comes before italic because false sorts before true.
  for (const auto& k : keys)
    if (k) rank.emplace(Rank{tier[k->size], -k->weight, k->italic, !k->caps}, 0);
  size_t r = 0;
  for (auto& [key, v] : rank) v = ++r;
  // Candidates that already have a level took part in the ranking above, but only empty slots are
  // filled here.
  for (size_t i = 0; i < cands.size(); ++i)
    if (!level[i] && keys[i])
      level[i] = rank[Rank{tier[keys[i]->size], -keys[i]->weight, keys[i]->italic, !keys[i]->caps}];
}

// Numbering ranks: (place of the style in the schemes, depth), ascending; "dotted" is placed as
// "arabic", a style the list lacks after every listed one. Placed headings take part in the
// ranking but keep their level.
void numbering_levels(std::span<const HeadingCandidate> cands, const HeadingLevelOptions& options, LevelMap& level) {
  const order::NumberingLexicon lexicon = order::numbering_lexicon(options.numbering_keywords, options.number_words);
  std::vector<std::string> texts;
  std::vector<order::NumberingInfo> infos;
  for (const auto& c : cands) {
    texts.push_back(unescape_markdown_text(c.text));
    infos.push_back(order::classify_numbering(texts.back(), lexicon));
  }
  // These two calls take the whole list, so they must wait until all candidates are classified.
  // Texts and infos run parallel to the candidates.
  order::resolve_ambiguous_numbering(infos);
  order::number_bare_sequences(texts, infos);
  static const std::vector<std::string> kDefaultSchemes = {"part",    "chapter", "division", "subdivision", "article",
                                                           "roman_u", "arabic",  "alpha_u",  "alpha_l",     "roman_l"};
  // A caller's list replaces the built-in one entirely. If it is empty, all styles share position
  // 0 and depth alone decides.
  const std::vector<std::string>& schemes = options.numbering_schemes ? *options.numbering_schemes : kDefaultSchemes;
  auto position = [&](const std::string& style) {
    const std::string& word = style == "dotted" ? std::string("arabic") : style;
    return size_t(std::find(schemes.begin(), schemes.end(), word) - schemes.begin());
  };
  using Key = std::pair<size_t, size_t>;
  std::vector<std::optional<Key>> keys(cands.size());
  std::map<Key, size_t> rank;
  for (size_t i = 0; i < cands.size(); ++i) {
    if (!infos[i].numbered) continue;
    keys[i] = Key{position(infos[i].style), infos[i].depth};
    rank.emplace(*keys[i], 0);
  }
  size_t r = 0;
  // Ranks count from 1 without gaps: the keys (1,1), (6,1) and (6,2) become levels 1, 2 and 3,
  // however far apart their styles stand in the schemes.
  for (auto& [k, v] : rank) v = ++r;
  for (size_t i = 0; i < cands.size(); ++i)
    if (!level[i] && keys[i]) level[i] = rank[*keys[i]];
}

// A list item the outline names as a section: a heading of its text, placed where it was.
void list_item_to_heading(std::vector<DocNode>& nodes, const HeadingCandidate& c) {
  const auto* li = nodes[c.node].get<node::ListItem>();
  if (!li) return;
  // Read before the node is overwritten below, because that assignment destroys the list item li
  // points to.
  const bool new_list = li->starts_new_list;
  // The level 2 is provisional; build_heading_hierarchy sets the outline's level on this node
  // afterwards.
  DocNode heading = node::Heading{c.text, 2};
  if (c.has_box) {
    node::Placed p;
    p.inner = std::move(heading);
    p.page_no = c.page;
    p.l = c.left, p.t = c.top, p.r = c.right, p.b = c.bottom;
    heading = std::move(p);
  }
  nodes[c.node] = std::move(heading);
  // The list has lost its first item, so the item after it takes over the mark that a new list
  // starts.
  if (new_list && c.node + 1 < nodes.size())
    if (auto* next = nodes[c.node + 1].get<node::ListItem>()) next->starts_new_list = true;
}

}  // namespace

std::vector<uint64_t> heading_pages(std::span<const DocNode> nodes) {
  std::vector<uint64_t> out;
  uint64_t page = 0;
  for (const auto& n : nodes) {
    if (auto* pi = n.get<node::PageInfo>()) page = pi->page_no;
    // Nodes ahead of the first page marker belong to no known page and are left out.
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
      // PDF coordinates grow upwards, the candidates' boxes downwards. On a page 800 high, a glyph
      // from 700 to 712 gets top 88 and bottom 100.
      b.top = t.height - g.bbox[3], b.bottom = t.height - g.bbox[1];
      // A turned glyph's size is the length of its upright side, not its box's height.
      const auto* q = t.glyphs.quad(g);
      b.font_size = q ? std::hypot((*q)[6] - (*q)[0], (*q)[7] - (*q)[1]) : g.bbox[3] - g.bbox[1];
      b.style_known = text_style_known(g.style);
      if (b.style_known) {
        const uint32_t w = text_style_weight(g.style);
        b.weight_class = w >= 700 ? 2 : w >= 500 ? 1 : 0;
        b.italic = text_style_italic(g.style);
      }
      boxes.push_back(b);
    }
    // A page without usable glyphs gets no entry, so an empty map means there is nothing to rank
    // by and the font source is skipped.
    if (!boxes.empty()) out[p] = std::move(boxes);
  }
  return out;
}

std::vector<HeadingCandidate> collect_heading_candidates(std::span<const DocNode> nodes, bool include_list_items) {
  std::vector<HeadingCandidate> out;
  uint64_t page = 0;
  float width = 0, height = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const DocNode& n = nodes[i];
    if (const auto* pi = n.get<node::PageInfo>()) {
      page = pi->page_no;
      width = pi->width, height = pi->height;
      continue;
    }
    const bool size_known = width > 0 && height > 0;
    HeadingCandidate c;
    c.node = i;
    c.page = page;
    if (const auto* h = n.get<node::Heading>()) {
      c.text = h->text;
    } else if (const auto* pl = n.get<node::Placed>()) {
      const auto* h = pl->inner.get() ? pl->inner->get<node::Heading>() : nullptr;
      if (!h) continue;
      c.text = h->text;
      // Without a page size a box could be neither flipped nor scaled, so the candidate goes
      // without one and gets no level from its glyphs.
      if (size_known) {
        c.has_box = true;
        c.left = pl->l, c.right = pl->r, c.top = pl->t, c.bottom = pl->b;
        if (pl->coord_origin == 1) c.top = height - pl->t, c.bottom = height - pl->b;
        if (c.top > c.bottom) std::swap(c.top, c.bottom);
      }
    } else if (const auto* li = n.get<node::ListItem>(); li && include_list_items) {
      c.text = li->enumerated ? std::to_string(li->number) + ". " + li->text : li->text;
      c.from_list_item = true;
      if (li->position.has_box() && size_known) {
        const PackedBox b = li->position.box;
        // The packed box holds four 16-bit fields, left, top, right and bottom from the low end,
        // in 1/512 of the page's side: 256 on a page 600 wide is 300.
        auto part = [&](int shift) { return float((b >> shift) & 0xFFFF) / 512.0f; };
        c.has_box = true;
        c.left = part(0) * width, c.top = part(16) * height, c.right = part(32) * width, c.bottom = part(48) * height;
      }
    } else {
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

void build_heading_hierarchy(std::vector<DocNode>& nodes, std::span<const OutlineEntry> outline,
                             const HeadingLevelOptions& options, const HeadingGlyphs& glyphs) {
  // Outline levels by node: list items the outline names become headings first.
  std::unordered_map<size_t, size_t> outline_level;
  if (options.use_outline && !outline.empty()) {
    const auto cands = collect_heading_candidates(nodes, true);
    const order::NumberingLexicon lexicon = order::numbering_lexicon(options.numbering_keywords, options.number_words);
    std::vector<order::OutlineCandidate> match;
    for (const auto& c : cands)
      match.push_back({unescape_markdown_text(c.text), c.page, c.has_box ? std::optional<float>(c.top) : std::nullopt});
    const auto levels = order::match_outline_levels(match, outline, lexicon, options.outline_match);
    for (size_t k = 0; k < cands.size(); ++k) {
      if (!levels[k]) continue;
      if (cands[k].from_list_item) list_item_to_heading(nodes, cands[k]);
      outline_level[cands[k].node] = *levels[k];
    }
  }
  // Gathered again because list items may have become headings above; their node indices are
  // unchanged, so the outline levels still find them.
  const auto cands = collect_heading_candidates(nodes, false);
  if (cands.empty()) return;
  LevelMap level(cands.size());
  for (size_t i = 0; i < cands.size(); ++i)
    if (auto it = outline_level.find(cands[i].node); it != outline_level.end()) level[i] = it->second;
  if (options.use_numbering) numbering_levels(cands, options, level);
  if (options.use_font_size && !glyphs.empty()) font_levels(cands, glyphs, options, level);

  const size_t m = options.max_level == 0 ? 1 : options.max_level;
  for (size_t i = 0; i < cands.size(); ++i)
    if (level[i])
      if (node::Heading* h = heading_of(nodes[cands[i].node]))
        h->level = static_cast<uint8_t>(std::min<size_t>({*level[i], m, 254}) + 1);
}

}  // namespace vellith::pdf::assembly
