/*
 * Turns LaTeX source into a tree of nodes that refer back to one shared copy of the text.
 * parse_latex_nodes makes the copy and starts latex_walk, which takes one token at a time from
 * latex_next_token and goes into itself for each group, environment and math span, with a WalkStop
 * that says what closes it. For commands and environments a spec string tells gather_args which
 * arguments to read. Positions are byte offsets into that copy, and each step goes on where the
 * last one ended. Broken input is not rejected: stray closers are skipped, and an unclosed span
 * normally runs to the end.
 */
#include "vellith/backend/latex/walker.h"

#include <unicode/uchar.h>

#include <array>
#include <unordered_map>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::latex {

bool is_tex_space(char32_t c) { return base::is_unicode_space(c); }

// ASCII is settled without ICU, and U+00AA is the first alphabetic code point above it. Letters
// beyond ASCII count, so \größe is read as one command name.
bool is_tex_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

namespace {

struct Cp {
  char32_t c = 0;
  std::size_t len = 0;
};
// Needs i < s.size(). The length is at least 1 even if nothing could be decoded, so loops that add
// it always move on.
Cp cp_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  auto d = base::utf8::decode(s, i);
  return {d.code_point, d.length ? d.length : 1};
}

// Braces, the backslash and other signs end the name, so a \begin whose braces hold something else
// is not taken for an environment.
bool is_env_name_char(char32_t c) {
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '*' ||
           c == '-' || c == '.' || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c));
}

// The first match wins, so "---" must stand before "--", or a long dash would be read as "--" and
// a hyphen.
constexpr std::array<std::string_view, 8> kSpecials = {"---", "``", "''", "--", "!`", "?`", "&", "~"};

}  // namespace

// Reads one token from offset and keeps no state, so callers may read the same place again with
// other settings; gather_args does so to test for an optional argument. White space before the
// token is skipped but remembered in ws_start, and `text` is a view into s. `extra` makes a second
// pair of characters act as braces.
LatexToken latex_next_token(std::string_view s, std::size_t offset, std::optional<DelimiterPair> extra,
                            MathContext math, bool begin_end) {
  LatexToken t;
  t.ws_start = offset;
  std::size_t pos = offset;
  while (pos < s.size()) {
    Cp c = cp_at(s, pos);
    if (!is_tex_space(c.c)) break;
    pos += c.len;
    // A blank line is a token of its own, because it ends a paragraph. The first half of the test
    // keeps the look back inside the bytes read by this call. For " \n\n" read from 0, start is 1
    // and the space before it counts as leading white space.
    if (pos - offset >= 2 && s[pos - 1] == '\n' && s[pos - 2] == '\n') {
      t.kind = TokenKind::Text;
      t.start = pos - 2;
      t.length = 2;
      t.text = s.substr(t.start, 2);
      return t;
    }
  }
  t.start = pos;
  if (pos >= s.size()) return t;  // end of text
  const char c = s[pos];
  if (c == '%') {
    std::size_t e = pos + 1;
    while (e < s.size() && s[e] != '\n' && s[e] != '\r') ++e;
    t.kind = TokenKind::Comment;
    t.text = s.substr(pos + 1, e - pos - 1);
    if (e >= s.size()) {
      t.length = e - pos;
      return t;
    }
    // A line break followed by another stays outside the comment, so that the blank line is still
    // seen by the next call.
    if (e + 1 < s.size() && (s[e + 1] == '\n' || s[e + 1] == '\r')) {
      t.length = e - pos;
      return t;
    }
    // Otherwise the comment takes its line break and the indent of the next line with it. In "%x\n
    // y" e is 2 and w is 5, which gives trailing 3 and length 5.
    std::size_t w = e + 1;
    while (w < s.size()) {
      Cp d = cp_at(s, w);
      if (!is_tex_space(d.c)) break;
      w += d.len;
    }
    t.trailing = w - e;
    t.length = w - pos;
    return t;
  }
  if (c == '\\') {
    if (pos + 1 >= s.size()) {
      t.kind = TokenKind::EndOfText;
      // A lone backslash at the end counts as the end of the text. With ws_start moved up to it
      // there is no leading white space for the walker to add.
      t.ws_start = pos;
      return t;
    }
    Cp d = cp_at(s, pos + 1);
    std::size_t name_end = pos + 1;
    bool word = is_tex_letter(d.c);
    if (word) {
      while (name_end < s.size()) {
        Cp e = cp_at(s, name_end);
        if (!is_tex_letter(e.c)) break;
        name_end += e.len;
      }
    } else {
      name_end = pos + 1 + d.len;
    }
    std::string_view name = s.substr(pos + 1, name_end - pos - 1);
    if (!word && name.size() == 1) {
      if (name[0] == '(' || name[0] == ')') {
        t.kind = TokenKind::InlineMath;
        t.text = s.substr(pos, 2);
        t.length = 2;
        return t;
      }
      if (name[0] == '[' || name[0] == ']') {
        t.kind = TokenKind::DisplayMath;
        t.text = s.substr(pos, 2);
        t.length = 2;
        return t;
      }
    }
    // With begin_end off, as in gather_args when it reads a required argument, \begin and \end
    // come out as ordinary commands.
    if (begin_end && word && (name == "begin" || name == "end")) {
      std::size_t q = name_end;
      while (q < s.size()) {
        Cp e = cp_at(s, q);
        if (!is_tex_space(e.c)) break;
        q += e.len;
      }
      if (q < s.size() && s[q] == '{') {
        std::size_t r = q + 1;
        while (r < s.size()) {
          Cp e = cp_at(s, r);
          if (!is_env_name_char(e.c)) break;
          r += e.len;
        }
        if (r > q + 1 && r < s.size() && s[r] == '}') {
          t.kind = name == "begin" ? TokenKind::Begin : TokenKind::End;
          t.text = s.substr(q + 1, r - q - 1);
          t.length = r + 1 - pos;
          return t;
        }
      }
      // Without a readable name in braces, the bare \begin or \end is plain text, and reading goes
      // on right behind it.
      t.kind = TokenKind::Text;
      t.text = s.substr(pos, name_end - pos);
      t.length = name_end - pos;
      return t;
    }
    t.kind = TokenKind::Command;
    t.text = name;
    std::size_t e = name_end;
    // White space after a word only ends its name, so it belongs to the command; after a sign such
    // as \% it is real text and stays. A blank line is left for the next call. \foo followed by
    // two spaces has trailing 2 and length 6.
    if (word) {
      while (e < s.size()) {
        if (s[e] == '\n' && e + 1 < s.size() && s[e + 1] == '\n') break;
        Cp w = cp_at(s, e);
        if (!is_tex_space(w.c)) break;
        e += w.len;
      }
    }
    t.trailing = e - name_end;
    t.length = e - pos;
    return t;
  }
  if (c == '{' || (extra && c == extra->open)) {
    t.kind = TokenKind::Open;
    t.character = c;
    t.text = s.substr(pos, 1);
    t.length = 1;
    return t;
  }
  if (c == '}' || (extra && c == extra->close)) {
    t.kind = TokenKind::Close;
    t.character = c;
    t.text = s.substr(pos, 1);
    t.length = 1;
    return t;
  }
  if (c == '$') {
    bool dbl = pos + 1 < s.size() && s[pos + 1] == '$';
    // Inside a formula opened by a single dollar, two dollars are a closer and a new opener:
    // $a$$b$ is two formulas. Everywhere else they form one display delimiter.
    if (dbl && !(math.in_math && math.dollar_opener)) {
      t.kind = TokenKind::DisplayMath;
      t.text = s.substr(pos, 2);
      t.length = 2;
      return t;
    }
    t.kind = TokenKind::InlineMath;
    t.text = s.substr(pos, 1);
    t.length = 1;
    return t;
  }
  // Every special starts with one of these bytes; the others need no comparison.
  if (c == '-' || c == '`' || c == '\'' || c == '!' || c == '?' || c == '&' || c == '~') {
    for (std::string_view sp : kSpecials) {
      if (s.substr(pos, sp.size()) == sp) {
        t.kind = TokenKind::Special;
        t.text = s.substr(pos, sp.size());
        t.length = sp.size();
        return t;
      }
    }
  }
  // One code point is enough: an argument without braces is just that long, and latex_walk extends
  // longer runs itself through text_run_end.
  Cp one = cp_at(s, pos);
  t.kind = TokenKind::Text;
  t.text = s.substr(pos, one.len);
  t.length = one.len;
  return t;
}

// ---------------------------------------------------------------------------------------------
// Argument specs

std::string_view command_arg_spec(std::string_view name) {
  // Each letter of a spec stands for one argument slot: { is required, [ is optional and * is a
  // star. "verb" is a whole word that gather_args checks before it goes through the letters.
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    auto put = [&](std::string_view spec, std::initializer_list<std::string_view> names) {
      // emplace leaves an existing entry alone, so the first list that holds a name decides its
      // spec.
      for (auto n : names) m.emplace(n, spec);
    };
    // Front matter and a few others take precedence over the general table.
    put("[{", {"title", "altaffiliation", "bibitem"});
    put("{",
        {"affiliation", "affil", "address", "institute", "email", "thanks", "inst", "preprint", "bibliographystyle"});
    put("[{{", {"parbox"});
    put("*[{", {"caption"});
    put("{{", {"captionof"});
    put("*{[{[", {"newtheorem"});
    put("[{",
        {"documentclass", "usepackage", "RequirePackage", "selectlanguage", "includegraphics", "footnote", "hphantom",
         "vphantom", "sqrt", "xleftarrow", "xrightarrow", "color", "pagecolor", "pdfloesung", "pdfsolution"});
    put("[{{", {"setlength", "addlength", "setcounter", "addcounter", "href", "textcolor", "colorbox"});
    put("*{[[{", {"newcommand", "renewcommand", "providecommand"});
    put("*{[[{{", {"newenvironment", "renewenvironment", "provideenvironment"});
    put("*{{", {"DeclareMathOperator"});
    put("*{", {"hspace", "vspace"});
    put("*[", {"\\", "tabularnewline"});
    put("[", {"item"});
    // \section{A} fills three slots, the first two of them absent.
    put("*[{", {"chapter", "section", "subsection", "subsubsection", "paragraph", "subparagraph"});
    put("{{", {"frac", "nicefrac", "braket", "ketbra", "texorpdfstring", "defcitealias"});
    put("[{{{", {"definecolor", "providecolor"});
    put("[{[{", {"colorlet"});
    put("[{[{{", {"fcolorbox"});
    put("{{{", {"boxframe"});
    put("*[{{{", {"rowcolors"});
    put("", {"nopagecolor"});
    put("verb", {"verb"});
    put("*[[{", {"cite", "citet", "citep", "citealt", "citealp", "citeauthor", "Citet", "Citep", "Citealt", "Citealp",
                 "Citeauthor"});
    put("[[{", {"citefullauthor", "citeyear", "citeyearpar", "citetalias", "citepalias"});
    put("{[", {"uebung", "exercise"});
    put("{", {"mbox",
              "author",
              "date",
              "input",
              "include",
              "bibliography",
              "emph",
              "textrm",
              "textit",
              "textbf",
              "textmd",
              "textsc",
              "textsf",
              "textsl",
              "texttt",
              "textup",
              "text",
              "mathrm",
              "mathbb",
              "mathbf",
              "mathit",
              "mathsf",
              "mathtt",
              "mathcal",
              "mathscr",
              "mathfrak",
              "label",
              "ref",
              "autoref",
              "cref",
              "Cref",
              "eqref",
              "url",
              "hypersetup",
              "keywords",
              "'",
              "\"",
              "^",
              "~",
              "=",
              ".",
              "`",
              "c",
              "H",
              "k",
              "b",
              "d",
              "r",
              "u",
              "v",
              "t",  // the tie accent, so that \t{oo} reads its pair of letters
              "ensuremath",
              "not",
              "vec",
              "dot",
              "hat",
              "check",
              "breve",
              "acute",
              "grave",
              "tilde",
              "bar",
              "ddot",
              "overline",
              "underline",
              "widehat",
              "widetilde",
              "wideparen",
              "overleftarrow",
              "overrightarrow",
              "overleftrightarrow",
              "underleftarrow",
              "underrightarrow",
              "underleftrightarrow",
              "overbrace",
              "underbrace",
              "overgroup",
              "undergroup",
              "overbracket",
              "underbracket",
              "overlinesegment",
              "underlinesegment",
              "overleftharpoon",
              "overrightharpoon",
              "ket",
              "bra",
              "citetext",
              "citenum",
              "subuebung",
              "subexercise",
              "exenumfulllabel",
              "hint",
              "hints",
              "hinweis",
              "hinweise",
              "UebungLoesungFont",
              "UebungHinweisFont",
              "UebungExTitleFont",
              "UebungSubExTitleFont",
              "UebungTipsFont",
              "UebungLabel",
              "UebungSubLabel",
              "UebungLabelEnum",
              "UebungLabelEnumSub",
              "UebungSolLabel",
              "UebungHinweisLabel",
              "UebungHinweiseLabel",
              "UebungSolEquationLabel",
              "UebungTipsLabel",
              "UebungTipsEquationLabel",
              "UebungsblattTitleSeries",
              "UebungsblattTitleSolutions",
              "UebungsblattTitleTips",
              "UebungsblattNumber",
              "UebungsblattTitleFont",
              "UebungTitleCenterVSpacing",
              "UebungAttachedSolutionTitleTop",
              "UebungAttachedSolutionTitleFont",
              "UebungAttachedSolutionTitle",
              "UebungTextAttachedSolution",
              "UebungDueByLabel",
              "UebungDueBy",
              "UebungLecture",
              "UebungProf",
              "UebungLecturer",
              "UebungSemester",
              "UebungLogoFile",
              "UebungLanguage",
              "UebungStyle"});
    return m;
  }();
  auto it = table.find(name);
  // An unknown name has no argument slots, so a group behind it becomes a sibling node rather than
  // an argument.
  return it == table.end() ? std::string_view() : it->second;
}

EnvironmentSpec environment_arg_spec(std::string_view name) {
  static const std::unordered_map<std::string_view, EnvironmentSpec> table = [] {
    std::unordered_map<std::string_view, EnvironmentSpec> m;
    // `math` says whether the environment itself starts a formula. array has false because it
    // takes over the mode around it.
    auto put = [&](std::string_view spec, bool math, std::initializer_list<std::string_view> names) {
      for (auto n : names) m.emplace(n, EnvironmentSpec{spec, math});
    };
    put("{", false, {"thebibliography"});
    put("[", false, {"figure",     "figure*",    "table",  "table*",    "theorem", "proposition", "lemma", "corollary",
                     "definition", "conjecture", "remark", "proof",     "thm",     "prop",        "lem",   "cor",
                     "conj",       "rem",        "defn",   "enumerate", "itemize", "description"});
    put("", false, {"abstract"});
    put("{", false, {"tabular"});
    put("{{", false, {"tabular*"});
    put("{[{", false, {"tabularx"});
    put("[{", false, {"longtable", "array"});
    put("", true,
        {"equation", "equation*", "eqnarray", "eqnarray*", "align", "align*", "gather", "gather*", "flalign",
         "flalign*", "multline", "multline*", "split"});
    put("{", true, {"alignat", "alignat*"});
    put("verbatim", false, {"verbatim"});
    return m;
  }();
  auto it = table.find(name);
  return it == table.end() ? EnvironmentSpec{} : it->second;
}

// ---------------------------------------------------------------------------------------------
// Walker

namespace {

// What ends one call of latex_walk. With None, used for the text as a whole, no token closes the
// walk.
enum class StopKind : std::uint8_t { None, Close, EnvEnd, MathClose };
struct WalkStop {
  StopKind kind = StopKind::None;
  char open = 0, close = 0;
  std::string_view text;  // environment name or math closer
};

enum class ArgMode : std::uint8_t { Inherit, Text, Math };

// Shared by all nested walks of one parse. s looks into *source, which therefore has to be set
// first; nodes copy the shared pointer, which keeps their text views valid after the walk.
struct WalkerState {
  std::shared_ptr<const std::string> source;
  std::string_view s;
  int depth = 0;
  const NameSet* macros = nullptr;
};

struct WalkResult {
  NodeList nodes;
  std::size_t end = 0;
};

// end is exclusive and must not lie before start, since the length is unsigned.
LatexNode make_node(const WalkerState& st, NodeKind kind, std::size_t start, std::size_t end) {
  LatexNode n;
  n.kind = kind;
  n.depth = st.depth;
  n.source = st.source;
  n.start = start;
  n.length = end - start;
  return n;
}

WalkResult latex_walk(WalkerState& st, std::size_t start, const WalkStop& stop, MathContext math);

std::optional<LatexNode> walk_group(WalkerState& st, std::size_t offset, char open, MathContext math) {
  std::optional<DelimiterPair> extra;
  if (open == '[') extra = DelimiterPair{'[', ']'};
  LatexToken t = latex_next_token(st.s, offset, extra, math, false);
  if (t.kind != TokenKind::Open || t.character != open) return std::nullopt;
  WalkStop stop{StopKind::Close, open, open == '{' ? '}' : ']', {}};
  WalkResult r = latex_walk(st, t.end(), stop, math);
  // r.end lies behind the closer, so the node covers both delimiters: {ab} at 3 has start 3 and
  // length 4.
  LatexNode g = make_node(st, NodeKind::Group, t.start, r.end);
  g.children = std::move(r.nodes);
  return g;
}

// The mode matters for how "$$" is read: text mode clears dollar_opener, so inside \text{...} the
// pair is a display delimiter again even within $...$.
MathContext mode_context(MathContext cur, ArgMode mode) {
  switch (mode) {
    case ArgMode::Text: return MathContext{false, false};
    // Keeps the flag if a formula is already open, as the outer single dollar is still waiting for
    // its closer.
    case ArgMode::Math: return MathContext{true, cur.in_math ? cur.dollar_opener : false};
    case ArgMode::Inherit: break;
  }
  return cur;
}

struct Gathered {
  // One entry for each letter of the spec, with absent ones kept as placeholders, so that an
  // argument can be found by its position.
  std::vector<LatexNode> args;
  std::size_t end = 0;
};

// Returns nullopt if a required argument runs into the end of the text; the caller then has no
// arguments at all and reads the rest as ordinary content. Arguments read before the failure are
// dropped.
std::optional<Gathered> gather_args(WalkerState& st, std::size_t offset, std::string_view spec, MathContext math,
                                    ArgMode mode, bool line_break) {
  Gathered g;
  g.end = offset;
  std::size_t pos = offset;
  const std::string_view s = st.s;
  if (spec == "verbatim") {
    std::size_t e = s.find("\\end{verbatim}", pos);
    if (e == std::string_view::npos) return std::nullopt;
    LatexNode n = make_node(st, NodeKind::Text, pos, e);
    n.text = s.substr(pos, e - pos);
    g.args.push_back(std::move(n));
    // The end tag is not consumed; the walk of the environment body reads it and stops there.
    g.end = e;
    return g;
  }
  if (spec == "verb") {
    while (pos < s.size()) {
      Cp c = cp_at(s, pos);
      if (!is_tex_space(c.c)) break;
      pos += c.len;
    }
    if (pos >= s.size()) return std::nullopt;
    Cp d = cp_at(s, pos);
    std::string_view delim = s.substr(pos, d.len);
    std::size_t e = s.find(delim, pos + d.len);
    if (e == std::string_view::npos) return std::nullopt;
    LatexNode n = make_node(st, NodeKind::Text, pos, e + d.len);
    // The node spans both delimiters but its text leaves them out: for |a b| the length is 5 and
    // the text is "a b".
    n.text = s.substr(pos + d.len, e - pos - d.len);
    g.args.push_back(std::move(n));
    g.end = e + d.len;
    return g;
  }
  const MathContext ctx = mode_context(math, mode);
  for (char sc : spec) {
    if (sc == '{') {
      LatexToken t;
      std::size_t p = pos;
      for (;;) {
        t = latex_next_token(s, p, std::nullopt, ctx, false);
        if (t.kind != TokenKind::Comment) break;
        p = t.end();
      }
      switch (t.kind) {
        case TokenKind::EndOfText:
        case TokenKind::Begin:
        case TokenKind::End: return std::nullopt;
        // Without braces a single character is the argument, so \frac12 has the arguments 1 and 2.
        case TokenKind::Text: {
          LatexNode n = make_node(st, NodeKind::Text, t.start, t.end());
          n.text = t.text;
          g.args.push_back(std::move(n));
          pos = t.end();
          break;
        }
        case TokenKind::Command:
          // \end cannot be an argument. An empty node fills the slot and pos stays before it, so
          // that the walk can still close the environment.
          if (t.text == "end") {
            LatexNode n = make_node(st, NodeKind::Text, t.start, t.start);
            g.args.push_back(std::move(n));
            pos = t.start;
          } else {
            LatexNode n = make_node(st, NodeKind::Command, t.start, t.end());
            n.text = t.text;
            g.args.push_back(std::move(n));
            pos = t.end();
          }
          break;
        case TokenKind::Open: {
          auto grp = walk_group(st, t.start, '{', ctx);
          if (!grp) return std::nullopt;
          pos = grp->start + grp->length;
          g.args.push_back(std::move(*grp));
          break;
        }
        case TokenKind::Close: {
          // The closer belongs to the enclosing group. Taking it as the argument would leave that
          // group open.
          LatexNode n = make_node(st, NodeKind::Text, t.start, t.start);
          g.args.push_back(std::move(n));
          pos = t.start;
          break;
        }
        case TokenKind::Special: {
          LatexNode n = make_node(st, NodeKind::Special, t.start, t.end());
          n.text = t.text;
          g.args.push_back(std::move(n));
          pos = t.end();
          break;
        }
        case TokenKind::InlineMath:
        case TokenKind::DisplayMath: {
          // A math delimiter in this place does not open a formula; the delimiter itself is the
          // argument.
          bool dollar = t.text[0] == '$';
          LatexNode n = make_node(st, dollar ? NodeKind::Text : NodeKind::Command, t.start, t.end());
          n.text = t.text;
          g.args.push_back(std::move(n));
          pos = t.end();
          break;
        }
        case TokenKind::Comment: break;
      }
    } else if (sc == '[') {
      if (line_break && pos < s.size() && is_tex_space(cp_at(s, pos).c)) {
        g.args.emplace_back();
        continue;
      }
      LatexToken t = latex_next_token(s, pos, DelimiterPair{'[', ']'}, ctx, false);
      if (t.kind == TokenKind::Open && t.character == '[') {
        auto grp = walk_group(st, t.start, '[', ctx);
        if (grp) {
          pos = grp->start + grp->length;
          g.args.push_back(std::move(*grp));
          continue;
        }
      }
      // pos stays put, so that what was looked at is read again for the next slot or by the walk.
      g.args.emplace_back();
    } else if (sc == '*') {
      LatexToken t = latex_next_token(s, pos, std::nullopt, math, true);
      if (t.kind == TokenKind::EndOfText) return std::nullopt;
      if (t.kind == TokenKind::Text && t.text == "*") {
        LatexNode n = make_node(st, NodeKind::Text, t.start, t.end());
        n.text = t.text;
        g.args.push_back(std::move(n));
        pos = t.end();
      } else {
        g.args.emplace_back();
      }
    }
  }
  g.end = pos;
  return g;
}

ArgMode command_mode(std::string_view name) {
  static const std::unordered_set<std::string_view> text_mode = {
      "text", "mbox", "textrm", "textit", "textbf", "textmd", "textsc", "textsf", "textsl", "texttt", "textup"};
  if (text_mode.contains(name)) return ArgMode::Text;
  if (name == "ensuremath") return ArgMode::Math;
  return ArgMode::Inherit;
}

// Bytes at which the tokenizer can read something other than text or white space: a comment,
// command, group, math shift or special. Every other byte, UTF-8 continuation bytes included,
// only ever joins the surrounding text run, so the walk steps over them without a token each.
struct TextStops {
  std::array<bool, 256> stop{};
  TextStops() {
    for (unsigned char c : std::string_view("%\\{}$-`'!?&~")) stop[c] = true;
  }
};

std::size_t text_run_end(std::string_view s, std::size_t pos, const std::optional<DelimiterPair>& extra) {
  static const TextStops stops;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (stops.stop[c] || (extra && (s[pos] == extra->open || s[pos] == extra->close))) break;
    ++pos;
  }
  return pos;
}

WalkResult latex_walk(WalkerState& st, std::size_t start, const WalkStop& stop, MathContext math) {
  WalkResult out;
  out.end = start;
  // Past the limit the walk reads nothing and returns its start, so the caller's node covers
  // little more than the opener and reading goes on behind it. This bounds the recursion.
  if (st.depth > kMaxNesting) return out;
  // Takes the level back on every return path. Nodes are made while it is held, so their depth
  // includes this level.
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } guard(st.depth);

  const std::string_view s = st.s;
  std::optional<DelimiterPair> extra;
  // Brackets count only directly in an optional argument. A brace group within it starts a walk
  // without them, so the first ] in [{]}] is text and the second one closes.
  if (stop.kind == StopKind::Close && stop.close != '}') extra = DelimiterPair{stop.open, stop.close};
  std::size_t buf_start = 0, buf_end = 0;
  bool buf = false;
  auto flush_text = [&] {
    if (!buf) return;
    LatexNode n = make_node(st, NodeKind::Text, buf_start, buf_end);
    n.text = s.substr(buf_start, buf_end - buf_start);
    out.nodes.push_back(std::move(n));
    buf = false;
  };
  std::size_t pos = start;
  for (;;) {
    LatexToken t = latex_next_token(s, pos, extra, math, true);
    if (t.kind == TokenKind::EndOfText) {
      // White space at the end of the text has no token after it and would be lost without this.
      if (t.start > t.ws_start) {
        if (!buf) {
          buf = true;
          buf_start = t.ws_start;
        }
        buf_end = t.start;
      }
      flush_text();
      out.end = s.size();
      return out;
    }
    if (t.kind == TokenKind::Text) {
      if (!buf) {
        buf = true;
        buf_start = t.ws_start;
      }
      pos = text_run_end(s, t.end(), extra);
      buf_end = pos;
      continue;
    }
    // Any other token closes the text run, taking its leading whitespace.
    if (buf) {
      buf_end = t.start;
      flush_text();
    } else if (t.leading() > 0) {
      // White space between two such tokens, as in {a} {b}, becomes a text node of its own.
      buf = true;
      buf_start = t.ws_start;
      buf_end = t.start;
      flush_text();
    }
    switch (t.kind) {
      case TokenKind::Command: {
        std::string_view spec;
        // A user macro hides a built-in command of the same name. Its arguments stay as sibling
        // nodes, and nodes_to_text lets the macro expansion take them from there.
        if (st.macros && st.macros->contains(t.text))
          spec = {};
        else
          spec = command_arg_spec(t.text);
        LatexNode n = make_node(st, NodeKind::Command, t.start, t.end());
        n.text = t.text;
        auto g = gather_args(st, t.end(), spec, math, command_mode(t.text), t.text == "\\");
        if (g) {
          n.has_args = true;
          n.args = std::move(g->args);
          if (!n.args.empty()) n.length = std::max(g->end, t.end()) - t.start;
        }
        pos = n.start + n.length;
        out.nodes.push_back(std::move(n));
        break;
      }
      case TokenKind::Comment: {
        LatexNode n = make_node(st, NodeKind::Comment, t.start, t.end());
        out.nodes.push_back(std::move(n));
        pos = t.end();
        break;
      }
      case TokenKind::Open: {
        auto g = walk_group(st, t.start, t.character, math);
        if (g) {
          pos = g->start + g->length;
          out.nodes.push_back(std::move(*g));
        } else {
          pos = t.end();
        }
        break;
      }
      case TokenKind::Close:
        if (stop.kind == StopKind::Close && stop.close == t.character) {
          out.end = t.end();
          return out;
        }
        pos = t.end();
        break;
      case TokenKind::Begin: {
        EnvironmentSpec es = environment_arg_spec(t.text);
        LatexNode n = make_node(st, NodeKind::Environment, t.start, t.end());
        n.text = t.text;
        std::size_t body_start = t.end();
        auto g = gather_args(st, t.end(), es.spec, math, ArgMode::Inherit, false);
        if (g) {
          n.has_args = true;
          n.args = std::move(g->args);
          body_start = std::max(g->end, t.end());
        }
        MathContext body_math = es.math ? MathContext{true, false} : math;
        WalkStop env_stop{StopKind::EnvEnd, 0, 0, n.text};
        WalkResult r = latex_walk(st, body_start, env_stop, body_math);
        n.children = std::move(r.nodes);
        n.length = std::max(r.end, body_start) - t.start;
        pos = n.start + n.length;
        out.nodes.push_back(std::move(n));
        break;
      }
      case TokenKind::End:
        // An \end with another name is skipped, so \end{b} inside a does not close a.
        if (stop.kind == StopKind::EnvEnd && stop.text == t.text) {
          out.end = t.end();
          return out;
        }
        pos = t.end();
        break;
      case TokenKind::Special: {
        LatexNode n = make_node(st, NodeKind::Special, t.start, t.end());
        n.text = t.text;
        out.nodes.push_back(std::move(n));
        pos = t.end();
        break;
      }
      case TokenKind::InlineMath:
      case TokenKind::DisplayMath: {
        // Must come before the code that opens a formula, since $ and $$ look the same at both
        // ends.
        if (stop.kind == StopKind::MathClose && stop.text == t.text) {
          out.end = t.end();
          return out;
        }
        if (t.text == "\\)" || t.text == "\\]") {
          pos = t.end();
          break;
        }
        std::string_view closer = t.text == "$" ? "$" : t.text == "\\(" ? "\\)" : t.text == "\\[" ? "\\]" : "$$";
        bool display = t.text == "\\[" || t.text == "$$";
        WalkStop ms{StopKind::MathClose, 0, 0, closer};
        WalkResult r = latex_walk(st, t.end(), ms, MathContext{true, t.text == "$"});
        LatexNode n = make_node(st, NodeKind::Math, t.start, std::max(r.end, t.end()));
        n.display = display;
        n.children = std::move(r.nodes);
        pos = n.start + n.length;
        out.nodes.push_back(std::move(n));
        break;
      }
      case TokenKind::Text:
      case TokenKind::EndOfText: break;
    }
  }
}

}  // namespace

std::string_view node_source(const LatexNode& node) {
  if (!node.source) return {};
  const std::string& s = *node.source;
  // The length is compared with what is left after start, because start + length could overflow.
  if (node.start > s.size() || node.length > s.size() - node.start) return {};
  // Bytes of the form 10xxxxxx continue a UTF-8 character. A range that cuts one yields nothing
  // rather than broken text.
  auto boundary = [&](std::size_t i) { return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80; };
  if (!boundary(node.start) || !boundary(node.start + node.length)) return {};
  return std::string_view(s).substr(node.start, node.length);
}

// The text is copied, so the nodes may outlive the caller's buffer. depth is the level at which
// counting starts, so text parsed again from inside a deep tree can still meet the nesting limit.
NodeList parse_latex_nodes(std::string_view text, const NameSet* macros, int depth) {
  WalkerState st;
  st.source = std::make_shared<const std::string>(text);
  // Has to view the copy, not the parameter, or the nodes would point into the caller's text.
  st.s = *st.source;
  st.depth = depth;
  st.macros = macros;
  return latex_walk(st, 0, WalkStop{}, MathContext{}).nodes;
}

}  // namespace vellith::latex
