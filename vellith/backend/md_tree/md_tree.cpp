// The item tree of a Markdown document: the events nested into Markdown nodes, the nodes
// turned into items (headings and list items take their text from the first text that follows
// them, pieces across line breaks are joined, ordered lists numbered), and, when the source
// holds raw HTML blocks, the tree exported to HTML with the blocks passed through and read
// back by the HTML reader.
#include "vellith/backend/md_tree/md_tree.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/random.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/href.h"
#include "vellith/backend/html_direct.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/html_tree/walk.h"
#include "vellith/backend/links.h"
#include "vellith/backend/markdown/events.h"
#include "vellith/backend/markdown/flat.h"
#include "vellith/backend/md_tree/page.h"

namespace vellith::md {

namespace {

// Containers nested this deep are cut off (their content dropped) so that nesting and the
// item builder's recursion stay bounded whatever the source.
constexpr std::size_t kMaxNodeDepth = 100;

constexpr std::string_view kStartMarkerHead = "#_#_VELLITH_DOC_MD_HTML_EXPORT_START_";
constexpr std::string_view kStopMarkerHead = "#_#_VELLITH_DOC_MD_HTML_EXPORT_STOP_";
constexpr std::string_view kPicturePrefix = "data:application/x-vellith-md-picture,vellith-lib/";

struct MNode {
  enum Kind {
    root,
    heading,
    paragraph,
    list,
    item,
    other,
    table,
    code_block,
    html_block,
    text_run,
    inline_html,
    emphasis,
    strong,
    strike,
    link,
    image,
    inline_code,
    brk,
    display_math,
  } kind = other;
  std::vector<MNode> children;
  std::vector<std::vector<std::vector<MNode>>> rows;
  // Views into the source or into the event list's store, which outlives the nodes.
  std::string_view text;  // text, code, HTML and math; link target; image URL
  std::string_view title;
  std::optional<std::string_view> language;
  std::uint64_t start = 1;
  std::uint8_t level = 0;
  bool ordered = false, soft = false;
};

bool is_inline_kind(MNode::Kind k) {
  switch (k) {
    case MNode::text_run:
    case MNode::inline_html:
    case MNode::emphasis:
    case MNode::strong:
    case MNode::strike:
    case MNode::link:
    case MNode::image:
    case MNode::inline_code:
    case MNode::brk:
    case MNode::display_math: return true;
    default: return false;
  }
}

void skip_to_matching_end(const Events& ev, std::size_t& pos) {
  std::size_t depth = 0;
  for (; pos < ev.size(); ++pos) {
    if (ev[pos].kind == Ev::start) ++depth;
    if (ev[pos].kind == Ev::end && --depth == 0) {
      ++pos;
      return;
    }
  }
}

std::vector<MNode> build_nodes(Events& ev, std::size_t& pos, std::size_t depth);

MNode container(MNode::Kind k, Events& ev, std::size_t& pos, std::size_t depth) {
  MNode n;
  n.kind = k;
  ++pos;
  n.children = build_nodes(ev, pos, depth + 1);
  return n;
}

std::vector<MNode> regroup_item(std::vector<MNode> kids) {
  std::vector<MNode> out;
  MNode run;
  run.kind = MNode::paragraph;
  auto flush = [&] {
    if (run.children.empty()) return;
    out.push_back(std::move(run));
    run = MNode{};
    run.kind = MNode::paragraph;
  };
  for (auto& k : kids) {
    if (is_inline_kind(k.kind) || (k.kind == MNode::other && k.children.empty())) {
      run.children.push_back(std::move(k));
    } else {
      flush();
      out.push_back(std::move(k));
    }
  }
  flush();
  return out;
}

std::vector<MNode> build_nodes(Events& ev, std::size_t& pos, std::size_t depth) {
  std::vector<MNode> out;
  while (pos < ev.size()) {
    const Event& e = ev[pos];
    if (e.kind == Ev::end) {
      ++pos;
      return out;
    }
    if (e.kind == Ev::start) {
      if (depth >= kMaxNodeDepth) {
        skip_to_matching_end(ev, pos);
        out.push_back(MNode{});
        continue;
      }
      switch (e.tag) {
        case Tag::paragraph: out.push_back(container(MNode::paragraph, ev, pos, depth)); break;
        case Tag::heading: {
          MNode n = container(MNode::heading, ev, pos, depth);
          n.level = e.level;
          out.push_back(std::move(n));
          break;
        }
        case Tag::list: {
          bool ordered = e.list_start.has_value();
          std::uint64_t start = e.list_start.value_or(1);
          MNode n = container(MNode::list, ev, pos, depth);
          n.ordered = ordered;
          n.start = start;
          out.push_back(std::move(n));
          break;
        }
        case Tag::item: {
          MNode n = container(MNode::item, ev, pos, depth);
          n.children = regroup_item(std::move(n.children));
          out.push_back(std::move(n));
          break;
        }
        case Tag::emphasis: out.push_back(container(MNode::emphasis, ev, pos, depth)); break;
        case Tag::strong: out.push_back(container(MNode::strong, ev, pos, depth)); break;
        case Tag::strikethrough: out.push_back(container(MNode::strike, ev, pos, depth)); break;
        case Tag::link: {
          std::string_view target = e.link_type == LinkType::email ? ev.keep("mailto:" + std::string(e.text)) : e.text;
          MNode n = container(MNode::link, ev, pos, depth);
          n.text = target;
          out.push_back(std::move(n));
          break;
        }
        case Tag::image: {
          std::string_view url = e.text, title = e.title;
          MNode n = container(MNode::image, ev, pos, depth);
          n.text = url;
          n.title = title;
          out.push_back(std::move(n));
          break;
        }
        case Tag::code_block:
        case Tag::html_block: {
          MNode n;
          n.kind = e.tag == Tag::code_block ? MNode::code_block : MNode::html_block;
          if (e.tag == Tag::code_block && e.fenced && !e.text.empty()) n.language = e.text;
          Tag t = e.tag;
          ++pos;
          std::string block;
          while (pos < ev.size() && !ev[pos].is_end(t)) {
            const Event& x = ev[pos];
            if (x.kind == Ev::text)
              block += escaped_run_text(x, ev);
            else if (t == Tag::html_block && x.kind == Ev::html)
              block += x.text;
            ++pos;
          }
          n.text = ev.keep(block);
          if (pos < ev.size()) ++pos;
          out.push_back(std::move(n));
          break;
        }
        case Tag::table: {
          MNode n;
          n.kind = MNode::table;
          ++pos;
          while (pos < ev.size() && !ev[pos].is_end(Tag::table)) {
            const Event& x = ev[pos];
            if (x.is_start(Tag::table_head) || x.is_start(Tag::table_row)) {
              n.rows.emplace_back();
              ++pos;
            } else if (x.is_start(Tag::table_cell)) {
              ++pos;
              auto cell = build_nodes(ev, pos, depth + 1);
              if (!n.rows.empty()) n.rows.back().push_back(std::move(cell));
            } else {
              ++pos;
            }
          }
          if (pos < ev.size()) ++pos;
          out.push_back(std::move(n));
          break;
        }
        default: out.push_back(container(MNode::other, ev, pos, depth)); break;
      }
      continue;
    }
    MNode n;
    switch (e.kind) {
      case Ev::text:
        n.kind = MNode::text_run;
        n.text = escaped_run_text(e, ev);
        break;
      case Ev::code:
        n.kind = MNode::inline_code;
        n.text = e.text;
        break;
      case Ev::inline_html:
        n.kind = MNode::inline_html;
        n.text = e.text;
        break;
      case Ev::soft_break:
      case Ev::hard_break:
        n.kind = MNode::brk;
        n.soft = e.kind == Ev::soft_break;
        break;
      case Ev::display_math:
        n.kind = MNode::display_math;
        n.text = base::trim_unicode_space(e.text);
        break;
      default: break;  // other: raw HTML outside a block, inline math, rules
    }
    out.push_back(std::move(n));
    ++pos;
  }
  return out;
}

bool is_line_break(const MNode& n) {
  return n.kind == MNode::brk || (n.kind == MNode::inline_html && is_break_tag(n.text));
}

bool text_with_line_breaks(const std::vector<MNode>& nodes) {
  bool any = false;
  for (const auto& n : nodes) {
    if (is_line_break(n))
      any = true;
    else if (n.kind != MNode::text_run)
      return false;
  }
  return any;
}

using Parent = std::optional<NodeIndex>;

bool same_formatting(const std::optional<TextFormatting>& a, const std::optional<TextFormatting>& b) {
  if (!a || !b) return !a && !b;
  return a->bold == b->bold && a->italic == b->italic && a->underline == b->underline &&
         a->strikethrough == b->strikethrough && a->script == b->script;
}

struct Pending {
  bool heading = false;
  std::uint8_t level = 0;
  std::string marker;
  bool enumerated = false;
};

struct Builder {
  ItemTree tree;
  std::vector<Pending> pending;
  ImageResolver& resolver;
  std::map<NodeIndex, bool> ordered;
  std::map<NodeIndex, std::uint64_t> start;
  std::map<NodeIndex, std::uint64_t> made;
  std::map<NodeIndex, NodeIndex> latest;
  std::size_t hard_n = 0;
  bool soft = false;
  std::size_t raw_blocks = 0;
  std::string start_marker, stop_marker;

  NodeIndex add(Parent p, NodeItem item) { return add_tree_node(tree, p, ContentLayer::Body, std::move(item)); }

  item::Text text_item(std::string label, std::string text, const std::optional<TextFormatting>& f,
                       const std::optional<std::string>& link) {
    item::Text t;
    t.label = std::move(label);
    t.text = std::move(text);
    t.formatting = f;
    t.hyperlink = link;
    return t;
  }

  NodeIndex list_item_now(Parent p, std::string text, const Pending& e, const std::optional<TextFormatting>& f,
                          const std::optional<std::string>& link) {
    item::Text t = text_item("list_item", std::move(text), f, link);
    t.marker = ListMarker{e.marker, e.enumerated};
    NodeIndex n = add(p, std::move(t));
    if (p) {
      latest[*p] = n;
      ++made[*p];
    }
    return n;
  }

  NodeIndex heading_now(Parent p, std::string text, std::uint8_t level, const std::optional<TextFormatting>& f,
                        const std::optional<std::string>& link) {
    item::Text t = text_item(level == 1 ? "title" : "section_header", std::move(text), f, link);
    if (level != 1) t.level = static_cast<std::uint8_t>(level - 1);
    return add(p, std::move(t));
  }

  // Makes the `count` newest pending entries, newest first; returns the final parent.
  Parent flush(std::size_t count, const std::string& text, Parent p, const std::optional<TextFormatting>& f,
               const std::optional<std::string>& link) {
    while (count-- > 0 && !pending.empty()) {
      Pending e = std::move(pending.back());
      pending.pop_back();
      if (e.heading)
        heading_now(p, text, e.level, f, link);
      else
        p = list_item_now(p, text, e, f, link);
    }
    return p;
  }
  Parent flush_all(const std::string& text, Parent p, const std::optional<TextFormatting>& f,
                   const std::optional<std::string>& link) {
    return flush(pending.size(), text, p, f, link);
  }

  void reset_breaks() {
    hard_n = 0;
    soft = false;
  }

  std::optional<NodeIndex> extendable(const std::optional<TextFormatting>& f, const std::optional<std::string>& link) {
    auto last = last_text_node(tree);
    if (!last) return std::nullopt;
    const auto* t = std::get_if<item::Text>(&tree.nodes[*last].item);
    if (!t || !same_formatting(t->formatting, f) || t->hyperlink != link) return std::nullopt;
    return last;
  }

  void add_caption(NodeIndex pic, std::string_view text, const std::optional<TextFormatting>& f,
                   const std::optional<std::string>& link) {
    if (text.empty()) return;
    NodeIndex c = add(pic, text_item("caption", decode_basic_entities(text), f, link));
    if (auto* p = std::get_if<item::Picture>(&tree.nodes[pic].item)) p->captions.push_back(c);
  }

  void text_node(const MNode& n, Parent p, const std::optional<TextFormatting>& f,
                 const std::optional<std::string>& link) {
    std::string decoded = decode_basic_entities(n.text);
    if (decoded.empty()) return;
    std::string trimmed(base::trim_unicode_space(decoded));
    if (!pending.empty()) {
      if (trimmed.empty()) return;
      flush_all(trimmed, p, f, link);
      reset_breaks();
      return;
    }
    auto e = extendable(f, link);
    auto extend_or_new = [&](std::string sep) {
      if (e) {
        std::get<item::Text>(tree.nodes[*e].item).text += sep + decoded;
      } else {
        add(p, text_item("text", sep + decoded, f, link));
      }
    };
    if (hard_n > 0)
      extend_or_new(std::string(hard_n, '\n'));
    else if (soft)
      extend_or_new(" ");
    else
      add(p, text_item("text", decoded, f, link));
    reset_breaks();
  }

  static std::optional<TextFormatting> with_flag(std::optional<TextFormatting> f, MNode::Kind k) {
    TextFormatting t = f.value_or(TextFormatting{});
    if (k == MNode::emphasis) t.italic = true;
    if (k == MNode::strong) t.bold = true;
    if (k == MNode::strike) t.strikethrough = true;
    return t;
  }

  Parent inline_group(const std::vector<MNode>& kids, Parent p) {
    if (kids.size() >= 2 && !text_with_line_breaks(kids)) return add(p, item::Group{"inline", "group"});
    return p;
  }

  void node(const MNode& n, Parent parent, const std::optional<TextFormatting>& f, std::optional<std::string> link) {
    if (n.kind == MNode::other && n.children.empty()) return;
    if (!is_inline_kind(n.kind)) reset_breaks();
    switch (n.kind) {
      case MNode::root:
      case MNode::other:
        for (const auto& c : n.children) node(c, parent, f, link);
        break;
      case MNode::paragraph: {
        Parent p = inline_group(n.children, parent);
        for (const auto& c : n.children) node(c, p, f, link);
        break;
      }
      case MNode::heading: {
        if (n.children.empty()) break;
        Parent p = parent;
        const std::size_t before = pending.size();
        if (n.children.size() == 1 || text_with_line_breaks(n.children)) {
          pending.push_back(Pending{true, n.level, {}, false});
        } else {
          p = heading_now(parent, "", n.level, f, link);
          p = inline_group(n.children, p);
        }
        walk_children(n, p, f, link, before);
        break;
      }
      case MNode::list: {
        Parent p = parent;
        bool any = false;
        for (const auto& c : n.children)
          if (c.kind == MNode::item && !c.children.empty()) any = true;
        if (any) {
          NodeIndex g = add(parent, item::Group{"list", "list"});
          ordered[g] = n.ordered;
          if (n.ordered) start[g] = n.start;
          p = g;
        }
        for (const auto& c : n.children) node(c, p, f, link);
        break;
      }
      case MNode::item: {
        Parent p = parent;
        const std::size_t before = pending.size();
        if (!n.children.empty() && n.children[0].kind == MNode::paragraph && !n.children[0].children.empty()) {
          Pending e;
          if (parent && ordered.contains(*parent) && ordered[*parent]) {
            std::uint64_t s = start.contains(*parent) ? start[*parent] : 1;
            std::uint64_t c = made.contains(*parent) ? made[*parent] : 0;
            e.marker = std::to_string(s + c) + ".";
            e.enumerated = true;
          }
          const auto& para = n.children[0].children;
          if (para.size() <= 1 || text_with_line_breaks(para))
            pending.push_back(std::move(e));
          else
            p = list_item_now(parent, "", e, f, link);
        }
        walk_children(n, p, f, link, before);
        break;
      }
      case MNode::code_block: {
        std::string t(base::trim_unicode_space(n.text));
        if (t.empty()) break;
        item::Code c;
        c.language = guess_code_language(t, n.language ? std::optional<std::string_view>(*n.language) : std::nullopt);
        c.text = std::move(t);
        add(parent, std::move(c));
        break;
      }
      case MNode::html_block: {
        ++raw_blocks;
        std::string t(base::trim_unicode_space(n.text));
        if (t.empty()) break;
        item::Code c;
        c.text = start_marker + t + stop_marker;
        add(parent, std::move(c));
        break;
      }
      case MNode::display_math:
        if (!n.text.empty()) add(parent, text_item("formula", std::string(n.text), std::nullopt, std::nullopt));
        break;
      case MNode::text_run: text_node(n, parent, f, link); break;
      case MNode::inline_html:
        if (is_break_tag(n.text)) ++hard_n;
        break;
      case MNode::brk:
        if (n.soft)
          soft = true;
        else
          ++hard_n;
        break;
      case MNode::emphasis:
      case MNode::strong:
      case MNode::strike: {
        auto g = with_flag(f, n.kind);
        for (const auto& c : n.children) node(c, parent, g, link);
        break;
      }
      case MNode::link: {
        std::optional<std::string> h;
        if (normalize_href(n.text)) h = normalize_link_target(n.text);
        for (const auto& c : n.children) node(c, parent, f, h);
        break;
      }
      case MNode::image: {
        Parent p = parent;
        if (!pending.empty() && n.children.empty()) p = flush_all("", p, f, link);
        item::Picture pic;
        pic.image = resolver.resolve_image(n.text);
        NodeIndex pi = add(p, std::move(pic));
        add_caption(pi, n.title, f, link);
        for (const auto& c : n.children) node(c, p, f, link);
        break;
      }
      case MNode::inline_code: {
        std::string t(base::trim_unicode_space(n.text));
        if (!t.empty() && !pending.empty()) {
          flush_all(t, parent, f, link);
          break;
        }
        if (hard_n > 0)
          add(parent, text_item("text", std::string(hard_n, '\n'), std::nullopt, std::nullopt));
        else if (soft)
          add(parent, text_item("text", " ", std::nullopt, std::nullopt));
        reset_breaks();
        item::Code c;
        c.text = std::move(t);
        c.formatting = f;
        c.hyperlink = link;
        add(parent, std::move(c));
        break;
      }
      case MNode::table: table(n, parent); break;
    }
  }

  // After each child, entries pushed beyond `before` (the stack size before this node pushed
  // its own) are made with empty text.
  void walk_children(const MNode& n, Parent p, const std::optional<TextFormatting>& f,
                     const std::optional<std::string>& link, std::size_t before) {
    const bool in_item = n.kind == MNode::item;
    for (const auto& c : n.children) {
      if (in_item && c.kind == MNode::list && p && latest.contains(*p)) p = latest[*p];
      node(c, p, f, link);
      if (pending.size() > before) p = flush(pending.size() - before, "", p, f, link);
    }
  }

  void plain_text(const MNode& n, std::string& out) {
    switch (n.kind) {
      case MNode::text_run:
      case MNode::inline_html: out += decode_basic_entities(n.text); break;
      case MNode::inline_code: out += n.text; break;
      case MNode::display_math:
        out += "$$";
        out += n.text;
        out += "$$";
        break;
      case MNode::table:
      case MNode::code_block:
      case MNode::html_block:
      case MNode::brk: break;
      default:
        for (const auto& c : n.children) plain_text(c, out);
    }
  }

  static bool rich(const MNode& n) {
    switch (n.kind) {
      case MNode::emphasis:
      case MNode::strong:
      case MNode::strike:
      case MNode::link:
      case MNode::image:
      case MNode::inline_code: return true;
      case MNode::root:
      case MNode::heading:
      case MNode::paragraph:
      case MNode::list:
      case MNode::item:
      case MNode::other:
        for (const auto& c : n.children)
          if (rich(c)) return true;
        return false;
      default: return false;
    }
  }

  void inline_content(const MNode& n, NodeIndex parent, std::size_t& count, const std::optional<TextFormatting>& f,
                      const std::optional<std::string>& link) {
    switch (n.kind) {
      case MNode::text_run: {
        std::string t = decode_basic_entities(n.text);
        if (t.empty()) break;
        add(parent, text_item("text", std::move(t), f, link));
        ++count;
        break;
      }
      case MNode::emphasis:
      case MNode::strong:
      case MNode::strike: {
        auto g = with_flag(f, n.kind);
        for (const auto& c : n.children) inline_content(c, parent, count, g, link);
        break;
      }
      case MNode::link: {
        std::optional<std::string> h;
        if (normalize_href(n.text)) h = normalize_link_target(n.text);
        for (const auto& c : n.children) inline_content(c, parent, count, f, h);
        break;
      }
      case MNode::image: {
        item::Picture pic;
        pic.image = resolver.resolve_image(n.text);
        NodeIndex pi = add(parent, std::move(pic));
        add_caption(pi, n.title, f, link);
        ++count;
        break;
      }
      case MNode::inline_code: {
        std::string t(base::trim_unicode_space(n.text));
        if (t.empty()) break;
        item::Code c;
        c.text = std::move(t);
        c.formatting = f;
        c.hyperlink = link;
        add(parent, std::move(c));
        ++count;
        break;
      }
      case MNode::display_math:
        add(parent, text_item("text", "$$" + std::string(base::trim_unicode_space(n.text)) + "$$", f, link));
        ++count;
        break;
      case MNode::root:
      case MNode::heading:
      case MNode::paragraph:
      case MNode::list:
      case MNode::item:
      case MNode::other:
        for (const auto& c : n.children) inline_content(c, parent, count, f, link);
        break;
      default: break;
    }
  }

  void table(const MNode& n, Parent parent) {
    if (n.rows.empty()) return;
    const std::size_t cols = n.rows[0].size();
    std::size_t table_pos = 0;
    for (const auto& tn : tree.nodes)
      if (!tn.removed && std::holds_alternative<item::Table>(tn.item)) ++table_pos;
    NodeIndex ti = add(parent, item::Table{});
    std::vector<ExplicitCell> cells;
    std::vector<std::vector<std::string>> grid;
    std::vector<RichCellLink> rich_cells;
    for (std::size_t r = 0; r < n.rows.size(); ++r) {
      std::vector<std::string> grid_row;
      for (std::size_t c = 0; c < cols; ++c) {
        const std::vector<MNode>* cell = c < n.rows[r].size() ? &n.rows[r][c] : nullptr;
        std::string text;
        if (cell)
          for (const auto& x : *cell) plain_text(x, text);
        text = std::string(base::trim_unicode_space(text));
        if (cell) {
          for (std::size_t k = 0; k < cell->size(); ++k) {
            if (!rich((*cell)[k])) continue;
            std::string name =
                "rich_cell_group_" + std::to_string(table_pos) + "_" + std::to_string(c) + "_" + std::to_string(r);
            NodeIndex g = add(ti, item::Group{"unspecified", name});
            NodeIndex ig = add(g, item::Group{"inline", "group"});
            std::size_t count = 0;
            for (const auto& x : *cell) inline_content(x, ig, count, std::nullopt, std::nullopt);
            if (count > 0) {
              rich_cells.push_back(RichCellLink{r, c, g});
            } else {
              detach_tree_node(tree, ig);
              detach_tree_node(tree, g);
            }
            break;
          }
        }
        ExplicitCell ec;
        ec.text = text;
        ec.start_row = r;
        ec.start_col = c;
        ec.column_header = r == 0;
        cells.push_back(std::move(ec));
        grid_row.push_back(std::move(text));
      }
      grid.push_back(std::move(grid_row));
    }
    auto& t = std::get<item::Table>(tree.nodes[ti].item);
    t.table.rows = std::move(grid);
    t.table.explicit_cells = std::move(cells);
    t.rich_cells = std::move(rich_cells);
  }
};

using Images = std::vector<std::optional<PictureImage>>;

// Looks pictures of the exported page up by the reference the Markdown side gave them: the
// picture prefix, "#/pictures/" and the picture's number in the tree.
class MarkdownImageResolver final : public ImageResolver {
 public:
  MarkdownImageResolver(const Images& pictures, ImageResolver& outer) : pictures_(pictures), outer_(outer) {}
  std::optional<PictureImage> resolve_image(std::string_view target) override {
    if (auto n = picture_number(target)) return pictures_[*n];
    return outer_.resolve_image(target);
  }

 private:
  std::optional<std::size_t> picture_number(std::string_view target) const {
    constexpr std::string_view kPictures = "#/pictures/";
    if (!target.starts_with(kPicturePrefix) || !target.substr(kPicturePrefix.size()).starts_with(kPictures))
      return std::nullopt;
    const std::string_view digits = target.substr(kPicturePrefix.size() + kPictures.size());
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The reference as the exporter writes it: decimal, no sign, no leading zero.
    if (ec != std::errc() || end != digits.data() + digits.size() || std::to_string(n) != digits ||
        n >= pictures_.size())
      return std::nullopt;
    return n;
  }

  const Images& pictures_;
  ImageResolver& outer_;
};

// Answers the images a first build of the tree resolved, in the order it asked for them: a second
// build from the same nodes makes the same tree without asking the source again.
class ReplayImageResolver final : public ImageResolver {
 public:
  explicit ReplayImageResolver(const Images& images) : images_(images) {}
  std::optional<PictureImage> resolve_image(std::string_view) override {
    return next_ < images_.size() ? images_[next_++] : std::nullopt;
  }

 private:
  const Images& images_;
  std::size_t next_ = 0;
};

std::string regex_quote(std::string_view s) {
  std::string out = "\\Q";
  out += s;
  out += "\\E";
  return out;
}

std::size_t count_matches(const base::Regex& r, std::string_view s) {
  std::size_t n = 0, pos = 0;
  const bool checked = base::Regex::is_valid_subject(s);
  bool limit = false;
  while (pos <= s.size()) {
    auto m = r.find(s, pos, limit, checked);
    if (!m) break;
    ++n;
    pos = m->end() > m->begin() ? m->end() : m->end() + 1;
  }
  return n;
}

// The page without the raw blocks' code elements, when the exporter wrote each block as it does
// for a code text with no language: "<pre><code>" right before every start marker and
// "</code></pre>" right after every stop marker, `blocks` of each, in a page of valid UTF-8.
// Then the cuts are exactly those of the patterns that allow space around the tags; none
// otherwise, and the patterns decide.
std::optional<std::string> strip_exact_markers(std::string_view page, std::string_view start, std::string_view stop,
                                               std::size_t blocks) {
  constexpr std::string_view kOpen = "<pre><code>", kClose = "</code></pre>";
  struct Cut {
    std::size_t from, to;
  };
  std::vector<Cut> cuts;
  cuts.reserve(2 * blocks);
  std::size_t starts = 0, stops = 0;
  for (std::size_t at = page.find(start); at != std::string_view::npos; at = page.find(start, at + start.size())) {
    if (at < kOpen.size() || page.substr(at - kOpen.size(), kOpen.size()) != kOpen) return std::nullopt;
    cuts.push_back({at - kOpen.size(), at + start.size()});
    ++starts;
  }
  for (std::size_t at = page.find(stop); at != std::string_view::npos; at = page.find(stop, at + stop.size())) {
    if (!page.substr(at + stop.size()).starts_with(kClose)) return std::nullopt;
    cuts.push_back({at, at + stop.size() + kClose.size()});
    ++stops;
  }
  if (starts != blocks || stops != blocks || !base::Regex::is_valid_subject(page)) return std::nullopt;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
  std::string out;
  out.reserve(page.size());
  std::size_t pos = 0;
  for (const Cut& c : cuts) {
    if (c.from < pos) return std::nullopt;  // overlapping cuts: left to the patterns
    out.append(page.substr(pos, c.from - pos));
    pos = c.to;
  }
  out.append(page.substr(pos));
  return out;
}

}  // namespace

std::optional<ItemTree> build_markdown_item_tree(std::string_view text, ImageResolver& resolver,
                                                 std::vector<DocWarning>& notices) {
  return build_markdown_item_tree(merge_text_events(read_markdown_events(text), text), text, resolver, notices);
}

std::optional<ItemTree> build_markdown_item_tree(Events ev, std::string_view /*text*/, ImageResolver& resolver,
                                                 std::vector<DocWarning>& notices, bool source_blocks) {
  // With raw HTML the code blocks are tested again on the way back from the page.
  std::optional<CodeLanguageMemo> languages;
  if (std::any_of(ev.begin(), ev.end(), [](const Event& e) { return e.is_start(Tag::html_block); }))
    languages.emplace();
  std::size_t pos = 0;
  MNode root;
  root.kind = MNode::root;
  root.children = build_nodes(ev, pos, 0);
  const std::size_t event_count = ev.size();
  // The nodes hold all the tree needs but the texts kept for them: the list's room goes back
  // before the export, its store stays.
  Events texts;
  texts.share_store(ev);
  ev = Events{};

  Builder b{.resolver = resolver};
  // Items come from events, hardly ever more than one each: room for them all up front spares
  // moving the large tree nodes each time the arena grows (untouched room costs no memory).
  b.tree.nodes.reserve(std::min<std::size_t>(event_count, std::size_t{1} << 18));
  // A marker no source can know in advance: a code block that happens to start with a fixed
  // marker must not be taken for a raw HTML block.
  std::string nonce = base::random_hex(16);
  b.start_marker = std::string(kStartMarkerHead) + nonce + "_#_#";
  b.stop_marker = std::string(kStopMarkerHead) + nonce + "_#_#";
  b.node(root, std::nullopt, std::nullopt, std::nullopt);
  if (b.raw_blocks == 0) {
    // Text items hold the source's own spaces between inline pieces; the writer adds none.
    b.tree.inline_spacing_done = true;
    return std::move(b.tree);
  }

  // Each picture's image, by the picture's number: the order in which the builder resolved them
  // and in which the exporter numbers them.
  Images pictures;
  for (const auto& tn : b.tree.nodes)
    if (const auto* p = std::get_if<item::Picture>(&tn.item)) pictures.push_back(p->image);

  const HtmlRoundTripMarks marks{std::string(kPicturePrefix), b.start_marker};
  // The page writer takes the tree; the answers below that need it again build it anew.
  std::optional<ItemTree> kept;
  auto builder_tree = [&]() -> ItemTree& {
    if (!kept) {
      ReplayImageResolver replay(pictures);
      Builder again{.resolver = replay};
      again.start_marker = b.start_marker;
      again.stop_marker = b.stop_marker;
      again.node(root, std::nullopt, std::nullopt, std::nullopt);
      kept = std::move(again.tree);
    }
    return *kept;
  };
  std::optional<std::string> written;
  if (markdown_tree_page_covers(b.tree, marks))
    written = markdown_tree_page(std::move(b.tree), marks);
  else
    kept = std::move(b.tree);
  if (!written) {
    // The exported document keeps the tree: it is the answer when the page proves too deep.
    VellithDocument doc = new_document("");
    doc.tree = std::move(builder_tree());
    written = export_html(doc, marks);
    kept = std::move(doc.tree);
  }
  std::string page = std::move(*written);

  // The plain cuts check the page is valid UTF-8, and take out only whole ASCII stretches.
  bool valid_utf8 = false;
  if (auto stripped = strip_exact_markers(page, b.start_marker, b.stop_marker, b.raw_blocks)) {
    page = std::move(*stripped);
    valid_utf8 = true;
  } else {
    // Space between the markers and the code element's tags, or a page whose text the
    // patterns cannot search (so no block is found again).
    auto open = base::Regex::compile("<pre>\\s*<code>\\s*" + regex_quote(b.start_marker));
    auto close = base::Regex::compile(regex_quote(b.stop_marker) + "\\s*</code>\\s*</pre>");
    if (!open || !close) return std::nullopt;
    if (count_matches(*open, page) != b.raw_blocks || count_matches(*close, page) != b.raw_blocks) return std::nullopt;
    page = open->replace_all(page, [](const base::RegexMatch&) { return std::string(); });
    page = close->replace_all(page, [](const base::RegexMatch&) { return std::string(); });
  }

  // Raw HTML nested past the reader's limit keeps the Markdown tree, with one notice.
  const std::uint64_t limit = max_html_depth();
  if (raw_scan_too_deep(page, limit)) {
    std::string msg = html_flat_text_notice(limit);
    bool seen = false;
    for (const auto& w : notices) seen = seen || w.message == msg;
    if (!seen) notices.push_back(DocWarning{std::move(msg), std::string("html")});
    // The raw blocks stay code items holding their HTML as written; the markers, which name
    // nothing outside this conversion, come off.
    ItemTree& tree = builder_tree();
    for (TreeNode& n : tree.nodes)
      if (auto* c = std::get_if<item::Code>(&n.item); c && c->text.starts_with(b.start_marker) &&
                                                      c->text.ends_with(b.stop_marker) &&
                                                      c->text.size() >= b.start_marker.size() + b.stop_marker.size())
        c->text = c->text.substr(b.start_marker.size(), c->text.size() - b.start_marker.size() - b.stop_marker.size());
    return std::move(tree);
  }
  // From here on the page is all the answer needs: the nodes and their texts go back before
  // the page is read.
  kept.reset();
  root = MNode{};
  texts = Events{};
  // The page is the exporter's, whose attributes take either quote and whose head holds void
  // elements with a closing slash, plus the author's raw pieces; comments are what raw blocks
  // most often hold. Anything the parser would repair goes to the parser.
  std::optional<html::Dom> direct =
      html::read_direct_dom(page, limit, html::DirectSyntax{true, true, true, valid_utf8});
  html::Dom dom = direct ? std::move(*direct) : html::parse_html_dom(page);
  MarkdownImageResolver pictures_resolver(pictures, resolver);
  HtmlSwitches switches{false, false};
  switches.source_blocks = source_blocks;
  return walk_html_dom(dom, pictures_resolver, switches);
}

}  // namespace vellith::md
