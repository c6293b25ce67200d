// The walk state and the inline-run layer shared by the handlers of the item-tree walk.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/html_tree/source_blocks.h"

namespace vellith::html {

struct HtmlInlineRun {
  std::string text;
  std::optional<std::string> hyperlink;
  bool code = false;
  bool formula = false;
  std::optional<TextFormatting> formatting;
};
using Runs = std::vector<HtmlInlineRun>;
using Indices = std::vector<NodeIndex>;

struct HtmlWalkState {
  const Dom& dom;
  ImageResolver& resolver;
  ItemTree tree;
  std::vector<std::optional<NodeIndex>> parents = std::vector<std::optional<NodeIndex>>(64);
  std::size_t level = 0;
  std::vector<std::string_view> format_stack;
  std::optional<std::string> hyperlink;
  NodeSources node_sources;  // item -> the element that produced it
  std::set<std::uint32_t> captioned_figures;
  ContentLayer layer = ContentLayer::Body;

  HtmlWalkState(const Dom& d, ImageResolver& r) : dom(d), resolver(r) {}
  std::optional<NodeIndex> parent() const { return level < parents.size() ? parents[level] : std::nullopt; }
  void push(NodeIndex n) {
    if (parents.size() < level + 2) parents.resize(level + 2);
    parents[level + 1] = n;
    ++level;
  }
  // A heading inside a list resets the level under the list's own pushes, so the list's pops can
  // outnumber what is left: the level stays at the root instead of wrapping around.
  void pop() {
    if (level + 1 < parents.size()) parents[level + 1].reset();
    if (level > 0) --level;
  }
  // Live tables in the arena so far. The walk removes no node, so each node is looked at once
  // however many rich cells ask.
  std::uint64_t tables_in_tree() {
    for (; tables_counted_to < tree.nodes.size(); ++tables_counted_to) {
      const TreeNode& n = tree.nodes[tables_counted_to];
      tables_counted += !n.removed && std::holds_alternative<item::Table>(n.item);
    }
    return tables_counted;
  }
  std::size_t tables_counted_to = 0;
  std::uint64_t tables_counted = 0;
  // Every item made since `first` without a producer yet gets `element`.
  void record(std::size_t first, std::uint32_t element) {
    for (std::size_t i = first; i < tree.nodes.size(); ++i) node_sources.emplace(i, element);
  }
};

// Inline runs (runs.cpp)
Runs collect_inline_runs(HtmlWalkState& st, std::uint32_t node, bool skip_image_figcaptions, bool scan_ancestors,
                         bool verbatim);
// The same runs put at the end of `out`.
void append_inline_runs(HtmlWalkState& st, std::uint32_t node, bool skip_image_figcaptions, bool scan_ancestors,
                        bool verbatim, Runs& out);
std::optional<TextFormatting> formatting_from_stack(const std::vector<std::string_view>& names);
Runs merge_inline_runs(Runs runs);
Runs normalize_inline_runs(Runs runs);
std::vector<Runs> split_runs_at_line_breaks(Runs runs);
// A run's text: each stretch of white space, ASCII or Unicode, becomes one space, kept at the
// ends too.
std::string clean_run_whitespace(std::string_view text);
struct FlatRuns {
  std::string text;
  std::optional<TextFormatting> formatting;
  std::optional<std::string> hyperlink;
};
FlatRuns flatten_inline_runs(const Runs& runs);
std::optional<std::string> link_target(std::string_view href);

// Item adders (runs.cpp)
NodeIndex add_labelled_text_item(HtmlWalkState& st, std::string label, std::string text,
                                 std::optional<std::string> orig, std::optional<TextFormatting> formatting,
                                 std::optional<std::string> hyperlink, std::optional<NodeIndex> parent);
NodeIndex add_group_item(HtmlWalkState& st, std::string label, std::string name, std::optional<NodeIndex> parent);
NodeIndex add_code_item(HtmlWalkState& st, std::string text, std::optional<std::string> orig,
                        std::optional<std::string> language, std::optional<TextFormatting> formatting,
                        std::optional<std::string> hyperlink);
// A text, formula or code item from a run that is given up: its link and `text` move into it.
NodeIndex add_run_text_item(HtmlWalkState& st, HtmlInlineRun&& run, std::string text);
std::optional<NodeIndex> open_inline_group(HtmlWalkState& st, std::size_t run_count, bool force);
void flush_pending_runs(HtmlWalkState& st, Runs& pending, std::uint32_t walked, Indices& result);

// Handlers
Indices walk_html_children(HtmlWalkState& st, std::uint32_t parent, std::span<const std::uint32_t> nodes);
Indices walk_html_block(HtmlWalkState& st, std::uint32_t element);
Indices walk_html_list(HtmlWalkState& st, std::uint32_t element);                     // lists.cpp
NodeIndex walk_html_table(HtmlWalkState& st, std::uint32_t table);                    // tables.cpp
std::optional<NodeIndex> add_caption_item(HtmlWalkState& st, std::uint32_t element);  // tables.cpp
NodeIndex walk_html_image(HtmlWalkState& st, std::uint32_t img);                      // walk.cpp
std::optional<NodeIndex> walk_html_input(HtmlWalkState& st, std::uint32_t input);     // walk.cpp
std::optional<NodeIndex> walk_checkbox_element(HtmlWalkState& st, std::uint32_t element);
Indices walk_form_region(HtmlWalkState& st, std::uint32_t element);  // walk.cpp

bool has_block_descendant_for_walk(const Dom& dom, std::uint32_t element);
// The same test without inputs and check-box classes (list items and check-box labels).
bool has_block_descendant_plain(const Dom& dom, std::uint32_t element);
bool has_checkbox_class(const Dom& dom, std::uint32_t element);
bool cell_is_rich(const Dom& dom, std::uint32_t cell);

}  // namespace vellith::html
