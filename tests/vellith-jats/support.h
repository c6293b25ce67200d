// Helpers for the JATS tests: convert a snippet, picture the item tree as outline lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/source.h"

namespace jtest {

// Runs the JATS backend directly on an in-memory snippet and returns its outcome untouched, so a
// test can inspect the error; `convert` is the form that throws.
inline vellith::ReaderOutcome try_convert(std::string_view xml, vellith::ImageLimits limits = {},
                                          std::optional<std::filesystem::path> path = std::nullopt) {
  auto src = vellith::from_bytes("t.xml", vellith::InputFormat::xml_jats, xml);
  // Replaces whatever path the source was built with, so by default it has none.
  src.path = std::move(path);
  return vellith::jats::jats_convert(limits, src);
}

inline vellith::VellithDocument convert(std::string_view xml) {
  auto d = try_convert(xml);
  if (!d) throw std::runtime_error(vellith::display(d.error()));
  // `*d` names an lvalue; the move hands the document over without a copy.
  return std::move(*d);
}

inline std::string kind_of(const vellith::NodeItem& item) {
  using namespace vellith;
  if (auto* t = std::get_if<item::Text>(&item)) return "text:" + t->label;
  if (std::get_if<item::Code>(&item)) return "code";
  // Both parts are always written, so a group with an empty name ends in a colon.
  if (auto* g = std::get_if<item::Group>(&item)) return "group:" + g->label + ":" + g->name;
  if (std::get_if<item::Table>(&item)) return "table";
  if (std::get_if<item::Picture>(&item)) return "picture";
  return "other";
}

// "depth kind text" per item, roots first, pre-order.
inline std::vector<std::string> outline(const vellith::VellithDocument& doc) {
  using namespace vellith;
  std::vector<std::string> out;
  // A missing tree and a tree without roots both give an empty outline.
  if (!doc.tree) return out;
  const auto& tree = *doc.tree;
  std::vector<std::pair<NodeIndex, int>> stack;
  // Pushed in reverse because the stack pops from the back: the first root must come out first.
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, 0});
  while (!stack.empty()) {
    // The binding holds a copy of the pair, so it stays valid after the pop.
    auto [i, d] = stack.back();
    stack.pop_back();
    std::string line = std::to_string(d) + " " + kind_of(tree.nodes[i].item);
    if (auto* t = std::get_if<item::Text>(&tree.nodes[i].item)) {
      line += " " + t->text;
      // Text "Intro" at depth 1 with level 2 ends as "Intro @2"; without a level there is no
      // suffix.
      if (t->level) line += " @" + std::to_string(*t->level);
    } else if (auto* c = std::get_if<item::Code>(&tree.nodes[i].item)) {
      line += " " + c->text;
    }
    out.push_back(line);
    const auto& kids = tree.nodes[i].children;
    // For children B and C, C is pushed first, so B and its whole subtree are listed before C. No
    // visited set is kept: the child links must not form a cycle.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, d + 1});
  }
  return out;
}

// The flat node list in a short form: "h2 text", "p text", "li text", "code text", ...
inline std::vector<std::string> flat(const vellith::VellithDocument& doc) {
  using namespace vellith;
  std::vector<std::string> out;
  // Plain and styled paragraphs both become "p", and a picture without a caption keeps the
  // trailing space of "picture ".
  for (const auto& n : doc.nodes) {
    if (auto* h = n.get<node::Heading>())
      out.push_back("h" + std::to_string(h->level) + " " + h->text);
    else if (auto* p = n.get<node::Paragraph>())
      out.push_back("p " + p->text);
    else if (auto* s = n.get<node::StyledParagraph>())
      out.push_back("p " + s->text);
    else if (auto* l = n.get<node::ListItem>())
      out.push_back("li " + l->text);
    else if (auto* c = n.get<node::CodeBlock>())
      out.push_back("code " + c->text);
    else if (auto* f = n.get<node::Formula>())
      out.push_back("formula " + f->text);
    else if (auto* pic = n.get<node::Picture>())
      out.push_back("picture " + pic->caption.value_or(""));
    else if (n.get<node::Table>())
      out.push_back("table");
    else if (n.get<node::NotesNode>())
      out.push_back("wrapped");
    else
      out.push_back("other");
  }
  return out;
}

// The body is pasted in unescaped, so it must be well-formed markup; it may use the `xlink` and
// `mml` prefixes without declaring them.
inline std::string article(std::string_view body) {
  return "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:mml=\"http://www.w3.org/1998/Math/MathML\"><body>" +
         std::string(body) + "</body></article>";
}

}  // namespace jtest
