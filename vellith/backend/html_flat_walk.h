// The flat reader's walk: the inline collector and the block, list, table and form rules that
// call each other. Only html_flat*.cpp include this.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/html_flat.h"

namespace vellith::html {

// A stretch of collected text as it came in: the heading and anchor rules read these.
struct CollectedRun {
  std::string text;
  std::optional<std::string> link;
  InlineStyle style;
  bool space_before = false;
};

// The inline content of one paragraph, heading, item or cell in two forms at once:
// Markdown pieces (the node's text) and styled spans (its formatting runs).
struct TextCollector {
  std::vector<std::string> pieces;
  std::vector<bool> separators;  // one per piece: a space goes before it when joined
  std::vector<StyledSpan> spans;
  std::vector<CollectedRun> runs;
  bool pending_space = false;
  bool line_break_pending = false;
  bool link_span = false;
  bool keep_markers = false;
  // The last piece and span while plain text of one style may still extend them.
  bool mergeable = false;
  std::string merge_raw, merge_span;
  std::size_t merge_piece = 0, merge_span_index = 0;
  InlineStyle merge_style;
  std::size_t segments = 0;
};

StyledSpan span_of(std::string text, const InlineStyle& style);
void collector_add_text(TextCollector& c, std::string_view t, const InlineStyle& style,
                        const std::optional<std::string>& link);
void collector_append_text(TextCollector& c, std::string_view t, const InlineStyle& style);
bool collector_push_span(TextCollector& c, StyledSpan span);
void collector_trim_break_marker(TextCollector& c);
void collector_push_piece(TextCollector& c, std::string piece);
void collector_push_formula(TextCollector& c, std::string_view tex);
std::string join_collected_text(const TextCollector& c);

// The output list with the one fact paragraphs need about it: whether it holds a heading.
struct Sink {
  std::vector<DocNode>& nodes;
  bool heading_seen = false;
  explicit Sink(std::vector<DocNode>& n);
  void push(DocNode n);
  std::size_t size() const { return nodes.size(); }
};

class FlatReader {
 public:
  FlatReader(const Dom& dom, ImageResolver& resolver) : dom_(dom), resolver_(&resolver) {}

  // Inline layer
  void emit_html_children(std::uint32_t element, Sink& out, std::uint8_t depth, InlineStyle style);
  void emit_range(std::span<const std::uint32_t> children, std::size_t from, std::size_t to, Sink& out,
                  std::uint8_t depth, InlineStyle style);
  void collect_inline_text(std::uint32_t element, InlineStyle style, const std::optional<std::string>& link,
                           std::string_view skip, TextCollector& c);
  void collect_inline_element(std::uint32_t element, InlineStyle style, const std::optional<std::string>& link,
                              TextCollector& c);
  void push_paragraph(Sink& out, std::string text, std::vector<StyledSpan> spans);

  // Blocks
  void emit_html_block(std::uint32_t element, Sink& out, std::uint8_t depth, InlineStyle style);
  void picture_block(std::uint32_t img, Sink& out, std::optional<std::string> caption_link);
  std::optional<std::string> figure_caption_text(std::uint32_t element) const;
  std::optional<std::string> element_text_with_breaks(std::uint32_t element) const;

  // Lists
  void emit_html_list(std::uint32_t list, bool ordered, Sink& out, std::uint8_t depth, InlineStyle style);
  void emit_description_list(std::uint32_t dl, Sink& out, std::uint8_t depth, InlineStyle style);

  // Tables
  std::optional<TableRecord> build_table_record(std::uint32_t table);

  // Forms
  std::string control_label_text(std::uint32_t element);

  const Dom& dom() const { return dom_; }

 private:
  void list_item(std::uint32_t li, bool ordered, Sink& out, std::uint8_t depth, InlineStyle style,
                 std::uint64_t counter, bool explicit_numbering, bool& new_list, bool& item_seen);
  void collect_list_item_inline(std::uint32_t item, InlineStyle style, TextCollector& c);
  void collect_list_item_blocks(std::uint32_t item, std::string& text, std::vector<std::uint32_t>& out);
  void anchor_rule(std::uint32_t a, InlineStyle style, const std::optional<std::string>& link, TextCollector& c);
  const std::multimap<std::string_view, std::uint32_t, std::less<>>& labels_by_for();
  const std::multimap<std::string_view, std::uint32_t, std::less<>>& inputs_by_id();

  const Dom& dom_;
  ImageResolver* resolver_;
  std::unique_ptr<std::multimap<std::string_view, std::uint32_t, std::less<>>> labels_, inputs_;
};

// Shared small readers (html_flat_inline.cpp)
bool is_block_tag(std::string_view name);
std::optional<std::string> math_tex_source(const Dom& dom, std::uint32_t element);
bool has_block_descendant(const Dom& dom, std::uint32_t element);
std::string raw_element_text(const Dom& dom, std::uint32_t element);
std::optional<std::string> common_run_link(const std::vector<CollectedRun>& runs);

}  // namespace vellith::html
