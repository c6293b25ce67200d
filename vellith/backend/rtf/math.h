// Equations in RTF: the `\mmath` group spells Office math markup as control words (`\moMath`,
// `\mf`, `\mr`, ...). The group is written back as that markup and read as LaTeX.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/detail/xml_tree.h"

namespace vellith::rtf {

// The math markup of a math group's text (from just after `\mmath` to the group's closing
// brace), as an "m:root" element. `decode` maps a byte of 0x80 or more through the current code
// page; `element_limit` bounds how many elements are open at once (deeper words open nothing).
std::string math_group_markup(std::string_view group, const std::function<char32_t(unsigned char)>& decode,
                              std::uint64_t element_limit);

// How many math elements may be open at once under the process's XML depth limit.
std::uint64_t math_element_limit();

// "&", "<", ">" and the double quote as entities.
std::string escape_xml_text(std::string_view text);

// Walks a tree for formulas: each call gives the LaTeX of the next `oMath` element (any
// namespace) that converts to something, in document order; none at the end.
class FormulaCursor {
 public:
  FormulaCursor(const detail::XmlDocument& doc, std::uint32_t root);
  std::optional<std::string> next_formula_text();

 private:
  const detail::XmlDocument& doc_;
  std::uint32_t at_, end_;
};

// Every formula's LaTeX in the group's text; empty when the markup does not parse or holds none.
std::vector<std::string> math_group_latex(std::string_view group, const std::function<char32_t(unsigned char)>& decode);

}  // namespace vellith::rtf
