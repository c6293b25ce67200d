// The text operations page assembly shares: which text cells belong to a layout cluster, how
// their texts join into one (hyphenated words, conjunctions after a hyphen), the clean-up of
// typesetting artefacts (soft hyphens, typographic quotes and dashes, ligatures, Arabic
// presentation forms), and the leading digits of a text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::assembly {

using pipeline::LayoutCluster;

// The labels whose clusters hold other items rather than text of their own.
bool is_region_label(std::string_view label);  // "form", "table", "document_index", "key_value_region"

// The exclusive assignment: every non-blank cell goes to the one cluster holding most of it
// (more than a fifth), clusters with a region label or "picture" receive none. One ascending
// index list per cluster.
std::vector<std::vector<size_t>> assign_cells_to_clusters(std::span<const LayoutCluster> clusters,
                                                          std::span<const TextCell> cells);

// The cells more than half inside a cluster, in list order (not exclusive).
std::vector<const TextCell*> cells_in_cluster(const LayoutCluster& cluster, std::span<const TextCell> cells);

// The cells' texts joined by spaces (a word broken by a hyphen at a cell end is joined again
// unless the hyphen belongs to it), then normalised.
std::string join_cell_texts(std::span<const TextCell* const> cells);
// join_cell_texts of cells_in_cluster, without a trailing soft hyphen.
std::string cluster_text(const LayoutCluster& cluster, std::span<const TextCell> cells);
// "and", "or", "und", "oder", ... at the start: "pre- and post-" keeps its hyphen.
bool starts_with_conjunction(std::string_view text);
// The leading ASCII digits ("12" of "12. Title").
std::string digits_prefix(std::string_view text);

// Whether typographic quotes and dashes stay as they are, for the thread's current page. Page
// assembly holds a KeepTypography for one page; the previous value comes back when it ends.
bool keep_typography();
class KeepTypography {
 public:
  explicit KeepTypography(bool on);
  ~KeepTypography();
  KeepTypography(const KeepTypography&) = delete;
  KeepTypography& operator=(const KeepTypography&) = delete;

 private:
  bool saved_;
};

// Soft hyphens and U+0002 line-end marks removed (a trailing soft hyphen kept as the one sign
// that the text goes on), typography plain unless kept, line breaks and tabs as spaces, trimmed,
// ligatures expanded, Arabic lam-alef order and Arabic-Latin spacing mended.
std::string normalize_text(std::string_view text);
// normalize_text without the trailing soft hyphen.
std::string normalize_item_text(std::string_view text);
std::string normalize_typography(std::string_view text);
std::string expand_ligatures(std::string_view text);

}  // namespace vellith::pdf::assembly
