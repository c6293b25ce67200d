/*
 * Rebuilds a code cluster's text from the page's text lines and wraps code text in a document
 * node. rebuild_code_text picks the lines lying in the cluster, sorts them into rows by position
 * and turns each row's distance from the left margin into spaces. code_block_node then places such
 * a text in the node's fields according to whether a recognised version exists.
 */
#include "vellith-pdf/assembly/code_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/element_texts.h"

namespace vellith::pdf::assembly {

namespace {

// Casting NaN or a double outside the int64_t range is undefined, so NaN becomes 0 and the rest is
// clamped.
int64_t trunc_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Built anew rather than replaced in place: GCC 12 warns falsely on the in-place form.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0, hit;
  while ((hit = s.find(from, at)) != std::string::npos) {
    out.append(s, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

}  // namespace

// Each pass takes one space per match: "f (x , y) ;" becomes "f(x, y);", while a semicolon after
// two spaces keeps one of them.
std::string tighten_code_punctuation(std::string_view text) {
  std::string s(text);
  replace_all(s, " .", ".");
  replace_all(s, " ,", ",");
  replace_all(s, " ;", ";");
  replace_all(s, " )", ")");
  replace_all(s, " (", "(");
  return s;
}

std::string rebuild_code_text(const LayoutCluster& cluster, std::string_view cluster_text,
                              std::span<const TextCell> lines) {
  std::vector<const TextCell*> block;
  for (const auto& l : lines) {
    float w = l.right - l.left, h = l.bottom - l.top;
    float area = std::fmax((w > 0 ? w : 0) * (h > 0 ? h : 0), 1.0f);
    float iw = std::fmin(l.right, cluster.right) - std::fmax(l.left, cluster.left);
    float ih = std::fmin(l.bottom, cluster.bottom) - std::fmax(l.top, cluster.top);
    float inter = (iw > 0 ? iw : 0) * (ih > 0 ? ih : 0);
    if (inter / area > 0.5f && base::has_non_space(l.text)) block.push_back(&l);
  }
  if (block.empty()) return tighten_code_punctuation(cluster_text);
  float lh = 1;
  for (const TextCell* l : block) lh = std::fmax(lh, std::fabs(l->bottom - l->top));
  // Tops are measured in units of the tallest line: with lh 10, tops 98 and 103 both round to row
  // 10 and 112 to row 11. Whole-number rows keep the sort's ordering consistent, which comparing
  // floats within a tolerance would not.
  auto row_of = [&](const TextCell* l) { return trunc_sat(std::round(l->top / lh)); };
  std::stable_sort(block.begin(), block.end(), [&](const TextCell* a, const TextCell* b) {
    int64_t ra = row_of(a), rb = row_of(b);
    if (ra != rb) return ra < rb;
    return trunc_sat(a->left * 10.0f) < trunc_sat(b->left * 10.0f);
  });
  size_t chars = 0;
  float width = 0, margin = block.front()->left;
  for (const TextCell* l : block) {
    chars += base::utf8::count_code_points(base::trim_unicode_space(l->text));
    width += std::fmax(l->right - l->left, 0.0f);
    margin = std::fmin(margin, l->left);
  }
  float cw = chars > 0 && width / static_cast<float>(chars) > 1 ? width / static_cast<float>(chars) : 1;
  std::string out;
  bool open = false;
  int64_t row = 0;
  for (const TextCell* l : block) {
    std::string piece = tighten_code_punctuation(normalize_item_text(base::trim_unicode_space(l->text)));
    int64_t r = row_of(l);
    if (open && r == row) {
      out += ' ';
      out += piece;
      continue;
    }
    // One break whatever the distance between rows, so vertical gaps on the page leave no blank
    // lines.
    if (open) out += '\n';
    double indent = std::round(static_cast<double>((l->left - margin) / cw));
    size_t n = indent > 0 ? static_cast<size_t>(std::min(indent, 4096.0)) : 0;  // a stray box stays bounded
    out.append(n, ' ');
    out += piece;
    open = true;
    row = r;
  }
  return out;
}

// `language` is ignored when there is no recognised code.
node::CodeBlock code_block_node(const std::string& code_text, const std::optional<std::string>& recognised,
                                const std::optional<std::string>& language) {
  std::string flat;
  for (std::string_view line : nonblank_lines(code_text)) {
    if (!flat.empty()) flat += ' ';
    flat += line;
  }
  node::CodeBlock c;
  if (recognised) {
    c.text = *recognised;
    c.language = language;
    c.orig = std::move(flat);
  } else {
    c.text = std::move(flat);
    c.alt_text = code_text;  // the layout text: the lines as they stand on the page
  }
  return c;
}

}  // namespace vellith::pdf::assembly
