// Office Math to LaTeX. A recursive function of the element tree that never fails: an unknown
// element, a missing child or a missing property gives an empty string or a default. Content an
// author wrote is never dropped: a pre-scripted symbol keeps its base, a framed formula its
// content, a function without a name part its argument.
// Elements are recognised by local name alone, whatever their namespace.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/docx/math_tables.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/omml_symbols.h"

namespace vellith::docx {

namespace {

// Equation arrays being converted on this thread, and whether an alignment "&" was written
// inside the innermost one.
thread_local unsigned equation_array_depth = 0;
thread_local bool alignment_emitted = false;
// Elements being converted on this thread: past the bound a deeper element adds nothing, so a
// hostile nest cannot exhaust the stack.
thread_local unsigned conversion_depth = 0;
// Counts nested calls of convert: 256 levels are converted, and an element one level deeper gives
// an empty string.
constexpr unsigned kMaxConversionDepth = 256;

// An unset optional means that the property or its val attribute is absent, which selects the
// default; an empty string is a stated value. The text field collects what the property element
// holds besides the known properties, and line breaks.
struct OmmlProperties {
  std::string text;
  std::optional<std::string> chr, pos, begChr, endChr, sepChr, type;
  bool subHide = false, supHide = false;
};

// Two neighbouring runs are joined under one command when their styles compare equal, so a new
// field here also changes which runs are joined.
struct OmmlRunStyle {
  std::optional<std::string_view> font;
  bool nor = false;
  bool aln = false;
  bool operator==(const OmmlRunStyle&) const = default;
};

constexpr std::string_view kLineBreak = "\\\\";

bool is_elem(const XmlDocument& d, uint32_t i) { return d.nodes[i].kind == XmlNodeKind::element; }

template <typename F>
void each_element_child(const XmlDocument& d, uint32_t node, F&& f) {
  // Jumps from child to child by subtree_end, so deeper descendants are not visited.
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_elem(d, c)) f(c);
}

std::optional<uint32_t> named_child(const XmlDocument& d, uint32_t node, std::string_view local) {
  for (uint32_t c = node + 1; c < d.nodes[node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_elem(d, c) && d.nodes[c].local == local) return c;
  return std::nullopt;
}

std::optional<std::string> val_of(const XmlDocument& d, uint32_t node) {
  if (const detail::XmlAttrValue* v = attr_value(d, node, "val")) return *v;
  return std::nullopt;
}

// The texts of the run's descendant "t" elements, in document order, white space as stored.
std::string t_text(const XmlDocument& d, uint32_t run) {
  std::string out;
  for (uint32_t i = run + 1; i < d.nodes[run].subtree_end; ++i) {
    if (!is_elem(d, i) || d.nodes[i].local != "t") continue;
    for (uint32_t k = i + 1; k < d.nodes[i].subtree_end; ++k)
      if (d.nodes[k].kind == XmlNodeKind::text) out += d.nodes[k].text;
    // Continues behind this element, so that text is not collected twice should another t be
    // nested in it.
    i = d.nodes[i].subtree_end - 1;
  }
  return out;
}

// A single pass from left to right that does not look at inserted text again. Replacing two spaces
// by one therefore turns three spaces into two.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t at = 0;
  for (size_t k = s.find(from); k != std::string::npos; k = s.find(from, at)) {
    out.append(s, at, k - at);
    out.append(to);
    at = k + from.size();
  }
  // Since from is not empty, a match always moves the position past 0, so 0 here means nothing was
  // found.
  if (at == 0) return;
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

std::string trim_end(std::string_view s) { return std::string(base::trim_unicode_space_end(s)); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ----- String operations

std::string fill_template(std::string_view tmpl, std::string_view text) {
  std::string out(tmpl);
  // Each %s is filled, and a %s that comes with the inserted text is left as it is.
  replace_all(out, "%s", text);
  return out;
}

// Takes off the wrapper that dispatch puts around sub and sup, so that scripts can write its own:
// with an underscore as c, _{i} becomes i. Text without the wrapper comes back unchanged.
std::string strip_script_wrapper(std::string_view text, char c) {
  const std::string prefix = std::string(1, c) + "{";
  if (text.starts_with(prefix) && text.size() > prefix.size() && text.ends_with('}'))
    return std::string(text.substr(prefix.size(), text.size() - prefix.size() - 1));
  return std::string(text);
}

// Braces make the whole base one group, so a script put behind it belongs to the full fraction or
// root and not to its last part.
std::string brace_if_fraction_or_root(std::string_view text) {
  if (text.find("\\frac") != std::string_view::npos || text.find("\\sqrt") != std::string_view::npos)
    return "{" + std::string(text) + "}";
  return std::string(text);
}

// Works in two passes: doubled backslashes become single ones, then special characters get a
// backslash unless one already stands before them. So a_b becomes a\_b, while a\_b stays. A
// backslash itself is not escaped, which lets commands from the symbol table through.
std::string escape_latex_specials(std::string_view text) {
  std::string once;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == '\\') {
      once += '\\';
      ++k;
    } else {
      once += text[k];
    }
  }
  static constexpr std::string_view kSpecials = "#$%&^_{}~";
  std::string out;
  for (size_t k = 0; k < once.size(); ++k) {
    char c = once[k];
    if (kSpecials.find(c) != std::string_view::npos && !(k > 0 && once[k - 1] == '\\')) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Declared ahead because the converters below call these two and are called by them in turn.
std::string convert(const XmlDocument& d, uint32_t node);
std::string convert_children(const XmlDocument& d, uint32_t node);

std::string convert_named_child(const XmlDocument& d, uint32_t node, std::string_view local) {
  auto c = named_child(d, node, local);
  return c ? convert(d, *c) : std::string();
}

// Reads the direct children of the named property element. Children that are not known properties
// are converted like content and gathered in text. If a property occurs twice, the later one wins.
OmmlProperties read_omml_properties(const XmlDocument& d, uint32_t node, std::string_view name) {
  OmmlProperties p;
  auto pr = named_child(d, node, name);
  if (!pr) return p;
  each_element_child(d, *pr, [&](uint32_t c) {
    const std::string& l = d.nodes[c].local;
    if (l == "chr")
      p.chr = val_of(d, c);
    else if (l == "pos")
      p.pos = val_of(d, c);
    else if (l == "begChr")
      p.begChr = val_of(d, c);
    else if (l == "endChr")
      p.endChr = val_of(d, c);
    else if (l == "sepChr")
      p.sepChr = val_of(d, c);
    else if (l == "type")
      p.type = val_of(d, c);
    else if (l == "brk")
      p.text += kLineBreak;
    else if (l == "subHide")
      p.subHide = on_off_value(d, c);
    else if (l == "supHide")
      p.supHide = on_off_value(d, c);
    else
      p.text += convert(d, c);
  });
  return p;
}

OmmlRunStyle omml_run_style(const XmlDocument& d, uint32_t run) {
  OmmlRunStyle s;
  auto rpr = named_child(d, run, "rPr");
  if (!rpr) return s;
  std::optional<std::string> scr, sty;
  each_element_child(d, *rpr, [&](uint32_t c) {
    const std::string& l = d.nodes[c].local;
    if (l == "nor")
      s.nor = on_off_value(d, c);
    else if (l == "aln")
      s.aln = on_off_value(d, c);
    else if (l == "scr")
      scr = val_of(d, c);
    else if (l == "sty")
      sty = val_of(d, c);
  });
  // A value not listed here leaves the font unset, so the sty value can still decide. Of the two,
  // scr has priority.
  if (scr) {
    if (*scr == "script") s.font = "\\mathcal";
    if (*scr == "fraktur") s.font = "\\mathfrak";
    if (*scr == "monospace") s.font = "\\mathtt";
    if (*scr == "sans-serif") s.font = "\\mathsf";
    if (*scr == "double-struck") s.font = "\\mathbb";
  }
  if (!s.font && sty) {
    if (*sty == "bi") s.font = "\\boldsymbol";
    if (*sty == "b") s.font = "\\mathbf";
  }
  return s;
}

// Replaces symbols one code point at a time, then escapes the result as a whole, then takes back
// the escapes that hit LaTeX syntax instead of the author's characters. The order matters, as the
// symbol table's output contains braces and carets.
std::string omml_math_text(const XmlDocument& d, uint32_t run) {
  const std::string t = t_text(d, run);
  std::string m;
  bool after_superscript = false;
  base::utf8::for_each_code_point(t, [&](char32_t cp, size_t at, size_t len) {
    // Inside an equation array an ampersand is an alignment mark, so it bypasses the symbol table.
    if (equation_array_depth > 0 && cp == U'&') {
      m += '&';
      after_superscript = false;
      return;
    }
    auto rep = math_symbol_latex(cp);
    if (!rep) {
      m.append(t, at, len);
      after_superscript = false;
      return;
    }
    std::string_view r = *rep;
    // The opening is 4 characters and the closing 3, so 7 is the least length at which the two do
    // not overlap.
    bool superscript = r.size() >= 7 && r.starts_with("  ^{") && r.ends_with("}  ");
    if (superscript && after_superscript) {
      // Merges neighbouring superscripts into one group, since LaTeX rejects two superscripts on
      // one base. With a in m and b in r, the last 3 characters of m are cut, b is taken from
      // position 4 of r, and the closing is added again, which leaves ^{ab} with its padding.
      m.resize(m.size() - 3);
      m.append(r.substr(4, r.size() - 7));
      m += "}  ";
    } else {
      m.append(r);
    }
    after_superscript = superscript;
  });
  std::string e = escape_latex_specials(m);
  // When the author wrote no brace, each escaped one stems from the symbol table and has to become
  // syntax again. So ^\{2\} turns back into ^{2}.
  if (t.find('{') == std::string::npos) replace_all(e, "\\{", "{");
  if (t.find('}') == std::string::npos) replace_all(e, "\\}", "}");
  if (m.find('^') != std::string::npos) replace_all(e, "\\^", "^");
  // In an equation array the ampersand must stay bare to align. The flag tells equation_array to
  // choose an aligned environment.
  if (t.find('&') != std::string::npos && equation_array_depth > 0) {
    replace_all(e, "\\&", "&");
    alignment_emitted = true;
  }
  return e;
}

// Escaping for text inside \text. Each character is looked at once, so the backslashes added here
// are not escaped again. The bytes of multi-byte UTF-8 characters match no case and pass through
// as they are.
std::string text_mode(std::string_view t) {
  std::string out;
  for (char c : t) {
    switch (c) {
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      case '\\': out += "\\textbackslash{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      default: out += c;
    }
  }
  return out;
}

std::string omml_run_text(const XmlDocument& d, uint32_t run, bool nor) {
  return nor ? text_mode(t_text(d, run)) : omml_math_text(d, run);
}

std::string apply_run_style(const OmmlRunStyle& s, std::string text) {
  // A run without text gives no command at all, and no alignment mark even if its style asks for
  // one.
  if (text.empty()) return text;
  std::string piece;
  // Normal text takes precedence over a font, matching omml_run_text, which has already escaped
  // such text for text mode.
  if (s.nor)
    piece = "\\text{" + text + "}";
  else if (s.font)
    piece = std::string(*s.font) + "{" + text + "}";
  else
    piece = std::move(text);
  // The mark goes in front of the whole command, because an ampersand within its braces would not
  // align the row.
  if (s.aln) {
    alignment_emitted = true;
    return "&" + piece;
  }
  return piece;
}

// Joins neighbouring runs of equal style before the style is applied, so two bold runs a and b
// give \mathbf{ab} instead of two commands. Elements other than runs go through convert.
std::string convert_children(const XmlDocument& d, uint32_t node) {
  std::string out;
  std::optional<OmmlRunStyle> pending;
  std::string pending_text;
  auto flush = [&] {
    if (pending) out += apply_run_style(*pending, std::move(pending_text));
    pending.reset();
    pending_text.clear();
  };
  each_element_child(d, node, [&](uint32_t c) {
    if (d.nodes[c].local == "r") {
      OmmlRunStyle s = omml_run_style(d, c);
      std::string text = omml_run_text(d, c, s.nor);
      if (pending && *pending == s) {
        pending_text += text;
      } else {
        flush();
        pending = s;
        pending_text = std::move(text);
      }
    } else {
      // The pending run has to be written before the element that follows it, or the two would
      // change places.
      flush();
      out += convert(d, c);
    }
  });
  // The last group of runs has no successor that would write it.
  flush();
  return out;
}

// The type selects the form: skw a slanted fraction, lin one on the line, noBar a stack without a
// rule. A missing or other type gives \frac. For 1 over 2, skw gives ^{1}/_{2}.
std::string fraction(const XmlDocument& d, uint32_t f) {
  OmmlProperties p = read_omml_properties(d, f, "fPr");
  std::string n = convert_named_child(d, f, "num"), den = convert_named_child(d, f, "den");
  std::string piece;
  if (p.type && *p.type == "skw")
    piece = "^{" + n + "}/_{" + den + "}";
  else if (p.type && *p.type == "lin")
    piece = "{" + n + "}/{" + den + "}";
  else if (p.type && *p.type == "noBar")
    piece = "\\genfrac{}{}{0pt}{}{" + n + "}{" + den + "}";
  else
    piece = "\\frac{" + n + "}{" + den + "}";
  return p.text + piece;
}

std::string radical(const XmlDocument& d, uint32_t rad) {
  std::string b = convert_named_child(d, rad, "e"), g = convert_named_child(d, rad, "deg");
  // A missing degree and an empty one look the same here, and both give a plain square root.
  if (!g.empty()) return "\\sqrt[" + g + "]{" + b + "}";
  return "\\sqrt{" + b + "}";
}

std::string delimiters(const XmlDocument& d, uint32_t node) {
  OmmlProperties p = read_omml_properties(d, node, "dPr");
  std::string sep = escape_latex_specials(omml_delimiter_latex(p.sepChr, "|", true));
  std::string content;
  bool first = true;
  each_element_child(d, node, [&](uint32_t c) {
    // Each e is one part of the bracketed content; the separator is written between parts, not
    // before the first.
    if (d.nodes[c].local != "e") return;
    if (!first) content += sep;
    first = false;
    content += convert_children(d, c);
  });
  auto side = [](const std::optional<std::string>& v, std::string_view fallback) {
    std::string s = omml_delimiter_latex(v, fallback, false);
    // LaTeX needs a delimiter after both \left and \right, and a dot stands for an invisible one,
    // so a side that is empty becomes a dot.
    return s.empty() ? std::string(".") : escape_latex_specials(s);
  };
  return p.text + "\\left" + side(p.begChr, "(") + content + "\\right" + side(p.endChr, ")");
}

std::string matrix_row(const XmlDocument& d, uint32_t mr) {
  std::string out;
  bool first = true;
  each_element_child(d, mr, [&](uint32_t c) {
    if (d.nodes[c].local != "e") return;
    if (!first) out += '&';
    first = false;
    out += convert_children(d, c);
  });
  return out;
}

// Rows are separated by a line break and cells by an ampersand, so two rows of two cells give
// a&b\\c&d between the begin and end commands. Empty cells still get their ampersand, which keeps
// the columns in place.
std::string matrix(const XmlDocument& d, uint32_t m) {
  std::string out = "\\begin{matrix}";
  bool first = true;
  each_element_child(d, m, [&](uint32_t c) {
    if (d.nodes[c].local != "mr") return;
    if (!first) out += kLineBreak;
    first = false;
    out += matrix_row(d, c);
  });
  return out + "\\end{matrix}";
}

std::string accent(const XmlDocument& d, uint32_t acc) {
  OmmlProperties p = read_omml_properties(d, acc, "accPr");
  std::string b = convert_named_child(d, acc, "e");
  // An accent without a stated character is a hat. A stated character with no template is set
  // above the base by \overset.
  if (!p.chr) return fill_template("\\hat{%s}", b);
  if (auto t = omml_accent_template(*p.chr)) return fill_template(*t, b);
  return "\\overset{" + escape_latex_specials(*p.chr) + "}{" + b + "}";
}

std::string bar(const XmlDocument& d, uint32_t node) {
  OmmlProperties p = read_omml_properties(d, node, "barPr");
  std::string b = convert_named_child(d, node, "e");
  // Only the value bot puts the line below; a missing position or another value puts it above.
  std::string_view t = p.pos && *p.pos == "bot" ? "\\underline{%s}" : "\\overline{%s}";
  return p.text + fill_template(t, b);
}

std::string group_character(const XmlDocument& d, uint32_t node) {
  OmmlProperties p = read_omml_properties(d, node, "groupChrPr");
  std::string b = convert_named_child(d, node, "e");
  std::string piece;
  // Without a stated character the group gets a brace below. The position is consulted only for a
  // character that has no template.
  if (!p.chr)
    piece = "\\underbrace{" + b + "}";
  else if (auto t = omml_accent_template(*p.chr))
    piece = fill_template(*t, b);
  else
    piece = std::string("\\") + (p.pos && *p.pos == "top" ? "over" : "under") + "set{" + escape_latex_specials(*p.chr) +
            "}{" + b + "}";
  return p.text + piece;
}

std::string nary(const XmlDocument& d, uint32_t node) {
  OmmlProperties p = read_omml_properties(d, node, "naryPr");
  // The integral is used when no operator character is stated. A stated one without a command is
  // written as the character itself.
  std::string op = "\\int";
  if (p.chr) {
    auto cmd = nary_operator_command(*p.chr);
    op = cmd ? std::string(*cmd) : *p.chr;
  }
  std::string body;
  each_element_child(d, node, [&](uint32_t c) {
    const std::string& l = d.nodes[c].local;
    // The properties were read above, and hidden limits are left out. What remains is appended in
    // document order; sub and sup already bring their own _{ and ^{ from dispatch.
    if (l == "naryPr" || (l == "sub" && p.subHide) || (l == "sup" && p.supHide)) return;
    body += convert(d, c);
  });
  // Without the space the command would swallow the letter: \int and x would read as \intx. A body
  // that begins with _{ needs no space.
  if (!body.empty() && ascii_letter(body.front()) && !op.empty() && ascii_letter(op.back())) return op + " " + body;
  return op + body;
}

// The base loses its trailing space so that the script stands right behind it. For base x and
// subscript i, the sub element converts to _{i}, is unwrapped to i, and the result is x_{i}. A
// missing script leaves its braces empty.
std::string scripts(const XmlDocument& d, uint32_t node, std::string_view kind) {
  std::string base = brace_if_fraction_or_root(trim_end(convert_named_child(d, node, "e")));
  if (kind == "sSub") return base + "_{" + strip_script_wrapper(convert_named_child(d, node, "sub"), '_') + "}";
  if (kind == "sSup") return base + "^{" + strip_script_wrapper(convert_named_child(d, node, "sup"), '^') + "}";
  return base + "_{" + strip_script_wrapper(convert_named_child(d, node, "sub"), '_') + "}^{" +
         strip_script_wrapper(convert_named_child(d, node, "sup"), '^') + "}";
}

// Scripts written before their base: they attach to an empty group, so they never stick to
// whatever stands before the element. The base is made as for the scripts that follow one.
std::string pre_scripts(const XmlDocument& d, uint32_t node) {
  std::string base = brace_if_fraction_or_root(trim_end(convert_named_child(d, node, "e")));
  return "{}_{" + strip_script_wrapper(convert_named_child(d, node, "sub"), '_') + "}^{" +
         strip_script_wrapper(convert_named_child(d, node, "sup"), '^') + "}" + base;
}

// A formula in a frame. With every side hidden the frame draws nothing and the content stands
// alone; struck lines are decoration and are not written.
std::string border_box(const XmlDocument& d, uint32_t node) {
  OmmlProperties p = read_omml_properties(d, node, "borderBoxPr");
  std::string b = convert_named_child(d, node, "e");
  bool hidden = false;
  // The four hide properties are not among those kept in OmmlProperties, so they are read here. A
  // side whose property is absent counts as drawn.
  if (auto pr = named_child(d, node, "borderBoxPr")) {
    auto side_hidden = [&](std::string_view side) {
      auto c = named_child(d, *pr, side);
      return c && on_off_value(d, *c);
    };
    hidden = side_hidden("hideTop") && side_hidden("hideBot") && side_hidden("hideLeft") && side_hidden("hideRight");
  }
  return p.text + (hidden ? b : fill_template("\\boxed{%s}", b));
}

// Builds the name with {fe} as the place for the argument, which function_application fills in. A
// known name brings its own placeholder from the template.
std::string function_name(const XmlDocument& d, uint32_t node) {
  std::string f;
  each_element_child(d, node, [&](uint32_t c) {
    if (d.nodes[c].local == "r") {
      // Takes the run's text without its style, because a font command around the name would keep
      // it from matching a template.
      std::string t = omml_math_text(d, c);
      if (auto tmpl = function_name_template(t))
        f += *tmpl;
      else
        f += t;
    } else {
      f += convert(d, c);
    }
  });
  // Guarantees a placeholder for a name without a template, so the argument follows the name and
  // is not lost.
  if (f.find("{fe}") == std::string::npos) f += "{fe}";
  return f;
}

std::string function_application(const XmlDocument& d, uint32_t node) {
  // Without a name part the function is its argument, as an empty name part makes it.
  std::string n = convert_named_child(d, node, "fName");
  if (n.find("{fe}") == std::string::npos) n += "{fe}";
  // The argument is converted on its own and put in last, after the name is complete.
  replace_all(n, "{fe}", convert_named_child(d, node, "e"));
  return n;
}

// Prepares the text under a limit: long arrows become \to, and trailing space and one trailing
// line break go.
std::string omml_limit_text(const XmlDocument& d, uint32_t node) {
  std::string s = convert_children(d, node);
  replace_all(s, "\\rightarrow", "\\to");
  s = trim_end(s);
  if (s.ends_with(kLineBreak)) s = trim_end(std::string_view(s).substr(0, s.size() - 2));
  if (s.find_first_of("*+/<=>\\^_{}") == std::string::npos) replace_all(s, " ", "\\ ");
  return s;
}

// The base must match a name exactly to become an operator, so lim gives \lim_{...}; a different
// base, even one with extra space, is kept with the limit as a subscript.
std::string lower_limit(const XmlDocument& d, uint32_t node) {
  std::string b = convert_named_child(d, node, "e"), l = convert_named_child(d, node, "lim");
  if (b == "lim") return "\\lim_{" + l + "}";
  if (b == "max") return "\\max_{" + l + "}";
  if (b == "min") return "\\min_{" + l + "}";
  if (b == "argmax") return "\\operatorname{argmax}_{" + l + "}";
  if (b == "argmin") return "\\operatorname{argmin}_{" + l + "}";
  return b + "_{" + l + "}";
}

std::string upper_limit(const XmlDocument& d, uint32_t node) {
  std::string b = convert_named_child(d, node, "e"), l = convert_named_child(d, node, "lim");
  return "\\overset{" + l + "}{" + b + "}";
}

std::string equation_array(const XmlDocument& d, uint32_t node) {
  // The flag belongs to the innermost array, so the outer one's value is put aside and restored
  // after the rows. Otherwise an ampersand in a nested array would make the outer one aligned too.
  bool remembered = alignment_emitted;
  alignment_emitted = false;
  // Raised before the rows are converted, because omml_math_text checks it to decide whether an
  // ampersand aligns.
  ++equation_array_depth;
  std::vector<std::string> rows;
  each_element_child(d, node, [&](uint32_t c) {
    if (d.nodes[c].local == "e") rows.push_back(convert_children(d, c));
  });
  --equation_array_depth;
  bool aligned = alignment_emitted;
  alignment_emitted = remembered;
  std::string joined;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (k) joined += kLineBreak;
    joined += rows[k];
  }
  // One alignment mark is enough for aligned, even with a single row. Several rows without a mark
  // are gathered, and a lone row or none needs no environment.
  if (aligned) return "\\begin{aligned}" + joined + "\\end{aligned}";
  if (rows.size() >= 2) return "\\begin{gathered}" + joined + "\\end{gathered}";
  return joined;
}

// Chooses the converter by local name. An element not named here gives an empty string, its
// content included; this also keeps property elements such as fPr out of the output.
std::string dispatch(const XmlDocument& d, uint32_t node) {
  const std::string& l = d.nodes[node].local;
  if (l == "e" || l == "box" || l == "num" || l == "den" || l == "deg") return convert_children(d, node);
  if (l == "r") {
    OmmlRunStyle s = omml_run_style(d, node);
    return apply_run_style(s, omml_run_text(d, node, s.nor));
  }
  // The script elements come with their own wrapper, as nary needs it; scripts and pre_scripts
  // take it off again.
  if (l == "sub") return "_{" + convert_children(d, node) + "}";
  if (l == "sup") return "^{" + convert_children(d, node) + "}";
  if (l == "f") return fraction(d, node);
  if (l == "rad") return radical(d, node);
  if (l == "d") return delimiters(d, node);
  if (l == "m") return matrix(d, node);
  if (l == "mr") return matrix_row(d, node);
  if (l == "acc") return accent(d, node);
  if (l == "bar") return bar(d, node);
  if (l == "groupChr") return group_character(d, node);
  if (l == "nary") return nary(d, node);
  if (l == "sSub" || l == "sSup" || l == "sSubSup") return scripts(d, node, l);
  if (l == "sPre") return pre_scripts(d, node);
  if (l == "borderBox") return border_box(d, node);
  if (l == "func") return function_application(d, node);
  if (l == "fName") return function_name(d, node);
  if (l == "lim") return omml_limit_text(d, node);
  if (l == "limLow") return lower_limit(d, node);
  if (l == "limUpp") return upper_limit(d, node);
  if (l == "eqArr") return equation_array(d, node);
  return {};
}

// The converters reach child elements through here, so the bounds, the node kind and the nesting
// depth are checked in one place. The count goes down again on return, so it measures depth and
// not the number of elements.
std::string convert(const XmlDocument& d, uint32_t node) {
  if (node >= d.nodes.size() || !is_elem(d, node) || conversion_depth >= kMaxConversionDepth) return {};
  ++conversion_depth;
  std::string out = dispatch(d, node);
  --conversion_depth;
  return out;
}

}  // namespace

std::string omml_to_latex(const XmlDocument& d, uint32_t node) { return convert(d, node); }

// Converts what is inside the node, whatever the node itself is called. This matters for the oMath
// element, which dispatch does not know and would turn into an empty string.
std::string omml_to_latex_children(const XmlDocument& d, uint32_t node) {
  if (node >= d.nodes.size() || !is_elem(d, node)) return {};
  return convert_children(d, node);
}

std::string omml_math_to_latex(const XmlDocument& d, uint32_t node) {
  std::string s = omml_to_latex_children(d, node);
  // Reduces the double spaces that pad superscripts from the symbol table to single ones; the trim
  // then removes those at either end.
  replace_all(s, "  ", " ");
  return std::string(base::trim_unicode_space(s));
}

}  // namespace vellith::docx
