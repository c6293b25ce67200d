// Document JSON items from the flat node list: body order, node kinds, groups, lists and
// comment sections.
#include <algorithm>
#include <numeric>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/detail/collection_state.h"

namespace vellith {
using namespace detail;

namespace {

// Containers nested deeper than this are flattened into their ancestor at this depth and
// wrappers are peeled, so hostile nesting cannot exhaust the call stack; the content stays.
constexpr std::size_t kMaxNodeDepth = 200;

// Turns the mixed entries into one JSON array: a string entry is a path and gets wrapped by
// ref_object, while a Json entry is moved in as it stands.
Json refs_to_values(std::vector<RefEntry> entries) {
  JsonArray a;
  a.reserve(entries.size());
  for (auto& e : entries) {
    if (auto* s = std::get_if<std::string>(&e))
      a.push_back(ref_object(*s));
    else
      a.push_back(std::move(std::get<Json>(e)));
  }
  return a;
}

// Appends the queued values in order and leaves the queue empty. The clear is needed because
// moving the elements out does not shorten the vector, and the next drain would append hollow
// values.
void drain(std::vector<Json>& from, std::vector<RefEntry>& into) {
  for (auto& j : from) into.emplace_back(std::move(j));
  from.clear();
}

// Returns the borrowed inner node of a wrapper, or null for other kinds and for a wrapper whose
// inner node is gone. The list matches the kinds that convert hands to convert_inner; a new
// wrapper kind missing here would count as a leaf in flatten_deep.
const DocNode* inner_of(const DocNode& n) {
  return std::visit(
      [](const auto& k) -> const DocNode* {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, node::InlineParagraph> || std::is_same_v<T, node::NotesNode> ||
                      std::is_same_v<T, node::Commented> || std::is_same_v<T, node::MediaCue> ||
                      std::is_same_v<T, node::PagePlaced> || std::is_same_v<T, node::Placed>)
          return k.inner.get();
        else
          return nullptr;
      },
      n.kind);
}

// An empty container still gives a non-null pointer, so callers can tell "no children" from "not a
// container".
const std::vector<DocNode>* container_children(const DocNode& n) {
  if (auto* g = n.get<node::Group>()) return &g->children;
  if (auto* t = n.get<node::Track>()) return &t->children;
  if (auto* p = n.get<node::PictureChildren>()) return &p->nodes;
  return nullptr;
}

// Leaves of an over-deep subtree in document order, found with an explicit stack.
std::vector<const DocNode*> flatten_deep(const DocNode& root) {
  std::vector<const DocNode*> out;
  std::vector<const DocNode*> stack{&root};
  while (!stack.empty()) {
    const DocNode* n = stack.back();
    stack.pop_back();
    // Drops the hidden node together with what it holds.
    if (n->get<node::Hidden>()) continue;
    if (const DocNode* in = inner_of(*n)) {
      stack.push_back(in);
      continue;
    }
    if (const auto* kids = container_children(*n)) {
      // Pushed in reverse because the stack pops from the back: for children A, B the push order
      // is B, A, so A and its whole subtree come out before B.
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(&*it);
      continue;
    }
    // A wrapper with no inner node also ends up here as a leaf; convert then yields nothing for
    // it.
    out.push_back(n);
  }
  return out;
}

// Empty means zero bytes; a paragraph that holds spaces does not count and will end a list run.
bool is_empty_paragraph(const DocNode& n) {
  const auto* p = n.get<node::Paragraph>();
  return p && p->text.empty();
}

// Declared ahead because the two list writers call each other: a group passes its nested items to
// write_list_runs, which writes a group for each run. A nested run starts at a higher level than
// the group around it, so the recursion ends.
std::vector<Json> write_list_runs(CollectionState& st, std::vector<const node::ListItem*> items,
                                  std::string_view parent);

// Writes one list group and its items and returns the group's path. The first item sets the level
// l0; an item at l0 or lower becomes a direct child, and the deeper items that follow it become
// lists under that child. The items must not be empty, since front() is read unchecked.
std::string write_list_group(CollectionState& st, const std::vector<const node::ListItem*>& items,
                             std::string_view parent) {
  const std::size_t n = st.groups.size();
  const std::string self = path_of("groups", n);
  // Holds index n for this group before nested lists append theirs, so that self stays correct.
  // The slot is filled at the end through its index, as a reference would not survive growth of
  // the vector.
  st.groups.emplace_back();
  const std::uint8_t l0 = items.front()->level;
  JsonArray children;
  for (std::size_t h = 0; h < items.size();) {
    const node::ListItem& li = *items[h];
    if (li.level > l0) {
      ++h;
      continue;
    }
    // The item's own position is a fallback: a box already pending from an enclosing node wins,
    // and without a current page there is nothing to place the box on.
    if (!st.pending_page_box && st.current_page != 0 && li.position.present) st.pending_page_box = li.position.box;
    const std::size_t t = st.texts.size();
    const std::string item_path = path_of("texts", t);
    std::string orig, text, marker;
    bool enumerated;
    // An override replaces all four values at once. Without one, orig and text are the same
    // unescaped string, and the marker is derived: number 3 in an enumerated list gives "3.", an
    // item that is not enumerated gives "-".
    if (li.override_) {
      orig = li.override_->orig;
      text = li.override_->text;
      marker = li.override_->marker;
      enumerated = li.override_->enumerated;
    } else {
      orig = text = unescape_markdown_text(li.text);
      enumerated = li.enumerated;
      marker = enumerated ? std::to_string(li.number) + "." : "-";
    }
    // The provenance has to be built from the pending state before clear_pending drops it; without
    // the clear, the next item could inherit this item's box. The length is counted in code
    // points, not bytes.
    auto prov = current_provenance(st, base::utf8::count_code_points(orig), false);
    clear_pending(st);
    JsonObject o;
    o.append("children", JsonArray{});
    o.append("content_layer", "body");
    o.append("enumerated", enumerated);
    if (li.hyperlink) o.append("hyperlink", *li.hyperlink);
    o.append("label", "list_item");
    o.append("marker", marker);
    o.append("orig", orig);
    o.append("parent", ref_object(self));
    o.append("prov", provenance_to_json(prov));
    o.append("self_ref", item_path);
    o.append("text", text);
    st.texts.emplace_back(Json(std::move(o)));
    ++h;
    // Collects the deeper items up to the next one at l0 or lower. With levels 0, 1, 2, 0 the
    // first item takes the two in the middle, and the loop goes on at the last.
    std::vector<const node::ListItem*> nested;
    while (h < items.size() && items[h]->level > l0) nested.push_back(items[h++]);
    if (!nested.empty()) {
      auto refs = write_list_runs(st, std::move(nested), item_path);
      // Looked up again by index after the recursion, because nested items were appended to
      // st.texts and may have moved its storage. The entry is known to hold a Json with a children
      // array, as it was built that way above.
      Json& item = std::get<Json>(st.texts[t]);
      JsonArray& kids = item.as_object().find("children")->as_array();
      for (auto& r : refs) kids.push_back(std::move(r));
    }
    children.push_back(ref_object(item_path));
  }
  st.groups[n] =
      JsonObject{{"children", std::move(children)}, {"content_layer", "body"}, {"label", "list"}, {"name", "list"},
                 {"parent", ref_object(parent)},    {"self_ref", self}};
  return self;
}

// Cuts the items into separate lists wherever an item at the first item's level starts a new list,
// and returns one ref per list. Such a mark on a deeper item is not acted on here but when its own
// nested run comes through this function.
std::vector<Json> write_list_runs(CollectionState& st, std::vector<const node::ListItem*> items,
                                  std::string_view parent) {
  std::vector<Json> out;
  if (items.empty()) return out;
  const std::uint8_t l0 = items.front()->level;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is written too. Four items at level 0 with
  // the mark on the third give the pieces 0 to 1 and 2 to 3. Starting at 1 means a mark on the
  // first item cannot produce an empty piece.
  for (std::size_t i = 1; i <= items.size(); ++i) {
    if (i == items.size() || (items[i]->level == l0 && items[i]->starts_new_list)) {
      std::vector<const node::ListItem*> piece(items.begin() + start, items.begin() + i);
      out.push_back(ref_object(write_list_group(st, piece, parent)));
      start = i;
    }
  }
  return out;
}

// Writes a comment in the notes layer. The return value is what the caller should list under the
// parent: the text itself when ungrouped, the section when it has just been created, and nothing
// when the section is already listed. Each path adds one entry to st.comment_refs, so those
// entries stay in step with the comments written.
std::optional<std::string> write_comment(CollectionState& st, const node::Comment& c, std::string_view parent) {
  Json notes = JsonObject{{"content_layer", "notes"}};
  if (!c.grouped) {
    std::string r = write_text_item(st, "text", c.text, parent, notes);
    st.comment_refs.push_back(r);
    return r;
  }
  // Just the latest section is remembered, so comments named A, B, A give three sections, while A,
  // A, B give two.
  if (st.comment_section && st.comment_section->first == c.name) {
    const std::string section = st.comment_section->second;
    std::string r = write_text_item(st, "text", c.text, section, notes);
    if (Json* g = resolve_item_ref(st, section); g && g->is_object())
      if (Json* kids = g->find("children"); kids && kids->is_array()) kids->push_back(ref_object(r));
    // The registered ref is either the comment's own text or the section around it, as
    // register_text selects.
    st.comment_refs.push_back(c.register_text ? r : section);
    return std::nullopt;
  }
  const std::size_t g = st.groups.size();
  const std::string section = path_of("groups", g);
  // Takes the section's index before its first text is written, because that text needs the
  // section as its parent. The group is filled in afterwards, when the text's ref is known.
  st.groups.emplace_back();
  std::string r = write_text_item(st, "text", c.text, section, notes);
  st.groups[g] = JsonObject{{"children", JsonArray{ref_object(r)}}, {"content_layer", "notes"},
                            {"label", "comment_section"},           {"name", c.name},
                            {"parent", ref_object(parent)},         {"self_ref", section}};
  st.comment_section = std::pair{c.name, section};
  st.comment_refs.push_back(c.register_text ? r : section);
  return section;
}

// Makes this page the current one and then places the deferred provenance that was waiting for it.
// Page number 0 stands for no current page: it is not added to page_sizes, and entries that fall
// due on it are dropped.
void on_page_info(CollectionState& st, const node::PageInfo& p) {
  st.current_page = p.page_no;
  st.page_width = p.width;
  st.page_height = p.height;
  if (p.page_no != 0) st.page_sizes.push_back({p.page_no, p.width, p.height});
  // The queue is moved out first so that entries still waiting can be pushed back into st.deferred
  // while the loop runs.
  auto entries = std::move(st.deferred);
  st.deferred.clear();
  for (auto& e : entries) {
    // The offset counts the page infos still to come. An entry with offset 3 is lowered to 2 and
    // then 1 by the next two pages and is placed on the third.
    if (e.page_offset > 1) {
      --e.page_offset;
      st.deferred.push_back(e);
      continue;
    }
    if (st.current_page == 0 || e.box == 0 || e.text_index >= st.texts.size()) continue;
    Json& item = text_entry_json(st, e.text_index);
    std::uint64_t len = 0;
    if (const Json* t = item.find("text"); t && t->is_string()) len = base::utf8::count_code_points(t->as_string());
    Json* prov = item.find("prov");
    if (!prov || !prov->is_array() || prov->as_array().empty()) continue;
    Json& last = prov->as_array().back();
    // Shortens the entry for the earlier page before the new one is appended. With 100 code
    // points, prev_span_end 60 and a span of 60 to 140, the earlier entry ends at 60 and the new
    // one covers 60 to 100. This must come before the push_back, which can invalidate the
    // reference to the last entry.
    if (Json* cs = last.find("charspan"); cs && cs->is_array() && cs->size() >= 2)
      cs->as_array()[1] = std::min(len, e.prev_span_end);
    ProvenanceItem p2 = packed_box_provenance(e.box, st.current_page, st.page_width, st.page_height, 0);
    // Overwrites the span that packed_box_provenance was given, since this entry covers a part of
    // the text and not its whole length. Both ends are clamped to the text's length.
    p2.charspan_start = std::min(len, e.span_start);
    p2.charspan_end = std::min(len, e.span_end);
    prov->as_array().push_back(prov_entry_json(p2));
  }
}

// Adds a further location to the most recently written text, for a text that runs on over more
// than one place. Without a last text there is nothing to extend.
void on_extra_provenance(CollectionState& st, const node::ExtraProvenance& x) {
  if (!st.last_text) return;
  // Origin 2 marks a packed box on a page that has not arrived yet, so the entry is queued with
  // the index of its text and on_page_info finishes it. Other origins carry their own page number
  // and coordinates and are added at once.
  if (x.coord_origin == 2) {
    if (st.current_page != 0)
      st.deferred.push_back({x.charspan_start, x.charspan_end, *st.last_text, x.page_offset, x.box, x.prev_span_end});
    return;
  }
  TextEntry& entry = st.texts[*st.last_text];
  // A plain entry without provenance has no earlier location to continue, so it is left before its
  // Json form is asked for.
  if (auto* p = std::get_if<PlainTextItem>(&entry); p && !p->has_provenance) return;
  Json& item = text_entry_json(st, *st.last_text);
  Json* prov = item.find("prov");
  if (!prov || !prov->is_array() || prov->as_array().empty()) return;
  ProvenanceItem p;
  p.page_no = x.page_no;
  p.bbox = {round_hundredths(x.l), round_hundredths(x.t), round_hundredths(x.r), round_hundredths(x.b),
            x.coord_origin == 1 ? CoordOrigin::BottomLeft : CoordOrigin::TopLeft};
  p.charspan_start = x.charspan_start;
  p.charspan_end = x.charspan_end;
  Json& last = prov->as_array().back();
  // The earlier entry gives up the tail of its span to the new one. It is changed before the
  // push_back below, which can move the array's elements.
  if (Json* cs = last.find("charspan"); cs && cs->is_array() && cs->size() >= 2) cs->as_array()[1] = x.prev_span_end;
  prov->as_array().push_back(prov_entry_json(p));
}

std::optional<std::string> convert(CollectionState& st, const DocNode& node, std::string_view parent);

// A wrapper whose inner node was moved away converts to nothing.
std::optional<std::string> convert_inner(CollectionState& st, const Box<DocNode>& inner, std::string_view parent) {
  // The inner node goes through json_items_from_nodes and not straight to convert, so that each
  // wrapper counts towards the depth limit.
  if (!inner.get()) return std::nullopt;
  return json_items_from_nodes(st, *inner, parent);
}

std::string picture_item(CollectionState& st, const node::Picture& p, std::string_view parent) {
  auto meta = picture_meta_to_json(p.classes, p.description);
  // The picture's location is read and cleared before the caption is written, because writing the
  // caption works on the same pending state.
  Json prov = provenance_to_json(current_provenance(st, 0, false));
  clear_pending(st);
  JsonArray captions, children;
  if (p.caption && !p.caption->empty()) {
    Json extra;
    if (p.caption_hyperlink) extra = JsonObject{{"hyperlink", *p.caption_hyperlink}};
    // The caption is written before its picture exists, so it is given the path of the next free
    // picture index. No other picture may be added between here and add_picture_item, or that path
    // would point at the wrong one.
    auto [caps, kids] = add_caption_item(st, *p.caption, std::move(extra), path_of("pictures", st.pictures.size()),
                                         parent, CaptionPosition{p.caption_placement, p.position});
    captions = std::move(caps);
    children = std::move(kids);
  }
  return add_picture_item(st, std::move(prov), std::move(captions), std::move(children), p.image ? &*p.image : nullptr,
                          std::move(meta), parent);
}

// Writes a chart as a picture whose meta holds the class name and, if the chart has rows, its data
// grid. Caption and picture both take their provenance from the same pending state, so
// clear_pending has to wait until both have read it.
std::string chart_picture_item(CollectionState& st, const node::ChartPicture& c, std::string_view parent) {
  if (!st.pending_page_box && st.current_page != 0 && c.position.present) st.pending_page_box = c.position.box;
  JsonObject meta;
  meta.set("classification", JsonObject{{"predictions", JsonArray{JsonObject{{"class_name", c.class_name}}}}});
  if (c.chart && !c.chart->rows.empty())
    meta.set("tabular_chart", JsonObject{{"chart_data", table_data_to_json(build_table_grid(*c.chart, false))}});
  JsonArray captions;
  if (c.caption && !c.caption->empty()) {
    std::string plain = unescape_markdown_text(*c.caption);
    auto prov = current_provenance(st, base::utf8::count_code_points(plain), true);
    std::string r = add_text_item(st, "caption", *c.caption, parent, Json(), prov);
    // Queued so that the list holding the picture shows the caption just before it; the same ref
    // also goes into the picture's captions.
    st.pending_before.push_back(ref_object(r));
    captions.push_back(ref_object(r));
  }
  Json prov = provenance_to_json(current_provenance(st, 0, false));
  clear_pending(st);
  return add_picture_item(st, std::move(prov), std::move(captions), JsonArray{}, nullptr, Json(std::move(meta)),
                          parent);
}

// Writes a track with its children below it. Its location is read and cleared before the children
// are converted, so that none of them picks it up.
std::string track_item(CollectionState& st, const node::Track& t, std::string_view parent) {
  JsonArray captions;
  if (t.caption && !t.caption->empty()) {
    std::string r = write_caption_item(st, *t.caption, parent);
    st.pending_before.push_back(ref_object(r));
    captions.push_back(ref_object(r));
  }
  Json prov = provenance_to_json(current_provenance(st, 0, false));
  clear_pending(st);
  const std::size_t n = st.tracks.size();
  const std::string self = path_of("tracks", n);
  // Reserves the index that the children name as their parent; tracks nested inside take later
  // ones. The entry is filled in once the children are done.
  st.tracks.emplace_back();
  Json kids = refs_to_values(json_body_from_nodes(st, t.children, self));
  st.tracks[n] = track_item_to_json(self, std::move(prov), std::move(captions), std::move(kids.as_array()),
                                    t.image ? &*t.image : nullptr, std::nullopt, t.audio ? &*t.audio : nullptr,
                                    t.video ? &*t.video : nullptr, "body", parent);
  return self;
}

// Gives the extra members for a text item; without a link it is the same default Json that callers
// pass when they have nothing to add.
Json with_hyperlink(const std::optional<std::string>& h) {
  if (!h) return Json();
  return JsonObject{{"hyperlink", *h}};
}

// Writes one node by its kind and returns the path to list under the parent. An empty result means
// there is nothing to list, though the state may still have changed: anchors, page infos and extra
// provenance work purely through it.
std::optional<std::string> convert(CollectionState& st, const DocNode& node, std::string_view parent) {
  using R = std::optional<std::string>;
  return std::visit(
      [&](const auto& k) -> R {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, node::Heading>) {
          // Level 1 becomes the title and deeper levels move up by one, so level 3 gives a section
          // header of level 2. Level 0 is kept at 0, as subtracting from it would wrap around in
          // the unsigned value.
          if (k.level == 1) return write_text_item(st, "title", k.text, parent, Json());
          std::uint64_t level = k.level == 0 ? 0 : k.level - 1;
          return write_text_item(st, "section_header", k.text, parent, JsonObject{{"level", level}});
        } else if constexpr (std::is_same_v<T, node::Paragraph> || std::is_same_v<T, node::AttributedParagraph>) {
          std::string_view trimmed = base::trim_unicode_space(k.text);
          // Five bytes is the shortest text with something between the markers: "$$x$$" yields
          // "x", while "$$$$" stays plain text. Without the size check, "$$" alone would match
          // both tests and the length passed to substr would wrap.
          if (trimmed.size() >= 5 && trimmed.starts_with("$$") && trimmed.ends_with("$$"))
            return write_dollar_formula(st, trimmed.substr(2, trimmed.size() - 4), parent);
          return write_text_item(st, "text", k.text, parent, Json());
        } else if constexpr (std::is_same_v<T, node::Checkbox>) {
          return write_text_item(st, k.checked ? "checkbox_selected" : "checkbox_unselected", k.text, parent, Json());
        } else if constexpr (std::is_same_v<T, node::ListItem>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, node::CodeBlock>) {
          return write_code_item(st, k.text, k.language, k.orig, parent);
        } else if constexpr (std::is_same_v<T, node::Table>) {
          return add_table_item(st, k.table, parent);
        } else if constexpr (std::is_same_v<T, node::Picture>) {
          return picture_item(st, k, parent);
        } else if constexpr (std::is_same_v<T, node::Formula>) {
          // Used just when no enclosing node has set a box, as for list items and charts.
          if (!st.pending_page_box && st.current_page != 0 && k.position.present) st.pending_page_box = k.position.box;
          return write_formula_item(st, k.text, k.orig, parent);
        } else if constexpr (std::is_same_v<T, node::Caption>) {
          return write_text_item(st, "caption", k.text, parent, with_hyperlink(k.hyperlink));
        } else if constexpr (std::is_same_v<T, node::LabeledText>) {
          return write_text_item(st, k.label, k.text, parent, with_hyperlink(k.hyperlink));
        } else if constexpr (std::is_same_v<T, node::ChartPicture>) {
          return chart_picture_item(st, k, parent);
        } else if constexpr (std::is_same_v<T, node::Group>) {
          return write_node_group(st, k.label, k.name, k.content_layer, k.children, parent);
        } else if constexpr (std::is_same_v<T, node::FieldRegion>) {
          std::vector<FieldItem> items;
          for (const auto& f : k.fields) items.push_back({f.marker, f.key, f.value, f.kind});
          return add_field_region(st, items, parent);
        } else if constexpr (std::is_same_v<T, node::KeyValueRegion>) {
          return add_key_value_item(st, k.cells, k.links, parent);
        } else if constexpr (std::is_same_v<T, node::StyledParagraph>) {
          return write_text_item(st, "text", k.text, parent, Json());
        } else if constexpr (std::is_same_v<T, node::InlineParagraph>) {
          // The label is taken from the inner node itself, since the written item is reached later
          // by its path alone.
          const auto* lt = k.inner.get() ? k.inner->template get<node::LabeledText>() : nullptr;
          std::string label = lt ? lt->label : "text";
          R r = convert_inner(st, k.inner, parent);
          if (!r) return r;
          if (Json* item = resolve_item_ref(st, *r); item && item->is_object()) {
            // The text is blanked because the content goes on as runs, queued below with the
            // item's path and label. The item keeps one link, that of the first run that has one.
            item->as_object().set("orig", "");
            item->as_object().set("text", "");
            for (const auto& run : k.runs)
              if (run.hyperlink) {
                item->as_object().set("hyperlink", *run.hyperlink);
                break;
              }
          }
          st.inline_run_groups.push_back({*r, k.runs, label});
          return r;
        } else if constexpr (std::is_same_v<T, node::NotesNode>) {
          // With another mode the inner node is not converted at all, so it leaves nothing behind
          // in the state.
          if (k.mode != 1) return std::nullopt;
          R r = convert_inner(st, k.inner, parent);
          if (r) set_item_content_layer(st, *r, "notes");
          return r;
        } else if constexpr (std::is_same_v<T, node::Comment>) {
          return write_comment(st, k, parent);
        } else if constexpr (std::is_same_v<T, node::Commented>) {
          R r = convert_inner(st, k.inner, parent);
          if (r && !k.comments.empty()) st.comment_attachments.push_back({*r, k.comments});
          return r;
        } else if constexpr (std::is_same_v<T, node::Anchor>) {
          // An anchor makes no item of its own; its name waits in the state.
          st.pending_anchors.push_back(k.name);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, node::MediaCue>) {
          TrackSource src{k.identifier, k.voice, k.start_time, k.end_time};
          // The cue's source is left in the state for the inner conversion to pick up, in a
          // separate slot if the inner node is directly a picture. Both slots are reset
          // afterwards, so an inner node that ignores them cannot pass the cue on to the next
          // item.
          if (k.inner.get() && k.inner->template get<node::Picture>())
            st.pending_picture_source = src;
          else
            st.pending_cue = std::pair{src, k.text};
          R r = convert_inner(st, k.inner, parent);
          st.pending_picture_source.reset();
          st.pending_cue.reset();
          return r;
        } else if constexpr (std::is_same_v<T, node::Track>) {
          return track_item(st, k, parent);
        } else if constexpr (std::is_same_v<T, node::PagePlaced>) {
          // This box takes precedence over positions that inner nodes carry, because those are
          // used just when none is pending. The reset keeps an unused box from reaching a later
          // node.
          if (st.current_page != 0) st.pending_page_box = k.box;
          R r = convert_inner(st, k.inner, parent);
          st.pending_page_box.reset();
          return r;
        } else if constexpr (std::is_same_v<T, node::Placed>) {
          ProvenanceItem p;
          p.page_no = k.page_no;
          p.bbox = {k.l, k.t, k.r, k.b, k.coord_origin == 1 ? CoordOrigin::BottomLeft : CoordOrigin::TopLeft};
          p.charspan_start = k.charspan_start;
          p.charspan_end = k.charspan_end;
          st.pending_prov = p;
          R r = convert_inner(st, k.inner, parent);
          // Reset even if the inner node wrote nothing, so that the location cannot stick to a
          // following item.
          st.pending_prov.reset();
          return r;
        } else if constexpr (std::is_same_v<T, node::PageHeaderFooter>) {
          if (st.current_page != 0) st.pending_page_box = k.box;
          std::string r = write_text_item(st, k.footer ? "page_footer" : "page_header", k.text, parent, Json());
          st.pending_page_box.reset();
          set_item_content_layer(st, r, "furniture");
          return r;
        } else if constexpr (std::is_same_v<T, node::FurnitureText>) {
          std::string r = write_text_item(st, k.label, k.text, parent, Json());
          set_item_content_layer(st, r, "furniture");
          return r;
        } else if constexpr (std::is_same_v<T, node::PictureChildren>) {
          if (st.pictures.empty()) return std::nullopt;
          // The children belong to the latest picture. Its index is fixed before they are
          // converted, because they may add pictures themselves, and the entry is looked up by
          // that index afterwards.
          const std::size_t m = st.pictures.size() - 1;
          const std::string pic = path_of("pictures", m);
          auto refs = json_body_from_nodes(st, k.nodes, pic);
          if (Json* kids = picture_entry_json(st, m).find("children"); kids && kids->is_array()) {
            Json vals = refs_to_values(std::move(refs));
            for (auto& v : vals.as_array()) kids->push_back(std::move(v));
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, node::PageInfo>) {
          on_page_info(st, k);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, node::ExtraProvenance>) {
          on_extra_provenance(st, k);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, node::RawMarkdown>) {
          return write_text_item(st, "text", k.text, parent, Json());
        } else {
          return std::nullopt;  // PageBreak, Hidden
        }
      },
      node.kind);
}

}  // namespace

// Entry point for a single node, used by the body loop and by wrappers. It counts the nesting in
// st.depth, which must be lowered again on each return path.
std::optional<std::string> detail::json_items_from_nodes(CollectionState& st, const DocNode& node,
                                                         std::string_view parent) {
  if (st.depth >= kMaxNodeDepth) {
    // Too deep: the subtree's leaves are written as plain siblings under this parent.
    auto leaves = flatten_deep(node);
    std::optional<std::string> first;
    ++st.depth;
    for (const DocNode* leaf : leaves) {
      auto r = convert(st, *leaf, parent);
      if (!r) continue;
      // The caller takes one ref, so the first is returned and the others wait in pending_after.
      // Leaves A, B, C return A and queue B and C, and the caller's drain restores the order A, B,
      // C.
      if (!first)
        first = r;
      else
        st.pending_after.push_back(ref_object(*r));
    }
    --st.depth;
    return first;
  }
  ++st.depth;
  auto r = convert(st, node, parent);
  --st.depth;
  return r;
}

namespace {

// `owned`, when given, is `nodes` itself, which the caller gives up: each node is freed once its
// items are written, so that the items grow into the memory the nodes leave.
std::vector<RefEntry> body_from_nodes(CollectionState& st, const std::vector<DocNode>& nodes, std::string_view parent,
                                      std::vector<DocNode>* owned) {
  // Each node is moved into a local that dies at the end of its loop step, which frees its
  // content. The vector keeps its length, so indexes and references to later nodes stay valid.
  auto release = [owned](std::size_t from, std::size_t to) {
    if (owned)
      for (std::size_t k = from; k < to; ++k) DocNode done = std::move((*owned)[k]);
  };
  std::vector<RefEntry> out;
  // Items queued in pending_body are placed by the top-level list; nested lists leave them in the
  // queue.
  const bool is_body = parent == "#/body";
  // Captions placed before or after an item belong to the list that holds the item; a caption
  // queued by the node that owns this list (a track, a table) must not land among its children.
  std::vector<Json> outer_before = std::move(st.pending_before);
  std::vector<Json> outer_after = std::move(st.pending_after);
  st.pending_before.clear();
  st.pending_after.clear();
  struct Restore {
    CollectionState& st;
    std::vector<Json>& before;
    std::vector<Json>& after;
    // Runs on both return paths. Whatever this list queued but did not place is appended to the
    // outer queues, which are then put back for the list that holds the owner.
    ~Restore() {
      for (auto& j : st.pending_before) before.push_back(std::move(j));
      for (auto& j : st.pending_after) after.push_back(std::move(j));
      st.pending_before = std::move(before);
      st.pending_after = std::move(after);
    }
  } restore{st, outer_before, outer_after};
  // One node without an order key is enough to fall back to plain document order for the whole
  // list.
  const bool ordered = !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const DocNode& n) {
    const auto* p = n.get<node::Placed>();
    return p && p->has_order_key;
  });
  if (ordered) {
    std::vector<std::size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), 0);
    // Nodes are converted by order key but listed in document order. Keys 30, 10, 20 on A, B, C
    // convert B, C, A, so the new items are numbered in that sequence, while the slots still give
    // A, B, C. The stable sort keeps document order for equal keys.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return nodes[a].get<node::Placed>()->order_key < nodes[b].get<node::Placed>()->order_key;
    });
    std::vector<std::vector<RefEntry>> slots(nodes.size());
    for (std::size_t i : order) {
      auto& slot = slots[i];
      if (auto r = json_items_from_nodes(st, nodes[i], parent)) {
        drain(st.pending_before, slot);
        slot.emplace_back(std::move(*r));
        drain(st.pending_after, slot);
      }
      if (is_body) drain(st.pending_body, slot);
    }
    for (auto& slot : slots)
      for (auto& e : slot) out.push_back(std::move(e));
    return out;
  }
  for (std::size_t i = 0; i < nodes.size();) {
    if (nodes[i].get<node::ListItem>()) {
      // The run goes on over list items and single empty paragraphs between two of them; the
      // absorbed paragraphs produce nothing.
      std::vector<const node::ListItem*> run{nodes[i].get<node::ListItem>()};
      std::size_t j = i + 1;
      // Item, empty paragraph, item makes one run; with two empty paragraphs in between, the first
      // one already ends it and the second item opens a new run.
      while (j < nodes.size()) {
        if (const auto* li = nodes[j].get<node::ListItem>()) {
          run.push_back(li);
          ++j;
        } else if (is_empty_paragraph(nodes[j]) && j + 1 < nodes.size() && nodes[j + 1].get<node::ListItem>()) {
          ++j;
        } else {
          break;
        }
      }
      for (auto& r : write_list_runs(st, std::move(run), parent)) out.emplace_back(std::move(r));
      // Must follow the writing of the run, which holds pointers into these nodes. The range up to
      // j includes the absorbed paragraphs.
      release(i, j);
      i = j;
    } else {
      // If a node gives no ref, queued captions stay where they are and go around the next item
      // that does.
      if (auto r = json_items_from_nodes(st, nodes[i], parent)) {
        drain(st.pending_before, out);
        out.emplace_back(std::move(*r));
        drain(st.pending_after, out);
      }
      release(i, i + 1);
      ++i;
    }
    // Done after each step, even one that listed nothing, so the queued items land right behind
    // the node that caused them.
    if (is_body) drain(st.pending_body, out);
  }
  return out;
}

}  // namespace

std::vector<RefEntry> detail::json_body_from_nodes(CollectionState& st, const std::vector<DocNode>& nodes,
                                                   std::string_view parent) {
  return body_from_nodes(st, nodes, parent, nullptr);
}

// The caller must not rely on the nodes afterwards: the vector keeps its size, but its elements
// may have been moved from.
std::vector<RefEntry> detail::json_body_from_owned_nodes(CollectionState& st, std::vector<DocNode>& nodes,
                                                         std::string_view parent) {
  return body_from_nodes(st, nodes, parent, &nodes);
}

// Writes a group with its children and returns its path. A layer code from 0 to 3 is also forced
// onto the items written inside; a higher code gives the group "body" and leaves its contents as
// they are.
std::string detail::write_node_group(CollectionState& st, std::string_view label,
                                     const std::optional<std::string>& name, std::uint8_t layer_code,
                                     const std::vector<DocNode>& children, std::string_view parent) {
  const std::size_t n = st.groups.size();
  const std::string self = path_of("groups", n);
  st.groups.emplace_back();
  // Items are appended while the children are converted, so whatever lies at or beyond these sizes
  // afterwards was written inside this group.
  const std::size_t texts0 = st.texts.size(), tables0 = st.tables.size(), pictures0 = st.pictures.size();
  Json kids = refs_to_values(json_body_from_nodes(st, children, self));
  // An unnamed group takes its label as its name, except that "inline" becomes "group".
  std::string gname = name ? *name : (label == "inline" ? std::string("group") : std::string(label));
  const char* layer = "body";
  switch (layer_code) {
    case 0: layer = "furniture"; break;
    case 1: layer = "notes"; break;
    case 2: layer = "invisible"; break;
    case 3: layer = "background"; break;
    default: break;
  }
  st.groups[n] = JsonObject{{"children", std::move(kids)},  {"content_layer", layer},
                            {"label", std::string(label)},  {"name", gname},
                            {"parent", ref_object(parent)}, {"self_ref", self}};
  // Runs after the children are complete, so the outermost group decides: a "notes" group inside
  // an "invisible" one is set to "notes" first and then to "invisible".
  if (layer_code <= 3) {
    auto set_layer = [layer](Json& item) {
      if (item.is_object()) item.as_object().set("content_layer", layer);
    };
    for (std::size_t i = texts0; i < st.texts.size(); ++i) set_layer(text_entry_json(st, i));
    for (std::size_t i = tables0; i < st.tables.size(); ++i) set_layer(st.tables[i].item);
    for (std::size_t i = pictures0; i < st.pictures.size(); ++i) set_layer(picture_entry_json(st, i));
    // Starts after n because this group already got its layer when it was built.
    for (std::size_t i = n + 1; i < st.groups.size(); ++i) set_layer(group_entry_json(st, i));
  }
  return self;
}

}  // namespace vellith
