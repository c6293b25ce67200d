// Shared helpers of the AsciiDoc reader tests: parse a text, print both forms of the document.
#pragma once
#include <string>
#include <string_view>

#include "vellith/backend/asciidoc/asciidoc.h"

namespace adoctest {

// Parses AsciiDoc text for the tests and prints the result as strings, so that an expectation is
// one comparison. parse hands a text to the reader under a fixed name with an EmptyImageResolver;
// the document it returns goes to flat, which walks the node list, or to tree, which descends the
// item tree from its roots through tree_node. The printers take the document by const reference
// and share no state, so each can be used alone.
inline vellith::VellithDocument parse(std::string_view text) {
  vellith::EmptyImageResolver none;
  return vellith::asciidoc_parse(text, "t.adoc", none);
}

// One line per flat node: h<level>, p, lp<level>[+rich], li<level>[#number][^], code[lang],
// cap, table (rows "/", cells "|"), pic[caption], note.
inline std::string flat(const vellith::VellithDocument& d) {
  using namespace vellith;
  std::string out;
  for (const auto& n : d.nodes) {
    // The separator goes before a node, so the result has no trailing newline and a document
    // without nodes gives an empty string.
    if (!out.empty()) out += "\n";
    if (auto* h = n.get<node::Heading>()) {
      out += "h" + std::to_string(h->level) + ":" + h->text;
    } else if (auto* p = n.get<node::Paragraph>()) {
      out += "p:" + p->text;
    } else if (auto* sp = n.get<node::StyledParagraph>()) {
      out += "sp:" + sp->text;
    } else if (auto* lp = n.get<node::AttributedParagraph>()) {
      out += "lp" + std::to_string(lp->value) + (lp->flag ? "+" : "") + ":" + lp->text;
    } else if (auto* l = n.get<node::ListItem>()) {
      // A marker, when set, prints in parentheses between the number and the caret: "li0#4(4.)^:a"
      // is an enumerated item at level 0 with number 4 and marker "4." that starts a new list.
      out += "li" + std::to_string(l->level) + (l->enumerated ? "#" + std::to_string(l->number) : "") +
             (l->marker ? "(" + *l->marker + ")" : "") + (l->starts_new_list ? "^" : "") + ":" + l->text;
    } else if (auto* c = n.get<node::CodeBlock>()) {
      out += "code[" + c->language.value_or("") + "]:" + c->text;
    } else if (auto* cap = n.get<node::Caption>()) {
      out += "cap:" + cap->text + (cap->hyperlink ? "->" + *cap->hyperlink : "");
    } else if (auto* t = n.get<node::Table>()) {
      out += "table:";
      for (std::size_t r = 0; r < t->table.rows.size(); ++r) {
        if (r) out += "/";
        for (std::size_t k = 0; k < t->table.rows[r].size(); ++k) out += (k ? "|" : "") + t->table.rows[r][k];
      }
    } else if (auto* pic = n.get<node::Picture>()) {
      out += "pic[" + pic->caption.value_or("") + "]" + (pic->caption_hyperlink ? "->" + *pic->caption_hyperlink : "");
    } else if (auto* w = n.get<node::NotesNode>()) {
      // Only a Paragraph inside the note has its text printed; another inner node shows as "?".
      const auto* inner = w->inner->get<node::Paragraph>();
      out += "note:" + (inner ? inner->text : std::string("?"));
    } else {
      // A kind without a branch above still leaves a line, so an unexpected node breaks the
      // comparison instead of vanishing.
      out += "other" + std::to_string(n.kind.index());
    }
  }
  return out;
}

inline void tree_node(const vellith::ItemTree& t, vellith::NodeIndex i, int depth, std::string& out) {
  using namespace vellith;
  const auto& n = t.nodes[i];
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  if (auto* x = std::get_if<item::Text>(&n.item)) {
    out += x->label;
    if (x->level) out += "@" + std::to_string(*x->level);
    if (x->marker) out += "(" + x->marker->marker + (x->marker->enumerated ? "#" : "") + ")";
    if (x->formatting) out += std::string(x->formatting->bold ? "B" : "") + (x->formatting->italic ? "I" : "");
    if (n.content_layer == ContentLayer::Notes) out += "[notes]";
    out += ":" + x->text;
    if (x->hyperlink) out += "->" + *x->hyperlink;
  } else if (auto* c = std::get_if<item::Code>(&n.item)) {
    out += "code[" + c->language.value_or("") + "]:" + c->text + (c->hyperlink ? "->" + *c->hyperlink : "");
    if (!c->captions.empty()) out += " captions=" + std::to_string(c->captions.size());
  } else if (auto* g = std::get_if<item::Group>(&n.item)) {
    out += "group:" + g->label;
  } else if (auto* tb = std::get_if<item::Table>(&n.item)) {
    // The width is that of the first row, or 0 for a table without rows, so rows of unequal length
    // do not show here; flat prints the cells themselves.
    out += "table " + std::to_string(tb->table.rows.size()) + "x" +
           std::to_string(tb->table.rows.empty() ? 0 : tb->table.rows[0].size()) +
           " captions=" + std::to_string(tb->captions.size());
  } else if (auto* p = std::get_if<item::Picture>(&n.item)) {
    out += std::string("picture") + (p->image ? "+img" : "") + " captions=" + std::to_string(p->captions.size());
  } else {
    out += "other";
  }
  out += "\n";
  for (auto c : n.children) tree_node(t, c, depth + 1, out);
}

// The item tree, roots first, children indented by two spaces.
inline std::string tree(const vellith::VellithDocument& d) {
  std::string out;
  // Tells a document without a tree from one whose tree has no roots, which prints as an empty
  // string.
  if (!d.tree) return "<no tree>";
  for (auto r : d.tree->roots) tree_node(*d.tree, r, 0, out);
  return out;
}

}  // namespace adoctest
