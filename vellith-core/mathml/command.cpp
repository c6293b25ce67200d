// Command conversion: wrapper, fences, the command's element with its text or leading content,
// its arguments and its trailing mark.
#include "base/utf8.h"
#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {
namespace {

// Turns one command node of the formula tree into elements of the arena, placing optional wrapper,
// leading fence, main element and trailing fence in that order, because the order of adding is the
// order of children in the output. The conversion recurses through nodes_to_mathml for arguments,
// hands tables to convert_table and boxed text to convert_boxed_text, which splits at dollar signs
// and parses the math parts again. State is shared through the builder: elements are addressed by
// index, and a failure is returned at once, leaving what was already added in the arena.
constexpr std::string_view kTableCommands[] = {
    "\\array",     "\\cases",    "\\split",       "\\align",       "\\align*",   "\\matrix",
    "\\matrix*",   "\\pmatrix",  "\\bmatrix",     "\\Bmatrix",     "\\vmatrix",  "\\Vmatrix",
    "\\pmatrix*",  "\\bmatrix*", "\\Bmatrix*",    "\\vmatrix*",    "\\Vmatrix*", "\\eqalign",
    "\\eqalignno", "\\substack", "\\smallmatrix", "\\displaylines"};

// One operator appended after a command's arguments. An empty stretchy or accent means the
// attribute is not written at all, which differs from writing "false"; text is a ready-made
// character reference.
struct Mark {
  std::string_view token;
  std::string_view stretchy;  // "" for none
  std::string_view accent;
  std::string_view text;
};

// Each token appears once, and the scan in convert_math_command stops at its first match. The
// entries for \bra, \ket and \braket are closing signs for the opening ones written before the
// arguments.
constexpr Mark kMarks[] = {
    {"\\bar", "true", "", "&#x000AF;"},
    {"\\vec", "true", "", "&#x02192;"},
    {"\\dot", "", "", "&#x002D9;"},
    {"\\ddot", "", "", "&#x000A8;"},
    {"\\dddot", "", "", "&#x020DB;"},
    {"\\ddddot", "", "", "&#x020DC;"},
    {"\\hat", "", "", "&#x0005E;"},
    {"\\widehat", "", "", "&#x0005E;"},
    {"\\acute", "", "", "&#x000B4;"},
    {"\\grave", "", "", "&#x00060;"},
    {"\\breve", "", "", "&#x002D8;"},
    {"\\check", "", "", "&#x002C7;"},
    {"\\widecheck", "true", "", "&#x002C7;"},
    {"\\tilde", "false", "", "&#x0007E;"},
    {"\\widetilde", "", "", "&#x0007E;"},
    {"\\mathring", "", "", "&#x002DA;"},
    {"\\overline", "", "true", "&#x02015;"},
    {"\\underline", "", "true", "&#x02015;"},
    {"\\underbar", "true", "true", "&#x02015;"},
    {"\\overbrace", "", "", "&#x23DE;"},
    {"\\underbrace", "", "", "&#x23DF;"},
    {"\\overparen", "", "", "&#x023DC;"},
    {"\\underparen", "", "", "&#x023DD;"},
    {"\\overbracket", "true", "", "&#x23B4;"},
    {"\\underbracket", "true", "", "&#x23B5;"},
    {"\\overleftarrow", "", "", "&#x02190;"},
    {"\\underleftarrow", "", "", "&#x02190;"},
    {"\\overrightarrow", "", "", "&#x02192;"},
    {"\\underrightarrow", "", "", "&#x02192;"},
    {"\\overleftrightarrow", "", "", "&#x02194;"},
    {"\\underleftrightarrow", "", "", "&#x02194;"},
    {"\\bra", "", "", "&#x2223;"},
    {"\\ket", "false", "", "&#x27E9;"},
    {"\\braket", "false", "", "&#x27E9;"},
};

constexpr SortedNames kTableCommandSet(kTableCommands);

// MathML trims and collapses ordinary white space in token elements, so each space becomes a
// no-break space reference. Comparing bytes is enough for UTF-8, since no byte of a multi-byte
// character equals a space.
std::string spaces_to_nbsp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ')
      out += "&#x000A0;";
    else
      out += c;
  }
  return out;
}

// The text of a symbol: its character reference when the table knows it, else itself.
std::string symbol_text(std::string_view symbol) {
  if (auto code = lookup_symbol(symbol)) return symbol_reference(*code);
  return std::string(symbol);
}

// Accepts the four size names alone or with one of the suffixes l, m and r. \Bigl matches \Big
// plus one letter, while \bigcup is too long for \big and is refused.
bool is_big_delimiter(std::string_view t) {
  for (std::string_view f : {"\\big", "\\Big", "\\bigg", "\\Bigg"}) {
    if (t == f) return true;
    if (t.size() == f.size() + 1 && t.starts_with(f) && (t.back() == 'l' || t.back() == 'm' || t.back() == 'r'))
      return true;
  }
  return false;
}

}  // namespace

bool is_table_command(std::string_view token) { return kTableCommandSet.contains(token); }

// Appends to parent and returns the first error met. The numbered steps depend on each other:
// attributes must be complete before the element is created, and arguments must follow any leading
// content.
Status convert_math_command(MathmlBuilder& b, const MathNode& node, std::size_t parent, const MathFont& font) {
  // A view, so that the many tests against names below compare lengths first.
  const std::string_view t = node.token;
  // Fences and the main element go into outer, which stays equal to parent unless a wrapper is
  // opened below.
  std::size_t outer = parent;
  // 1. Wrapper.
  if (t == "\\mod" || t == "\\pod" || t == "\\pmod") {
    // The space is a sibling before the command, not a wrapper, so outer is left alone.
    add_element_with_attributes(b, parent, "mspace", {{"width", "1em"}});
  } else if (t == "\\hbox" || t == "\\mbox" || t == "\\tfrac" || t == "\\tbinom") {
    // The displaystyle value is read again by append_command_delimiters, which picks the smaller
    // fence for \tbinom and other commands whose wrapper says "false".
    outer = add_element_with_attributes(b, parent, "mstyle", {{"displaystyle", "false"}, {"scriptlevel", "0"}});
  } else if (t == "\\dfrac" || t == "\\dbinom") {
    outer = add_element_with_attributes(b, parent, "mstyle", {{"displaystyle", "true"}, {"scriptlevel", "0"}});
  } else if (t == "\\substack" || t == "\\smallmatrix") {
    outer = add_element_with_attributes(b, parent, "mstyle", {{"scriptlevel", "1"}});
  } else if (t == "\\hphantom") {
    outer = add_element_with_attributes(b, parent, "mpadded", {{"height", "0"}, {"depth", "0"}});
  } else if (t == "\\vphantom") {
    outer = add_element_with_attributes(b, parent, "mpadded", {{"width", "0"}});
  } else if (t == "\\cases") {
    // The row keeps the brace and the table together, so the brace stretches to the table's
    // height. There is no closing partner, as append_command_delimiters has no case for \cases.
    outer = add_element(b, parent, "mrow", {});
    const std::size_t mo =
        add_element_with_attributes(b, outer, "mo", {{"stretchy", "true"}, {"fence", "true"}, {"form", "prefix"}});
    set_text(b.elements, mo, "&#x0007B;");
  }
  // 2. Element and attributes.
  auto entry = command_element(t);
  if (!entry) return fail_named("KeyError");
  Attributes attrs = std::move(entry->attributes);
  // Attributes from the node are applied after the table's defaults. Those of \skew describe a
  // kern instead, and are used for its argument and for the trailing space.
  if (node.has_attributes && t != "\\skew")
    for (const auto& [k, v] : node.attributes) set_attribute(attrs, k, v);
  // 3. \left gets a row of its own.
  if (t == "\\left") outer = add_element(b, outer, "mrow", {});
  // 4. Leading fence.
  append_command_delimiters(b, node, outer, FencePosition::before);
  // 5. Column lines.
  std::string bare_alignment;
  // column_lines can also write into attrs, so it has to run before attrs is moved into the
  // element. The returned string is kept for convert_table.
  if (node.has_alignment) bare_alignment = column_lines(node.alignment, attrs);
  // 6. Element name.
  std::string_view tag = entry->element;
  const std::string_view modifier = node.has_modifier ? std::string_view(node.modifier) : std::string_view();
  // With these modifiers scripts are set above or below the base instead of in the element the
  // command table names. For example, ^ with \limits becomes mover, and _^ with \limits becomes
  // munderover.
  if (t == "^" && (modifier == "\\overbrace" || modifier == "\\limits")) {
    tag = "mover";
  } else if (t == "_" && (modifier == "\\underbrace" || modifier == "\\limits")) {
    tag = "munder";
  } else if (t == "_^" && node.has_children && !node.children.empty() && node.children.front().token == "\\gcd") {
    // \gcd as the base takes both scripts as limits even without a modifier.
    tag = "munderover";
  } else if (t == "_^" && (modifier == "\\underbrace" || modifier == "\\overbrace" || modifier == "\\limits")) {
    tag = "munderover";
  } else if (extensible_arrow_entity(t) && node.has_children && node.children.size() == 2) {
    // Two children are a label above and one below, which needs an element with three children:
    // the arrow and both labels. With one child the table's element stands.
    tag = "munderover";
  }
  // 7. The element.
  const std::size_t element = add_element(b, outer, tag, std::move(attrs));
  // 8. Text and leading content.
  const auto arrow = extensible_arrow_entity(t);
  // The text is the command without its backslash, so \lim gives "lim".
  if (t == "\\lim" || t == "\\sup" || t == "\\inf" || t == "\\max" || t == "\\min") {
    set_text(b.elements, element, std::string(t.substr(1)));
  } else if (t == "\\mod" || t == "\\pmod") {
    set_text(b.elements, element, "mod");
    // Added to outer right after the "mod" element, so it separates the word from the argument,
    // which also goes to outer.
    add_element_with_attributes(b, outer, "mspace", {{"width", "0.333em"}});
  } else if (t == "\\bmod") {
    set_text(b.elements, element, "mod");
  } else if (t == "\\pod") {
  } else if (t == "\\bra" || t == "\\braket") {
    // The opening sign must be the first child: arguments follow in step 9 and the closing sign
    // from kMarks in step 10, so \braket{x} yields an angle, x, an angle.
    const std::size_t mo = add_element_with_attributes(b, element, "mo", {{"stretchy", "false"}});
    set_text(b.elements, mo, "&#x27E8;");
  } else if (t == "\\ket") {
    const std::size_t mo = add_element(b, element, "mo", {});
    set_text(b.elements, mo, "&#x2223;");
  } else if (arrow) {
    // The arrow is added before the labels because the first child of an under or over element is
    // its base.
    const std::size_t style = add_element_with_attributes(b, element, "mstyle", {{"scriptlevel", "0"}});
    const std::size_t mo = add_element(b, style, "mo", {});
    set_text(b.elements, mo, std::string(*arrow));
  } else if (node.has_text) {
    if (t == "\\tag") {
      set_text(b.elements, element, "(" + node.text + ")");
      apply_math_font(b.elements, element, "mtext", font);
    } else if (t == "\\tag*") {
      set_text(b.elements, element, node.text);
      apply_math_font(b.elements, element, "mtext", font);
    } else if (t == "\\middle") {
      set_text(b.elements, element, symbol_text(node.text));
    } else if (t == "\\hbox") {
      if (auto st = convert_boxed_text(b, node, element, outer, font); !st) return st;
    } else {
      // For the box commands listed here the text goes into an mtext child, and the font is
      // applied to that child; otherwise the element holds the text itself.
      std::size_t target = element;
      if (t == "\\fbox" || t == "\\llap" || t == "\\rlap" || t == "\\clap" || t == "\\colorbox" || t == "\\fcolorbox")
        target = add_element(b, element, "mtext", {});
      // A big delimiter named by a command (\big\{, \Bigl\langle) is written as its character,
      // like the delimiters of \left and \right.
      if (is_big_delimiter(t) && node.text.starts_with('\\'))
        set_text(b.elements, target, symbol_text(node.text));
      else
        set_text(b.elements, target, spaces_to_nbsp(node.text));
      apply_math_font(b.elements, target, "mtext", font);
    }
  } else if (t == "\\frac" || t == "\\genfrac") {
  } else if (node.has_delimiter && node.delimiter != ".") {
    // A "." is LaTeX's empty delimiter and writes nothing. \frac and \genfrac are caught by the
    // empty branch above, since their delimiter string holds a pair of fences for
    // append_command_delimiters.
    set_text(b.elements, element, symbol_text(node.delimiter));
  }
  // 9. Children.
  if (node.has_children) {
    // For these commands the element is only the word or the opening fence, so the arguments
    // become its siblings in outer rather than its children.
    const std::size_t kids_parent = (t == "\\mod" || t == "\\pod" || t == "\\pmod" || t == "\\left") ? outer : element;
    if (is_table_command(t)) {
      // A null pointer tells convert_table that no alignment was given, which is kept apart from
      // one that is empty.
      if (auto st = convert_table(b, node, element, node.has_alignment ? &bare_alignment : nullptr); !st) return st;
    } else if (t == "\\cfrac") {
      for (const MathNode& child : node.children) {
        // One mstyle per part keeps each part a single child, as mfrac requires exactly two,
        // however many elements the part produces.
        const std::size_t style =
            add_element_with_attributes(b, element, "mstyle", {{"displaystyle", "false"}, {"scriptlevel", "0"}});
        // nodes_to_mathml takes the font by mutable reference; a fresh copy keeps a change made in
        // one part from reaching the next.
        MathFont f = font;
        if (auto st = nodes_to_mathml(b, std::span(&child, 1), style, f); !st) return st;
      }
    } else if (t == "\\sideset") {
      if (node.children.size() != 2) return fail_named("ValueError");
      MathFont f = font;
      if (auto st = nodes_to_mathml(b, std::span(&node.children[0], 1), element, f); !st) return st;
      const std::size_t style = add_element_with_attributes(b, element, "mstyle", {{"scriptlevel", "0"}});
      // The negative width pulls the second part back towards the first.
      add_element_with_attributes(b, style, "mspace", {{"width", "-0.167em"}});
      MathFont g = font;
      if (auto st = nodes_to_mathml(b, std::span(&node.children[1], 1), element, g); !st) return st;
    } else if (t == "\\skew") {
      if (node.children.empty()) return fail_named("IndexError");
      const MathNode& first = node.children.front();
      if (!first.has_children) return fail_named("TypeError");
      // The argument is rebuilt as a copy, since node is const: its children plus a \mkern
      // carrying the attributes of \skew are put in one {} group under the same token. The accent
      // is then centred over the widened group, and the trailing negative space takes the extra
      // width back.
      Nodes inner = first.children;
      MathNode kern = leaf_node("\\mkern");
      if (node.has_attributes) {
        kern.attributes = node.attributes;
        kern.has_attributes = true;
      }
      inner.push_back(std::move(kern));
      Nodes sub;
      sub.push_back(new_group_node("{}", std::move(inner)));
      MathNode substitute = new_group_node(first.token, std::move(sub));
      MathFont f = font;
      if (auto st = nodes_to_mathml(b, Nodes{std::move(substitute)}, element, f); !st) return st;
    } else if (arrow) {
      for (const MathNode& child : node.children) {
        // Each label gets its own mpadded, so the element's child count stays at the arrow plus
        // one per label; the added width makes the arrow reach past the text.
        const std::size_t pad = add_element_with_attributes(
            b, kids_parent, "mpadded",
            {{"width", "+0.833em"}, {"lspace", "0.556em"}, {"voffset", "-.2em"}, {"height", "-.2em"}});
        MathFont f = font;
        if (auto st = nodes_to_mathml(b, std::span(&child, 1), pad, f); !st) return st;
        add_element_with_attributes(b, pad, "mspace", {{"depth", ".25em"}});
      }
    } else {
      MathFont f = font;
      if (auto st = nodes_to_mathml(b, node.children, kids_parent, f); !st) return st;
    }
  }
  // 10. Marks.
  for (const Mark& m : kMarks) {
    if (m.token != t) continue;
    Attributes ma;
    // \tilde therefore gets stretchy="false", while \hat gets no attribute and leaves the choice
    // to the renderer's operator defaults.
    if (!m.stretchy.empty()) ma.emplace_back("stretchy", std::string(m.stretchy));
    if (!m.accent.empty()) ma.emplace_back("accent", std::string(m.accent));
    const std::size_t mo = add_element(b, element, "mo", std::move(ma));
    set_text(b.elements, mo, std::string(m.text));
    break;
  }
  // 11. Trailing fence.
  append_command_delimiters(b, node, outer, FencePosition::after);
  return {};
}

// Called once before and once after the element with the same parent. It adds nothing for a
// command without fences.
void append_command_delimiters(MathmlBuilder& b, const MathNode& node, std::size_t parent, FencePosition pos) {
  const std::string_view t = node.token;
  std::string_view size = t == "\\tbinom" ? "1.2em" : "2.047em";
  // Only the direct parent is looked at: "true" from \dbinom keeps 2.047em, "false" gives 1.2em.
  // The loop ends before anything is added, as adding may move the elements it refers to.
  for (const auto& [k, v] : b.elements[parent].attributes) {
    if (k == "displaystyle") {
      if (v == "false") size = "1.2em";
      break;
    }
  }
  const bool before = pos == FencePosition::before;
  const std::string_view paren = before ? "\\lparen" : "\\rparen";
  // Equal minimum and maximum fix the fence at that size instead of letting it stretch with its
  // contents.
  auto sized = [&]() { return Attributes{{"minsize", std::string(size)}, {"maxsize", std::string(size)}}; };
  // The starred matrices are fenced like their plain forms.
  std::string_view base = t;
  // \pmatrix* becomes \pmatrix for the tests on base. The size check keeps a lone "*" from
  // becoming empty.
  if (base.ends_with('*') && base.size() > 1 && base != "\\matrix*") base.remove_suffix(1);
  if (t == "\\binom" || t == "\\dbinom" || t == "\\tbinom") {
    add_symbol_mo(b, paren, parent, sized());
  } else if (t == "\\pod" || t == "\\pmod" || base == "\\pmatrix") {
    add_symbol_mo(b, paren, parent, {});
  } else if (base == "\\bmatrix") {
    add_symbol_mo(b, before ? "\\lbrack" : "\\rbrack", parent, {});
  } else if (base == "\\Bmatrix") {
    add_symbol_mo(b, before ? "\\lbrace" : "\\rbrace", parent, {});
  } else if (base == "\\vmatrix") {
    add_symbol_mo(b, "\\vert", parent, {});
  } else if (base == "\\Vmatrix") {
    add_symbol_mo(b, "\\Vert", parent, {});
  } else if ((t == "\\frac" || t == "\\genfrac") && node.has_delimiter) {
    // Split by code points because a fence may take several bytes. The first character opens and
    // the second closes: "(." gives only the opening one, and a string of one character has no
    // closing one.
    std::vector<std::string> chars;
    base::utf8::for_each_code_point(node.delimiter, [&](char32_t cp, std::size_t, std::size_t) {
      std::string s;
      base::utf8::append(s, cp);
      chars.push_back(std::move(s));
    });
    const std::size_t index = before ? 0 : 1;
    if (index < chars.size() && chars[index] != ".") add_symbol_mo(b, chars[index], parent, sized());
  } else if (t == "\\skew" && !before && node.has_attributes) {
    std::string width;
    for (const auto& [k, v] : node.attributes) {
      if (k == "width") {
        width = v;
        break;
      }
    }
    // Takes back the width that the \mkern added inside the argument, so what follows is not
    // shifted.
    add_element(b, parent, "mspace", {{"width", "-" + width}});
  }
}

// Cuts text at each unescaped dollar sign, switching between text and math, starting with text.
// "a$x$b" gives a, x as math, b; "$x$" gives an empty text segment first, then x as math.
std::vector<TextSegment> split_inline_math(std::string_view text) {
  std::vector<char32_t> c;
  base::utf8::for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) { c.push_back(cp); });
  std::vector<TextSegment> out;
  TextSegment current;
  bool math = false;
  std::size_t i = 0;
  const std::size_t n = c.size();
  while (i < n) {
    if (c[i] == '\\' && i + 1 < n && c[i + 1] == '$') {
      // An escaped dollar keeps its backslash and does not switch the mode.
      current.text += "\\$";
      i += 2;
    } else if (c[i] == '$') {
      // The finished segment belongs to the mode before this dollar, so the flag is stored before
      // it is flipped. Empty segments are kept here.
      current.math = math;
      out.push_back(std::move(current));
      current = TextSegment{};
      math = !math;
      ++i;
    } else {
      // Starting past a backslash lets it be copied together with what follows, so \alpha reaches
      // the math parser whole.
      const std::size_t start = c[i] == '\\' ? i + 1 : i;
      std::size_t j = start;
      while (j < n && c[j] != '$' && c[j] != '\\') ++j;
      if (j > start) {
        for (std::size_t k = i; k < j; ++k) base::utf8::append(current.text, c[k]);
        i = j;
      } else {
        // Reached only for a backslash with another one or the end after it; stepping on keeps the
        // loop moving.
        ++i;
      }
    }
  }
  // An empty tail is dropped, so empty input yields no segments. After an unpaired dollar the tail
  // counts as math.
  if (!current.text.empty()) {
    current.math = math;
    out.push_back(std::move(current));
  }
  return out;
}

// Writes "a$x$b" as three siblings in wrapper: the existing element with a, an mrow with x, and a
// new element with b. The first segment is never math, so the existing element is filled first and
// the order holds.
Status convert_boxed_text(MathmlBuilder& b, const MathNode& node, std::size_t element, std::size_t wrapper,
                          const MathFont& font) {
  // Copied, not referenced, because add_element can reallocate the arena; the index stays valid.
  const Attributes attrs = b.elements[element].attributes;
  const std::string_view tag = b.elements[element].tag;
  std::size_t current = element;
  bool written = false;
  for (const TextSegment& seg : split_inline_math(node.text)) {
    if (seg.math) {
      const std::size_t row = add_element(b, wrapper, "mrow", {});
      // Parsed as inline math with the builder's own macro table, so the formula's macros work
      // inside the box.
      auto nodes = parse_formula(seg.text, false, b.macros);
      if (!nodes) return std::unexpected(nodes.error());
      // Math inside a box starts without a font; the surrounding one is applied to the text
      // segments only.
      MathFont none;
      if (auto st = nodes_to_mathml(b, *nodes, row, none); !st) return st;
    } else {
      if (written) current = add_element(b, wrapper, tag, attrs);
      // In "if $x$ then" the spaces next to the formula sit at segment edges, where they would be
      // trimmed if left as plain spaces.
      set_text(b.elements, current, spaces_to_nbsp(seg.text));
      apply_math_font(b.elements, current, "mtext", font);
      written = true;
    }
  }
  return {};
}

}  // namespace vellith::mathml
