/*
 * Turns formulas into short strings so that a converter test can compare a syntax tree, a token
 * list or MathML text with one literal. Tree building and MathML conversion run inside
 * run_on_deep_stack and hand their result out through a captured string, while tokenizing runs on
 * the caller's stack. A failed conversion yields the error's text in the same string, so tests
 * check failures exactly as they check results.
 */
#include "support.h"

#include "vellith-core/mathml/deep_stack.h"

namespace mathml_test {
using namespace vellith::mathml;

std::string dump(const MathNode& n) {
  std::string out = n.token;
  if (n.has_children) out += "(" + dump(n.children) + ")";
  if (n.has_text) out += "[t=" + n.text + "]";
  if (n.has_delimiter) out += "[d=" + n.delimiter + "]";
  if (n.has_alignment) out += "[a=" + n.alignment + "]";
  if (n.has_attributes) {
    out += "[";
    for (std::size_t i = 0; i < n.attributes.size(); ++i) {
      if (i) out += ";";
      out += n.attributes[i].first + "=" + n.attributes[i].second;
    }
    out += "]";
  }
  if (n.has_modifier) out += "[m=" + n.modifier + "]";
  return out;
}

std::string dump(const Nodes& nodes) {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ",";
    out += dump(nodes[i]);
  }
  return out;
}

std::string tree(std::string_view formula, bool display) {
  std::string out;
  run_on_deep_stack([&] {
    // A fresh macro table for each call, so definitions in one formula cannot reach the next.
    FormulaMacroTable macros;
    auto r = parse_formula(formula, display, macros);
    out = r ? dump(*r) : r.error().text();
  });
  return out;
}

std::string tokens(std::string_view formula) {
  auto r = tokenize_formula(formula);
  if (!r) return r.error().text();
  std::string out;
  for (std::size_t i = 0; i < r->size(); ++i) {
    if (i) out += "|";
    out += (*r)[i];
  }
  return out;
}

std::string mathml(std::string_view formula, bool inline_) {
  std::string out;
  run_on_deep_stack([&] {
    auto r = latex_to_mathml(formula, inline_);
    out = r ? *r : r.error().text();
  });
  return out;
}

std::string row(std::string_view formula) {
  const std::string m = mathml(formula, true);
  const std::string head = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"inline\">";
  // A failure text lacks this opening tag and is returned as it is.
  if (!m.starts_with(head)) return m;
  std::string rest = m.substr(head.size());
  if (rest.starts_with("<mrow />")) return "";
  const std::size_t end = rest.rfind("</mrow><annotation");
  if (!rest.starts_with("<mrow>") || end == std::string::npos) return m;
  // 6 is the length of "<mrow>": for "<mrow>ab</mrow><annotation" end is 8, which leaves the two
  // characters "ab".
  return rest.substr(6, end - 6);
}

}  // namespace mathml_test
