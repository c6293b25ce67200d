// User macros: the definition scan that blanks definitions out of the walker's text, the macro
// table, and expansion under the per-conversion budget.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bitset>
#include <cstdio>

#include "base/regex.h"
#include "base/utf8.h"
#include "vellith/backend/latex/reader.h"

namespace vellith::latex {

namespace {

// Matches a whole definition span. The body runs to the last brace and may cross lines. A brace
// must follow the name, so "\def\x#1{...}" with parameter text does not match and defines nothing
// here.
const base::Regex& def_regex() {
  static const base::Regex re = base::Regex::builtin(R"((?s)\A\\(?:def|edef|gdef|xdef)\s*\\([A-Za-z@]+)\s*\{(.*)\}\z)");
  return re;
}
// The whole body must be one environment delimiter or "$$". Such macros are replaced in the raw
// text, so that the parser sees the real delimiters and can pair them.
const base::Regex& alias_regex() {
  static const base::Regex re = base::Regex::builtin(R"(\A(?:\\(?:begin|end)\{[^{}]+\}|\$\$)\z)");
  return re;
}
// Matches assignments such as "\hfuzz=2pt" or "\vfuzz = .5em", whose value has no braces around it
// and would otherwise be read as text.
const base::Regex& fuzz_regex() {
  static const base::Regex re =
      base::Regex::builtin(R"(\\[vh]fuzz\s*=\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)\s*(?:pt|pc|in|bp|cm|mm|dd|cc|sp|em|ex)\b)");
  return re;
}

constexpr std::string_view kVerbatimEnvironments[] = {"verbatim*", "verbatim", "lstlisting", "minted"};
constexpr std::string_view kDefinitionCommands[] = {"newcommand",
                                                    "renewcommand",
                                                    "providecommand",
                                                    "newenvironment",
                                                    "newtheoremstyle",
                                                    "newtheorem",
                                                    "newlength",
                                                    "newcounter",
                                                    "newif",
                                                    "def",
                                                    "edef",
                                                    "gdef",
                                                    "xdef"};

// Budget sizes are counted in code points, not bytes, so "é" costs one.
std::uint64_t chars_of(std::string_view s) { return base::utf8::count_code_points(s); }

// Needs i to be inside the text. ASCII is decided directly, and only other characters ask the
// Unicode tables.
bool is_alnum_at(std::string_view s, std::size_t i) {
  auto d = base::utf8::decode(s, i);
  char32_t c = d.code_point;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Returns the size of the text when only white space is left, so callers must test the index
// before reading.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    auto d = base::utf8::decode(s, i);
    if (!is_tex_space(d.code_point)) break;
    i += d.length;
  }
  return i;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::size_t kUnclosed = std::string_view::npos;

// True when the text ends with a control word: letters preceded by an odd run of backslashes.
bool ends_with_control_word(std::string_view s) {
  std::size_t k = s.size();
  while (k > 0 && ascii_letter(s[k - 1])) --k;
  if (k == s.size()) return false;
  // An odd run means the last backslash starts the word: "\ntt" ends with a control word, but in
  // "\\ntt" the pair is a line break and "ntt" plain letters.
  std::size_t bs = 0;
  while (k > bs && s[k - 1 - bs] == '\\') ++bs;
  return bs % 2 == 1;
}

// Index just past the group opened at `start`, or kUnclosed when it never closes.
std::size_t find_matching_close(std::string_view s, std::size_t start, char open, char close) {
  // Only the given kind of bracket is counted: a search for "]" ignores braces, and one for "}"
  // ignores square brackets.
  int depth = 0;
  std::size_t i = start;
  while (i < s.size()) {
    char c = s[i];
    // Brackets inside a comment do not count. A comment that runs to the end of the text leaves
    // nothing that could close the group.
    if (c == '%') {
      std::size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) return kUnclosed;
      i = nl + 1;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char d = s[i + 1];
      // Escaped characters are passed over in pairs, so "\}" closes nothing and the "%" of "\%"
      // starts no comment.
      if (d == '\\' || d == '{' || d == '}' || d == '[' || d == ']' || d == '%') {
        i += 2;
        continue;
      }
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      --depth;
      if (depth == 0) return i + 1;
    }
    ++i;
  }
  return kUnclosed;
}

// End of the definition starting with `name` at p (just after the name), or none to abandon.
// A group that never closes abandons the definition: it would otherwise swallow the rest of
// the document.
std::optional<std::size_t> definition_end(std::string_view s, std::string_view name, std::size_t p) {
  // Gives none both when no group starts here and when it never closes. Callers abandon the
  // definition if the group is required and carry on if it is optional.
  auto group_at = [&](std::size_t i, char open, char close) -> std::optional<std::size_t> {
    if (i >= s.size() || s[i] != open) return std::nullopt;
    std::size_t e = find_matching_close(s, i, open, close);
    if (e == kUnclosed) return std::nullopt;
    return e;
  };
  // The argument is a bare control word, as in "\newif\ifdraft", so the end is just after its
  // letters.
  if (name == "newif") {
    std::size_t i = skip_ws(s, p);
    if (i >= s.size() || s[i] != '\\') return std::nullopt;
    ++i;
    while (i < s.size() && ascii_letter(s[i])) ++i;
    return i;
  }
  if (name == "newlength" || name == "newcounter") {
    std::size_t i = skip_ws(s, p);
    auto e = group_at(i, '{', '}');
    if (!e) return std::nullopt;
    // A counter may be followed by a bracketed parent counter, which belongs to the definition and
    // has to be blanked with it.
    if (name == "newcounter") {
      std::size_t j = skip_ws(s, *e);
      if (auto b = group_at(j, '[', ']')) return *b;
    }
    return *e;
  }
  if (name == "newtheoremstyle") {
    std::size_t i = p;
    // "\newtheoremstyle" takes nine braced arguments, and each of them must be there.
    for (int k = 0; k < 9; ++k) {
      auto e = group_at(skip_ws(s, i), '{', '}');
      if (!e) return std::nullopt;
      i = *e;
    }
    return i;
  }
  if (name == "def" || name == "edef" || name == "gdef" || name == "xdef") {
    // Searching for the first brace steps over the name and any parameter text, as in
    // "\def\x#1#2{...}".
    std::size_t b = s.find('{', p);
    if (b == std::string_view::npos) return std::nullopt;
    return group_at(b, '{', '}');
  }
  // newcommand, renewcommand, providecommand, newenvironment, newtheorem
  std::size_t i = skip_ws(s, p);
  if (i < s.size() && s[i] == '*') i = skip_ws(s, i + 1);
  // The name may be braced or bare: "\newcommand{\x}" and "\newcommand\x" both lead to the options
  // that follow.
  if (i < s.size() && s[i] == '{') {
    auto e = group_at(i, '{', '}');
    if (!e) return std::nullopt;
    i = *e;
  } else if (i < s.size() && s[i] == '\\') {
    std::size_t j = i + 1;
    while (j < s.size() && ascii_letter(s[j])) ++j;
    i = j;
  }
  // Commands and environments can have an argument count and a default, as in
  // "\newcommand{\x}[2][a]{...}"; a theorem has at most a shared counter before its title.
  int max_opt = name == "newtheorem" ? 1 : 2;
  for (int k = 0; k < max_opt; ++k) {
    std::size_t j = skip_ws(s, i);
    auto e = group_at(j, '[', ']');
    if (!e) break;
    i = *e;
  }
  auto body = group_at(skip_ws(s, i), '{', '}');
  if (!body) return std::nullopt;
  i = *body;
  // The trailing parts are optional. Without them the definition ends after the group already
  // found.
  if (name == "newtheorem") {
    if (auto e = group_at(skip_ws(s, i), '[', ']')) i = *e;
  } else if (name == "newenvironment") {
    if (auto e = group_at(skip_ws(s, i), '{', '}')) i = *e;
  }
  return i;
}

// Records byte spans in rising order without overlap, which build_walk_text relies on when it
// copies the text between them. A definition inside another's body gets no span of its own,
// because the scan resumes after the outer one.
void scan_definitions(LatexReader& r, std::string_view s) {
  r.definition_spans.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '%') {
      std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    // Stepping over the pair keeps the second backslash of "\\def" from being read as the start of
    // a command.
    if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '%')) {
      i += 2;
      continue;
    }
    bool skipped = false;
    constexpr std::string_view kBegin = "\\begin{";
    // "\begin{ENV}" is matched in place: most backslashes start no verbatim block.
    const bool at_begin = s.substr(i, kBegin.size()) == kBegin;
    // Definitions shown in verbatim code are content, not definitions, so the whole block is
    // skipped. If it has no end, the rest of the text is skipped.
    for (std::string_view env : kVerbatimEnvironments) {
      if (!at_begin) break;
      const std::size_t close = i + kBegin.size() + env.size();
      if (s.substr(i + kBegin.size(), env.size()) == env && close < s.size() && s[close] == '}') {
        const std::size_t begin_size = close + 1 - i;
        std::string end = fmt::format("\\end{{{}}}", env);
        std::size_t e = s.find(end, i + begin_size);
        i = e == std::string_view::npos ? s.size() : e + end.size();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    std::string_view matched;
    const char first = i + 1 < s.size() ? s[i + 1] : '\0';
    for (std::string_view name : kDefinitionCommands) {
      if (name[0] != first || s.substr(i + 1, name.size()) != name) continue;
      std::size_t after = i + 1 + name.size();
      // The name must end here: "\default" is not "\def", and "\newtheoremstyle" is not
      // "\newtheorem". This check makes the order of the table irrelevant.
      if (after < s.size() && (is_alnum_at(s, after) || s[after] == '_')) continue;
      matched = name;
      break;
    }
    if (matched.empty()) {
      ++i;
      continue;
    }
    std::size_t p = i + 1 + matched.size();
    auto end = definition_end(s, matched, p);
    // Scanning resumes right after the command name, so complete definitions further on are still
    // found.
    if (!end) {
      i = p;
      continue;
    }
    r.definition_spans.emplace_back(i, *end);
    i = *end;
  }
}

// A macro whose body is just a delimiter. The body's length is kept so that each use can be
// charged without counting again.
struct Alias {
  std::string name, body;
  std::uint64_t chars = 0;  // of the body
};

// Works on one stretch of text between definitions, with the aliases in force there. Removal of
// fuzz settings happens even when there are no aliases.
std::string substitute_alias_macros(LatexReader& r, std::string_view text, const std::vector<Alias>& aliases) {
  std::string out;
  if (aliases.empty()) {
    out = std::string(text);
  } else {
    std::vector<const Alias*> order;
    for (const auto& a : aliases) order.push_back(&a);
    // Longer names are tried first; the stable sort keeps table order among names of equal length.
    std::stable_sort(order.begin(), order.end(),
                     [](const Alias* a, const Alias* b) { return chars_of(a->name) > chars_of(b->name); });
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t bs = text.find('\\', i);
      if (bs == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      out.append(text.substr(i, bs - i));
      const Alias* hit = nullptr;
      for (const Alias* a : order) {
        if (text.substr(bs + 1, a->name.size()) != a->name) continue;
        std::size_t after = bs + 1 + a->name.size();
        // Without this test an alias "\be" would match the start of "\begin" or "\be@x".
        if (after < text.size() && (ascii_letter(text[after]) || text[after] == '@')) continue;
        hit = a;
        break;
      }
      // Substitutions draw on the expansion budget like any other expansion: a document that
      // repeats a huge alias must not grow without end.
      if (hit && !r.budget.limit_reached && allow_expansion(r, hit->chars)) {
        out += hit->body;
        i = bs + 1 + hit->name.size();
      } else {
        // Only the backslash is copied; the name after it follows with the next stretch of plain
        // text.
        out += '\\';
        i = bs + 1;
      }
    }
  }
  // The plain search spares most texts the regular expression.
  if (out.find("fuzz") == std::string::npos) return out;
  return fuzz_regex().replace_all(out, [](const base::RegexMatch&) { return std::string(); });
}

// Writes one space per code point and keeps line breaks, so the character count and the line
// structure of the span survive. The byte count may shrink: a two-byte "é" becomes one space.
void blank_out_span(std::string& out, std::string_view span) {
  base::utf8::for_each_code_point(span, [&](char32_t c, std::size_t, std::size_t) { out += c == '\n' ? '\n' : ' '; });
}

// Besides making the text for the walker, this fills the macro table. Definitions are applied in
// source order, so an alias affects only text after its definition.
std::string build_walk_text(LatexReader& r, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<Alias> aliases;
  std::size_t prev = 0;
  for (auto [start, end] : r.definition_spans) {
    out += substitute_alias_macros(r, text.substr(prev, start - prev), aliases);
    std::string_view span = text.substr(start, end - start);
    // Command definitions go through the parser and the "\def" family through the regular
    // expression. Other kinds, such as environments and theorems, are blanked without entering the
    // table.
    if (span.starts_with("\\newcommand") || span.starts_with("\\renewcommand") ||
        span.starts_with("\\providecommand")) {
      NodeList nodes = parse_latex_nodes(span);
      collect_macro_definitions(r.macros, nodes, 0);
    } else if (auto m = def_regex().match_at(span, 0)) {
      define_macro(r.macros, m->view(1), strip_tex_comments(m->view(2)), 0);
    }
    // Rebuilt after every definition, so that redefining a macro replaces its alias, or drops it
    // when the new body is no longer a delimiter or now takes arguments.
    aliases.clear();
    for (const auto& d : r.macros.definitions) {
      auto it = r.macros.arg_counts.find(d.name);
      if (it == r.macros.arg_counts.end() || it->second != 0) continue;
      std::string body = trim_ws(d.body);
      if (alias_regex().match_at(body, 0)) {
        // Counted before the body is moved from in the next statement.
        std::uint64_t chars = chars_of(body);
        aliases.push_back({d.name, std::move(body), chars});
      }
    }
    blank_out_span(out, span);
    prev = end;
  }
  out += substitute_alias_macros(r, text.substr(prev), aliases);
  return out;
}

// Character indices of byte offsets of one text.
std::vector<std::size_t> char_indices(std::string_view text, const std::vector<std::size_t>& offsets) {
  // The offsets are visited in sorted order, so one forward pass serves them all, while results go
  // back in the caller's order. In "aéb" the byte offset 3 gives character index 2.
  std::vector<std::size_t> order(offsets.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  std::vector<std::size_t> out(offsets.size());
  std::size_t byte = 0, chars = 0;
  for (std::size_t k : order) {
    std::size_t target = std::min(offsets[k], text.size());
    while (byte < target) {
      if (static_cast<unsigned char>(text[byte]) < 0x80)
        ++byte;
      else
        byte += std::max<std::size_t>(1, base::utf8::decode(text, byte).length);
      ++chars;
    }
    out[k] = chars;
  }
  return out;
}

// A definition or preamble command on its way to the furniture layer. The position is a character
// index, used only for sorting.
struct FurnitureRecord {
  std::size_t position = 0;
  std::string text;
};

// The flag is shared by the nodes of one list and handed down as a copy, so what is found below
// does not change it for the nodes after.
void collect_preamble_commands(const NodeList& nodes, bool& preamble, std::vector<const LatexNode*>& out, int depth) {
  if (depth > kMaxNesting) return;
  for (const LatexNode& n : nodes) {
    if (n.kind == NodeKind::Command) {
      // Outside the preamble only listed names starting with "new" are still collected: "\newpage"
      // in the body is, "\clearpage" is not.
      if (preamble_commands().contains(n.text) &&
          (preamble || (n.text.size() > 2 && std::string_view(n.text).starts_with("new"))))
        out.push_back(&n);
      bool flag = preamble;
      collect_preamble_commands(n.args, flag, out, depth + 1);
      continue;
    }
    if (n.kind == NodeKind::Environment) {
      if (n.text == "verbatim" || n.text == "lstlisting" || n.text == "minted") continue;
      if (n.text == "document") {
        bool off = false;
        collect_preamble_commands(n.children, off, out, depth + 1);
        // Whatever follows the document environment in this list no longer counts as preamble.
        preamble = false;
        continue;
      }
    }
    bool flag = preamble;
    for (const NodeList* list : child_node_lists(n)) collect_preamble_commands(*list, flag, out, depth + 1);
  }
}

bool is_front_matter_name(std::string_view name) {
  static const std::unordered_set<std::string_view> names = {"date",     "title",     "affil",       "email",
                                                             "author",   "thanks",    "address",     "footnote",
                                                             "preprint", "institute", "affiliation", "altaffiliation"};
  return names.contains(name);
}

// Walks groups and arguments in source order, at most ten levels down, and leaves the current list
// on reaching the document environment.
void collect_front_matter(LatexReader& r, const NodeList& nodes, int depth) {
  if (depth > 10 || nodes.empty()) return;
  for (const LatexNode& n : nodes) {
    if (n.is_environment("document")) return;
    if (n.kind == NodeKind::Command && is_front_matter_name(n.text)) {
      convert_front_matter_command(r, n, std::nullopt, true);
      // The command's own arguments are not searched as well, so a "\thanks" inside "\author" is
      // not converted a second time by this walk.
      continue;
    }
    for (const NodeList* list : child_node_lists(n)) collect_front_matter(r, *list, depth + 1);
  }
}

// Depth first, so the earliest match in source order wins. Null also results when the environment
// sits deeper than the limit; the caller then converts the whole node list.
const LatexNode* find_document_environment(const NodeList& nodes, int depth) {
  if (depth > 10 || nodes.empty()) return nullptr;
  for (const LatexNode& n : nodes) {
    if (n.is_environment("document")) return &n;
    for (const NodeList* list : child_node_lists(n))
      if (const LatexNode* d = find_document_environment(*list, depth + 1)) return d;
  }
  return nullptr;
}

}  // namespace

const std::unordered_set<std::string_view>& preamble_commands() {
  static const std::unordered_set<std::string_view> names = {"documentclass",
                                                             "usepackage",
                                                             "geometry",
                                                             "hypersetup",
                                                             "lstset",
                                                             "bibliographystyle",
                                                             "newcommand",
                                                             "renewcommand",
                                                             "def",
                                                             "let",
                                                             "edef",
                                                             "gdef",
                                                             "xdef",
                                                             "newenvironment",
                                                             "renewenvironment",
                                                             "DeclareMathOperator",
                                                             "DeclareMathSymbol",
                                                             "setlength",
                                                             "setcounter",
                                                             "addtolength",
                                                             "color",
                                                             "definecolor",
                                                             "colorlet",
                                                             "AtBeginDocument",
                                                             "AtEndDocument",
                                                             "newlength",
                                                             "newcounter",
                                                             "newif",
                                                             "providecommand",
                                                             "DeclareOption",
                                                             "RequirePackage",
                                                             "ProvidesPackage",
                                                             "LoadClass",
                                                             "makeatletter",
                                                             "makeatother",
                                                             "NeedsTeXFormat",
                                                             "ProvidesClass",
                                                             "DeclareRobustCommand",
                                                             "newtheorem",
                                                             "theoremstyle",
                                                             "newtheoremstyle",
                                                             "documentstyle",
                                                             "pagestyle",
                                                             "thispagestyle",
                                                             "pagenumbering",
                                                             "tableofcontents",
                                                             "listoffigures",
                                                             "listoftables",
                                                             "appendix",
                                                             "cleardoublepage",
                                                             "clearpage",
                                                             "newpage",
                                                             "markboth",
                                                             "markright",
                                                             "lhead",
                                                             "rhead",
                                                             "cfoot",
                                                             "hyphenation",
                                                             "overfullrule",
                                                             "protect"};
  return names;
}

// The result is a view into s and lives no longer than it does. Text made up only of the given
// characters gives an empty view.
std::string_view trim_chars(std::string_view s, std::string_view chars) {
  std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

std::string trim_ws(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// Adds a macro or replaces it in place. A redefined macro keeps its slot, so the positions held in
// the index stay right and the table keeps the order of first definition.
void define_macro(MacroTable& table, std::string_view name, std::string body, std::uint64_t arg_count) {
  // Must look at the body before it is moved into the table.
  bool math = body.find("\\ensuremath") != std::string::npos || body.find('$') != std::string::npos;
  if (auto it = table.index.find(name); it != table.index.end()) {
    MacroDefinition& d = table.definitions[it->second];
    d.body = std::move(body);
    d.has_math = math;
  } else {
    table.index.emplace(std::string(name), table.definitions.size());
    table.definitions.push_back({std::string(name), std::move(body), math});
  }
  // The count is written on redefinition too; a stale one would make expansion look for the wrong
  // number of arguments.
  if (auto it = table.arg_counts.find(name); it != table.arg_counts.end())
    it->second = arg_count;
  else
    table.arg_counts.emplace(std::string(name), arg_count);
}

// The pointers lead into the node, which must outlive them. An environment yields its content
// first, then its braced arguments; arguments of other kinds are left out.
std::vector<const NodeList*> child_node_lists(const LatexNode& node) {
  std::vector<const NodeList*> out;
  switch (node.kind) {
    case NodeKind::Group:
    case NodeKind::Math: out.push_back(&node.children); break;
    case NodeKind::Environment: out.push_back(&node.children); [[fallthrough]];
    case NodeKind::Command:
      for (const LatexNode& a : node.args)
        if (a.kind == NodeKind::Group) out.push_back(&a.children);
      break;
    default: break;
  }
  return out;
}

// Reads the name from slot 1, the count from slot 2 and the body from the last argument present.
// Since the walk also enters arguments, definitions nested in a body are recorded as well.
void collect_macro_definitions(MacroTable& table, const NodeList& nodes, int depth) {
  if (depth > 10) return;
  for (const LatexNode& n : nodes) {
    if (n.kind == NodeKind::Command &&
        (n.text == "providecommand" || n.text == "renewcommand" || n.text == "newcommand") && n.has_args &&
        n.args.size() >= 2) {
      const LatexNode* name_slot = &n.args[1];
      const LatexNode* count_slot = n.args.size() >= 3 ? &n.args[2] : nullptr;
      const LatexNode* body_slot = nullptr;
      for (auto it = n.args.rbegin(); it != n.args.rend(); ++it)
        if (it->kind != NodeKind::Absent) {
          body_slot = &*it;
          break;
        }
      // If the last argument present is the name itself there is no body, and nothing is defined.
      if (name_slot->kind != NodeKind::Absent && body_slot && body_slot != name_slot) {
        // "{\x}" and "\x" both give the table name "x", without the backslash.
        std::string_view name = trim_braces_blanks(node_source(*name_slot));
        if (name.starts_with('\\')) name.remove_prefix(1);
        if (!name.empty()) {
          std::uint64_t count = 0;
          // "[2]" gives 2 and "[+2]" too. A negative, non-numeric or overflowing count leaves 0,
          // and the macro is treated as taking no arguments.
          if (count_slot && count_slot->kind != NodeKind::Absent) {
            std::string_view t = trim_argument_brackets(node_source(*count_slot));
            bool neg = false;
            if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
              neg = t[0] == '-';
              t.remove_prefix(1);
            }
            std::uint64_t v = 0;
            bool ok = !t.empty();
            for (char c : t) {
              // Stopping at this bound guarantees that v * 10 + 9 still fits in 64 bits.
              if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
                ok = false;
                break;
              }
              v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (ok && !neg) count = v;
          }
          std::string body;
          std::string_view src = node_source(*body_slot);
          if (body_slot->kind == NodeKind::Group) {
            // Only the outer pair of braces goes; blanks inside it are part of the body.
            if (src.size() > 1 && src.front() == '{' && src.back() == '}') src = src.substr(1, src.size() - 2);
            body = std::string(src);
          } else {
            body = std::string(trim_braces_spaces(src));
          }
          // Comments must go before the body is stored: spliced into other text, a "%" would hide
          // whatever follows it on the line.
          define_macro(table, name, strip_tex_comments(body), count);
        }
      }
    }
    for (const NodeList* list : child_node_lists(n)) collect_macro_definitions(table, *list, depth + 1);
  }
}

// Drops each comment together with its line break, as TeX does: "a%x\nb" becomes "ab".
std::string strip_tex_comments(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto is_word_char = [](char c) { return ascii_letter(c) || c == '@'; };
  while (i < s.size()) {
    char c = s[i];
    // Pairs are copied whole, so "\%" stays a percent sign, while in "\\%" the pair ends first and
    // the "%" does start a comment.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '%')) {
      out += c;
      out += s[i + 1];
      i += 2;
      continue;
    }
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // Was a control word written just before the comment?
    bool control_word = false;
    {
      std::size_t k = out.size();
      while (k > 0 && is_word_char(out[k - 1])) --k;
      if (k < out.size()) {
        std::size_t bs = 0;
        while (k > bs && out[k - 1 - bs] == '\\') ++bs;
        control_word = bs % 2 == 1;
      }
    }
    std::size_t nl = s.find('\n', i);
    if (nl == std::string_view::npos) return out;
    i = nl + 1;
    bool ended = false;
    // Further comment lines are swallowed here, so that the test below looks at the first
    // character really kept.
    while (i < s.size() && s[i] == '%') {
      std::size_t n2 = s.find('\n', i);
      if (n2 == std::string_view::npos) {
        ended = true;
        break;
      }
      i = n2 + 1;
    }
    if (ended) return out;
    // With the line break gone, "\foo%\nbar" would turn into the word "\foobar"; the space keeps
    // it "\foo bar".
    if (control_word && i < s.size() && is_word_char(s[i])) out += ' ';
  }
  return out;
}

// An unknown name gives 0, just like a macro without arguments; is_user_macro tells the two apart.
std::uint64_t macro_arg_count(const LatexReader& r, std::string_view name) {
  auto it = r.macros.arg_counts.find(name);
  return it == r.macros.arg_counts.end() ? 0 : it->second;
}

// Null for an unknown name. Do not hold the pointer across define_macro, which can rewrite the
// entry or grow the table.
const MacroDefinition* find_macro(const LatexReader& r, std::string_view name) {
  auto it = r.macros.index.find(name);
  return it == r.macros.index.end() ? nullptr : &r.macros.definitions[it->second];
}

bool is_user_macro(const LatexReader& r, std::string_view name) { return find_macro(r, name) != nullptr; }

// Setting the flag before printing limits the warning to one per budget. Nothing in this code
// clears the flag, so expansion stays off from then on.
void refuse_expansion(LatexReader& r) {
  ExpansionBudget& b = r.budget;
  if (!b.limit_reached) {
    b.limit_reached = true;
    std::fputs(fmt::format("warning: LaTeX macro expansion limit reached (max_macro_expansions={}, "
                           "max_macro_expansion_chars={}); the remaining macros are kept unexpanded\n",
                           b.max_macro_expansions, b.max_macro_expansion_chars)
                   .c_str(),
               stderr);
  }
}

// Charges one expansion and its characters, so call it only when the expansion will follow. A
// refusal charges nothing but ends all further expansion, even of macros small enough to fit.
bool allow_expansion(LatexReader& r, std::uint64_t chars) {
  ExpansionBudget& b = r.budget;
  if (!b.limit_reached) {
    // A sum that wraps round is taken as the largest value, so it cannot pass for a small one.
    std::uint64_t total = b.expansion_chars + chars < b.expansion_chars ? UINT64_MAX : b.expansion_chars + chars;
    if (b.expansions < b.max_macro_expansions && total <= b.max_macro_expansion_chars) {
      ++b.expansions;
      b.expansion_chars = total;
      return true;
    }
  }
  refuse_expansion(r);
  return false;
}

// Returns the replacement text and how many of the following nodes it used up as arguments; the
// caller must skip that many. When refused, the command comes back as its own source and uses
// none.
std::pair<std::string, std::size_t> expand_macro_node(LatexReader& r, const LatexNode& node, const LatexNode* following,
                                                      std::size_t following_count) {
  if (node.kind != NodeKind::Command) return {"", 0};
  // Once the budget is spent nothing is expanded: no body is even copied.
  if (r.budget.limit_reached) return {std::string(node_source(node)), 0};
  const MacroDefinition* def = find_macro(r, node.text);
  std::string body = def ? def->body : std::string();
  const std::uint64_t n = macro_arg_count(r, node.text);
  std::vector<std::string> args;
  std::size_t consumed = 0;
  // White space between arguments is passed over but counted: with two arguments, "\pair{a} {b}"
  // uses three nodes. Any other node that is not a group ends the search.
  for (std::size_t k = 0; k < following_count && args.size() < n; ++k) {
    const LatexNode& f = following[k];
    if (f.kind == NodeKind::Text && !base::has_non_space(f.text)) {
      ++consumed;
      continue;
    }
    if (f.kind != NodeKind::Group) break;
    Descend d(r);
    // If the nesting guard refuses, an empty string takes the argument's place, so the numbers of
    // later arguments do not shift.
    args.push_back(d.ok() ? nodes_to_text(r, f.children) : std::string());
    ++consumed;
  }
  auto refuse = [&]() -> std::pair<std::string, std::size_t> {
    refuse_expansion(r);
    return {std::string(node_source(node)), 0};
  };
  std::string result;
  // With too few arguments the body is returned with its parameters unreplaced, and resetting the
  // count leaves the groups already read for the caller to convert as usual.
  if (n == 0 || args.size() < n) {
    result = std::move(body);
    consumed = 0;
  } else {
    const ExpansionBudget& b = r.budget;
    std::uint64_t remaining =
        b.max_macro_expansion_chars > b.expansion_chars ? b.max_macro_expansion_chars - b.expansion_chars : 0;
    // Runs from the highest number down, as a search for "#1" would also hit the start of "#10".
    for (std::uint64_t k = n; k >= 1; --k) {
      std::string pattern = fmt::format("#{}", k);
      std::uint64_t m = 0;
      for (std::size_t p = body.find(pattern); p != std::string::npos; p = body.find(pattern, p + pattern.size())) ++m;
      if (m == 0) continue;
      const std::string& arg = args[k - 1];
      // Works out the size before building the string: a 20-character body with two uses of "#1"
      // and a 50-character argument gives 20 + 100 - 4 = 116. Floating point keeps huge products
      // from wrapping.
      long double predicted = static_cast<long double>(chars_of(body)) +
                              static_cast<long double>(m) * static_cast<long double>(chars_of(arg)) -
                              static_cast<long double>(m) * static_cast<long double>(pattern.size());
      if (predicted < 0) predicted = 0;
      // Refusing here means that an oversized result is never allocated.
      if (predicted > static_cast<long double>(remaining)) return refuse();
      std::string next;
      std::size_t p = 0;
      const bool arg_letter = !arg.empty() && ascii_letter(arg[0]);
      for (std::size_t q = body.find(pattern); q != std::string::npos; q = body.find(pattern, p)) {
        next.append(body, p, q - p);
        // In TeX "\ntt#1" stays two tokens; glued as text, a control word would swallow an
        // argument that begins with a letter, so a space keeps them apart.
        if (arg_letter && ends_with_control_word(next)) next += ' ';
        next += arg;
        p = q + pattern.size();
      }
      next.append(body, p);
      body = std::move(next);
    }
    result = std::move(body);
  }
  // Converting the arguments may itself have spent the budget, so the flag is tested again.
  if (r.budget.limit_reached) return {std::string(node_source(node)), 0};
  if (!allow_expansion(r, chars_of(result))) return {std::string(node_source(node)), 0};
  return {std::move(result), consumed};
}

// Expands only macros without arguments; the others stay in the text as they are. Bodies that use
// further macros are handled by repeated passes.
std::string expand_macros_in_text(LatexReader& r, std::string text) {
  // Every use of a macro starts with a backslash.
  if (r.macros.definitions.empty() || text.find('\\') == std::string::npos) return text;
  // The bytes that follow a backslash in `text`: a macro whose name starts with any other byte
  // is not used in it. Gathered again after each rewrite.
  std::bitset<256> after_backslash;
  bool stale = true;
  auto gather = [&] {
    after_backslash.reset();
    for (std::size_t q = text.find('\\'); q != std::string::npos && q + 1 < text.size(); q = text.find('\\', q + 1))
      after_backslash.set(static_cast<unsigned char>(text[q + 1]));
    stale = false;
  };
  // The pass limit stops macros that contain themselves: if "\a" stands for "x\a", each pass adds
  // one "x" and ten passes end it.
  for (int pass = 0; pass < 10 && !r.budget.limit_reached; ++pass) {
    const std::string before = text;
    for (const auto& d : r.macros.definitions) {
      // The quick filter reads the first byte of the name, so an empty name has to bypass it.
      if (!d.name.empty()) {
        if (stale) gather();
        if (!after_backslash[static_cast<unsigned char>(d.name[0])]) continue;
      }
      auto it = r.macros.arg_counts.find(d.name);
      if (it != r.macros.arg_counts.end() && it->second != 0) continue;
      const std::string pattern = "\\" + d.name;
      if (text.find(pattern) == std::string::npos) continue;
      std::string out;
      std::size_t p = 0;
      for (std::size_t q = text.find(pattern); q != std::string::npos; q = text.find(pattern, p)) {
        out.append(text, p, q - p);
        std::size_t after = q + pattern.size();
        // Keeps a macro "\be" from matching inside "\begin"; a digit, space or other non-letter
        // ends the name.
        bool boundary = after >= text.size() || !ascii_letter(text[after]);
        if (boundary && !r.budget.limit_reached && allow_expansion(r, chars_of(d.body)))
          out += d.body;
        else
          out += pattern;
        // The search goes on after the replaced use, so the inserted body is not searched for the
        // same macro until the next pass.
        p = after;
      }
      out.append(text, p);
      text = std::move(out);
      stale = true;
    }
    // An unchanged text means that no later pass could change it either.
    if (text == before) break;
  }
  return text;
}

// Starts from the current walk depth, not zero, so that nesting built up through macros counts
// towards the same depth.
NodeList reparse(LatexReader& r, std::string_view text) { return parse_latex_nodes(text, nullptr, r.walk_depth); }

// Gives the text back unconverted once the budget is spent or 64 such calls are nested, which ends
// macros that keep producing themselves. If the nesting guard refuses, the result is empty.
std::string reparse_and_convert(LatexReader& r, std::string_view text) {
  if (r.budget.limit_reached || r.budget.reparse_depth >= 64) return std::string(text);
  ++r.budget.reparse_depth;
  NodeList nodes = reparse(r, text);
  std::string out;
  {
    Descend d(r);
    if (d.ok()) out = nodes_to_text(r, nodes);
  }
  --r.budget.reparse_depth;
  return out;
}

// Only macros without arguments are listed; the set goes to the parser along with the walk text.
NameSet user_macro_names(const MacroTable& table) {
  NameSet out;
  for (const auto& [name, count] : table.arg_counts)
    if (count == 0) out.insert(name);
  return out;
}

void latex_main_parse(LatexReader& r, const std::string& text) {
  // The order matters: the scan fills the spans, build_walk_text reads them and fills the macro
  // table, and only then can the names for the parser be gathered.
  scan_definitions(r, text);
  const std::string walk = build_walk_text(r, text);

  const NameSet names = user_macro_names(r.macros);
  const NodeList nodes = parse_latex_nodes(walk, names.empty() ? nullptr : &names, 0);

  std::vector<FurnitureRecord> records;
  {
    std::vector<std::size_t> offsets;
    for (auto [s, e] : r.definition_spans) offsets.push_back(s);
    // Definitions are placed by their position in the source, since the walk text holds only
    // blanks there. The commands below are placed by their position in the walk text.
    auto positions = char_indices(text, offsets);
    for (std::size_t k = 0; k < r.definition_spans.size(); ++k) {
      auto [s, e] = r.definition_spans[k];
      records.push_back({positions[k], text.substr(s, e - s)});
    }
    std::vector<const LatexNode*> commands;
    bool preamble = true;
    collect_preamble_commands(nodes, preamble, commands, 0);
    std::vector<std::size_t> starts;
    for (const LatexNode* n : commands) starts.push_back(n->start);
    auto cpos = char_indices(walk, starts);
    for (std::size_t k = 0; k < commands.size(); ++k)
      records.push_back({cpos[k], std::string(node_source(*commands[k]))});
  }
  // Records at the same position are ordered by their text, so the output order is fixed.
  std::stable_sort(records.begin(), records.end(), [](const FurnitureRecord& a, const FurnitureRecord& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.text < b.text;
  });
  // These nodes have no parent and sit in the furniture layer, which keeps definitions and setup
  // commands apart from body content.
  for (auto& rec : records) {
    item::Text t;
    t.label = "text";
    t.text = std::move(rec.text);
    add_tree_node(r.tree, std::nullopt, ContentLayer::Furniture, std::move(t));
  }

  // Picks up definitions still present in the parsed text. It must run before any conversion, so
  // that a macro is known even where its use comes before its definition.
  collect_macro_definitions(r.macros, nodes, 0);
  collect_front_matter(r, nodes, 0);
  prefetch_graphics_images(r, nodes);

  BlockTarget root;
  // With a document environment only its content is converted to blocks, and the preamble stays
  // out of the body. A fragment without one is converted as a whole.
  if (const LatexNode* doc = find_document_environment(nodes, 0)) {
    convert_block_nodes(r, doc->children, root);
  } else {
    convert_block_nodes(r, nodes, root);
  }
}

}  // namespace vellith::latex
