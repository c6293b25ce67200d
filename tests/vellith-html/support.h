// Helpers for the HTML tests: convert a snippet, walk the item tree in document order.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/html.h"

namespace htest {

// Both switches are off unless a test passes its own HtmlSwitches.
inline vellith::VellithDocument convert(std::string_view html, vellith::HtmlSwitches sw = {false, false}) {
  vellith::EmptyImageResolver none;
  return vellith::html_convert("t", html, none, sw);
}

struct Seen {
  vellith::NodeIndex index;
  int depth;
  std::string kind;  // "text:<label>", "code", "group:<label>:<name>", "table", "picture"
  std::string text;
};

inline std::string kind_of(const vellith::NodeItem& item) {
  using namespace vellith;
  if (auto* t = std::get_if<item::Text>(&item)) return "text:" + t->label;
  if (std::get_if<item::Code>(&item)) return "code";
  if (auto* g = std::get_if<item::Group>(&item)) return "group:" + g->label + ":" + g->name;
  if (std::get_if<item::Table>(&item)) return "table";
  if (std::get_if<item::Picture>(&item)) return "picture";
  return "other";
}

inline std::string text_of(const vellith::NodeItem& item) {
  using namespace vellith;
  if (auto* t = std::get_if<item::Text>(&item)) return t->text;
  if (auto* c = std::get_if<item::Code>(&item)) return c->text;
  return {};
}

// Pre-order over the roots, with depths.
inline std::vector<Seen> walk(const vellith::ItemTree& tree) {
  std::vector<Seen> out;
  std::vector<std::pair<vellith::NodeIndex, int>> stack;
  // Roots go on in reverse so the first root is popped first: for roots A, B the stack holds B, A.
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty()) {
    // The pair is copied out before pop_back, since a reference to the top would dangle once it is
    // popped.
    auto [i, d] = stack.back();
    stack.pop_back();
    out.push_back({i, d, kind_of(tree.nodes[i].item), text_of(tree.nodes[i].item)});
    const auto& kids = tree.nodes[i].children;
    // Children land above the waiting siblings, so a subtree is finished before the next sibling:
    // if A has children C and D and B follows A, the result is A, C, D, B at depths 0, 1, 1, 0.
    // Nothing marks visited nodes, so the child links must not form a cycle.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, d + 1});
  }
  return out;
}

// "depth kind text" lines: a compact picture of the tree for comparisons.
inline std::vector<std::string> outline(const vellith::VellithDocument& doc) {
  std::vector<std::string> out;
  // A document without a tree gives the same empty list as a tree without roots.
  if (!doc.tree) return out;
  for (const auto& s : walk(*doc.tree))
    out.push_back(std::to_string(s.depth) + " " + s.kind + (s.text.empty() ? "" : " " + s.text));
  return out;
}

}  // namespace htest
