// Every field of every node of an HTML element tree, one node a line: two trees print the same
// text exactly when they are the same tree.
#pragma once
#include <string>

#include "vellith/backend/html_dom.h"

namespace dom_test {

inline std::string describe_dom(const vellith::html::Dom& dom) {
  std::string out;
  for (std::size_t i = 0; i < dom.nodes.size(); ++i) {
    const auto& n = dom.nodes[i];
    out += std::to_string(i) + " k" + std::to_string(static_cast<int>(n.kind)) + " <" + std::string(n.name) + ">";
    for (const auto& a : n.attrs) out += " " + std::string(a.name) + "=[" + std::string(a.value) + "]";
    out += " text=[" + std::string(n.text) + "] parent=" + std::to_string(n.parent) +
           " end=" + std::to_string(n.subtree_end) + " depth=" + std::to_string(n.depth) + " kids=";
    for (auto c : n.children) out += std::to_string(c) + ",";
    out += "\n";
  }
  return out;
}

}  // namespace dom_test
