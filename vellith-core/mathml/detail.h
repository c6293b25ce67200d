// The stages of the LaTeX-to-MathML converter, shared by its files and its tests.
//
// Tokens (texts) -> MathNode tree -> MathmlElement arena -> XML text. Optional fields keep
// "absent" apart from "present but empty" with a flag beside each, since later stages read
// that difference.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/mathml/mathml.h"

namespace vellith::mathml {

using Attributes = std::vector<std::pair<std::string, std::string>>;
struct MathNode;
using Nodes = std::vector<MathNode>;

struct MathNode {
  std::string token;
  Nodes children;
  std::string delimiter;
  std::string alignment;
  std::string text;
  Attributes attributes;
  std::string modifier;
  bool has_children = false;
  bool has_delimiter = false;
  bool has_alignment = false;
  bool has_text = false;
  bool has_attributes = false;
  bool has_modifier = false;
};

// A constant list of names, sorted when the program is compiled and searched by halving; a name
// whose first byte starts none of them is refused without a search.
template <std::size_t N>
class SortedNames {
 public:
  constexpr explicit SortedNames(const std::string_view (&names)[N]) {
    std::copy(std::begin(names), std::end(names), names_.begin());
    std::sort(names_.begin(), names_.end());
    for (std::string_view n : names_) {
      if (n.empty()) {
        has_empty_ = true;
        continue;
      }
      const auto b = static_cast<unsigned char>(n.front());
      first_bytes_[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }
  bool contains(std::string_view name) const {
    if (name.empty()) return has_empty_;
    const auto b = static_cast<unsigned char>(name.front());
    if (!(first_bytes_[b / 64] >> (b % 64) & 1)) return false;
    return std::binary_search(names_.begin(), names_.end(), name);
  }

 private:
  std::array<std::string_view, N> names_{};
  std::array<std::uint64_t, 4> first_bytes_{};
  bool has_empty_ = false;
};

MathNode leaf_node(std::string token);
MathNode new_group_node(std::string token, Nodes children);
MathNode node_with_text(std::string token, std::string text);
std::string concat_node_texts(const Nodes& nodes);

template <typename T>
using Result = std::expected<T, ConversionError>;
using Status = std::expected<void, ConversionError>;
inline std::unexpected<ConversionError> fail(ErrorKind kind) { return std::unexpected(ConversionError{kind, {}}); }
inline std::unexpected<ConversionError> fail_named(std::string_view name) { return std::unexpected(named_error(name)); }

// ---- symbols and digits ----
std::optional<std::string_view> lookup_symbol(std::string_view key);
bool is_decimal_digit(char32_t c);
unsigned digit_value(char32_t c);
Result<std::int64_t> parse_int(std::string_view text);
Result<std::int64_t> parse_digits(std::string_view text);
// True when the text is non-empty and made only of decimal digits.
bool all_decimal_digits(std::string_view text);
bool starts_with_decimal_digit(std::string_view text);

// ---- formula macros ----
struct FormulaMacro {
  std::vector<std::string> body;
  std::int64_t param_count = 0;
};
struct FormulaMacroTable {
  std::map<std::string, FormulaMacro, std::less<>> entries;
  // Tokens that expansions of macros and defined environments may still produce in this
  // formula: mutually growing macros stop with RecursionError instead of filling memory.
  std::size_t expansion_budget = kExpansionTokenBudget;
  static constexpr std::size_t kExpansionTokenBudget = 200000;
  const FormulaMacro* find(std::string_view name) const;
};

// A pull-one-at-a-time token source; an expansion is chained in front of the rest by pushing a
// frame, and the frames a nested parse leaves unread are dropped when it returns.
class TokenSource {
 public:
  explicit TokenSource(std::vector<std::string> tokens);
  std::optional<std::string> next();
  std::size_t height() const { return frames_.size(); }
  void push(std::vector<std::string> tokens);
  void truncate(std::size_t height);

 private:
  struct Frame {
    std::vector<std::string> tokens;
    std::size_t pos = 0;
  };
  std::vector<Frame> frames_;
};

Result<std::vector<std::string>> read_argument(TokenSource& stream);
std::vector<std::string> read_group_tokens(TokenSource& stream);
Status define_newcommand(TokenSource& stream, FormulaMacroTable& table);
Status define_def(TokenSource& stream, FormulaMacroTable& table);
Status define_newenvironment(TokenSource& stream, FormulaMacroTable& table);
Status define_math_operator(TokenSource& stream, FormulaMacroTable& table);
Result<std::vector<std::string>> expand_formula_macro(std::string_view name, TokenSource& stream,
                                                      FormulaMacroTable& table);
// Fails with RecursionError when the result would exceed the table's expansion budget.
Result<std::vector<std::string>> substitute_parameters(const std::vector<std::string>& body,
                                                       const std::vector<std::vector<std::string>>& arguments,
                                                       FormulaMacroTable& table);

// ---- tokenizer and tree builder ----
Result<std::vector<std::string>> tokenize_formula(std::string_view formula);
Result<Nodes> parse_formula(std::string_view formula, bool display, FormulaMacroTable& macros);

struct ParseContext {
  unsigned depth = 1;
  FormulaMacroTable& macros;
};
inline constexpr unsigned kMaxDepth = 400;
Result<Nodes> parse_latex_math(ParseContext& ctx, TokenSource& tokens, const std::string* terminator, std::size_t limit,
                               bool display, unsigned macro_depth);
Result<MathNode> parse_one_argument(ParseContext& ctx, TokenSource& tokens, const std::string* terminator);
// A nested parse that raises and lowers the shared depth around the call.
Result<Nodes> nested_parse(ParseContext& ctx, TokenSource& tokens, const std::string* terminator, std::size_t limit,
                           bool display = false, unsigned macro_depth = 0);
bool is_prime_token(std::string_view text);

// The command table of the tree builder: nullopt when the token is not one of its commands;
// else whether the normal limit check follows the appended node(s).
struct CommandOutcome {
  bool check_limit = true;
  bool return_group = false;  // the command consumed the end of the group: the caller returns it
};
std::optional<Result<CommandOutcome>> parse_command(ParseContext& ctx, TokenSource& tokens, const std::string& token,
                                                    const std::string* terminator, bool display, Nodes& group);
Result<std::string> argument_text(const MathNode& node);
Result<MathNode> parse_environment(ParseContext& ctx, const std::string& begin, TokenSource& tokens, bool display);

// ---- element arena and output ----
struct MathmlElement {
  Attributes attributes;
  std::vector<std::size_t> children;
  std::string text;
  std::string_view tag;
  bool has_text = false;
};

struct MathmlBuilder {
  std::vector<MathmlElement> elements;
  std::string_view display;
  FormulaMacroTable macros;
  unsigned equation_number = 0;
  unsigned depth = 0;
};

std::size_t add_element(MathmlBuilder& b, std::size_t parent, std::string_view tag, Attributes attributes);
std::size_t add_element_with_attributes(MathmlBuilder& b, std::size_t parent, std::string_view tag,
                                        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
void set_text(std::vector<MathmlElement>& elements, std::size_t index, std::string text);
void set_attribute(Attributes& attributes, std::string_view name, std::string_view value);
std::size_t add_symbol_mo(MathmlBuilder& b, std::string_view symbol, std::size_t parent, Attributes attributes);
void serialize_element(const MathmlBuilder& b, std::size_t index, std::string& out);
std::string escape_xml_text(std::string_view text);
std::string restore_hex_references(std::string_view text);
std::string symbol_reference(std::string_view code);

// ---- fonts ----
struct MathFont {
  bool present = false;
  std::string_view mi, mo, mn, mtext, fence;
};
void apply_math_font(std::vector<MathmlElement>& elements, std::size_t element, std::string_view kind,
                     const MathFont& font);
// The font of a scoped font command (\mathbf, \boldsymbol ...), or nullopt.
std::optional<MathFont> scoped_font(std::string_view command);
// The font of an old-style switch (\bf, \rm ...), or nullopt.
std::optional<MathFont> switch_font(std::string_view command);

// ---- command tables ----
struct CommandElement {
  std::string_view element;
  Attributes attributes;
};
std::optional<CommandElement> command_element(std::string_view command);
// True when command_element gives the command an element, without building its attributes.
bool is_command_element(std::string_view command);
std::optional<std::string_view> size_switch_em(std::string_view command);
std::optional<std::string_view> extensible_arrow_entity(std::string_view command);

// ---- conversion ----
// Converts the nodes in order into children of `parent`; a span, so one node of a list converts
// without a copy of its subtree.
Status nodes_to_mathml(MathmlBuilder& b, std::span<const MathNode> nodes, std::size_t parent, MathFont& font);
Status convert_math_command(MathmlBuilder& b, const MathNode& node, std::size_t parent, const MathFont& font);
std::string operator_name_text(std::string_view token, std::size_t prefix);
std::string column_lines(const std::string& alignment, Attributes& attributes);
Status convert_table(MathmlBuilder& b, const MathNode& node, std::size_t element, const std::string* alignment);
enum class FencePosition { before, after };
void append_command_delimiters(MathmlBuilder& b, const MathNode& node, std::size_t parent, FencePosition pos);
struct TextSegment {
  std::string text;
  bool math = false;
};
std::vector<TextSegment> split_inline_math(std::string_view text);
Status convert_boxed_text(MathmlBuilder& b, const MathNode& node, std::size_t element, std::size_t wrapper,
                          const MathFont& font);
bool is_table_command(std::string_view token);

}  // namespace vellith::mathml
