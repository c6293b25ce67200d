// Office Math to LaTeX: each math element becomes its LaTeX construct; characters with a LaTeX
// command (Greek letters, operators, arrows) become that command.
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "vellith/backend/docx/model.h"

namespace vellith::docx {

namespace {

struct CharName {
  char32_t cp;
  const char* latex;
};

// Characters that LaTeX writes as commands; anything else stays as it is.
constexpr CharName kChars[] = {
    {U'\u03B1', "\\alpha"},
    {U'\u03B2', "\\beta"},
    {U'\u03B3', "\\gamma"},
    {U'\u03B4', "\\delta"},
    {U'\u03B5', "\\epsilon"},
    {U'\u03F5', "\\epsilon"},
    {U'\u03B6', "\\zeta"},
    {U'\u03B7', "\\eta"},
    {U'\u03B8', "\\theta"},
    {U'\u03D1', "\\vartheta"},
    {U'\u03B9', "\\iota"},
    {U'\u03BA', "\\kappa"},
    {U'\u03BB', "\\lambda"},
    {U'\u03BC', "\\mu"},
    {U'\u03BD', "\\nu"},
    {U'\u03BE', "\\xi"},
    {U'\u03C0', "\\pi"},
    {U'\u03C1', "\\rho"},
    {U'\u03C3', "\\sigma"},
    {U'\u03C2', "\\varsigma"},
    {U'\u03C4', "\\tau"},
    {U'\u03C5', "\\upsilon"},
    {U'\u03C6', "\\phi"},
    {U'\u03D5', "\\phi"},
    {U'\u03C7', "\\chi"},
    {U'\u03C8', "\\psi"},
    {U'\u03C9', "\\omega"},
    {U'\u0393', "\\Gamma"},
    {U'\u0394', "\\Delta"},
    {U'\u0398', "\\Theta"},
    {U'\u039B', "\\Lambda"},
    {U'\u039E', "\\Xi"},
    {U'\u03A0', "\\Pi"},
    {U'\u03A3', "\\Sigma"},
    {U'\u03A5', "\\Upsilon"},
    {U'\u03A6', "\\Phi"},
    {U'\u03A8', "\\Psi"},
    {U'\u03A9', "\\Omega"},
    {U'\u221E', "\\infty"},
    {U'\u2264', "\\leq"},
    {U'\u2265', "\\geq"},
    {U'\u2260', "\\neq"},
    {U'\u2248', "\\approx"},
    {U'\u2261', "\\equiv"},
    {U'\u00B1', "\\pm"},
    {U'\u2213', "\\mp"},
    {U'\u00D7', "\\times"},
    {U'\u00F7', "\\div"},
    {U'\u22C5', "\\cdot"},
    {U'\u2219', "\\cdot"},
    {U'\u2026', "\\ldots"},
    {U'\u22EF', "\\cdots"},
    {U'\u2192', "\\rightarrow"},
    {U'\u2190', "\\leftarrow"},
    {U'\u21D2', "\\Rightarrow"},
    {U'\u21D0', "\\Leftarrow"},
    {U'\u2194', "\\leftrightarrow"},
    {U'\u21D4', "\\Leftrightarrow"},
    {U'\u2208', "\\in"},
    {U'\u2209', "\\notin"},
    {U'\u2282', "\\subset"},
    {U'\u2283', "\\supset"},
    {U'\u2286', "\\subseteq"},
    {U'\u2287', "\\supseteq"},
    {U'\u222A', "\\cup"},
    {U'\u2229', "\\cap"},
    {U'\u2205', "\\emptyset"},
    {U'\u2200', "\\forall"},
    {U'\u2203', "\\exists"},
    {U'\u2202', "\\partial"},
    {U'\u2207', "\\nabla"},
    {U'\u221D', "\\propto"},
    {U'\u2218', "\\circ"},
    {U'\u2032', "\\prime"},
    {U'\u2211', "\\sum"},
    {U'\u220F', "\\prod"},
    {U'\u222B', "\\int"},
    {U'\u222C', "\\iint"},
    {U'\u222D', "\\iiint"},
    {U'\u222E', "\\oint"},
    {U'\u2210', "\\coprod"},
    {U'\u22C3', "\\bigcup"},
    {U'\u22C2', "\\bigcap"},
    {U'\u2227', "\\wedge"},
    {U'\u2228', "\\vee"},
    {U'\u00AC', "\\neg"},
    {U'\u2225', "\\parallel"},
    {U'\u22A5', "\\perp"},
    {U'\u2223', "\\mid"},
    {U'\u2245', "\\cong"},
    {U'\u223C', "\\sim"},
    {U'\u226A', "\\ll"},
    {U'\u226B', "\\gg"},
    {U'\u210F', "\\hbar"},
    {U'\u2113', "\\ell"},
    {U'\u2211', "\\sum"},
    {U'\u27E8', "\\langle"},
    {U'\u27E9', "\\rangle"},
    {U'\u2308', "\\lceil"},
    {U'\u2309', "\\rceil"},
    {U'\u230A', "\\lfloor"},
    {U'\u230B', "\\rfloor"},
    {U'\u2212', "-"},
    {U'\u211C', "\\Re"},
    {U'\u2111', "\\Im"},
    {U'\u2135', "\\aleph"},
    {U'[', "\\lbrack"},
    {U']', "\\rbrack"},
};

std::string char_latex(char32_t cp) {
  for (const auto& c : kChars)
    if (c.cp == cp) return c.latex;
  std::string out;
  base::utf8::append(out, cp);
  return out;
}

// A command followed by a letter needs a space to end it.
void append_latex(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  if (!out.empty() && out.find('\\') != std::string::npos) {
    size_t k = out.size();
    while (k > 0 && std::isalpha(static_cast<unsigned char>(out[k - 1]))) --k;
    if (k > 0 && k < out.size() && out[k - 1] == '\\' && std::isalpha(static_cast<unsigned char>(piece[0]))) out += ' ';
  }
  out += piece;
}

std::string text_latex(std::string_view text) {
  std::string out;
  base::utf8::for_each_code_point(text, [&](char32_t cp, size_t, size_t) {
    switch (cp) {
      case U'{': append_latex(out, "\\{"); break;
      case U'}': append_latex(out, "\\}"); break;
      case U'%': append_latex(out, "\\%"); break;
      case U'#': append_latex(out, "\\#"); break;
      case U'&': append_latex(out, "\\&"); break;
      case U'\u200B': break;
      case U'\u2001':
      case U'\u2003': append_latex(out, "\\quad"); break;
      case U'\u2009': append_latex(out, "\\,"); break;
      case U'\u2005': append_latex(out, "\\;"); break;
      case U'\u2004': append_latex(out, "\\:"); break;
      case U'\u00A0': append_latex(out, "~"); break;
      default: append_latex(out, char_latex(cp));
    }
  });
  return out;
}

std::optional<std::string> prop_char(const XmlDocument& d, uint32_t node, std::string_view pr, std::string_view name) {
  auto p = first_child(d, node, pr);
  if (!p) return std::nullopt;
  auto c = first_child(d, *p, name);
  if (!c) return std::nullopt;
  const std::string* v = attr_value(d, *c, "val");
  return v ? *v : std::string();
}

constexpr std::string_view kFunctionNames[] = {"sin",  "cos", "tan",    "cot",    "sec",    "csc",  "log",    "ln",
                                               "lg",   "exp", "lim",    "max",    "min",    "sinh", "cosh",   "tanh",
                                               "coth", "det", "arcsin", "arccos", "arctan", "sup",  "inf",    "gcd",
                                               "deg",  "dim", "ker",    "hom",    "arg",    "Pr",   "liminf", "limsup"};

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
    if (function_name(text)) return "\\" + std::string(text);
    return text_latex(text);
  }
  if (sty == "b") return "\\mathbf{" + text_latex(text) + "}";
  if (sty == "bi") return "\\boldsymbol{" + text_latex(text) + "}";
  return text_latex(text);
}

bool math_element(const XmlDocument& d, uint32_t i) {
  return d.nodes[i].kind == XmlNodeKind::element && d.nodes[i].ns.find("math") != std::string::npos;
}

struct Math {
  const XmlDocument& d;
  int depth = 0;

  std::string children(uint32_t node) {
    std::string out;
    for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end) append_latex(out, one(c));
    return out;
  }
  std::string arg(uint32_t node, std::string_view name) {
    auto c = first_child(d, node, name);
    return c ? children(*c) : std::string();
  }
  // The base of a script: a lone delimited group keeps its own brackets, anything longer than
  // one character or command is grouped.
  std::string script_base(uint32_t node) {
    auto c = first_child(d, node, "e");
    if (!c) return "{}";
    std::vector<uint32_t> kids;
    for (uint32_t k = *c + 1; k < d.nodes[*c].subtree_end; k = d.nodes[k].subtree_end)
      if (d.nodes[k].kind == XmlNodeKind::element && !d.nodes[k].local.ends_with("Pr")) kids.push_back(k);
    std::string e = children(*c);
    if (kids.size() == 1 && d.nodes[kids[0]].local == "d") return e;
    return base(e);
  }
  static std::string braced(std::string_view s) { return fmt::format("{{{}}}", s); }
  // A base of one character or one command needs no group of its own.
  static std::string base(std::string_view s) {
    if (s.empty()) return "{}";
    if (base::utf8::count_code_points(s) == 1) return std::string(s);
    if (s.size() == 2 && s[0] == '\\' && !std::isalpha(static_cast<unsigned char>(s[1]))) return std::string(s);
    if (s[0] == '\\' && s.size() > 1 &&
        std::all_of(s.begin() + 1, s.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
      return std::string(s);
    if (s.starts_with("\\math") && s.back() == '}' && s.find('{') != std::string_view::npos &&
        std::count(s.begin(), s.end(), '{') == 1)
      return std::string(s);
    return braced(s);
  }

  std::string plain_delimiter(std::string_view ch) {
    if (ch == "[") return "\\lbrack";
    if (ch == "]") return "\\rbrack";
    if (ch == "{") return "\\{";
    if (ch == "}") return "\\}";
    return text_latex(ch);
  }

  std::string delimiter(std::string_view ch, bool open) {
    if (ch.empty()) return ".";
    if (ch == "[") return "\\lbrack";
    if (ch == "]") return "\\rbrack";
    if (ch == "{") return "\\{";
    if (ch == "}") return "\\}";
    if (ch == "\xE2\x8C\xA9" || ch == "\xE2\x9F\xA8") return "\\langle";
    if (ch == "\xE2\x8C\xAA" || ch == "\xE2\x9F\xA9") return "\\rangle";
    if (ch == "\xE2\x80\x96" || ch == "\xE2\x88\xA5") return "\\|";
    (void)open;
    return text_latex(ch);
  }

  std::string one(uint32_t i) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) return {};
    // Deep math nests cost a frame each; past this depth the rest is read as flat text.
    if (depth > 200) return {};
    ++depth;
    std::string r = dispatch(i, n);
    --depth;
    return r;
  }

  std::string dispatch(uint32_t i, const XmlNode& n) {
    const std::string& l = n.local;
    if (!math_element(d, i)) {
      // Word runs inside math (w:r with w:t) still carry text.
      if (l == "t") return i + 1 < n.subtree_end ? text_latex(d.nodes[i + 1].text) : std::string();
      if (l == "r" || l == "ins" || l == "smartTag" || l == "sdt" || l == "sdtContent") return children(i);
      return {};
    }
    if (l == "oMath" || l == "e" || l == "num" || l == "den" || l == "sub" || l == "sup" || l == "deg" || l == "lim" ||
        l == "fName" || l == "box" || l == "borderBox" || l == "phant" || l == "argPr")
      return children(i);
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
      std::string sty;
      if (auto rpr = first_child(d, i, "rPr")) {
        if (auto nor = first_child(d, *rpr, "nor")) normal = on_off_value(d, *nor);
        if (auto st = first_child(d, *rpr, "sty"))
          if (const auto* v = attr_value(d, *st, "val")) sty = *v;
      }
      for (uint32_t t : children_named(d, i, "t"))
        for (uint32_t x = t + 1; x < d.nodes[t].subtree_end; ++x)
          if (d.nodes[x].kind == XmlNodeKind::text) out += d.nodes[x].text;
      if (normal) return text_command(out);
      return styled_run(out, sty);
    }
    if (l == "t") return i + 1 < n.subtree_end ? text_latex(d.nodes[i + 1].text) : std::string();
    if (l == "f") {
      auto type = prop_char(d, i, "fPr", "type");
      std::string num = arg(i, "num"), den = arg(i, "den");
      if (type && *type == "lin") return fmt::format("{}/{}", num, den);
      return fmt::format("\\frac{}{}", braced(num), braced(den));
    }
    if (l == "sSup") return fmt::format("{}^{}", script_base(i), braced(arg(i, "sup")));
    if (l == "sSub") return fmt::format("{}_{}", script_base(i), braced(arg(i, "sub")));
    if (l == "sSubSup") return fmt::format("{}_{}^{}", script_base(i), braced(arg(i, "sub")), braced(arg(i, "sup")));
    if (l == "sPre")
      return fmt::format("{{}}_{}^{}{}", braced(arg(i, "sub")), braced(arg(i, "sup")), braced(arg(i, "e")));
    if (l == "rad") {
      std::string deg = arg(i, "deg");
      auto hide = prop_char(d, i, "radPr", "degHide");
      bool hidden = hide && (hide->empty() || *hide == "1" || *hide == "on" || *hide == "true");
      if (hidden || deg.empty()) return fmt::format("\\sqrt{}", braced(arg(i, "e")));
      return fmt::format("\\sqrt[{}]{}", deg, braced(arg(i, "e")));
    }
    if (l == "nary") {
      std::string op = "\\int";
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
      std::string beg = "(", end = ")", sep = "|";
      if (auto b = prop_char(d, i, "dPr", "begChr")) beg = *b;
      if (auto e = prop_char(d, i, "dPr", "endChr")) end = *e;
      if (auto s = prop_char(d, i, "dPr", "sepChr")) sep = *s;
      std::string inner;
      bool first = true;
      for (uint32_t e : children_named(d, i, "e")) {
        if (!first) inner += text_latex(sep);
        first = false;
        inner += children(e);
      }
      // Round brackets around flat content stay plain characters; around scripts, fractions,
      // operators or a bar they grow with their content.
      bool tall = inner.find('|') != std::string::npos;
      for (uint32_t k = i + 1; k < d.nodes[i].subtree_end && !tall; ++k) {
        const XmlNode& x = d.nodes[k];
        if (x.kind != XmlNodeKind::element) continue;
        static constexpr std::string_view kFlat[] = {"r", "t", "e", "rPr", "sty", "nor", "scr", "lit", "ctrlPr"};
        bool flat = x.local.ends_with("Pr") || x.ns.find("math") == std::string::npos;
        for (auto f : kFlat) flat = flat || x.local == f;
        // The delimiter's own properties (begChr, endChr, sepChr, grow...) sit under dPr.
        if (!flat && !(x.parent >= 0 && d.nodes[static_cast<size_t>(x.parent)].local.ends_with("Pr"))) tall = true;
      }
      if (!tall) return plain_delimiter(beg) + inner + plain_delimiter(end);
      return fmt::format("\\left{}{}\\right{}", delimiter(beg, true), inner, delimiter(end, false));
    }
    if (l == "func") {
      std::string name = arg(i, "fName");
      std::string out = name;
      static constexpr std::string_view kFuncs[] = {"sin",    "cos",    "tan",    "cot", "sec",  "csc",  "log",  "ln",
                                                    "exp",    "lim",    "max",    "min", "sinh", "cosh", "tanh", "det",
                                                    "arcsin", "arccos", "arctan", "sup", "inf",  "gcd",  "deg"};
      for (auto f : kFuncs)
        if (name == f) out = "\\" + std::string(f);
      append_latex(out, arg(i, "e"));
      return out;
    }
    if (l == "limLow") return fmt::format("{}_{}", base(arg(i, "e")), braced(arg(i, "lim")));
    if (l == "limUpp") return fmt::format("{}^{}", base(arg(i, "e")), braced(arg(i, "lim")));
    if (l == "acc") {
      std::string ch = "\xCC\x82";
      if (auto c = prop_char(d, i, "accPr", "chr")) ch = *c;
      std::string cmd = "\\widehat";
      if (ch == "\xCC\x83" || ch == "~") cmd = "\\widetilde";
      if (ch == "\xCC\x87") cmd = "\\dot";
      if (ch == "\xCC\x88") cmd = "\\ddot";
      if (ch == "\xCC\x84" || ch == "\xC2\xAF") cmd = "\\bar";
      if (ch == "\xE2\x83\x97" || ch == "\xE2\x86\x92") cmd = "\\vec";
      if (ch == "\xCC\x8C") cmd = "\\check";
      if (ch == "\xCC\x86") cmd = "\\breve";
      return cmd + braced(arg(i, "e"));
    }
    if (l == "bar") {
      auto pos = prop_char(d, i, "barPr", "pos");
      return (pos && *pos == "top" ? "\\overline" : "\\underline") + braced(arg(i, "e"));
    }
    if (l == "groupChr") {
      auto pos = prop_char(d, i, "groupChrPr", "pos");
      return (pos && *pos == "top" ? "\\overbrace" : "\\underbrace") + braced(arg(i, "e"));
    }
    if (l == "m") {
      // Each row ends with its own line break, the last one included.
      std::string out = "\\begin{matrix}\n";
      for (uint32_t mr : children_named(d, i, "mr")) {
        bool first = true;
        for (uint32_t e : children_named(d, mr, "e")) {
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

std::string omml_to_latex(const XmlDocument& d, uint32_t node) {
  Math m{d};
  if (is_element(d, node, "oMath")) return m.children(node);
  return m.one(node);
}

}  // namespace vellith::docx
