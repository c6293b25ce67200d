// The flat reader's lists: ordered and unordered lists with running numbers, explicit markers,
// interruptions, wrapper lists, task items with check boxes, and description lists.
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/html_flat_walk.h"
#include "vellith/backend/html_text.h"

namespace vellith::html {

namespace {

// Turns HTML lists into flat ListItem nodes whose level, number and starts_new_list flag carry the
// nesting, and task items into check boxes. emit_html_list walks a list's children, hands its
// items to list_item and sends stray content through emit_range. list_item reads the inline text
// first, then appends image placeholders and gathers nested lists and tables, which it emits after
// the item itself. The flags new_list and item_seen belong to emit_html_list, and list_item
// updates them by reference. Description lists take a similar path in emit_description_list.
// Levels grow by one per nesting step and stop at 255.
std::uint8_t deeper(std::uint8_t depth) { return depth == 255 ? depth : static_cast<std::uint8_t>(depth + 1); }

bool has_text_outside_lists(const Dom& dom, std::uint32_t e) {
  for (std::uint32_t k : dom[e].children) {
    const Node& n = dom[k];
    if (n.kind == NodeKind::Text && !trim(n.text).empty()) return true;
    if (n.is_element() && n.name != "ul" && n.name != "ol" && n.name != "dl" && has_text_outside_lists(dom, k))
      return true;
  }
  return false;
}

// True when the list has items, all of them are styled none and none has text of its own outside
// nested lists. Such a list adds no level: an ol inside it is emitted at the wrapper's own depth.
bool is_wrapper_list(const Dom& dom, std::uint32_t list) {
  bool seen = false;
  for (std::uint32_t k : dom[list].children) {
    if (!dom[k].is("li")) continue;
    seen = true;
    auto v = style_value(dom, k, "list-style-type");
    if (!v || !base::iequals_ascii(*v, "none") || has_text_outside_lists(dom, k)) return false;
  }
  return seen;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A quoted `list-style-type` value of the item's style, as written.
std::optional<std::string> list_marker_string(const Dom& dom, std::uint32_t li) {
  const std::string_view* style = dom[li].attr("style");
  if (!style) return std::nullopt;
  std::string_view s = *style;
  // The search runs on a lower-case copy while the value is read from the original, so the marker
  // keeps its case. ASCII lowering does not shift positions, so one index fits both.
  const std::string low = base::ascii_lower(s);
  constexpr std::string_view prop = "list-style-type";
  std::size_t from = 0;
  while (true) {
    std::size_t at = low.find(prop, from);
    if (at == std::string::npos) return std::nullopt;
    from = at + prop.size();
    std::size_t i = from;
    while (i < s.size() && ascii_space(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') continue;
    ++i;
    while (i < s.size() && ascii_space(s[i])) ++i;
    // An unquoted value such as decimal moves the search on to a later declaration. A quoted A) is
    // returned as A), and a blank one ends the search with no marker.
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) continue;
    std::size_t close = s.find(s[i], i + 1);
    if (close == std::string::npos) continue;
    std::string_view marker = trim(std::string_view(s).substr(i + 1, close - i - 1));
    if (marker.empty()) return std::nullopt;
    return std::string(marker);
  }
}

void append_image_placeholder(const Dom& dom, std::string& text, std::uint32_t img,
                              const std::optional<std::string>& caption) {
  // Caption and placeholder go on lines of their own after the text. The placeholder also makes
  // the text non-empty, so an item with just a picture is still emitted.
  text += '\n';
  if (caption) {
    text += *caption;
    text += '\n';
  } else if (const std::string_view* alt = dom[img].attr("alt"); alt && !alt->empty()) {
    text += normalize_inline_text(*alt);
    text += '\n';
  }
  text += "<!-- image -->";
}

bool task_block_name(std::string_view n) {
  static constexpr std::string_view names[] = {"p",      "dl",     "h1",      "h2",      "h3",      "h4",       "h5",
                                               "h6",     "ol",     "ul",      "img",     "pre",     "stamp",    "table",
                                               "figure", "footer", "address", "details", "summary", "signature"};
  for (std::string_view b : names)
    if (b == n) return true;
  return false;
}

}  // namespace

void FlatReader::collect_list_item_inline(std::uint32_t item, InlineStyle style, TextCollector& c) {
  for (std::uint32_t k : dom_[item].children) {
    const Node& n = dom_[k];
    if (n.kind == NodeKind::Text) {
      collector_append_text(c, n.text, style);
      continue;
    }
    if (!n.is_element() || is_hidden_element(dom_, k)) continue;
    std::string_view name = n.name;
    // Left to collect_list_item_blocks, which runs second; reading lists and tables here would put
    // their text out twice.
    if (name == "ul" || name == "ol" || name == "dl" || name == "img" || name == "table") continue;
    if (name == "p" || name == "div" || name == "section" || name == "article" || name == "blockquote") {
      // Spaces on both sides keep the words of neighbouring paragraphs apart.
      c.pending_space = true;
      collect_list_item_inline(k, style, c);
      c.pending_space = true;
    } else if (name == "figure" && selector_img().any_below(dom_, k)) {
      // The figcaption is left out because collect_list_item_blocks adds the figure's caption
      // together with the image placeholder.
      collect_inline_text(k, style, std::nullopt, "figcaption", c);
    } else {
      collect_inline_element(k, style, std::nullopt, c);
    }
  }
}

void FlatReader::collect_list_item_blocks(std::uint32_t item, std::string& text, std::vector<std::uint32_t>& out) {
  for (std::uint32_t k : dom_[item].children) {
    const Node& n = dom_[k];
    if (!n.is_element() || is_hidden_element(dom_, k)) continue;
    std::string_view name = n.name;
    if (name == "p" || name == "div" || name == "section" || name == "blockquote") {
      collect_list_item_blocks(k, text, out);
    } else if (name == "ul" || name == "ol" || name == "dl" || name == "table") {
      out.push_back(k);
    } else if (name == "img") {
      append_image_placeholder(dom_, text, k, std::nullopt);
    } else if (selector_img().any_below(dom_, k)) {
      std::optional<std::string> caption;
      if (name == "figure") caption = figure_caption_text(k);
      bool first = true;
      // The caption goes to the first image alone; further ones fall back to their own alt text.
      for (std::uint32_t img : selector_img().select(dom_, k)) {
        append_image_placeholder(dom_, text, img, first ? caption : std::nullopt);
        first = false;
      }
    }
  }
}

void FlatReader::list_item(std::uint32_t li, bool ordered, Sink& out, std::uint8_t depth, InlineStyle style,
                           std::uint64_t counter, bool explicit_numbering, bool& new_list, bool& item_seen) {
  // A task item: nothing but choice inputs and plain text.
  std::vector<std::uint32_t> inputs = selector_input().select(dom_, li);
  bool task = !inputs.empty();
  for (std::uint32_t in : inputs) {
    const std::string_view* type = dom_[in].attr("type");
    // A missing type gives an empty string, which rules the item out as a task.
    std::string t = type ? base::ascii_lower(*type) : std::string();
    if (t != "checkbox" && t != "radio") task = false;
  }
  if (task)
    for (std::uint32_t k = li; k < dom_[li].subtree_end; ++k) {
      const Node& n = dom_[k];
      if (!n.is_element()) continue;
      if (dom_.has_class(k, "checkbox") || dom_.has_class(k, "checkbox-box") || dom_.has_class(k, "checkbox-input") ||
          (k != li && task_block_name(n.name))) {
        task = false;
        break;
      }
    }
  if (task) {
    // The text of the whole item serves as the label for an input that has none of its own. Two
    // unlabelled inputs thus give two check boxes with the same text.
    std::string text = normalize_inline_text(raw_element_text(dom_, li));
    for (std::uint32_t in : inputs) {
      std::string label = control_label_text(in);
      out.push(node::Checkbox{label.empty() ? text : std::move(label), dom_[in].attr("checked") != nullptr});
    }
    // No list item was emitted, so new_list and item_seen stay as they were, while the caller
    // still moves its counter on.
    return;
  }
  TextCollector c;
  collect_list_item_inline(li, style, c);
  std::string text = join_collected_text(c);
  std::vector<std::uint32_t> nested;
  collect_list_item_blocks(li, text, nested);
  bool has_table = false;
  for (std::uint32_t k : nested) has_table = has_table || dom_[k].is("table");
  // A table gets an item in front of it even when that item has no text.
  if (!text.empty() || has_table) {
    node::ListItem item;
    item.text = std::move(text);
    // A marker from the item's style wins over the number. With a start of 5 and no such marker,
    // the second item gets the marker 6 with a dot.
    if (auto m = list_marker_string(dom_, li)) {
      item.marker = std::move(*m);
    } else if (explicit_numbering) {
      item.marker = fmt::format("{}.", counter);
    }
    item.number = counter;
    item.enumerated = ordered;
    item.starts_new_list = new_list;
    item.level = depth;
    new_list = false;
    item_seen = true;
    out.push(std::move(item));
  }
  // Nested content comes after the item, so that it follows its parent in the flat list. Inner ul
  // and ol go one level deeper, while dl and table keep the item's depth.
  for (std::uint32_t k : nested) {
    std::string_view name = dom_[k].name;
    if (name == "ol") {
      emit_html_list(k, true, out, deeper(depth), style);
    } else if (name == "dl") {
      emit_description_list(k, out, depth, style);
    } else if (name == "table") {
      emit_html_block(k, out, depth, style);
    } else {
      emit_html_list(k, false, out, deeper(depth), style);
    }
  }
}

void FlatReader::emit_html_list(std::uint32_t list, bool ordered, Sink& out, std::uint8_t depth, InlineStyle style) {
  std::uint64_t counter = 1;
  bool explicit_numbering = false;
  if (ordered)
    if (const std::string_view* s = dom_[list].attr("start"))
      if (auto v = parse_list_start(*s)) {
        counter = static_cast<std::uint64_t>(*v);
        explicit_numbering = true;
      }
  bool new_list = depth == 0;
  bool item_seen = false;
  const auto& kids = dom_[list].children;
  std::size_t k = 0;
  while (k < kids.size() && !dom_[kids[k]].is("li")) ++k;
  emit_range(kids, 0, k, out, depth, style);
  if (!ordered && is_wrapper_list(dom_, list)) {
    for (std::size_t i = k; i < kids.size(); ++i) {
      if (!dom_[kids[i]].is("li")) continue;
      for (std::uint32_t ch : dom_[kids[i]].children) {
        if (dom_[ch].is("ul") || dom_[ch].is("ol")) {
          emit_html_list(ch, dom_[ch].is("ol"), out, depth, style);
        } else if (dom_[ch].is("dl")) {
          emit_description_list(ch, out, depth, style);
        }
      }
    }
    return;
  }
  for (std::size_t i = k; i < kids.size(); ++i) {
    const std::uint32_t ch = kids[i];
    const Node& n = dom_[ch];
    if (n.kind == NodeKind::Text && trim(n.text).empty()) continue;
    if (n.kind != NodeKind::Text && !n.is_element()) continue;
    if (n.is("li")) {
      // A hidden item takes no number, whereas a visible item without content still does.
      if (is_hidden_element(dom_, ch)) continue;
      list_item(ch, ordered, out, depth, style, counter, explicit_numbering, new_list, item_seen);
      ++counter;
      continue;
    }
    // A list placed straight inside a list is treated as nested under the item before it. With no
    // item since the start or the last interruption, it goes through the generic path below.
    if ((n.is("ul") || n.is("ol")) && item_seen) {
      emit_html_list(ch, n.is("ol"), out, deeper(depth), style);
      continue;
    }
    // Generic content between items interrupts the list.
    const std::size_t before = out.size();
    emit_range(kids, i, i + 1, out, depth, style);
    // Content that yields no node leaves the list as it was. Otherwise numbering goes on with
    // written markers: after items 1 and 2 and a paragraph, the next ordered item gets the marker
    // 3 with a dot and, at depth 0, starts a new list.
    if (out.size() > before) {
      if (ordered) explicit_numbering = true;
      item_seen = false;
      new_list = depth == 0;
    }
  }
}

void FlatReader::emit_description_list(std::uint32_t dl, Sink& out, std::uint8_t depth, InlineStyle style) {
  bool first_term = true;
  for (std::uint32_t ch : dom_[dl].children) {
    const Node& n = dom_[ch];
    if (!(n.is("dt") || n.is("dd")) || is_hidden_element(dom_, ch)) continue;
    if (n.is("dt")) {
      InlineStyle bold = style;
      bold.bold = 1;
      TextCollector c;
      collect_inline_text(ch, bold, std::nullopt, "dl", c);
      std::string text = join_collected_text(c);
      // An empty term emits nothing and leaves first_term set, so the next term with text can
      // still start the list.
      if (text.empty()) continue;
      node::ListItem item;
      item.text = std::move(text);
      item.number = 1;
      item.starts_new_list = first_term && depth == 0;
      item.level = depth;
      first_term = false;
      out.push(std::move(item));
      for (std::uint32_t k : n.children)
        if (dom_[k].is("ul") || dom_[k].is("ol") || dom_[k].is("dl"))
          emit_description_list(k, out, deeper(depth), style);
      continue;
    }
    TextCollector c;
    // Lists inside the description are held back until its text is out, so the item comes before
    // them. They are emitted even if that text is empty.
    std::vector<std::uint32_t> aside;
    for (std::uint32_t k : n.children) {
      const Node& m = dom_[k];
      if (m.kind == NodeKind::Text) {
        collector_append_text(c, m.text, style);
      } else if (m.is("dl") || m.is("ul") || m.is("ol")) {
        aside.push_back(k);
      } else if (m.is_element()) {
        collect_inline_element(k, style, std::nullopt, c);
      }
    }
    std::string text = join_collected_text(c);
    if (!text.empty()) {
      node::ListItem item;
      item.text = std::move(text);
      item.number = 1;
      // A description sits one level below its term: for a term at level 0 the text gets level 1,
      // and so do the items of an ordinary list inside it.
      item.level = deeper(depth);
      out.push(std::move(item));
    }
    for (std::uint32_t k : aside) {
      if (dom_[k].is("dl")) {
        emit_description_list(k, out, deeper(depth), style);
      } else {
        emit_html_list(k, dom_[k].is("ol"), out, deeper(depth), style);
      }
    }
  }
}

}  // namespace vellith::html
