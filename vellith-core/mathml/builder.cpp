// The converter's entry, its element arena and the XML writer with its escaping rules.
#include <array>

#include "vellith-core/mathml/detail.h"

namespace vellith::mathml {

// The numeric value of kind is the index into kNames, so the list has to keep the order of the
// enumeration. A value of 12 or more has no entry and gives the text stored in name, as for errors
// made with a name of their own.
std::string ConversionError::text() const {
  static constexpr std::array<std::string_view, 12> kNames = {
      "MissingNumerator",    "MissingDenominator", "UnmatchedRight", "MissingScript",
      "DoubleSubscript",     "DoubleSuperscript",  "NoTokens",       "BadFractionStyle",
      "UnclosedEnvironment", "BadColumnSpec",      "BadSkewAmount",  "LimitsWithoutOperator"};
  const auto k = static_cast<unsigned>(kind);
  if (k < kNames.size()) return std::string(kNames[k]);
  return std::string(name);
}

// Leaves has_children alone, which sets a single token apart from a group that happens to be
// empty.
MathNode leaf_node(std::string token) {
  MathNode n;
  n.token = std::move(token);
  return n;
}

// Sets has_children even for an empty list. argument_text and the \genfrac branch depend on this
// to recognize an empty group.
MathNode new_group_node(std::string token, Nodes children) {
  MathNode n;
  n.token = std::move(token);
  n.children = std::move(children);
  n.has_children = true;
  return n;
}

// The flag is set apart from the text, so an empty text can still be told from none.
MathNode node_with_text(std::string token, std::string text) {
  MathNode n;
  n.token = std::move(token);
  n.text = std::move(text);
  n.has_text = true;
  return n;
}

// Joins the tokens of this level alone; children and text of the nodes are not visited.
std::string concat_node_texts(const Nodes& nodes) {
  std::string out;
  for (const MathNode& n : nodes) out += n.token;
  return out;
}

// Turns the hex digits of the symbol table into a reference: "3B1" gives "&#x3B1;". append_escaped
// recognizes exactly this form and leaves it unescaped.
std::string symbol_reference(std::string_view code) {
  std::string out = "&#x";
  out += code;
  out += ';';
  return out;
}

// Elements live in one vector and refer to each other by index, because push_back may move them
// and would break pointers. For the same reason the parent is looked up after the insertion. It
// must already exist, and children keep the order in which they were added.
std::size_t add_element(MathmlBuilder& b, std::size_t parent, std::string_view tag, Attributes attributes) {
  const std::size_t index = b.elements.size();
  MathmlElement e;
  e.tag = tag;
  e.attributes = std::move(attributes);
  b.elements.push_back(std::move(e));
  b.elements[parent].children.push_back(index);
  return index;
}

std::size_t add_element_with_attributes(MathmlBuilder& b, std::size_t parent, std::string_view tag,
                                        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Attributes attrs;
  attrs.reserve(pairs.size());
  for (const auto& [k, v] : pairs) attrs.emplace_back(std::string(k), std::string(v));
  return add_element(b, parent, tag, std::move(attrs));
}

void set_text(std::vector<MathmlElement>& elements, std::size_t index, std::string text) {
  elements[index].text = std::move(text);
  elements[index].has_text = true;
}

// Replaces the value in place if the name exists and appends it otherwise, so a name does not
// appear twice; XML forbids repeated attributes.
void set_attribute(Attributes& attributes, std::string_view name, std::string_view value) {
  for (auto& [k, v] : attributes) {
    if (k == name) {
      v = std::string(value);
      return;
    }
  }
  attributes.emplace_back(std::string(name), std::string(value));
}

// A symbol without an entry in the table is written as its own text.
std::size_t add_symbol_mo(MathmlBuilder& b, std::string_view symbol, std::size_t parent, Attributes attributes) {
  const std::size_t mo = add_element(b, parent, "mo", std::move(attributes));
  if (auto code = lookup_symbol(symbol))
    set_text(b.elements, mo, symbol_reference(*code));
  else
    set_text(b.elements, mo, std::string(symbol));
  return mo;
}

// kind is chosen by the caller and need not be the element's tag, as "fence" shows. An unknown
// kind or an empty variant leaves the element unchanged; otherwise an existing mathvariant is
// replaced.
void apply_math_font(std::vector<MathmlElement>& elements, std::size_t element, std::string_view kind,
                     const MathFont& font) {
  if (!font.present) return;
  std::string_view value;
  if (kind == "mi")
    value = font.mi;
  else if (kind == "mo")
    value = font.mo;
  else if (kind == "mn")
    value = font.mn;
  else if (kind == "mtext")
    value = font.mtext;
  else if (kind == "fence")
    value = font.fence;
  if (value.empty()) return;
  set_attribute(elements[element].attributes, "mathvariant", value);
}

// Escapes every ampersand, including one that starts a character reference, so the TeX source in
// the annotation reads back just as it was typed.
std::string escape_xml_text(std::string_view text) {
  if (text.find_first_of("&<>") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True when a character reference "&#x" hex digits ";" starts at `at`.
bool hex_reference_at(std::string_view text, std::size_t at) {
  // Near the end of the text compare sees fewer than three characters and reports a difference, so
  // no length check is needed.
  if (text.compare(at, 3, "&#x") != 0) return false;
  std::size_t j = at + 3;
  while (j < text.size() && is_hex(text[j])) ++j;
  // Needs at least one digit and the semicolon: "&#x3C;" counts, "&#x;" and "&#60;" do not.
  return j > at + 3 && j < text.size() && text[j] == ';';
}

// Appends the text with `&`, `<` and `>` escaped, and for an attribute value also `"`, CR, LF
// and tab; a hexadecimal character reference the converter wrote stays as it stands. One pass
// with the result of escape_xml_text followed by restore_hex_references (for an attribute, the
// quote and control escapes between them).
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  // Start of the stretch not yet copied. Characters that need no change are copied in runs: for
  // "a<b" the output gets "a", then "&lt;", and the rest "b" after the loop.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&':
        // This continue belongs to the for loop, so the reference stays in the current run and is
        // copied with it.
        if (hex_reference_at(text, i)) continue;
        replacement = "&amp;";
        break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"':
        if (!attribute) continue;
        replacement = "&quot;";
        break;
      case '\r':
        // An XML parser turns a raw CR, LF or tab in an attribute value into a space; written as
        // references they survive.
        if (!attribute) continue;
        replacement = "&#13;";
        break;
      case '\n':
        if (!attribute) continue;
        replacement = "&#10;";
        break;
      case '\t':
        if (!attribute) continue;
        replacement = "&#09;";
        break;
      default: continue;
    }
    out.append(text.substr(from, i - from));
    out += replacement;
    from = i + 1;
  }
  out.append(text.substr(from));
}
}  // namespace

// Undoes the escaping of complete hex references: "&amp;#x3B1;" becomes "&#x3B1;" again. A match
// without digits or without the semicolon stays escaped, and the search goes on behind it.
std::string restore_hex_references(std::string_view text) {
  static constexpr std::string_view kEscaped = "&amp;#x";
  std::size_t at = text.find(kEscaped);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(from, at - from));
    std::size_t j = at + kEscaped.size();
    while (j < text.size() && is_hex(text[j])) ++j;
    if (j > at + kEscaped.size() && j < text.size() && text[j] == ';') {
      out += "&#x";
      out.append(text.substr(at + kEscaped.size(), j + 1 - (at + kEscaped.size())));
      from = j + 1;
    } else {
      out += kEscaped;
      from = at + kEscaped.size();
    }
    at = text.find(kEscaped, from);
  }
  out.append(text.substr(from));
  return out;
}

// Writes the element and then, recursively, its children, with its own text in front of them. An
// element with neither children nor a non-empty text is closed in its start tag.
void serialize_element(const MathmlBuilder& b, std::size_t index, std::string& out) {
  const MathmlElement& e = b.elements[index];
  out += '<';
  out += e.tag;
  for (const auto& [name, value] : e.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
  }
  if (e.has_text && !e.text.empty()) {
    out += '>';
    append_escaped(out, e.text, false);
  } else if (e.children.empty()) {
    out += " />";
    return;
  } else {
    out += '>';
  }
  for (std::size_t child : e.children) serialize_element(b, child, out);
  out += "</";
  out += e.tag;
  out += '>';
}

// Parses the formula, builds the element tree and writes it out; an error in either of the first
// two steps is returned before any output exists. The display mode is the negation of inline_, and
// it also decides on the enclosing div.
std::expected<std::string, ConversionError> latex_to_mathml(std::string_view formula, bool inline_) {
  MathmlBuilder b;
  b.display = inline_ ? "inline" : "block";
  MathmlElement root;
  root.tag = "math";
  root.attributes = {{"xmlns", "http://www.w3.org/1998/Math/MathML"}, {"display", std::string(b.display)}};
  // The root is pushed directly because add_element needs a parent; it gets index 0, which the
  // calls below rely on.
  b.elements.push_back(std::move(root));
  const std::size_t row = add_element(b, 0, "mrow", {});
  // Macros defined in the formula go into b.macros, so they last for this one conversion.
  auto nodes = parse_formula(formula, !inline_, b.macros);
  if (!nodes) return std::unexpected(nodes.error());
  MathFont font;
  if (auto st = nodes_to_mathml(b, *nodes, row, font); !st) return std::unexpected(st.error());
  std::string out;
  if (!inline_) out = "<div>";
  serialize_element(b, 0, out);
  static constexpr std::string_view kClose = "</math>";
  // The closing tag is cut off so that the annotation with the TeX source lands inside the math
  // element; it is written again after the annotation.
  if (out.ends_with(kClose)) out.resize(out.size() - kClose.size());
  out += "<annotation encoding=\"TeX\">";
  out += escape_xml_text(formula);
  out += "</annotation></math>";
  if (!inline_) out += "</div>";
  return out;
}

}  // namespace vellith::mathml
