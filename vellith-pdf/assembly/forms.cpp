/*
 * Finds check boxes on a page, drawn or typed, and relates clusters to form regions.
 * detect_page_checkboxes groups each cluster's cells into lines, has line_outcome judge each line,
 * and splits the cluster so that a box and its label form a cluster of their own. One Marks object
 * is shared by the whole page, so a drawn mark claimed by one line is gone for later ones. The
 * region functions use the same containment test to tell which form region a cluster lies in,
 * while form_area_cluster builds a region from field boxes and wrap_region_group gathers nodes
 * under a group.
 */
#include "vellith-pdf/assembly/forms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

// Gives NaN a fixed place in the order; comparing such floats directly would break the ordering
// that stable_sort relies on.
int32_t total_key(float f) {
  auto i = std::bit_cast<int32_t>(f);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

struct Box {
  float left, top, right, bottom;
};
// fmin and fmax pass over a NaN side when the other box has a number there.
Box unite(const Box& a, const Box& b) {
  return {std::fmin(a.left, b.left), std::fmin(a.top, b.top), std::fmax(a.right, b.right),
          std::fmax(a.bottom, b.bottom)};
}

// Glyph is a line that opens with its only box character, Mark a line with a drawn box beside it.
// Mixed has box characters in some other arrangement, and Plain has none.
enum class Outcome { Plain, Glyph, Mark, Mixed };
// The selected flag has meaning only for Glyph and Mark, and the mark index only for Mark.
struct LineResult {
  Outcome kind = Outcome::Plain;
  bool selected = false;
  size_t mark = 0;
};

struct Marks {
  std::span<const CheckboxMark> marks;
  std::span<const TextCell> cells;
  std::vector<bool> used;
  std::vector<int> verdict;  // 0 undecided, 1 accepted, 2 rejected

  bool letter_or_digit(std::string_view t) {
    bool any = false;
    base::utf8::for_each_code_point(t, [&](char32_t c, size_t, size_t) {
      // Number characters such as "½" count as well as letters, while a tick sign such as "✓" does
      // not.
      int8_t type = u_charType(static_cast<UChar32>(c));
      any = any || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
            type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    });
    return any;
  }
  // A drawn frame around a word or a number is not a check box; a tick drawn as a letter is.
  bool accepted(size_t m) {
    if (verdict[m] == 0) {
      const CheckboxMark& k = marks[m];
      // Accepted until a cell centred inside the frame says otherwise. A frame around "12" is
      // rejected; one around "X" or "✓" stays. The verdict is kept, so the cells are scanned once
      // per mark.
      verdict[m] = 1;
      for (const auto& c : cells) {
        std::string_view t = base::trim_unicode_space(c.text);
        if (t.empty()) continue;
        float x = (c.left + c.right) * 0.5f, y = (c.top + c.bottom) * 0.5f;
        if (!(k.left < x && x < k.right && k.top < y && y < k.bottom)) continue;
        if (t == "V" || t == "X" || t == "v" || t == "x" || !letter_or_digit(t)) continue;
        verdict[m] = 2;
        break;
      }
    }
    return verdict[m] == 1;
  }
  bool fits(const Box& line, size_t m) {
    if (used[m]) return false;
    const CheckboxMark& k = marks[m];
    float cy = (k.top + k.bottom) * 0.5f, gap = line.left - k.right;
    // The mark's middle may stray 2 points above or below the line, and the mark must end left of
    // the text, with 1 point of overlap allowed. The negated tests turn NaN down.
    if (!(cy >= line.top - 2) || !(gap >= -1) || !(cy <= line.bottom + 2)) return false;
    // The permitted gap grows with the mark: 15 points for a mark 10 wide, but never under 6, as
    // for one 3 wide.
    if (!(gap <= std::fmax(1.5f * (k.right - k.left), 6.0f))) return false;
    return accepted(m);
  }
};

LineResult line_outcome(const Box& box, std::vector<const TextCell*> cells, Marks& marks) {
  std::optional<size_t> best;
  float best_gap = 0;
  for (size_t m = 0; m < marks.marks.size(); ++m) {
    if (!marks.fits(box, m)) continue;
    float gap = box.left - marks.marks[m].right;
    // The nearest mark wins; at equal gaps the earlier one stays.
    if (!best || total_key(gap) < total_key(best_gap)) best = m, best_gap = gap;
  }
  // A drawn mark takes precedence over box characters in the text. Claiming it here makes the
  // result depend on the order in which lines are judged.
  if (best) {
    marks.used[*best] = true;
    return {Outcome::Mark, marks.marks[*best].selected != 0, *best};
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const TextCell* a, const TextCell* b) { return total_key(a->left) < total_key(b->left); });
  std::string text;
  for (const TextCell* c : cells) text += c->text;
  if (text.empty()) return {};
  // Here -2 means no visible character seen yet, and -1 that the first one is not a box.
  int count = 0, first = -2;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) {
    if (first == -2 && !base::is_unicode_space(c)) first = checkbox_char_state(c);
    if (checkbox_char_state(c) >= 0) ++count;
  });
  // "☐ Yes" is a Glyph. "Yes ☐" does not open with its box and "☐ Yes ☐ No" has two, so both are
  // Mixed.
  if (first >= 0 && count == 1) return {Outcome::Glyph, first == 1, 0};
  return {count == 0 ? Outcome::Plain : Outcome::Mixed, false, 0};
}

float area_of(const LayoutCluster& c) {
  float w = c.right - c.left, h = c.bottom - c.top;
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}
bool contains(const LayoutCluster& region, const LayoutCluster& c) {
  // The share is taken of the cluster's own area, so a small cluster can lie in a large region but
  // not the other way round.
  float own = std::fmax(area_of(c), 1.0f);
  float iw = std::fmax(std::fmin(c.right, region.right) - std::fmax(c.left, region.left), 0.0f);
  float ih = std::fmax(std::fmin(c.bottom, region.bottom) - std::fmax(c.top, region.top), 0.0f);
  return iw * ih / own > 0.8f;
}

}  // namespace

// Returns 0 for an empty box, 1 for a ticked or crossed one and -1 for other characters; callers
// test for 0 or more to recognise a box.
int checkbox_char_state(char32_t c) {
  switch (c) {
    case 0x25A1:
    case 0x25A2:
    case 0x25FB:
    case 0x2610:
    case 0x274F:
    case 0x2750:
    case 0x2751:
    case 0x2752: return 0;
    case 0x22A0:
    case 0x2327:
    case 0x25A3:
    case 0x2611:
    case 0x2612:
    case 0x1F5F5:
    case 0x1F5F7:
    case 0x1F5F9: return 1;
    default: return -1;
  }
}

void detect_page_checkboxes(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells,
                            std::span<const CheckboxMark> marks) {
  // Without drawn marks only box characters can matter, so a page that has none is left before any
  // cells are assigned.
  if (marks.empty()) {
    bool any = false;
    for (const auto& c : cells) {
      base::utf8::for_each_code_point(c.text,
                                      [&](char32_t ch, size_t, size_t) { any = any || checkbox_char_state(ch) >= 0; });
      if (any) break;
    }
    if (!any) return;
  }
  Marks state{marks, cells, std::vector<bool>(marks.size()), std::vector<int>(marks.size())};
  auto members = assign_cells_to_clusters(clusters, cells);
  // New clusters wait here until the loop ends. Adding them at once could move the vector under
  // the reference c.
  std::vector<LayoutCluster> appended;
  const size_t n = clusters.size();
  for (size_t i = 0; i < n; ++i) {
    LayoutCluster& c = clusters[i];
    bool box_label = c.label == "checkbox_selected" || c.label == "checkbox_unselected";
    // Clusters without cells are skipped, so each one that goes on has at least one line and the
    // first elements read below exist.
    if (!(c.label == "text" || c.label == "list_item" || box_label) || members[i].empty()) continue;
    std::vector<const TextCell*> mine;
    for (size_t k : members[i]) mine.push_back(&cells[k]);
    std::stable_sort(mine.begin(), mine.end(), [](const TextCell* a, const TextCell* b) {
      if (total_key(a->top) != total_key(b->top)) return total_key(a->top) < total_key(b->top);
      return total_key(a->left) < total_key(b->left);
    });
    struct Line {
      Box box;
      std::vector<const TextCell*> cells;
    };
    std::vector<Line> lines;
    for (const TextCell* t : mine) {
      Box b{t->left, t->top, t->right, t->bottom};
      // A cell joins the last line when its middle falls within it, and the line then grows. With
      // a line from 100 to 112, a cell from 103 to 115 (middle 109) joins and stretches it to 115;
      // one from 114 to 126 (middle 120) starts a new line.
      float mid = (t->top + t->bottom) * 0.5f;
      if (!lines.empty() && mid >= lines.back().box.top && mid <= lines.back().box.bottom) {
        lines.back().box = unite(lines.back().box, b);
        lines.back().cells.push_back(t);
      } else {
        lines.push_back({b, {t}});
      }
    }
    std::vector<LineResult> results;
    for (const auto& l : lines) results.push_back(line_outcome(l.box, l.cells, state));
    auto is_box = [](const LineResult& r) { return r.kind == Outcome::Glyph || r.kind == Outcome::Mark; };
    if (box_label) {
      // A cluster already labelled as a check box is not split. Its first line may correct the
      // state, and the label stays if no box is found there.
      if (is_box(results[0])) c.label = results[0].selected ? "checkbox_selected" : "checkbox_unselected";
      continue;
    }
    if (std::none_of(results.begin(), results.end(), is_box)) continue;
    // The lines "Choose one:", "☐ Yes", "☒ No, because", "it is late" become three clusters: the
    // first keeps the old label, the second is unselected, the third is selected and covers the
    // last two lines.
    std::vector<LayoutCluster> made;
    for (size_t k = 0; k < lines.size(); ++k) {
      Box b = lines[k].box;
      const LineResult& r = results[k];
      if (is_box(r)) {
        if (r.kind == Outcome::Mark) {
          const CheckboxMark& m = marks[r.mark];
          // The cluster must cover the drawn square as well as its label.
          b = unite(b, {m.left, m.top, m.right, m.bottom});
        }
        made.push_back(
            {r.selected ? "checkbox_selected" : "checkbox_unselected", c.confidence, b.left, b.top, b.right, b.bottom});
      } else if (r.kind == Outcome::Mixed || made.empty()) {
        made.push_back({c.label, c.confidence, b.left, b.top, b.right, b.bottom});
      } else {
        // A wrapped label line stays with the box before it.
        LayoutCluster& last = made.back();
        Box u = unite({last.left, last.top, last.right, last.bottom}, b);
        last.left = u.left, last.top = u.top, last.right = u.right, last.bottom = u.bottom;
      }
    }
    // The first piece takes the old cluster's place and the others go to the end of the list, so
    // existing indices stay valid.
    c = made[0];
    for (size_t k = 1; k < made.size(); ++k) appended.push_back(std::move(made[k]));
  }
  for (auto& a : appended) clusters.push_back(std::move(a));
}

bool is_form_region(std::string_view label) { return label == "form" || label == "key_value_region"; }

std::vector<std::optional<size_t>> region_of_clusters(std::span<const LayoutCluster> clusters) {
  std::vector<std::optional<size_t>> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& c = clusters[i];
    if (is_form_region(c.label) || c.label == "page_header" || c.label == "page_footer") continue;
    for (size_t r = 0; r < clusters.size(); ++r) {
      const auto& R = clusters[r];
      if (!is_form_region(R.label) || !contains(R, c)) continue;
      if (!out[i]) {
        out[i] = r;
        continue;
      }
      const auto& best = clusters[*out[i]];
      float a = area_of(R), b = area_of(best);
      // Of nested regions the smallest wins; at equal areas the higher confidence does, and
      // otherwise the earlier region stays.
      if (a < b || (a == b && R.confidence > best.confidence)) out[i] = r;
    }
  }
  return out;
}

std::vector<bool> inside_region_flags(std::span<const LayoutCluster> clusters) {
  std::vector<bool> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    // Page headers and footers can be flagged here, although region_of_clusters leaves them out.
    if (is_form_region(clusters[i].label)) continue;
    for (const auto& R : clusters)
      if (is_form_region(R.label) && contains(R, clusters[i])) {
        out[i] = true;
        break;
      }
  }
  return out;
}

std::optional<LayoutCluster> form_area_cluster(std::span<const render::Box> fields,
                                               std::span<const LayoutCluster> clusters) {
  if (fields.empty()) return std::nullopt;
  LayoutCluster area{"form", 1.0f, fields[0][0], fields[0][1], fields[0][2], fields[0][3]};
  auto grow = [&](float l, float t, float r, float b) {
    area.left = std::fmin(area.left, l), area.top = std::fmin(area.top, t);
    area.right = std::fmax(area.right, r), area.bottom = std::fmax(area.bottom, b);
  };
  for (const auto& f : fields) grow(f[0], f[1], f[2], f[3]);
  // A label stands on the line of its field: half of the shorter height overlapping is enough.
  for (const auto& c : clusters) {
    if (is_form_region(c.label) || c.label == "page_header" || c.label == "page_footer") continue;
    for (const auto& f : fields) {
      // The test uses the fields' own boxes, not the grown area, so a label taken in cannot pull
      // in others. A label 10 high beside a field 20 high needs 5 points of overlap.
      const float overlap = std::fmin(c.bottom, f[3]) - std::fmax(c.top, f[1]);
      if (overlap > 0 && overlap >= 0.5f * std::fmin(c.bottom - c.top, f[3] - f[1])) {
        grow(c.left, c.top, c.right, c.bottom);
        break;
      }
    }
  }
  grow(area.left - 1, area.top - 1, area.right + 1, area.bottom + 1);
  return area;
}

void wrap_region_group(std::vector<DocNode>& nodes, std::string_view region_label, size_t start) {
  node::Group g;
  g.label = region_label == "form" ? "form_area" : "key_value_area";
  g.name = "group";
  g.content_layer = 255;
  // All nodes from start onwards move into the group in their order. A start at or past the end
  // still appends a group, with no children.
  if (start < nodes.size()) {
    for (size_t k = start; k < nodes.size(); ++k) g.children.push_back(std::move(nodes[k]));
    nodes.resize(start);
  }
  nodes.push_back(std::move(g));
}

}  // namespace vellith::pdf::assembly
