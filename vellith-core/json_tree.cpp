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

}  // namespace

std::vector<Json> detail::json_items_from_tree(const ItemTree& tree, CollectionState& st) {
  const std::size_t count = tree.nodes.size();
  const std::vector<bool> live = reachable_nodes(tree);

  // Numbering: one path per slot, in arena order, so references to later nodes resolve.
  std::vector<std::string> refs(count);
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
    // The members a text or code item opens with, in the document's order.
    auto text_head = [&](JsonObject& o, std::string_view label) {
      o.append("self_ref", self);
      o.append("parent", ref_object(parent));
      o.append("children", std::move(children));
      o.append("content_layer", layer);
      o.append("label", label);
      o.append("prov", provenance_to_json(own_prov()));
      if (!node.comments.empty()) o.append("comments", plain_refs(node.comments));
    };
    // Its text, the original form, formatting and link.
    auto text_body = [&](JsonObject& o, const auto& it) {
      o.append("orig", it.orig ? *it.orig : it.text);
      o.append("text", it.text);
      if (it.formatting) {
        const auto& f = *it.formatting;
        o.append("formatting", formatting_to_json(f.bold, f.italic, f.underline, f.strikethrough,
                                                  static_cast<std::uint8_t>(f.script)));
      }
      if (it.hyperlink) o.append("hyperlink", *it.hyperlink);
    };

    std::visit(
        [&](const auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, item::Text>) {
            JsonObject o;
            text_head(o, it.label);
            if (node.track_source) o.append("source", JsonArray{track_source_to_json(*node.track_source)});
            text_body(o, it);
            if (it.level) o.append("level", static_cast<std::uint64_t>(*it.level));
            if (it.marker) {
              o.append("enumerated", it.marker->enumerated);
              o.append("marker", it.marker->marker);
            }
            st.texts.emplace_back(Json(std::move(o)));
          } else if constexpr (std::is_same_v<T, item::Code>) {
            JsonObject o;
            text_head(o, "code");
            text_body(o, it);
            o.append("captions", plain_refs(it.captions));
            o.append("references", JsonArray{});
            o.append("footnotes", JsonArray{});
            o.append("code_language", std::string(code_language_from_name(it.language)));
            st.texts.emplace_back(Json(std::move(o)));
          } else if constexpr (std::is_same_v<T, item::Group>) {
            st.pending_prov.reset();
            st.groups.push_back(JsonObject{{"children", std::move(children)},
                                           {"content_layer", layer},
                                           {"label", it.label},
                                           {"name", it.name},
                                           {"parent", ref_object(parent)},
                                           {"self_ref", self}});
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
          } else if constexpr (std::is_same_v<T, item::Track>) {
            Json prov = provenance_to_json(own_prov());
            st.tracks.push_back(track_item_to_json(
                self, std::move(prov), plain_refs(it.captions), std::move(children), it.image ? &*it.image : nullptr,
                it.image_dpi, it.audio ? &*it.audio : nullptr, it.video ? &*it.video : nullptr, layer, parent));
          } else if constexpr (std::is_same_v<T, item::FieldRegion>) {
            clear_pending(st);
            add_field_region(st, it.fields, parent);
            st.field_regions.back().as_object().set("content_layer", layer);
          } else {
            clear_pending(st);
            add_key_value_item(st, it.cells, it.links, parent);
            st.key_value_items.back().as_object().set("content_layer", layer);
          }
        },
        node.item);
    st.pending_prov.reset();

    // Extra provenance and footnotes of texts, tables, pictures, tracks and groups.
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
