// Document JSON items from the item tree.
#include <map>

#include "vellith-core/detail/collection_state.h"

namespace vellith {
using namespace detail;

namespace {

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
  std::vector<NodeIndex> stack(tree.roots.rbegin(), tree.roots.rend());
  while (!stack.empty()) {
    NodeIndex i = stack.back();
    stack.pop_back();
    if (i >= tree.nodes.size() || live[i] || tree.nodes[i].removed) continue;
    live[i] = true;
    const auto& kids = tree.nodes[i].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return live;
}

// The members of a text or code item of the tree, in ascending byte order of their keys: the
// order in which a value built from the same calls is written. W is a base::json::Writer or a
// base::json::Builder.
template <class W>
void emit_ref(W& w, std::string_view path) {
  w.begin_object();
  w.key("$ref");
  w.string(path);
  w.end_object();
}

template <class W>
void emit_refs(W& w, const TreeItems& t, const std::vector<NodeIndex>& idx, bool live_only) {
  const std::size_t count = t.paths.size();
  w.begin_array();
  for (NodeIndex i : idx) {
    if (live_only && !(i < count && t.live[i])) continue;
    emit_ref(w, i < count ? std::string_view(t.paths[i]) : std::string_view());
  }
  w.end_array();
}

template <class W>
void emit_prov_entry(W& w, const ProvenanceItem& p) {
  w.begin_object();
  w.key("bbox");
  w.begin_object();
  w.key("b");
  w.number(p.bbox.b);
  w.key("coord_origin");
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

template <class W>
void emit_formatting(W& w, const TextFormatting& f) {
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

template <class W>
void emit_tree_text(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const item::Text* text = std::get_if<item::Text>(&node.item);
  const item::Code* code = std::get_if<item::Code>(&node.item);
  const std::string& body = text ? text->text : code->text;
  const std::optional<std::string>& orig = text ? text->orig : code->orig;
  const std::optional<std::string>& hyperlink = text ? text->hyperlink : code->hyperlink;
  const std::optional<TextFormatting>& formatting = text ? text->formatting : code->formatting;
  const std::size_t count = t.paths.size();

  w.begin_object();
  if (code) {
    w.key("captions");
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
  w.string(orig ? *orig : body);
  w.key("parent");
  emit_ref(w, node.parent && *node.parent < count ? std::string_view(t.paths[*node.parent]) : "#/body");
  w.key("prov");
  w.begin_array();
  if (node.provenance && node.provenance->bbox.coord_origin != CoordOrigin::None)
    emit_prov_entry(w, rounded(*node.provenance));
  for (const auto& p : node.extra_provenance) emit_prov_entry(w, rounded(p));
  w.end_array();
  if (code) {
    w.key("references");
    emit_empty_array(w);
  }
  w.key("self_ref");
  w.string(t.paths[i]);
  if (text && node.track_source) {
    w.key("source");
    w.begin_array();
    emit_track_source(w, *node.track_source);
    w.end_array();
  }
  w.key("text");
  w.string(body);
  w.end_object();
}

template <class W>
void emit_tree_group(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& group = std::get<item::Group>(node.item);
  const std::size_t count = t.paths.size();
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
  emit_ref(w, node.parent && *node.parent < count ? std::string_view(t.paths[*node.parent]) : "#/body");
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
  const std::size_t count = t.paths.size();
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
  emit_ref(w, node.parent && *node.parent < count ? std::string_view(t.paths[*node.parent]) : "#/body");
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

template <class W>
void emit_tree_track(W& w, const TreeItems& t, NodeIndex i) {
  const TreeNode& node = t.tree->nodes[i];
  const auto& track = std::get<item::Track>(node.item);
  const std::size_t count = t.paths.size();
  w.begin_object();
  if (track.audio) {
    w.key("audio");
    emit_media(w, *track.audio);
  }
  w.key("captions");
  emit_refs(w, t, track.captions, false);
  w.key("children");
  emit_refs(w, t, node.children, true);
  w.key("content_layer");
  w.string(content_layer_word(node.content_layer));
  w.key("footnotes");
  emit_refs(w, t, node.footnotes, true);
  if (track.image) {
    Json img = image_to_json(*track.image);
    if (track.image_dpi) img.as_object().set("dpi", *track.image_dpi);
    w.key("image");
    w.value(img);
  }
  w.key("label");
  w.string("track");
  w.key("parent");
  emit_ref(w, node.parent && *node.parent < count ? std::string_view(t.paths[*node.parent]) : "#/body");
  w.key("prov");
  w.begin_array();
  if (node.provenance && node.provenance->bbox.coord_origin != CoordOrigin::None)
    emit_prov_entry(w, rounded(*node.provenance));
  for (const auto& p : node.extra_provenance) emit_prov_entry(w, rounded(p));
  w.end_array();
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

}  // namespace

void detail::write_tree_track(base::json::Writer& w, const TreeItems& items, NodeIndex node) {
  emit_tree_track(w, items, node);
}

Json detail::tree_track_json(const TreeItems& items, NodeIndex node) {
  base::json::Builder b;
  emit_tree_track(b, items, node);
  return b.take();
}

void detail::write_tree_key_value(base::json::Writer& w, const TreeItems& items, NodeIndex node) {
  emit_tree_key_value(w, items, node);
}

Json detail::tree_key_value_json(const TreeItems& items, NodeIndex node) {
  base::json::Builder b;
  emit_tree_key_value(b, items, node);
  return b.take();
}

void detail::write_tree_group(base::json::Writer& w, const TreeItems& items, NodeIndex node) {
  emit_tree_group(w, items, node);
}

Json detail::tree_group_json(const TreeItems& items, NodeIndex node) {
  base::json::Builder b;
  emit_tree_group(b, items, node);
  return b.take();
}

void detail::write_tree_text(base::json::Writer& w, const TreeItems& items, NodeIndex node) {
  emit_tree_text(w, items, node);
}

Json detail::tree_text_json(const TreeItems& items, NodeIndex node) {
  base::json::Builder b;
  emit_tree_text(b, items, node);
  return b.take();
}

std::vector<Json> detail::json_items_from_tree(TreeItems& items, CollectionState& st) {
  const ItemTree& tree = *items.tree;
  const std::size_t count = tree.nodes.size();
  items.live = reachable_nodes(tree);
  const std::vector<bool>& live = items.live;

  // Numbering: one path per slot, in arena order, so references to later nodes resolve.
  items.paths.assign(count, std::string());
  std::vector<std::string>& refs = items.paths;
  st.tree_items = &items;
  {
    std::uint64_t texts = 0, groups = 0, tables = 0, pictures = 0, tracks = 0, regions = 0, kvs = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!live[i]) continue;
      const NodeItem& item = tree.nodes[i].item;
      switch (item.index()) {
        case 0:
        case 1: refs[i] = path_of("texts", texts++); break;
        case 2: refs[i] = path_of("groups", groups++); break;
        case 3: {
          refs[i] = path_of("tables", tables++);
          // The table writer adds a caption item for a caption text of the record itself.
          const auto& t = std::get<item::Table>(item).table;
          if (t.caption && !t.caption->empty()) ++texts;
          break;
        }
        case 4: refs[i] = path_of("pictures", pictures++); break;
        case 5: refs[i] = path_of("tracks", tracks++); break;
        case 6: {
          refs[i] = path_of("field_regions", regions++);
          for (const auto& f : std::get<item::FieldRegion>(item).fields)
            texts += (f.marker ? 1 : 0) + (f.key ? 1 : 0) + (f.value ? 1 : 0);
          break;
        }
        default: refs[i] = path_of("key_value_items", kvs++); break;
      }
    }
  }
  auto live_refs = [&](const std::vector<NodeIndex>& idx) {
    JsonArray a;
    for (NodeIndex i : idx)
      if (i < count && live[i]) a.push_back(ref_object(refs[i]));
    return a;
  };
  auto plain_refs = [&](const std::vector<NodeIndex>& idx) {
    JsonArray a;
    for (NodeIndex i : idx) a.push_back(ref_object(i < count ? refs[i] : std::string()));
    return a;
  };

  for (std::size_t i = 0; i < count; ++i) {
    if (!live[i]) continue;
    const TreeNode& node = tree.nodes[i];
    if (std::holds_alternative<item::Text>(node.item) || std::holds_alternative<item::Code>(node.item)) {
      // Written straight from the node later, with its extra provenance and footnotes.
      st.texts.emplace_back(TreeTextItem{i});
      continue;
    }
    if (std::holds_alternative<item::Group>(node.item)) {
      // The same; a group has no provenance, so only its footnotes are added.
      st.groups.emplace_back(TreeGroupItem{i});
      continue;
    }
    if (std::holds_alternative<item::KeyValue>(node.item)) {
      // The same; nothing is added to a key-value item afterwards.
      st.key_value_items.emplace_back(TreeKeyValueItem{i});
      continue;
    }
    if (std::holds_alternative<item::Track>(node.item)) {
      // The same, with its own and extra provenance and its footnotes.
      st.tracks.emplace_back(TreeTrackItem{i});
      continue;
    }
    const std::string parent = node.parent && *node.parent < count ? refs[*node.parent] : "#/body";
    JsonArray children = live_refs(node.children);
    st.pending_prov =
        node.provenance && node.provenance->bbox.coord_origin != CoordOrigin::None ? node.provenance : std::nullopt;
    const std::string layer(content_layer_word(node.content_layer));
    auto own_prov = [&]() {
      std::optional<ProvenanceItem> p;
      if (st.pending_prov) p = rounded(*st.pending_prov);
      st.pending_prov.reset();
      return p;
    };
    std::string self = refs[i];

    std::visit(
        [&](const auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, item::Text> || std::is_same_v<T, item::Code> ||
                        std::is_same_v<T, item::Group> || std::is_same_v<T, item::KeyValue> ||
                        std::is_same_v<T, item::Track>) {
            // Taken above.
          } else if constexpr (std::is_same_v<T, item::Table>) {
            const std::size_t texts_before = st.texts.size();
            std::string path = add_table_item(st, it.table, parent, true);
            Json& item = st.tables.back().item;
            JsonObject& o = item.as_object();
            // A caption text of the record became the table's first child (see numbering).
            JsonArray kids;
            JsonArray caps = plain_refs(it.captions);
            if (st.texts.size() > texts_before) {
              Json r = ref_object(path_of("texts", texts_before));
              kids.push_back(r);
              caps.push_back(r);
            }
            for (auto& c : children) kids.push_back(std::move(c));
            o.set("children", std::move(kids));
            o.set("content_layer", layer);
            o.set("captions", std::move(caps));
            o.set("footnotes", plain_refs(it.footnotes));
            auto& cells = st.tables.back().grid.cells;
            if (!it.rich_cells.empty()) {
              // The last cell that starts at a position takes that position's links.
              std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last_at;
              for (std::size_t k = 0; k < cells.size(); ++k)
                last_at[{cells[k].start_row_offset_idx, cells[k].start_col_offset_idx}] = k;
              for (const auto& link : it.rich_cells)
                if (auto f = last_at.find({link.row, link.col}); f != last_at.end())
                  cells[f->second].ref = ref_object(link.node < count ? refs[link.node] : std::string());
            }
            self = path;
          } else if constexpr (std::is_same_v<T, item::Picture>) {
            JsonObject meta;
            if (it.class_name) {
              JsonObject first{{"class_name", *it.class_name}};
              if (it.confidence) first.set("confidence", *it.confidence);
              JsonArray preds{std::move(first)};
              for (const auto& c : it.more_classes) preds.push_back(JsonObject{{"class_name", c}});
              meta.set("classification", JsonObject{{"predictions", std::move(preds)}});
              if (it.chart) {
                TableGrid g = build_table_grid(*it.chart, false);
                if (!g.cells.empty()) meta.set("tabular_chart", JsonObject{{"chart_data", table_data_to_json(g)}});
              }
            }
            if (it.description) {
              Json d = description_to_json(*it.description);
              meta.set("description", std::move(*d.find("description")));
              meta.set("annotations", std::move(*d.find("annotations")));
            }
            if (node.code_annotation)
              meta.set("code",
                       JsonObject{{"language", node.code_annotation->second}, {"text", node.code_annotation->first}});
            Json prov = provenance_to_json(own_prov());
            st.pending_picture_source = node.track_source;
            std::optional<Json> m;
            if (!meta.empty()) m = Json(std::move(meta));
            std::string path = add_picture_item(st, std::move(prov), plain_refs(it.captions), std::move(children),
                                                it.image ? &*it.image : nullptr, std::move(m), parent);
            st.pending_picture_source.reset();
            if (auto pos = reference_index(path); pos && *pos < st.pictures.size()) {
              JsonObject& o = st.pictures[*pos].as_object();
              o.set("content_layer", layer);
              if (Json* img = o.find("image"); img && it.dpi) img->as_object().set("dpi", *it.dpi);
            }
            self = path;
          } else {
            static_assert(std::is_same_v<T, item::FieldRegion>);
            clear_pending(st);
            add_field_region(st, it.fields, parent);
            st.field_regions.back().as_object().set("content_layer", layer);
          }
        },
        node.item);
    st.pending_prov.reset();

    // Extra provenance and footnotes of tables and pictures.
    if (node.extra_provenance.empty() && node.footnotes.empty()) continue;
    Json* item = resolve_item_ref(st, self);
    if (!item || !item->is_object()) continue;
    if (!node.extra_provenance.empty())
      if (Json* prov = item->find("prov"); prov && prov->is_array())
        for (const auto& p : node.extra_provenance) prov->push_back(prov_entry_json(rounded(p)));
    if (!node.footnotes.empty()) item->as_object().set("footnotes", live_refs(node.footnotes));
  }

  std::vector<Json> body;
  for (NodeIndex r : tree.roots)
    if (r < count && live[r]) body.push_back(ref_object(refs[r]));
  return body;
}

}  // namespace vellith
