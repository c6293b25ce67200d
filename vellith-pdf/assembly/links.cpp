/*
 * Turns the page's link rectangles and text cells into anchors, and lets a footnote claim the
 * target that covers it. page_link_anchors vets each target with safe_link_target, collects the
 * text that clip_cell_text finds under the rectangle, puts the pieces in reading order and joins
 * them. footnote_hyperlink works from the rectangles alone and sums coverage per target. Its
 * result is in the form drop_used_link_anchors expects, which then removes the anchors the
 * footnote has taken over.
 */
#include "vellith-pdf/assembly/links.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

namespace {

// Casting a float outside the int64 range is undefined, so the ends are clamped. NaN becomes 0,
// which also keeps the sort below on a consistent order, since NaN keys would break it.
int64_t saturating(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Only `s` is folded, and only its ASCII letters, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "https://host" with nothing after the host.
bool bare_host(std::string_view uri) {
  size_t at = uri.find("://");
  if (at == std::string_view::npos) return false;
  std::string_view rest = uri.substr(at + 3);
  return !rest.empty() && rest.find_first_of("#/?") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> safe_link_target(std::string_view uri) {
  // The unsigned parameter matters: where char is signed, UTF-8 bytes from 0x80 up would compare
  // as negative and be trimmed too.
  auto ignorable = [](unsigned char c) { return c <= 0x20; };
  while (!uri.empty() && ignorable(static_cast<unsigned char>(uri.front()))) uri.remove_prefix(1);
  while (!uri.empty() && ignorable(static_cast<unsigned char>(uri.back()))) uri.remove_suffix(1);
  std::string out;
  out.reserve(uri.size());
  for (char c : uri)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // The size test refuses a scheme with nothing after it. The result is the cleaned text with its
  // letter case kept.
  for (std::string_view scheme : {"http://", "https://", "mailto:"})
    if (starts_with_nocase(out, scheme) && out.size() > scheme.size()) return out;
  return std::nullopt;
}

std::optional<std::string> clip_cell_text(const PageLink& link, const TextCell& cell) {
  const float L = link.rect[0], R = link.rect[2];
  const float l = cell.left, r = cell.right, w = r - l;
  const float centre = (l + r) * 0.5f;
  // A cell from 0 to 40 may overhang by 10 on either side: under a link from 8 to 50 its centre 20
  // is inside and 0 >= 8 - 10, so the whole cell is taken.
  if (centre >= L && centre <= R && l >= L - w / 4 && r <= R + w / 4) {
    std::string_view t = base::trim_unicode_space(cell.text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (!(l < r) || cell.text.empty()) return std::nullopt;
  std::u32string chars;
  base::utf8::for_each_code_point(cell.text, [&](char32_t c, size_t, size_t) { chars.push_back(c); });
  // Each character is given an equal share of the cell's width. "see page" from 0 to 80 has step
  // 10, so the words' middles are 15 and 60; a link from 30 to 80 gets only "page".
  const float n = static_cast<float>(chars.size()), step = (r - l) / n;
  std::string out;
  for (size_t i = 0; i < chars.size();) {
    if (base::is_unicode_space(chars[i])) {
      ++i;
      continue;
    }
    size_t k = i;
    while (i < chars.size() && !base::is_unicode_space(chars[i])) ++i;
    float m = static_cast<float>(i - k);
    float mid = l + step * (static_cast<float>(k) + m / 2);
    if (mid >= L && mid <= R) {
      if (!out.empty()) out += ' ';
      for (size_t j = k; j < i; ++j) base::utf8::append(out, chars[j]);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<LinkAnchor> page_link_anchors(std::span<const PageLink> links, std::span<const TextCell> cells) {
  std::vector<LinkAnchor> out;
  for (const auto& link : links) {
    auto uri = safe_link_target(link.uri);
    if (!uri) continue;  // kept out of the document as a link; its text stays plain text
    struct Piece {
      const TextCell* cell;
      std::string text;
    };
    std::vector<Piece> pieces;
    for (const auto& c : cells) {
      // A cell counts as under the link when its vertical middle is inside, so lines that merely
      // touch the rectangle's edge stay out.
      float mid = (c.top + c.bottom) * 0.5f;
      if (!(mid >= link.rect[1] && mid <= link.rect[3])) continue;
      if (!(std::fmax(c.left, link.rect[0]) < std::fmin(c.right, link.rect[2]))) continue;
      if (auto t = clip_cell_text(link, c)) pieces.push_back({&c, std::move(*t)});
    }
    // The tallest piece sets the row height; starting at 1 keeps the division below away from
    // zero.
    float h = 1;
    for (const auto& p : pieces) h = std::fmax(h, std::fabs(p.cell->bottom - p.cell->top));
    std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) {
      // Tops are rounded to rows so that small baseline shifts don't reorder words. With h = 10,
      // tops 100 and 103 share row 10 and are ordered by left edge, while 112 falls in row 11.
      int64_t ra = saturating(std::round(a.cell->top / h)), rb = saturating(std::round(b.cell->top / h));
      if (ra != rb) return ra < rb;
      return saturating(a.cell->left * 10) < saturating(b.cell->left * 10);
    });
    std::string text;
    for (const auto& p : pieces) {
      std::string_view t = base::trim_unicode_space(p.text);
      if (t.empty()) continue;
      if (!text.empty()) text += ' ';
      text += t;
    }
    text = normalize_item_text(text);
    if (text.empty()) continue;
    // Only the anchor added last is compared, so the same link further down the page is kept.
    if (!out.empty() && out.back().text == text && out.back().uri == *uri) continue;
    out.push_back({std::move(text), std::move(*uri)});
  }
  return out;
}

std::optional<std::string> footnote_hyperlink(float left, float top, float right, float bottom,
                                              std::span<const PageLink> links) {
  float w = right - left, h = bottom - top;
  float area = (w > 0 ? w : 0) * (h > 0 ? h : 0);
  // An empty or inverted footnote box has area 0 and is turned away before the division by `area`.
  if (links.empty() || !(area > 0)) return std::nullopt;
  std::vector<std::pair<std::string, float>> shares;
  for (const auto& link : links) {
    float iw = std::fmin(right, link.rect[2]) - std::fmax(left, link.rect[0]);
    float ih = std::fmin(bottom, link.rect[3]) - std::fmax(top, link.rect[1]);
    // Shares add up per target as written in the annotation, so a link broken over two lines with
    // 0.3 and 0.25 reaches 0.55 and passes the half mark.
    float share = (iw > 0 ? iw : 0) * (ih > 0 ? ih : 0) / area;
    auto it = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == link.uri; });
    if (it == shares.end())
      shares.push_back({link.uri, share});
    else
      it->second += share;
  }
  const std::pair<std::string, float>* best = nullptr;
  // The strict comparison leaves a tie with the target seen first.
  for (const auto& s : shares)
    if (!best || s.second > best->second) best = &s;
  if (!best || !(best->second >= 0.5f)) return std::nullopt;
  auto uri = safe_link_target(best->first);
  if (!uri) return std::nullopt;
  if (bare_host(*uri)) *uri += '/';
  return uri;
}

void drop_used_link_anchors(std::vector<LinkAnchor>& anchors, std::string_view uri, std::string_view text) {
  // The anchors keep the target as the annotation gave it, so a bare host's anchor lacks the "/"
  // the footnote's hyperlink was given.
  std::string_view bare = uri;
  if (bare.ends_with('/') && bare_host(bare.substr(0, bare.size() - 1))) bare.remove_suffix(1);
  std::erase_if(anchors, [&](const LinkAnchor& a) {
    return (a.uri == uri || a.uri == bare) && (a.text.empty() || text.find(a.text) != std::string_view::npos);
  });
}

}  // namespace vellith::pdf::assembly
