// Lists and description lists of the item-tree walk.
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/state.h"

namespace vellith::html {

namespace {

// A dl counts as a list too, so its content belongs to it and not to the li around it.
bool is_list_name(std::string_view n) { return n == "ul" || n == "ol" || n == "dl"; }

// A list, table or box below `owner` belongs to it unless a deeper list lies between them.
bool inside_nested_list(const Dom& dom, std::uint32_t node, std::uint32_t owner) {
  // The climb starts at the parent, so a list that sits directly in `owner` is not inside a nested
  // one, while an li or img within that list is.
  for (std::int64_t p = dom[node].parent; p >= 0 && static_cast<std::uint32_t>(p) != owner; p = dom[p].parent)
    if (is_list_name(dom[p].name) && dom[p].is_element()) return true;
  return false;
}

// Searches depth first and does not enter ul, ol or dl; one text node with a non-space character
// is enough.
bool has_text_outside_lists(const Dom& dom, std::uint32_t e) {
  for (std::uint32_t c : dom[e].children) {
    const Node& n = dom[c];
    if (n.kind == NodeKind::Text && base::has_non_space(n.text)) return true;
    if (n.is_element() && !is_list_name(n.name) && has_text_outside_lists(dom, c)) return true;
  }
  return false;
}

// Finds a quoted list-style-type and returns the string between the quotes, so `list-style-type:
// "A) "` gives `A) `. Keywords such as disc, and empty strings, give no marker and the search goes
// on to the next declaration.
std::optional<std::string> li_marker_from_style(const Dom& dom, std::uint32_t li) {
  const std::string_view* style = dom[li].attr("style");
  if (!style) return std::nullopt;
  // The search runs on the lowered copy but the result is cut from the original, so the marker
  // keeps its case. Lowering ASCII moves no byte, so offsets fit both.
  std::string low = base::ascii_lower(*style);
  std::size_t pos = 0;
  while ((pos = low.find("list-style-type", pos)) != std::string::npos) {
    // 15 is the length of "list-style-type". Moving `pos` past the name before the checks lets
    // each `continue` below make progress.
    std::size_t i = pos + 15;
    pos = i;
    while (i < low.size() && (low[i] == ' ' || low[i] == '\t')) ++i;
    if (i >= low.size() || low[i] != ':') continue;
    ++i;
    while (i < low.size() && (low[i] == ' ' || low[i] == '\t')) ++i;
    if (i >= low.size() || (low[i] != '"' && low[i] != '\'')) continue;
    char q = low[i];
    std::size_t end = low.find(q, i + 1);
    if (end == std::string::npos) continue;
    if (end > i + 1) return std::string(style->substr(i + 1, end - i - 1));
  }
  return std::nullopt;
}

// The first li alone decides: it must have list-style-type none and no text besides what its
// nested lists hold. A ul without an li is no wrapper.
bool is_wrapper_list(const Dom& dom, std::uint32_t ul) {
  for (std::uint32_t c : dom.child_elements(ul)) {
    if (!dom[c].is("li")) continue;
    auto v = style_value(dom, c, "list-style-type");
    return v && base::iequals_ascii(*v, "none") && !has_text_outside_lists(dom, c);
  }
  return false;
}

// Whether the runs hold a character that is neither white space nor a line break: what is left
// of their joined text once breaks are resolved, white space folded and the ends trimmed.
bool runs_have_words(const Runs& runs) {
  for (const auto& r : runs) {
    std::string_view t = r.text;
    // White space and break markers can alternate, and the trim does not take the private-use
    // marker, so both are stripped in turn until neither is at the front.
    while (true) {
      t = base::trim_unicode_space_start(t);
      if (!t.starts_with(kLineBreak)) break;
      t.remove_prefix(kLineBreak.size());
    }
    if (!t.empty()) return true;
  }
  return false;
}

// Writes the text of an li, dt or dd as one list item. A single plain run becomes the item's own
// text; several runs, or a formula, become children of an item with empty text. Without words it
// returns nullopt and adds no item, and callers then decide where the remaining content goes.
std::optional<NodeIndex> add_list_item(HtmlWalkState& st, std::uint32_t e, NodeIndex parent, bool enumerated,
                                       const std::string& marker, bool is_term) {
  Runs runs = normalize_inline_runs(merge_inline_runs(collect_inline_runs(st, e, true, true, false)));
  if (!runs_have_words(runs)) return std::nullopt;
  // A term is bold on top of its own formatting: missing formatting starts from the defaults, and
  // other flags stay as they were.
  auto bold = [&](std::optional<TextFormatting> f) -> std::optional<TextFormatting> {
    if (!is_term) return f;
    TextFormatting b = f.value_or(TextFormatting{});
    b.bold = true;
    return b;
  };
  auto make_item = [&](std::string text, std::optional<std::string> orig, std::optional<TextFormatting> f,
                       std::optional<std::string> link) {
    item::Text t;
    t.label = "list_item";
    t.text = std::move(text);
    t.orig = std::move(orig);
    t.formatting = bold(f);
    t.hyperlink = std::move(link);
    t.marker = ListMarker{marker, enumerated};
    return add_tree_node(st.tree, parent, st.layer, std::move(t));
  };
  // Line breaks resolved and white space folded; a text without breaks has none to resolve.
  auto folded = [](const std::string& t) {
    if (t.find(kLineBreak) == std::string::npos) return clean_run_whitespace(t);
    return clean_run_whitespace(resolve_line_breaks(t));
  };
  if (runs.size() == 1 && !runs[0].formula) {
    std::string cleaned(trim(folded(runs[0].text)));
    std::string text = normalize_typography(cleaned);
    std::optional<std::string> orig;
    // `orig` is set only when the typography map changed something: a curly-quoted word gets
    // straight quotes in `text` and keeps the curly ones in `orig`.
    if (text != cleaned) orig = cleaned;
    return make_item(std::move(text), std::move(orig), runs[0].formatting, std::move(runs[0].hyperlink));
  }
  NodeIndex item = make_item("", std::nullopt, std::nullopt, std::nullopt);
  st.push(item);
  auto group = open_inline_group(st, runs.size(), false);
  std::vector<std::string> texts;
  texts.reserve(runs.size());
  for (const auto& r : runs) texts.push_back(folded(r.text));
  // Only the outer edges of the whole item are trimmed. Runs " a", " ", "b " become "a", " ", "b":
  // the blank run in the middle is still written, as it parts the words. With one non-blank run
  // both trims act on the same string.
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!trim(texts[i]).empty()) {
      if (!first) first = i;
      last = i;
    }
  if (first) {
    texts[*first] = std::string(base::trim_unicode_space_start(texts[*first]));
    texts[*last] = std::string(base::trim_unicode_space_end(texts[*last]));
    for (std::size_t i = *first; i <= *last; ++i) {
      if (texts[i].empty()) continue;
      // Each run is written once, so it is changed where it lies rather than copied.
      HtmlInlineRun& r = runs[i];
      if (is_term) r.formatting = bold(r.formatting);
      add_run_text_item(st, std::move(r), std::move(texts[i]));
    }
  }
  // Pops mirror the pushes: the inline group first, when one was opened, then the item.
  if (group) st.pop();
  st.pop();
  return item;
}

// Writes what an item holds besides its text: nested lists, pictures and tables, going down
// through other elements to reach them. Text nodes are passed over because add_list_item has
// already read the text.
void walk_list_item_child(HtmlWalkState& st, std::uint32_t node, std::uint32_t owner) {
  const Dom& dom = st.dom;
  const Node& n = dom[node];
  if (!n.is_element()) return;
  if (is_list_name(n.name)) {
    if (!inside_nested_list(dom, node, owner)) walk_html_block(st, node);
  } else if (n.name == "img") {
    walk_html_image(st, node);
  } else if (n.name == "table") {
    walk_html_block(st, node);
  } else if (n.name == "style" || n.name == "script" || n.name == "noscript" || is_hidden_element(dom, node)) {
    return;
  } else {
    for (std::uint32_t c : n.children) walk_list_item_child(st, c, owner);
  }
}

// Expects the parent to be on the stack already. Inputs and checkbox elements are written before
// nested lists, pictures and tables, whatever their order in the page.
void walk_list_item_content(HtmlWalkState& st, const std::vector<std::uint32_t>& inputs,
                            const std::vector<std::uint32_t>& boxes, std::uint32_t owner) {
  for (std::uint32_t i : inputs) walk_html_input(st, i);
  for (std::uint32_t b : boxes) walk_checkbox_element(st, b);
  for (std::uint32_t c : st.dom[owner].children) walk_list_item_child(st, c, owner);
}

// Builds a "description list" group with the terms as items. The dd elements after a term share
// one "descriptions" group under it, so dt, dd, dd gives one term and one group of two items.
Indices walk_description_list(HtmlWalkState& st, std::uint32_t dl) {
  const Dom& dom = st.dom;
  NodeIndex group = add_group_item(st, "list", "description list", st.parent());
  st.push(group);
  std::optional<NodeIndex> term;
  // A plain pair: GCC 12 misreads an optional index here as maybe uninitialised.
  NodeIndex descriptions = 0;
  bool has_descriptions = false;
  for (std::uint32_t c : dom.child_elements(dl)) {
    std::size_t first = st.tree.nodes.size();
    if (dom[c].is("dt")) {
      term = add_list_item(st, c, group, false, "", true);
      if (term) st.push(*term);
      for (std::uint32_t d : dom.child_elements(c))
        if (dom[d].is("dl")) walk_html_list(st, d);
      if (term) st.pop();
      // A new term ends the previous term's descriptions; the next dd opens a fresh group. A dt
      // without words clears `term`, so its dd items go straight into the list group.
      has_descriptions = false;
    } else if (dom[c].is("dd")) {
      bool has_dl_child = false;
      for (std::uint32_t d : dom.child_elements(c)) has_dl_child |= dom[d].is("dl");
      // A dd with a dl child gets neither an item nor a descriptions group: its nested lists,
      // pictures and tables hang directly under the term.
      if (has_dl_child && term) {
        st.push(*term);
        for (std::uint32_t d : dom[c].children) walk_list_item_child(st, d, c);
        st.pop();
      } else {
        NodeIndex parent = group;
        if (has_descriptions) {
          parent = descriptions;
        } else if (term && !has_dl_child) {
          descriptions = add_group_item(st, "list", "descriptions", *term);
          has_descriptions = true;
          parent = descriptions;
        }
        auto item = add_list_item(st, c, parent, false, "", false);
        // A dd without words has no item, so its pictures, tables and lists fall back to the
        // parent the item would have had.
        st.push(item.value_or(parent));
        for (std::uint32_t d : dom[c].children) walk_list_item_child(st, d, c);
        st.pop();
      }
    } else {
      continue;
    }
    st.record(first, c);
  }
  st.pop();
  return {group};
}

}  // namespace

// Descendants are the indices from e + 1 up to subtree_end, so a flat loop covers the subtree
// without recursion; `e` itself is not tested.
bool has_block_descendant_plain(const Dom& dom, std::uint32_t e) {
  static constexpr std::string_view names[] = {"p",      "dl",     "h1",      "h2",      "h3",      "h4",       "h5",
                                               "h6",     "ol",     "ul",      "img",     "pre",     "stamp",    "table",
                                               "figure", "footer", "address", "details", "summary", "signature"};
  for (std::uint32_t k = e + 1; k < dom[e].subtree_end; ++k)
    if (dom[k].is_element())
      for (std::string_view n : names)
        if (dom[k].name == n) return true;
  return false;
}

// Walks a ul or ol child by child, and hands a dl to walk_description_list. Content between items
// can split one list into several groups, so the result holds the groups and the interrupting
// nodes in page order.
Indices walk_html_list(HtmlWalkState& st, std::uint32_t e) {
  const Dom& dom = st.dom;
  if (dom[e].is("dl")) return walk_description_list(st, e);
  bool ordered = dom[e].is("ol");
  bool has_start = false;
  std::int64_t start = 0;
  if (ordered)
    if (const std::string_view* s = dom[e].attr("start"))
      if (auto v = parse_list_start(*s)) {
        has_start = true;
        start = *v;
      }
  const auto& kids = dom[e].children;
  std::size_t k = 0;
  while (k < kids.size() && !dom[kids[k]].is("li")) ++k;
  // Whatever comes before the first li is written ahead of the list group. Without an li that is
  // all the children, and an empty group still follows.
  Indices out = walk_html_children(st, e, std::vector<std::uint32_t>(kids.begin(), kids.begin() + k));
  // A wrapper ul gets no group or items of its own; the lists inside its li elements are written
  // under the current parent.
  if (dom[e].is("ul") && is_wrapper_list(dom, e)) {
    for (std::size_t i = k; i < kids.size(); ++i)
      if (dom[kids[i]].is("li"))
        for (std::uint32_t c : dom.child_elements(kids[i]))
          if (is_list_name(dom[c].name)) walk_html_block(st, c);
    return out;
  }
  // Counts the items written, across all groups of this list, so numbering goes on after an
  // interruption.
  std::int64_t counter = 0;
  std::optional<NodeIndex> group;
  bool open = false;
  NodeIndex last_item = 0;
  bool has_last = false;
  auto open_group = [&]() {
    std::string name = !ordered     ? "list"
                       : !has_start ? "ordered list"
                                    : fmt::format("ordered list start {}", start + counter);
    group = add_group_item(st, "list", std::move(name), st.parent());
    out.push_back(*group);
    st.push(*group);
    open = true;
  };
  open_group();
  for (std::size_t i = k; i < kids.size(); ++i) {
    std::uint32_t c = kids[i];
    const Node& n = dom[c];
    if (n.kind == NodeKind::Comment || n.kind == NodeKind::Other) continue;
    if (n.kind == NodeKind::Text && !base::has_non_space(n.text)) continue;
    if (n.is("li")) {
      if (!open) {
        // An ol without a start has no number markers until it is split. For li, li, p, li the
        // counter is 2 at the last li, so start becomes 1, the new group is "ordered list start 3"
        // and the marker is "3.".
        if (ordered && !has_start) {
          start = 1;
          has_start = true;
        }
        open_group();
      }
      std::string marker;
      // A marker from the li's own style wins over the number, but the item is still counted: the
      // one after it takes the next number.
      if (auto m = li_marker_from_style(dom, c)) {
        marker = *m;
      } else if (ordered && has_start) {
        marker = fmt::format("{}.", start + counter);
      }
      std::vector<std::uint32_t> inputs, boxes;
      for (std::uint32_t d = c + 1; d < n.subtree_end; ++d) {
        // Controls of a deeper list are left to that list's own walk.
        if (inside_nested_list(dom, d, c)) continue;
        if (dom[d].is("input")) inputs.push_back(d);
        if (dom[d].is_element() && has_checkbox_class(dom, d)) boxes.push_back(d);
      }
      bool all_choice = !inputs.empty() && boxes.empty();
      for (std::uint32_t in : inputs) all_choice &= is_choice_input(dom, in);
      // An li of nothing but radio buttons or checkboxes is written as those inputs, with no list
      // item and no step of the counter. The block test is needed because this branch walks the
      // inputs alone, and a nested list or picture would be lost.
      if (all_choice && !has_block_descendant_plain(dom, c)) {
        for (std::uint32_t in : inputs) walk_html_input(st, in);
        continue;
      }
      std::size_t first = st.tree.nodes.size();
      auto item = add_list_item(st, c, *group, ordered, marker, false);
      // An li without words that has its own picture or table still gets an item with empty text,
      // so that they have a parent and the item is numbered.
      bool owns_media = false;
      for (std::uint32_t d = c + 1; d < n.subtree_end && !item; ++d)
        if ((dom[d].is("img") || dom[d].is("table")) && !inside_nested_list(dom, d, c)) owns_media = true;
      if (!item && owns_media) {
        item::Text t;
        t.label = "list_item";
        t.marker = ListMarker{marker, ordered};
        item = add_tree_node(st.tree, *group, st.layer, std::move(t));
      }
      if (item) {
        st.push(*item);
        walk_list_item_content(st, inputs, boxes, c);
        st.pop();
        counter += 1;
        last_item = *item;
        has_last = true;
      } else if (inputs.empty() && boxes.empty()) {
        for (std::uint32_t d = c + 1; d < n.subtree_end; ++d)
          if (dom[d].is_element() && is_list_name(dom[d].name) && !inside_nested_list(dom, d, c))
            walk_html_block(st, d);
      } else {
        walk_list_item_content(st, inputs, boxes, c);
      }
      st.record(first, c);
      continue;
    }
    // A ul or ol placed directly in the list, beside the li elements, is treated as a sublist of
    // the item before it. Without such an item it counts as an interruption.
    if ((n.is("ul") || n.is("ol")) && has_last) {
      st.push(last_item);
      walk_html_children(st, e, std::span<const std::uint32_t>(&c, 1));
      st.pop();
      continue;
    }
    // Anything else interrupts the list.
    bool was_open = open;
    // The group leaves the stack first, so the interrupting content lands beside the list and not
    // in it.
    if (open) st.pop();
    std::optional<NodeIndex> p = st.parent();
    // Comparing the parent's child count, or the root count at the top level, before and after
    // shows whether the content wrote anything there.
    std::size_t before = p ? st.tree.nodes[*p].children.size() : st.tree.roots.size();
    Indices r = walk_html_children(st, e, std::span<const std::uint32_t>(&c, 1));
    out.insert(out.end(), r.begin(), r.end());
    std::size_t after = p ? st.tree.nodes[*p].children.size() : st.tree.roots.size();
    // If nothing was written, the same group goes back on the stack and the list continues
    // unbroken. Otherwise the next li opens a new group, and the last item is forgotten so that a
    // later bare ul is not hung under an item from before the break.
    if (was_open && after == before) {
      st.push(*group);
    } else {
      open = false;
      has_last = false;
    }
  }
  // After an interruption the group is already off the stack; a second pop would take the caller's
  // parent.
  if (open) st.pop();
  return out;
}

}  // namespace vellith::html
