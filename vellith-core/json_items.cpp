// Item writers shared by both routes: text, caption, formula and code items, pictures,
// tracks, tables and their cell grid, key-value items and field regions.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/env.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/detail/collection_state.h"

namespace vellith {
using namespace detail;

namespace {

JsonArray empty_array() { return JsonArray{}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lookup

Json detail::text_item_json(const PlainTextItem& p, std::size_t index) {
  // The flat fields in p hold a position only when has_provenance is set; otherwise the optional
  // stays empty and provenance_to_json decides how an absent position is written.
  std::optional<ProvenanceItem> prov;
  if (p.has_provenance)
    prov = ProvenanceItem{p.page_no, {p.l, p.t, p.r, p.b, p.coord_origin}, p.charspan_start, p.charspan_end};
  JsonObject o;
  o.append("children", empty_array());
  o.append("content_layer", "body");
  o.append("label", p.label);
  o.append("orig", p.text);
  o.append("parent", ref_object(p.parent));
  o.append("prov", provenance_to_json(prov));
  o.append("self_ref", path_of("texts", index));
  o.append("text", p.text);
  return o;
}

// Gives the JSON form of a text entry, converting it in place on first use. The new value is built
// in full before the assignment replaces the alternative that p or t points into. Later calls find
// the Json already there, so edits made through the returned reference persist.
Json& detail::text_entry_json(CollectionState& st, std::size_t index) {
  TextEntry& e = st.texts[index];
  if (auto* p = std::get_if<PlainTextItem>(&e))
    e = text_item_json(*p, index);
  else if (auto* t = std::get_if<TreeNodeItem>(&e))
    e = tree_item_json(*st.tree_items, t->node);
  return std::get<Json>(e);
}

namespace {

// A tree entry becomes the value it stands for.
Json& entry_json(std::variant<Json, TreeNodeItem>& e, const TreeItems* tree) {
  // The tree pointer is dereferenced only for entries that still hold a node, so it must be
  // non-null while any such entry exists. An entry that is already Json never touches it.
  if (auto* t = std::get_if<TreeNodeItem>(&e)) e = tree_item_json(*tree, t->node);
  return std::get<Json>(e);
}

}  // namespace

Json& detail::group_entry_json(CollectionState& st, std::size_t index) {
  return entry_json(st.groups[index], st.tree_items);
}

Json& detail::picture_entry_json(CollectionState& st, std::size_t index) {
  return entry_json(st.pictures[index], st.tree_items);
}

// Turns a reference such as "#/texts/12" into a pointer to the stored item, expanding a compact
// entry on the way so the caller can edit the real item. An unknown collection, an unreadable
// index or one past the end gives nullptr.
Json* detail::resolve_item_ref(CollectionState& st, std::string_view path) {
  // The shortest accepted prefix, "#/texts/", is already 8 characters long, so shorter paths like
  // "#/body" cannot name an indexed item.
  if (path.size() < 8) return nullptr;
  auto idx = reference_index(path);
  if (!idx) return nullptr;
  auto slash = path.rfind('/');
  // The prefix keeps its trailing slash: "#/texts/12" splits into "#/texts/" and index 12. Without
  // any slash, rfind returns npos, npos + 1 wraps to 0 and the prefix is empty, which matches no
  // collection.
  std::string_view coll = path.substr(0, slash + 1);
  if (coll == "#/texts/") return *idx < st.texts.size() ? &text_entry_json(st, *idx) : nullptr;
  if (coll == "#/groups/") return *idx < st.groups.size() ? &group_entry_json(st, *idx) : nullptr;
  if (coll == "#/pictures/") return *idx < st.pictures.size() ? &picture_entry_json(st, *idx) : nullptr;
  if (coll == "#/tables/") {
    if (*idx >= st.tables.size()) return nullptr;
    TableEntry& e = st.tables[*idx];
    // A table entry keeps its tree node beside the item instead of in a variant. Resetting node
    // after the expansion marks it as done; otherwise the next lookup would rebuild the item and
    // discard edits made in between.
    if (e.node) {
      e.item = tree_table_json(*st.tree_items, e);
      e.node.reset();
    }
    return &e.item;
  }
  if (coll == "#/tracks/") return *idx < st.tracks.size() ? &entry_json(st.tracks[*idx], st.tree_items) : nullptr;
  return nullptr;
}

void detail::set_item_content_layer(CollectionState& st, std::string_view path, std::string_view layer) {
  // A reference that does not resolve, or resolves to something other than an object, is ignored
  // silently. A successful lookup also leaves the entry in its expanded JSON form.
  if (Json* item = resolve_item_ref(st, path); item && item->is_object())
    item->as_object().set("content_layer", std::string(layer));
}

// ---------------------------------------------------------------------------------------------
// Provenance

ProvenanceItem detail::packed_box_provenance(PackedBox box, std::uint64_t page, double w, double h,
                                             std::uint64_t length) {
  // The box packs four 16-bit fields, from the low bits up x0, y0, x1, y1, each counted in 512ths
  // of the page. The y values are measured from the top and flipped to a bottom-left origin. On a
  // 612 by 792 page, x0 = 256 gives l = 306 and y0 = 128 gives t = 792 - 198 = 594.
  ProvenanceItem p;
  p.page_no = page;
  p.bbox.coord_origin = CoordOrigin::BottomLeft;
  p.charspan_start = 0;
  p.charspan_end = length;
  // A box of 0 means no coordinates: the page number, origin and character span are still filled
  // in, but the conversion is skipped.
  if (box != 0) {
    const double f = 1.0 / 512.0;
    auto x0 = static_cast<double>(box & 0xFFFF), y0 = static_cast<double>((box >> 16) & 0xFFFF);
    auto x1 = static_cast<double>((box >> 32) & 0xFFFF), y1 = static_cast<double>(box >> 48);
    p.bbox.l = round_hundredths(x0 * w * f);
    p.bbox.t = round_hundredths(h - y0 * h * f);
    p.bbox.r = round_hundredths(x1 * w * f);
    p.bbox.b = round_hundredths(h - y1 * h * f);
  }
  return p;
}

// Reads the waiting position without consuming it, so callers pair it with clear_pending, or the
// next item would inherit the same place. An explicit pending_prov wins over a packed page box,
// and with neither the result is empty.
std::optional<ProvenanceItem> detail::current_provenance(CollectionState& st, std::uint64_t length,
                                                         bool override_span) {
  if (st.pending_prov) {
    ProvenanceItem p = *st.pending_prov;
    p.bbox.l = round_hundredths(p.bbox.l);
    p.bbox.t = round_hundredths(p.bbox.t);
    p.bbox.r = round_hundredths(p.bbox.r);
    p.bbox.b = round_hundredths(p.bbox.b);
    // A pending_prov keeps the character span it came with unless the caller asks for an override.
    // The packed box has no span of its own and takes 0 to length in either case.
    if (override_span) {
      p.charspan_start = 0;
      p.charspan_end = length;
    }
    return p;
  }
  if (st.pending_page_box)
    return packed_box_provenance(*st.pending_page_box, st.current_page, st.page_width, st.page_height, length);
  return std::nullopt;
}

void detail::clear_pending(CollectionState& st) {
  st.pending_prov.reset();
  st.pending_page_box.reset();
}

// ---------------------------------------------------------------------------------------------
// Text items

std::string detail::add_text_item(CollectionState& st, std::string_view label, std::string_view stored,
                                  std::string_view parent, Json extra, const std::optional<ProvenanceItem>& prov) {
  // The index is fixed before anything is appended, because self_ref and last_text must both name
  // the slot the new entry is about to fill.
  const std::size_t n = st.texts.size();
  st.last_text = n;
  std::string self = path_of("texts", n);
  // A waiting cue replaces the stored text: both orig and text come from the cue, as they are and
  // without unescaping, and its track source is attached. The cue is moved out before the reset,
  // so the local copies stay valid and the cue serves one item.
  if (st.pending_cue) {
    auto [source, cue_text] = std::move(*st.pending_cue);
    st.pending_cue.reset();
    JsonObject o;
    o.append("children", empty_array());
    o.append("content_layer", "body");
    o.append("label", std::string(label));
    o.append("orig", cue_text);
    o.append("parent", ref_object(parent));
    o.append("prov", provenance_to_json(prov));
    o.append("self_ref", self);
    o.append("source", JsonArray{track_source_to_json(source)});
    o.append("text", cue_text);
    st.texts.emplace_back(Json(std::move(o)));
  } else {
    // An ordinary text is kept as a compact record with its position flattened into plain fields.
    // text_entry_json expands it when JSON is first needed.
    PlainTextItem p;
    if (prov) {
      p.has_provenance = true;
      p.coord_origin = prov->bbox.coord_origin;
      p.page_no = prov->page_no;
      p.l = prov->bbox.l;
      p.t = prov->bbox.t;
      p.r = prov->bbox.r;
      p.b = prov->bbox.b;
      p.charspan_start = prov->charspan_start;
      p.charspan_end = prov->charspan_end;
    }
    p.parent = std::string(parent);
    p.label = std::string(label);
    p.text = unescape_markdown_text(stored);
    st.texts.emplace_back(std::move(p));
  }
  // Merging needs a JSON object, so extra fields force the compact record to be expanded right
  // away. A null or empty extra skips this and leaves the record compact.
  if (extra.is_object() && !extra.as_object().empty()) merge_json_object(text_entry_json(st, n), std::move(extra));
  st.pending_anchors.clear();
  return self;
}

// The position is read before it is cleared, and its span counts code points of the unescaped
// text, so a two-byte letter counts as one. The stored form is passed on, not plain, because
// add_text_item unescapes it itself and doing so twice could change the text.
std::string detail::write_text_item(CollectionState& st, std::string_view label, std::string_view stored,
                                    std::string_view parent, Json extra) {
  std::string plain = unescape_markdown_text(stored);
  auto prov = current_provenance(st, base::utf8::count_code_points(plain), false);
  clear_pending(st);
  return add_text_item(st, label, stored, parent, std::move(extra), prov);
}

std::string detail::write_caption_item(CollectionState& st, std::string_view caption, std::string_view parent) {
  return write_text_item(st, "caption", caption, parent, Json());
}

namespace {

// Shared tail of both formula writers. It appends finished JSON directly rather than going through
// add_text_item, so last_text, a pending cue and pending anchors are left as they were. The
// pending position is consumed.
std::string append_formula(CollectionState& st, std::string_view orig, std::string_view text, std::string_view parent,
                           std::uint64_t span_len) {
  auto prov = current_provenance(st, span_len, false);
  clear_pending(st);
  const std::size_t n = st.texts.size();
  std::string self = path_of("texts", n);
  JsonObject o;
  o.append("children", empty_array());
  o.append("content_layer", "body");
  o.append("label", "formula");
  o.append("orig", std::string(orig));
  o.append("parent", ref_object(parent));
  o.append("prov", provenance_to_json(prov));
  o.append("self_ref", self);
  o.append("text", std::string(text));
  st.texts.emplace_back(Json(std::move(o)));
  return self;
}

}  // namespace

// The inner text of a "$$" paragraph was stored escaped like every paragraph text, so it is
// unescaped here; a formula must reach the output exactly as the source wrote it.
std::string detail::write_dollar_formula(CollectionState& st, std::string_view inner, std::string_view parent) {
  std::string plain = unescape_markdown_text(inner);
  return append_formula(st, plain, plain, parent, base::utf8::count_code_points(plain));
}

// Both strings go out exactly as given, with no unescaping, and the span length is counted on
// orig. Note that append_formula takes orig first and text second, the reverse of the order here.
std::string detail::write_formula_item(CollectionState& st, std::string_view text, std::string_view orig,
                                       std::string_view parent) {
  return append_formula(st, orig, text, parent, base::utf8::count_code_points(orig));
}

// Like the formula writers, this appends JSON directly and does not touch last_text, cues or
// anchors. The span is measured on the unescaped text even when a separate orig is supplied;
// without one, orig repeats the text.
std::string detail::write_code_item(CollectionState& st, std::string_view text,
                                    const std::optional<std::string>& language, const std::optional<std::string>& orig,
                                    std::string_view parent) {
  std::string plain = unescape_markdown_text(text);
  auto prov = current_provenance(st, base::utf8::count_code_points(plain), false);
  clear_pending(st);
  const std::size_t n = st.texts.size();
  std::string self = path_of("texts", n);
  JsonObject o;
  o.append("captions", empty_array());
  o.append("children", empty_array());
  o.append("code_language", std::string(code_language_from_name(language)));
  o.append("content_layer", "body");
  o.append("footnotes", empty_array());
  o.append("label", "code");
  o.append("orig", orig ? unescape_markdown_text(*orig) : plain);
  o.append("parent", ref_object(parent));
  o.append("prov", provenance_to_json(prov));
  o.append("references", empty_array());
  o.append("self_ref", self);
  o.append("text", plain);
  st.texts.emplace_back(Json(std::move(o)));
  return self;
}

// ---------------------------------------------------------------------------------------------
// Pictures, tracks, captions

Json image_to_json(const PictureImage& image) {
  auto [type, uri] = image_data_uri(image);
  return JsonObject{
      {"dpi", image.dpi},
      {"mimetype", std::move(type)},
      {"size", JsonObject{{"height", static_cast<double>(image.height)}, {"width", static_cast<double>(image.width)}}},
      {"uri", std::move(uri)}};
}

// Writes the same description in two shapes, as an entry of an annotations list and as a
// description object. picture_meta_to_json takes the two apart and places them separately.
Json description_to_json(const PictureDescription& d) {
  return JsonObject{
      {"annotations", JsonArray{JsonObject{{"kind", "description"}, {"provenance", d.created_by}, {"text", d.text}}}},
      {"description", JsonObject{{"created_by", d.created_by}, {"text", d.text}}}};
}

// Builds the meta object from whichever of classes and description are present. With neither, it
// returns nullopt so that the picture gets no meta key at all.
std::optional<Json> picture_meta_to_json(const std::optional<std::vector<ClassPrediction>>& classes,
                                         const std::optional<PictureDescription>& description) {
  JsonObject m;
  JsonArray annotations;
  if (description) {
    // A description without a creator appears as bare text in meta and adds no annotation, so the
    // annotations list can end up empty beside a filled meta.
    if (!description->created_by.empty()) {
      Json d = description_to_json(*description);
      annotations.push_back(std::move(d.as_object().find("annotations")->as_array()[0]));
      m.set("description", std::move(*d.as_object().find("description")));
    } else {
      m.set("description", JsonObject{{"text", description->text}});
    }
  }
  // An engaged but empty list of classes still writes a classification with no predictions; only
  // an absent optional leaves it out.
  if (classes) {
    JsonArray preds, predicted;
    for (const auto& c : *classes) {
      preds.push_back(JsonObject{{"class_name", c.class_name},
                                 {"confidence", static_cast<double>(c.confidence)},
                                 {"created_by", "DocumentPictureClassifier"}});
      predicted.push_back(JsonObject{{"class_name", c.class_name}, {"confidence", static_cast<double>(c.confidence)}});
    }
    m.set("classification", JsonObject{{"predictions", std::move(preds)}});
    // The description annotation, if any, is already in the list, so inserting at the front puts
    // the classification first.
    annotations.insert(annotations.begin(), JsonObject{{"kind", "classification"},
                                                       {"predicted_classes", std::move(predicted)},
                                                       {"provenance", "DocumentPictureClassifier"}});
  }
  if (m.empty()) return std::nullopt;
  m.set("annotations", std::move(annotations));
  return Json(std::move(m));
}

// Appends a picture whose position the caller has already turned into JSON; pending positions are
// neither read nor cleared here. Captions and children are likewise finished lists of references.
std::string detail::add_picture_item(CollectionState& st, Json prov, JsonArray captions, JsonArray children,
                                     const PictureImage* image, std::optional<Json> meta, std::string_view parent) {
  const std::size_t n = st.pictures.size();
  std::string self = path_of("pictures", n);
  Json annotations = JsonArray{};
  // Annotations travel inside meta but belong at the top level of the picture. They are copied out
  // first and erased from meta further down, so they do not appear twice.
  if (meta) {
    if (const Json* a = meta->find("annotations")) annotations = *a;
  }
  JsonObject o;
  o.append("annotations", std::move(annotations));
  o.append("captions", std::move(captions));
  o.append("children", std::move(children));
  o.append("content_layer", "body");
  o.append("footnotes", empty_array());
  o.append("label", "picture");
  if (meta) {
    if (meta->is_object()) meta->as_object().erase("annotations");
    o.append("meta", std::move(*meta));
  }
  o.append("parent", ref_object(parent));
  o.append("prov", std::move(prov));
  o.append("references", empty_array());
  o.append("self_ref", self);
  // A waiting track source belongs to one picture, so it is reset as soon as it is written.
  if (st.pending_picture_source) {
    o.append("source", JsonArray{track_source_to_json(*st.pending_picture_source)});
    st.pending_picture_source.reset();
  }
  if (image) o.append("image", image_to_json(*image));
  st.pictures.emplace_back(Json(std::move(o)));
  return self;
}

// Pure conversion that neither reads nor changes collection state: the caller supplies the item's
// own path and does the storing. The audio, image and video keys are left out when their pointers
// are null.
Json detail::track_item_to_json(std::string_view path, Json prov, JsonArray captions, JsonArray children,
                                const PictureImage* image, std::optional<std::uint32_t> dpi_override,
                                const MediaRef* audio, const MediaRef* video, std::string_view layer,
                                std::string_view parent) {
  JsonObject o;
  if (audio) o.append("audio", JsonObject{{"mimetype", audio->mimetype}, {"uri", audio->uri}});
  o.append("captions", std::move(captions));
  o.append("children", std::move(children));
  o.append("content_layer", std::string(layer));
  o.append("footnotes", empty_array());
  if (image) {
    Json img = image_to_json(*image);
    // The override replaces the resolution stored in the image and leaves its pixel size
    // unchanged.
    if (dpi_override) img.as_object().set("dpi", *dpi_override);
    o.append("image", std::move(img));
  }
  o.append("label", "track");
  o.append("parent", ref_object(parent));
  o.append("prov", std::move(prov));
  o.append("references", empty_array());
  o.append("self_ref", std::string(path));
  if (video) o.append("video", JsonObject{{"mimetype", video->mimetype}, {"uri", video->uri}});
  return o;
}

// Writes the caption as a text item and returns the references the owning item must list, captions
// first and children second. The placement decides the caption's parent and whether its reference
// is returned as a child or queued in the state.
std::pair<JsonArray, JsonArray> detail::add_caption_item(CollectionState& st, std::string_view caption, Json extra,
                                                         std::string_view item_path, std::string_view item_parent,
                                                         const CaptionPosition& position) {
  std::string_view cap_parent;
  switch (position.placement) {
    case CaptionPlacement::Body: cap_parent = "#/body"; break;
    case CaptionPlacement::Child: cap_parent = item_path; break;
    default: cap_parent = item_parent;
  }
  // Gives the caption its own box, which write_text_item then consumes. A pending_prov, if one is
  // still set, takes precedence over it, so the caller must have cleared the owner's position
  // first.
  if (st.current_page != 0 && position.position.present) st.pending_page_box = position.position.box;
  std::string p = write_text_item(st, "caption", caption, cap_parent, std::move(extra));
  Json r = ref_object(p);
  switch (position.placement) {
    case CaptionPlacement::Before: st.pending_before.push_back(r); return {JsonArray{r}, JsonArray{}};
    case CaptionPlacement::After: st.pending_after.push_back(r); return {JsonArray{r}, JsonArray{}};
    case CaptionPlacement::Child: return {JsonArray{r}, JsonArray{r}};
    // Body placement lands here together with the unnamed cases. When the owner sits directly in
    // the body, the reference is queued to go before it; when the owner is nested, it goes to the
    // pending_body queue, since the owner's siblings are not body entries.
    default:
      if (item_parent == "#/body")
        st.pending_before.push_back(r);
      else
        st.pending_body.push_back(r);
      return {JsonArray{r}, JsonArray{}};
  }
}

// ---------------------------------------------------------------------------------------------
// Tables

namespace {

// A text-row grid larger than this many positions is not laid out: it would need gigabytes
// for a table whose source is a few ragged rows.
constexpr std::uint64_t kMaxTextGridPositions = 1ull << 22;

// The environment is read on each call, with one million as the default. The hard stops in
// build_table_grid use the larger of this and kMaxTextGridPositions, so a lower setting tightens
// only the growth of ragged grids.
std::uint64_t cell_budget() { return base::env_u64("VELLITH_MAX_TABLE_CELLS").value_or(1'000'000); }

// Sums and products stick at UINT64_MAX instead of wrapping. A huge span that wrapped to a small
// number would slip under the size limits and then index far outside the slots.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b; }

// Flag lists may be shorter than the grid, both in rows and in columns; a position outside them
// counts as not flagged.
bool flag_at(const std::vector<std::vector<std::uint8_t>>& list, std::uint64_t r, std::uint64_t c) {
  return r < list.size() && c < list[r].size() && list[r][c] == 1;
}

// Text from a tree is returned untouched. Otherwise a hard break, two spaces and a newline,
// shrinks to the newline before unescaping. With three spaces before the newline, the first is
// kept and the other two are dropped.
std::string normalise_cell_text(const std::string& text, bool tree) {
  if (tree) return text;
  // Most cells hold no entity, no backslash and no hard break: they are copied once.
  if (text.find('&') == std::string::npos && text.find('\\') == std::string::npos &&
      text.find("  \n") == std::string::npos)
    return text;
  std::string s = text;
  if (s.find("  \n") != std::string::npos) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      if (s.compare(i, 3, "  \n") == 0) {
        out += '\n';
        i += 3;
      } else {
        out += s[i++];
      }
    }
    s = std::move(out);
  }
  return unescape_markdown_text(s);
}

}  // namespace

// Lays out a table in one of two ways: from explicit cells with their own offsets and spans, or
// from text rows plus optional merge flags. In both, slots are stored row by row and hold indices
// into g.cells, so a merged cell is recorded once and pointed to from several positions.
TableGrid build_table_grid(const TableRecord& table, bool tree) {
  TableGrid g;
  g.num_rows = table.rows.size();
  for (const auto& row : table.rows) g.num_cols = std::max<std::uint64_t>(g.num_cols, row.size());

  if (table.explicit_cells && !table.explicit_cells->empty()) {
    const auto& cells = *table.explicit_cells;
    // Only ragged rows let explicit cells enlarge the grid. With two rows of 3 and 2 texts and a
    // cell starting at column 2 with span 2, the width grows from 3 to 4. If the larger grid
    // exceeds the budget, the size taken from the rows stays.
    bool ragged = false;
    for (const auto& row : table.rows) ragged |= row.size() != g.num_cols;
    if (ragged) {
      std::uint64_t r2 = g.num_rows, c2 = g.num_cols;
      for (const auto& c : cells) {
        r2 = std::max(r2, sat_add(c.start_row, c.row_span));
        c2 = std::max(c2, sat_add(c.start_col, c.col_span));
      }
      if (sat_mul(r2, c2) <= cell_budget()) {
        g.num_rows = r2;
        g.num_cols = c2;
      }
    }
    if (sat_mul(g.num_rows, g.num_cols) > std::max(cell_budget(), kMaxTextGridPositions)) {
      std::fprintf(stderr, "vellith: table grid of %llu x %llu positions is over the limit; its grid is left empty\n",
                   static_cast<unsigned long long>(g.num_rows), static_cast<unsigned long long>(g.num_cols));
      // Only the layout is dropped here: with zero dimensions no slot is filled, yet the explicit
      // cells are still recorded below. The text-row path further down returns with no cells
      // instead.
      g.num_rows = g.num_cols = 0;
    }
    g.slots.assign(g.num_rows * g.num_cols, GridSlot{GridSlot::Empty, 0});
    g.cells.reserve(cells.size());
    for (const auto& c : cells) {
      TableCellRecord rec;
      rec.text = normalise_cell_text(c.text, tree);
      rec.row_span = c.row_span;
      rec.col_span = c.col_span;
      rec.start_row_offset_idx = c.start_row;
      // End offsets are exclusive: start 1 with span 2 ends at 3. A span of 0 therefore covers no
      // slot.
      rec.end_row_offset_idx = sat_add(c.start_row, c.row_span);
      rec.start_col_offset_idx = c.start_col;
      rec.end_col_offset_idx = sat_add(c.start_col, c.col_span);
      if (c.bbox) rec.bbox = std::array<double, 4>{c.bbox->l, c.bbox->t, c.bbox->r, c.bbox->b};
      rec.column_header = c.column_header;
      rec.row_header = c.row_header;
      rec.row_section = c.row_section;
      const std::uint64_t idx = g.cells.size();
      // The slot range is clipped to the grid while the record keeps its full offsets, so a cell
      // reaching past the edge cannot write outside the slots. Where cells overlap, the later one
      // takes the position; positions no cell covers stay Empty.
      const std::uint64_t r_end = std::min(g.num_rows, rec.end_row_offset_idx);
      const std::uint64_t c_end = std::min(g.num_cols, rec.end_col_offset_idx);
      for (std::uint64_t r = c.start_row; r < r_end; ++r)
        for (std::uint64_t col = c.start_col; col < c_end; ++col)
          g.slots[r * g.num_cols + col] = GridSlot{GridSlot::Cell, idx};
      g.cells.push_back(std::move(rec));
    }
    return g;
  }

  if (sat_mul(g.num_rows, g.num_cols) > std::max(cell_budget(), kMaxTextGridPositions)) {
    std::fprintf(stderr, "vellith: table grid of %llu x %llu positions is over the limit; its grid is left empty\n",
                 static_cast<unsigned long long>(g.num_rows), static_cast<unsigned long long>(g.num_cols));
    g.num_rows = g.num_cols = 0;
    return g;
  }
  const std::uint64_t R = g.num_rows, C = g.num_cols;
  const SpanRecord* sp = table.spans ? &*table.spans : nullptr;
  // Origin of every position, then the extent of every origin.
  std::vector<std::uint64_t> origin(R * C);
  for (std::uint64_t r = 0; r < R; ++r)
    for (std::uint64_t c = 0; c < C; ++c) {
      // Follows the merge flags left along the row, then up the column reached. In a 2 by 2 merge
      // at the top left, position (1,1) steps left to (1,0), then up to (0,0), so all four
      // positions share origin 0.
      std::uint64_t oc = c, orow = r;
      if (sp) {
        while (oc > 0 && flag_at(sp->continues_left, r, oc)) --oc;
        while (orow > 0 && flag_at(sp->continues_up, orow, oc)) --orow;
      }
      origin[r * C + c] = orow * C + oc;
    }
  // For each origin, the lowest row and rightmost column that any of its positions reach. In the 2
  // by 2 merge, origin 0 gets (1,1), which becomes exclusive ends of 2 and spans of 2.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extent(R * C, {0, 0});
  for (std::uint64_t i = 0; i < R * C; ++i) {
    auto& e = extent[origin[i]];
    e.first = std::max(e.first, i / C);
    e.second = std::max(e.second, i % C);
  }
  // UINT64_MAX marks a position without a cell of its own. Slots begin as None, written as null,
  // unlike the Empty slots of the explicit path, which are written as blank cells.
  std::vector<std::uint64_t> cell_of(R * C, UINT64_MAX);
  g.slots.assign(R * C, GridSlot{GridSlot::None, 0});
  // One cell per position that is its own origin: the list is made at its size once.
  std::size_t origins = 0;
  for (std::uint64_t i = 0; i < R * C; ++i) origins += origin[i] == i ? 1 : 0;
  g.cells.reserve(origins);
  // Without column header flags the whole first row counts as header. Once a flag list exists it
  // decides alone, and row 0 gets no special treatment.
  const bool header_list = sp && !sp->column_header.empty();
  for (std::uint64_t r = 0; r < R; ++r)
    for (std::uint64_t c = 0; c < C; ++c) {
      const std::uint64_t i = r * C + c;
      if (origin[i] != i) continue;
      TableCellRecord rec;
      // A row shorter than the grid is padded: its absent positions become real cells with empty
      // text.
      rec.text = c < table.rows[r].size() ? normalise_cell_text(table.rows[r][c], tree) : "";
      auto [er, ec] = extent[i];
      er = std::max(er, r);
      ec = std::max(ec, c);
      rec.start_row_offset_idx = r;
      rec.end_row_offset_idx = er + 1;
      rec.row_span = er - r + 1;
      rec.start_col_offset_idx = c;
      rec.end_col_offset_idx = ec + 1;
      rec.col_span = ec - c + 1;
      rec.column_header = header_list ? flag_at(sp->column_header, r, c) : r == 0;
      rec.row_header = sp ? flag_at(sp->row_header, r, c) : false;
      cell_of[i] = g.cells.size();
      g.cells.push_back(std::move(rec));
    }
  // A second pass, as the origins must all have their cell index first. A position is linked only
  // if its origin is an origin itself. If (1,1) continues only upward and (0,1) continues left,
  // then (1,1) points at (0,1), which belongs to (0,0), and its slot stays None.
  for (std::uint64_t i = 0; i < R * C; ++i) {
    std::uint64_t o = origin[i];
    if (origin[o] == o && cell_of[o] != UINT64_MAX) g.slots[i] = GridSlot{GridSlot::Cell, cell_of[o]};
  }
  return g;
}

Json table_cell_to_json(const TableCellRecord& c, bool include_ref) {
  JsonObject o{{"col_span", c.col_span},
               {"column_header", c.column_header},
               {"end_col_offset_idx", c.end_col_offset_idx},
               {"end_row_offset_idx", c.end_row_offset_idx},
               {"fillable", false},
               {"row_header", c.row_header},
               {"row_section", c.row_section},
               {"row_span", c.row_span},
               {"start_col_offset_idx", c.start_col_offset_idx},
               {"start_row_offset_idx", c.start_row_offset_idx},
               {"text", c.text}};
  // The array order is left, top, right, bottom, as filled in by build_table_grid, so index 3 is
  // the bottom edge.
  if (c.bbox)
    o.set("bbox", JsonObject{{"b", (*c.bbox)[3]},
                             {"coord_origin", "TOPLEFT"},
                             {"l", (*c.bbox)[0]},
                             {"r", (*c.bbox)[2]},
                             {"t", (*c.bbox)[1]}});
  // The reference to a rich cell's content is written in the table_cells list but left out of the
  // grid copies, for which include_ref is false.
  if (c.ref && include_ref) o.set("ref", *c.ref);
  return o;
}

// Writes the cells twice: once each in table_cells, and again in the grid, where a merged cell is
// repeated at every position it covers. A cell spanning two columns thus appears twice in its grid
// row.
Json table_data_to_json(const TableGrid& g) {
  JsonArray cells;
  for (const auto& c : g.cells) cells.push_back(table_cell_to_json(c, true));
  JsonArray grid;
  for (std::uint64_t r = 0; r < g.num_rows; ++r) {
    JsonArray row;
    for (std::uint64_t c = 0; c < g.num_cols; ++c) {
      const GridSlot& s = g.slots[r * g.num_cols + c];
      if (s.kind == GridSlot::Cell) {
        row.push_back(table_cell_to_json(g.cells[s.cell], false));
      } else if (s.kind == GridSlot::Empty) {
        // An uncovered position becomes a blank cell with offsets covering just itself, so
        // consumers of the grid still find a cell there.
        TableCellRecord e;
        e.start_row_offset_idx = r;
        e.end_row_offset_idx = r + 1;
        e.start_col_offset_idx = c;
        e.end_col_offset_idx = c + 1;
        row.push_back(table_cell_to_json(e, false));
      } else {
        row.emplace_back();  // null, built in place (a temporary trips a false "may be used uninitialized")
      }
    }
    grid.push_back(std::move(row));
  }
  return JsonObject{{"grid", std::move(grid)},
                    {"num_cols", g.num_cols},
                    {"num_rows", g.num_rows},
                    {"orientation", "rot_0"},
                    {"table_cells", std::move(cells)}};
}

// Writes a table together with its captions, footnotes and rich cell content. The slot is reserved
// first and filled last, since those nested writes refer to the table's path and may add further
// tables.
std::string detail::add_table_item(CollectionState& st, const TableRecord& table, std::string_view parent) {
  const std::size_t n = st.tables.size();
  const std::string self = path_of("tables", n);
  const std::uint64_t t_number = n + 1;
  st.tables.emplace_back();  // placeholder: tables of rich cells take later indices

  // The table's own box is used only when no page box is waiting already. The position is then
  // read and cleared before captions and footnotes are written, or the first of them would take
  // the table's place on the page.
  if (!st.pending_page_box && st.current_page != 0 && table.position.present) st.pending_page_box = table.position.box;
  auto prov = current_provenance(st, 0, false);
  clear_pending(st);

  JsonArray captions, children, footnotes;
  if (table.caption && !table.caption->empty()) {
    auto [caps, kids] = add_caption_item(st, *table.caption, JsonObject{}, self, parent, table.caption_position);
    captions = std::move(caps);
    children = std::move(kids);
  }
  // Footnotes are parented to the table and listed under both children and footnotes. Empty ones
  // are skipped and use up no text index.
  for (const auto& f : table.footnotes) {
    if (f.empty()) continue;
    Json r = ref_object(write_text_item(st, "footnote", f, self, Json()));
    children.push_back(r);
    footnotes.push_back(r);
  }
  TableGrid grid = build_table_grid(table, false);

  if (table.rich_cells) {
    const auto& rich = *table.rich_cells;
    // Cells by start row, in cell order, so each rich row finds its cells directly.
    std::vector<std::vector<std::size_t>> by_row(rich.size());
    for (std::size_t k = 0; k < grid.cells.size(); ++k)
      if (grid.cells[k].start_row_offset_idx < rich.size()) by_row[grid.cells[k].start_row_offset_idx].push_back(k);
    for (std::size_t i = 0; i < rich.size(); ++i) {
      std::vector<std::size_t> row_cells = std::move(by_row[i]);
      // Orders the cells of a row by start column, because the lookup by ordinal below counts them
      // from left to right. Cells with the same start keep their recorded order.
      std::stable_sort(row_cells.begin(), row_cells.end(), [&](std::size_t a, std::size_t b) {
        return grid.cells[a].start_col_offset_idx < grid.cells[b].start_col_offset_idx;
      });
      const std::uint64_t text_count = i < table.rows.size() ? table.rows[i].size() : 0;
      for (std::size_t j = 0; j < rich[i].size(); ++j) {
        std::optional<std::size_t> target;
        // In a row with one text per grid column, j is a column number, so an entry covered by a
        // merge finds no cell and is skipped. In a shorter row j counts the cells themselves: with
        // cells starting at columns 0 and 2 of a 3-wide grid, j = 1 means the one at column 2.
        if (grid.num_cols == text_count) {
          for (std::size_t k : row_cells)
            if (grid.cells[k].start_col_offset_idx == j) {
              target = k;
              break;
            }
        } else if (j < row_cells.size()) {
          target = row_cells[j];
        }
        if (!target || rich[i][j].size() != 1) continue;
        const DocNode& node = rich[i][j][0];
        if (const auto* g = node.get<node::Group>(); g && g->name && *g->name == "rich_cell") {
          // The table number counts from 1, while column and row count from 0, column first: the
          // first table's cell at row 2, column 1 is named rich_cell_group_1_1_2.
          std::string name =
              "rich_cell_group_" + std::to_string(t_number) + "_" + std::to_string(j) + "_" + std::to_string(i);
          std::string gp = write_node_group(st, "unspecified", name, 255, g->children, self);
          Json r = ref_object(gp);
          children.push_back(r);
          TableCellRecord& cell = grid.cells[*target];
          std::string out;
          std::vector<std::string> kept;
          std::size_t start = 0;
          // Splits the text at blank lines, drops parts that are just an image placeholder and
          // joins the rest again, so "Total", placeholder, "net" becomes two paragraphs. As text
          // refers to the cell's own string, the result is gathered in out and assigned after the
          // loop.
          const std::string& text = cell.text;
          while (true) {
            std::size_t p = text.find("\n\n", start);
            std::string part = text.substr(start, p == std::string::npos ? std::string::npos : p - start);
            if (base::trim_unicode_space(part) != "<!-- image -->") kept.push_back(part);
            if (p == std::string::npos) break;
            start = p + 2;
          }
          for (std::size_t k = 0; k < kept.size(); ++k) {
            if (k) out += "\n\n";
            out += kept[k];
          }
          cell.text = std::move(out);
          cell.ref = r;
        } else if (const auto* pl = node.get<node::Placed>();
                   pl && pl->inner.get() && pl->inner->get<node::Picture>()) {
          // A placed picture replaces the cell's text with a reference to the new item. If nothing
          // was written, the cell keeps its text and gets no reference.
          if (auto rp = json_items_from_nodes(st, node, self)) {
            Json r = ref_object(*rp);
            children.push_back(r);
            grid.cells[*target].text.clear();
            grid.cells[*target].ref = r;
          }
        }
      }
    }
  }

  JsonObject o;
  o.append("annotations", JsonArray{});
  o.append("captions", std::move(captions));
  o.append("children", std::move(children));
  o.append("content_layer", "body");
  // The data field stays null in the item; the layout is kept separately in the entry's grid, in
  // the form that table_data_to_json converts.
  o.append("data", Json());
  o.append("footnotes", std::move(footnotes));
  o.append("label", table.is_document_index ? "document_index" : "table");
  o.append("parent", ref_object(parent));
  o.append("prov", provenance_to_json(prov));
  o.append("references", JsonArray{});
  o.append("self_ref", self);
  // The entry is looked up again by index, because nested tables may have been appended since the
  // slot was reserved.
  st.tables[n].grid = std::move(grid);
  st.tables[n].item = Json(std::move(o));
  return self;
}

// ---------------------------------------------------------------------------------------------
// Key-value items and field regions

std::string detail::add_key_value_item(CollectionState& st, const std::vector<GraphCell>& cells,
                                       const std::vector<GraphLink>& links, std::string_view parent) {
  // Cell ids and link ends are copied as given, without a check that a link names an existing
  // cell. The item gets an empty prov, and a pending position is left for a later item.
  const std::size_t n = st.key_value_items.size();
  std::string self = path_of("key_value_items", n);
  JsonArray jc, jl;
  for (const auto& c : cells)
    jc.push_back(JsonObject{{"cell_id", c.cell_id}, {"label", c.label}, {"orig", c.orig}, {"text", c.text}});
  for (const auto& l : links)
    jl.push_back(
        JsonObject{{"label", l.label}, {"source_cell_id", l.source_cell_id}, {"target_cell_id", l.target_cell_id}});
  JsonObject o;
  o.append("captions", JsonArray{});
  o.append("children", JsonArray{});
  o.append("content_layer", "body");
  o.append("footnotes", JsonArray{});
  o.append("graph", JsonObject{{"cells", std::move(jc)}, {"links", std::move(jl)}});
  o.append("label", "key_value_region");
  o.append("parent", ref_object(parent));
  o.append("prov", JsonArray{});
  o.append("references", JsonArray{});
  o.append("self_ref", self);
  st.key_value_items.emplace_back(std::move(o));
  return self;
}

std::string detail::add_field_region(CollectionState& st, const std::vector<FieldItem>& fields,
                                     std::string_view parent) {
  // Region and item records are pushed before their texts are written, because each level needs
  // the path of the one above. They refer to each other by index: a region lists its items, an
  // item holds its region r and its text indices.
  const std::size_t r = st.field_regions.size();
  std::string region = path_of("field_regions", r);
  st.field_regions.push_back(FieldRegionRecord{std::string(parent), ContentLayer::Body, {}});
  for (const auto& f : fields) {
    const std::size_t m = st.field_items.size();
    std::string item_path = path_of("field_items", m);
    st.field_items.push_back(FieldItemRecord{r, {}});
    std::vector<std::uint64_t> texts;
    struct Part {
      const std::optional<std::string>* text;
      const char* label;
      bool is_value;
    } parts[] = {{&f.marker, "marker", false}, {&f.key, "field_key", false}, {&f.value, "field_value", true}};
    for (const Part& p : parts) {
      if (!*p.text) continue;
      Json extra;
      // The kind describes the value alone, so marker and key are written without extra fields and
      // can stay in compact form.
      if (p.is_value && f.kind) extra = JsonObject{{"kind", *f.kind}};
      std::optional<ProvenanceItem> prov;
      if (st.pending_prov) {
        prov = st.pending_prov;
        prov->bbox.l = round_hundredths(prov->bbox.l);
        prov->bbox.t = round_hundredths(prov->bbox.t);
        prov->bbox.r = round_hundredths(prov->bbox.r);
        prov->bbox.b = round_hundredths(prov->bbox.b);
      } else if (st.pending_page_box) {
        prov = packed_box_provenance(*st.pending_page_box, st.current_page, st.page_width, st.page_height,
                                     base::utf8::count_code_points(unescape_markdown_text(**p.text)));
      }
      // Clearing inside the loop gives the waiting position to the first part that exists in the
      // region; the parts after it are written without one. If no field has any part, the position
      // remains pending.
      clear_pending(st);
      // The index is noted just before the call because add_text_item appends exactly one text,
      // which will sit at the current size.
      texts.push_back(st.texts.size());
      add_text_item(st, p.label, **p.text, item_path, std::move(extra), prov);
    }
    st.field_items[m].texts = std::move(texts);
    st.field_regions[r].items.push_back(m);
  }
  return region;
}

}  // namespace vellith
