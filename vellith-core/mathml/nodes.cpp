// Node conversion: which element each syntax node becomes, under the font in force.
#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// The strings give the variant for each kind of element, and `fence` covers delimiters separately
// from other operators.
MathFont font_of(std::string_view mi, std::string_view mo, std::string_view mn, std::string_view mtext,
                 std::string_view fence = {}) {
  return MathFont{true, mi, mo, mn, mtext, fence};
}

// These tokens become `mo` whatever the symbol table says about them, and convert_leaf checks them
// before it looks at the code range.
constexpr std::string_view kListedOperators[] = {"!",
                                                 "(",
                                                 ")",
                                                 "*",
                                                 "+",
                                                 ",",
                                                 "-",
                                                 ".",
                                                 "/",
                                                 "<",
                                                 "=",
                                                 ">",
                                                 "?",
                                                 "[",
                                                 "]",
                                                 "|",
                                                 "\\|",
                                                 "\\{",
                                                 "\\}",
                                                 "\\S",
                                                 "\\gt",
                                                 "\\lt",
                                                 "\\ast",
                                                 "\\div",
                                                 "\\cdot",
                                                 "\\dots",
                                                 "\\surd",
                                                 "\\dotsc",
                                                 "\\dotso",
                                                 "\\ldotp",
                                                 "\\lvert",
                                                 "\\lVert",
                                                 "\\ngeqq",
                                                 "\\rvert",
                                                 "\\rVert",
                                                 "\\times",
                                                 "\\omicron",
                                                 "\\smallint",
                                                 "\\bigotimes",
                                                 "\\centerdot",
                                                 "\\lvertneqq",
                                                 "\\smallfrown",
                                                 "\\smallsmile",
                                                 "\\varsubsetneqq",
                                                 "\\varsupsetneqq"};

// Each entry must also be in kListedOperators, because convert_leaf asks about fences inside the
// branch for listed operators.
constexpr std::string_view kFences[] = {"(", ")", "[", "]", "|", "\\|", "\\{", "\\}", "\\surd"};

// Written as identifiers without the backslash, so \sin becomes the text sin. A symbol code for
// the same token would take precedence.
constexpr std::string_view kFunctionNames[] = {
    "\\arccos", "\\arcctg", "\\arcsin", "\\arctan", "\\arctg", "\\ch",  "\\cos", "\\cosh",
    "\\cosec",  "\\cot",    "\\cotg",   "\\coth",   "\\csc",   "\\ctg", "\\cth", "\\deg",
    "\\dim",    "\\exp",    "\\hom",    "\\ker",    "\\ln",    "\\lg",  "\\log", "\\sec",
    "\\sh",     "\\sin",    "\\sinh",   "\\tan",    "\\tanh",  "\\tg",  "\\th"};

struct LimitName {
  std::string_view token;
  std::string_view text;
};
// Operators whose scripts may move below and above them in display style. The numeric references
// inside the texts are narrow spaces between the two words.
constexpr LimitName kLimitNames[] = {
    {"\\Pr", "Pr"},
    {"\\det", "det"},
    {"\\gcd", "gcd"},
    {"\\plim", "plim"},
    {"\\argmax", "arg&#x02009;max"},
    {"\\argmin", "arg&#x02009;min"},
    {"\\injlim", "inj&#x02006;lim"},
    {"\\varinjlim", "inj&#x02006;lim"},
    {"\\liminf", "lim&#x02006;inf"},
    {"\\varliminf", "lim&#x02006;inf"},
    {"\\limsup", "lim&#x02006;sup"},
    {"\\varlimsup", "lim&#x02006;sup"},
    {"\\projlim", "proj&#x02006;lim"},
    {"\\varprojlim", "proj&#x02006;lim"},
    {"\\intop", "&#x0222B;"},
};

constexpr SortedNames kListedOperatorSet(kListedOperators);
constexpr SortedNames kFenceSet(kFences);
constexpr SortedNames kFunctionNameSet(kFunctionNames);

// Attributes count solely when the flag is set. The copy leaves the syntax node untouched while
// defaults are merged in.
Attributes node_attributes(const MathNode& n) { return n.has_attributes ? n.attributes : Attributes{}; }

bool is_style_switch(std::string_view t) {
  return size_switch_em(t) || t == "\\displaystyle" || t == "\\textstyle" || t == "\\scriptstyle" ||
         t == "\\scriptscriptstyle";
}

// The pointer refers into the node itself, so it must not outlive it; null means the attribute is
// absent.
const std::string* first_attribute(const MathNode& n, std::string_view name) {
  if (!n.has_attributes) return nullptr;
  for (const auto& [k, v] : n.attributes)
    if (k == name) return &v;
  return nullptr;
}

// Returns the element's index in b.elements rather than a reference, because adding more elements
// may move the storage.
std::size_t add_text_element(MathmlBuilder& b, std::size_t parent, std::string_view tag, Attributes attrs,
                             std::string text) {
  const std::size_t e = add_element(b, parent, tag, std::move(attrs));
  set_text(b.elements, e, std::move(text));
  return e;
}

// With a braced argument the first child is a group, and the texts inside it are joined; with a
// bare one, that child's own token is the answer. A node without children gives empty text.
std::string unicode_argument(const MathNode& node) {
  if (!node.has_children || node.children.empty()) return {};
  const MathNode& first = node.children.front();
  if (first.has_children && !first.children.empty()) return concat_node_texts(first.children);
  return first.token;
}

// True when the symbol's code lies in the Arrows and Mathematical Operators blocks.
bool is_operator_code(std::string_view code) {
  // Eight hexadecimal digits fill the 32-bit value exactly, so longer text is refused before the
  // shifts could lose bits.
  if (code.empty() || code.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : code) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else
      return false;
  }
  // For instance 2192, a right arrow, lies inside and becomes an operator, while 03B1, a Greek
  // alpha, lies outside and becomes an identifier.
  return v >= 0x2190 && v <= 0x22FF;
}

void tex_logo(MathmlBuilder& b, const MathNode& node, std::size_t parent, const MathFont& font) {
  const std::size_t row = add_element(b, parent, "mrow", node_attributes(node));
  auto letter = [&](std::size_t p, std::string_view l) {
    const std::size_t e = add_text_element(b, p, "mi", {}, std::string(l));
    apply_math_font(b.elements, e, "mi", font);
  };
  // Only the opening L and A are special to \LaTeX; the T, E and X below serve both logos. The
  // negative spaces pull neighbouring letters together.
  if (node.token == "\\LaTeX") {
    letter(row, "L");
    add_element_with_attributes(b, row, "mspace", {{"width", "-.325em"}});
    // Raises the A by .21ex, and the style inside it sets the letter one script level smaller.
    const std::size_t pad = add_element_with_attributes(
        b, row, "mpadded", {{"height", "+.21ex"}, {"depth", "-.21ex"}, {"voffset", "+.21ex"}});
    const std::size_t style =
        add_element_with_attributes(b, pad, "mstyle", {{"displaystyle", "false"}, {"scriptlevel", "1"}});
    letter(add_element(b, style, "mrow", {}), "A");
    add_element_with_attributes(b, row, "mspace", {{"width", "-.17em"}});
  }
  letter(row, "T");
  add_element_with_attributes(b, row, "mspace", {{"width", "-.14em"}});
  // Lowers the E by half an ex, with height and depth changed by the same amount so that the box
  // moves along with the letter.
  const std::size_t pad =
      add_element_with_attributes(b, row, "mpadded", {{"height", "-.5ex"}, {"depth", "+.5ex"}, {"voffset", "-.5ex"}});
  letter(add_element(b, pad, "mrow", {}), "E");
  add_element_with_attributes(b, row, "mspace", {{"width", "-.115em"}});
  letter(row, "X");
}

// The first matching test decides the element, so the order is part of the behaviour: digits,
// listed operators, the operator code range, then special tokens, with `mi` as the last resort.
Status convert_leaf(MathmlBuilder& b, const MathNode& node, std::size_t parent, const MathFont& font) {
  const std::string_view t = node.token;
  if (t == "multiprimes") {
    auto count = parse_int(node.has_text ? std::string_view(node.text) : std::string_view("0"));
    if (!count) return std::unexpected(count.error());
    std::string text;
    // Zero or a negative count leaves the text empty, and a million marks is the ceiling however
    // large the number is.
    for (std::int64_t k = 0; k < *count && k < 1000000; ++k) text += "&#x02032;";
    add_text_element(b, parent, "mi", node_attributes(node), std::move(text));
    return {};
  }
  if (starts_with_decimal_digit(t)) {
    const std::size_t e = add_text_element(b, parent, "mn", node_attributes(node), node.token);
    apply_math_font(b.elements, e, "mn", font);
    return {};
  }
  const auto code = lookup_symbol(t);
  if (kListedOperatorSet.contains(t)) {
    const std::size_t e =
        add_text_element(b, parent, "mo", node_attributes(node), code ? symbol_reference(*code) : node.token);
    Attributes& attrs = b.elements[e].attributes;
    if (t == "\\|") set_attribute(attrs, "fence", "false");
    // \| reaches this branch too, so it ends up with both fence and stretchy set to false.
    if (kFenceSet.contains(t)) {
      set_attribute(attrs, "stretchy", "false");
      // Uses the fence variant of the font instead of the operator one, a distinction \boldsymbol
      // makes use of.
      apply_math_font(b.elements, e, "fence", font);
    } else if (t == "\\smallint") {
      set_attribute(attrs, "largeop", "false");
      apply_math_font(b.elements, e, "mo", font);
    } else {
      apply_math_font(b.elements, e, "mo", font);
    }
    return {};
  }
  if (code && is_operator_code(*code)) {
    const std::size_t e = add_text_element(b, parent, "mo", node_attributes(node), symbol_reference(*code));
    apply_math_font(b.elements, e, "mo", font);
    return {};
  }
  if (t == "~" || t == "\\ " || t == "\\space" || t == "\\nobreakspace") {
    const std::size_t e = add_text_element(b, parent, "mtext", node_attributes(node), "&#x000A0;");
    apply_math_font(b.elements, e, "mtext", font);
    return {};
  }
  for (const LimitName& ln : kLimitNames) {
    if (ln.token != t) continue;
    // The default goes in first and the node's own attributes follow, so a node can have its say
    // on movablelimits.
    Attributes attrs = {{"movablelimits", "true"}};
    for (const auto& [k, v] : node_attributes(node)) set_attribute(attrs, k, v);
    const std::size_t e = add_text_element(b, parent, "mo", std::move(attrs), std::string(ln.text));
    apply_math_font(b.elements, e, "mo", font);
    return {};
  }
  if (t == "\\not") {
    // Zero width means the stroke takes up no room, so the next symbol is drawn over it.
    const std::size_t pad = add_element_with_attributes(b, parent, "mpadded", {{"width", "0"}});
    add_text_element(b, pad, "mtext", {}, "&#x029F8;");
    return {};
  }
  if (t == "\\TeX" || t == "\\LaTeX") {
    tex_logo(b, node, parent, font);
    return {};
  }
  // An invisible parenthesis lends its height and depth to the line, while the zero width hides
  // its horizontal extent. Turning stretching off keeps that height constant.
  if (t == "\\strut" || t == "\\mathstrut") {
    const std::size_t pad = add_element_with_attributes(b, parent, "mpadded", {{"width", "0px"}});
    const std::size_t ph = add_element(b, pad, "mphantom", {});
    const std::size_t mo = add_element_with_attributes(b, ph, "mo", {{"stretchy", "false"}});
    set_text(b.elements, mo, "&#x00028;");
    return {};
  }
  if (t == "\\idotsint") {
    const std::size_t row = add_element(b, parent, "mrow", node_attributes(node));
    for (std::string_view s : {"&#x0222B;", "&#x022EF;", "&#x0222B;"})
      add_text_element(b, row, "mo", {}, std::string(s));
    return {};
  }
  if (t.starts_with("\\operatorname")) {
    // The length of the command with its opening brace, in characters: 13 + 1 for the plain form,
    // 15 with the star and 24 with withlimits. The longer forms are tested as well because they
    // all start with the plain one.
    std::size_t prefix = 14;
    Attributes attrs;
    if (t.starts_with("\\operatornamewithlimits")) {
      prefix = 24;
      attrs = {{"movablelimits", "true"}};
    } else if (t.starts_with("\\operatorname*")) {
      prefix = 15;
      attrs = {{"movablelimits", "true"}};
    }
    for (const auto& [k, v] : node_attributes(node)) {
      if (prefix == 14)
        attrs.emplace_back(k, v);
      else
        set_attribute(attrs, k, v);
    }
    add_text_element(b, parent, "mo", std::move(attrs), operator_name_text(t, prefix));
    return {};
  }
  // A known symbol wins over a function name. A command that is neither is shown as written, with
  // its backslash.
  std::string text;
  if (t.starts_with('\\')) {
    if (code)
      text = symbol_reference(*code);
    else if (kFunctionNameSet.contains(t))
      text = t.substr(1);
    else
      text = t;
  } else {
    text = t;
  }
  const std::size_t e = add_text_element(b, parent, "mi", node_attributes(node), std::move(text));
  apply_math_font(b.elements, e, "mi", font);
  return {};
}

// Gives the level back on every way out of nodes_to_mathml, including the early returns on errors.
struct DepthGuard {
  unsigned& depth;
  ~DepthGuard() { --depth; }
};

}  // namespace

// Fonts for commands that carry an argument. nodes_to_mathml asks here just for nodes with
// children, so \tt with children changes all four element kinds, whereas a bare \tt falls through
// to switch_font and changes identifiers alone.
std::optional<MathFont> scoped_font(std::string_view c) {
  if (c == "\\mathbf" || c == "\\bold" || c == "\\pmb") return font_of("bold", "bold", "bold", "bold");
  if (c == "\\mathit") return font_of("italic", "italic", "italic", "italic");
  if (c == "\\mit") return font_of("", "italic", "italic", "italic");
  if (c == "\\mathbb" || c == "\\Bbb")
    return font_of("double-struck", "double-struck", "double-struck", "double-struck");
  if (c == "\\mathcal" || c == "\\mathscr" || c == "\\scr") return font_of("script", "script", "script", "script");
  if (c == "\\mathfrak") return font_of("fraktur", "fraktur", "fraktur", "fraktur");
  if (c == "\\mathtt" || c == "\\tt") return font_of("monospace", "monospace", "monospace", "monospace");
  if (c == "\\oldstyle") return font_of("normal", "normal", "normal", "normal");
  if (c == "\\bm") return font_of("bold-italic", "bold-italic", "bold-italic", "bold-italic");
  // Identifiers turn bold italic but operators and numbers upright bold. This is the one row that
  // sets a variant for fences.
  if (c == "\\boldsymbol") return font_of("bold-italic", "bold", "bold", "", "bold");
  if (c == "\\mathrm" || c == "\\mathnormal") return font_of("normal", "", "", "");
  if (c == "\\mathsf") return font_of("sans-serif", "", "", "");
  if (c == "\\mathsfit") return font_of("sans-serif-italic", "", "", "");
  return std::nullopt;
}

// Fonts for commands without an argument, which hold until the end of the enclosing group.
std::optional<MathFont> switch_font(std::string_view c) {
  if (c == "\\rm") return font_of("normal", "", "", "");
  if (c == "\\bf") return font_of("bold", "", "", "");
  if (c == "\\it") return font_of("italic", "", "", "");
  if (c == "\\sf") return font_of("sans-serif", "", "", "");
  if (c == "\\tt") return font_of("monospace", "", "", "");
  if (c == "\\cal") return font_of("script", "script", "script", "script");
  if (c == "\\frak") return font_of("fraktur", "fraktur", "fraktur", "fraktur");
  return std::nullopt;
}

// Cuts the name out of a token such as \operatorname{rank}. `prefix` counts characters, not bytes,
// and the last character is taken to be the closing brace. That token has 19 characters, so with a
// prefix of 14 the characters 14 to 17 remain, giving rank.
std::string operator_name_text(std::string_view token, std::size_t prefix) {
  std::vector<std::pair<std::size_t, std::size_t>> chars;
  base::utf8::for_each_code_point(token,
                                  [&](char32_t, std::size_t off, std::size_t len) { chars.emplace_back(off, len); });
  // Covers an empty name: \operatorname{} has 15 characters, and 14 is not below 15 - 1. The test
  // for no characters comes first so that the subtraction cannot wrap.
  if (chars.empty() || prefix >= chars.size() - 1) return {};
  const std::size_t from = chars[prefix].first;
  const std::size_t to = chars.back().first;
  return std::string(token.substr(from, to - from));
}

// `font` is passed by reference on purpose: a switch such as \bf changes it for the siblings that
// follow. Each nested group gets its own copy, so a change inside does not leak out.
Status nodes_to_mathml(MathmlBuilder& b, std::span<const MathNode> nodes, std::size_t parent, MathFont& font) {
  if (++b.depth > kMaxDepth) {
    // The guard does not exist yet at this point, so the failed entry has to be undone by hand.
    --b.depth;
    return fail_named("RecursionError");
  }
  DepthGuard guard{b.depth};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const MathNode& node = nodes[i];
    const std::string_view t = node.token;
    if (is_style_switch(t)) {
      // A style switch governs everything after it in the group, so the remaining siblings become
      // its children. In a \displaystyle b c, the nodes b and c go inside the style element. The
      // return is needed because the loop would otherwise convert them a second time.
      MathNode sw = new_group_node(node.token, Nodes(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1, nodes.end()));
      return convert_math_command(b, sw, parent, font);
    }
    if (t == "\\rule") {
      const std::string* w = first_attribute(node, "width");
      const std::string* h = first_attribute(node, "height");
      // Both dimensions must be present, since the rule is drawn as a black space of exactly that
      // size.
      if (!w || !h) return fail_named("KeyError");
      add_element(b, parent, "mspace", {{"mathbackground", "black"}, {"width", *w}, {"height", *h}});
      continue;
    }
    if (t == "\\unicode") {
      std::string arg = unicode_argument(node);
      std::size_t k = 0;
      while (k < arg.size() && arg[k] == 'x') ++k;
      // Leading x characters are dropped because the reference supplies its own, so x263A and 263A
      // both give &#x263A;.
      add_text_element(b, parent, "mi", {}, "&#x" + arg.substr(k) + ";");
      continue;
    }
    // Must stand before the \math test further down: \mathbin, \mathop and others are listed
    // elements, and that test would strip them of their element.
    if (is_command_element(t)) {
      if (auto st = convert_math_command(b, node, parent, font); !st) return st;
      continue;
    }
    if (node.has_children) {
      if (auto f = scoped_font(t)) {
        // The new font replaces the surrounding one completely instead of merging with it. No
        // element is created, and the children go straight into `parent`.
        MathFont inner = *f;
        if (auto st = nodes_to_mathml(b, node.children, parent, inner); !st) return st;
        continue;
      }
      // Any other \math command with children is transparent: its contents are converted in the
      // current font, without an element of their own.
      if (t.size() >= 5 && t.starts_with("\\math")) {
        MathFont inner = font;
        if (auto st = nodes_to_mathml(b, node.children, parent, inner); !st) return st;
        continue;
      }
    }
    if (auto f = switch_font(t)) {
      // Produces no output; it just sets the font for the nodes still to come in this call.
      font = *f;
      continue;
    }
    if (node.has_children) {
      const std::size_t row = add_element(b, parent, "mrow", node_attributes(node));
      // The copy ends font switches at the group's closing brace, so in {\bf a} b the b keeps the
      // outer font.
      MathFont inner = font;
      if (auto st = nodes_to_mathml(b, node.children, row, inner); !st) return st;
      continue;
    }
    if (auto st = convert_leaf(b, node, parent, font); !st) return st;
  }
  return {};
}

}  // namespace vellith::mathml
