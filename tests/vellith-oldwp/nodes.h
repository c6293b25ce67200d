// The nodes of a converted document as short lines, for tables of expected results:
// "P text", "S text" (formatted), "H<level> text", "L<+ new> text", "C code", "PB".
#pragma once
#include <string>
#include <vector>

#include "vellith-core/document.h"

namespace oldwp_test {

inline std::vector<std::string> node_lines(const vellith::VellithDocument& doc) {
  using namespace vellith;
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back("P " + p->text);
    if (auto* s = n.get<node::StyledParagraph>()) out.push_back("S " + s->text);
    if (auto* l = n.get<node::ListItem>())
      out.push_back(std::string("L") + (l->starts_new_list ? "+ " : " ") + l->text);
    if (auto* c = n.get<node::CodeBlock>()) out.push_back("C " + c->text);
    if (n.get<node::PageBreak>()) out.push_back("PB");
  }
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace oldwp_test
