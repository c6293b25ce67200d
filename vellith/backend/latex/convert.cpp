// The LaTeX reader's entry: decode, parse, clean the body text, and derive the flat node list.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "vellith/backend/latex/reader.h"
#include "vellith/env.h"
#include "vellith/source.h"

namespace vellith {

using namespace latex;

// Valid UTF-8 is copied as it is; other input is read as Windows-1252, or byte for byte when it
// holds a byte which that code page leaves undefined. Afterwards "\r\n" and a lone "\r" both
// become "\n", so the result holds no carriage return.
std::string decode_latex_source(std::string_view bytes) {
  std::string text;
  if (base::utf8::is_valid(bytes)) {
    text = std::string(bytes);
    // A byte-order mark is not part of the source: left in, it would become text before the
    // first command.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  } else {
    // One such byte anywhere switches the whole input, not just that byte, to the byte-for-byte
    // reading.
    bool undefined = std::any_of(bytes.begin(), bytes.end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    });
    if (undefined) {
      // The byte value is taken as the code point, so 0xE9 becomes U+00E9. Without the cast, a
      // byte above 0x7F would be negative where char is signed.
      for (char c : bytes) base::utf8::append(text, static_cast<unsigned char>(c));
    } else {
      decode_windows1252(bytes, text);
    }
  }
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The "\r" has already produced the line break, so the "\n" of a pair is skipped: "a\r\n\rb"
      // gives "a\n\nb".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A run of white space that holds a tab or line break becomes one space, while a run of plain
// spaces keeps its length: "a \n  b" gives "a b", but "a  b" stays. Runs at either end are not
// trimmed.
std::string collapse_line_breaks(std::string_view text) {
  if (text.find_first_of("\n\r\t") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    if (!ws(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t j = i;
    bool breaks = false;
    while (j < text.size() && ws(text[j])) {
      if (text[j] != ' ') breaks = true;
      ++j;
    }
    if (breaks)
      out += ' ';
    else
      out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace latex {

// Only the shape of `grid` is used, with the first row setting the width; its texts are ignored.
// Positions that no cell covers come out empty, and where cells overlap the later one wins.
std::vector<std::vector<std::string>> refill_table_grid(const std::vector<ExplicitCell>& cells,
                                                        const std::vector<std::vector<std::string>>& grid) {
  const std::size_t rows = grid.size();
  const std::size_t cols = rows ? grid[0].size() : 0;
  std::vector<std::vector<std::string>> out(rows, std::vector<std::string>(cols));
  // A cell's text is repeated over its whole span, cut off at the grid's edge. In a grid of 2 rows
  // and 3 columns, a cell at row 0, column 1 with col_span 4 fills columns 1 and 2 of row 0.
  for (const ExplicitCell& c : cells) {
    for (std::size_t r = c.start_row; r < std::min<std::uint64_t>(rows, c.start_row + c.row_span); ++r)
      for (std::size_t k = c.start_col; k < std::min<std::uint64_t>(cols, c.start_col + c.col_span); ++k)
        out[r][k] = c.text;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Images

namespace {

// Appends each distinct, non-empty \includegraphics path in the order it is first met. `seen` is
// shared by the whole walk, so a figure used twice is listed, and later loaded, once. Subtrees
// deeper than kMaxNesting are left out; resolve_graphics_image loads such paths on demand.
void collect_graphics_paths(LatexReader& r, const LatexNode& n, std::vector<std::string>& paths,
                            std::set<std::string>& seen, int depth) {
  if (depth > kMaxNesting) return;
  switch (n.kind) {
    case NodeKind::Group:
    case NodeKind::Math:
      for (const LatexNode& c : n.children) collect_graphics_paths(r, c, paths, seen, depth + 1);
      break;
    case NodeKind::Command:
      if (n.text == "includegraphics") {
        std::string p = last_argument_text(r, n);
        if (!p.empty() && seen.insert(p).second) paths.push_back(std::move(p));
      }
      for (const LatexNode& a : n.args)
        if (a.kind != NodeKind::Absent) collect_graphics_paths(r, a, paths, seen, depth + 1);
      break;
    case NodeKind::Environment:
      for (const LatexNode& a : n.args)
        if (a.kind != NodeKind::Absent) collect_graphics_paths(r, a, paths, seen, depth + 1);
      for (const LatexNode& c : n.children) collect_graphics_paths(r, c, paths, seen, depth + 1);
      break;
    default: break;
  }
}

// Decodes in flight at once: each may hold a large bitmap.
constexpr int kMaxParallelImageLoads = 4;

// How many of the paths name a regular file in the folder, counting up to two: only then is
// there decoding to share between threads.
std::size_t files_behind(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  std::size_t found = 0;
  for (const std::string& p : paths) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing. The count stops at two because the caller asks for no more.
    if (std::filesystem::is_regular_file(folder / p, ec) && ++found == 2) break;
  }
  return found;
}

}  // namespace

// Loads the document's images ahead of time and replaces r.image_table with the results, failed
// loads included. Does nothing without a source folder and a usable loader.
void prefetch_graphics_images(LatexReader& r, const NodeList& nodes) {
  if (!r.source_dir || !r.load_image || !*r.load_image) return;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const LatexNode& n : nodes) collect_graphics_paths(r, n, paths, seen, 0);
  if (paths.empty()) return;
  std::vector<std::optional<PictureImage>> results(paths.size());
  const std::filesystem::path folder = *r.source_dir;
  const LatexImageLoader& load = *r.load_image;
  if (files_behind(folder, paths) >= 2) {
    tbb::task_arena arena(kMaxParallelImageLoads);
    arena.execute([&] {
      // Results has its full size before the loop starts and each task writes only its own slot,
      // so no lock is needed. The loader itself is called from several threads at once and has to
      // allow that.
      tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t k) { results[k] = load(folder, paths[k]); });
    });
  } else {
    // Nothing to decode side by side: starting the task scheduler's threads would cost more
    // than the loads (papers often name figures that are not beside the source).
    for (std::size_t k = 0; k < paths.size(); ++k) results[k] = load(folder, paths[k]);
  }
  std::map<std::string, std::optional<PictureImage>> table;
  // The paths are distinct, so each one gets its own entry. They are moved from here, which is why
  // this comes after the last load.
  for (std::size_t k = 0; k < paths.size(); ++k) table.emplace(std::move(paths[k]), std::move(results[k]));
  r.image_table = std::move(table);
}

// A path found in the table is answered from it even when the stored result is empty, so a load
// that failed is not tried again. Other paths are loaded on the spot.
std::optional<PictureImage> resolve_graphics_image(LatexReader& r, std::string_view path) {
  if (!r.image_table.empty())
    if (auto it = r.image_table.find(std::string(path)); it != r.image_table.end()) return it->second;
  if (r.source_dir && r.load_image && *r.load_image) return (*r.load_image)(*r.source_dir, path);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Item tree to node list

namespace {

// Holds references only, so the tree and the caption set must outlive the conversion. `captions`
// lists the nodes whose text goes into a table's or picture's caption and must not appear a second
// time.
struct FlatContext {
  const ItemTree& tree;
  const std::set<NodeIndex>& captions;
};

// Gives null when the node holds another kind of item. The index is not checked, so callers must
// pass one that lies within the tree.
const item::Text* as_text(const FlatContext& c, NodeIndex i) { return std::get_if<item::Text>(&c.tree.nodes[i].item); }
const item::Group* as_group(const FlatContext& c, NodeIndex i) {
  return std::get_if<item::Group>(&c.tree.nodes[i].item);
}

// `text` is the joined Markdown, with escapes and dollar signs; `runs` keeps each piece as it
// stands in the tree, unescaped.
struct InlineText {
  std::string text;
  std::vector<StyledSpan> runs;
};

// Joins the group's direct text children and skips empty or other ones. No space is put between
// pieces, so spacing has to be in their texts: "Let ", the formula "x" and " be" give "Let $x$ be"
// and three runs.
InlineText inline_group_text(const FlatContext& c, NodeIndex g) {
  InlineText out;
  for (NodeIndex k : c.tree.nodes[g].children) {
    const item::Text* t = as_text(c, k);
    if (!t || t->text.empty()) continue;
    StyledSpan span;
    span.text = t->text;
    if (t->label == "formula") {
      out.text += "$" + t->text + "$";
      span.formula = true;
    } else {
      out.text += escape_markdown_text(t->text);
    }
    out.runs.push_back(std::move(span));
  }
  return out;
}

// The inline group that stands for an empty text item's whole content, if any.
std::optional<NodeIndex> sole_inline_child(const FlatContext& c, NodeIndex i) {
  const item::Text* t = as_text(c, i);
  const auto& kids = c.tree.nodes[i].children;
  if (!t || !t->text.empty() || kids.size() != 1) return std::nullopt;
  const item::Group* g = as_group(c, kids[0]);
  if (!g || g->label != "inline") return std::nullopt;
  return kids[0];
}

// Flattens a node to one line of Markdown for captions, rich table cells and list content.
// Children of a group are joined by single spaces; code, tables and pictures give an empty string.
std::string node_plain_text(const FlatContext& c, NodeIndex i, int depth = 0) {
  if (depth > 2 * kMaxNesting) return {};
  // Tested first because such an item's own text is empty and its content sits in the group below
  // it.
  if (auto g = sole_inline_child(c, i)) return inline_group_text(c, *g).text;
  if (const item::Text* t = as_text(c, i)) {
    if (t->label == "formula") return "$$" + t->text + "$$";
    return escape_markdown_text(t->text);
  }
  if (const item::Group* g = as_group(c, i)) {
    if (g->label == "inline") return inline_group_text(c, i).text;
    std::string out;
    for (NodeIndex k : c.tree.nodes[i].children) {
      std::string p = node_plain_text(c, k, depth + 1);
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  }
  return {};
}

// Joins the caption items with single spaces, passing over indices outside the tree and empty
// texts. Returns nullopt rather than an empty string when nothing is left.
std::optional<std::string> caption_text(const FlatContext& c, const std::vector<NodeIndex>& captions) {
  std::string out;
  for (NodeIndex k : captions) {
    if (k >= c.tree.nodes.size()) continue;
    std::string p = node_plain_text(c, k);
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Declared ahead because the two functions call each other: this one hands single nodes to
// convert_tree_node, which comes back here for the children of a group.
void node_to_doc_nodes(const FlatContext& c, NodeIndex i, bool first, std::size_t depth, std::vector<DocNode>& out);

std::optional<DocNode> convert_tree_node(const FlatContext& c, NodeIndex i, bool first, std::size_t level,
                                         std::size_t depth);

DocNode table_node(const FlatContext& c, const item::Table& t) {
  // Works on a copy, since the tree is const here and is itself kept in the finished document.
  TableRecord data = t.table;
  std::vector<ExplicitCell> cells = data.explicit_cells ? *data.explicit_cells : std::vector<ExplicitCell>{};
  // A rich cell's content lives in a group node of its own. Its flattened text is written into the
  // explicit cell that starts at the same row and column, and this must happen before the rows are
  // refilled from the cells.
  for (const RichCellLink& link : t.rich_cells) {
    if (link.node >= c.tree.nodes.size()) continue;
    std::string text;
    for (NodeIndex k : c.tree.nodes[link.node].children) {
      std::string p = node_plain_text(c, k);
      if (p.empty()) continue;
      if (!text.empty()) text += ' ';
      text += p;
    }
    for (ExplicitCell& cell : cells)
      if (cell.start_row == link.row && cell.start_col == link.col) cell.text = text;
  }
  data.rows = refill_table_grid(cells, data.rows);
  const std::size_t rows = data.rows.size();
  const std::size_t cols = rows ? data.rows[0].size() : 0;
  SpanRecord spans;
  spans.continues_left.assign(rows, std::vector<std::uint8_t>(cols, 0));
  spans.continues_up.assign(rows, std::vector<std::uint8_t>(cols, 0));
  spans.row_flags.assign(rows, 0);
  // Marks each covered position that is not on its cell's first column or first row. For a span of
  // 2 by 2 starting at (0, 0), (0, 1) continues left, (1, 0) continues up, (1, 1) does both and
  // (0, 0) neither.
  for (const ExplicitCell& cell : cells)
    for (std::size_t r = cell.start_row; r < std::min<std::uint64_t>(rows, cell.start_row + cell.row_span); ++r)
      for (std::size_t k = cell.start_col; k < std::min<std::uint64_t>(cols, cell.start_col + cell.col_span); ++k) {
        if (k > cell.start_col) spans.continues_left[r][k] = 1;
        if (r > cell.start_row) spans.continues_up[r][k] = 1;
      }
  data.spans = std::move(spans);
  if (data.explicit_cells) data.explicit_cells = std::move(cells);
  data.caption = caption_text(c, t.captions);
  return node::Table{std::move(data)};
}

// Writes the item itself, then whatever its remaining children give, as siblings in `out`. The
// node must hold a text item, or std::get throws.
void convert_list_item(const FlatContext& c, NodeIndex i, bool first, std::size_t level, std::size_t depth,
                       std::vector<DocNode>& out) {
  const TreeNode& tn = c.tree.nodes[i];
  const item::Text& t = std::get<item::Text>(tn.item);
  // The number is the item's place among the list items of its parent, starting at 1; other
  // siblings are not counted.
  std::uint64_t ordinal = 1;
  if (tn.parent) {
    for (NodeIndex k : c.tree.nodes[*tn.parent].children) {
      if (k == i) break;
      if (const item::Text* s = as_text(c, k); s && s->label == "list_item") ++ordinal;
    }
  }
  node::ListItem li;
  li.enumerated = t.marker ? t.marker->enumerated : false;
  li.number = ordinal;
  li.starts_new_list = first;
  // Clamped before narrowing, because a level of 256 would otherwise wrap round to 0.
  li.level = static_cast<std::uint8_t>(std::min<std::size_t>(level, 255));
  std::size_t skip = 0;
  // When the item's own text is empty and its first child is an inline group, that group supplies
  // the text. `skip` then keeps the group from being written again as a paragraph below.
  if (t.text.empty() && !tn.children.empty()) {
    if (const item::Group* g = as_group(c, tn.children[0]); g && g->label == "inline") {
      li.text = inline_group_text(c, tn.children[0]).text;
      skip = 1;
    }
  }
  if (!skip) li.text = escape_markdown_text(t.text);
  out.push_back(std::move(li));
  for (std::size_t k = skip; k < tn.children.size(); ++k) {
    NodeIndex ch = tn.children[k];
    if (c.captions.contains(ch)) continue;
    const item::Group* g = as_group(c, ch);
    if (g && g->label == "list") {
      // The argument is a depth one above the level. From an item at level 0 the nested list gets
      // depth 1 and its items depth 2, which node_to_doc_nodes turns into level 1.
      node_to_doc_nodes(c, ch, false, level + 1, out);
    } else if (g || as_text(c, ch)) {
      std::string p = node_plain_text(c, ch);
      if (!p.empty()) out.push_back(node::AttributedParagraph{std::move(p)});
    } else if (auto n = convert_tree_node(c, ch, false, level, depth + 1)) {
      out.push_back(std::move(*n));
    }
  }
}

// Converts one tree node to at most one document node. Captions, empty groups, and furniture that
// is not text give nullopt, which callers take as nothing to add.
std::optional<DocNode> convert_tree_node(const FlatContext& c, NodeIndex i, bool first, std::size_t level,
                                         std::size_t depth) {
  (void)first;
  (void)level;
  if (depth > 2 * kMaxNesting) return std::nullopt;
  const TreeNode& tn = c.tree.nodes[i];
  if (tn.content_layer == ContentLayer::Furniture) {
    if (const item::Text* t = as_text(c, i)) {
      node::NotesNode n;
      n.inner = DocNode(node::Paragraph{escape_markdown_text(t->text)});
      n.mode = 0;
      return DocNode(std::move(n));
    }
    return std::nullopt;
  }
  return std::visit(
      [&](const auto& it) -> std::optional<DocNode> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, item::Text>) {
          if (c.captions.contains(i)) return std::nullopt;
          if (it.label == "formula") return DocNode(node::Formula{it.text, it.text, {}});
          std::optional<InlineText> inl;
          if (auto g = sole_inline_child(c, i)) inl = inline_group_text(c, *g);
          std::string text = inl ? inl->text : escape_markdown_text(it.text);
          if (it.label == "section_header" || it.label == "title") {
            std::uint8_t lv = 1;
            // Titles take level 1, so section headers move down by one: level 1 becomes 2, and a
            // missing level also gives 2. 255 stays as it is because adding one would wrap to 0.
            if (it.label == "section_header") lv = it.level ? (*it.level == 255 ? 255 : *it.level + 1) : 2;
            return DocNode(node::Heading{std::move(text), lv});
          }
          if (inl) {
            node::StyledParagraph sp;
            // The size has to be read before the next line moves the runs away.
            sp.inline_group = inl->runs.size() >= 2;
            sp.pieces = std::move(inl->runs);
            sp.text = std::move(text);
            return DocNode(std::move(sp));
          }
          return DocNode(node::Paragraph{std::move(text)});
        } else if constexpr (std::is_same_v<T, item::Code>) {
          node::CodeBlock cb;
          cb.text = it.text;
          return DocNode(std::move(cb));
        } else if constexpr (std::is_same_v<T, item::Group>) {
          if (it.label == "inline") return std::nullopt;
          node::Group g;
          g.label = it.label;
          g.name = it.name;
          const bool list = it.label == "list";
          bool first_done = false;
          for (NodeIndex k : tn.children) {
            // Only the first list item of a list group is told that it starts a new list, even
            // when other children come before it.
            bool f = false;
            if (list && !first_done)
              if (const item::Text* t = as_text(c, k); t && t->label == "list_item") {
                f = true;
                first_done = true;
              }
            // Depth 1 puts a list's items at level 0 and makes a list directly inside it flatten
            // into it. Depth 0, used for other groups, lets a list below them become a group of
            // its own.
            node_to_doc_nodes(c, k, f, list ? 1 : 0, g.children);
          }
          if (g.children.empty()) return std::nullopt;
          return DocNode(std::move(g));
        } else if constexpr (std::is_same_v<T, item::Table>) {
          return table_node(c, it);
        } else if constexpr (std::is_same_v<T, item::Picture>) {
          node::Picture p;
          p.caption = caption_text(c, it.captions);
          p.image = it.image;
          return DocNode(std::move(p));
        } else {
          return std::nullopt;
        }
      },
      tn.item);
}

// Appends whatever the node turns into, which may be several document nodes or none. `depth` also
// carries the list level, which is one less, with 0 kept from wrapping.
void node_to_doc_nodes(const FlatContext& c, NodeIndex i, bool first, std::size_t depth, std::vector<DocNode>& out) {
  if (depth > 2 * kMaxNesting) return;
  const TreeNode& tn = c.tree.nodes[i];
  std::size_t level = depth == 0 ? 0 : depth - 1;
  // A list inside a list gets no group node: its items join the same output and are told apart by
  // their level.
  if (const item::Group* g = as_group(c, i); g && g->label == "list" && depth > 0) {
    for (NodeIndex k : tn.children) node_to_doc_nodes(c, k, false, depth + 1, out);
    return;
  }
  if (const item::Text* t = as_text(c, i);
      t && t->label == "list_item" && tn.content_layer != ContentLayer::Furniture && !c.captions.contains(i)) {
    convert_list_item(c, i, first, level, depth, out);
    return;
  }
  if (auto n = convert_tree_node(c, i, first, level, depth)) out.push_back(std::move(*n));
}

}  // namespace

// The order of the result follows the tree's roots. `caption_indices` must already hold the
// captions of every table and picture, or their texts appear twice.
std::vector<DocNode> tree_to_doc_nodes(const ItemTree& tree, const std::set<NodeIndex>& caption_indices) {
  FlatContext c{tree, caption_indices};
  std::vector<DocNode> out;
  for (NodeIndex root : tree.roots) node_to_doc_nodes(c, root, false, 0, out);
  return out;
}

}  // namespace latex

VellithDocument latex_convert(const ConvertSource& source, const LatexImageLoader& load_image) {
  const std::string text = decode_latex_source(source.data());
  LatexReader r;
  if (source.path && source.path->has_filename()) {
    std::filesystem::path parent = source.path->parent_path();
    // A bare file name such as "paper.tex" has an empty parent path, so the current folder is
    // used. Without a path, source_dir stays unset and prefetch_graphics_images and
    // resolve_graphics_image load nothing.
    r.source_dir = parent.empty() ? std::filesystem::path(".") : parent;
  }
  if (auto v = env_usize("VELLITH_LATEX_MAX_MACRO_EXPANSIONS")) r.budget.max_macro_expansions = *v;
  if (auto v = env_usize("VELLITH_LATEX_MAX_MACRO_EXPANSION_CHARS")) r.budget.max_macro_expansion_chars = *v;
  // The reader keeps a pointer to the caller's loader; that holds because the reader does not
  // outlive this call.
  r.load_image = &load_image;
  // Real sources make about one node per 50 bytes; reserving that much up front saves moving
  // every node on each growth of the vector (a node is several hundred bytes). Capped so a huge
  // source does not claim memory before it has made anything.
  r.tree.nodes.reserve(std::min<std::size_t>(text.size() / 48 + 16, std::size_t{1} << 15));

  latex_main_parse(r, text);

  ItemTree tree = std::move(r.tree);
  for (TreeNode& n : tree.nodes) {
    if (n.content_layer != ContentLayer::Body) continue;
    if (auto* t = std::get_if<item::Text>(&n.item)) {
      // Formulas keep their line breaks, and so do code items, which neither branch touches.
      if (t->label != "formula") t->text = collapse_line_breaks(t->text);
    } else if (auto* tb = std::get_if<item::Table>(&n.item)) {
      std::vector<ExplicitCell> none;
      if (tb->table.explicit_cells)
        for (ExplicitCell& cell : *tb->table.explicit_cells) cell.text = collapse_line_breaks(cell.text);
      // The rows repeat the cell texts, so they have to be rebuilt once those texts have changed.
      tb->table.rows = refill_table_grid(tb->table.explicit_cells ? *tb->table.explicit_cells : none, tb->table.rows);
    }
  }
  // Gathered over the whole tree before any node is converted, since a caption may stand ahead of
  // the table or picture that owns it.
  std::set<NodeIndex> captions;
  for (const TreeNode& n : tree.nodes) {
    if (const auto* tb = std::get_if<item::Table>(&n.item)) captions.insert(tb->captions.begin(), tb->captions.end());
    if (const auto* p = std::get_if<item::Picture>(&n.item)) captions.insert(p->captions.begin(), p->captions.end());
  }
  VellithDocument doc = new_document(source.name);
  // The conversion reads the tree by reference, so it must finish before the tree is moved into
  // the document below.
  doc.nodes = tree_to_doc_nodes(tree, captions);
  tree.inline_spacing_done = true;
  doc.tree = std::move(tree);
  return doc;
}

}  // namespace vellith
