// Link annotations of a page: the text under each rectangle becomes a link anchor, and a
// footnote takes the hyperlink of the annotations that cover it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::assembly {

using render::PageLink;

using pipeline::LinkAnchor;

// A link target fit to be followed: http, https or mailto, once the control characters and
// spaces a browser ignores are gone (leading and trailing C0 controls and spaces, every tab and
// line break); none for every other scheme, so "javascript:", "file:" and the like stay text.
std::optional<std::string> safe_link_target(std::string_view uri);

// The part of a cell's text under the rectangle (l, t, r, b): the whole cell when its centre is
// inside and it overhangs by at most a quarter of its width, else the words whose middles are.
std::optional<std::string> clip_cell_text(const PageLink& link, const TextCell& cell);
// One anchor per annotation with a safe target and some text under it, in page order; a repeat of
// the last anchor (same text and target) is left out. Line cells are used when the page has them.
std::vector<LinkAnchor> page_link_anchors(std::span<const PageLink> links, std::span<const TextCell> cells);

// The target covering at least half of a footnote (shares summed per target); a bare host
// ("https://example.org") gets its trailing "/".
std::optional<std::string> footnote_hyperlink(float left, float top, float right, float bottom,
                                              std::span<const PageLink> links);
// Removes the anchors of that target whose text the footnote holds (or that have none); the
// anchor of a bare host matches the target with its added "/".
void drop_used_link_anchors(std::vector<LinkAnchor>& anchors, std::string_view uri, std::string_view text);

}  // namespace vellith::pdf::assembly
