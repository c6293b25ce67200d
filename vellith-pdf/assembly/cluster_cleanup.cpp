/*
 * Removes duplicate and misread layout clusters by comparing labels, box overlap and confidence.
 * Two techniques recur: grouping, where strongly overlapping boxes are joined transitively and one
 * keeper is chosen per group, and suppression, where clusters are visited from the most confident
 * down and dropped if they overlap one already kept. A further pair of passes corrects labels,
 * turning certain wide footers into text and pictures that are really blocks of text into text
 * clusters. The passes share no state beyond the cluster list, but several change its length or
 * order, so indices into it do not survive them.
 */
#include "vellith-pdf/assembly/cluster_cleanup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "base/unicode_space.h"

namespace vellith::pdf::assembly {

namespace {

// Lower bound for areas and unions used as divisors, so that an empty box cannot cause a division
// by zero.
constexpr float kEps = std::numeric_limits<float>::epsilon();

float side(float v) { return v > 0 ? v : 0; }
float area(const LayoutCluster& c) { return std::max(side(c.right - c.left) * side(c.bottom - c.top), kEps); }
float overlap(const LayoutCluster& a, const LayoutCluster& b) {
  return side(std::min(a.right, b.right) - std::max(a.left, b.left)) *
         side(std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
}
// Total order on floats by their bits, with negatives flipped; NaN confidences or coordinates then
// still sort consistently, as stable_sort requires.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

struct Rules {
  float ratio, margin;
  bool text;  // the text-cluster exceptions apply
};

// Whether o knocks m out: m may be at most ratio times as large as o, and o must lead by more than
// margin in confidence. With the picture rules, a box of area 300 is not beaten by one of area 100
// however confident, because 3 > 2.
bool beats(const LayoutCluster& o, const LayoutCluster& m, const Rules& rules) {
  const float r = area(m) / area(o);
  if (!(r <= rules.ratio && o.confidence - m.confidence > rules.margin)) return false;
  if (rules.text) {
    // A code block is not beaten by a cluster lying mostly inside it, nor a list item by a text
    // cluster of nearly the same size, so the more specific label survives.
    if (m.label == "code" && overlap(o, m) / area(o) > 0.8f) return false;
    if (m.label == "list_item" && o.label == "text" && std::fabs(r - 1) < 0.2f) return false;
  }
  return true;
}

size_t keeper(const std::vector<LayoutCluster>& c, const std::vector<size_t>& group, const Rules& rules) {
  std::optional<size_t> cand;
  for (size_t m : group) {
    bool out = false;
    for (size_t o : group)
      if (o != m && beats(c[o], c[m], rules)) out = true;
    if (out) continue;
    // Among the members nobody beats, a larger one takes over unless the current choice leads it
    // by more than the margin.
    if (!cand || (area(c[m]) > area(c[*cand]) && c[*cand].confidence - c[m].confidence <= rules.margin)) cand = m;
  }
  if (cand) return *cand;
  size_t best = group.front();
  for (size_t m : group)
    if (total_key(c[m].confidence) >= total_key(c[best].confidence)) best = m;
  return best;
}

// Works on the clusters the predicate accepts; the others pass through untouched and the order of
// the survivors is kept. Note the two index spaces: parent and groups are indexed by position in
// members, while the groups' contents and gone refer to positions in c.
void dedupe(std::vector<LayoutCluster>& c, bool (*member)(const LayoutCluster&), const Rules& rules) {
  std::vector<size_t> members;
  for (size_t i = 0; i < c.size(); ++i)
    if (member(c[i])) members.push_back(i);
  if (members.size() < 2) return;
  std::vector<size_t> parent(members.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](size_t x) {
    size_t r = x;
    while (parent[r] != r) r = parent[r];
    // Second pass points every node on the way straight at the root, which keeps later lookups
    // short.
    while (parent[x] != r) {
      size_t next = parent[x];
      parent[x] = r;
      x = next;
    }
    return r;
  };
  for (size_t a = 0; a < members.size(); ++a) {
    for (size_t b = a + 1; b < members.size(); ++b) {
      const auto &A = c[members[a]], &B = c[members[b]];
      float I = overlap(A, B), aa = area(A), ab = area(B);
      float uni = std::max(aa + ab - I, kEps);
      // Joining is transitive: if A overlaps B and B overlaps C, all three form one group and only
      // one survives, even when A and C barely touch.
      if (I / ab > 0.8f || I / aa > 0.8f || I / uni > 0.8f) parent[root(a)] = root(b);
    }
  }
  std::vector<std::vector<size_t>> groups(members.size());
  for (size_t k = 0; k < members.size(); ++k) groups[root(k)].push_back(members[k]);
  std::vector<bool> gone(c.size());
  std::vector<std::pair<size_t, LayoutCluster>> widened;
  for (const auto& g : groups) {
    if (g.size() < 2) continue;
    size_t keep = keeper(c, g, rules);
    LayoutCluster u = c[keep];
    for (size_t m : g) {
      if (m != keep) gone[m] = true;
      u.left = std::min(u.left, c[m].left), u.top = std::min(u.top, c[m].top);
      u.right = std::max(u.right, c[m].right), u.bottom = std::max(u.bottom, c[m].bottom);
    }
    // With the text rules the keeper's box grows to span the whole group, so no text covered by a
    // dropped member falls outside; it keeps its own label and confidence. Pictures keep the
    // keeper's box as it was.
    if (rules.text) widened.push_back({keep, u});
  }
  for (auto& [i, u] : widened) c[i] = u;
  size_t k = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (gone[i]) continue;
    // A cluster already in its place is left alone: moving it onto itself would empty its label.
    if (k != i) c[k] = std::move(c[i]);
    ++k;
  }
  c.resize(k);
}

bool x_overlap(const LayoutCluster& a, const LayoutCluster& b) {
  return std::min(a.right, b.right) > std::max(a.left, b.left);
}

}  // namespace

void dedupe_picture_clusters(std::vector<LayoutCluster>& clusters) {
  dedupe(clusters, [](const LayoutCluster& c) { return c.label == "picture"; }, {2.0f, 0.3f, false});
}

void dedupe_text_clusters(std::vector<LayoutCluster>& clusters) {
  dedupe(clusters, [](const LayoutCluster& c) { return c.label != "picture" && !is_region_label(c.label); },
         {1.3f, 0.05f, true});
}

// A footer at least 0.4 of the page wide that closely follows a section header, with nothing else
// there, is taken for that section's body text. Labels change in place, so a footer already turned
// into text can block a later one under the same header.
void relabel_wide_page_footers(std::vector<LayoutCluster>& c, float page_width) {
  for (size_t f = 0; f < c.size(); ++f) {
    const LayoutCluster& F = c[f];
    if (F.label != "page_footer" || !(F.right - F.left >= 0.4f * page_width)) continue;
    const float h = std::max(F.bottom - F.top, 1.0f), centre = F.top + 0.5f * h;
    std::optional<size_t> header;
    for (size_t k = 0; k < c.size(); ++k) {
      // The header may reach into the footer's upper half, but not past its centre; of several,
      // the lowest is used.
      if (k == f || c[k].label != "section_header" || !(c[k].bottom <= centre) || !x_overlap(c[k], F)) continue;
      if (!header || c[k].bottom > c[*header].bottom) header = k;
    }
    if (!header) continue;
    const LayoutCluster& S = c[*header];
    // For a footer 10 high, a gap of 20 passes and one of 30 does not.
    if (F.top - S.bottom > 2.5f * h) continue;
    bool blocked = false;
    for (size_t k = 0; k < c.size() && !blocked; ++k) {
      if (k == f || k == *header || c[k].label == "page_footer" || c[k].label == "page_header") continue;
      // There is no lower limit, so a cluster below the footer blocks the change just as one in
      // between does. The half height of slack also catches clusters that begin slightly above the
      // header's bottom edge.
      if (c[k].top >= S.bottom - 0.5f * h && (x_overlap(c[k], S) || x_overlap(c[k], F))) blocked = true;
    }
    if (!blocked) c[f].label = "text";
  }
}

namespace {

float box_area(float l, float t, float r, float b) { return side(r - l) * side(b - t); }
float inter_area(float l, float t, float r, float b, const LayoutCluster& c) {
  return side(std::min(r, c.right) - std::max(l, c.left)) * side(std::min(b, c.bottom) - std::max(t, c.top));
}
// The element at n / 2 of the values in ascending total order.
float median_value(std::vector<float> v) {
  // The list must not be empty. For an even count this gives the upper of the two middle values: 3
  // for 1, 2, 3, 4.
  std::stable_sort(v.begin(), v.end(), [](float a, float b) { return total_key(a) < total_key(b); });
  return v[v.size() / 2];
}

struct Row {
  float top, bottom, left, right;
};

// Only clusters already labelled "caption" count, from anywhere on the page: one that shares some
// width with the picture and lies at most 25 above or below it.
bool captioned(const LayoutCluster& p, std::span<const LayoutCluster> all) {
  for (const auto& c : all) {
    if (c.label != "caption" || !x_overlap(c, p)) continue;
    if (c.top >= p.bottom) {
      if (c.top - p.bottom <= 25) return true;
    } else if (p.top >= c.bottom && p.top - c.bottom <= 25) {
      return true;
    }
  }
  return false;
}

// The text blocks a picture holds, or none when it is not a block of text.
std::optional<std::vector<LayoutCluster>> text_blocks_of(const LayoutCluster& pic, std::span<const TextCell> cells) {
  std::vector<Row> rows;
  float covered = 0;
  for (const auto& cell : cells) {
    if (base::trim_unicode_space(cell.text).empty()) continue;
    const float own = std::max(box_area(cell.left, cell.top, cell.right, cell.bottom), 1.0f);
    // A cell belongs to the picture when more than half of its own area lies inside.
    if (!(inter_area(cell.left, cell.top, cell.right, cell.bottom, pic) / own > 0.5f)) continue;
    covered += box_area(cell.left, cell.top, cell.right, cell.bottom);
    const float top = std::min(cell.top, cell.bottom), bottom = std::max(cell.top, cell.bottom);
    bool joined = false;
    for (auto& r : rows) {
      const float ov = std::min(r.bottom, bottom) - std::max(r.top, top);
      // A cell joins the first row it overlaps by more than half the smaller of the two heights,
      // so words of slightly different size on one line still share a row.
      if (ov > 0.5f * std::max(std::min(r.bottom - r.top, bottom - top), 1.0f)) {
        r.top = std::min(r.top, top), r.bottom = std::max(r.bottom, bottom);
        r.left = std::min(r.left, cell.left), r.right = std::max(r.right, cell.right);
        joined = true;
        break;
      }
    }
    if (!joined) rows.push_back({top, bottom, cell.left, cell.right});
  }
  // Four tests must hold: at least three rows, text covering a fifth of the picture, row heights
  // that mostly agree, and rows typically spanning 45% of its width. Diagrams and charts with
  // scattered labels tend to fail the last ones.
  if (rows.size() < 3) return std::nullopt;
  const float pic_area = std::max(area(pic), 1.0f);
  if (!(covered / pic_area >= 0.2f)) return std::nullopt;
  std::vector<float> heights, widths;
  for (const auto& r : rows) heights.push_back(r.bottom - r.top), widths.push_back(r.right - r.left);
  const float H = std::max(median_value(heights), 1.0f);
  std::vector<float> spread;
  for (float h : heights) spread.push_back(std::fabs(h - H));
  if (!(median_value(spread) <= 0.35f * H)) return std::nullopt;
  if (!(median_value(widths) >= 0.45f * std::max(pic.right - pic.left, 1.0f))) return std::nullopt;

  // Rows were collected in cell order; gaps and blocks below need them from top to bottom.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return total_key(a.top) < total_key(b.top); });
  std::vector<float> gaps;
  for (size_t k = 0; k + 1 < rows.size(); ++k) gaps.push_back(std::max(rows[k + 1].top - rows[k].bottom, 0.0f));
  // A gap above this limit starts a new block. Rows 10 high with gaps 2, 2, 12, 2 have a median
  // gap of 2, so the limit is max(3.6, 7.5) = 7.5 and only the 12 splits. The height term stops
  // tightly set lines from being torn apart by tiny differences.
  const float limit = std::max(1.8f * median_value(gaps), 0.75f * std::max(median_value(heights), 1.0f));
  std::vector<LayoutCluster> out;
  LayoutCluster block{"text", pic.confidence, rows[0].left, rows[0].top, rows[0].right, rows[0].bottom};
  for (size_t k = 1; k < rows.size(); ++k) {
    const Row& r = rows[k];
    if (r.top - block.bottom <= limit) {
      block.left = std::min(block.left, r.left), block.right = std::max(block.right, r.right);
      block.bottom = std::max(block.bottom, r.bottom);
      continue;
    }
    out.push_back(block);
    block = {"text", pic.confidence, r.left, r.top, r.right, r.bottom};
  }
  out.push_back(block);
  return out;
}

// Whether more than `share` of a box (its area taken as at least 1) lies inside `outer`.
bool mostly_inside(const LayoutCluster& c, const LayoutCluster& outer, float share) {
  return inter_area(c.left, c.top, c.right, c.bottom, outer) /
             std::max(box_area(c.left, c.top, c.right, c.bottom), 1.0f) >
         share;
}

}  // namespace

// A picture with a caption is always kept; others are replaced when they read as text. The new
// blocks are appended at the end rather than put in the picture's place, so the list is not in
// reading order afterwards.
void text_pictures_to_clusters(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells) {
  std::vector<bool> has_caption(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i)
    has_caption[i] = clusters[i].label == "picture" && captioned(clusters[i], clusters);
  std::vector<LayoutCluster> kept, made, replaced;
  for (size_t i = 0; i < clusters.size(); ++i) {
    const LayoutCluster& c = clusters[i];
    if (c.label != "picture" || has_caption[i]) {
      kept.push_back(c);
      continue;
    }
    auto blocks = text_blocks_of(c, cells);
    if (!blocks) {
      kept.push_back(c);
      continue;
    }
    made.insert(made.end(), blocks->begin(), blocks->end());
    replaced.push_back(c);
  }
  if (!replaced.empty()) {
    // The new blocks cover the same text, so clusters more than half inside a replaced picture
    // would repeat it.
    std::erase_if(kept, [&](const LayoutCluster& c) {
      if (c.label == "picture" || is_region_label(c.label)) return false;
      for (const auto& r : replaced)
        if (mostly_inside(c, r, 0.5f)) return true;
      return false;
    });
  }
  // Runs after the removal above on purpose: a table that went away with its picture must not also
  // take the new blocks with it, or that text would be lost. Blocks inside a surviving table are
  // dropped, as the table holds their text.
  std::erase_if(made, [&](const LayoutCluster& m) {
    for (const auto& k : kept)
      if ((k.label == "table" || k.label == "document_index") && mostly_inside(m, k, 0.8f)) return true;
    return false;
  });
  kept.insert(kept.end(), made.begin(), made.end());
  clusters = std::move(kept);
}

namespace {

float clamped_area(const LayoutCluster& c, float floor) {
  return std::max(side(c.right - c.left) * side(c.bottom - c.top), floor);
}

bool strong_overlap(const LayoutCluster& a, const LayoutCluster& b) {
  const float inter = overlap(a, b), A = clamped_area(a, kEps), B = clamped_area(b, kEps);
  const float U = std::max(A + B - inter, kEps);
  return inter / A > 0.8f || inter / B > 0.8f || inter / U > 0.8f;
}

// Groups of strongly overlapping clusters keep one each: the largest of those no member outvotes
// (0.2 more confident while at least half its size).
std::vector<LayoutCluster> keep_group_keepers(std::vector<LayoutCluster> c) {
  if (c.size() < 2) return c;
  std::vector<size_t> parent(c.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t j = i + 1; j < c.size(); ++j)
      if (strong_overlap(c[i], c[j])) parent[root(i)] = root(j);
  std::vector<std::vector<size_t>> groups(c.size());
  for (size_t i = 0; i < c.size(); ++i) groups[root(i)].push_back(i);
  std::vector<bool> gone(c.size());
  for (const auto& g : groups) {
    if (g.size() < 2) continue;
    std::optional<size_t> keep;
    for (size_t m : g) {
      bool outvoted = false;
      // A cluster of area 200 is outvoted by one of area 100 that is 0.25 more confident; at area
      // 201 it is not.
      for (size_t o : g)
        if (o != m && clamped_area(c[m], kEps) <= 2 * clamped_area(c[o], kEps) &&
            c[o].confidence - c[m].confidence > 0.2f)
          outvoted = true;
      if (outvoted) continue;
      if (!keep ||
          (clamped_area(c[m], kEps) > clamped_area(c[*keep], kEps) && c[*keep].confidence - c[m].confidence <= 0.2f))
        keep = m;
    }
    if (!keep) {
      keep = g.front();
      for (size_t m : g)
        if (total_key(c[m].confidence) >= total_key(c[*keep].confidence)) keep = m;
    }
    for (size_t m : g)
      if (m != *keep) gone[m] = true;
  }
  std::vector<LayoutCluster> out;
  for (size_t i = 0; i < c.size(); ++i)
    if (!gone[i]) out.push_back(std::move(c[i]));
  return out;
}

bool form_family(const std::string& l) { return l == "form" || l == "key_value_region"; }
bool table_family(const std::string& l) { return l == "table" || l == "document_index"; }

}  // namespace

// Returns the survivors by falling confidence, with ties in input order. The test is one-sided: a
// box of area 100 inside a more confident one of 1000 goes, but if the small box is the more
// confident, the large one stays, since only 0.1 of it is covered.
std::vector<LayoutCluster> suppress_overlapping_clusters(std::vector<LayoutCluster> list) {
  std::stable_sort(list.begin(), list.end(), [](const LayoutCluster& a, const LayoutCluster& b) {
    return total_key(a.confidence) > total_key(b.confidence);
  });
  std::vector<LayoutCluster> kept;
  for (auto& x : list) {
    const float ax = clamped_area(x, 1.0f);
    bool dropped = false;
    for (const auto& k : kept) {
      const float inter = overlap(x, k), ak = clamped_area(k, 1.0f);
      if (inter / ax > 0.7f || inter / (ak + ax - inter) > 0.5f) {
        dropped = true;
        break;
      }
    }
    if (!dropped) kept.push_back(std::move(x));
  }
  return kept;
}

// Only reports, leaving the list alone: the result holds the sources that nearly coincide with a
// reference and do not lead it by at least 0.1 in confidence. Sources and references must not
// share an index, because a cluster compared with itself would count as its own duplicate.
std::vector<size_t> drop_duplicate_clusters(std::span<const LayoutCluster> list, std::span<const size_t> sources,
                                            std::span<const size_t> references) {
  std::vector<size_t> out;
  for (size_t s : sources) {
    for (size_t r : references) {
      const LayoutCluster &S = list[s], &R = list[r];
      const float inter = overlap(S, R);
      const float uni =
          side(S.right - S.left) * side(S.bottom - S.top) + side(R.right - R.left) * side(R.bottom - R.top) - inter;
      // The first check skips pairs of empty boxes, whose union is 0.
      if (uni > 0 && inter / uni > 0.8f && S.confidence - R.confidence < 0.1f) {
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

// Settles duplicates across label families first, then within each family. The result is grouped
// as other clusters, pictures, tables and indexes, then forms, not in reading order.
std::vector<LayoutCluster> clean_layout_clusters(std::vector<LayoutCluster> clusters) {
  std::vector<LayoutCluster> forms, all;
  for (auto& c : clusters) (form_family(c.label) ? forms : all).push_back(std::move(c));
  forms = keep_group_keepers(std::move(forms));
  all.insert(all.end(), std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()));

  // These lists index into all, which therefore must not be moved from or reordered until the
  // flags are final.
  std::vector<size_t> T, D, P, K;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& l = all[i].label;
    if (l == "table") T.push_back(i);
    if (l == "document_index") D.push_back(i);
    if (l == "picture") P.push_back(i);
    if (form_family(l)) K.push_back(i);
  }
  std::vector<bool> flagged(all.size());
  // At equal boxes an index displaces a table unless the table clearly leads: against an index at
  // 0.65, a table at 0.7 is dropped here, while one at 0.8 stays and wins the suppression within
  // the table family below.
  for (size_t s : drop_duplicate_clusters(all, T, D)) flagged[s] = true;
  std::vector<size_t> td = T;
  td.insert(td.end(), D.begin(), D.end());
  for (size_t s : drop_duplicate_clusters(all, P, td)) flagged[s] = true;
  // Forms are compared last and only with survivors, so a cluster that has itself been dropped
  // cannot remove a form.
  std::vector<size_t> tdp;
  for (size_t r : td)
    if (!flagged[r]) tdp.push_back(r);
  for (size_t r : P)
    if (!flagged[r]) tdp.push_back(r);
  for (size_t s : drop_duplicate_clusters(all, K, tdp)) flagged[s] = true;

  std::vector<LayoutCluster> rest, pictures, tables, regions;
  for (size_t i = 0; i < all.size(); ++i) {
    if (flagged[i]) continue;
    const std::string& l = all[i].label;
    if (l == "picture")
      pictures.push_back(std::move(all[i]));
    else if (table_family(l))
      tables.push_back(std::move(all[i]));
    else if (form_family(l))
      regions.push_back(std::move(all[i]));
    else
      rest.push_back(std::move(all[i]));
  }
  pictures = suppress_overlapping_clusters(std::move(pictures));
  // Suppression can leave a large table around a smaller, more confident one, and the grouping
  // then picks one. With areas 300 and 100 and confidences 0.8 and 0.9 the large one stays; at 0.6
  // against 0.9 the small one does.
  tables = keep_group_keepers(suppress_overlapping_clusters(std::move(tables)));
  rest = suppress_overlapping_clusters(std::move(rest));
  // A code block inside a larger one is the same listing found twice.
  std::vector<bool> nested(rest.size());
  for (size_t x = 0; x < rest.size(); ++x) {
    if (rest[x].label != "code") continue;
    const float ax = clamped_area(rest[x], 1.0f);
    for (size_t d = 0; d < rest.size(); ++d) {
      if (d == x || nested[d] || rest[d].label != "code") continue;
      // Strictly larger, so two blocks of equal size cannot remove each other. The suppression
      // above leaves such pairs when the inner block is the more confident one.
      if (clamped_area(rest[d], 1.0f) > ax && overlap(rest[x], rest[d]) / ax > 0.7f) {
        nested[x] = true;
        break;
      }
    }
  }
  std::vector<LayoutCluster> out;
  for (size_t i = 0; i < rest.size(); ++i)
    if (!nested[i]) out.push_back(std::move(rest[i]));
  for (auto* part : {&pictures, &tables, &regions})
    out.insert(out.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
  return out;
}

}  // namespace vellith::pdf::assembly
