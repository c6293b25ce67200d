// The children walker, the block dispatcher and the block handlers of the item-tree walk.
#include "vellith/backend/html_tree/walk.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/html_flat.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/source_blocks.h"
#include "vellith/backend/html_tree/state.h"

namespace vellith::html {

namespace {

// Names that walk_html_block has a branch for. A name added here without a branch there would lose
// its content, since the dispatcher returns an empty list for it. The list also feeds
// has_block_descendant_for_walk, so it decides which inline elements are opened up instead of
// flattened.
bool block_tag(std::string_view n) {
  static constexpr std::string_view names[] = {"p",      "dl",      "ol",      "ul",      "h1",       "h2",    "h3",
                                               "h4",     "h5",      "h6",      "pre",     "table",    "stamp", "figure",
                                               "footer", "address", "details", "summary", "signature"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Elements whose name goes on the format stack while their content is read. The link element is
// missing here because walk_html_children handles it in a branch of its own.
bool inline_formatting_tag(std::string_view n) {
  static constexpr std::string_view names[] = {"b",   "i",   "s",   "u",   "em",   "var",  "del",
                                               "ins", "sub", "sup", "kbd", "code", "samp", "strong"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Elements that add no formatting. Without a block below them their text joins the pending line
// instead of starting a new one.
bool inline_plain_tag(std::string_view n) {
  static constexpr std::string_view names[] = {"abbr",  "bdi",  "bdo", "cite",  "data", "dfn",
                                               "label", "mark", "q",   "small", "span"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// The prefix test also takes values such as inline-block and inline-flex. A div without a display
// value counts as a block.
bool div_is_inline(const Dom& dom, std::uint32_t e) {
  auto v = style_value(dom, e, "display");
  if (!v) return false;
  std::string low = base::ascii_lower(*v);
  return low.starts_with("inline") || low == "contents";
}

Indices walk_children_of(HtmlWalkState& st, std::uint32_t e) { return walk_html_children(st, e, st.dom[e].children); }

void append(Indices& to, const Indices& from) { to.insert(to.end(), from.begin(), from.end()); }

// ---------------------------------------------------------------------------------------------

Indices walk_paragraph(HtmlWalkState& st, std::uint32_t e) {
  Indices out;
  // Runs of the whole paragraph are collected first and then cut at line breaks, so a link or
  // format that crosses a break is carried into both lines. Each line that still has text becomes
  // one item or one inline group.
  Runs runs = merge_inline_runs(collect_inline_runs(st, e, false, true, false));
  for (Runs& line : split_runs_at_line_breaks(std::move(runs))) {
    line = normalize_inline_runs(std::move(line));
    while (!line.empty() && base::trim_unicode_space(line.front().text).empty()) line.erase(line.begin());
    while (!line.empty() && base::trim_unicode_space(line.back().text).empty()) line.pop_back();
    if (line.empty()) continue;
    // Blank runs at both ends were dropped first, so these two trims meet real text and the line
    // starts and ends without spaces. Spaces between runs stay, as they separate words.
    line.front().text = std::string(base::trim_unicode_space_start(line.front().text));
    line.back().text = std::string(base::trim_unicode_space_end(line.back().text));
    // An opened group is also the current parent, so it has to be popped once the line's runs are
    // in. In that case the group is returned in place of its members, which are reached through
    // it.
    auto group = open_inline_group(st, line.size(), false);
    for (auto& r : line) {
      if (r.text.empty()) continue;
      NodeIndex i = add_run_text_item(st, std::move(r), std::move(r.text));
      if (!group) out.push_back(i);
    }
    if (group) {
      st.pop();
      out.push_back(*group);
    }
  }
  // The pictures, inputs and check boxes below, found in one pass and made in that order.
  std::vector<std::uint32_t> images, inputs, boxes;
  // The scan covers the whole subtree, however deep, because runs carry text alone and would lose
  // these elements.
  for (std::uint32_t k = e + 1; k < st.dom[e].subtree_end; ++k) {
    const Node& below = st.dom[k];
    if (!below.is_element()) continue;
    if (below.name == "img")
      images.push_back(k);
    else if (below.name == "input")
      inputs.push_back(k);
    if (has_checkbox_class(st.dom, k)) boxes.push_back(k);
  }
  for (std::uint32_t img : images) walk_html_image(st, img);
  for (std::uint32_t in : inputs)
    if (auto i = walk_html_input(st, in)) out.push_back(*i);
  for (std::uint32_t k : boxes)
    if (auto i = walk_checkbox_element(st, k)) out.push_back(*i);
  return out;
}

Indices walk_heading(HtmlWalkState& st, std::uint32_t e) {
  Indices out;
  // A heading ends the leading furniture that walk_html_dom may have set; the content after it
  // belongs to the body.
  st.layer = ContentLayer::Body;
  std::string_view name = st.dom[e].name;
  // Stays 1 if the digits cannot be read, which treats the element as a title.
  unsigned n = 1;
  {
    std::string_view digits = name.substr(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && p == digits.data() + digits.size()) n = v;
  }
  Runs runs = normalize_inline_runs(collect_inline_runs(st, e, false, true, false));
  FlatRuns flat = flatten_inline_runs(runs);
  std::string text = normalize_typography(flat.text);
  std::optional<std::string> orig;
  if (text != flat.text) orig = flat.text;
  NodeIndex item;
  if (n <= 1) {
    // A title starts the outline afresh: old parents are cleared, the title gets no parent, and
    // slot 1 then holds it for the content that follows.
    std::fill(st.parents.begin(), st.parents.end(), std::nullopt);
    st.level = 0;
    item = add_labelled_text_item(st, "title", std::move(text), std::move(orig), flat.formatting, flat.hyperlink,
                                  std::nullopt);
    if (st.parents.size() < 2) st.parents.resize(2);
    st.parents[1] = item;
  } else {
    // Slot k of parents holds the node under which items of level k hang. A heading hN sits at
    // level N - 1 and fills slot N.
    std::size_t target = n - 1;
    // Skipped levels are bridged with groups. For h3 right after h1, level is 1 and target is 2:
    // the loop puts a group named header-2 into slot 2 below the title, the h3 hangs from that
    // group, and slot 3 then holds the h3.
    if (st.level < target) {
      if (st.parents.size() < target + 2) st.parents.resize(target + 2);
      for (std::size_t l = st.level; l < target; ++l)
        st.parents[l + 1] = add_group_item(st, "section", "header-" + std::to_string(l + 1), st.parents[l]);
      st.level = target;
    } else if (st.level > target) {
      // Going back up forgets the deeper slots. For h2 after h3, target is 1 and slots from 3 on
      // are cleared; slot 2 is overwritten with the new heading below.
      for (std::size_t s = n + 1; s < st.parents.size(); ++s) st.parents[s].reset();
      st.level = target;
    }
    item::Text t;
    t.label = "section_header";
    t.text = std::move(text);
    t.orig = std::move(orig);
    t.formatting = flat.formatting;
    t.hyperlink = flat.hyperlink;
    t.level = static_cast<std::uint8_t>(target);
    item = add_tree_node(st.tree, st.parents[target], st.layer, std::move(t));
    // The slot may not exist yet when no level was skipped, as with h2 straight after h1, where
    // parents has two entries and slot 2 is needed.
    if (st.parents.size() < target + 2) st.parents.resize(target + 2);
    st.parents[target + 1] = item;
  }
  out.push_back(item);
  // Raised before the pictures are walked, so that the level already points at the slot holding
  // this heading.
  st.level += 1;
  for (std::uint32_t img : selector_img().select(st.dom, e)) out.push_back(walk_html_image(st, img));
  return out;
}

// Classes of the pre and of code elements inside it are pooled, sorted and stripped of duplicates.
// The result therefore does not depend on their order in the page; among several usable classes of
// one kind the alphabetically first wins.
std::optional<std::string> code_language_from_class(const Dom& dom, std::uint32_t pre) {
  std::vector<std::string> classes;
  auto gather = [&](std::uint32_t e) {
    const std::string_view* c = dom[e].attr("class");
    if (!c) return;
    std::string_view s = *c;
    std::size_t pos = 0;
    while (pos < s.size()) {
      while (pos < s.size() && base::is_unicode_space(static_cast<unsigned char>(s[pos]))) ++pos;
      std::size_t end = pos;
      while (end < s.size() && !base::is_unicode_space(static_cast<unsigned char>(s[end]))) ++end;
      if (end > pos) classes.emplace_back(s.substr(pos, end - pos));
      pos = end;
    }
  };
  gather(pre);
  for (std::uint32_t k = pre + 1; k < dom[pre].subtree_end; ++k)
    if (dom[k].is("code")) gather(k);
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  // Explicit language classes first, then any class that names a known language.
  for (const auto& c : classes)
    if (c.starts_with("language-") || c.starts_with("lang-"))
      if (auto l = normalize_language_name(c)) return l;
  for (const auto& c : classes)
    if (!(c.starts_with("language-") || c.starts_with("lang-")))
      if (auto l = normalize_language_name(c)) return l;
  return std::nullopt;
}

Indices walk_pre(HtmlWalkState& st, std::uint32_t e) {
  Indices out;
  Runs runs = collect_inline_runs(st, e, false, true, true);
  // The whole block becomes code items anyway. Clearing the flag before the merge means a nested
  // code element does not leave its run marked differently from its neighbours.
  for (auto& r : runs) r.code = false;
  runs = merge_inline_runs(std::move(runs));
  if (!runs.empty()) {
    std::string& f = runs.front().text;
    // Drops leading newlines but keeps the indentation of the first real line. A run made of
    // newlines alone is emptied, and the loop below skips it.
    f.erase(0, f.find_first_not_of('\n') == std::string::npos ? f.size() : f.find_first_not_of('\n'));
    std::string& l = runs.back().text;
    l = std::string(base::trim_unicode_space_end(l));
  }
  auto language = code_language_from_class(st.dom, e);
  // The run count is taken after merging, so it matches the runs the loop goes through.
  auto group = open_inline_group(st, runs.size(), false);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& r = runs[i];
    if (r.text.empty()) continue;
    std::string t1;
    // Turns each line break marker back into a newline character; the index jumps by the marker's
    // length, or by one byte for ordinary text.
    for (std::size_t k = 0; k < r.text.size();) {
      if (std::string_view(r.text).substr(k).starts_with(kLineBreak)) {
        t1 += '\n';
        k += kLineBreak.size();
      } else {
        t1 += r.text[k++];
      }
    }
    // A run with visible text becomes code, and so does a blank one without a marker. A blank run
    // that holds a marker becomes a plain newline item, and only between other runs: with "a",
    // marker, "b" the middle one is kept, while at either end it is dropped.
    bool has_marker = r.text.find(kLineBreak) != std::string::npos;
    std::optional<NodeIndex> made;
    if (!has_marker || base::has_non_space(t1)) {
      std::string t2 = normalize_typography(t1);
      // The language found in the classes is passed along with the text, so the guess is made with
      // it at hand.
      auto lang = guess_code_language(t2, language ? std::optional<std::string_view>(*language) : std::nullopt);
      std::optional<std::string> orig;
      if (t1 != t2) orig = t1;
      made = add_code_item(st, std::move(t2), std::move(orig), std::move(lang), r.formatting, r.hyperlink);
    } else if (i != 0 && i + 1 != runs.size()) {
      made = add_labelled_text_item(st, "text", "\n", std::nullopt, std::nullopt, std::nullopt, st.parent());
    }
    if (made && !group) out.push_back(*made);
  }
  if (group) {
    st.pop();
    out.push_back(*group);
  }
  return out;
}

Indices walk_section_group(HtmlWalkState& st, std::uint32_t e) {
  // The footer's group is added to the tree but not returned, so a caller that gathers indices,
  // such as walk_figure, does not see it. The layer is put back afterwards, so content after the
  // footer keeps the layer it had.
  if (st.dom[e].is("footer")) {
    ContentLayer saved = st.layer;
    st.layer = ContentLayer::Furniture;
    NodeIndex g = add_group_item(st, "section", "footer", st.parent());
    st.push(g);
    walk_children_of(st, e);
    st.pop();
    st.layer = saved;
    return {};
  }
  // Unlike the footer, this group is returned and stays in the current layer.
  NodeIndex g = add_group_item(st, "section", "details", st.parent());
  st.push(g);
  walk_children_of(st, e);
  st.pop();
  return {g};
}

Indices walk_figure(HtmlWalkState& st, std::uint32_t e) {
  Indices out;
  const Dom& dom = st.dom;
  // First pass, without the caption: an image claims the figcaption itself in walk_html_image, and
  // the second pass below deals with a caption that is still free.
  for (std::uint32_t c : dom.child_elements(e)) {
    std::string_view n = dom[c].name;
    if (n == "img") {
      if (!is_hidden_element(dom, c)) out.push_back(walk_html_image(st, c));
    } else if (n == "input") {
      if (auto i = walk_html_input(st, c)) out.push_back(*i);
    } else if (n == "figcaption") {
      continue;
    } else if (block_tag(n)) {
      append(out, walk_html_block(st, c));
    } else {
      append(out, walk_children_of(st, c));
    }
  }
  for (NodeIndex i : out)
    if (std::holds_alternative<item::Picture>(st.tree.nodes[i].item)) return out;
  // A picture deeper down, for instance inside a paragraph, need not show up in out. The set still
  // tells that it took the caption, which would otherwise be added twice.
  if (st.captioned_figures.contains(e)) return out;
  for (std::uint32_t c : dom.child_elements(e)) {
    if (!dom[c].is("figcaption")) continue;
    // The caption's index is attached when the first result is a table. The table is looked up
    // after the caption was added, since adding a node can move the others.
    if (auto cap = add_caption_item(st, c); cap && !out.empty())
      if (auto* t = std::get_if<item::Table>(&st.tree.nodes[out.front()].item)) t->captions.push_back(*cap);
    break;
  }
  return out;
}

Indices walk_stamp(HtmlWalkState& st, std::uint32_t e) {
  // The element becomes a picture named after its tag, with its text as a child. The raw text is
  // stored even if normalising left it unchanged, unlike in the paragraph and heading handlers.
  item::Picture p;
  p.class_name = st.dom[e].name;
  NodeIndex pic = add_tree_node(st.tree, st.parent(), st.layer, std::move(p));
  std::string plain(trim(html_cell_text(st.dom, e)));
  item::Text t;
  t.label = "text";
  t.text = normalize_typography(plain);
  t.orig = plain;
  add_tree_node(st.tree, pic, ContentLayer::Body, std::move(t));
  return {pic};
}

}  // namespace

// Tells walk_html_children whether an element can be flattened into runs. The test has to name
// whatever needs an item of its own; anything left out would end up as mere text of the line
// around it.
bool has_block_descendant_for_walk(const Dom& dom, std::uint32_t e) {
  for (std::uint32_t k = e + 1; k < dom[e].subtree_end; ++k) {
    const Node& n = dom[k];
    if (!n.is_element()) continue;
    if (block_tag(n.name) || n.name == "img" || n.name == "input" || has_checkbox_class(dom, k)) return true;
  }
  return false;
}

// Inline content gathers in pending and is flushed before anything that makes its own items, which
// keeps the tree in page order. Text, a span and more text thus form one line, whereas a plain div
// between two texts gives three separate flushes.
Indices walk_html_children(HtmlWalkState& st, std::uint32_t parent, std::span<const std::uint32_t> nodes) {
  const Dom& dom = st.dom;
  Indices out;
  Runs pending;
  bool cell_parent = dom[parent].is("td") || dom[parent].is("th");
  for (std::uint32_t c : nodes) {
    const Node& n = dom[c];
    if (n.kind == NodeKind::Text) {
      std::string_view t = n.text;
      std::size_t b = t.find_first_not_of("\r\n");
      if (b == std::string_view::npos) {
        // Inside a cell, a text node of bare newlines ends the current line; elsewhere it is
        // ignored. A node that also holds a space takes the normal path below.
        if (cell_parent && t.find('\n') != std::string_view::npos) flush_pending_runs(st, pending, parent, out);
        continue;
      }
      append_inline_runs(st, c, false, true, false, pending);
      continue;
    }
    if (!n.is_element()) continue;
    if (n.name == "style" || n.name == "noscript" || n.name == "script" || is_hidden_element(dom, c)) continue;
    if (n.name == "br") {
      append_inline_runs(st, c, false, true, false, pending);
      continue;
    }
    bool block_below = has_block_descendant_for_walk(dom, c);
    // The two class tests come before the tag tests, so a table marked form_region is tried as a
    // form first, and a block with a checkbox class becomes a checkbox.
    if (dom.has_class(c, "form_region")) {
      flush_pending_runs(st, pending, parent, out);
      append(out, walk_form_region(st, c));
      continue;
    }
    if (has_checkbox_class(dom, c)) {
      flush_pending_runs(st, pending, parent, out);
      if (auto i = walk_checkbox_element(st, c)) out.push_back(*i);
      continue;
    }
    std::string_view name = n.name;
    if (name == "a") {
      const std::string_view* href = n.attr("href");
      // The outer optional says whether a link was replaced, the inner one is the earlier link,
      // which may be none. An anchor without an href leaves the enclosing link in force.
      std::optional<std::optional<std::string>> saved;
      if (href && !href->empty()) {
        saved = std::move(st.hyperlink);
        st.hyperlink = link_target(*href);
      }
      if (block_below) {
        flush_pending_runs(st, pending, parent, out);
        append(out, walk_children_of(st, c));
      } else {
        append_inline_runs(st, c, false, true, false, pending);
      }
      if (saved) st.hyperlink = std::move(*saved);
    } else if (inline_formatting_tag(name)) {
      // Pushed for the time this element's content is read and popped after both branches, so
      // later siblings do not inherit the format.
      st.format_stack.push_back(n.name);
      if (block_below) {
        flush_pending_runs(st, pending, parent, out);
        append(out, walk_children_of(st, c));
      } else {
        // The ancestor scan would add this element again: collect its children directly.
        append_inline_runs(st, c, false, false, false, pending);
      }
      st.format_stack.pop_back();
    } else if (name == "img") {
      flush_pending_runs(st, pending, parent, out);
      out.push_back(walk_html_image(st, c));
    } else if (name == "input") {
      flush_pending_runs(st, pending, parent, out);
      if (auto i = walk_html_input(st, c)) out.push_back(*i);
    } else if (block_tag(name)) {
      flush_pending_runs(st, pending, parent, out);
      append(out, walk_html_block(st, c));
    } else if (block_below) {
      // An inline element around a block, such as a span holding a p, is opened up and its
      // children walked one by one.
      flush_pending_runs(st, pending, parent, out);
      append(out, walk_children_of(st, c));
    } else if (inline_plain_tag(name) || (name == "div" && div_is_inline(dom, c))) {
      append_inline_runs(st, c, false, true, false, pending);
    } else {
      // Whatever remains, a plain div included, is a block: the flush ends the line before it, and
      // the nested walk flushes its own text before returning.
      flush_pending_runs(st, pending, parent, out);
      append(out, walk_children_of(st, c));
    }
  }
  // Text after the last block is still pending here and would be lost without this flush.
  flush_pending_runs(st, pending, parent, out);
  return out;
}

Indices walk_html_block(HtmlWalkState& st, std::uint32_t e) {
  // The arena size before the handler runs marks where this element's nodes begin; record gets it
  // once the handler is done.
  std::size_t first = st.tree.nodes.size();
  std::string_view n = st.dom[e].name;
  Indices out;
  if (n == "p" || n == "address" || n == "summary") {
    out = walk_paragraph(st, e);
  } else if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
    out = walk_heading(st, e);
  } else if (n == "ul" || n == "ol" || n == "dl") {
    out = walk_html_list(st, e);
  } else if (n == "pre") {
    out = walk_pre(st, e);
  } else if (n == "table") {
    out = {walk_html_table(st, e)};
  } else if (n == "stamp" || n == "signature") {
    out = walk_stamp(st, e);
  } else if (n == "figure") {
    out = walk_figure(st, e);
  } else if (n == "footer" || n == "details") {
    out = walk_section_group(st, e);
  }
  st.record(first, e);
  return out;
}

// The caption comes from the first source that applies: the figcaption of the nearest figure if no
// earlier image took it, else the alt text with the link around the image, else the alt text
// alone. Thus of two images in one figure the first gets the figcaption and the second falls back
// to its alt.
NodeIndex walk_html_image(HtmlWalkState& st, std::uint32_t img) {
  const Dom& dom = st.dom;
  std::size_t first = st.tree.nodes.size();
  const std::string_view* alt = dom[img].attr("alt");
  Runs caption;
  // An anchor without a usable href does not stop the climb, so a link further out can still
  // apply.
  for (std::int64_t p = dom[img].parent; p >= 0; p = dom[p].parent) {
    const std::string_view* href = dom[p].is("a") ? dom[p].attr("href") : nullptr;
    if (href && !href->empty()) {
      caption.push_back(
          HtmlInlineRun{alt ? std::string(*alt) : std::string(), link_target(*href), false, false, std::nullopt});
      break;
    }
  }
  std::optional<std::uint32_t> caption_from;
  if (auto fig = dom.closest_ancestor_named(img, "figure"); fig && !st.captioned_figures.contains(*fig)) {
    for (std::uint32_t c : dom.child_elements(*fig))
      if (dom[c].is("figcaption")) {
        caption = collect_inline_runs(st, c, false, true, false);
        // Marks the caption as taken, for later images of the figure and for walk_figure.
        st.captioned_figures.insert(*fig);
        caption_from = c;
        break;
      }
  }
  if (caption.empty() && alt && !alt->empty())
    caption.push_back(HtmlInlineRun{std::string(*alt), std::nullopt, false, false, std::nullopt});
  FlatRuns flat = flatten_inline_runs(normalize_inline_runs(std::move(caption)));
  item::Picture pic;
  if (auto src = image_source(dom, img)) {
    if (auto image = st.resolver.resolve_image(*src)) pic.image = std::move(*image);
  }
  NodeIndex p = add_tree_node(st.tree, st.parent(), st.layer, std::move(pic));
  // Recorded while the picture is the newest node. The caption added below gets its source by
  // hand, because it may stem from the figcaption and not from the image.
  st.record(first, img);
  if (!flat.text.empty()) {
    std::string text = normalize_typography(flat.text);
    std::optional<std::string> orig;
    if (text != flat.text) orig = flat.text;
    NodeIndex cap =
        add_labelled_text_item(st, "caption", std::move(text), std::move(orig), flat.formatting, flat.hyperlink, p);
    // The picture is fetched by index again, since adding the caption may have moved the nodes.
    std::get<item::Picture>(st.tree.nodes[p].item).captions.push_back(cap);
    st.node_sources.emplace(cap, caption_from ? *caption_from : img);
  }
  return p;
}

namespace {

bool is_checked(const Dom& dom, std::uint32_t e) {
  // For real choice inputs the attributes alone decide, and checked counts by being present,
  // whatever its value.
  if (is_choice_input(dom, e)) return dom[e].attr("checked") || is_truthy(dom[e].attr("aria-checked"));
  if (dom.has_class(e, "checked") || is_truthy(dom[e].attr("aria-checked")) || is_truthy(dom[e].attr("data-checked")))
    return true;
  // Last resort for other elements: the text without blanks must be exactly one of the marks. " X
  // " is lowered and stripped to "x" and counts as checked, but "x y" becomes "xy" and does not.
  std::string plain;
  for (char ch : html_cell_text(dom, e))
    if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) plain += base::ascii_lower(ch);
  return plain == "\xE2\x9C\x93" || plain == "\xE2\x9C\x94" || plain == "\xE2\x98\x91" || plain == "x";
}

// A text that is nothing but a mark shows the state, not a label, so "X" gives an empty string.
// Lowering serves the comparison only; a real label keeps its case.
std::string checkbox_label_text(std::string_view text) {
  std::string c = collapse_whitespace(text);
  std::string low = base::ascii_lower(c);
  if (low.empty() || low == "\xE2\x9C\x93" || low == "\xE2\x9C\x94" || low == "\xE2\x98\x91" || low == "x") return {};
  return normalize_typography(c);
}

// Three sources in falling order: label elements pointing at the id, the enclosing label, then
// aria-label. A later one is tried only if the earlier ones gave no text. Several labels for one
// id are joined in page order, so "Name" and "required" give "Name required".
std::string input_label_text(const Dom& dom, std::uint32_t input) {
  std::vector<std::string> parts;
  const std::string_view* id = dom[input].attr("id");
  if (id && !id->empty())
    for (std::uint32_t k = 0; k < dom.nodes.size(); ++k)
      if (dom[k].is("label"))
        if (const std::string_view* f = dom[k].attr("for"); f && *f == *id)
          if (auto t = collapse_whitespace(dom.concat_text(k)); !t.empty()) parts.push_back(t);
  if (parts.empty())
    if (auto l = dom.closest_ancestor_named(input, "label"))
      if (auto t = collapse_whitespace(dom.concat_text(*l)); !t.empty()) parts.push_back(t);
  if (parts.empty())
    if (const std::string_view* a = dom[input].attr("aria-label"))
      if (auto t = collapse_whitespace(*a); !t.empty()) parts.push_back(t);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::optional<NodeIndex> walk_html_input(HtmlWalkState& st, std::uint32_t input) {
  const Dom& dom = st.dom;
  // Tested here as well because walk_paragraph calls this for inputs at any depth, without the
  // filter of walk_html_children.
  if (is_hidden_element(dom, input)) return std::nullopt;
  const std::string_view* type = dom[input].attr("type");
  std::string t = type ? base::ascii_lower(trim(*type)) : std::string();
  if (t == "hidden") return std::nullopt;
  std::size_t first = st.tree.nodes.size();
  NodeIndex made;
  if (t == "radio" || t == "checkbox") {
    std::string label = checkbox_label_text(input_label_text(dom, input));
    // An unlabelled box directly in a list item borrows the item's text, provided no block lies in
    // that item.
    if (label.empty())
      if (auto p = dom.parent_element(input); p && dom[*p].is("li") && !has_block_descendant_plain(dom, *p))
        label = checkbox_label_text(dom.concat_text(*p));
    made = add_labelled_text_item(st, is_checked(dom, input) ? "checkbox_selected" : "checkbox_unselected",
                                  std::move(label), std::nullopt, formatting_from_stack(st.format_stack), st.hyperlink,
                                  st.parent());
  } else {
    std::string text;
    // The first non-blank attribute in this order becomes the text. If there is none, the item is
    // still made, with empty text, so the field keeps its place in the tree.
    for (std::string_view a : {"value", "placeholder", "name"})
      if (const std::string_view* v = dom[input].attr(a); v && !trim(*v).empty()) {
        text = normalize_typography(trim(*v));
        break;
      }
    made = add_labelled_text_item(st, "text", std::move(text), std::nullopt, formatting_from_stack(st.format_stack),
                                  st.hyperlink, st.parent());
  }
  st.record(first, input);
  return made;
}

Indices walk_form_region(HtmlWalkState& st, std::uint32_t e) {
  const Dom& dom = st.dom;
  auto fields = form_region_fields(dom, e);
  // Not recognised as a form: the element is walked as if it had no such class.
  if (!fields) return dom[e].is("table") ? walk_html_block(st, e) : walk_children_of(st, e);
  std::size_t first = st.tree.nodes.size();
  // The region is a leaf that carries its fields. The element's children are not walked in this
  // case, which keeps their text from appearing a second time.
  item::FieldRegion region;
  for (auto& f : *fields)
    region.fields.push_back(FieldItem{std::move(f.marker), std::move(f.key), std::move(f.value), std::move(f.kind)});
  NodeIndex made = add_tree_node(st.tree, st.parent(), st.layer, std::move(region));
  st.record(first, e);
  return {made};
}

std::optional<NodeIndex> walk_checkbox_element(HtmlWalkState& st, std::uint32_t e) {
  const Dom& dom = st.dom;
  std::string_view n = dom[e].name;
  // walk_paragraph passes descendants straight to this function, so the elements that
  // walk_html_children skips have to be refused here too.
  if (n == "style" || n == "noscript" || n == "script" || is_hidden_element(dom, e)) return std::nullopt;
  std::size_t first = st.tree.nodes.size();
  NodeIndex made = add_labelled_text_item(st, is_checked(dom, e) ? "checkbox_selected" : "checkbox_unselected",
                                          checkbox_label_text(html_cell_text(dom, e)), std::nullopt,
                                          formatting_from_stack(st.format_stack), st.hyperlink, st.parent());
  st.record(first, e);
  return made;
}

}  // namespace vellith::html

namespace vellith {

using namespace html;

// Runs the whole conversion: the page title first, then the choice of the starting layer, then the
// body walk. Source blocks come last because they read the finished tree and the node sources
// filled on the way.
ItemTree walk_html_dom(const Dom& dom, ImageResolver& resolver, HtmlSwitches switches) {
  HtmlWalkState st(dom, resolver);
  // Tree nodes are large and a page makes about one per element: room reserved up front spares
  // moving them all each time the arena grows (untouched room costs no memory).
  st.tree.nodes.reserve(std::min<std::size_t>(dom.nodes.size(), std::size_t{1} << 18));
  if (switches.with_title) {
    if (auto title = dom.first_named("title")) {
      std::string raw;
      for (std::uint32_t k = *title; k < dom[*title].subtree_end; ++k)
        if (dom[k].kind == NodeKind::Text)
          // Spaces collapsed only: the typographic map below decides `orig`.
          if (auto piece = collapse_whitespace(dom[k].text); !piece.empty()) {
            if (!raw.empty()) raw += ' ';
            raw += piece;
          }
      if (!raw.empty()) {
        std::string text = normalize_typography(raw);
        std::optional<std::string> orig;
        if (text != raw) orig = raw;
        item::Text t;
        t.label = "title";
        t.text = std::move(text);
        t.orig = std::move(orig);
        // The title stands outside the outline: it has no parent and lies in the furniture layer.
        NodeIndex i = add_tree_node(st.tree, std::nullopt, ContentLayer::Furniture, std::move(t));
        st.node_sources.emplace(i, *title);
      }
    }
  }
  // A document without a body is walked from its root.
  std::uint32_t body = dom.first_named("body").value_or(dom.root());
  // If a heading counts, the walk starts in the furniture layer and walk_heading switches to the
  // body layer. With no such heading the layer is left alone, so a page without headings does not
  // turn into furniture as a whole.
  if (switches.leading_furniture) {
    // The first heading that counts decides: the body is read only up to it.
    for (std::uint32_t h = body + 1; h < dom[body].subtree_end; ++h) {
      if (!selector_headings().matches(dom, h)) continue;
      if (dom.closest_ancestor_named(h, "table") || dom.closest_ancestor_named(h, "dl")) continue;
      if (auto li = dom.closest_ancestor_named(h, "li")) {
        std::optional<std::string_view> list;
        // The nearest list around the item decides. Headings in ul and ol items are passed over;
        // one in a menu counts, as menu is not among the block tags and its content is walked like
        // that of a div.
        for (std::int64_t p = dom[*li].parent; p >= 0; p = dom[p].parent)
          if (dom[p].is("ul") || dom[p].is("ol") || dom[p].is("menu")) {
            list = dom[p].name;
            break;
          }
        if (list && *list != "menu") continue;
      }
      // walk_html_children skips hidden elements, so a hidden heading would not be there to end
      // the furniture layer.
      if (has_hidden_ancestor(dom, h, body)) continue;
      st.layer = ContentLayer::Furniture;
      break;
    }
  }
  walk_html_children(st, body, dom[body].children);
  if (switches.source_blocks) build_source_blocks(dom, st.tree, st.node_sources);
  st.tree.inline_spacing_done = true;  // runs keep the spaces of the page
  // The tree is a member of st, so a plain return would copy it.
  return std::move(st.tree);
}

}  // namespace vellith
