// The LaTeX node tree: a tokenizer that reads one token at a byte offset, and a recursive walker
// that nests groups, environments and mathematics and attaches arguments to commands by a small
// argument-spec table. Nothing here fails: what cannot be matched is dropped or kept as text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vellith::latex {

// Unicode white space as LaTeX sources see it (the White_Space property).
bool is_tex_space(char32_t c);
// ASCII letters and Unicode alphabetic characters from U+00AA up.
bool is_tex_letter(char32_t c);

enum class TokenKind : std::uint8_t {
  EndOfText,
  Text,
  Command,
  Comment,
  Open,
  Close,
  InlineMath,
  DisplayMath,
  Begin,
  End,
  Special
};

struct LatexToken {
  TokenKind kind = TokenKind::EndOfText;
  std::string_view text;
  char character = 0;        // Open and Close
  std::size_t ws_start = 0;  // leading whitespace is [ws_start, start)
  std::size_t start = 0;     // first byte of the token proper
  std::size_t length = 0;    // bytes from start, trailing whitespace included
  std::size_t trailing = 0;  // trailing whitespace bytes (Command, Comment)
  std::size_t end() const { return start + length; }
  std::size_t leading() const { return start - ws_start; }
};

// Which math the walk is inside: only decides how "$$" reads.
struct MathContext {
  bool in_math = false;
  bool dollar_opener = false;  // innermost opener is a single "$"
};

struct DelimiterPair {
  char open = 0, close = 0;
};

LatexToken latex_next_token(std::string_view source, std::size_t offset, std::optional<DelimiterPair> extra,
                            MathContext math, bool begin_end);

enum class NodeKind : std::uint8_t { Absent, Text, Group, Comment, Command, Environment, Special, Math, FormulaText };

// One node of parsed LaTeX. Copies share the source text, which also holds `text`;
// `start`/`length` are the node's bytes in it (for a command from the backslash to the end of
// its last argument).
struct LatexNode {
  NodeKind kind = NodeKind::Absent;
  bool display = false;             // Math
  bool has_args = false;            // Command, Environment: the argument list is present
  std::string_view text;            // Text, Special, FormulaText payload; Command and Environment name,
                                    // a view into `source`
  std::vector<LatexNode> children;  // Group and Math children; Environment body
  std::vector<LatexNode> args;      // one slot per spec character; Absent for an empty slot
  std::shared_ptr<const std::string> source;
  std::size_t start = 0, length = 0;
  int depth = 0;  // nesting of the walk that made it, re-parses included

  bool is(NodeKind k) const { return kind == k; }
  bool is_command(std::string_view name) const { return kind == NodeKind::Command && text == name; }
  bool is_environment(std::string_view name) const { return kind == NodeKind::Environment && text == name; }
};
using NodeList = std::vector<LatexNode>;

// The node's own span of its source; empty when the span is out of range or not on character
// boundaries.
std::string_view node_source(const LatexNode& node);

// Hashes std::string and std::string_view alike, so lookups by a view build no string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Parses `text` into nodes. `depth` is the nesting already spent by the caller (conversions
// that parse again share one counter, so re-parses cannot nest deeper than the limit in total);
// `macros`, when given, are the document's own macros, which take no arguments in the walk.
NodeList parse_latex_nodes(std::string_view text, const NameSet* macros = nullptr, int depth = 0);

inline constexpr int kMaxNesting = 400;

// Argument specs of a command and an environment (the environment's math flag beside it).
std::string_view command_arg_spec(std::string_view name);
struct EnvironmentSpec {
  std::string_view spec;
  bool math = false;
};
EnvironmentSpec environment_arg_spec(std::string_view name);

}  // namespace vellith::latex
