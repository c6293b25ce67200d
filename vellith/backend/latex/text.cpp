// Plain text of LaTeX nodes: formatting dropped, references kept as source, links as Markdown,
// accents composed into Unicode characters; and the formula text of a math span.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/regex.h"
#include "base/utf8.h"
#include "vellith/backend/latex/reader.h"

namespace vellith::latex {

namespace {

const base::Regex& spaces_regex() {
  static const base::Regex re = base::Regex::builtin(" +");
  return re;
}
const base::Regex& blank_lines_regex() {
  static const base::Regex re = base::Regex::builtin("\n\n+");
  return re;
}
// The lazy `*?` stops at the first closing brace. A greedy match would run on to the last brace of
// the line, so "\label{a} x^{2}" would lose its formula as well as its label.
const base::Regex& label_regex() {
  static const base::Regex re = base::Regex::builtin(R"(\\label\{[^\n]*?\})");
  return re;
}

// nodes_to_text drops these commands together with their arguments. Without this test \vspace{1cm}
// would reach all_arguments_text and leave "1cm" in the text.
bool is_spacing_command(std::string_view n) {
  static const std::unordered_set<std::string_view> names = {"newline", "hfill",     "break",   "centering", "noindent",
                                                             "par",     "smallskip", "medskip", "bigskip",   "vfill",
                                                             "vskip",   "hskip",     "vspace",  "hspace"};
  return names.contains(n);
}

// The combining mark of each accent command; `t` ties two letters (mark after the first).
char32_t accent_mark(std::string_view name) {
  static constexpr std::pair<std::string_view, char32_t> marks[] = {
      {"`", 0x300}, {"'", 0x301}, {"^", 0x302}, {"~", 0x303}, {"=", 0x304}, {"u", 0x306}, {".", 0x307}, {"\"", 0x308},
      {"r", 0x30A}, {"H", 0x30B}, {"v", 0x30C}, {"d", 0x323}, {"c", 0x327}, {"k", 0x328}, {"b", 0x331}, {"t", 0x361}};
  for (auto [n, m] : marks)
    if (n == name) return m;
  return 0;
}

// An empty result means that the name is no letter command; both callers test for that.
std::string_view special_letter(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> letters[] = {
      {"o", "ø"},  {"O", "Ø"},  {"l", "ł"},  {"L", "Ł"},  {"i", "ı"},  {"j", "ȷ"}, {"ss", "ß"},
      {"aa", "å"}, {"AA", "Å"}, {"ae", "æ"}, {"AE", "Æ"}, {"oe", "œ"}, {"OE", "Œ"}};
  for (auto [n, l] : letters)
    if (n == name) return l;
  return {};
}

bool is_accent_name(std::string_view n) { return n.size() == 1 && accent_mark(n) != 0; }

// Joins a letter and its mark where Unicode has one character for them: e followed by U+0301
// becomes U+00E9. A pair without such a character stays two code points, and if ICU reports an
// error the input comes back unchanged.
std::string nfc(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = n->normalize(u, err);
  if (U_FAILURE(err)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::string compose_accent_text(LatexReader& r, const LatexNode* nodes, std::size_t count);

// Stricter than nodes_to_text: it knows accents, special letters and a few font wrappers, and
// every other command yields nothing. User macros are not expanded here, so accent_command_text
// has to resolve them first.
std::string compose_node(LatexReader& r, const LatexNode& n) {
  Descend d(r);
  if (!d.ok()) return {};
  switch (n.kind) {
    case NodeKind::Text: return std::string(n.text);
    case NodeKind::Group:
    case NodeKind::Environment: return compose_accent_text(r, n.children.data(), n.children.size());
    case NodeKind::Math: return std::string(node_source(n));
    case NodeKind::Special: {
      std::string_view t = n.text;
      if (t == "~") return "\u00A0";
      if (t == "--") return "\u2013";
      if (t == "---") return "\u2014";
      if (t == "``") return "\u201C";
      if (t == "''") return "\u201D";
      if (t == "!`") return "\u00A1";
      if (t == "?`") return "\u00BF";
      return std::string(t);
    }
    case NodeKind::Command: {
      char32_t mark = accent_mark(n.text);
      if (mark != 0) {
        std::string base;
        const LatexNode* first = n.args.empty() ? nullptr : &n.args[0];
        // No argument at all sets the mark on a space, while an argument that is present but
        // empty, as in \'{}, gives an empty string below. accent_command_text relies on that
        // emptiness for \~{} and \^{}.
        if (!n.has_args || !first || first->kind == NodeKind::Absent) {
          base = " ";
        } else {
          base = trim_ws(compose_node(r, *first));
          if (base.empty()) return {};
        }
        std::string out;
        if (mark == 0x361) {  // the tie joins the first letter to the rest
          std::string pair;
          // For \t{oo}, pair becomes o plus U+0361 and the second o follows unmarked, which puts
          // the tie between the two letters.
          auto dd = base::utf8::decode(base, 0);
          char32_t c = dd.code_point == 0x131 ? U'i' : dd.code_point == 0x237 ? U'j' : dd.code_point;
          base::utf8::append(pair, c);
          base::utf8::append(pair, mark);
          return nfc(pair) + base.substr(dd.length);
        }
        base::utf8::for_each_code_point(base, [&](char32_t c, std::size_t, std::size_t) {
          // Composed characters are built on the dotted letter: ı plus U+0301 has no single
          // character, but i plus U+0301 becomes í, which is what \'{\i} asks for.
          if (c == 0x131) c = U'i';
          if (c == 0x237) c = U'j';
          std::string pair;
          base::utf8::append(pair, c);
          base::utf8::append(pair, mark);
          out += nfc(pair);
        });
        return out;
      }
      if (auto l = special_letter(n.text); !l.empty()) return std::string(l);
      static const std::unordered_set<std::string_view> wrappers = {
          "text",   "emph",   "mbox",   "textbf", "textit", "texttt",    "textrm",
          "textsf", "textsc", "textmd", "textup", "textsl", "underline", "textnormal"};
      if (wrappers.contains(n.text)) {
        if (const LatexNode* a = last_argument(n)) return compose_node(r, *a);
      }
      return {};
    }
    default: return {};
  }
}

std::string compose_accent_text(LatexReader& r, const LatexNode* nodes, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += compose_node(r, nodes[k]);
  return out;
}

}  // namespace

// Points into the node, so it is valid only as long as the node's argument list is unchanged. If
// the last slot is absent the result is null; an earlier argument is not tried.
const LatexNode* last_argument(const LatexNode& node) {
  if ((node.kind != NodeKind::Command && node.kind != NodeKind::Environment) || !node.has_args || node.args.empty())
    return nullptr;
  const LatexNode& a = node.args.back();
  return a.kind == NodeKind::Absent ? nullptr : &a;
}

// A braced argument is converted to text; a single token, as in \textbf x, is taken from its
// source.
std::string last_argument_text(LatexReader& r, const LatexNode& node) {
  const LatexNode* a = last_argument(node);
  if (!a) return {};
  if (a->kind == NodeKind::Group) {
    Descend d(r);
    return d.ok() ? nodes_to_text(r, a->children) : std::string();
  }
  return std::string(trim_braces_spaces(node_source(*a)));
}

std::string href_text(LatexReader& r, const LatexNode& node) {
  if (!node.has_args || node.args.size() < 2) return {};
  // The spec for href is an optional argument and two required ones, so the address is second from
  // the end whether or not the option was given. It is read as source, which leaves characters
  // such as ~ and _ alone.
  const LatexNode& u = node.args[node.args.size() - 2];
  std::string url = u.kind == NodeKind::Absent ? std::string() : std::string(trim_braces_spaces(node_source(u)));
  std::string label = last_argument_text(r, node);
  // \href{u}{t} becomes [t](u); if only one part is non-empty, that part stands alone.
  if (!url.empty() && !label.empty()) return "[" + label + "](" + url + ")";
  if (!url.empty()) return url;
  return label;
}

// The fallback for commands without a rule of their own. Absent and empty arguments add no
// separator, so \frac{a}{b} gives "a b" without a doubled space.
std::string all_arguments_text(LatexReader& r, const LatexNode& node) {
  if (!node.has_args) return {};
  std::string out;
  for (const LatexNode& a : node.args) {
    std::string t;
    if (a.kind == NodeKind::Absent) continue;
    if (a.kind == NodeKind::Text) {
      t = a.text;
    } else if (a.kind == NodeKind::Group) {
      Descend d(r);
      if (d.ok()) t = nodes_to_text(r, a.children);
    } else {
      t = std::string(trim_braces_spaces(node_source(a)));
    }
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The option of \item is its first argument slot. An empty result makes the caller leave out the
// ": " as well.
std::string item_label_text(LatexReader& r, const LatexNode& node) {
  if (!node.has_args || node.args.empty() || node.args[0].kind != NodeKind::Group) return {};
  Descend d(r);
  if (!d.ok()) return {};
  return trim_ws(nodes_to_text(r, node.args[0].children));
}

std::string concat_source_texts(const NodeList& nodes) {
  std::string out;
  for (const LatexNode& n : nodes) out += node_source(n);
  return out;
}

// Searches a command's arguments and a group's children, but not environments or math spans, which
// count as free of macros.
bool mentions_user_macro(const LatexReader& r, const LatexNode& node) {
  if (node.kind == NodeKind::Command) {
    if (is_user_macro(r, node.text)) return true;
    for (const LatexNode& a : node.args)
      if (a.kind != NodeKind::Absent && mentions_user_macro(r, a)) return true;
    return false;
  }
  if (node.kind == NodeKind::Group) {
    for (const LatexNode& c : node.children)
      if (mentions_user_macro(r, c)) return true;
  }
  return false;
}

std::optional<std::string> accent_command_text(LatexReader& r, const LatexNode& node) {
  // nullopt sends the caller on to its other branches. A user macro that reuses an accent's name
  // is refused here, so the user's definition wins.
  if (node.kind != NodeKind::Command || is_user_macro(r, node.text)) return std::nullopt;
  r.walk_depth = node.depth;
  std::string_view name = node.text;
  bool accent = is_accent_name(name);
  if (!accent && special_letter(name).empty()) return std::nullopt;
  std::string result;
  const LatexNode* first = nullptr;
  if (accent && node.has_args)
    for (const LatexNode& a : node.args)
      if (a.kind != NodeKind::Absent) {
        first = &a;
        break;
      }
  // An accent must be composed on letters, so macros in its argument are expanded first. Each pass
  // converts the argument to text and parses that again, since an expansion may bring in further
  // macros. The limit of ten ends the loop for a macro that keeps producing itself; then the last
  // converted text is returned without the accent.
  if (first && mentions_user_macro(r, *first)) {
    NodeList current{*first};
    std::string converted;
    bool done = false;
    for (int pass = 0; pass < 10; ++pass) {
      converted = nodes_to_text(r, current);
      current = reparse(r, converted);
      bool any =
          std::any_of(current.begin(), current.end(), [&](const LatexNode& n) { return mentions_user_macro(r, n); });
      if (!any) {
        // The braces make the whole expanded text one argument. With \x defined as e, \'{\x} is
        // rebuilt as \'{e} and then composed.
        NodeList again = reparse(r, "\\" + std::string(name) + "{" + concat_source_texts(current) + "}");
        result = compose_accent_text(r, again.data(), again.size());
        done = true;
        break;
      }
    }
    if (!done) result = converted;
  } else {
    result = compose_accent_text(r, &node, 1);
  }
  // \~{} and \^{} are common ways to print the bare character, so an empty result falls back to
  // the name.
  if (name.size() == 1 && result.empty() && (name == "~" || name == "^")) result = name;
  return result;
}

std::string nodes_to_text(LatexReader& r, const LatexNode* nodes, std::size_t count) {
  Descend guard(r);
  if (!guard.ok()) return {};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const LatexNode& n = nodes[i];
    r.walk_depth = n.depth;
    switch (n.kind) {
      case NodeKind::Text: out += n.text; break;
      case NodeKind::Group: out += nodes_to_text(r, n.children); break;
      // Math stays LaTeX, delimiters included; only user macros inside it are replaced.
      case NodeKind::Math: out += expand_macros_in_text(r, std::string(node_source(n))); break;
      case NodeKind::Environment:
        if (n.text == "align" || n.text == "gather" || n.text == "equation")
          out += node_source(n);
        else
          out += nodes_to_text(r, n.children);
        break;
      case NodeKind::Command: {
        std::string_view c = n.text;
        // Tried first, because names such as \c and \o would otherwise fall through to the last
        // branch and lose their accent or letter.
        if (auto a = accent_command_text(r, n)) {
          out += *a;
        } else if (c == "textbf" || c == "textit" || c == "texttt" || c == "textsc" || c == "textsf" || c == "textrm" ||
                   c == "emph" || c == "mbox" || c == "underline" || c == "textnormal") {
          out += last_argument_text(r, n);
        } else if (c == "cite" || c == "citep" || c == "citet" || c == "eqref" || c == "ref") {
          out += node_source(n);
        } else if (c == "textcolor" || c == "colorbox") {
          if (const LatexNode* a = last_argument(n); a && a->kind == NodeKind::Group)
            out += nodes_to_text(r, a->children);
        } else if (c == "href") {
          out += href_text(r, n);
        } else if (c == "item") {
          std::string l = item_label_text(r, n);
          if (!l.empty()) out += l + ": ";
        } else if (c.size() == 1 && std::string_view("&%$#_{}").find(c[0]) != std::string_view::npos) {
          out += c;
        } else if (c == "~") {
          out += ' ';
        } else if (c == "\\") {
          out += '\n';
        } else if (is_user_macro(r, c)) {
          // Every expansion is read again, argument-free ones included: "\\R" standing for
          // "\\mathbb{R}" must not leave LaTeX source in the text.
          auto [text, consumed] = expand_macro_node(r, n, nodes + i + 1, count - i - 1);
          out += reparse_and_convert(r, text);
          // The walker gives user macros no arguments, so those sit among the following siblings.
          // Skipping the ones the expansion consumed keeps them from being printed twice.
          i += consumed;
        } else if (is_spacing_command(c) || preamble_commands().contains(c)) {
        } else {
          out += all_arguments_text(r, n);
        }
        break;
      }
      default: break;
    }
  }
  if (out.find("  ") != std::string::npos)
    out = spaces_regex().replace_all(out, [](const base::RegexMatch&) { return std::string(" "); });
  if (out.find("\n\n") != std::string::npos)
    out = blank_lines_regex().replace_all(out, [](const base::RegexMatch&) { return std::string("\n\n"); });
  return trim_ws(out);
}

std::string formula_text(LatexReader& r, std::string_view source, std::string_view kind) {
  std::string_view t = source;
  // For these kinds the environment is only a wrapper, so its body is the formula. Other kinds
  // keep their \begin and \end, and so does a source whose closing tag is missing.
  if (kind == "math" || kind == "dmath" || kind == "dmath*" || kind == "displaymath") {
    std::string begin = "\\begin{" + std::string(kind) + "}";
    std::string end = "\\end{" + std::string(kind) + "}";
    std::size_t b = t.find(begin);
    if (b != std::string_view::npos) {
      std::size_t e = t.find(end, b + begin.size());
      if (e != std::string_view::npos) t = t.substr(b + begin.size(), e - b - begin.size());
    }
  }
  t = base::trim_unicode_space(t);
  auto strip = [&](std::string_view open, std::string_view close) -> bool {
    if (!t.starts_with(open) || !t.ends_with(close)) return false;
    // A lone "$" both starts and ends with "$" although one character cannot be two delimiters.
    // The length passed to substr would wrap below zero, so the formula is taken as empty.
    if (t.size() < open.size() + close.size()) {
      t = {};
      return true;
    }
    t = t.substr(open.size(), t.size() - open.size() - close.size());
    return true;
  };
  // "$$" must be tried before "$", which also matches "$$x$$" and would leave "$x$".
  if (t.size() >= 2 && strip("$$", "$$")) {
  } else if (!t.empty() && strip("$", "$")) {
  } else if (strip("\\[", "\\]")) {
  } else {
    strip("\\(", "\\)");
  }
  std::string text(t);
  if (text.find("\\label") != std::string::npos)
    text = label_regex().replace_all(text, [](const base::RegexMatch&) { return std::string(); });
  text = expand_macros_in_text(r, std::move(text));
  text = trim_ws(text);
  if (kind == "inline") text = collapse_line_breaks(text);
  return text;
}

}  // namespace vellith::latex
