// Office Math to LaTeX: each math element becomes its LaTeX construct; characters with a LaTeX
// command (Greek letters, operators, arrows) become that command.
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/omml_symbols.h"

namespace vellith::docx {

namespace {

// Entries are matched by exact code point and latex is handed out as written, so it should carry
// no spaces at either end.
struct CharName {
  char32_t cp;
  const char* latex;
};

// Characters read the way the common LaTeX readers of Word math write them, before the full
// character list: primes as commands, brackets by name, the ellipsis and real/imaginary parts.
constexpr CharName kOverrides[] = {
    {U'\u2026', "\\ldots"}, {U'\u2032', "\\prime"}, {U'\u211C', "\\Re"},
    {U'\u2111', "\\Im"},    {U'[', "\\lbrack"},     {U']', "\\rbrack"},
};

// Tries kOverrides, then the symbol table, and falls back to the character itself in UTF-8, so the
// result can be plain non-ASCII text as well as a command.
std::string char_latex(char32_t cp) {
  // This lookup has to come before the symbol table, otherwise a table entry for the same
  // character would win over the override.
  for (const auto& c : kOverrides)
    if (c.cp == cp) return c.latex;
  if (auto v = math_symbol_latex(cp)) {
    // The table's outer spaces are cut because append_latex decides later whether a separator is
    // needed; kept, they would also appear before digits and brackets. Spaces inside the entry
    // stay.
    std::string_view t = *v;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return std::string(t);
  }
  std::string out;
  base::utf8::append(out, cp);
  return out;
}

// A command followed by a letter needs a space to end it.
void append_latex(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  // With no backslash in out there can be no unfinished command, so the backward scan is skipped.
  if (!out.empty() && out.find('\\') != std::string::npos) {
    // k ends at the start of the trailing letters. For out "\alpha" and piece "x", k is 1 and the
    // character before it is the backslash, giving "\alpha x"; piece "2" gets no space. After "\{"
    // no letters trail, so k stays at out.size() and the test fails.
    size_t k = out.size();
    while (k > 0 && std::isalpha(static_cast<unsigned char>(out[k - 1]))) --k;
    if (k > 0 && k < out.size() && out[k - 1] == '\\' && std::isalpha(static_cast<unsigned char>(piece[0]))) out += ' ';
  }
  out += piece;
}

// Works one code point at a time and joins through append_latex, so a character that turns into a
// command is kept apart from a letter after it. Characters with a meaning in LaTeX syntax are
// escaped here, before char_latex sees them.
std::string text_latex(std::string_view text) {
  std::string out;
  base::utf8::for_each_code_point(text, [&](char32_t cp, size_t, size_t) {
    switch (cp) {
      case U'{': append_latex(out, "\\{"); break;
      case U'}': append_latex(out, "\\}"); break;
      case U'%': append_latex(out, "\\%"); break;
      case U'#': append_latex(out, "\\#"); break;
      case U'&': append_latex(out, "\\&"); break;
      // A zero-width space has no width to reproduce and is dropped.
      case U'\u200B': break;
      case U'\u2001':
      case U'\u2003': append_latex(out, "\\quad"); break;
      case U'\u2009': append_latex(out, "\\,"); break;
      case U'\u2005': append_latex(out, "\\ "); break;
      // A three-per-em space is a third of an em, and an em has 18mu, hence 6mu.
      case U'\u2004': append_latex(out, "\\mspace{6mu}"); break;
      // A six-per-em space is 3mu, which is the width of \, in math mode.
      case U'\u2006': append_latex(out, "\\,"); break;
      case U'\u00A0': append_latex(out, "~"); break;
      default: append_latex(out, char_latex(cp));
    }
  });
  return out;
}

// Tells three cases apart: nullopt when the property group or the named child is missing, an empty
// string when the child is there without a val, and otherwise the val. Callers rely on this: a
// degHide without val counts as on, while a missing one counts as off.
std::optional<std::string> prop_char(const XmlDocument& d, uint32_t node, std::string_view pr, std::string_view name) {
  auto p = first_child(d, node, pr);
  if (!p) return std::nullopt;
  auto c = first_child(d, *p, name);
  if (!c) return std::nullopt;
  const std::string* v = attr_value(d, *c, "val");
  return v ? *v : std::string();
}

// Names that styled_run turns into commands. Adding one is right only if LaTeX defines a command
// of the same name, since the backslash is simply put in front.
constexpr std::string_view kFunctionNames[] = {"sin",  "cos", "tan",    "cot",    "sec",    "csc",  "log",    "ln",
                                               "lg",   "exp", "lim",    "max",    "min",    "sinh", "cosh",   "tanh",
                                               "coth", "det", "arcsin", "arccos", "arctan", "sup",  "inf",    "gcd",
                                               "deg",  "dim", "ker",    "hom",    "arg",    "Pr",   "liminf", "limsup"};

// Compares the whole string with case, so "sin" matches but "Sin" and "sin x" do not.
bool function_name(std::string_view s) {
  return std::find(std::begin(kFunctionNames), std::end(kFunctionNames), s) != std::end(kFunctionNames);
}

// Text kept upright: its spaces must survive LaTeX's math mode.
std::string text_command(std::string_view text) {
  std::string out = "\\text{";
  for (char ch : text) {
    if (ch == ' ')
      out += "\\ ";
    else if (ch == '{' || ch == '}' || ch == '%' || ch == '#' || ch == '&' || ch == '_' || ch == '$')
      out += std::string("\\") + ch;
    else
      out += ch;
  }
  return out + "}";
}

// A math run in a given style: "p" plain (function names as commands, other words as written),
// "b" bold, "bi" bold italic, "i" or none italic (LaTeX's default).
std::string styled_run(std::string_view text, std::string_view sty) {
  if (sty == "p") {
    // The run must be exactly one function name: "sin" gives "\sin", while "sin x" goes through
    // text_latex as ordinary letters.
    if (function_name(text)) return "\\" + std::string(text);
    return text_latex(text);
  }
  if (sty == "b") return "\\mathbf{" + text_latex(text) + "}";
  if (sty == "bi") return "\\boldsymbol{" + text_latex(text) + "}";
  return text_latex(text);
}

// The letter forms of a math run's script: calligraphic, fraktur, typewriter, sans serif,
// blackboard bold; none for roman and anything else.
const char* script_font(std::string_view scr) {
  // Returns a string literal or null. The run branch of dispatch tests for null before use, and
  // the delimiter branch treats a non-null result as a reason to let brackets grow.
  if (scr == "script") return "\\mathcal";
  if (scr == "fraktur") return "\\mathfrak";
  if (scr == "monospace") return "\\mathtt";
  if (scr == "sans-serif") return "\\mathsf";
  if (scr == "double-struck") return "\\mathbb";
  return nullptr;
}

// ch is the accent character in UTF-8; latex is a template whose %s marks the place of the base.
struct Accent {
  const char* ch;
  const char* latex;
};

constexpr Accent kAccents[] = {
    {"`", "\\grave{%s}"},
    {"\xC2\xA8", "\\ddot{%s}"},
    {"\xC2\xAF", "\\bar{%s}"},
    {"\xC2\xB4", "\\acute{%s}"},
    {"\xCB\x86", "\\hat{%s}"},
    {"\xCB\x87", "\\check{%s}"},
    {"\xCB\x98", "\\breve{%s}"},
    {"\xCB\x99", "\\dot{%s}"},
    {"\xCB\x9C", "\\tilde{%s}"},
    {"\xCC\x80", "\\grave{%s}"},
    {"\xCC\x81", "\\acute{%s}"},
    {"\xCC\x82", "\\hat{%s}"},
    {"\xCC\x83", "\\tilde{%s}"},
    {"\xCC\x84", "\\bar{%s}"},
    {"\xCC\x85", "\\overbar{%s}"},
    {"\xCC\x86", "\\breve{%s}"},
    {"\xCC\x87", "\\dot{%s}"},
    {"\xCC\x88", "\\ddot{%s}"},
    {"\xCC\x89", "\\ovhook{%s}"},
    {"\xCC\x8A", "\\ocirc{%s}"},
    {"\xCC\x8C", "\\check{%s}"},
    {"\xCC\x90", "\\candra{%s}"},
    {"\xCC\x92", "\\oturnedcomma{%s}"},
    {"\xCC\x95", "\\ocommatopright{%s}"},
    {"\xCC\x9A", "\\droang{%s}"},
    {"\xCC\xB0", "\\wideutilde{%s}"},
    {"\xCC\xB1", "\\underbar{%s}"},
    {"\xCC\xB8", "\\not{%s}"},
    {"\xE2\x80\xBE", "\\bar{%s}"},
    {"\xE2\x83\x90", "\\leftharpoonaccent{%s}"},
    {"\xE2\x83\x91", "\\rightharpoonaccent{%s}"},
    {"\xE2\x83\x92", "\\vertoverlay{%s}"},
    {"\xE2\x83\x96", "\\overleftarrow{%s}"},
    {"\xE2\x83\x97", "\\vec{%s}"},
    {"\xE2\x83\x9B", "\\dddot{%s}"},
    {"\xE2\x83\x9C", "\\ddddot{%s}"},
    {"\xE2\x83\xA1", "\\overleftrightarrow{%s}"},
    {"\xE2\x83\xA7", "\\annuity{%s}"},
    {"\xE2\x83\xA8", "\\threeunderdot{%s}"},
    {"\xE2\x83\xA9", "\\widebridgeabove{%s}"},
    {"\xE2\x83\xAC", "\\underrightharpoondown{%s}"},
    {"\xE2\x83\xAD", "\\underleftharpoondown{%s}"},
    {"\xE2\x83\xAE", "\\underleftarrow{%s}"},
    {"\xE2\x83\xAF", "\\underrightarrow{%s}"},
    {"\xE2\x83\xB0", "\\asteraccent{%s}"},
    {"\xE2\x8E\xB4", "\\overbracket{%s}"},
    {"\xE2\x8E\xB5", "\\underbracket{%s}"},
    {"\xE2\x8F\x9C", "\\overparen{%s}"},
    {"\xE2\x8F\x9D", "\\underparen{%s}"},
    {"\xE2\x8F\x9E", "\\overbrace{%s}"},
    {"\xE2\x8F\x9F", "\\underbrace{%s}"},
};

// The view points at a string literal in the table, so it stays valid for the life of the program.
std::optional<std::string_view> accent_template(std::string_view ch) {
  for (const auto& a : kAccents)
    if (ch == a.ch) return std::string_view(a.latex);
  return std::nullopt;
}

// Only the template is searched for %s, so a "%s" that occurs in the inserted text is left alone.
// "\vec{%s}" with "x" gives "\vec{x}".
std::string fill_template(std::string_view t, std::string_view text) {
  std::string out;
  size_t at = 0;
  // Stepping by 2 moves past the placeholder; the text behind the last one is added after the
  // loop.
  for (size_t k; (k = t.find("%s", at)) != std::string_view::npos; at = k + 2) {
    out.append(t.substr(at, k - at));
    out.append(text);
  }
  out.append(t.substr(at));
  return out;
}

// Tests for "math" anywhere in the namespace rather than for one full name, so differing names for
// the math namespace pass. The index must be in range.
bool math_element(const XmlDocument& d, uint32_t i) {
  return d.nodes[i].kind == XmlNodeKind::element && d.nodes[i].ns.find("math") != std::string::npos;
}

// A recursive walk over one formula: children joins the results of one for each child node, one
// guards the depth and calls dispatch, and dispatch goes back to children and arg for the parts.
// It only refers to the document, which must outlive it.
struct Math {
  const XmlDocument& d;
  // Count of elements open above the current one, shared by the whole recursion. Levels 0 to 200
  // are converted; an element nested deeper adds an empty string.
  int depth = 0;

  std::string children(uint32_t node) {
    std::string out;
    // Nodes lie in document order and subtree_end is the index just past a node's last descendant,
    // so jumping to it reaches the next sibling. append_latex keeps "\alpha" from one run and "x"
    // from the next apart.
    for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end) append_latex(out, one(c));
    return out;
  }
  // A missing part reads as empty text, which braced then turns into "{}", so the LaTeX command
  // around it still gets its argument.
  std::string arg(uint32_t node, std::string_view name) {
    auto c = first_child(d, node, name);
    return c ? children(*c) : std::string();
  }
  // The base of a script: a lone delimited group keeps its own brackets, anything longer than
  // one character or command is grouped.
  std::string script_base(uint32_t node) {
    auto c = first_child(d, node, "e");
    // A script needs something to attach to, so a missing base becomes an empty group.
    if (!c) return "{}";
    // Property elements are left out of the count; otherwise a group accompanied by its properties
    // would not be seen as the sole child.
    std::vector<uint32_t> kids;
    for (uint32_t k = *c + 1; k < d.nodes[*c].subtree_end; k = d.nodes[k].subtree_end)
      if (d.nodes[k].kind == XmlNodeKind::element && !d.nodes[k].local.ends_with("Pr")) kids.push_back(k);
    std::string e = children(*c);
    // For (a+b) squared this keeps "(a+b)^{2}" instead of wrapping the brackets in a further
    // group.
    if (kids.size() == 1 && d.nodes[kids[0]].local == "d") return e;
    return base(e);
  }
  // In the format string doubled braces stand for literal ones, so "x" comes out as "{x}".
  static std::string braced(std::string_view s) { return fmt::format("{{{}}}", s); }
  // A base of one character or one command needs no group of its own.
  static std::string base(std::string_view s) {
    // An empty base still has to be something a script can follow.
    if (s.empty()) return "{}";
    // Counts code points, not bytes, so a single non-ASCII letter also goes without a group.
    // base::utf8 means the namespace although this function is called base, because lookup of a
    // name before :: ignores functions.
    if (base::utf8::count_code_points(s) == 1) return std::string(s);
    // A command made of a backslash and one non-letter, such as "\{".
    if (s.size() == 2 && s[0] == '\\' && !std::isalpha(static_cast<unsigned char>(s[1]))) return std::string(s);
    // A single named command: "\alpha" passes, while "\alpha x" fails on the space and gets
    // braces.
    if (s[0] == '\\' && s.size() > 1 &&
        std::all_of(s.begin() + 1, s.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
      return std::string(s);
    // A single font command with one argument, such as "\mathbf{x}", already acts as one unit.
    // Requiring exactly one opening brace rejects "\mathbf{x}\mathbf{y}", where a script would
    // attach to the second part alone.
    if (s.starts_with("\\math") && s.back() == '}' && s.find('{') != std::string_view::npos &&
        std::count(s.begin(), s.end(), '{') == 1)
      return std::string(s);
    return braced(s);
  }

  // The form for brackets that do not grow. An empty character gives empty text here, whereas
  // delimiter gives a dot.
  std::string plain_delimiter(std::string_view ch) {
    if (ch == "[") return "\\lbrack";
    if (ch == "]") return "\\rbrack";
    if (ch == "{") return "\\{";
    if (ch == "}") return "\\}";
    return text_latex(ch);
  }

  std::string delimiter(std::string_view ch, bool open) {
    // \left and \right each demand a delimiter; the dot is LaTeX's invisible one, used for an open
    // side.
    if (ch.empty()) return ".";
    if (ch == "[") return "\\lbrack";
    if (ch == "]") return "\\rbrack";
    if (ch == "{") return "\\{";
    if (ch == "}") return "\\}";
    // Two different characters are accepted for each angle bracket and lead to the same command.
    if (ch == "\xE2\x8C\xA9" || ch == "\xE2\x9F\xA8") return "\\langle";
    if (ch == "\xE2\x8C\xAA" || ch == "\xE2\x9F\xA9") return "\\rangle";
    if (ch == "\xE2\x80\x96" || ch == "\xE2\x88\xA5") return "\\|";
    (void)open;
    return text_latex(ch);
  }

  std::string one(uint32_t i) {
    const XmlNode& n = d.nodes[i];
    // Text nodes give nothing by themselves; their content is read by the branches for r and t.
    if (n.kind != XmlNodeKind::element) return {};
    // Deep math nests cost a frame each; past this depth the rest is read as flat text.
    if (depth > 200) return {};
    // Raised before and lowered after the one call that can recurse, so siblings start from the
    // same depth.
    ++depth;
    std::string r = dispatch(i, n);
    --depth;
    return r;
  }

  // Picks the LaTeX form by local name. The first matching branch returns, so the order matters
  // where conditions overlap, and the fallback at the end must stay last.
  std::string dispatch(uint32_t i, const XmlNode& n) {
    const std::string& l = n.local;
    // Checked first because Word and math elements share local names such as r and t, and a Word r
    // must not be read by the math run branch.
    if (!math_element(d, i)) {
      // Word runs inside math (w:r with w:t) still carry text.
      if (l == "t") return i + 1 < n.subtree_end ? text_latex(d.nodes[i + 1].text) : std::string();
      // Of the Word wrappers these are opened; others, del among them, give nothing, so deleted
      // text stays out of the formula.
      if (l == "r" || l == "ins" || l == "smartTag" || l == "sdt" || l == "sdtContent") return children(i);
      return {};
    }
    // These have no LaTeX of their own and simply pass on what they hold.
    if (l == "oMath" || l == "e" || l == "num" || l == "den" || l == "sub" || l == "sup" || l == "deg" || l == "lim" ||
        l == "fName" || l == "box" || l == "argPr")
      return children(i);
    // A boxed formula keeps its box; a phantom keeps the room its content takes.
    if (l == "borderBox") return "\\boxed" + braced(arg(i, "e"));
    if (l == "phant") return "\\phantom" + braced(arg(i, "e"));
    // Formulas are read directly from the oMath children; anything else in the paragraph is
    // ignored.
    if (l == "oMathPara") {
      std::string out;
      for (uint32_t m : children_named(d, i, "oMath")) {
        if (!out.empty()) out += " \\\\ ";
        out += children(m);
      }
      return out;
    }
    if (l == "r") {
      std::string out;
      bool normal = false;
      std::string sty, scr;
      if (auto rpr = first_child(d, i, "rPr")) {
        if (auto nor = first_child(d, *rpr, "nor")) normal = on_off_value(d, *nor);
        if (auto st = first_child(d, *rpr, "sty"))
          if (const auto* v = attr_value(d, *st, "val")) sty = *v;
        if (auto sc = first_child(d, *rpr, "scr"))
          if (const auto* v = attr_value(d, *sc, "val")) scr = *v;
      }
      // The text of all t elements is gathered before any styling, because styled_run can
      // recognise a function name only in the complete run.
      for (uint32_t t : children_named(d, i, "t"))
        for (uint32_t x = t + 1; x < d.nodes[t].subtree_end; ++x)
          if (d.nodes[x].kind == XmlNodeKind::text) out += d.nodes[x].text;
      // Normal text takes precedence over script and style, since it leaves math mode's letter
      // forms altogether.
      if (normal) return text_command(out);
      // A script font takes precedence over sty, so a run marked both bold and script comes out as
      // \mathcal alone.
      if (const char* font = script_font(scr); font && !out.empty())
        return std::string(font) + "{" + text_latex(out) + "}";
      return styled_run(out, sty);
    }
    // The r branch reads its own t elements, so this serves a t that is reached some other way.
    if (l == "t") return i + 1 < n.subtree_end ? text_latex(d.nodes[i + 1].text) : std::string();
    // lin is the one type with a form of its own; a missing type and the remaining ones become
    // \frac.
    if (l == "f") {
      auto type = prop_char(d, i, "fPr", "type");
      std::string num = arg(i, "num"), den = arg(i, "den");
      if (type && *type == "lin") return fmt::format("{}/{}", num, den);
      return fmt::format("\\frac{}{}", braced(num), braced(den));
    }
    // The script is braced even when it is one character, so x squared is "x^{2}" and longer
    // scripts need no separate case.
    if (l == "sSup") return fmt::format("{}^{}", script_base(i), braced(arg(i, "sup")));
    if (l == "sSub") return fmt::format("{}_{}", script_base(i), braced(arg(i, "sub")));
    if (l == "sSubSup") return fmt::format("{}_{}^{}", script_base(i), braced(arg(i, "sub")), braced(arg(i, "sup")));
    // LaTeX attaches scripts to what stands before them, so an empty group goes first to carry the
    // scripts that precede the base: "{}_{a}^{b}{X}".
    if (l == "sPre")
      return fmt::format("{{}}_{}^{}{}", braced(arg(i, "sub")), braced(arg(i, "sup")), braced(arg(i, "e")));
    if (l == "rad") {
      std::string deg = arg(i, "deg");
      auto hide = prop_char(d, i, "radPr", "degHide");
      // An empty value means the element is present without val, which switches the property on.
      bool hidden = hide && (hide->empty() || *hide == "1" || *hide == "on" || *hide == "true");
      // An empty degree is treated like a hidden one, so no "[]" is written. With degree 3 and
      // content x the next line gives "\sqrt[3]{x}".
      if (hidden || deg.empty()) return fmt::format("\\sqrt{}", braced(arg(i, "e")));
      return fmt::format("\\sqrt[{}]{}", deg, braced(arg(i, "e")));
    }
    if (l == "nary") {
      std::string op = "\\int";
      // The integral sign is the default both for a missing character and for an empty one.
      if (auto ch = prop_char(d, i, "naryPr", "chr")) op = ch->empty() ? "\\int" : text_latex(*ch);
      std::string out = op;
      auto hidden = [&](std::string_view name) {
        auto v = prop_char(d, i, "naryPr", name);
        return v && (v->empty() || !(*v == "0" || *v == "off" || *v == "false"));
      };
      // Both limits are written when shown, empty or not; an operand that is itself an
      // n-ary operator is grouped so that its limits stay its own.
      // Limits are written even when hidden or empty, as pandoc writes them: an empty group
      // renders as nothing.
      (void)hidden;
      out += "_" + braced(arg(i, "sub"));
      out += "^" + braced(arg(i, "sup"));
      std::string e = arg(i, "e");
      // The first element in e decides and the loop stops there: an operand starting with a sum is
      // grouped, while "x" followed by a sum is not.
      bool nested = false;
      if (auto ec = first_child(d, i, "e"))
        for (uint32_t c = *ec + 1; c < d.nodes[*ec].subtree_end; c = d.nodes[c].subtree_end)
          if (d.nodes[c].kind == XmlNodeKind::element) {
            nested = d.nodes[c].local == "nary";
            break;
          }
      append_latex(out, nested ? braced(e) : e);
      return out;
    }
    if (l == "d") {
      // Used when the properties name no character. A property that is present but empty replaces
      // the default with an empty string, which later means an open side.
      std::string beg = "(", end = ")", sep = "|";
      if (auto b = prop_char(d, i, "dPr", "begChr")) beg = *b;
      if (auto e = prop_char(d, i, "dPr", "endChr")) end = *e;
      if (auto s = prop_char(d, i, "dPr", "sepChr")) sep = *s;
      std::string inner;
      bool first = true;
      for (uint32_t e : children_named(d, i, "e")) {
        // The separator goes between parts only: three parts get two of them.
        if (!first) inner += text_latex(sep);
        first = false;
        inner += children(e);
      }
      // Round brackets around flat content stay plain characters; around scripts, fractions,
      // operators, a bar or letters of another alphabet they grow with their content, and an
      // open side (no character) or an unmatched pair needs the \left. or \right. form.
      bool matched = (beg == "(" && end == ")") || (beg == "[" && end == "]") || (beg == "{" && end == "}") ||
                     (beg == "|" && end == "|") || beg == end;
      // A half-open interval such as (0,1] is unmatched and therefore takes the growing form
      // whatever it contains.
      bool tall = inner.find('|') != std::string::npos || beg.empty() || end.empty() || !matched;
      // Goes through the whole subtree, not just the direct children, so a fraction deep inside a
      // part counts too. It stops at the first element that makes the brackets grow.
      for (uint32_t k = i + 1; k < d.nodes[i].subtree_end && !tall; ++k) {
        const XmlNode& x = d.nodes[k];
        if (x.kind != XmlNodeKind::element) continue;
        static constexpr std::string_view kFlat[] = {"r", "t", "e", "rPr", "sty", "nor", "scr", "lit", "ctrlPr"};
        // Property elements and those outside the math namespace have no height of their own. An f
        // or sSup is neither flat by this test nor in kFlat, so it sets tall.
        bool flat = x.local.ends_with("Pr") || x.ns.find("math") == std::string::npos;
        for (auto f : kFlat) flat = flat || x.local == f;
        // The delimiter's own properties (begChr, endChr, sepChr, grow...) sit under dPr.
        if (!flat && !(x.parent >= 0 && d.nodes[static_cast<size_t>(x.parent)].local.ends_with("Pr"))) tall = true;
        // scr is in the flat list, so its value needs this separate look: only a value that
        // script_font knows makes the brackets grow.
        if (x.local == "scr")
          if (const auto* v = attr_value(d, k, "val"); v && script_font(*v)) tall = true;
      }
      if (!tall) return plain_delimiter(beg) + inner + plain_delimiter(end);
      return fmt::format("\\left{}{}\\right{}", delimiter(beg, true), inner, delimiter(end, false));
    }
    if (l == "func") {
      std::string name = arg(i, "fName");
      // A plain "sin" already arrives as "\sin" from styled_run. The loop below catches a bare
      // "sin" from a run in another style; a name that carries limits matches nothing and is kept
      // as it is.
      std::string out = name;
      static constexpr std::string_view kFuncs[] = {"sin",    "cos",    "tan",    "cot", "sec",  "csc",  "log",  "ln",
                                                    "exp",    "lim",    "max",    "min", "sinh", "cosh", "tanh", "det",
                                                    "arcsin", "arccos", "arctan", "sup", "inf",  "gcd",  "deg"};
      for (auto f : kFuncs)
        if (name == f) out = "\\" + std::string(f);
      // Supplies the space that turns "\sin" and "x" into "\sin x".
      append_latex(out, arg(i, "e"));
      return out;
    }
    // base leaves a single command such as "\lim" without braces, so the limit attaches to the
    // command itself.
    if (l == "limLow") return fmt::format("{}_{}", base(arg(i, "e")), braced(arg(i, "lim")));
    if (l == "limUpp") return fmt::format("\\overset{}{}", braced(arg(i, "lim")), braced(arg(i, "e")));
    if (l == "acc") {
      // The hat is the default when no accent character is given.
      std::string ch = "\xCC\x82";
      if (auto c = prop_char(d, i, "accPr", "chr")) ch = *c;
      // \widehat doubles as the mark for "not recognised yet" while the tests below run.
      std::string cmd = "\\widehat";
      if (ch == "\xCC\x83" || ch == "~") cmd = "\\widetilde";
      if (ch == "\xCC\x87") cmd = "\\dot";
      if (ch == "\xCC\x88") cmd = "\\ddot";
      if (ch == "\xCC\x84" || ch == "\xC2\xAF") cmd = "\\bar";
      if (ch == "\xE2\x83\x97" || ch == "\xE2\x86\x92") cmd = "\\vec";
      if (ch == "\xCC\x8C") cmd = "\\check";
      if (ch == "\xCC\x86") cmd = "\\breve";
      // Still \widehat although the character is no hat means that none of the tests above
      // matched. Mapping a further character to \widehat above would therefore also need an
      // exception here.
      if (cmd == "\\widehat" && ch != "\xCC\x82" && ch != "^") {
        // Other accents by the accent list, else the character set over the base.
        if (auto t = accent_template(ch)) return fill_template(*t, arg(i, "e"));
        return "\\overset" + braced(text_latex(ch)) + braced(arg(i, "e"));
      }
      return cmd + braced(arg(i, "e"));
    }
    if (l == "bar") {
      auto pos = prop_char(d, i, "barPr", "pos");
      // A missing pos is read as below, the same as any value other than top.
      return (pos && *pos == "top" ? "\\overline" : "\\underline") + braced(arg(i, "e"));
    }
    if (l == "groupChr") {
      auto pos = prop_char(d, i, "groupChrPr", "pos");
      // Follows the same rule as bar: the brace goes above only for an explicit top.
      return (pos && *pos == "top" ? "\\overbrace" : "\\underbrace") + braced(arg(i, "e"));
    }
    if (l == "m") {
      // Each row ends with its own line break, the last one included.
      std::string out = "\\begin{matrix}\n";
      for (uint32_t mr : children_named(d, i, "mr")) {
        bool first = true;
        for (uint32_t e : children_named(d, mr, "e")) {
          // The cell separator is written before each cell but the first, so a row of a and b
          // reads "a & b \\".
          if (!first) out += " & ";
          first = false;
          out += children(e);
        }
        out += " \\\\\n";
      }
      return out + "\\end{matrix}";
    }
    if (l == "eqArr") {
      std::string out = "\\begin{matrix}\n";
      // An equation array becomes a matrix of one column, with one row for each e and no cell
      // separators.
      for (uint32_t e : children_named(d, i, "e")) out += children(e) + " \\\\\n";
      return out + "\\end{matrix}";
    }
    // Property elements and anything unknown add nothing of their own; unknown containers
    // still give their content.
    if (l.ends_with("Pr") || l == "ctrlPr") return {};
    return children(i);
  }
};

}  // namespace

// For an oMath the contents are converted directly; another element, such as oMathPara, goes
// through one, and a node that is no element gives empty text. A new Math per call means the depth
// starts at zero.
std::string omml_to_latex(const XmlDocument& d, uint32_t node) {
  Math m{d};
  if (is_element(d, node, "oMath")) return m.children(node);
  return m.one(node);
}

}  // namespace vellith::docx
