// The flat walk over a stored document's body: references followed depth-first, each placed
// once, groups and lists read, pages tracked and nodes wrapped with their provenance.
#include <cmath>

#include "base/unicode_space.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

// A null v is accepted, so one lookup can feed the next without a check between them, as
// read_prov_entry does when "bbox" is absent.
const Value* member(const Value* v, std::string_view key) {
  const base::json::Object* o = v ? v->if_object() : nullptr;
  return o ? o->find(key) : nullptr;
}

const std::string* string_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->if_string() : nullptr;
}

std::optional<std::uint64_t> unsigned_of(const Value* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  return v->to_u64();
}

bool true_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_bool() && m->as_bool();
}

std::optional<std::uint64_t> parse_index(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a final digit 5 still
    // fits and gives the largest 64-bit value; for a 6 the bound drops to 1844674407370955160 and
    // the text is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The view points into the entry's own string and is valid only as long as that is. It is empty
// when neither key holds a string.
std::string_view json_ref_string(const Value& entry) {
  if (const std::string* s = string_member(&entry, "$ref")) return *s;
  if (const std::string* s = string_member(&entry, "cref")) return *s;
  return {};
}

// "#/texts/12" splits into the collection "texts" and index 12. A reference with no second slash,
// or with more after the index, resolves to null, as does an index past the end.
const Value* resolve_json_ref(const Value& entry, const Value& root) {
  std::string_view ref = json_ref_string(entry);
  if (!ref.starts_with("#/")) return nullptr;
  ref.remove_prefix(2);
  std::size_t slash = ref.find('/');
  if (slash == std::string_view::npos) return nullptr;
  const Value* coll = member(&root, ref.substr(0, slash));
  const base::json::Array* arr = coll ? coll->if_array() : nullptr;
  if (!arr) return nullptr;
  std::optional<std::uint64_t> index = parse_index(ref.substr(slash + 1));
  if (!index || *index >= arr->size()) return nullptr;
  return &(*arr)[*index];
}

bool is_inline_group_ref(const Value& entry, const Value& root) {
  std::string_view ref = json_ref_string(entry);
  if (ref.size() <= 8 || !ref.starts_with("#/groups/")) return false;
  const Value* item = resolve_json_ref(entry, root);
  const std::string* label = string_member(item, "label");
  return label && *label == "inline";
}

// The page number and all four sides are required, and one missing side rejects the whole entry.
// The span is optional and defaults to 0 and 0.
std::optional<ProvEntry> read_prov_entry(const Value& e) {
  const Value* page = member(&e, "page_no");
  std::optional<std::uint64_t> page_no = unsigned_of(page);
  if (!page_no) return std::nullopt;
  const Value* box = member(&e, "bbox");
  ProvEntry p;
  p.page_no = *page_no;
  float* slots[4] = {&p.l, &p.t, &p.r, &p.b};
  const char* keys[4] = {"l", "t", "r", "b"};
  for (int i = 0; i < 4; ++i) {
    const Value* v = member(box, keys[i]);
    std::optional<double> d = v ? v->to_f64() : std::nullopt;
    if (!d) return std::nullopt;
    *slots[i] = static_cast<float>(*d);
  }
  const std::string* origin = string_member(&e, "coord_origin");
  // Any other origin, or none, counts as measured from the bottom of the page.
  p.top_left = origin && *origin == "TOPLEFT";
  if (const base::json::Array* span = member(&e, "charspan") ? member(&e, "charspan")->if_array() : nullptr) {
    if (!span->empty()) p.charspan_start = unsigned_of(&(*span)[0]).value_or(0);
    if (span->size() > 1) p.charspan_end = unsigned_of(&(*span)[1]).value_or(0);
  }
  return p;
}

std::optional<ProvEntry> first_prov_entry(const Value& item) {
  const Value* prov = member(&item, "prov");
  const base::json::Array* arr = prov ? prov->if_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  return read_prov_entry((*arr)[0]);
}

namespace {

std::uint64_t grid_value(double v) {
  if (!(v > 0)) return 0;  // negative and not-a-number
  double r = std::round(v);
  // The grid runs from 0 to 511, so a point on the far edge, which scales to 512, is pulled back
  // to 511.
  return r > 511 ? 511 : static_cast<std::uint64_t>(r);
}

// With below set, only a list item at a shallower level counts, which read_list uses to recognise
// a list nested in an open item.
bool ends_with_list_item(const VellithDocument& doc, std::optional<std::uint8_t> below = std::nullopt) {
  if (doc.nodes.empty()) return false;
  const node::ListItem* li = doc.nodes.back().get<node::ListItem>();
  return li && (!below || li->level < *below);
}

}  // namespace

Location page_location(const ProvEntry& e, const JsonWalkState& state) {
  auto it = state.page_sizes.find(e.page_no);
  if (it == state.page_sizes.end()) return {};
  double w = it->second.first, h = it->second.second;
  if (!(w > 0) || !(h > 0)) return {};
  // The grid counts from the top, so bottom-based values are flipped: on a page 800 high, t = 700
  // becomes 100 and then 100 * 512 / 800 = 64.
  double t = e.top_left ? e.t : h - e.t;
  double b = e.top_left ? e.b : h - e.b;
  std::uint64_t l = grid_value(e.l * 512.0 / w), tt = grid_value(t * 512.0 / h);
  std::uint64_t r = grid_value(e.r * 512.0 / w), bb = grid_value(b * 512.0 / h);
  // Left, top, right and bottom take 16 bits each, from the lowest up; grid_value's limit of 511
  // keeps them from running into one another.
  return Location{true, l | (tt << 16) | (r << 32) | (bb << 48)};
}

// True means that page is now the current one, so a position on it may be given. False leaves both
// the nodes and the state untouched.
bool track_page_change(std::uint64_t page, bool in_list, VellithDocument& doc, JsonWalkState& state) {
  // Page 0 is refused because current_page uses 0 for "no page yet".
  if (page == 0) return false;
  if (page == state.current_page) return true;
  auto it = state.page_sizes.find(page);
  if (it == state.page_sizes.end()) return false;
  // Inside a list the switch is held back, since a page break between two items would part them.
  // The item then goes without a position.
  if (in_list && ends_with_list_item(doc)) return false;
  // The first page gets its PageInfo without a break before it.
  if (state.current_page != 0) push_node(doc, DocNode(node::PageBreak{}));
  state.current_page = page;
  state.pages_seen.insert(page);
  push_node(doc, DocNode(node::PageInfo{page, it->second.first, it->second.second}));
  return true;
}

// Replaces the node at index with a Placed that owns it. A known box adds a PagePlaced layer in
// between; without one the stored coordinates are still kept. An index past the end does nothing.
void wrap_node_with_prov(std::vector<DocNode>& nodes, std::size_t index, const ProvEntry& e, const Location& loc) {
  if (index >= nodes.size()) return;
  node::Placed placed;
  placed.page_no = e.page_no;
  placed.l = e.l;
  placed.t = e.t;
  placed.r = e.r;
  placed.b = e.b;
  placed.charspan_start = e.charspan_start;
  placed.charspan_end = e.charspan_end;
  placed.coord_origin = e.top_left ? 0 : 1;
  DocNode inner = std::move(nodes[index]);
  if (loc.known)
    placed.inner = DocNode(node::PagePlaced{Box<DocNode>(std::move(inner)), loc.box});
  else
    placed.inner = Box<DocNode>(std::move(inner));
  nodes[index] = DocNode(std::move(placed));
}

std::uint8_t section_heading_level(const Value& item) {
  const Value* level = member(&item, "level");
  std::optional<std::uint64_t> stored = unsigned_of(level);
  // A missing or unusable level gives 2, the same as a stored level of 1.
  if (!stored) return 2;
  std::uint64_t n = *stored;
  return n >= 254 ? 255 : static_cast<std::uint8_t>(n + 1);
}

void place_text_item(const Value& item, const Value& root, std::uint8_t level, VellithDocument& doc,
                     JsonWalkState& state) {
  std::size_t before = doc.nodes.size();
  const std::string* label = string_member(&item, "label");
  bool is_list_item = label && *label == "list_item";
  const Value* prov = member(&item, "prov");
  const base::json::Array* provs = prov ? prov->if_array() : nullptr;
  std::optional<ProvEntry> first = provs && !provs->empty() ? read_prov_entry((*provs)[0]) : std::nullopt;
  if (first) {
    Location loc;
    if (track_page_change(first->page_no, is_list_item, doc, state)) loc = page_location(*first, state);
    // Taken after the page change, which may push nodes of its own; otherwise the provenance would
    // be wrapped around a page break.
    std::size_t start = doc.nodes.size();
    text_item_node(item, root, level, doc, loc, *state.context);
    // List items are left bare: they carry their position themselves, and ends_with_list_item
    // looks for an unwrapped ListItem at the end of the nodes.
    if (doc.nodes.size() > start && !doc.nodes[start].get<node::ListItem>())
      wrap_node_with_prov(doc.nodes, start, *first, loc);
  } else {
    text_item_node(item, root, level, doc, Location{}, *state.context);
  }
  if (doc.nodes.size() == before || is_list_item || !provs) return;
  // Each further entry records where the one before it ended. For spans 0-40, 41-90 and 91-120 the
  // second gets 40 and the third 90; an unreadable entry is skipped and leaves the value as it
  // was.
  std::uint64_t prev_end = first ? first->charspan_end : 0;
  for (std::size_t i = 1; i < provs->size(); ++i) {
    std::optional<ProvEntry> e = read_prov_entry((*provs)[i]);
    if (!e) continue;
    node::ExtraProvenance x;
    x.page_no = e->page_no;
    x.l = e->l;
    x.t = e->t;
    x.r = e->r;
    x.b = e->b;
    x.coord_origin = e->top_left ? 0 : 1;
    x.charspan_start = e->charspan_start;
    x.charspan_end = e->charspan_end;
    Location loc = page_location(*e, state);
    x.box = loc.known ? loc.box : 0;
    x.prev_span_end = prev_end;
    prev_end = e->charspan_end;
    push_node(doc, DocNode(std::move(x)));
  }
}

namespace {

// True only the first time a reference is seen; this is what keeps the walk from placing an item
// twice.
bool insert_visited(JsonWalkState& state, std::string_view ref) { return state.visited.emplace(ref).second; }

void walk_children(const Value& item, const Value& root, std::uint8_t level, VellithDocument& doc, JsonWalkState& state,
                   std::size_t skip = 0) {
  const Value* children = member(&item, "children");
  const base::json::Array* arr = children ? children->if_array() : nullptr;
  if (!arr) return;
  for (std::size_t i = skip; i < arr->size(); ++i) walk_body_ref((*arr)[i], root, level, doc, state);
}

// Stays at 255, since the narrow type would otherwise wrap round to 0.
std::uint8_t deeper(std::uint8_t level) { return level == 255 ? 255 : static_cast<std::uint8_t>(level + 1); }

// Headings whose text lives in a first inline child; false when the item is placed as usual.
bool place_inline_heading(const Value& item, const Value& root, const std::string& label, VellithDocument& doc,
                          JsonWalkState& state) {
  const std::string* text = string_member(&item, "text");
  if (text && !text->empty()) return false;
  const Value* children = member(&item, "children");
  const base::json::Array* arr = children ? children->if_array() : nullptr;
  if (!arr || arr->empty() || !is_inline_group_ref((*arr)[0], root)) return false;
  std::string heading = drop_hard_break_spaces(ref_inline_text((*arr)[0], root, 0));
  // A Markdown heading is a single line, so the remaining line breaks become spaces.
  for (char& c : heading)
    if (c == '\n') c = ' ';
  heading = std::string(base::trim_unicode_space(heading));
  if (heading.empty()) return false;
  // Marked only once the heading is certain: walk_body_ref walks the children afterwards and would
  // otherwise place the group again as a paragraph. The false returns above leave it unmarked for
  // that walk.
  insert_visited(state, json_ref_string((*arr)[0]));
  std::uint8_t level = label == "title" ? 1 : section_heading_level(item);
  if (std::optional<ProvEntry> first = first_prov_entry(item)) {
    Location loc;
    if (track_page_change(first->page_no, false, doc, state)) loc = page_location(*first, state);
    std::size_t at = doc.nodes.size();
    push_node(doc, DocNode(node::Heading{std::move(heading), level}));
    wrap_node_with_prov(doc.nodes, at, *first, loc);
  } else {
    push_node(doc, DocNode(node::Heading{std::move(heading), level}));
  }
  return true;
}

enum class MarkerKind { Bullet, Number, Custom };

struct MarkerReading {
  MarkerKind kind = MarkerKind::Bullet;
  std::uint64_t number = 0;
};

// "3." is Number 3, "a)" and "1.2." are Custom, and a sign without ASCII letters or digits is a
// Bullet. Digits too large for 64 bits also fall back to Bullet.
MarkerReading read_marker(std::string_view m) {
  if (m == "*" || m == "+" || m == "-") return {};
  if (m.size() >= 2 && m.back() == '.') {
    std::string_view digits = m.substr(0, m.size() - 1);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      std::optional<std::uint64_t> n = parse_index(digits);
      if (n) return {MarkerKind::Number, *n};
      return {};
    }
  }
  for (char c : m)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return {MarkerKind::Custom, 0};
  return {};
}

void read_list(const Value& group, const Value& root, std::uint8_t level, VellithDocument& doc, JsonWalkState& state) {
  const Value* children = member(&group, "children");
  const base::json::Array* arr = children ? children->if_array() : nullptr;
  if (!arr) return;
  // The first child decides for items without a marker, and only if it is a list item with a
  // boolean "enumerated".
  bool enumerated_default = false;
  if (!arr->empty()) {
    const Value* first = resolve_json_ref((*arr)[0], root);
    const std::string* label = string_member(first, "label");
    const Value* en = member(first, "enumerated");
    if (label && *label == "list_item" && en && en->is_bool()) enumerated_default = en->as_bool();
  }
  std::uint64_t position = 0;
  // run is true while the next item opens a new list: at the start and after a child that is
  // neither an item, a checkbox nor a group.
  bool run = true;
  for (const Value& child : *arr) {
    ++position;
    std::string_view ref = json_ref_string(child);
    if (ref.size() > 8 && ref.starts_with("#/groups/")) {
      // A nested group goes one level deeper and leaves run alone, so the items after it continue
      // the same list.
      walk_body_ref(child, root, deeper(level), doc, state);
      continue;
    }
    const Value* item = resolve_json_ref(child, root);
    if (!item) continue;
    const std::string* label_p = string_member(item, "label");
    std::string_view label = label_p ? std::string_view(*label_p) : std::string_view("text");
    if (label == "checkbox_selected" || label == "checkbox_unselected") {
      if (!insert_visited(state, ref)) continue;
      const std::string* text = string_member(item, "text");
      // A checkbox in a list becomes a list item with its state written in front of the text, not
      // a Checkbox node.
      std::string t = label == "checkbox_selected" ? "[x] " : "[ ] ";
      t += format_text_keeping_spaces(text ? *text : std::string(), *item);
      node::ListItem li;
      li.text = std::move(t);
      li.number = position;
      li.starts_new_list = run;
      li.level = level;
      push_node(doc, DocNode(std::move(li)));
      walk_children(*item, root, deeper(level), doc, state);
      run = false;
      continue;
    }
    if (label != "list_item") {
      run = true;
      walk_body_ref(child, root, level, doc, state);
      continue;
    }
    const std::string* text_p = string_member(item, "text");
    std::string text = format_text_keeping_spaces(text_p ? *text_p : std::string(), *item);
    const Value* kids = member(item, "children");
    const base::json::Array* kid_arr = kids ? kids->if_array() : nullptr;
    std::size_t leading = 0;
    if (kid_arr) {
      // Leading inline groups are part of the item's own line: their text is joined on with single
      // spaces. The first child of another kind ends this, and the rest are walked below the item.
      while (leading < kid_arr->size() && is_inline_group_ref((*kid_arr)[leading], root)) {
        const Value& k = (*kid_arr)[leading++];
        if (!insert_visited(state, json_ref_string(k))) continue;
        std::string piece(base::trim_unicode_space(ref_inline_text(k, root, 0)));
        if (piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
      }
    }
    node::ListItem li;
    li.number = position;
    li.enumerated = enumerated_default;
    const std::string* marker = string_member(item, "marker");
    // A marker overrides the default from the first child. A numeric one also replaces the
    // position as the number, while a custom one is kept in the text: "a)" with "First" gives "a)
    // First".
    if (marker && !marker->empty()) {
      MarkerReading m = read_marker(*marker);
      li.enumerated = m.kind == MarkerKind::Number;
      if (m.kind == MarkerKind::Number) li.number = m.number;
      if (m.kind == MarkerKind::Custom) text = text.empty() ? *marker : *marker + " " + text;
    }
    // The first item of a run is in a list only when it is nested under a shallower item, so an
    // independent list may start on a new page. Later items pass true, and track_page_change still
    // checks that the last node is a list item.
    bool in_list = run ? ends_with_list_item(doc, level) : true;
    if (std::optional<ProvEntry> first = first_prov_entry(*item)) {
      if (track_page_change(first->page_no, in_list, doc, state)) {
        Location loc = page_location(*first, state);
        li.position = PagePosition{loc.known, loc.box};
      }
    }
    li.text = std::move(text);
    li.starts_new_list = run;
    li.level = level;
    push_node(doc, DocNode(std::move(li)));
    if (kid_arr)
      for (std::size_t i = leading; i < kid_arr->size(); ++i)
        walk_body_ref((*kid_arr)[i], root, deeper(level), doc, state);
    run = false;
  }
}

}  // namespace

void read_group_nodes(const Value& group, const Value& root, std::uint8_t level, VellithDocument& doc,
                      JsonWalkState& state) {
  const std::string* label_p = string_member(&group, "label");
  std::string_view label = label_p ? std::string_view(*label_p) : std::string_view("unspecified");
  // An inline group is one run of text: its pieces are joined into a single paragraph, and nothing
  // is added if only whitespace remains.
  if (label == "inline") {
    std::string text;
    const Value* children = member(&group, "children");
    if (const base::json::Array* arr = children ? children->if_array() : nullptr)
      for (const Value& c : *arr) text += ref_inline_text(c, root, 0);
    std::string_view trimmed = base::trim_unicode_space(text);
    if (!trimmed.empty()) push_node(doc, DocNode(node::Paragraph{std::string(trimmed)}));
    return;
  }
  if (label == "list" || label == "ordered_list") {
    read_list(group, root, level, doc, state);
    return;
  }
  // Other groups have no node of their own; their children are placed at the group's level.
  walk_children(group, root, level, doc, state);
}

void walk_body_ref(const Value& entry, const Value& root, std::uint8_t level, VellithDocument& doc,
                   JsonWalkState& state) {
  // At most 256 references may be open at once. The test comes before the marking, so an entry
  // refused for depth is not recorded as visited.
  if (state.open_refs > 255) return;
  std::string_view ref = json_ref_string(entry);
  // Marking before the children are walked is what stops a reference that leads back to one of its
  // ancestors.
  if (!insert_visited(state, ref)) return;
  // Counts down in the destructor, so each of the returns below restores open_refs.
  struct Open {
    std::uint32_t& n;
    explicit Open(std::uint32_t& c) : n(c) { ++n; }
    ~Open() { --n; }
  } open(state.open_refs);
  const Value* item = resolve_json_ref(entry, root);
  if (!item) return;
  const std::string* layer = string_member(item, "content_layer");
  // Of the furniture layer only text items are placed, and their children are not walked.
  if (layer && *layer == "furniture") {
    if (ref.starts_with("#/texts/")) {
      const std::string* text = string_member(item, "text");
      const std::string* label = string_member(item, "label");
      place_furniture_text(*item, doc, state, label ? *label : "text", text ? *text : std::string());
    }
    return;
  }
  // Listed footnotes are passed over here, children included, though the reference already counts
  // as visited.
  if (state.footnote_refs.contains(std::string(ref))) return;
  if (ref.starts_with("#/texts/")) {
    const std::string* label = string_member(item, "label");
    // Only a title or section header can take its text from an inline child; when that does not
    // apply, the item is placed like any other text.
    if (!(label && (*label == "title" || *label == "section_header") &&
          place_inline_heading(*item, root, *label, doc, state)))
      place_text_item(*item, root, level, doc, state);
    walk_children(*item, root, level, doc, state);
  } else if (ref.starts_with("#/groups/")) {
    read_group_nodes(*item, root, level, doc, state);
  } else if (ref.starts_with("#/tables/")) {
    if (!state.rich_cell) {
      place_table_item(*item, root, doc, state);
    } else {
      // Inside a rich cell a table is reduced to a paragraph of plain text. It is given the walk's
      // own visited set, so both work from the same record of references.
      std::string text = item_plain_text(*item, root, state.visited, 0);
      if (!text.empty()) push_node(doc, DocNode(node::Paragraph{std::move(text)}));
    }
  } else if (ref.starts_with("#/pictures/")) {
    place_picture_item(*item, root, doc, state);
  } else if (ref.starts_with("#/tracks/")) {
    // The children are first written to the end of the document as usual, then everything from
    // start on is moved into the track, page nodes included.
    std::size_t start = doc.nodes.size();
    walk_children(*item, root, level, doc, state);
    node::Track track;
    track.children.assign(std::make_move_iterator(doc.nodes.begin() + static_cast<std::ptrdiff_t>(start)),
                          std::make_move_iterator(doc.nodes.end()));
    // Drops the slots left behind by the move, so that the track takes the place of its children.
    doc.nodes.resize(start);
    track.caption = caption_text(*item, root);
    push_node(doc, DocNode(std::move(track)));
  }
}

}  // namespace vellith::vjson
