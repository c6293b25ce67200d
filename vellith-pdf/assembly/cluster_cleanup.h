// Clean-ups of a page's layout clusters before its text is recognised: the same region reported
// twice keeps one cluster, and a wide "footer" that is really the first paragraph under a section
// header becomes text.
#pragma once

#include <vector>

#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

// Overlapping "picture" clusters (more than 80% of either, or of their union) keep one: the
// larger unless the smaller is more than 0.3 more confident.
void dedupe_picture_clusters(std::vector<LayoutCluster>& clusters);
// The same for the text-holding clusters (not pictures or regions), with a 0.05 margin; the one
// kept takes the union of its group's boxes. A code block is not beaten by a text inside it, nor a
// list item by a text of nearly its size.
void dedupe_text_clusters(std::vector<LayoutCluster>& clusters);

// A "page_footer" at least 0.4 of the page wide, at most 2.5 of its heights below a section header
// above it, with nothing else under that header in their columns, is relabelled "text".
void relabel_wide_page_footers(std::vector<LayoutCluster>& clusters, float page_width);

}  // namespace vellith::pdf::assembly
