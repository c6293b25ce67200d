// Document JSON items from the item tree.
#include <cmath>
#include <map>
#include <type_traits>

#include "vellith-core/detail/collection_state.h"
#include "vellith-core/detail/json_direct.h"

namespace vellith {
using namespace detail;

namespace {

// Works on a copy taken by value, so the tree keeps its boxes at full precision. Only the four
// edges change; the page number, character span and origin pass through.
ProvenanceItem rounded(ProvenanceItem p) {
  p.bbox.l = round_hundredths(p.bbox.l);
  p.bbox.t = round_hundredths(p.bbox.t);
  p.bbox.r = round_hundredths(p.bbox.r);
  p.bbox.b = round_hundredths(p.bbox.b);
  return p;
}

// Live nodes: reachable from the roots without passing a removed node. A node whose ancestor
// was detached is not part of the document any more and must not be written.
std::vector<bool> reachable_nodes(const ItemTree& tree) {
  std::vector<bool> live(tree.nodes.size(), false);
  // The explicit stack replaces recursion, so the depth of the tree costs heap memory and not call
  // stack. Pushing in reverse makes the first root, and below it the first child, come off the
  // stack first.
  std::vector<NodeIndex> stack(tree.roots.rbegin(), tree.roots.rend());
  while (!stack.empty()) {
    NodeIndex i = stack.back();
    stack.pop_back();
    // The range test must come first, because it guards both lookups after it. The live[i] test
    // doubles as the visited check: a node listed twice, or a cycle of children, is walked once
    // and the loop still ends. A removed node is skipped before its children are pushed, which is
    // what cuts off everything below it.
    if (i >= tree.nodes.size() || live[i] || tree.nodes[i].removed) continue;
    live[i] = true;
    const auto& kids = tree.nodes[i].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return live;
}

// Writes an array of reference objects. With live_only, entries that are out of range or not live
// are dropped. Without it each entry is kept, so the array is as long as idx, and an index past
// the arena gets an empty path.
template <class W>
void emit_refs(W& w, const TreeItems& t, const std::vector<NodeIndex>& idx, bool live_only) {
  const std::size_t count = t.paths.size();
  w.begin_array();
  for (NodeIndex i : idx) {
    // Testing i < count also guards t.live[i], since json_items_from_tree gives live and paths the
    // same length, one slot per arena node.
    if (live_only && !(i < count && t.live[i])) continue;
    write_ref_object(w, i < count ? std::string_view(t.paths[i]) : std::string_view());
  }
  w.end_array();
}

template <class W>
void emit_prov_entry(W& w, const ProvenanceItem& p) {
  // The keys are sorted by hand at both levels: b, coord_origin, l, r, t inside bbox, then
  // charspan and page_no. A new key has to be placed at its sorted position.
  w.begin_object();
  w.key("bbox");
  w.begin_object();
  w.key("b");
  w.number(p.bbox.b);
  w.key("coord_origin");
  // Each origin other than BottomLeft comes out as TOPLEFT. For the node's own box, emit_node_prov
  // has already ruled out None before the call.
  w.string(p.bbox.coord_origin == CoordOrigin::BottomLeft ? "BOTTOMLEFT" : "TOPLEFT");
  w.key("l");
  w.number(p.bbox.l);
  w.key("r");
  w.number(p.bbox.r);
  w.key("t");
  w.number(p.bbox.t);
  w.end_object();
  w.key("charspan");
  w.begin_array();
  w.uinteger(p.charspan_start);
  w.uinteger(p.charspan_end);
  w.end_array();
  w.key("page_no");
  w.uinteger(p.page_no);
  w.end_object();
}

// A box on a page of known size is fitted to it, as the whole record's boxes are.
ProvenanceItem fitted(ProvenanceItem p, const TreeItems& t) {
  // Rounding comes first and fitting second, so the edge that gets written is what fit_to_page
  // returns for the rounded value.
  p = rounded(p);
  auto it = t.page_sizes.find(p.page_no);
  // A page whose size is not known gives nothing to fit to, so the box is returned rounded only.
  if (it == t.page_sizes.end()) return p;
  auto fit = [](double& v, double bound) {
    // NaN and infinite edges skip the fit and stay as the rounding left them.
    if (std::isfinite(v)) v = fit_to_page(bound, v);
  };
  // The first number of the page size bounds the horizontal edges, the second the vertical ones.
  // Swapping them would fit boxes to the wrong side on any page that is not square.
  fit(p.bbox.l, it->second.first);
  fit(p.bbox.r, it->second.first);
  fit(p.bbox.t, it->second.second);
  fit(p.bbox.b, it->second.second);
  return p;
}

// The node's own box (unless it has no origin) and its extra boxes.
template <class W>
void emit_node_prov(W& w, const TreeItems& t, const TreeNode& node, bool fit) {
  // The array is written even when there is no box, so the key before it gets an empty list.
  // Tracks are the one kind that passes fit as false; their boxes are rounded but not fitted to
  // the page.
  w.begin_array();
  if (node.provenance && node.provenance->bbox.coord_origin != CoordOrigin::None)
    emit_prov_entry(w, fit ? fitted(*node.provenance, t) : rounded(*node.provenance));
  for (const auto& p : node.extra_provenance) emit_prov_entry(w, fit ? fitted(p, t) : rounded(p));
  w.end_array();
}

// A node without a parent, or with a parent index outside the arena, hangs directly below
// "#/body".
template <class W>
void emit_parent(W& w, const TreeItems& t, const TreeNode& node) {
  write_ref_object(w,
                   node.parent && *node.parent < t.paths.size() ? std::string_view(t.paths[*node.parent]) : "#/body");
}

template <class W>
void emit_formatting(W& w, const TextFormatting& f) {
  // The script is told apart by its numeric value: 1 gives "sub", 2 gives "super" and anything
  // else "baseline". Renumbering the enum would silently change the output.
  const auto script = static_cast<std::uint8_t>(f.script);
  w.begin_object();
  w.key("bold");
  w.boolean(f.bold);
  w.key("italic");
  w.boolean(f.italic);
  w.key("script");
  w.string(script == 1 ? "sub" : script == 2 ? "super" : "baseline");
  w.key("strikethrough");
  w.boolean(f.strikethrough);
  w.key("underline");
  w.boolean(f.underline);
  w.end_object();
}

// The times and the kind are written each time, while an unset identifier or voice leaves its key
// out and is not written as null.
template <class W>
void emit_track_source(W& w, const TrackSource& s) {
  w.begin_object();
  w.key("end_time");
  w.number(s.end_time);
  if (s.identifier) {
    w.key("identifier");
    w.string(*s.identifier);
  }
  w.key("kind");
  w.string("track");
  w.key("start_time");
  w.number(s.start_time);
  if (s.voice) {
    w.key("voice");
    w.string(*s.voice);
  }
  w.end_object();
}

template <class W>
void emit_empty_array(W& w) {
  w.begin_array();
  w.end_array();
}

// The members of a text or code item of the tree, in ascending byte order of their keys: the
// order in which a value built from the same calls is written. W is a base::json::Writer or a
// base::json::Builder.
template <class W>
void emit_tree_text(W& w, const TreeItems& t, NodeIndex i) {
  // Precondition: the node holds a Text or a Code, as emit_tree_item ensures. The conditional
  // expressions below read through code whenever text is null, so a node of another kind would
  // dereference a null pointer.
  const TreeNode& node = t.tree->nodes[i];
  const item::Text* text = std::get_if<item::Text>(&node.item);
  const item::Code* code = std::get_if<item::Code>(&node.item);
  const std::string& body = text ? text->text : code->text;
  const std::optional<std::string>& orig = text ? text->orig : code->orig;
  const std::optional<std::string>& hyperlink = text ? text->hyperlink : code->hyperlink;
  const std::optional<TextFormatting>& formatting = text ? text->formatting : code->formatting;

  w.begin_object();
  if (code) {
    w.key("captions");
    // Captions and comments are written unfiltered, one entry per index, whereas children and
    // footnotes drop the nodes that are no longer live.
    emit_refs(w, t, code->captions, false);
  }
  w.key("children");
  emit_refs(w, t, node.children, true);
  if (code) {
    w.key("code_language");
    w.string(code_language_from_name(code->language));
  }
  if (!node.comments.empty()) {
    w.key("comments");
    emit_refs(w, t, node.comments, false);
  }
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  if (text && text->marker) {
    w.key("enumerated");
    w.boolean(text->marker->enumerated);
  }
  // A text item leaves the key out when it has no footnotes, but a code item gets an empty array.
  // The test looks at the unfiltered list, so a list made up of dead nodes still writes the key,
  // with an empty array.
  if (!node.footnotes.empty()) {
    w.key("footnotes");
    emit_refs(w, t, node.footnotes, true);
  } else if (code) {
    w.key("footnotes");
    emit_empty_array(w);
  }
  if (formatting) {
    w.key("formatting");
    emit_formatting(w, *formatting);
  }
  if (hyperlink) {
    w.key("hyperlink");
    w.string(*hyperlink);
  }
  w.key("label");
  w.string(text ? std::string_view(text->label) : std::string_view("code"));
  if (text && text->level) {
    w.key("level");
    w.uinteger(static_cast<std::uint64_t>(*text->level));
  }
  if (text && text->marker) {
    w.key("marker");
    w.string(text->marker->marker);
  }
  w.key("orig");
  // The text is most often its original too: the direct writer then copies the bytes it wrote
  // for the one as the other, without scanning and escaping them again.
  [[maybe_unused]] DirectWriter::Span orig_bytes;
  if constexpr (std::is_same_v<W, DirectWriter>)
    orig_bytes = w.string(orig ? *orig : body);
  else
    w.string(orig ? *orig : body);
  w.key("parent");
  emit_parent(w, t, node);
  w.key("prov");
  emit_node_prov(w, t, node, true);
  if (code) {
    w.key("references");
    emit_empty_array(w);
  }
  w.key("self_ref");
  w.string(t.paths[i]);
  // The source is an array of one element. It is written for text items only; a code item's track
  // source does not appear in its output.
  if (text && node.track_source) {
    w.key("source");
    w.begin_array();
    emit_track_source(w, *node.track_source);
    w.end_array();
  }
  w.key("text");
  if constexpr (std::is_same_v<W, DirectWriter>) {
    // With no separate original, the body was already written under "orig", so orig_bytes covers
    // exactly the bytes needed here. An original equal to the body gives the same bytes. Only a
    // differing body has to be escaped anew.
    if (!orig || *orig == body)
      w.copy_of(orig_bytes);
    else
      w.string(body);
  } else {
    w.string(body);
  }
  w.end_object();
}

// Groups have no "prov", "captions" or "references" keys, and their footnotes appear only when the
// node lists some. The node must hold a Group, or std::get throws.
template <class W>
void emit_tree_group(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& group = std::get<item::Group>(node.item);
  w.begin_object();
  w.key("children");
  emit_refs(w, t, node.children, true);
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  if (!node.footnotes.empty()) {
    w.key("footnotes");
    emit_refs(w, t, node.footnotes, true);
  }
  w.key("label");
  w.string(group.label);
  w.key("name");
  w.string(group.name);
  w.key("parent");
  emit_parent(w, t, node);
  w.key("self_ref");
  w.string(t.paths[i]);
  w.end_object();
}

// A key-value item keeps none of its node's children, provenance or footnotes: its graph holds
// what it says.
template <class W>
void emit_tree_key_value(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& kv = std::get<item::KeyValue>(node.item);
  w.begin_object();
  w.key("captions");
  emit_empty_array(w);
  w.key("children");
  emit_empty_array(w);
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  w.key("footnotes");
  emit_empty_array(w);
  w.key("graph");
  w.begin_object();
  w.key("cells");
  w.begin_array();
  // Links name their two ends by cell_id, so the ids go out exactly as the record holds them.
  // Renumbering the cells here would detach the links.
  for (const auto& c : kv.cells) {
    w.begin_object();
    w.key("cell_id");
    w.uinteger(c.cell_id);
    w.key("label");
    w.string(c.label);
    w.key("orig");
    w.string(c.orig);
    w.key("text");
    w.string(c.text);
    w.end_object();
  }
  w.end_array();
  w.key("links");
  w.begin_array();
  for (const auto& l : kv.links) {
    w.begin_object();
    w.key("label");
    w.string(l.label);
    w.key("source_cell_id");
    w.uinteger(l.source_cell_id);
    w.key("target_cell_id");
    w.uinteger(l.target_cell_id);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("label");
  w.string("key_value_region");
  w.key("parent");
  emit_parent(w, t, node);
  w.key("prov");
  emit_empty_array(w);
  w.key("references");
  emit_empty_array(w);
  w.key("self_ref");
  w.string(t.paths[i]);
  w.end_object();
}

template <class W>
void emit_media(W& w, const MediaRef& m) {
  w.begin_object();
  w.key("mimetype");
  w.string(m.mimetype);
  w.key("uri");
  w.string(m.uri);
  w.end_object();
}

// The members a picture and a track share, in key order from their captions to their image
// (whose dpi, when the item sets one, replaces the image's own).
template <class W>
void emit_captions_to_image(W& w, const TreeItems& t, const TreeNode& node, const std::vector<NodeIndex>& captions,
                            const std::optional<PictureImage>& image, std::optional<std::uint32_t> dpi) {
  w.key("captions");
  emit_refs(w, t, captions, false);
  w.key("children");
  emit_refs(w, t, node.children, true);
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  w.key("footnotes");
  // Unlike text items and groups, pictures and tracks write this key even when the list is empty.
  emit_refs(w, t, node.footnotes, true);
  if (image) {
    // The image is built as a Json value first, so that the item's dpi can be set in the object
    // before any of it reaches the writer.
    Json img = image_to_json(*image);
    if (dpi) img.as_object().set("dpi", *dpi);
    w.key("image");
    w.value(img);
  }
}

template <class W>
void emit_tree_track(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& track = std::get<item::Track>(node.item);
  w.begin_object();
  // The two optional media members sit on either side of the shared ones to keep the keys sorted:
  // "audio" comes before "captions", and "video" after "self_ref".
  if (track.audio) {
    w.key("audio");
    emit_media(w, *track.audio);
  }
  emit_captions_to_image(w, t, node, track.captions, track.image, track.image_dpi);
  w.key("label");
  w.string("track");
  w.key("parent");
  emit_parent(w, t, node);
  w.key("prov");
  emit_node_prov(w, t, node, false);
  w.key("references");
  emit_empty_array(w);
  w.key("self_ref");
  w.string(t.paths[i]);
  if (track.video) {
    w.key("video");
    emit_media(w, *track.video);
  }
  w.end_object();
}

// A picture's description is written twice: here among the annotations, with its creator under
// "provenance", and again in emit_picture_meta, with the creator under "created_by".
template <class W>
void emit_description_annotation(W& w, const PictureDescription& d) {
  w.begin_object();
  w.key("kind");
  w.string("description");
  w.key("provenance");
  w.string(d.created_by);
  w.key("text");
  w.string(d.text);
  w.end_object();
}

// A picture's meta: its classes (with the table of a chart), code and description; nothing
// when it has none of them.
template <class W>
void emit_picture_meta(W& w, const TreeNode& node, const item::Picture& pic) {
  // These conditions must match the sections written below, or an empty meta object would appear.
  // A chart is not tested, because it is written only beside a class name.
  if (!pic.class_name && !pic.description && !node.code_annotation) return;
  w.key("meta");
  w.begin_object();
  // The main class comes first and is the only one that can carry a confidence. For a class "bar"
  // with confidence 0.9 and one further class "line", predictions holds bar with 0.9, then line
  // with its name alone.
  if (pic.class_name) {
    w.key("classification");
    w.begin_object();
    w.key("predictions");
    w.begin_array();
    w.begin_object();
    w.key("class_name");
    w.string(*pic.class_name);
    if (pic.confidence) {
      w.key("confidence");
      w.number(*pic.confidence);
    }
    w.end_object();
    for (const auto& c : pic.more_classes) {
      w.begin_object();
      w.key("class_name");
      w.string(c);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  if (node.code_annotation) {
    w.key("code");
    w.begin_object();
    w.key("language");
    // In the annotation pair the second half is the language and the first half the code text.
    w.string(node.code_annotation->second);
    w.key("text");
    w.string(node.code_annotation->first);
    w.end_object();
  }
  if (pic.description) {
    w.key("description");
    w.begin_object();
    w.key("created_by");
    w.string(pic.description->created_by);
    w.key("text");
    w.string(pic.description->text);
    w.end_object();
  }
  if (pic.class_name && pic.chart) {
    // The grid is laid out at writing time, and a chart that yields no cells leaves
    // "tabular_chart" out altogether.
    TableGrid g = build_table_grid(*pic.chart, false);
    if (!g.cells.empty()) {
      w.key("tabular_chart");
      w.begin_object();
      w.key("chart_data");
      w.value(table_data_to_json(g));
      w.end_object();
    }
  }
  w.end_object();
}

template <class W>
void emit_tree_picture(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& pic = std::get<item::Picture>(node.item);
  w.begin_object();
  w.key("annotations");
  w.begin_array();
  if (pic.description) emit_description_annotation(w, *pic.description);
  w.end_array();
  emit_captions_to_image(w, t, node, pic.captions, pic.image, pic.dpi);
  w.key("label");
  w.string("picture");
  emit_picture_meta(w, node, pic);
  w.key("parent");
  emit_parent(w, t, node);
  w.key("prov");
  emit_node_prov(w, t, node, true);
  w.key("references");
  emit_empty_array(w);
  w.key("self_ref");
  w.string(t.paths[i]);
  if (node.track_source) {
    w.key("source");
    w.begin_array();
    emit_track_source(w, *node.track_source);
    w.end_array();
  }
  w.end_object();
}

// A table's captions are its caption nodes, then the caption text made from its record; its
// children that text, then its live children. Its own footnote nodes replace its record's.
template <class W, class Data>
void emit_tree_table(W& w, const TreeItems& t, const TableEntry& e, const Data& data) {
  // The entry must have its node set, as json_items_from_tree does for each table it adds; an
  // unset one must not be passed in.
  const NodeIndex i = *e.node;
  const TreeNode& node = t.tree->nodes[i];
  const auto& table = std::get<item::Table>(node.item);
  // caption_text is a position in the list of texts and not an arena index, so the path is built
  // from it here. It cannot be looked up in t.paths, which holds the paths of tree nodes only.
  const std::string caption = e.caption_text ? path_of("texts", *e.caption_text) : std::string();
  w.begin_object();
  w.key("annotations");
  emit_empty_array(w);
  w.key("captions");
  w.begin_array();
  for (NodeIndex c : table.captions) write_ref_object(w, c < t.paths.size() ? std::string_view(t.paths[c]) : "");
  if (e.caption_text) write_ref_object(w, caption);
  w.end_array();
  w.key("children");
  w.begin_array();
  if (e.caption_text) write_ref_object(w, caption);
  for (NodeIndex c : node.children)
    if (c < t.paths.size() && t.live[c]) write_ref_object(w, t.paths[c]);
  w.end_array();
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  w.key("data");
  // The callback has to write exactly one value to the same output at this point, because the key
  // "data" has just been written and waits for it.
  data();
  w.key("footnotes");
  // The choice depends on the unfiltered list: if the node lists footnotes that are all dead, the
  // record's footnotes still stay out and the array is empty.
  if (!node.footnotes.empty())
    emit_refs(w, t, node.footnotes, true);
  else
    emit_refs(w, t, table.footnotes, false);
  w.key("label");
  w.string(table.table.is_document_index ? "document_index" : "table");
  w.key("parent");
  emit_parent(w, t, node);
  w.key("prov");
  emit_node_prov(w, t, node, true);
  w.key("references");
  emit_empty_array(w);
  w.key("self_ref");
  w.string(t.paths[i]);
  w.end_object();
}

// Tables and field regions must not be sent here. The last branch takes whatever is left as a
// key-value item, and std::get throws std::bad_variant_access for any other kind. Tables go
// through emit_tree_table instead.
template <class W>
void emit_tree_item(W& w, const TreeItems& t, NodeIndex i) {
  const NodeItem& item = t.tree->nodes[i].item;
  if (std::holds_alternative<item::Text>(item) || std::holds_alternative<item::Code>(item))
    emit_tree_text(w, t, i);
  else if (std::holds_alternative<item::Group>(item))
    emit_tree_group(w, t, i);
  else if (std::holds_alternative<item::Picture>(item))
    emit_tree_picture(w, t, i);
  else if (std::holds_alternative<item::Track>(item))
    emit_tree_track(w, t, i);
  else
    emit_tree_key_value(w, t, i);
}

// The one page that all of a node's boxes lie on, when its size is known.
const std::pair<double, double>* single_known_page(const TreeItems& t, const TreeNode& node) {
  // Boxes on pages 3 and 3 give the size of page 3; boxes on pages 3 and 4 give null, as does a
  // node without boxes. The node's own box is ignored when it has no origin, just as
  // emit_node_prov leaves it out.
  std::optional<std::uint64_t> page;
  auto see = [&](const ProvenanceItem& p) {
    if (page && *page != p.page_no) return false;
    page = p.page_no;
    return true;
  };
  if (node.provenance && node.provenance->bbox.coord_origin != CoordOrigin::None && !see(*node.provenance))
    return nullptr;
  for (const auto& p : node.extra_provenance)
    if (!see(p)) return nullptr;
  if (!page) return nullptr;
  auto it = t.page_sizes.find(*page);
  // The pointer leads into t.page_sizes, so it is good only while that entry stays in the map.
  return it == t.page_sizes.end() ? nullptr : &it->second;
}

}  // namespace

// Streams the item to w, while tree_item_json returns it as a value. Both run the same template,
// so a change to an item's members reaches both outputs. json_items_from_tree must have filled
// items.live and items.paths first.
void detail::write_tree_item(base::json::Writer& w, const TreeItems& items, NodeIndex node) {
  DirectWriter direct(w);
  emit_tree_item(direct, items, node);
}

Json detail::tree_item_json(const TreeItems& items, NodeIndex node) {
  base::json::Builder b;
  emit_tree_item(b, items, node);
  return b.take();
}

void detail::write_tree_table(base::json::Writer& w, const TreeItems& items, const TableEntry& entry,
                              const std::function<void()>& data) {
  emit_tree_table(w, items, entry, data);
}

// The value gets null under "data": the grid that the entry holds is not converted here.
Json detail::tree_table_json(const TreeItems& items, const TableEntry& entry) {
  base::json::Builder b;
  emit_tree_table(b, items, entry, [&b] { b.null(); });
  return b.take();
}

// Runs in two passes over the arena: the first gives each live node its path, the second adds the
// entries to st. It returns the references of the live roots, in root order. The writers above
// read items.live and items.paths, so they can run only after it.
std::vector<Json> detail::json_items_from_tree(TreeItems& items, CollectionState& st) {
  const ItemTree& tree = *items.tree;
  const std::size_t count = tree.nodes.size();
  items.live = reachable_nodes(tree);
  const std::vector<bool>& live = items.live;

  // Numbering: one path per slot, in arena order, so references to later nodes resolve.
  items.paths.assign(count, std::string());
  std::vector<std::string>& refs = items.paths;
  // st keeps the address and not a copy, so items has to outlive each use of st.tree_items.
  st.tree_items = &items;
  {
    // Each counter foretells the position at which the second pass will append the item to its
    // list in st, so both passes must visit nodes in the same order and add the same number of
    // entries.
    std::uint64_t texts = 0, groups = 0, tables = 0, pictures = 0, tracks = 0, regions = 0, kvs = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!live[i]) continue;
      const NodeItem& item = tree.nodes[i].item;
      // The cases are tied to the order of the alternatives in NodeItem, here and in the second
      // pass. Reordering the variant means changing both switches.
      switch (item.index()) {
        case 0:
        case 1: refs[i] = path_of("texts", texts++); break;
        case 2: refs[i] = path_of("groups", groups++); break;
        case 3: {
          refs[i] = path_of("tables", tables++);
          // The table writer adds a caption item for a caption text of the record itself.
          const auto& t = std::get<item::Table>(item).table;
          // Leaves a gap for the caption. For a text, a table with a caption and another text, the
          // nodes get texts 0, tables 0 and texts 2; the second pass then puts the caption at
          // texts 1.
          if (t.caption && !t.caption->empty()) ++texts;
          break;
        }
        case 4: refs[i] = path_of("pictures", pictures++); break;
        case 5: refs[i] = path_of("tracks", tracks++); break;
        case 6: {
          refs[i] = path_of("field_regions", regions++);
          // Each part that is present takes one text number: a field with a marker and a value but
          // no key takes two. The count has to agree with the texts that add_field_region makes.
          for (const auto& f : std::get<item::FieldRegion>(item).fields)
            texts += (f.marker ? 1 : 0) + (f.key ? 1 : 0) + (f.value ? 1 : 0);
          break;
        }
        default: refs[i] = path_of("key_value_items", kvs++); break;
      }
    }
  }
  // Every item is written straight from its node later; a table's grid is laid out here, a field
  // region's texts are made here.
  for (std::size_t i = 0; i < count; ++i) {
    if (!live[i]) continue;
    const TreeNode& node = tree.nodes[i];
    switch (node.item.index()) {
      case 0:
      case 1: st.texts.emplace_back(TreeNodeItem{i}); break;
      case 2: st.groups.emplace_back(TreeNodeItem{i}); break;
      case 3: {
        const auto& it = std::get<item::Table>(node.item);
        TableEntry e;
        e.node = i;
        if (it.table.caption && !it.table.caption->empty()) {
          // Has to be read before write_text_item runs, while the size of the list is still the
          // position the caption will get.
          e.caption_text = st.texts.size();
          write_text_item(st, "caption", *it.table.caption, refs[i], Json());
        }
        e.grid = build_table_grid(it.table, true);
        auto& cells = e.grid.cells;
        if (!it.rich_cells.empty()) {
          // The last cell that starts at a position takes that position's links.
          std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last_at;
          for (std::size_t k = 0; k < cells.size(); ++k)
            last_at[{cells[k].start_row_offset_idx, cells[k].start_col_offset_idx}] = k;
          // A link takes effect only where a cell starts. If a cell starting at row 0, column 0
          // spans two columns, a link for row 0, column 1 finds no entry and is passed over.
          for (const auto& link : it.rich_cells)
            if (auto f = last_at.find({link.row, link.col}); f != last_at.end())
              cells[f->second].ref = ref_object(link.node < count ? refs[link.node] : std::string());
        }
        // Cell boxes are fitted to the page when all of the table's boxes lie on one.
        if (const auto* wh = single_known_page(items, node))
          for (auto& c : cells)
            if (c.bbox) {
              auto& b = *c.bbox;
              // Box entries 0 and 2 are horizontal and fitted to the page width, 1 and 3 are
              // vertical and fitted to the height. Values that are not finite stay as they are.
              for (int k = 0; k < 4; ++k)
                if (std::isfinite(b[k])) b[k] = fit_to_page(k % 2 == 0 ? wh->first : wh->second, b[k]);
            }
        st.tables.push_back(std::move(e));
        break;
      }
      case 4: st.pictures.emplace_back(TreeNodeItem{i}); break;
      case 5: st.tracks.emplace_back(TreeNodeItem{i}); break;
      case 6: {
        const std::string parent = node.parent && *node.parent < count ? refs[*node.parent] : "#/body";
        clear_pending(st);
        add_field_region(st, std::get<item::FieldRegion>(node.item).fields, parent);
        // add_field_region receives only the fields and the parent, so the layer is set afterwards
        // on the region it has just appended.
        st.field_regions.back().layer = node.content_layer;
        break;
      }
      default: st.key_value_items.emplace_back(TreeNodeItem{i}); break;
    }
  }

  std::vector<Json> body;
  // Roots that are out of range or removed have no path to point to and are left out of the body.
  for (NodeIndex r : tree.roots)
    if (r < count && live[r]) body.push_back(ref_object(refs[r]));
  return body;
}

}  // namespace vellith
