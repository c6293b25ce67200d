// Clean-ups of a page's layout clusters before its text is recognised: the same region reported
// twice keeps one cluster, and a wide "footer" that is really the first paragraph under a section
// header becomes text.
#pragma once

#include <span>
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

// The raw clusters of the layout model with repeats removed: forms and tables that are one region
// keep the likeliest, a table, picture or form that duplicates a table, index or picture of nearly
// the same confidence goes, overlapping pictures, tables and the other clusters are thinned by
// confidence, and a code block inside a larger one goes. The survivors come grouped: the text-like
// clusters, then pictures, tables, forms.
std::vector<LayoutCluster> clean_layout_clusters(std::vector<LayoutCluster> clusters);
// By descending confidence, each cluster kept unless it lies more than 70% inside a kept one or
// overlaps one by more than half their union.
std::vector<LayoutCluster> suppress_overlapping_clusters(std::vector<LayoutCluster> list);
// The sources that nearly coincide (intersection over union above 0.8) with a reference they are
// not at least 0.1 more confident than.
std::vector<size_t> drop_duplicate_clusters(std::span<const LayoutCluster> list, std::span<const size_t> sources,
                                            std::span<const size_t> references);

// A "picture" that is really a framed block of text (three or more rows of regular height, wide
// enough, covering a fifth of it) becomes "text" clusters, one per block of rows between large
// gaps, appended after the other clusters; the model's text clusters inside it go. A picture with
// a caption next to it stays a picture.
void text_pictures_to_clusters(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells);

}  // namespace vellith::pdf::assembly
