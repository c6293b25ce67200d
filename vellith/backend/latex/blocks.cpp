// Paragraph runs and the commands inside them, math spans, block commands and front matter.
#include <unordered_set>

#include "base/files.h"
#include "vellith/backend/latex/reader.h"

namespace vellith::latex {

namespace {

// Commands that make a group count as block content in is_inline_node. In convert_command the list
// is consulted late: names such as textsc, mbox, item and label have their own branches before it.
const std::unordered_set<std::string_view>& block_commands() {
  static const std::unordered_set<std::string_view> names = {
      "section",   "subsection",  "subsubsection", "chapter",         "part",         "paragraph", "subparagraph",
      "caption",   "captionof",   "label",         "includegraphics", "bibliography", "title",     "author",
      "date",      "affiliation", "affil",         "address",         "institute",    "email",     "altaffiliation",
      "thanks",    "preprint",    "maketitle",     "footnote",        "marginpar",    "textsc",    "textsf",
      "textrm",    "textnormal",  "mbox",          "newline",         "hfill",        "break",     "centering",
      "textcolor", "colorbox",    "item",          "input",           "include"};
  return names;
}

// Consulted last in convert_command, before the fallback that turns arguments into text. A name
// missing here would leak its arguments: \vspace{1em} would put "1em" into the paragraph.
const std::unordered_set<std::string_view>& ignored_in_runs() {
  static const std::unordered_set<std::string_view> names = {
      "noindent", "par", "smallskip", "medskip", "bigskip", "vfill", "vskip", "hskip", "vspace", "hspace",
      // the commands dropped everywhere in text
      "documentclass", "usepackage", "geometry", "hypersetup", "lstset", "bibliographystyle", "newcommand",
      "renewcommand", "def", "let", "edef", "gdef", "xdef", "newenvironment", "renewenvironment", "DeclareMathOperator",
      "DeclareMathSymbol", "setlength", "setcounter", "addtolength", "color", "definecolor", "colorlet",
      "AtBeginDocument", "AtEndDocument", "newlength", "newcounter", "newif", "providecommand", "DeclareOption",
      "RequirePackage", "ProvidesPackage", "LoadClass", "makeatletter", "makeatother", "NeedsTeXFormat",
      "ProvidesClass", "DeclareRobustCommand", "newtheorem", "theoremstyle", "newtheoremstyle", "documentstyle",
      "pagestyle", "thispagestyle", "pagenumbering", "tableofcontents", "listoffigures", "listoftables", "appendix",
      "cleardoublepage", "clearpage", "newpage", "markboth", "markright", "lhead", "rhead", "cfoot", "hyphenation",
      "overfullrule", "protect"};
  return names;
}

// A group is inline when everything inside it is, at any depth, so an empty group is inline. Math
// nodes count as inline, display math included.
bool is_inline_node(const LatexNode& n) {
  if (n.kind == NodeKind::Environment) return false;
  if (n.kind == NodeKind::Command) return !block_commands().contains(n.text);
  if (n.kind == NodeKind::Group) {
    for (const LatexNode& c : n.children)
      if (!is_inline_node(c)) return false;
  }
  return true;
}

bool ends_with_whitespace(std::string_view t) {
  return !t.empty() && base::trim_unicode_space_end(t).size() != t.size();
}

// Empty strings do not enter the buffer. The flag tells the two kinds of piece apart: false for
// text, true for a formula.
void append_text(ParagraphBuffer& buffer, std::string text) {
  if (!text.empty()) buffer.push_back({std::move(text), false});
}
void append_formula(ParagraphBuffer& buffer, std::string text) {
  if (!text.empty()) buffer.push_back({std::move(text), true});
}

// Finds the content of a text wrapper that holds math, so that walk_nodes can walk it piece by
// piece instead of flattening it to text. The last argument is the one used: in
// \textcolor{red}{$x$} the colour name is passed over. Null sends the command down the usual path.
const NodeList* wrapper_math_children(const LatexReader& r, const LatexNode& n) {
  static const std::unordered_set<std::string_view> wrappers = {"emph",      "mbox",      "textbf",   "textit",
                                                                "texttt",    "textsc",    "textsf",   "textrm",
                                                                "underline", "textcolor", "colorbox", "textnormal"};
  if (n.kind != NodeKind::Command || !wrappers.contains(n.text)) return nullptr;
  const LatexNode* a = last_argument(n);
  if (!a || a->kind != NodeKind::Group || a->children.empty() || !contains_math(r, a->children)) return nullptr;
  return &a->children;
}

// The plain search spares most expansions a second parse. False means the buffer was not touched,
// so the caller must still add the expansion as text; true means it has been added.
bool convert_expansion_with_math(LatexReader& r, const std::string& text, const BlockTarget& target,
                                 ParagraphBuffer& buffer) {
  if (text.find("\\ensuremath") == std::string::npos && text.find('$') == std::string::npos) return false;
  NodeList nodes = reparse(r, text);
  if (!contains_math(r, nodes)) return false;
  convert_run_nodes(r, nodes, target, buffer);
  return true;
}

// A blank line ends a paragraph. For "a", "b" and "c" with blank lines between them, "a" completes
// what the buffer already holds and is flushed, "b" becomes a paragraph of its own, and "c" stays
// in the buffer so that the nodes after this text can continue it.
void add_text_to_run(LatexReader& r, std::string_view text, const BlockTarget& target, ParagraphBuffer& buffer) {
  if (text.find("\n\n") == std::string_view::npos) {
    append_text(buffer, std::string(text));
    return;
  }
  std::vector<std::string_view> parts;
  std::size_t p = 0;
  for (std::size_t q = text.find("\n\n"); q != std::string_view::npos; q = text.find("\n\n", p)) {
    parts.push_back(text.substr(p, q - p));
    p = q + 2;
  }
  parts.push_back(text.substr(p));
  append_text(buffer, std::string(parts.front()));
  flush_paragraph(r, buffer, target);
  // Inline pieces that come after the paragraph break must not find the group recorded before it.
  if (target.parent) r.list_item_inline_groups.erase(*target.parent);
  for (std::size_t k = 1; k + 1 < parts.size(); ++k) {
    std::string mid = trim_ws(parts[k]);
    if (!mid.empty()) add_paragraph_text(r, target.parent, target.label.value_or("paragraph"), mid);
  }
  append_text(buffer, std::string(parts.back()));
}

// What walk_nodes must do after a command: skip the given number of following nodes, which a macro
// took as arguments, and drop the leading blanks of the next node if it is text.
struct CommandResult {
  std::size_t consumed = 0;
  bool trim = false;
};

// Converts one command met in a run. The order of the branches matters: accents, escaped
// characters, the basic font commands and ensuremath come before user macros, so a document cannot
// redefine them here, while a user's own \cite or \ref wins over the branches further down.
CommandResult convert_command(LatexReader& r, const LatexNode& n, const BlockTarget& target, ParagraphBuffer& buffer,
                              const LatexNode* following, std::size_t following_count) {
  std::string_view c = n.text;
  if (auto a = accent_command_text(r, n)) {
    append_text(buffer, std::move(*a));
    return {};
  }
  if (c.size() == 1 && std::string_view("%$&#_{}").find(c[0]) != std::string_view::npos) {
    append_text(buffer, std::string(c));
    return {};
  }
  if (c == "~" || c == " ") {
    append_text(buffer, " ");
    return {};
  }
  if (c == "emph" || c == "textbf" || c == "textit" || c == "texttt" || c == "underline") {
    append_text(buffer, last_argument_text(r, n));
    return {};
  }
  if (c == "ensuremath") {
    if (const LatexNode* a = last_argument(n); a && a->kind == NodeKind::Group) {
      std::string_view src = node_source(*a);
      if (src.size() >= 2) {
        // The source of the group includes its braces, so "{x^2}" is cut to "x^2" before macros
        // are expanded in it.
        std::string inner = trim_ws(src.substr(1, src.size() - 2));
        if (!inner.empty()) append_formula(buffer, expand_macros_in_text(r, std::move(inner)));
      }
    }
    return {};
  }
  if (is_user_macro(r, c)) {
    auto [text, consumed] = expand_macro_node(r, n, following, following_count);
    // An expansion can be empty and still have taken arguments, so the count is handed back all
    // the same.
    if (text.empty()) return {consumed, false};
    // Argument-free expansions are read again too, so their commands become text.
    if (convert_expansion_with_math(r, text, target, buffer)) {
      // The source of a command can include the blank after it, which the formula does not carry;
      // without this the next word would touch it.
      if (ends_with_whitespace(node_source(n))) append_text(buffer, " ");
    } else {
      append_text(buffer, reparse_and_convert(r, text));
    }
    return {consumed, false};
  }
  // References are not resolved; the key itself is shown, so \eqref{eq:1} reads "[eq:1]".
  if (c == "cite" || c == "citep" || c == "citet" || c == "eqref" || c == "ref") {
    std::string t = last_argument_text(r, n);
    if (!t.empty()) append_text(buffer, "[" + t + "]");
    return {};
  }
  if (c == "url" || c == "mbox" || c == "textnormal" || c == "textsc" || c == "textsf" || c == "textrm") {
    append_text(buffer, last_argument_text(r, n));
    return {};
  }
  if (c == "href") {
    append_text(buffer, href_text(r, n));
    return {};
  }
  // The arguments name colours and hold no text to show.
  if (c == "definecolor" || c == "colorlet" || c == "color") return {};
  if (c == "colorbox" || c == "textcolor") {
    if (const LatexNode* a = last_argument(n); a && a->kind == NodeKind::Group)
      append_text(buffer, nodes_to_text(r, a->children));
    return {};
  }
  // Each item begins a new paragraph. Its label is written as "label: ", which already ends in a
  // blank, so the caller is asked to trim the text that follows.
  if (c == "item") {
    flush_paragraph(r, buffer, target);
    std::string l = item_label_text(r, n);
    if (!l.empty()) {
      append_text(buffer, l + ": ");
      return {0, true};
    }
    return {};
  }
  // Must come before the general block branch, which flushes: a label in the middle of a sentence
  // would otherwise split the paragraph.
  if (c == "label") {
    convert_block_command(r, n, target);
    return {};
  }
  if (block_commands().contains(c)) {
    // The text gathered so far has to reach the tree before the block item does, or the two would
    // change places.
    flush_paragraph(r, buffer, target);
    convert_block_command(r, n, target);
    return {};
  }
  if (ignored_in_runs().contains(c)) return {};
  // An unknown command without arguments disappears; one with arguments leaves their text behind,
  // so that content is not lost with the command.
  if (!n.has_args || n.args.empty()) return {};
  append_text(buffer, all_arguments_text(r, n));
  return {};
}

// The common loop behind convert_block_nodes and convert_run_nodes. With block set, environments
// are converted and a group may break the paragraph; without it, environments other than math are
// passed over and groups are walked as part of the run. What remains in the buffer at the end is
// left for the caller to flush.
void walk_nodes(LatexReader& r, const LatexNode* nodes, std::size_t count, const BlockTarget& target,
                ParagraphBuffer& buffer, bool block) {
  Descend guard(r);
  // When the guard refuses to go deeper, this list of nodes is left out and the walk goes on in
  // the caller.
  if (!guard.ok()) return;
  bool trim = false;
  for (std::size_t i = 0; i < count; ++i) {
    const LatexNode& n = nodes[i];
    // Set again for each node because nested walks leave the depth of their own nodes here.
    r.walk_depth = n.depth;
    // A request to trim lasts for one node: whatever comes next uses it up, even if it is not
    // text.
    bool next_trim = false;
    switch (n.kind) {
      case NodeKind::Text:
        if (trim)
          add_text_to_run(r, base::trim_unicode_space_start(n.text), target, buffer);
        else
          add_text_to_run(r, n.text, target, buffer);
        break;
      case NodeKind::Group:
        if (!block) {
          convert_run_nodes(r, n.children, target, buffer);
        } else if (n.children.empty()) {
        } else if (std::all_of(n.children.begin(), n.children.end(), is_inline_node)) {
          if (contains_math(r, n.children))
            convert_run_nodes(r, n.children, target, buffer);
          else
            append_text(buffer, nodes_to_text(r, n.children));
        } else {
          flush_paragraph(r, buffer, target);
          convert_block_nodes(r, n.children, target);
        }
        break;
      case NodeKind::Command:
        // Tested before convert_command, whose branches for these wrappers would reduce the math
        // to text.
        if (const NodeList* kids = wrapper_math_children(r, n)) {
          convert_run_nodes(r, *kids, target, buffer);
        } else {
          CommandResult cr = convert_command(r, n, target, buffer, nodes + i + 1, count - i - 1);
          // The limit keeps the index on the last node at most. With five nodes, index 3 and a
          // count of 2, one node remains, so the index becomes 4 and the loop ends.
          i += std::min(cr.consumed, count - i - 1);
          next_trim = cr.trim;
        }
        break;
      case NodeKind::Environment:
        if (n.text == "math") {
          append_formula(buffer, formula_text(r, node_source(n), "math"));
        } else if (block) {
          flush_paragraph(r, buffer, target);
          convert_environment(r, n, target);
        }
        break;
      case NodeKind::Math: convert_math_node(r, n, target, buffer); break;
      case NodeKind::FormulaText:
        // The text has already been through formula_text, so it is added without another
        // conversion. convert_front_matter_command makes such nodes for \inst.
        if (block) append_formula(buffer, std::string(n.text));
        break;
      default: break;
    }
    trim = next_trim;
  }
}

// ---------------------------------------------------------------------------------------------
// Block commands and front matter

std::uint8_t section_level(std::string_view name) {
  // Part, chapter and section share the top level. Zero means the command is not a heading, and
  // convert_block_command relies on that to test the level as a condition.
  if (name == "part" || name == "chapter" || name == "section") return 1;
  if (name == "subsection") return 2;
  if (name == "subsubsection") return 3;
  if (name == "paragraph") return 4;
  if (name == "subparagraph") return 5;
  return 0;
}

// One metadata group is kept for each parent, so a title, a date and the authors given by separate
// commands end up together.
NodeIndex metadata_group(LatexReader& r, std::optional<NodeIndex> parent) {
  auto it = r.metadata_groups.find(parent);
  if (it != r.metadata_groups.end()) return it->second;
  NodeIndex g = add_group_item(r, parent, "metadata", "unspecified");
  r.metadata_groups.emplace(parent, g);
  return g;
}

// Cached by parent and name, so several \author commands share one "authors" group. The enclosing
// metadata group is looked up or created just before a new subgroup is added.
NodeIndex metadata_subgroup(LatexReader& r, std::optional<NodeIndex> parent, const std::string& name) {
  auto key = std::make_pair(parent, name);
  auto it = r.metadata_subgroups.find(key);
  if (it != r.metadata_subgroups.end()) return it->second;
  NodeIndex g = add_group_item(r, metadata_group(r, parent), name, "unspecified");
  r.metadata_subgroups.emplace(key, g);
  return g;
}

// Makes a text node that does not come from the parsed source. Its string is held through a shared
// pointer, which copies of the node keep alive.
LatexNode text_node(std::string text) {
  LatexNode n;
  n.kind = NodeKind::Text;
  n.source = std::make_shared<const std::string>(std::move(text));
  n.length = n.source->size();
  n.text = *n.source;
  return n;
}

}  // namespace

// Looks through all nested lists and stops at the first find. A user macro counts when its
// definition is marked as having math, although no math is visible where it is used.
bool contains_math(const LatexReader& r, const NodeList& nodes) {
  for (const LatexNode& n : nodes) {
    if (n.kind == NodeKind::Math || n.is_environment("math") || n.is_command("ensuremath")) return true;
    if (n.kind == NodeKind::Command) {
      if (const MacroDefinition* d = find_macro(r, n.text); d && d->has_math) return true;
    }
    for (const NodeList* list : child_node_lists(n))
      if (contains_math(r, *list)) return true;
  }
  return false;
}

// Uses a buffer of its own and flushes it at the end, so a paragraph does not extend beyond one
// call.
void convert_block_nodes(LatexReader& r, const LatexNode* nodes, std::size_t count, const BlockTarget& target) {
  ParagraphBuffer buffer;
  walk_nodes(r, nodes, count, target, buffer, true);
  flush_paragraph(r, buffer, target);
}

void convert_block_nodes(LatexReader& r, const NodeList& nodes, const BlockTarget& target) {
  convert_block_nodes(r, nodes.data(), nodes.size(), target);
}

// Adds to the caller's buffer and does not flush it at the end, so the content continues the
// paragraph already begun. A blank line or display math inside can still flush it on the way.
void convert_run_nodes(LatexReader& r, const NodeList& nodes, const BlockTarget& target, ParagraphBuffer& buffer) {
  walk_nodes(r, nodes.data(), nodes.size(), target, buffer, false);
}

// Math is displayed if the node says so or if its source opens with one of the delimiters below.
// Inline math joins the paragraph; display math ends it and becomes an item of its own, so text
// after it starts a new paragraph.
void convert_math_node(LatexReader& r, const LatexNode& n, const BlockTarget& target, ParagraphBuffer& buffer) {
  if (n.kind != NodeKind::Math) return;
  std::string_view s = node_source(n);
  bool display = n.display;
  if (!display && s.size() >= 2) {
    display = s.starts_with("$$") || s.starts_with("\\[") || s.starts_with("\\begin{equation}") ||
              s.starts_with("\\begin{align}") || s.starts_with("\\begin{gather}") ||
              s.starts_with("\\begin{displaymath}");
  }
  if (!display) {
    append_formula(buffer, formula_text(r, s, "inline"));
    return;
  }
  flush_paragraph(r, buffer, target);
  add_formula_item(r, target.parent, formula_text(r, s, "display"));
}

// Converts a command that stands apart from running text. It has no access to the paragraph
// buffer, so a caller with text pending must flush first if order matters.
void convert_block_command(LatexReader& r, const LatexNode& n, const BlockTarget& target) {
  if (n.kind != NodeKind::Command) return;
  std::string_view c = n.text;
  const LatexNode* last = last_argument(n);
  // The title is the last argument, so \section[Short]{Long title} uses the long one. Its nodes
  // are walked like other content, with the level passed in the target.
  if (std::uint8_t level = section_level(c)) {
    if (last && last->kind == NodeKind::Group)
      convert_block_nodes(r, last->children, BlockTarget{target.parent, std::nullopt, true, level});
    return;
  }
  // Takes the last argument, which for \captionof{figure}{Text} leaves out the figure type.
  if (c == "caption" || c == "captionof") {
    if (last && last->kind == NodeKind::Group)
      convert_block_nodes(r, last->children, BlockTarget{target.parent, std::string("caption"), false, 0});
    return;
  }
  if (c == "label") {
    std::string t = last_argument_text(r, n);
    // A label is recorded by name and adds no item to the tree.
    if (!t.empty()) r.labels.insert(std::move(t));
    return;
  }
  if (c == "includegraphics") {
    std::string path = last_argument_text(r, n);
    if (path.empty()) return;
    item::Picture pic;
    pic.image = resolve_graphics_image(r, path);
    // Outside a figure the path serves as the caption, as in "Image: plot.png". The caption is
    // created first, without a parent, because the picture refers to it by index.
    if (!r.in_figure) pic.captions.push_back(add_text_item(r, std::nullopt, "caption", "Image: " + path));
    add_tree_node(r.tree, target.parent, ContentLayer::Body, std::move(pic));
    return;
  }
  if (c == "input" || c == "include") {
    std::string name = last_argument_text(r, n);
    if (name.empty()) return;
    auto loaded = load_include(r, name);
    if (!loaded) return;
    // The file stays in the set while its content is converted, so load_include refuses it if it
    // includes itself, directly or through others. Removing it afterwards lets the same file be
    // included again later.
    r.include_set.insert(loaded->first);
    convert_block_nodes(r, loaded->second, target);
    r.include_set.erase(loaded->first);
    return;
  }
  static const std::unordered_set<std::string_view> front = {"title",          "author",  "date",      "affiliation",
                                                             "affil",          "address", "institute", "email",
                                                             "altaffiliation", "thanks",  "preprint",  "footnote"};
  if (front.contains(c)) {
    convert_front_matter_command(r, n, target.parent, false);
    return;
  }
  if (c == "marginpar") {
    std::string t = last_argument_text(r, n);
    if (!t.empty()) add_text_item(r, target.parent, "footnote", std::move(t));
    return;
  }
  if (c == "newline") {
    add_text_item(r, target.parent, target.label.value_or("text"), "\n");
    return;
  }
  if (c == "maketitle" || c == "hfill" || c == "break" || c == "centering") return;
  // For the remaining commands each group argument is converted as block content in turn;
  // arguments of other kinds are passed over.
  for (const LatexNode& a : n.args)
    if (a.kind == NodeKind::Group) convert_block_nodes(r, a.children, target);
}

// Places titles, authors, affiliations and notes. The last argument is copied and tidied, split
// into chunks where people or institutions are separated, and converted chunk by chunk under a
// metadata group. The preamble flag matters for \footnote alone: in the body it goes to the given
// parent, in the preamble to the metadata.
void convert_front_matter_command(LatexReader& r, const LatexNode& n, std::optional<NodeIndex> parent, bool preamble) {
  if (n.kind != NodeKind::Command) return;
  const LatexNode* last = last_argument(n);
  if (!last || last->kind != NodeKind::Group) return;
  std::string_view c = n.text;
  NodeList content;
  for (const LatexNode& k : last->children) {
    if (k.is_command("parbox")) {
      // A parbox is replaced by its content. The last argument holds the text, so the width before
      // it is dropped.
      if (const LatexNode* a = last_argument(k); a && a->kind == NodeKind::Group) {
        content.insert(content.end(), a->children.begin(), a->children.end());
        continue;
      }
    }
    if (k.kind == NodeKind::Special && k.text == "~") {
      content.push_back(text_node(" "));
      continue;
    }
    content.push_back(k);
  }
  if (c == "altaffiliation" && !n.args.empty() && n.args[0].kind == NodeKind::Group) {
    NodeList lead = n.args[0].children;
    lead.push_back(text_node(" "));
    lead.insert(lead.end(), content.begin(), content.end());
    content = std::move(lead);
  }
  const bool affiliation = c == "address" || c == "institute" || c == "affiliation" || c == "affil";
  std::vector<NodeList> chunks;
  // "A \and B" gives two chunks, so each name or institution is converted separately. The first
  // chunk is added before the loop because nodes are always appended to the last one. Other
  // commands keep their content whole.
  if (c == "author" || affiliation) {
    chunks.emplace_back();
    for (LatexNode& k : content) {
      if (k.is_command("and"))
        chunks.emplace_back();
      else
        chunks.back().push_back(std::move(k));
    }
  } else {
    chunks.push_back(std::move(content));
  }
  std::optional<NodeIndex> container;
  if (c == "footnote" && !preamble)
    container = parent;
  else if (c == "author")
    container = metadata_subgroup(r, parent, "authors");
  else if (affiliation || c == "altaffiliation")
    container = metadata_subgroup(r, parent, "affiliations");
  else
    container = metadata_group(r, parent);
  std::string label = c == "title"                                                  ? "title"
                      : (c == "altaffiliation" || c == "thanks" || c == "footnote") ? "footnote"
                                                                                    : "text";
  for (NodeList& chunk : chunks) {
    // Affiliation marks become superscripts: \inst{1} is read as "{1}", cut to "1", and passed to
    // formula_text as "$^{1}$". The result is stored as a ready formula node in place of the
    // command.
    for (LatexNode& k : chunk) {
      if (!k.is_command("inst")) continue;
      const LatexNode* a = last_argument(k);
      if (!a || a->kind != NodeKind::Group) continue;
      std::string_view src = node_source(*a);
      std::string inner = src.size() >= 2 ? std::string(src.substr(1, src.size() - 2)) : std::string();
      if (inner.empty()) {
        k = LatexNode{};  // dropped below
        continue;
      }
      LatexNode f;
      f.kind = NodeKind::FormulaText;
      f.source = std::make_shared<const std::string>(formula_text(r, "$^{" + inner + "}$", "inline"));
      f.text = *f.source;
      k = std::move(f);
    }
    // A default node is of kind Absent, which is how the empty marks replaced above are recognised
    // here.
    std::erase_if(chunk, [](const LatexNode& k) { return k.kind == NodeKind::Absent; });
    convert_block_nodes(r, chunk, BlockTarget{container, label, false, 0});
  }
}

// Finds, reads and parses an included file, or gives no value if it may not or cannot be used; the
// caller then skips the command. The caller must put the returned key into include_set while it
// converts the nodes.
std::optional<std::pair<std::string, NodeList>> load_include(LatexReader& r, std::string_view name) {
  if (!r.source_dir) return std::nullopt;
  // The set holds the files open at this moment, so its size is the nesting depth. The file and
  // byte counts below run over all includes and do not go down again.
  if (r.include_set.size() >= kMaxIncludeNesting) return std::nullopt;
  if (r.include_files >= kMaxIncludeFiles || r.include_bytes >= kMaxIncludeBytes) return std::nullopt;
  std::error_code ec;
  // Symbolic links and dots are resolved in both paths, since they are compared part by part
  // below.
  std::filesystem::path folder = std::filesystem::canonical(*r.source_dir, ec);
  if (ec) return std::nullopt;
  std::filesystem::path rel(std::string{name});
  // A name without an extension gets the usual one: "intro" is looked up as "intro.tex", while
  // "data.txt" is kept.
  if (!rel.has_extension()) rel += ".tex";
  std::filesystem::path full = std::filesystem::weakly_canonical(folder / rel, ec);
  if (ec) return std::nullopt;
  // The file must lie within the source folder. Comparing whole path parts matters: with the
  // folder /p/doc, the file /p/docs/x.tex differs at "docs", although its text starts the same. A
  // name with ".." that leads out of the folder, or an absolute path elsewhere, fails here too.
  auto [fe, ff] = std::mismatch(folder.begin(), folder.end(), full.begin(), full.end());
  if (fe != folder.end()) return std::nullopt;
  // Being the resolved path, the key is the same for different spellings of one file, such as "a"
  // and "./a.tex".
  std::string key = full.string();
  if (r.include_set.contains(key)) return std::nullopt;
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(full, ec);
  // The subtraction cannot wrap, because the check above has already turned away a byte count at
  // or over the limit. The size is tested before reading, so a file too large is not loaded.
  if (ec || size > kMaxIncludeBytes - r.include_bytes) return std::nullopt;
  auto bytes = base::read_file(full);
  if (!bytes) return std::nullopt;
  // Counted after a successful read, so missing or refused files use up none of the allowance.
  ++r.include_files;
  r.include_bytes += bytes->size();
  std::string text = decode_latex_source(*bytes);
  return std::make_pair(std::move(key), reparse(r, text));
}

}  // namespace vellith::latex
