// The DocLang tree reader. Every element goes to its handler by name; an element without one is
// transparent (its element children are read in its place). Items are added in document order,
// an element's own item before the items of its content.
#include "vellith/backend/doclang_tree/tree.h"

#include <algorithm>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/table_grid.h"

namespace vellith::doclang {

using detail::XmlNodeKind;

namespace {

bool blank(std::string_view s) { return base::trim_unicode_space(s).empty(); }
// Only the four ASCII characters that XML counts as white space. blank() above trims by Unicode
// rules instead, so the two tests can differ: a no-break space is content for this one.
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Both ends move inward while a < b holds, so an empty or all-space input ends with a == b and
// gives an empty string.
std::string trim_xml(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && xml_space(s[a])) ++a;
  while (b > a && xml_space(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Character spans and stored lengths are in code points, not bytes: "é" in UTF-8 takes two bytes
// and counts as 1. Mixing in size() would shift the spans of text outside ASCII.
std::uint64_t char_count(std::string_view s) { return base::utf8::count_code_points(s); }

// Codes 0 to 3 are cast straight to the enum, so its order matters here. Higher codes give Body,
// including 255, which the callers treat as "no layer stated"; a caller that must tell the two
// apart tests for 255 first.
ContentLayer layer_of(std::uint8_t code) { return code <= 3 ? static_cast<ContentLayer>(code) : ContentLayer::Body; }

bool one_of(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// A run of text together with whether its outer spaces must survive. Trimming works from both ends
// of a list of pieces and stops at a verbatim one.
struct Piece {
  std::string text;
  bool verbatim = false;
};

// What one walk over the document shares between the handlers. It refers to the media and the
// document without owning them, and handlers name tree nodes by index, because adding nodes while
// a handler runs could invalidate a reference.
struct State {
  FlatContext& media;
  const XmlDocument& doc;
  std::string_view source;
  ItemTree tree;
  std::unordered_map<std::string, NodeIndex> threads;  // thread id NUL element name -> item
  // page is stamped on provenance at the moment an element is read, so it must only move in
  // document order. pages keeps the highest value reached and starts at 1, so a document without
  // breaks has one page.
  std::uint64_t page = 1, pages = 1;
  // Number of the last track read; it is raised before use, so the first track gets 1.
  std::uint64_t tracks = 0;
  // Character counts of the texts that threads have continued, so that a long thread is not
  // counted again at each continuation.
  std::unordered_map<NodeIndex, std::uint64_t> lengths;

  const detail::XmlNode& node(std::uint32_t i) const { return doc.nodes[i]; }
  bool element(std::uint32_t i) const { return doc.nodes[i].kind == XmlNodeKind::element; }
  bool named(std::uint32_t i, std::string_view n) const { return element(i) && doc.nodes[i].local == n; }
  // Points into the document, so nothing is copied; null means the attribute is absent, which is
  // not the same as present and empty.
  const detail::XmlAttrValue* attr(std::uint32_t i, std::string_view n) const {
    const detail::XmlAttr* a = doc.nodes[i].attr(n);
    return a ? &a->value : nullptr;
  }
  bool attr_is(std::uint32_t i, std::string_view n, std::string_view v) const {
    const detail::XmlAttrValue* a = attr(i, n);
    return a && *a == v;
  }
};

void dispatch(State& st, std::uint32_t node, std::optional<NodeIndex> parent);
void read_child_elements(State& st, std::uint32_t node, std::optional<NodeIndex> parent);
NodeIndex read_inline_group(State& st, std::uint32_t e, std::optional<NodeIndex> parent, const Nodes& run);
std::vector<NodeIndex> collect_caption_items(State& st, std::uint32_t e);

// ---- text pieces

void collect_text_pieces(const State& st, std::uint32_t e, std::vector<Piece>& out) {
  // Only text directly inside "content" is verbatim. The flag is worked out again for each nested
  // element, so text in a "bold" inside "content" is an ordinary piece and can be trimmed at the
  // ends.
  const bool verbatim = st.named(e, "content");
  for (std::uint32_t c : st.doc.children(e)) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element) {
      // Metadata is skipped with its whole subtree, so a caption or label within the element
      // cannot leak into its text.
      if (is_doclang_meta_name(n.local)) continue;
      if (n.local == "br")
        out.push_back({"\n", false});
      else
        collect_text_pieces(st, c, out);
    } else if (n.kind == XmlNodeKind::text) {
      out.push_back({n.text, verbatim});
    }
  }
}

std::vector<Piece> text_pieces(const State& st, std::uint32_t e) {
  std::vector<Piece> out;
  collect_text_pieces(st, e, out);
  return out;
}

std::string join_text_pieces(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) out += p.text;
  return out;
}

// Trims the joined text but not the inside of "content". For the pieces "  ", " a" and a verbatim
// " b ", the front loop drops the first and shortens the second to "a", the back loop stops at
// once at the verbatim piece, and the result is "a b ".
std::string doclang_element_text(const State& st, std::uint32_t e) {
  std::vector<Piece> pieces = text_pieces(st, e);
  std::size_t front = 0;
  while (front < pieces.size() && !pieces[front].verbatim) {
    std::string_view t = base::trim_unicode_space_start(pieces[front].text);
    pieces[front].text = std::string(t);
    // A piece that still has text ends the trimming; one that was all space is passed over and its
    // neighbour is trimmed next.
    if (!t.empty()) break;
    ++front;
  }
  std::size_t back = pieces.size();
  // The limit is front, not 0, so when the front loop has used up the whole list this loop does
  // not run and the result is empty.
  while (back > front && !pieces[back - 1].verbatim) {
    std::string_view t = base::trim_unicode_space_end(pieces[back - 1].text);
    pieces[back - 1].text = std::string(t);
    if (!t.empty()) break;
    --back;
  }
  std::string out;
  for (std::size_t i = front; i < back; ++i) out += pieces[i].text;
  return out;
}

// The element's text when it is one single run, through the inline wrappers.
std::optional<std::string> single_text_piece(const State& st, std::uint32_t e) {
  // No value is returned both when there is no text and when there is more than one run. Callers
  // that need to know which it was also ask has_no_content or look at the element's text.
  std::optional<std::string> candidate;
  const bool keep_space = st.named(e, "content");
  for (std::uint32_t c : st.doc.children(e)) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element) {
      if (is_doclang_meta_name(n.local)) continue;
      if (one_of(n.local, {"br", "rtl", "bold", "italic", "content", "underline", "subscript", "superscript",
                           "handwriting", "strikethrough"})) {
        std::optional<std::string> inner = single_text_piece(st, c);
        // A wrapper with exactly one run takes the place of the candidate. "a" followed by "br" is
        // still single, since "br" holds no text, but "a", "br", "b" is not, because "b" finds the
        // candidate taken.
        if (inner && !inner->empty()) {
          if (candidate) return std::nullopt;
          candidate = std::move(inner);
        } else if (!blank(doclang_element_text(st, c))) {
          return std::nullopt;
        }
        continue;
      }
      return std::nullopt;
    }
    if (n.kind != XmlNodeKind::text) continue;
    // One text node may yield several pieces, so a lone text node can fail the test too.
    for (std::string& piece : text_node_pieces(st.doc, st.source, c)) {
      if (blank(piece)) continue;
      if (candidate) return std::nullopt;
      candidate = keep_space ? std::move(piece) : std::string(base::trim_unicode_space(piece));
    }
  }
  return candidate;
}

// Adds one element's format to those already gathered. Bold and the like add up, but script has
// one slot, so the name applied last wins. A name not listed leaves f as it was.
TextFormatting apply_format_element(TextFormatting f, std::string_view name) {
  if (name == "bold") f.bold = true;
  if (name == "italic") f.italic = true;
  if (name == "underline") f.underline = true;
  if (name == "strikethrough") f.strikethrough = true;
  if (name == "subscript") f.script = ScriptPosition::Sub;
  if (name == "superscript") f.script = ScriptPosition::Super;
  return f;
}

struct Formatted {
  std::string text;
  std::optional<TextFormatting> formatting;
};

// Peels wrappers while the element holds one wrapper and nothing else, then adds their formats
// from the inside out. "bold" around "italic" around "x" gives "x" with both set; with "subscript"
// around "superscript" the outer one is applied last and wins.
Formatted formatted_text(const State& st, std::uint32_t e, bool trim) {
  Nodes content = non_meta_element_children(st.doc, e);
  // Any non-empty text beside the wrapper stops the peeling, even white space, since the format
  // would otherwise spread over text that lies outside the wrapper.
  bool text_child = false;
  for (std::uint32_t c : st.doc.children(e))
    if (st.node(c).kind == XmlNodeKind::text && !st.node(c).text.empty()) text_child = true;
  if (content.size() == 1 && !text_child &&
      one_of(st.node(content[0]).local,
             {"rtl", "bold", "italic", "underline", "subscript", "superscript", "strikethrough"})) {
    Formatted inner = formatted_text(st, content[0], trim);
    inner.formatting = apply_format_element(inner.formatting.value_or(TextFormatting{}), st.node(content[0]).local);
    return inner;
  }
  // Formatting is left without a value here, which tells plain text apart from text whose wrappers
  // were peeled.
  return {trim ? doclang_element_text(st, e) : join_text_pieces(text_pieces(st, e)), std::nullopt};
}

// An element other than metadata counts as content even when it is empty itself, so only metadata
// and blank text leave a true result.
bool has_no_content(const State& st, std::uint32_t e) {
  for (std::uint32_t c : st.doc.children(e)) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element && !is_doclang_meta_name(n.local)) return false;
    if (n.kind == XmlNodeKind::text)
      for (const std::string& p : text_node_pieces(st.doc, st.source, c))
        if (!blank(p)) return false;
  }
  return true;
}

// Looks only at the given nodes, not below them. It decides whether a list item or table cell is
// read as a line of runs or as separate blocks.
bool has_inline_content(const State& st, const Nodes& nodes) {
  for (std::uint32_t c : nodes) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element &&
        one_of(n.local, {"br", "rtl", "bold", "italic", "content", "checkbox", "underline", "subscript", "superscript",
                         "handwriting", "strikethrough"}))
      return true;
    if (n.kind == XmlNodeKind::text && !trim_xml(n.text).empty()) return true;
  }
  return false;
}

bool has_handwriting_marker(const State& st, const Nodes& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [&](std::uint32_t c) { return st.named(c, "handwriting"); });
}

bool all_pictures_or_lists(const State& st, const Nodes& nodes) {
  return std::all_of(nodes.begin(), nodes.end(),
                     [&](std::uint32_t c) { return st.named(c, "picture") || st.named(c, "list"); });
}

// ---- items and provenance

item::Text labelled_text(std::string label, std::string text, std::optional<TextFormatting> f,
                         std::optional<std::string> link) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.formatting = f;
  t.hyperlink = std::move(link);
  return t;
}

std::vector<ProvenanceItem> element_provenance(const State& st, std::uint32_t e) {
  // Uses the locations in the element's metadata head only, and the page current at the time of
  // the call. Call it before reading content, because a page_break inside that content moves
  // st.page on.
  return provenance_from_locations(st.doc, st.page, split_metadata_children(st.doc, e).head);
}

// Adds the item with the first box only, its span set to cover the whole text. chars must be the
// code point count of the text in item, and the caller works it out beforehand because item
// arrives already moved.
NodeIndex add_with_provenance(State& st, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item,
                              const std::vector<ProvenanceItem>& prov, std::uint64_t chars) {
  if (prov.empty()) return add_tree_node(st.tree, parent, layer, std::move(item));
  ProvenanceItem first = prov.front();
  first.charspan_start = 0;
  first.charspan_end = chars;
  return add_tree_node_with_prov(st.tree, parent, layer, std::move(item), first);
}

// Continues a thread: the text joins the end of an existing item with no separator. With 5
// characters there and 3 added, the new boxes get the span 5 to 8 and the stored length becomes 8.
void append_to_text_item(State& st, NodeIndex index, std::string_view text, const std::vector<ProvenanceItem>& prov) {
  TreeNode& node = st.tree.nodes[index];
  std::string* target = nullptr;
  if (auto* t = std::get_if<item::Text>(&node.item)) target = &t->text;
  if (auto* c = std::get_if<item::Code>(&node.item)) target = &c->text;
  // Only Text and Code hold a string to extend; for another kind nothing changes, provenance
  // included.
  if (!target) return;
  auto known = st.lengths.find(index);
  // The existing text is counted only on the first continuation, and this must come before the
  // append, or the added part would be counted twice.
  const std::uint64_t before = known != st.lengths.end() ? known->second : char_count(*target);
  const std::uint64_t added = char_count(text);
  target->append(text);
  st.lengths[index] = before + added;
  for (ProvenanceItem p : prov) {
    p.charspan_start = before;
    p.charspan_end = before + added;
    // An item made without a location takes its first later box as the main provenance; further
    // ones go to the extra list in reading order.
    if (!node.provenance)
      node.provenance = p;
    else
      node.extra_provenance.push_back(p);
  }
}

// The element name is part of the key, so a "text" and a "code" with the same thread id are
// separate threads. The NUL is added as a char, since as a string literal it would end at once and
// add nothing.
std::optional<std::string> thread_key(const State& st, std::uint32_t e) {
  std::optional<std::string> id = metadata_thread_id(st.doc, e);
  if (!id) return std::nullopt;
  return *id + '\0' + st.node(e).local;
}

std::optional<NodeIndex> lookup_thread_item(const State& st, std::uint32_t e) {
  std::optional<std::string> key = thread_key(st, e);
  if (!key) return std::nullopt;
  auto it = st.threads.find(*key);
  if (it == st.threads.end()) return std::nullopt;
  return it->second;
}

void register_thread_item(State& st, std::uint32_t e, NodeIndex index) {
  // Does nothing for an element without a thread id. Registering a key again makes it point to the
  // newer item.
  if (std::optional<std::string> key = thread_key(st, e)) st.threads[*key] = index;
}

// Overwrites the layer of the item and of its descendants, including those that had set one
// themselves. It uses its own stack, so deep nesting does not deepen the call stack.
void set_subtree_layer(State& st, NodeIndex index, ContentLayer layer) {
  std::vector<NodeIndex> todo{index};
  while (!todo.empty()) {
    NodeIndex i = todo.back();
    todo.pop_back();
    if (i >= st.tree.nodes.size()) continue;
    st.tree.nodes[i].content_layer = layer;
    for (NodeIndex c : st.tree.nodes[i].children) todo.push_back(c);
  }
}

// Captions and footnotes are made before or beside their object; they belong under it, so that
// the body does not hold them a second time ahead of the object that lists them.
// They were made moments ago, so they are looked for from the end of the roots.
void adopt(State& st, NodeIndex owner, const std::vector<NodeIndex>& items) {
  auto& roots = st.tree.roots;
  for (NodeIndex i : items) {
    // Moves only items that are still roots. An item that already has a parent stays there, so
    // adopting the same list twice does not list a child twice.
    if (i >= st.tree.nodes.size() || i == owner || st.tree.nodes[i].parent) continue;
    auto at = std::find(roots.rbegin(), roots.rend(), i);
    if (at == roots.rend()) continue;
    // erase needs a forward iterator, and base() of a reverse one points one element further on.
    // With roots 4, 7, 9 and at on 7, at.base() is 9 and next(at).base() is 7.
    roots.erase(std::next(at).base());
    st.tree.nodes[i].parent = owner;
    st.tree.nodes[owner].children.push_back(i);
  }
}

// Tells read_text_element that its text is one run in a line, in which case the spaces at its ends
// are kept. No parent, or an index outside the tree, counts as not inline.
bool is_inline_group(const State& st, std::optional<NodeIndex> parent) {
  if (!parent || *parent >= st.tree.nodes.size()) return false;
  const auto* g = std::get_if<item::Group>(&st.tree.nodes[*parent].item);
  return g && g->label == "inline";
}

// Used when an element has several runs: it makes an item with the label and an empty text, and
// puts the runs below it in an inline group. The span is 0 to 0 because the item itself has no
// characters.
NodeIndex add_labelled_inline_item(State& st, std::uint32_t e, std::optional<NodeIndex> parent,
                                   const std::string& label) {
  MetadataSplit split = split_metadata_children(st.doc, e);
  std::vector<ProvenanceItem> prov = provenance_from_locations(st.doc, st.page, split.head);
  std::uint8_t layer = metadata_content_layer(st.doc, split.head);
  NodeIndex item = add_with_provenance(st, parent, layer_of(layer), labelled_text(label, {}, {}, {}), prov, 0);
  read_inline_group(st, e, item, split.content);
  // Done last, because the group and its runs are created with layers of their own and only now
  // exist to be changed. 255 leaves them as they are.
  if (layer != 255) set_subtree_layer(st, item, layer_of(layer));
  return item;
}

// ---- text-like elements

std::string collapse_xml_space(std::string_view s) {
  std::string out;
  // Each run of XML white space becomes one space, also at the ends: " a \n b " gives " a b ". The
  // ends are left for the caller, which knows whether a neighbour needs that space.
  bool gap = false;
  for (char c : s) {
    if (xml_space(c)) {
      if (!gap) out += ' ';
      gap = true;
    } else {
      out += c;
      gap = false;
    }
  }
  return out;
}

// Reads a run of nodes as one line below a new "inline" group, first into entries and then into
// items. The two steps are needed because trimming and checkboxes depend on the neighbours. An
// empty run means all children of e, so a caller with truly nothing to read must not pass one.
NodeIndex read_inline_group(State& st, std::uint32_t e, std::optional<NodeIndex> parent, const Nodes& run) {
  NodeIndex group = add_tree_node(st.tree, parent, ContentLayer::Body, item::Group{"inline", "group"});
  const Nodes nodes = run.empty() ? st.doc.children(e) : run;
  struct Entry {
    bool text = false;
    std::string value;
    // For text this is the parent element, from which the hyperlink is inherited.
    std::uint32_t node = 0;  // the element, or the text's element
  };
  std::vector<Entry> entries;
  for (std::uint32_t c : nodes) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element) {
      if (n.local == "layer" || n.local == "location") continue;  // they make nothing
      entries.push_back({false, {}, c});
    } else if (n.kind == XmlNodeKind::text) {
      std::string joined;
      // The pieces are joined before the spaces are collapsed, so white space that falls on both
      // sides of a join still becomes one space.
      for (const std::string& p : text_node_pieces(st.doc, st.source, c)) joined += p;
      std::string text = collapse_xml_space(joined);
      if (!text.empty()) entries.push_back({true, std::move(text), static_cast<std::uint32_t>(n.parent)});
    }
  }
  // Blank text is dropped only at the two ends of the line. Between two runs it stays as an entry
  // of its own, since it is the space that separates them.
  auto is_blank_text = [](const Entry& en) { return en.text && blank(en.value); };
  std::size_t a = 0, b = entries.size();
  while (a < b && is_blank_text(entries[a])) ++a;
  while (b > a && is_blank_text(entries[b - 1])) --b;
  // After the blank ends are gone, the outer sides of the first and last text are trimmed. An
  // element at either end is left alone, as its own handler deals with its text.
  if (a < b && entries[a].text) entries[a].value = std::string(base::trim_unicode_space_start(entries[a].value));
  if (a < b && entries[b - 1].text)
    entries[b - 1].value = std::string(base::trim_unicode_space_end(entries[b - 1].value));
  for (std::size_t i = a; i < b; ++i) {
    Entry& en = entries[i];
    if (en.text) {
      add_tree_node(st.tree, group, ContentLayer::Body,
                    labelled_text("text", en.value, {}, inherited_hyperlink(st.doc, en.node)));
    } else if (st.named(en.node, "checkbox")) {
      // A checkbox takes the text or "content" right after it as its label. Moving i forward keeps
      // that entry from being added again as a run; en still refers to the checkbox itself.
      std::string text;
      if (i + 1 < b && entries[i + 1].text) {
        text = entries[++i].value;
      } else if (i + 1 < b && st.named(entries[i + 1].node, "content")) {
        text = join_text_pieces(text_pieces(st, entries[++i].node));
      }
      const bool selected = st.attr_is(en.node, "class", "selected");
      add_tree_node(st.tree, group, ContentLayer::Body,
                    labelled_text(selected ? "checkbox_selected" : "checkbox_unselected", text, {}, {}));
    } else {
      dispatch(st, en.node, group);
    }
  }
  return group;
}

// Recognises an element that is just a checkbox with at most one label. An empty string means a
// box without a label, no value means another shape; box may be set even then, so it is to be used
// only together with a result.
std::optional<std::string> checkbox_text(const State& st, std::uint32_t e, std::optional<std::uint32_t>& box) {
  Nodes kept;
  for (std::uint32_t c : split_metadata_children(st.doc, e).content) {
    const auto& n = st.node(c);
    if (n.kind == XmlNodeKind::element || (n.kind == XmlNodeKind::text && !n.text.empty())) kept.push_back(c);
  }
  if (kept.empty() || !st.named(kept[0], "checkbox")) return std::nullopt;
  box = kept[0];
  if (kept.size() == 1) return std::string();
  if (kept.size() > 2) return std::nullopt;
  if (st.node(kept[1]).kind == XmlNodeKind::text) return st.node(kept[1]).text;
  if (st.named(kept[1], "content")) return join_text_pieces(text_pieces(st, kept[1]));
  return std::nullopt;
}

// Handles the text-like elements in this order: split mixed content into an inline group, continue
// a thread, or add one new item. The order matters, since a continued thread must not also make an
// item.
void read_text_element(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  const std::string& name = st.node(e).local;
  Nodes content = non_meta_element_children(st.doc, e);
  std::optional<std::string> single = single_text_piece(st, e);
  std::optional<std::string> thread = metadata_thread_id(st.doc, e);
  // An element with nothing in it still becomes an empty item, but not when it has a thread id;
  // then the empty text is treated below as a continuation.
  const bool empty = !single && !thread && has_no_content(st, e);
  std::optional<std::uint32_t> box;
  std::optional<std::string> box_text = name == "text" ? checkbox_text(st, e, box) : std::nullopt;

  // Code stays one code item whatever its lines are made of ("br" between them, or wrappers).
  if (!(box_text || empty || name == "code" || (content.size() <= 1 && (single || thread)))) {
    // Reached when the content has several runs or blocks and cannot be one string. These names
    // keep their label on an item above the group; a "text" does so only if it has a location,
    // because the group itself carries no provenance.
    if (one_of(name, {"page_header", "page_footer", "footnote", "caption"})) {
      add_labelled_inline_item(st, e, parent, name);
    } else if (name == "text" && !element_provenance(st, e).empty()) {
      add_labelled_inline_item(st, e, parent, "text");
    } else {
      // The empty run asks for all children of e. The layer is applied afterwards to the group and
      // what was made below it.
      NodeIndex group = read_inline_group(st, e, parent, {});
      std::uint8_t layer = element_content_layer(st.doc, e);
      if (layer != 255) set_subtree_layer(st, group, layer_of(layer));
    }
    return;
  }

  std::vector<ProvenanceItem> prov = element_provenance(st, e);
  const std::uint8_t layer = element_content_layer(st.doc, e);
  // Inside an inline group the outer spaces separate this run from its neighbours; trimming "bold
  // " before "word" would glue the two together.
  const bool trim = !is_inline_group(st, parent);
  Formatted ft = box_text ? Formatted{*box_text, std::nullopt} : formatted_text(st, e, trim);

  // The element has content or a thread id but gives no text. No item is made; if its thread is
  // known, the location is still recorded, with a span of no characters at the end of the text.
  if (!empty && !box_text && ft.text.empty()) {
    if (auto found = lookup_thread_item(st, e); found && !prov.empty()) append_to_text_item(st, *found, "", prov);
    return;
  }
  if (auto found = lookup_thread_item(st, e)) {
    // A thread continues into a Text or, for "code", a Code item. If the registered item is of
    // another kind, the element goes on to make a new one. Code text is read separately because
    // ft.text may have been trimmed, which would lose indentation.
    const NodeItem& it = st.tree.nodes[*found].item;
    if (std::holds_alternative<item::Text>(it)) {
      append_to_text_item(st, *found, name == "code" ? code_text_and_language(st.doc, e).text : ft.text, prov);
      return;
    }
    if (std::holds_alternative<item::Code>(it) && name == "code") {
      append_to_text_item(st, *found, code_text_and_language(st.doc, e).text, prov);
      return;
    }
  }

  if (name == "code") {
    CodeText code = code_text_and_language(st.doc, e);
    // Blank code makes no item, and its captions are not collected either.
    if (blank(code.text)) return;
    item::Code c;
    c.text = code.text;
    c.language = code.language;
    c.hyperlink = inherited_hyperlink(st.doc, e);
    // Counted before the item is moved into the call. The formula and text branches below do the
    // same, as the order in which arguments are evaluated is not fixed.
    const std::uint64_t chars = char_count(c.text);
    NodeIndex index = add_with_provenance(st, parent, layer_of(layer), std::move(c), prov, chars);
    register_thread_item(st, e, index);
    std::vector<NodeIndex> captions = collect_caption_items(st, e);
    adopt(st, index, captions);
    // The item is fetched by index only now, after the captions have added nodes of their own to
    // the tree.
    if (auto* made = std::get_if<item::Code>(&st.tree.nodes[index].item)) made->captions = std::move(captions);
    return;
  }
  if (name == "ldiv") return;
  if (name == "formula") {
    const std::uint64_t chars = char_count(ft.text);
    NodeIndex index = add_with_provenance(
        st, parent, ContentLayer::Body,
        labelled_text("formula", std::move(ft.text), ft.formatting, inherited_hyperlink(st.doc, e)), prov, chars);
    register_thread_item(st, e, index);
    return;
  }
  std::string label = "text";
  std::optional<TextFormatting> f = ft.formatting;
  // formatted_text covers the wrappers inside the element, not the element itself, so a "bold"
  // that arrives here adds its own format on top.
  if (one_of(name, {"bold", "italic", "underline", "subscript", "superscript", "strikethrough"})) {
    f = apply_format_element(f.value_or(TextFormatting{}), name);
  } else if (one_of(name, {"caption", "footnote", "page_header", "page_footer"})) {
    label = name;
  }
  // A checkbox label replaces the one chosen above; a handwriting marker matters only when there
  // is no checkbox.
  if (box_text)
    label = box && st.attr_is(*box, "class", "selected") ? "checkbox_selected" : "checkbox_unselected";
  else if (name == "text" && has_handwriting_marker(st, content))
    label = "handwritten_text";
  const std::uint64_t chars = char_count(ft.text);
  NodeIndex index = add_with_provenance(
      st, parent, layer_of(layer),
      labelled_text(std::move(label), std::move(ft.text), f, inherited_hyperlink(st.doc, e)), prov, chars);
  register_thread_item(st, e, index);
}

// ---- headings, captions, footnotes, forms

std::optional<std::int64_t> signed_decimal(std::string_view s) {
  // Accepts an optional sign and decimal digits, nothing else. An empty string, a lone sign, inner
  // spaces or a number outside 64 bits give no value rather than a clipped one.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v itself cannot overflow. For a positive number ending in 8,
    // (limit - 8) / 10 is 922337203685477579, so 922337203685477580 followed by 8 is refused,
    // while followed by 7 it is accepted.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The lowest value has no positive counterpart in int64_t, so it is returned directly instead of
  // being negated.
  if (negative) return v == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

bool holds_href(const State& st, std::uint32_t e) {
  // Nodes lie in document order and subtree_end is one past the last descendant, so a plain scan
  // covers the whole subtree without recursion.
  for (std::uint32_t i = e + 1; i < st.node(e).subtree_end; ++i)
    if (st.named(i, "href")) return true;
  return false;
}

// Makes a title or a section header. Level 1 or less, or a level that cannot be read, gives a
// title; level 2 gives a section header of level 1, level 3 one of level 2.
void read_heading(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  std::int64_t level = 1;
  if (const detail::XmlAttrValue* a = st.attr(e, "level"))
    level = signed_decimal(base::trim_unicode_space(*a)).value_or(1);
  std::vector<ProvenanceItem> prov = element_provenance(st, e);
  const std::uint8_t layer = element_content_layer(st.doc, e);
  std::string text = doclang_element_text(st, e);
  if (text.empty()) {
    // With no text, only a heading that is really empty and has no thread id goes on to make an
    // item. One that holds elements without text is dropped.
    if (metadata_thread_id(st.doc, e)) return;
    if (!has_no_content(st, e)) return;
  }
  MetadataSplit split = split_metadata_children(st.doc, e);
  // When a heading has several runs and a link among them, one hyperlink on the item would not fit
  // them all. Its text is then left empty and the runs go below it as an inline group, each with
  // its own link.
  bool link_mode = false;
  if (!single_text_piece(st, e))
    for (std::uint32_t c : split.content)
      if (st.element(c) && (st.named(c, "href") || holds_href(st, c))) link_mode = true;
  // The thread is checked before anything is added, and a continuation gets the full text whether
  // or not it holds links.
  if (auto found = lookup_thread_item(st, e)) {
    append_to_text_item(st, *found, text, prov);
    return;
  }
  item::Text t;
  if (level > 1) {
    t.label = "section_header";
    // The level is stored in 8 bits; without the clamp at 255 a large value would wrap round to a
    // small one.
    t.level = static_cast<std::uint8_t>(std::min<std::int64_t>(level - 1, 255));
  } else {
    t.label = "title";
  }
  if (!link_mode) {
    t.text = text;
    t.hyperlink = inherited_hyperlink(st.doc, e);
  }
  // This is 0 in link mode, matching the empty text of the item.
  const std::uint64_t chars = char_count(t.text);
  NodeIndex index = add_with_provenance(st, parent, layer_of(layer), std::move(t), prov, chars);
  register_thread_item(st, e, index);
  if (link_mode) read_inline_group(st, e, index, split.content);
}

// A caption from one "caption" element; none when its text is empty.
std::optional<NodeIndex> caption_item_from_element(State& st, std::uint32_t e) {
  std::string text = doclang_element_text(st, e);
  if (text.empty()) return std::nullopt;
  if (!single_text_piece(st, e)) return add_labelled_inline_item(st, e, std::nullopt, "caption");
  std::vector<ProvenanceItem> prov = element_provenance(st, e);
  // text is copied into the item and not moved, because the same call also counts it and the
  // arguments may be evaluated in either order.
  return add_with_provenance(st, std::nullopt, layer_of(element_content_layer(st.doc, e)),
                             labelled_text("caption", text, {}, inherited_hyperlink(st.doc, e)), prov,
                             char_count(text));
}

// The items are made without a parent and so start out as roots. The caller must pass them to
// adopt once its own object exists, or they stay in the body as separate items.
std::vector<NodeIndex> collect_caption_items(State& st, std::uint32_t e) {
  std::vector<NodeIndex> out;
  for (std::uint32_t c : st.doc.child_elements(e))
    if (st.node(c).local == "caption")
      if (std::optional<NodeIndex> made = caption_item_from_element(st, c)) out.push_back(*made);
  return out;
}

// Both lists hold roots that still wait for adopt, like the result of collect_caption_items.
struct Notes {
  std::vector<NodeIndex> captions, footnotes;
};

// The "text" and "footnote" children of a floating group, as its captions and footnotes.
Notes collect_sibling_captions_footnotes(State& st, std::uint32_t group) {
  Notes out;
  for (std::uint32_t c : st.doc.child_elements(group)) {
    const std::string& name = st.node(c).local;
    // "caption" children are passed over here, since collect_caption_items reads them; taking them
    // in both places would make each one twice.
    if (name != "text" && name != "footnote") continue;
    const std::string label = name == "text" ? "caption" : "footnote";
    std::optional<NodeIndex> made;
    // A note with block elements cannot be one string: it becomes an empty labelled item, and its
    // element children are dispatched below it.
    if (!block_element_children(st.doc, c).empty()) {
      std::vector<ProvenanceItem> prov = element_provenance(st, c);
      made = add_with_provenance(st, std::nullopt, layer_of(element_content_layer(st.doc, c)),
                                 labelled_text(label, {}, {}, {}), prov, 0);
      for (std::uint32_t k : split_metadata_children(st.doc, c).content)
        if (st.element(k)) dispatch(st, k, made);
    } else {
      std::string text = doclang_element_text(st, c);
      // An empty note makes no item, so the lists never name a caption without content on this
      // branch.
      if (text.empty()) continue;
      std::vector<ProvenanceItem> prov = element_provenance(st, c);
      made = add_tree_node_with_prov(st.tree, std::nullopt, ContentLayer::Body,
                                     labelled_text(label, std::move(text), {}, {}),
                                     prov.empty() ? std::nullopt : std::optional<ProvenanceItem>(prov.front()));
    }
    (name == "text" ? out.captions : out.footnotes).push_back(*made);
  }
  return out;
}

void read_floating_code(State& st, std::uint32_t group, std::uint32_t code, std::optional<NodeIndex> parent) {
  Notes notes = collect_sibling_captions_footnotes(st, group);
  // read_text_element returns no index, so the code item is found as the first Code among the
  // nodes added after this point. The notes are made earlier and therefore lie before the mark.
  const std::size_t before = st.tree.nodes.size();
  read_text_element(st, code, parent);
  for (std::size_t i = before; i < st.tree.nodes.size(); ++i)
    if (auto* c = std::get_if<item::Code>(&st.tree.nodes[i].item)) {
      // Captions found inside the code element are already in the list and stay ahead of those
      // from the group.
      c->captions.insert(c->captions.end(), notes.captions.begin(), notes.captions.end());
      auto& f = st.tree.nodes[i].footnotes;
      f.insert(f.end(), notes.footnotes.begin(), notes.footnotes.end());
      adopt(st, static_cast<NodeIndex>(i), notes.captions);
      adopt(st, static_cast<NodeIndex>(i), notes.footnotes);
      return;
    }
}

void read_field_region(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  std::vector<ProvenanceItem> prov = element_provenance(st, e);
  item::FieldRegion region;
  for (std::uint32_t c : st.doc.child_elements(e)) {
    // Only direct "field_item" children count. A missing "key" or "value" leaves that part of the
    // field at its default, and kind is set only when there is a value.
    if (st.node(c).local != "field_item") continue;
    FieldItem f;
    if (auto key = child_element_named(st.doc, c, "key")) f.key = formatted_text(st, *key, true).text;
    if (auto value = child_element_named(st.doc, c, "value")) {
      f.value = formatted_text(st, *value, true).text;
      f.kind = st.attr_is(*value, "class", "fillable") ? "fillable" : "read_only";
    }
    region.fields.push_back(std::move(f));
  }
  add_tree_node_with_prov(st.tree, parent, ContentLayer::Body, std::move(region),
                          prov.empty() ? std::nullopt : std::optional<ProvenanceItem>(prov.front()));
}

// ---- lists

void read_tree_list(State& st, std::uint32_t list, std::optional<NodeIndex> parent) {
  const bool enumerated = st.attr_is(list, "class", "ordered");
  NodeIndex group = add_tree_node(st.tree, parent, ContentLayer::Body, item::Group{"list", "group"});
  const Nodes children = st.doc.children(list);
  // Each ldiv opens a list item that runs to the next ldiv or the end. With dividers at 0 and 2
  // among 4 children, the first segment is child 1 and the second is child 3. Nodes ahead of the
  // first divider fall in no segment.
  const std::vector<std::size_t> dividers = ldiv_positions(st.doc, children, 0, children.size());
  for (std::size_t k = 0; k < dividers.size(); ++k) {
    const std::uint32_t ldiv = children[dividers[k]];
    const std::size_t end = k + 1 < dividers.size() ? dividers[k + 1] : children.size();
    const Nodes segment(children.begin() + static_cast<std::ptrdiff_t>(dividers[k] + 1),
                        children.begin() + static_cast<std::ptrdiff_t>(end));
    ListMarker marker;
    marker.enumerated = enumerated;
    if (auto m = child_element_named(st.doc, ldiv, "marker"))
      marker.marker = std::string(base::trim_unicode_space(doclang_element_text(st, *m)));
    // Adds an item to the list group with this divider's marker and returns its index, so that
    // nested content can be put below it.
    auto add_item = [&](std::string text, const std::vector<ProvenanceItem>& prov) {
      item::Text t = labelled_text("list_item", std::move(text), {}, {});
      t.marker = marker;
      const std::uint64_t chars = char_count(t.text);
      return add_with_provenance(st, group, ContentLayer::Body, std::move(t), prov, chars);
    };
    // A divider with nothing after it still gives an item, so an empty bullet is not lost.
    if (segment.empty()) {
      add_item({}, {});
      continue;
    }
    // A segment is read as a line when it holds visible text or inline elements directly, and also
    // when one of the names below or a metadata element stands in it. Otherwise it is made of
    // blocks.
    bool as_inline = has_inline_content(st, segment);
    for (std::uint32_t c : segment)
      if (st.element(c) &&
          (is_doclang_meta_name(st.node(c).local) ||
           one_of(st.node(c).local,
                  {"br",       "nl",        "rtl",       "key",        "bold",        "ldiv",        "fcel",
                   "ecel",     "ched",      "rhed",      "corn",       "srow",        "lcel",        "ucel",
                   "xcel",     "head",      "value",     "italic",     "marker",      "content",     "doclang",
                   "checkbox", "underline", "subscript", "page_break", "superscript", "handwriting", "strikethrough"})))
        as_inline = true;
    if (as_inline) {
      std::vector<ProvenanceItem> prov = provenance_from_locations(st.doc, st.page, segment);
      Nodes kept;
      // Blank text and metadata are dropped only until the first real node. Later blank text is
      // kept, as it may separate two runs.
      bool leading = true;
      for (std::uint32_t c : segment) {
        const auto& n = st.node(c);
        if (leading && ((n.kind == XmlNodeKind::text && blank(n.text)) ||
                        (n.kind == XmlNodeKind::element && is_doclang_meta_name(n.local))))
          continue;
        leading = false;
        kept.push_back(c);
      }
      // Gathers the text at the start of the item, up to the first node that is neither text nor
      // "content"; r then marks where the rest begins.
      std::string lead;
      std::size_t r = 0;
      for (; r < kept.size(); ++r) {
        if (st.node(kept[r]).kind == XmlNodeKind::text)
          lead += st.node(kept[r]).text;
        else if (st.named(kept[r], "content"))
          lead += doclang_element_text(st, kept[r]);
        else
          break;
      }
      const Nodes rest(kept.begin() + static_cast<std::ptrdiff_t>(r), kept.end());
      const Nodes rest_nonblank = significant_child_nodes(st.doc, rest);
      Nodes rest_elements;
      for (std::uint32_t c : rest_nonblank)
        if (st.element(c)) rest_elements.push_back(c);
      // Text followed only by pictures or lists is the usual nested item: the text goes on the
      // item itself and the others become its children, with no inline group between.
      if (!lead.empty() && !rest_elements.empty() && all_pictures_or_lists(st, rest_elements)) {
        NodeIndex li = add_item(lead, prov);
        for (std::uint32_t c : rest_elements) dispatch(st, c, li);
        continue;
      }
      if (!lead.empty() && rest_nonblank.empty()) {
        add_item(lead, prov);
        continue;
      }
      // Reached with an empty lead, for instance when the item is one empty "content" element. It
      // then becomes an item with empty text instead of an item over an inline group. The loop
      // goes over the whole of kept, so text after a node that ended the lead is included.
      bool only_content = true, some = false;
      for (std::uint32_t c : kept) {
        if (st.element(c) && !st.named(c, "content")) only_content = false;
        if (st.named(c, "content") || (st.node(c).kind == XmlNodeKind::text && !blank(st.node(c).text))) some = true;
      }
      if (only_content && some) {
        std::string text;
        for (std::uint32_t c : kept) {
          if (st.node(c).kind == XmlNodeKind::text) text += st.node(c).text;
          if (st.named(c, "content")) text += doclang_element_text(st, c);
        }
        add_item(std::move(text), prov);
        continue;
      }
      NodeIndex li = add_item({}, prov);
      // The check is needed because read_inline_group takes an empty run as all children of its
      // element, which here would read the whole list into this one item.
      if (kept.empty())
        add_tree_node(st.tree, li, ContentLayer::Body, item::Group{"inline", "group"});
      else
        read_inline_group(st, list, li, kept);
      continue;
    }
    const Nodes elements = non_meta_element_nodes(st.doc, segment);
    // True for a "text" that fits in one string: at most one child element besides layer and
    // location, and a single run of text.
    auto plain_text_element = [&](std::uint32_t c) {
      if (!st.named(c, "text")) return false;
      std::size_t count = 0;
      for (std::uint32_t k : st.doc.child_elements(c))
        if (!st.named(k, "layer") && !st.named(k, "location")) ++count;
      return count <= 1 && single_text_piece(st, c).has_value();
    };
    // The segment held only nodes that make nothing, such as blank text, but its divider still
    // counts as an item.
    if (elements.empty()) {
      add_item({}, {});
    } else if (plain_text_element(elements[0]) &&
               (elements.size() == 1 || all_pictures_or_lists(st, Nodes(elements.begin() + 1, elements.end())))) {
      // The first text becomes the item's own text, with its location, rather than a child.
      // Pictures and lists after it are nested below.
      NodeIndex li = add_item(std::string(base::trim_unicode_space(doclang_element_text(st, elements[0]))),
                              element_provenance(st, elements[0]));
      if (auto* t = std::get_if<item::Text>(&st.tree.nodes[li].item))
        t->hyperlink = inherited_hyperlink(st.doc, elements[0]);
      for (std::size_t i = 1; i < elements.size(); ++i) dispatch(st, elements[i], li);
    } else {
      // Any other mix of blocks goes below an item with empty text, in document order.
      NodeIndex li = add_item({}, {});
      for (std::uint32_t c : elements) dispatch(st, c, li);
    }
  }
}

// ---- tables

bool is_table_token(std::string_view n) {
  return one_of(n, {"nl", "fcel", "ecel", "lcel", "ucel", "xcel", "ched", "rhed", "srow", "corn"});
}

struct CollectedCell {
  ExplicitCell cell;
  Nodes content;  // kept only when one of them is an element
};

// columns is the length of the longest row, counted in tokens, so shorter rows are allowed.
struct CollectedTable {
  std::vector<CollectedCell> cells;
  std::uint64_t rows = 0, columns = 0;
};

// Reads a flat run in which tokens open cells, "nl" ends a row, and other nodes belong to the
// token before them. The first pass records the tokens row by row; the second builds the cells and
// looks up spans in that record, including rows it has not reached yet.
CollectedTable collect_table_cells(State& st, const Nodes& run) {
  Nodes nodes;
  for (std::uint32_t c : run)
    if (st.element(c) || (st.node(c).kind == XmlNodeKind::text && !st.node(c).text.empty())) nodes.push_back(c);
  // Empty for content nodes and for an index past the end, so callers may look ahead without a
  // bounds check. The view points at the name held by the document.
  auto token = [&](std::size_t i) -> std::string_view {
    if (i >= nodes.size() || !st.element(nodes[i])) return {};
    const std::string& n = st.node(nodes[i]).local;
    return is_table_token(n) ? std::string_view(n) : std::string_view();
  };
  // Rows without a cell keep their place, so the cells of later rows keep their numbers; only the
  // empty rows at the end are dropped.
  std::vector<std::vector<std::string_view>> structure(1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string_view t = token(i);
    if (t == "nl")
      structure.emplace_back();
    else if (!t.empty())
      structure.back().push_back(t);
  }
  while (!structure.empty() && structure.back().empty()) structure.pop_back();
  CollectedTable out;
  out.rows = structure.size();
  for (const auto& row : structure) out.columns = std::max<std::uint64_t>(out.columns, row.size());
  // Whether a token continues the cell to its left or the one above. "xcel" does both, as in the
  // inner part of a cell that spans rows and columns.
  auto merges = [](std::string_view t, bool left) { return t == "xcel" || t == (left ? "lcel" : "ucel"); };

  std::uint64_t row = 0, col = 0;
  std::size_t i = 0;
  while (i < nodes.size()) {
    std::string_view t = token(i);
    // Content between an "nl" and the next token also comes here and belongs to no cell.
    if (t.empty()) {
      ++i;  // before the first token
      continue;
    }
    if (t == "nl") {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    std::optional<CellBox> box;
    // A box needs all four locations directly after the token. next moves past them only then, so
    // that they are not taken as cell content.
    if (t != "ecel" && next < nodes.size()) {
      Nodes locs = leading_location_entries(st.doc, nodes, next, 4);
      if (locs.size() == 4) {
        std::vector<ProvenanceItem> p = provenance_from_locations(st.doc, st.page, locs);
        if (!p.empty())
          box = CellBox{static_cast<float>(p[0].bbox.l), static_cast<float>(p[0].bbox.t),
                        static_cast<float>(p[0].bbox.r), static_cast<float>(p[0].bbox.b)};
        next += 4;
      }
    }
    std::string text;
    Nodes content;
    bool any_element = false;
    std::size_t j = next;
    for (; j < nodes.size() && token(j).empty(); ++j) {
      // An empty cell ignores what follows it, but the loop still has to run on to the next token
      // for j to be right.
      if (t == "ecel") continue;
      const std::uint32_t c = nodes[j];
      content.push_back(c);
      if (st.element(c)) {
        any_element = true;
        text += join_text_pieces(text_pieces(st, c));
      } else {
        text += st.node(c).text;
      }
    }
    // A merge token is normally covered by the span of its neighbour and makes no cell. One that
    // has content of its own is kept as a cell, so that content is not lost.
    const bool merge = t == "lcel" || t == "ucel" || t == "xcel";
    if (!merge || !blank(text) || !content.empty()) {
      CollectedCell cc;
      cc.cell.text = std::move(text);
      cc.cell.start_row = row;
      cc.cell.start_col = col;
      cc.cell.bbox = box;
      // Counts the merge tokens that follow in this row: in "fcel lcel lcel fcel" the first cell
      // finds two and spans 3 columns. The test on token(j) is a quick check of the token right
      // after this cell.
      if (merges(token(j), true) && row < structure.size()) {
        const auto& srow = structure[row];
        std::uint64_t n = 0;
        for (std::size_t k = col + 1; k < srow.size() && merges(srow[k], true); ++k) ++n;
        cc.cell.col_span = 1 + n;
      }
      // The same downwards in this column, with a bounds check per row because rows may be shorter
      // than col. A cell above two "ucel" tokens spans 3 rows.
      if (row + 1 < structure.size() && col < structure[row + 1].size() && merges(structure[row + 1][col], false)) {
        std::uint64_t n = 0;
        for (std::size_t r = row + 1;
             r < structure.size() && col < structure[r].size() && merges(structure[r][col], false); ++r)
          ++n;
        cc.cell.row_span = 1 + n;
      }
      cc.cell.column_header = t == "ched" || t == "corn";
      cc.cell.row_header = t == "rhed" || t == "corn";
      cc.cell.row_section = t == "srow";
      if (any_element) cc.content = std::move(content);
      out.cells.push_back(std::move(cc));
    }
    // Merge tokens advance the column as well, even when they made no cell, so positions agree
    // with the recorded structure.
    ++col;
    i = j;
  }
  return out;
}

TableRecord table_data(const CollectedTable& t) {
  std::vector<ExplicitCell> cells;
  cells.reserve(t.cells.size());
  for (const CollectedCell& c : t.cells) cells.push_back(c.cell);
  // Passes on the size counted from the tokens, since rows or columns made only of merge tokens
  // could not be told from the cells.
  return fill_table_grid(std::move(cells), t.rows, t.columns);
}

// e is either the table itself or a floating group around it. The table node is added before its
// cells are read, because rich cells become its children, and the grid is filled in at the end.
void read_table(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  std::optional<std::uint32_t> table;
  Notes notes;
  if (st.named(e, "table") || st.named(e, "index")) {
    table = e;
    notes.captions = collect_caption_items(st, e);
  } else {
    Notes siblings = collect_sibling_captions_footnotes(st, e);
    table = child_element_named(st.doc, e, "table");
    if (!table) table = child_element_named(st.doc, e, "index");
    notes.captions = collect_caption_items(st, e);
    // The table's own captions are used only if the group has none; the group's "text" children
    // follow in either case.
    if (notes.captions.empty() && table) notes.captions = collect_caption_items(st, *table);
    notes.captions.insert(notes.captions.end(), siblings.captions.begin(), siblings.captions.end());
    notes.footnotes = std::move(siblings.footnotes);
  }
  item::Table empty_item;
  empty_item.captions = notes.captions;
  empty_item.footnotes = notes.footnotes;
  if (!table) {
    NodeIndex index = add_tree_node(st.tree, parent, ContentLayer::Body, std::move(empty_item));
    st.tree.nodes[index].footnotes = notes.footnotes;
    adopt(st, index, notes.captions);
    adopt(st, index, notes.footnotes);
    return;
  }
  MetadataSplit split = split_metadata_children(st.doc, *table);
  std::vector<ProvenanceItem> prov = provenance_from_locations(st.doc, st.page, split.head);
  const ContentLayer layer = layer_of(metadata_content_layer(st.doc, split.head));
  NodeIndex index = add_tree_node_with_prov(st.tree, parent, layer, std::move(empty_item),
                                            prov.empty() ? std::nullopt : std::optional<ProvenanceItem>(prov.front()));
  st.tree.nodes[index].footnotes = notes.footnotes;
  adopt(st, index, notes.captions);
  adopt(st, index, notes.footnotes);
  CollectedTable cells = collect_table_cells(st, split.content);
  std::vector<RichCellLink> rich;
  for (const CollectedCell& c : cells.cells) {
    // A cell without elements is complete with its text. The others also get an item in the tree,
    // so that formatting, lists or pictures in them are kept.
    if (c.content.empty()) continue;
    NodeIndex cell_item;
    if (has_inline_content(st, c.content)) {
      cell_item = read_inline_group(st, *table, index, c.content);
    } else {
      cell_item = add_tree_node(st.tree, index, ContentLayer::Body, item::Group{"unspecified", "group"});
      for (std::uint32_t k : c.content)
        if (st.element(k)) dispatch(st, k, cell_item);
    }
    // Ties the item to its cell by the cell's starting row and column, the same numbers that go
    // into the grid.
    rich.push_back(RichCellLink{c.cell.start_row, c.cell.start_col, cell_item});
  }
  // Fetched by index after the cells, as reading them has added nodes to the tree.
  if (auto* t = std::get_if<item::Table>(&st.tree.nodes[index].item)) {
    t->table = table_data(cells);
    t->rich_cells = std::move(rich);
  }
}

// ---- pictures and tracks

std::optional<PictureImage> image_of_src(State& st, std::uint32_t src) {
  const detail::XmlAttrValue* uri = st.attr(src, "uri");
  if (!uri) return std::nullopt;
  return resolve_image_source(st.media, base::trim_unicode_space(*uri));
}

// Works like read_table for a picture or a floating group around one. What describes the picture
// is put on the item first; its other elements are dispatched below it once the node exists.
void read_picture(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  std::optional<std::uint32_t> picture;
  Notes notes;
  if (st.named(e, "picture")) {
    picture = e;
    notes.captions = collect_caption_items(st, e);
  } else {
    Notes siblings = collect_sibling_captions_footnotes(st, e);
    picture = child_element_named(st.doc, e, "picture");
    notes.captions = collect_caption_items(st, e);
    if (notes.captions.empty() && picture) notes.captions = collect_caption_items(st, *picture);
    notes.captions.insert(notes.captions.end(), siblings.captions.begin(), siblings.captions.end());
    notes.footnotes = std::move(siblings.footnotes);
  }
  item::Picture pic;
  pic.captions = notes.captions;
  if (!picture) {
    NodeIndex index = add_tree_node(st.tree, parent, ContentLayer::Body, std::move(pic));
    st.tree.nodes[index].footnotes = notes.footnotes;
    adopt(st, index, notes.captions);
    adopt(st, index, notes.footnotes);
    return;
  }
  MetadataSplit split = split_metadata_children(st.doc, *picture);
  std::vector<ProvenanceItem> prov = provenance_from_locations(st.doc, st.page, split.head);
  const ContentLayer layer = layer_of(metadata_content_layer(st.doc, split.head));
  for (std::uint32_t c : split.head)
    if (st.named(c, "label")) {
      const detail::XmlAttrValue* v = st.attr(c, "value");
      if (v && !v->empty() && *v != "undefined") pic.class_name = *v;
      // Only the first label is looked at, even when its value is missing, empty or "undefined"
      // and so leaves the class name unset.
      break;
    }
  Nodes remaining;
  // "tabular" and "src" describe the picture only at the start of its content. The first other
  // element ends this, and from there on elements are kept as children in their order.
  bool walking = true;
  for (std::uint32_t c : split.content) {
    if (!st.element(c)) continue;
    if (walking && st.named(c, "tabular")) {
      pic.chart = table_data(collect_table_cells(st, split_metadata_children(st.doc, c).content));
    } else if (walking && st.named(c, "src")) {
      if (st.attr(c, "uri")) pic.image = image_of_src(st, c);
    } else {
      walking = false;
      remaining.push_back(c);
    }
  }
  NodeIndex index = add_tree_node_with_prov(st.tree, parent, layer, std::move(pic),
                                            prov.empty() ? std::nullopt : std::optional<ProvenanceItem>(prov.front()));
  st.tree.nodes[index].footnotes = notes.footnotes;
  adopt(st, index, notes.captions);
  adopt(st, index, notes.footnotes);
  for (std::uint32_t c : remaining) dispatch(st, c, index);
}

void read_track_element(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  item::Track track;
  track.captions = collect_caption_items(st, e);
  std::vector<ProvenanceItem> prov = element_provenance(st, e);
  const ContentLayer layer = layer_of(element_content_layer(st.doc, e));
  TrackCues cues = split_cue_blocks(st.media, e);
  // The cover image is resolved only when there is a package; without one the track is still
  // added, just with no image.
  if (cues.cover && st.media.package)
    if (auto src = child_element_named(st.doc, *cues.cover, "src")) track.image = image_of_src(st, *src);
  // Counted per track in document order, and the same number is used to look up both audio and
  // video. A track without media uses up its number too, so later tracks keep theirs.
  const std::uint64_t number = ++st.tracks;
  track.audio = doclang_track_media(st.media, "audio", number);
  track.video = doclang_track_media(st.media, "video", number);
  // Copied first because track is moved into the call below and its list is still needed for
  // adopt. The frames do the same.
  const std::vector<NodeIndex> captions = track.captions;
  NodeIndex index = add_tree_node_with_prov(st.tree, parent, layer, std::move(track),
                                            prov.empty() ? std::nullopt : std::optional<ProvenanceItem>(prov.front()));
  adopt(st, index, captions);
  for (const Cue& cue : cues.cues) {
    // Divided by 1000 as a double, so 1500 becomes 1.5 and the fraction is kept.
    const double start = static_cast<double>(cue.start) / 1000.0, end = static_cast<double>(cue.end) / 1000.0;
    for (const CueEntry& entry : cue.entries) {
      if (!entry.frame) {
        NodeIndex line = add_tree_node(st.tree, index, layer, labelled_text("text", entry.plain, {}, {}));
        // A line carries its speaker and the whole time range of its cue; lines of one cue share
        // that range.
        st.tree.nodes[line].track_source = TrackSource{std::nullopt, entry.speaker, start, end};
        continue;
      }
      item::Picture frame;
      if (auto src = child_element_named(st.doc, entry.element, "src"); src && st.media.package)
        frame.image = image_of_src(st, *src);
      frame.captions = collect_caption_items(st, entry.element);
      const std::vector<NodeIndex> frame_captions = frame.captions;
      MetadataSplit split = split_metadata_children(st.doc, entry.element);
      std::vector<ProvenanceItem> fprov = provenance_from_locations(st.doc, st.page, split.head);
      const std::uint8_t own = metadata_content_layer(st.doc, split.head);
      NodeIndex pic =
          add_tree_node_with_prov(st.tree, index, own != 255 ? layer_of(own) : layer, std::move(frame),
                                  fprov.empty() ? std::nullopt : std::optional<ProvenanceItem>(fprov.front()));
      // A frame marks a moment, so start is given for both ends and there is no speaker.
      st.tree.nodes[pic].track_source = TrackSource{std::nullopt, std::nullopt, start, start};
      adopt(st, pic, frame_captions);
    }
  }
}

// ---- groups and dispatch

constexpr std::string_view kGroupLabels[] = {"list",         "sheet",        "slide",          "inline",
                                             "chapter",      "section",      "form_area",      "unspecified",
                                             "ordered_list", "picture_area", "key_value_area", "comment_section"};

// A group with a name becomes a group item. One without is either the frame around a single
// object, read together with its notes, or transparent, so that its children go to the outer
// parent.
void read_group(State& st, std::uint32_t e, std::optional<NodeIndex> parent) {
  const detail::XmlAttrValue* name = st.attr(e, "name");
  if (name && !name->empty()) {
    std::string label = "unspecified";
    for (std::uint32_t c : meta_element_children(st.doc, e)) {
      if (st.node(c).local != "label") continue;
      const detail::XmlAttrValue* v = st.attr(c, "value");
      // A value outside the known list leaves the label "unspecified". The loop ends at the first
      // label, whatever its value.
      if (v && std::find(std::begin(kGroupLabels), std::end(kGroupLabels), *v) != std::end(kGroupLabels)) label = *v;
      break;
    }
    NodeIndex group = add_tree_node(st.tree, parent, ContentLayer::Body, item::Group{label, *name});
    read_child_elements(st, e, group);
    return;
  }
  std::optional<std::uint32_t> object;
  // Floating means one code, table, index or picture with only text, captions and footnotes beside
  // it. Text, picture, footnote qualifies; two pictures do not, since the notes could belong to
  // either.
  bool floating = true;
  for (std::uint32_t c : st.doc.child_elements(e)) {
    const std::string& n = st.node(c).local;
    if (n == "text" || n == "caption" || n == "footnote") continue;
    if (n == "code" || n == "table" || n == "index" || n == "picture") {
      if (object) floating = false;
      object = c;
      continue;
    }
    floating = false;
    break;
  }
  if (!object || !floating) {
    read_child_elements(st, e, parent);
    return;
  }
  const std::string& kind = st.node(*object).local;
  if (kind == "code")
    read_floating_code(st, e, *object, parent);
  else if (kind == "picture")
    read_picture(st, e, parent);
  else
    read_table(st, e, parent);
}

void read_child_elements(State& st, std::uint32_t node, std::optional<NodeIndex> parent) {
  for (std::uint32_t c : st.doc.children(node)) {
    if (!st.element(c)) continue;
    // These are read, where needed, by the handler of the element that holds them, so passing
    // through adds no item for them.
    if (one_of(st.node(c).local, {"head", "layer", "label", "custom", "caption", "location", "src"})) continue;
    dispatch(st, c, parent);
  }
}

// Picks the handler by element name. Handlers come back here for nested blocks, with the item they
// have just made as the parent.
void dispatch(State& st, std::uint32_t node, std::optional<NodeIndex> parent) {
  if (!st.element(node)) {
    read_child_elements(st, node, parent);
    return;
  }
  const std::string& n = st.node(node).local;
  if (one_of(n, {"text", "code", "ldiv", "bold", "italic", "caption", "formula", "content", "footnote", "underline",
                 "subscript", "page_header", "page_footer", "superscript", "strikethrough"})) {
    read_text_element(st, node, parent);
  } else if (n == "list") {
    read_tree_list(st, node, parent);
  } else if (n == "group") {
    read_group(st, node, parent);
  } else if (n == "track") {
    read_track_element(st, node, parent);
  } else if (n == "table" || n == "index") {
    read_table(st, node, parent);
  } else if (n == "picture") {
    read_picture(st, node, parent);
  } else if (n == "heading") {
    read_heading(st, node, parent);
  } else if (n == "checkbox") {
    const bool selected = st.attr_is(node, "class", "selected");
    // A checkbox met on its own has no label to take, so its text is empty; read_inline_group and
    // checkbox_text cover those with one.
    add_tree_node(st.tree, parent, ContentLayer::Body,
                  labelled_text(selected ? "checkbox_selected" : "checkbox_unselected", {}, {}, {}));
  } else if (n == "page_break") {
    // Takes effect for whatever is read next, at any depth, which is why elements must be visited
    // in document order.
    ++st.page;
    st.pages = std::max(st.pages, st.page);
  } else if (n == "field_region") {
    read_field_region(st, node, parent);
  } else {
    read_child_elements(st, node, parent);
  }
}

}  // namespace

// Turns each four location values into a box on the given page and ignores other nodes. The spans
// are left for the caller to set.
std::vector<ProvenanceItem> provenance_from_locations(const XmlDocument& doc, std::uint64_t page, const Nodes& nodes) {
  std::vector<std::int64_t> values;
  for (std::uint32_t c : nodes) {
    if (doc.nodes[c].kind != XmlNodeKind::element || doc.nodes[c].local != "location") continue;
    const detail::XmlAttr* v = doc.nodes[c].attr("value");
    // A missing or unreadable value counts as 0 and is not skipped, since skipping would shift the
    // later values into the wrong places.
    values.push_back(v ? signed_decimal(v->value).value_or(0) : 0);
  }
  std::vector<ProvenanceItem> out;
  // Only full groups of four make a box: six values give one, and the last two are left out.
  for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
    ProvenanceItem p;
    p.page_no = page;
    // The corners may come in either order. 90, 10, 20, 40 gives left 20, top 10, right 90, bottom
    // 40.
    p.bbox.l = static_cast<double>(std::min(values[i], values[i + 2]));
    p.bbox.t = static_cast<double>(std::min(values[i + 1], values[i + 3]));
    p.bbox.r = static_cast<double>(std::max(values[i], values[i + 2]));
    p.bbox.b = static_cast<double>(std::max(values[i + 1], values[i + 3]));
    p.bbox.coord_origin = CoordOrigin::TopLeft;
    out.push_back(p);
  }
  return out;
}

// Joins the text of a code element without trimming, so indentation survives. It needs only the
// document, not the reader's state.
CodeText code_text_and_language(const XmlDocument& doc, std::uint32_t code) {
  CodeText out;
  if (auto label = child_element_named(doc, code, "label"))
    if (const detail::XmlAttr* v = doc.nodes[*label].attr("value")) out.language = normalized_code_language(v->value);
  for (std::uint32_t c : doc.children(code)) {
    const auto& n = doc.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      out.text += n.text;
    } else if (n.kind == XmlNodeKind::element) {
      if (n.local == "br") {
        out.text += '\n';
      } else if (!is_doclang_meta_name(n.local)) {
        // The pieces of an element do not depend on the source text.
        for (std::uint32_t i = c + 1; i < n.subtree_end; ++i) {
          const auto& k = doc.nodes[i];
          if (k.kind == XmlNodeKind::text) {
            // Inside a metadata element of the nested element: skipped, as the pieces skip it.
            bool in_meta = false;
            // Climbs from the text to the child c that is being read, and stops there because c
            // itself was checked above. The indices are signed so that they compare safely with a
            // parent below zero.
            for (std::int64_t p = k.parent; p > static_cast<std::int64_t>(c);
                 p = doc.nodes[static_cast<std::uint32_t>(p)].parent)
              if (is_doclang_meta_name(doc.nodes[static_cast<std::uint32_t>(p)].local)) in_meta = true;
            if (!in_meta) out.text += k.text;
          } else if (k.kind == XmlNodeKind::element && k.local == "br") {
            out.text += '\n';
          }
        }
      }
    }
  }
  return out;
}

TreeBuild doclang_build_document(FlatContext& media, std::uint32_t root) {
  // The values follow the order in which State declares its members: empty tree and threads, page
  // 1 of 1, no tracks, no lengths. A member added in between must be added here as well.
  State st{media, media.doc, media.source, {}, {}, 1, 1, 0, {}};
  for (std::uint32_t c : st.doc.children(root))
    if (st.element(c)) dispatch(st, c, std::nullopt);
  // The spaces between runs were settled while the inline groups were read.
  st.tree.inline_spacing_done = true;
  return TreeBuild{std::move(st.tree), st.pages};
}

}  // namespace vellith::doclang
