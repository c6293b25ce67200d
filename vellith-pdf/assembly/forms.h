// Check boxes and form areas of a page: clusters whose lines begin with a drawn check-box mark or
// a ballot-box character become check-box clusters, and the clusters inside a form or key-value
// region are read together after it and wrapped into one group node.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

using render::CheckboxMark;

// The ballot-box characters: -1 none, 0 an empty box, 1 a ticked or crossed one.
int checkbox_char_state(char32_t c);

// Splits "text" and "list_item" clusters at lines that begin with a check box (one cluster per
// box, the first in the cluster's place, the others appended) and sets the state of clusters
// already labelled as check boxes. A mark is taken by at most one line, and never when it frames
// a word or a number.
void detect_page_checkboxes(std::vector<LayoutCluster>& clusters, std::span<const TextCell> cells,
                            std::span<const CheckboxMark> marks);

bool is_form_region(std::string_view label);  // "form" or "key_value_region"
// The smallest region holding more than 80% of each cluster (regions, page headers and footers
// belong to none); ties of area go to the higher confidence, then to the earlier region.
std::vector<std::optional<size_t>> region_of_clusters(std::span<const LayoutCluster> clusters);
// Whether a cluster (other than a region) lies more than 80% inside any region.
std::vector<bool> inside_region_flags(std::span<const LayoutCluster> clusters);
// The form area of a page whose fields are known from its widgets: the fields' union grown over
// the line clusters beside any field (their labels), then by one point; none without fields.
std::optional<LayoutCluster> form_area_cluster(std::span<const render::Box> fields,
                                               std::span<const LayoutCluster> clusters);
// Moves nodes[start..] into one group ("form_area" for a form, else "key_value_area").
void wrap_region_group(std::vector<DocNode>& nodes, std::string_view region_label, size_t start);

}  // namespace vellith::pdf::assembly
