// Shared helpers of the Markdown reader tests: convert a source, print its flat nodes.
#pragma once
#include <string>
#include <string_view>

#include "vellith/backend/html.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/converter.h"

namespace mdtest {

// Converts a Markdown source and prints its nodes as text, so that a test can compare a whole
// document with one string literal. flat passes the nodes of md_doc to flat_outline, which tests
// with documents from elsewhere call directly. Each node ends with a newline and its text is
// printed as it is, so a break inside a node looks like a line end too.
inline std::string flat_outline(const std::vector<vellith::DocNode>& nodes) {
  using namespace vellith;
  std::string out;
  for (const auto& n : nodes) {
    if (auto* h = n.get<node::Heading>())
      out += "h" + std::to_string(h->level) + ":" + h->text;
    else if (auto* p = n.get<node::Paragraph>())
      out += "p:" + p->text;
    else if (auto* sp = n.get<node::StyledParagraph>())
      out += "p:" + sp->text;
    else if (auto* l = n.get<node::ListItem>())
      out += "li" + std::to_string(l->level) + (l->enumerated ? "#" + std::to_string(l->number) : "") +
             (l->starts_new_list ? "^" : "") + ":" + l->text;
    else if (auto* c = n.get<node::CodeBlock>())
      out += "code[" + c->language.value_or("") + "]:" + c->text;
    else if (auto* t = n.get<node::Table>()) {
      out += "table:";
      for (std::size_t r = 0; r < t->table.rows.size(); ++r) {
        if (r) out += "/";
        // Cells are joined by a bar and rows by a slash, neither escaped when it occurs in a cell.
        for (std::size_t k = 0; k < t->table.rows[r].size(); ++k) out += (k ? "|" : "") + t->table.rows[r][k];
      }
    } else if (auto* pic = n.get<node::Picture>())
      out += "pic[" + pic->caption.value_or("") + "]" + (pic->image ? "+img" : "");
    else if (auto* f = n.get<node::Formula>())
      out += "f:" + f->text;
    else if (n.get<node::NotesNode>())
      out += "wrapped";
    else
      out += "other" + std::to_string(n.kind.index());
    out += "\n";
  }
  return out;
}

inline vellith::VellithDocument md_doc(std::string_view text, vellith::md::MdOptions o = {}) {
  vellith::EmptyImageResolver none;
  return vellith::markdown_text_document(o, "t", text, none);
}

inline std::string flat(std::string_view text, vellith::md::MdOptions o = {}) {
  // The temporary document lives until the call returns, and the outline is a string of its own.
  return flat_outline(md_doc(text, o).nodes);
}

}  // namespace mdtest
