// ODF reader, item walk: text blocks, lists, notes and comments, presentation pages and sheets
// into the flat node list (Markdown texts).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "vellith/backend/escapes.h"
#include "vellith/backend/odf/odf.h"
#include "vellith/backend/sheets/sheet_cells.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/styled_text.h"
#include "vellith/media.h"

namespace vellith::odf {

// Wraps a node in a NotesNode tagged with a layer code. In this code 0 goes on page furniture and
// footnotes, 1 on presentation notes and 2 on hidden content.
DocNode layer_node(DocNode inner, std::uint8_t code) { return DocNode(node::NotesNode{std::move(inner), code}); }

// Marks as hidden whatever was added since index from. Callers save doc.nodes.size() before they
// walk an element and pass it here afterwards, so the call must come after the walk.
void mark_nodes_layer(VellithDocument& doc, std::size_t from) {
  for (std::size_t i = from; i < doc.nodes.size(); ++i) {
    DocNode& n = doc.nodes[i];
    if (auto* li = n.get<node::ListItem>()) {
      // A list item is not wrapped: it stays a ListItem and carries the hidden code in
      // mode_override. 255 is the unset value that push_odf_list_item writes, so a mode set
      // earlier is kept.
      if (li->mode_override == 255) li->mode_override = 2;
      continue;
    }
    // A node that already has a layer keeps it. A hidden section inside another hidden section is
    // therefore not wrapped twice, and speaker notes on a hidden page keep code 1.
    if (n.get<node::NotesNode>()) continue;
    n = layer_node(std::move(n), 2);
  }
}

// Climbs from box towards element and reports whether another text-box lies between them. The test
// for element comes first, so an element that is itself a text-box does not count as an enclosing
// one.
bool is_nested_text_box(const XmlDocument& d, Id box, Id element) {
  for (int64_t p = d.nodes[box].parent; p >= 0; p = d.nodes[p].parent) {
    if (static_cast<Id>(p) == element) return false;
    if (named(d, static_cast<Id>(p), "text-box")) return true;
  }
  return false;
}

std::vector<Id> outer_text_boxes(const XmlDocument& d, Id i) {
  std::vector<Id> out;
  for (Id t : descendants_named(d, i, "text-box"))
    if (!is_nested_text_box(d, t, i)) out.push_back(t);
  return out;
}

// Walks just the outermost boxes under i. A box inside one of them is reached when walk_odf_blocks
// handles the paragraph or frame that holds it; walking it here too would output its text twice.
void walk_text_boxes(const XmlDocument& d, Id i, const OdfContext& ctx, VellithDocument& doc) {
  for (Id t : outer_text_boxes(d, i)) walk_odf_blocks(d, child_elements(d, t), ctx, doc);
}

namespace {

// Adds the frames and loose images anchored in paragraph or heading e. Callers run it before they
// push the text, so these objects precede the paragraph in the node list.
void add_anchored_objects(const XmlDocument& d, Id e, const OdfContext& ctx, VellithDocument& doc) {
  for (Id f : descendants_named(d, e, "frame")) {
    bool in_box = false;
    for (int64_t p = d.nodes[f].parent; p >= 0 && static_cast<Id>(p) != e; p = d.nodes[p].parent)
      if (named(d, static_cast<Id>(p), "text-box")) in_box = true;
    // A frame inside a text-box is left out because walk_text_boxes reaches it later through the
    // box's own blocks.
    if (!in_box) odf_frame_item(d, f, ctx, doc);
  }
  for (Id im : descendants_named(d, e, "image")) {
    // Images within a frame are left to odf_frame_item, so this loop handles the frameless ones.
    if (has_ancestor_named(d, im, "frame")) continue;
    if (auto n = odf_frame_href(ctx, d, im)) push_node(doc, std::move(*n));
  }
}

std::optional<std::uint64_t> ordinal_of(const OdfContext& ctx, Id a) {
  auto it = ctx.comment_numbers.find(a);
  if (it == ctx.comment_numbers.end()) return std::nullopt;
  return it->second;
}

// Shifts the outline level up by one, so level 1 gives byte 2 and byte 1 stays free for titles. A
// missing or unparsable level counts as 1, and so does zero or a negative number.
std::uint8_t heading_level_byte(const XmlDocument& d, Id h) {
  auto v = attr_value(d, h, "outline-level");
  if (!v) v = attr_value(d, h, "level");
  std::int64_t level = 1;
  if (v)
    if (auto n = parse_decimal_i64(*v)) level = *n;
  // Levels past 254 do not fit the byte; they are read as the deepest level.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 1, 254) + 1);
}

// Numbering state for a run of plain paragraphs that are list items through their paragraph style,
// as opposed to ListState, which serves real list elements.
struct ParagraphListState {
  std::string list_style, prefix, suffix;
  std::int64_t counter = 0;
  bool numbered = false;
};

}  // namespace

// Returns the ordinals of the comments that belong directly to paragraph or heading e. The nearest
// h or p above the annotation must be e itself, so a comment in a text box inside e goes to the
// inner paragraph instead. Annotations without an ordinal are skipped.
std::vector<std::uint64_t> paragraph_comment_refs(const XmlDocument& d, Id e, const OdfContext& ctx) {
  std::vector<std::uint64_t> out;
  for (Id a : descendants_named(d, e, "annotation")) {
    std::optional<Id> anchor;
    for (int64_t p = d.nodes[a].parent; p >= 0; p = d.nodes[p].parent)
      if (named(d, static_cast<Id>(p), "h") || named(d, static_cast<Id>(p), "p")) {
        anchor = static_cast<Id>(p);
        break;
      }
    if (anchor != e) continue;
    if (auto o = ordinal_of(ctx, a)) out.push_back(*o);
  }
  return out;
}

// Wraps the last node of the document, so it must run straight after the push of the paragraph or
// item concerned. Once walk_text_boxes has added nodes, the comments would land on the wrong one.
void attach_comment_refs(VellithDocument& doc, std::vector<std::uint64_t> ordinals) {
  if (ordinals.empty() || doc.nodes.empty()) return;
  DocNode last = std::move(doc.nodes.back());
  doc.nodes.back() = DocNode(node::Commented{std::move(ordinals), std::move(last)});
}

// Walks sibling blocks and carries list numbering from one to the next. At most one of the two
// states is live: a list element clears the paragraph state, a list-styled paragraph clears the
// list state, and any other element clears both, which ends the run. Nodes that are not elements
// are skipped without ending it.
void walk_odf_blocks(const XmlDocument& d, const std::vector<Id>& range, const OdfContext& ctx, VellithDocument& doc) {
  std::optional<ListState> list_state;
  std::optional<ParagraphListState> para_state;
  for (Id i : range) {
    if (!is_element(d, i)) continue;
    if (named(d, i, "p")) {
      if (auto ls = paragraph_list_style(ctx, attr_value(d, i, "style-name"))) {
        list_state.reset();
        add_anchored_objects(d, i, ctx, doc);
        std::string text = join_trimmed_lines(runs_to_markdown(paragraph_runs(d, i, ctx)));
        // An empty list paragraph takes no number and leaves para_state as it is, so the next
        // paragraph of the same style continues the count.
        if (text.empty()) continue;
        bool fresh = false;
        if (!para_state || para_state->list_style != ls->first) {
          ParagraphListState s;
          s.list_style = ls->first;
          if (const auto* lv = list_level_style(ctx, ls->first, ls->second)) {
            s.prefix = lv->prefix;
            s.suffix = lv->suffix;
            // One below the start value, because the counter is raised before use: a start of 3 is
            // stored as 2 and the first item shows 3.
            s.counter = lv->start - 1;
            s.numbered = lv->numbered;
          }
          para_state = std::move(s);
          fresh = true;
        }
        ++para_state->counter;
        // The style's level counts from one and the node's level from zero, so list level 1
        // becomes 0. The clamp keeps the result within the byte.
        push_odf_list_item(doc, std::move(text),
                           static_cast<std::uint8_t>(std::clamp<std::int64_t>(ls->second - 1, 0, 255)),
                           para_state->numbered, para_state->counter, para_state->prefix, para_state->suffix, fresh);
        attach_comment_refs(doc, paragraph_comment_refs(d, i, ctx));
        walk_text_boxes(d, i, ctx, doc);
        continue;
      }
    }
    if (is_list_element(d, i)) {
      para_state.reset();
      // The previous list's state goes in and the new one comes out, which lets a directly
      // following list continue the numbering. An empty result breaks the chain.
      list_state = walk_odf_list(d, i, ctx, doc, 0, 1, false, list_state);
      continue;
    }
    list_state.reset();
    para_state.reset();
    std::size_t n = doc.nodes.size();
    handle_odf_block(d, i, ctx, doc);
    if (is_hidden_element(ctx, d, i)) mark_nodes_layer(doc, n);
  }
}

// Turns one block element into nodes. Paragraphs and headings keep a fixed order: anchored
// objects, then the text with its comment references, then the text boxes. Elements of other kinds
// add nothing. Apart from hidden sections, visibility is left to the caller, which has to test
// is_hidden_element itself.
void handle_odf_block(const XmlDocument& d, Id i, const OdfContext& ctx, VellithDocument& doc) {
  const std::string& l = d.nodes[i].local;
  if (l == "h") {
    add_anchored_objects(d, i, ctx, doc);
    std::string text = runs_to_markdown(paragraph_runs(d, i, ctx));
    if (!text.empty()) {
      push_node(doc, node::Heading{std::move(text), heading_level_byte(d, i)});
      attach_comment_refs(doc, paragraph_comment_refs(d, i, ctx));
    }
    walk_text_boxes(d, i, ctx, doc);
  } else if (l == "p") {
    add_anchored_objects(d, i, ctx, doc);
    auto names = title_style_names(ctx, attr_value(d, i, "style-name"));
    auto runs = paragraph_runs(d, i, ctx);
    std::string text = runs_to_markdown(runs);
    if (!text.empty()) {
      // Title is tested before Subtitle, so a style whose names include both gives a level 1
      // heading. A subtitle gets 2, the same byte as a heading of outline level 1.
      bool title = std::find(names.begin(), names.end(), "Title") != names.end();
      bool subtitle = std::find(names.begin(), names.end(), "Subtitle") != names.end();
      if (title)
        push_node(doc, node::Heading{std::move(text), 1});
      else if (subtitle)
        push_node(doc, node::Heading{std::move(text), 2});
      else
        push_node(doc, styled_text_fragment(std::move(text), merge_fragment_runs(std::move(runs)), false));
      attach_comment_refs(doc, paragraph_comment_refs(d, i, ctx));
    }
    walk_text_boxes(d, i, ctx, doc);
  } else if (is_list_element(d, i)) {
    walk_odf_list(d, i, ctx, doc, 0, 1, false, std::nullopt);
  } else if (l == "table") {
    if (auto t = read_odf_table(d, i, ctx, true)) push_node(doc, node::Table{std::move(*t)});
  } else if (l == "frame") {
    odf_frame_item(d, i, ctx, doc);
    walk_text_boxes(d, i, ctx, doc);
  } else if (is_tree_container(l)) {
    std::size_t n = doc.nodes.size();
    walk_odf_blocks(d, child_elements(d, i), ctx, doc);
    if (is_hidden_section(d, i)) mark_nodes_layer(doc, n);
  }
}

void add_page_furniture_nodes(const std::vector<PageFurniture>& furniture, const OdfContext& ctx,
                              VellithDocument& doc) {
  for (const auto& f : furniture) {
    // The blocks are walked into a scratch document first, so that the finished nodes, list items
    // included, can be wrapped one by one before they join the real document.
    VellithDocument scratch = new_document("");
    walk_odf_blocks(*f.doc, child_elements(*f.doc, f.element), ctx, scratch);
    for (auto& n : scratch.nodes) push_node(doc, layer_node(std::move(n), 0));
  }
}

void add_footnote_nodes(const XmlDocument& d, Id x, VellithDocument& doc) {
  for (auto& [note, text] : collect_note_bodies(d, x))
    push_node(doc, layer_node(node::Paragraph{escape_html_text(escape_underscores(text))}, 0));
}

// Comments of one thread share an id built from the thread's position counted from one, so both
// records of the first thread get "comment-1".
void add_comment_nodes(const std::vector<AnnotationRecord>& records, VellithDocument& doc) {
  auto threads = thread_annotations(records);
  for (std::size_t t = 0; t < threads.size(); ++t)
    for (std::size_t r : threads[t])
      push_node(doc, node::Comment{fmt::format("comment-{}", t + 1), records[r].text, false, true});
}

// ---------------------------------------------------------------------------------------------
// Lists

std::vector<Id> list_items(const XmlDocument& d, Id list) {
  std::vector<Id> out;
  for (Id c : child_elements(d, list))
    if (named(d, c, "list-item") || named(d, c, "list-header")) out.push_back(c);
  return out;
}

// Splits an item into its own text and its nested lists. Paragraphs are joined with a space, so
// "a" and "b" give "a b", and empty ones add no space. Headings are not collected here;
// emit_item_headings outputs them.
ListItemContent list_item_content(const XmlDocument& d, Id item, const OdfContext& ctx) {
  ListItemContent out;
  for (Id c : child_elements(d, item)) {
    if (named(d, c, "p")) {
      std::string t = join_trimmed_lines(runs_to_markdown(paragraph_runs(d, c, ctx)));
      if (!t.empty()) out.text += (out.text.empty() ? "" : " ") + t;
    } else if (is_list_element(d, c)) {
      out.nested.push_back(c);
    }
  }
  return out;
}

// An item without text still counts when one of its paragraphs holds an object, image or note.
// walk_odf_list then gives it a number and a node with empty text.
bool list_item_has_content(const XmlDocument& d, Id item, const OdfContext& ctx) {
  if (!list_item_content(d, item, ctx).text.empty()) return true;
  for (Id c : child_elements(d, item))
    if (named(d, c, "p") && (has_descendant_named(d, c, "object") || has_descendant_named(d, c, "image") ||
                             has_descendant_named(d, c, "note")))
      return true;
  return false;
}

bool list_has_direct_content(const XmlDocument& d, Id list, const OdfContext& ctx) {
  for (Id it : list_items(d, list))
    if (list_item_has_content(d, it, ctx)) return true;
  return false;
}

// Looks through all nesting depths and, unlike list_has_direct_content, also accepts headings. A
// list can thus have content without direct content, a case walk_odf_list treats separately.
bool list_has_content(const XmlDocument& d, Id list, const OdfContext& ctx) {
  for (Id it : list_items(d, list)) {
    if (list_item_has_content(d, it, ctx)) return true;
    if (first_child_named(d, it, "h")) return true;
    for (Id c : child_elements(d, it))
      if (is_list_element(d, c) && list_has_content(d, c, ctx)) return true;
  }
  return false;
}

// Recognises a list whose first item has nothing of its own but holds a nested list with content.
// After an earlier list, walk_odf_list takes this shape as a continuation of that list.
bool first_item_is_wrapper(const XmlDocument& d, Id list, const OdfContext& ctx) {
  auto items = list_items(d, list);
  if (items.empty() || list_item_has_content(d, items[0], ctx)) return false;
  for (Id c : child_elements(d, items[0]))
    if (is_list_element(d, c) && list_has_content(d, c, ctx)) return true;
  return false;
}

// The list style's entry for this depth decides first, then the element name, and last the setting
// passed down from the enclosing list. A style without an entry for the depth falls through to the
// later tests.
bool is_list_numbered(const XmlDocument& d, Id list, const OdfContext& ctx, std::uint64_t depth, bool inherited) {
  if (auto name = attr_value(d, list, "style-name"))
    if (const auto* lv = list_level_style(ctx, *name, static_cast<std::int64_t>(depth))) return lv->numbered;
  if (named(d, list, "unordered-list")) return false;
  if (named(d, list, "ordered-list")) return true;
  return inherited;
}

std::int64_t list_start_value(const XmlDocument& d, Id list, const OdfContext& ctx, std::uint64_t depth) {
  const auto* lv = list_level_style(ctx, attr_value(d, list, "style-name"), static_cast<std::int64_t>(depth));
  return lv ? lv->start : 1;
}

namespace {
void emit_item_headings(const XmlDocument& d, Id item, const OdfContext& ctx, VellithDocument& doc) {
  for (Id c : child_elements(d, item)) {
    if (!named(d, c, "h")) continue;
    std::size_t n = doc.nodes.size();
    handle_odf_block(d, c, ctx, doc);
    // handle_odf_block does not test a heading's own visibility, so it is done here, as in
    // walk_odf_blocks.
    if (is_hidden_element(ctx, d, c)) mark_nodes_layer(doc, n);
  }
}

// Accepts one or more digits followed by a single final dot: "12." passes, while ".", "3)" and
// "a." do not.
bool digits_and_dot(std::string_view s) {
  if (s.size() < 2 || s.back() != '.') return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::vector<std::uint64_t> item_comment_refs(const XmlDocument& d, Id item, const OdfContext& ctx) {
  std::vector<std::uint64_t> out;
  for (Id c : child_elements(d, item))
    if (named(d, c, "p"))
      for (auto o : paragraph_comment_refs(d, c, ctx)) out.push_back(o);
  return out;
}
}  // namespace

// Builds the item node and picks how its number is shown. With number 3, suffix "." and no prefix
// the marker is "3.". With prefix "(" the marker is still "3." and the override carries "(3.".
// With suffix ")" no marker is set and the text itself starts with "3)".
void push_odf_list_item(VellithDocument& doc, std::string text, std::uint8_t level, bool numbered, std::int64_t counter,
                        std::string_view prefix, std::string_view suffix, bool new_list) {
  // The node's number is unsigned, so a negative counter is shown as 0.
  std::uint64_t n = counter < 0 ? 0 : static_cast<std::uint64_t>(counter);
  node::ListItem li;
  li.level = level;
  li.starts_new_list = new_list;
  li.mode_override = 255;
  if (!numbered) {
    li.text = std::move(text);
  } else {
    std::string style = fmt::format("{}{}{}", prefix, n, suffix);
    // An empty suffix falls back to a dot here but not in style. The number 3 then gives plain
    // "3." and style "3", which leads to the override branch.
    std::string plain = fmt::format("{}{}", n, suffix.empty() ? std::string_view(".") : suffix);
    li.number = n;
    if (digits_and_dot(plain) && plain == style) {
      li.text = std::move(text);
      li.marker = style;
      li.enumerated = true;
    } else if (digits_and_dot(plain)) {
      li.marker = plain;
      // The override takes copies of text, so it has to be built before text is moved into the
      // item.
      li.override_ = ListItemOverride{text, style, text, true};
      li.text = std::move(text);
      li.enumerated = true;
    } else {
      li.override_ = ListItemOverride{text, style, text, false};
      li.text = plain + " " + text;
      li.enumerated = false;
    }
  }
  push_node(doc, std::move(li));
}

// Outputs a list and its nested lists, and returns the numbering state for a list that may follow.
// level is the zero-based indent of the output and depth the one-based nesting used to look up
// styles; they drift apart when a list merely wraps others. The result is empty when the list has
// no content or no direct items.
std::optional<ListState> walk_odf_list(const XmlDocument& d, Id list, const OdfContext& ctx, VellithDocument& doc,
                                       std::uint8_t level, std::uint64_t depth, bool inherited,
                                       const std::optional<ListState>& previous) {
  if (!list_has_content(d, list, ctx)) return std::nullopt;
  const bool numbered_by_list = is_list_numbered(d, list, ctx, depth, inherited);
  // Stays at 255 for deeper lists instead of wrapping round to 0.
  const std::uint8_t next_level = level == 255 ? 255 : static_cast<std::uint8_t>(level + 1);
  ListState st;
  bool new_list = true;
  // Continues the previous list. If that one ended at 2, the wrapper item leaves the counter alone
  // and the next item with content gets 3, without starting a new list.
  if (previous && previous->emitted && first_item_is_wrapper(d, list, ctx)) {
    st = *previous;
    st.emitted = true;
    // No item has content of its own, so this list adds no indent: nested lists keep level while
    // depth still grows, which keeps their style lookup right.
    new_list = false;
  } else if (!list_has_direct_content(d, list, ctx)) {
    for (Id it : list_items(d, list)) {
      emit_item_headings(d, it, ctx, doc);
      for (Id nested : list_item_content(d, it, ctx).nested)
        walk_odf_list(d, nested, ctx, doc, level, depth + 1, numbered_by_list, std::nullopt);
    }
    return std::nullopt;
  } else {
    // One below the start, since the item loop raises the counter before each push.
    st.counter = list_start_value(d, list, ctx, depth) - 1;
    if (const auto* lv = list_level_style(ctx, attr_value(d, list, "style-name"), static_cast<std::int64_t>(depth))) {
      st.prefix = lv->prefix;
      st.suffix = lv->suffix;
    }
    st.numbered = numbered_by_list;
  }
  for (Id it : list_items(d, list)) {
    auto content = list_item_content(d, it, ctx);
    bool has = list_item_has_content(d, it, ctx);
    std::vector<Id> kept;
    for (Id n : content.nested)
      if (list_has_content(d, n, ctx)) kept.push_back(n);
    // Headings inside an item go out before its text and do not use up a number.
    emit_item_headings(d, it, ctx, doc);
    if (has) {
      ++st.counter;
      push_odf_list_item(doc, content.text, level, st.numbered, st.counter, st.prefix, st.suffix, new_list);
      // This must precede the text boxes and nested lists below, because it attaches to the last
      // node pushed.
      attach_comment_refs(doc, item_comment_refs(d, it, ctx));
      for (Id c : child_elements(d, it))
        if (named(d, c, "p")) walk_text_boxes(d, c, ctx, doc);
      for (Id n : kept) walk_odf_list(d, n, ctx, doc, next_level, depth + 1, numbered_by_list, std::nullopt);
      st.emitted = true;
      new_list = false;
    } else {
      // An item without content leaves the counter and new_list untouched, but its nested lists
      // are still indented one level deeper.
      for (Id n : kept) walk_odf_list(d, n, ctx, doc, next_level, depth + 1, numbered_by_list, std::nullopt);
    }
  }
  return st;
}

// ---------------------------------------------------------------------------------------------
// Presentation pages

bool is_title_shape(const XmlDocument& d, Id shape, bool fallback) {
  if (attr_value(d, shape, "class") == "title") return true;
  return fallback && named(d, shape, "custom-shape");
}

// Scans the nodes from the shape's successor up to subtree_end, so text at any depth counts, while
// whitespace alone does not.
bool shape_has_text(const XmlDocument& d, Id shape) {
  for (Id c = shape + 1; c < d.nodes[shape].subtree_end; ++c)
    if (d.nodes[c].kind == detail::XmlNodeKind::text && !trim_ws(d.nodes[c].text).empty()) return true;
  return false;
}

// Decides in advance whether walk_odp_pages will meet a title. Both loops must skip the same
// elements and update seen in the same order, or a page could get a slide-name heading besides its
// title, or neither.
bool page_has_title_shape(const XmlDocument& d, Id page) {
  bool seen = false;
  for (Id c : child_elements(d, page)) {
    if (named(d, c, "par") || named(d, c, "notes")) continue;
    if (is_title_shape(d, c, !seen)) return true;
    // Updated after the title test, so the first shape with text can itself be the title. Empty
    // shapes before it do not use up the fallback.
    seen = seen || shape_has_text(d, c);
  }
  return false;
}

std::string slide_name(const XmlDocument& d, Id page, std::uint64_t k) {
  auto n = attr_value(d, page, "name");
  if (n && !n->empty()) return std::string(*n);
  return fmt::format("slide-{}", k);
}

namespace {

// Handles the text children of a shape or text-box. In a title shape, each paragraph with text
// becomes a level 1 heading. Lists that follow one another share numbering until a paragraph, even
// an empty one, or a heading comes between them.
void walk_odp_text(const XmlDocument& d, const std::vector<Id>& range, const OdfContext& ctx, VellithDocument& doc,
                   bool is_title) {
  std::optional<ListState> state;
  for (Id i : range) {
    if (named(d, i, "p")) {
      state.reset();
      auto runs = paragraph_runs(d, i, ctx);
      std::string text = runs_to_markdown(runs);
      if (text.empty()) continue;
      if (is_title)
        push_node(doc, node::Heading{std::move(text), 1});
      else
        push_node(doc, styled_text_fragment(std::move(text), merge_fragment_runs(std::move(runs)), false));
    } else if (named(d, i, "h")) {
      state.reset();
      std::size_t m = doc.nodes.size();
      handle_odf_block(d, i, ctx, doc);
      if (is_hidden_element(ctx, d, i)) mark_nodes_layer(doc, m);
    } else if (is_list_element(d, i)) {
      state = walk_odf_list(d, i, ctx, doc, 0, 1, false, state);
    }
  }
}

void add_odp_frame_nodes(const XmlDocument& d, Id frame, const OdfContext& ctx, VellithDocument& doc, bool is_title) {
  // Marks where this frame's nodes begin, so the audio step below searches for a picture in this
  // frame and not in earlier ones.
  const std::size_t f0 = doc.nodes.size();
  bool object_added = false;
  if (auto obj = first_child_named(d, frame, "object"))
    if (auto chart = frame_object_chart(d, *obj, ctx)) {
      push_node(doc, chart_node(*chart));
      object_added = true;
    }
  // Tables inside an embedded object are skipped, as they are part of the object's own content.
  for (Id t : descendants_named(d, frame, "table"))
    if (!has_ancestor_named(d, t, "object"))
      if (auto td = read_odf_table(d, t, ctx, true)) push_node(doc, node::Table{std::move(*td)});
  for (Id im : descendants_named(d, frame, "image")) {
    // Once the chart has been added, its replacement picture would show the same content again, so
    // images without a target or under ObjectReplacements/ are dropped.
    if (object_added) {
      std::string href = strip_dot_slash(attr_value(d, im, "href").value_or(""));
      if (href.empty() || href.starts_with("ObjectReplacements/")) continue;
    }
    if (auto n = odf_frame_href(ctx, d, im)) push_node(doc, std::move(*n));
  }
  if (auto plugin = first_child_named(d, frame, "plugin")) {
    std::string target = strip_dot_slash(attr_value(d, *plugin, "href").value_or(""));
    if (!target.empty()) {
      auto mime = attr_value(d, *plugin, "mime-type");
      if (auto audio = media_is_audio(mime, target))
        if (auto media = media_item_for_path(*audio, target)) {
          (void)media;
          // The first picture this frame added becomes the track's cover image and is replaced in
          // place, which keeps the order of nodes. Without a picture, a bare track is appended.
          bool replaced = false;
          for (std::size_t k = f0; k < doc.nodes.size() && !replaced; ++k)
            if (auto* pic = doc.nodes[k].get<node::Picture>()) {
              node::Track track;
              if (pic->image) track.image = std::move(*pic->image);
              doc.nodes[k] = DocNode(std::move(track));
              replaced = true;
            }
          if (!replaced) push_node(doc, node::Track{});
        }
    }
  }
  for (Id c : child_elements(d, frame))
    if (named(d, c, "text-box")) walk_odp_text(d, child_elements(d, c), ctx, doc, is_title);
}

void add_odp_shape_nodes(const XmlDocument& d, Id shape, const OdfContext& ctx, VellithDocument& doc, bool is_title) {
  if (named(d, shape, "frame")) {
    add_odp_frame_nodes(d, shape, ctx, doc, is_title);
  } else if (named(d, shape, "g")) {
    // Shapes in a group are walked recursively and never treated as titles, even when the group
    // itself was passed as one.
    for (Id c : child_elements(d, shape)) add_odp_shape_nodes(d, c, ctx, doc, false);
  } else {
    walk_odp_text(d, child_elements(d, shape), ctx, doc, is_title);
  }
}

bool is_notes_furniture(const XmlDocument& d, Id c) {
  auto cls = attr_value(d, c, "class");
  if (!cls) return false;
  for (std::string_view v : {"page", "header", "footer", "date-time", "page-number"})
    if (*cls == v) return true;
  return false;
}

}  // namespace

// Walks the pages in order. k counts page elements alone, so the fallback name of the third page
// is "slide-3" whatever other elements lie between them.
void walk_odp_pages(const XmlDocument& d, Id x, const OdfContext& ctx, VellithDocument& doc) {
  std::uint64_t k = 0;
  for (Id page : child_elements(d, x)) {
    if (!named(d, page, "page")) continue;
    ++k;
    const std::size_t n = doc.nodes.size();
    if (!page_has_title_shape(d, page)) push_node(doc, node::Heading{slide_name(d, page, k), 1});
    bool seen = false;
    for (Id c : child_elements(d, page)) {
      if (named(d, c, "par")) continue;
      if (named(d, c, "notes")) {
        // Notes are gathered in a scratch document so that each resulting node can be wrapped with
        // layer 1 before it joins the page.
        VellithDocument scratch = new_document("");
        for (Id nc : child_elements(d, c)) {
          if (is_notes_furniture(d, nc)) continue;
          if (named(d, nc, "frame")) {
            for (Id tb : descendants_named(d, nc, "text-box"))
              walk_odp_text(d, child_elements(d, tb), ctx, scratch, false);
          } else {
            walk_odp_text(d, child_elements(d, nc), ctx, scratch, false);
          }
        }
        for (auto& sn : scratch.nodes) push_node(doc, layer_node(std::move(sn), 1));
        continue;
      }
      // The title test must read seen before this shape updates it, in step with
      // page_has_title_shape.
      bool title = is_title_shape(d, c, !seen);
      seen = seen || shape_has_text(d, c);
      add_odp_shape_nodes(d, c, ctx, doc, title);
    }
    // Covers everything since the page began, including a slide-name heading pushed above.
    if (auto style = attr_value(d, page, "style-name"); style && ctx.hidden_page_styles.contains(std::string(*style)))
      mark_nodes_layer(doc, n);
  }
}

// ---------------------------------------------------------------------------------------------
// Sheets

namespace {
// Cells with an image or formatting go through the rich converter. For others the non-blank
// paragraphs are joined by line breaks, so "a", blank, "b" gives two lines. The stored cell value
// is used when no paragraph has text.
std::string sheet_cell_text(const XmlDocument& d, Id cell, const OdfContext& ctx) {
  if (has_descendant_named(d, cell, "image") || odf_cell_has_formatting(d, cell, ctx))
    return odf_rich_cell_markdown(d, cell, ctx);
  std::string out;
  for (Id c : child_elements(d, cell)) {
    if (!named(d, c, "p") && !named(d, c, "h")) continue;
    std::string t = odf_plain_text(d, c);
    if (trim_ws(t).empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  if (out.empty()) return odf_cell_value_text(d, cell).value_or("");
  return out;
}
}  // namespace

// Expands each sheet into a map keyed by row and column, drops cells of merges that lie in
// textless rows, and passes the rest to build_sheet_table. Images from the sheet's shapes follow
// the table.
void read_ods_table(const XmlDocument& d, Id spreadsheet, const OdfContext& ctx, VellithDocument& doc) {
  std::uint64_t budget = ods_max_repeated_cells();
  for (Id table : child_elements(d, spreadsheet)) {
    if (!named(d, table, "table")) continue;
    const std::size_t start = doc.nodes.size();
    RepeatPlan plan = odf_repeat_plan(d, table, budget);
    if (plan.dropped > 0)
      std::fputs(fmt::format("vellith: sheet {} repeats more cells than the limit of {} repeated cells "
                             "(VELLITH_ODS_MAX_REPEATED_CELLS); {} repeated cells were not converted\n",
                             attr_value(d, table, "name").value_or(""), ods_max_repeated_cells(), plan.dropped)
                     .c_str(),
                 stderr);
    // Ordered while the sheet is read, so that a merge's rows are found by range.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> cells;
    // An empty cell's merged area, with both ends inclusive: a cell in row 4 spanning 3 rows gives
    // r0 = 4 and r1 = 6.
    struct Merge {
      std::uint64_t r0, r1, c0, c1;
    };
    std::vector<Merge> merges;
    std::set<std::uint64_t> text_rows;
    std::uint64_t row = 0;
    // Rows in header-row and row-group wrappers belong to the sheet as much as direct rows.
    for (Id r : odf_table_rows(d, table)) {
      const std::uint64_t rows = repeat_count(d, r, plan, true);
      std::uint64_t column = 0;
      std::vector<std::pair<std::uint64_t, std::string>> row_cells;
      bool row_has_text = false;
      for (Id cell : odf_row_cells(d, r)) {
        const std::uint64_t columns = repeat_count(d, cell, plan, false);
        const bool covered = named(d, cell, "covered-table-cell");
        std::string text = covered ? std::string() : sheet_cell_text(d, cell, ctx);
        // Covered cells are stored as empty strings, so they hold their place in the row. Empty
        // cells that are not covered are left out of the map.
        if (covered || !text.empty()) {
          row_has_text = row_has_text || !text.empty();
          // The first copy of a repeated cell is free and the others are charged. When charge_copy
          // refuses, the position is kept with an empty string, so the columns still line up.
          for (std::uint64_t j = 0; j < columns; ++j)
            row_cells.emplace_back(column + j, j == 0 || ctx.charge_copy(text.size()) ? text : std::string());
        } else {
          std::uint64_t rs = odf_count_attr(d, cell, "number-rows-spanned");
          std::uint64_t cs = odf_count_attr(d, cell, "number-columns-spanned");
          if (rs > 1 || cs > 1)
            for (std::uint64_t u = 0; u < rows; ++u)
              for (std::uint64_t j = 0; j < columns; ++j)
                merges.push_back({row + u, row + u + rs - 1, column + cs * j, column + cs * j + cs - 1});
        }
        column += columns;
      }
      // Repeated rows follow the same rule: the first is stored in full, and later ones keep their
      // text as long as the charge is accepted.
      if (!row_cells.empty())
        for (std::uint64_t k = 0; k < rows; ++k)
          for (const auto& [c, t] : row_cells) cells[{row + k, c}] = k == 0 || ctx.charge_copy(t.size()) ? t : "";
      if (row_has_text)
        for (std::uint64_t k = 0; k < rows; ++k) text_rows.insert(row + k);
      row += rows;
    }
    // This has to wait until all rows are read, because a merge reaches down into rows that come
    // after its own.
    for (const auto& m : merges) {
      auto it = text_rows.lower_bound(m.r0);
      // One row with text anywhere in the merge's row range is enough to keep its cells, even if
      // that text lies in other columns.
      if (it != text_rows.end() && *it <= m.r1) continue;
      // Keys sort by row first, so the scan starts at the first stored cell of row r0 and stops
      // after r1. Other columns in those rows are passed over, and erase returns the next
      // position, which keeps the iterator valid.
      for (auto c = cells.lower_bound({m.r0, 0}); c != cells.end() && c->first.first <= m.r1;) {
        if (c->first.second >= m.c0 && c->first.second <= m.c1 && c->second.empty())
          c = cells.erase(c);
        else
          ++c;
      }
    }
    build_sheet_table(SheetCells(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end())), doc);
    for (Id sh : child_elements(d, table))
      if (named(d, sh, "shapes"))
        for (Id im : descendants_named(d, sh, "image"))
          if (auto n = odf_frame_href(ctx, d, im)) push_node(doc, std::move(*n));
    // Runs last, so a sheet that is not displayed has both its table and its shape images marked
    // as hidden.
    if (attr_value(d, table, "display") == "false") mark_nodes_layer(doc, start);
  }
}

}  // namespace vellith::odf
