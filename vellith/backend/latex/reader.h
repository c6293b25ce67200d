// The state of one LaTeX conversion and the routines its stages share (private to the reader).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode_space.h"
#include "vellith-core/document.h"
#include "vellith/backend/latex/latex.h"
#include "vellith/backend/latex/walker.h"

namespace vellith::latex {

struct MacroDefinition {
  std::string name;       // without the backslash
  std::string body;       // comments removed
  bool has_math = false;  // the body holds "\ensuremath" or "$"
};

using NameMap = std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>>;

struct MacroTable {
  std::vector<MacroDefinition> definitions;  // in order of first definition
  NameMap arg_counts;
  NameMap index;  // name -> position in `definitions`
};

struct ExpansionBudget {
  std::uint64_t max_macro_expansions = 50000;
  std::uint64_t max_macro_expansion_chars = 2000000;
  std::uint64_t expansions = 0;
  std::uint64_t expansion_chars = 0;
  bool limit_reached = false;
  std::uint64_t reparse_depth = 0;
};

// Included files are bounded in number and bytes for the whole conversion, so sources that
// include each other tenfold per level end quickly.
inline constexpr std::uint64_t kMaxIncludeFiles = 1000;
inline constexpr std::uint64_t kMaxIncludeBytes = 64ull << 20;
inline constexpr std::size_t kMaxIncludeNesting = 10;

struct LatexReader {
  MacroTable macros;
  std::vector<std::pair<std::size_t, std::size_t>> definition_spans;  // byte offsets, end exclusive
  ItemTree tree;
  std::optional<std::filesystem::path> source_dir;
  std::set<std::string> include_set;
  std::uint64_t include_files = 0, include_bytes = 0;
  std::set<std::string> labels;
  std::map<std::optional<NodeIndex>, NodeIndex> metadata_groups;
  std::map<std::pair<std::optional<NodeIndex>, std::string>, NodeIndex> metadata_subgroups;
  ExpansionBudget budget;
  bool in_figure = false;
  bool images_prefetched = false;
  std::map<std::string, std::optional<PictureImage>> image_table;
  std::unordered_map<NodeIndex, NodeIndex> list_item_inline_groups;
  const LatexImageLoader* load_image = nullptr;
  // Nesting of the node being converted: a re-parse of its text starts there, so walks and
  // re-parses together never nest deeper than the walker's limit.
  int walk_depth = 0;
  // Recursion of the conversion itself (a few frames per walker level); a guard of the stack.
  int depth = 0;
};

// Raises the shared nesting counter for one level of descent; `ok()` is false past the limit.
struct Descend {
  LatexReader& r;
  explicit Descend(LatexReader& reader) : r(reader) { ++r.depth; }
  ~Descend() { --r.depth; }
  Descend(const Descend&) = delete;
  Descend& operator=(const Descend&) = delete;
  bool ok() const { return r.depth <= 4 * kMaxNesting; }
};

NodeList reparse(LatexReader& r, std::string_view text);

// Definitions and macros
void latex_main_parse(LatexReader& r, const std::string& text);
void define_macro(MacroTable& table, std::string_view name, std::string body, std::uint64_t arg_count);
void collect_macro_definitions(MacroTable& table, const NodeList& nodes, int depth);
// The set-up commands of a preamble (class, packages, definitions, lengths, page styles): kept as
// furniture by the preamble scan and left out of a paragraph's text.
const std::unordered_set<std::string_view>& preamble_commands();
std::string strip_tex_comments(std::string_view text);
std::vector<const NodeList*> child_node_lists(const LatexNode& node);
std::string_view trim_chars(std::string_view s, std::string_view chars);
inline std::string_view trim_braces_spaces(std::string_view s) { return trim_chars(s, "{} "); }
inline std::string_view trim_braces_blanks(std::string_view s) { return trim_chars(s, "{} \n\t"); }
inline std::string_view trim_argument_brackets(std::string_view s) { return trim_chars(s, "{}[] \n\t"); }
std::uint64_t macro_arg_count(const LatexReader& r, std::string_view name);
bool is_user_macro(const LatexReader& r, std::string_view name);
const MacroDefinition* find_macro(const LatexReader& r, std::string_view name);
// Counts one expansion of `chars` characters; false (with the one warning) when refused.
bool allow_expansion(LatexReader& r, std::uint64_t chars);
void refuse_expansion(LatexReader& r);
std::pair<std::string, std::size_t> expand_macro_node(LatexReader& r, const LatexNode& node, const LatexNode* following,
                                                      std::size_t following_count);
std::string expand_macros_in_text(LatexReader& r, std::string text);
std::string reparse_and_convert(LatexReader& r, std::string_view text);
NameSet user_macro_names(const MacroTable& table);

// Inline text
std::string nodes_to_text(LatexReader& r, const LatexNode* nodes, std::size_t count);
inline std::string nodes_to_text(LatexReader& r, const NodeList& nodes) {
  return nodes_to_text(r, nodes.data(), nodes.size());
}
const LatexNode* last_argument(const LatexNode& node);
std::string last_argument_text(LatexReader& r, const LatexNode& node);
std::string href_text(LatexReader& r, const LatexNode& node);
std::string all_arguments_text(LatexReader& r, const LatexNode& node);
std::string item_label_text(LatexReader& r, const LatexNode& node);
std::string concat_source_texts(const NodeList& nodes);
bool mentions_user_macro(const LatexReader& r, const LatexNode& node);
std::optional<std::string> accent_command_text(LatexReader& r, const LatexNode& node);
std::string formula_text(LatexReader& r, std::string_view source, std::string_view kind);
std::string trim_ws(std::string_view s);

// Items
struct BlockTarget {
  std::optional<NodeIndex> parent;
  std::optional<std::string> label;
  bool heading = false;
  std::uint8_t level = 0;
};
struct ParagraphPiece {
  std::string text;
  bool formula = false;
};
using ParagraphBuffer = std::vector<ParagraphPiece>;

NodeIndex add_text_item(LatexReader& r, std::optional<NodeIndex> parent, std::string_view label, std::string text);
NodeIndex add_section_header(LatexReader& r, std::optional<NodeIndex> parent, std::string text, std::uint8_t level);
NodeIndex add_formula_item(LatexReader& r, std::optional<NodeIndex> parent, std::string text);
NodeIndex add_group_item(LatexReader& r, std::optional<NodeIndex> parent, std::string_view name,
                         std::string_view label);
NodeIndex add_code_item(LatexReader& r, std::optional<NodeIndex> parent, std::string text);
void add_paragraph_text(LatexReader& r, std::optional<NodeIndex> parent, std::string_view label, std::string_view text);
void attach_captions(LatexReader& r, NodeIndex item, const std::vector<NodeIndex>& captions);
void flush_paragraph(LatexReader& r, ParagraphBuffer& buffer, const BlockTarget& target);

// Blocks
void convert_block_nodes(LatexReader& r, const NodeList& nodes, const BlockTarget& target);
void convert_block_nodes(LatexReader& r, const LatexNode* nodes, std::size_t count, const BlockTarget& target);
void convert_run_nodes(LatexReader& r, const NodeList& nodes, const BlockTarget& target, ParagraphBuffer& buffer);
bool contains_math(const LatexReader& r, const NodeList& nodes);
void convert_environment(LatexReader& r, const LatexNode& env, const BlockTarget& target);
void convert_block_command(LatexReader& r, const LatexNode& node, const BlockTarget& target);
void convert_front_matter_command(LatexReader& r, const LatexNode& node, std::optional<NodeIndex> parent,
                                  bool preamble);
void convert_math_node(LatexReader& r, const LatexNode& node, const BlockTarget& target, ParagraphBuffer& buffer);
struct RichTableCell {
  std::size_t cell = 0;
  NodeList nodes;
};
struct ParsedTable {
  TableRecord data;
  std::vector<ExplicitCell> cells;
  std::vector<RichTableCell> rich;
};
std::optional<ParsedTable> parse_latex_table(LatexReader& r, const LatexNode& env);
void add_rich_table_cells(LatexReader& r, NodeIndex table, const ParsedTable& parsed);
void convert_list_environment(LatexReader& r, const NodeList& body, std::optional<NodeIndex> parent, bool ordered);
void convert_bibliography(LatexReader& r, const NodeList& body, std::optional<NodeIndex> parent);
// The included file's canonical path and nodes, or none (refused, unreadable, over a budget).
std::optional<std::pair<std::string, NodeList>> load_include(LatexReader& r, std::string_view name);

// Images
void prefetch_graphics_images(LatexReader& r, const NodeList& nodes);
std::optional<PictureImage> resolve_graphics_image(LatexReader& r, std::string_view path);

// Node list
std::vector<DocNode> tree_to_doc_nodes(const ItemTree& tree, const std::set<NodeIndex>& caption_indices);
std::vector<std::vector<std::string>> refill_table_grid(const std::vector<ExplicitCell>& cells,
                                                        const std::vector<std::vector<std::string>>& grid);

}  // namespace vellith::latex
