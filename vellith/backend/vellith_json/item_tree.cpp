// The item tree of a stored document, rebuilt only where the node list cannot carry what the
// document holds (texts tied to a track, code and formulas inside inline groups). It is all or
// nothing: the first reference that breaks a rule drops the whole tree.
#include <algorithm>

#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

const base::json::Array* array_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->if_array() : nullptr;
}

bool has_inline_parent(const Value& item, const Value& root) {
  const Value* parent = member(&item, "parent");
  const Value* p = parent ? resolve_json_ref(*parent, root) : nullptr;
  const std::string* label = string_member(p, "label");
  return label && *label == "inline";
}

std::optional<ContentLayer> layer_of(const Value& item) {
  const Value* v = member(&item, "content_layer");
  const std::string* s = v ? v->if_string() : nullptr;
  if (!s) return ContentLayer::Body;
  if (*s == "body") return ContentLayer::Body;
  if (*s == "furniture") return ContentLayer::Furniture;
  if (*s == "notes") return ContentLayer::Notes;
  if (*s == "invisible") return ContentLayer::Invisible;
  if (*s == "background") return ContentLayer::Background;
  return std::nullopt;
}

std::optional<TextFormatting> formatting_flags(const Value& item) {
  const Value* f = member(&item, "formatting");
  if (!f || !f->is_object()) return std::nullopt;
  TextFormatting out;
  out.bold = true_member(f, "bold");
  out.italic = true_member(f, "italic");
  out.underline = true_member(f, "underline");
  out.strikethrough = true_member(f, "strikethrough");
  const std::string* script = string_member(f, "script");
  out.script = script && *script == "super" ? ScriptPosition::Super
               : script && *script == "sub" ? ScriptPosition::Sub
                                            : ScriptPosition::Baseline;
  return out;
}

std::optional<std::string> orig_of(const Value& item, const std::string& text) {
  const std::string* orig = string_member(&item, "orig");
  if (!orig || *orig == text) return std::nullopt;
  return *orig;
}

std::optional<std::string> optional_string(const Value* v, std::string_view key) {
  const std::string* s = string_member(v, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<TrackSource> first_track_source(const Value& item) {
  const base::json::Array* sources = array_member(&item, "source");
  if (!sources) return std::nullopt;
  for (const Value& s : *sources) {
    const std::string* kind = string_member(&s, "kind");
    if (!kind || *kind != "track") continue;
    TrackSource out;
    const Value* st = member(&s, "start_time");
    const Value* et = member(&s, "end_time");
    out.start_time = st ? st->to_f64().value_or(0) : 0;
    out.end_time = et ? et->to_f64().value_or(0) : 0;
    out.identifier = optional_string(&s, "identifier");
    out.voice = optional_string(&s, "voice");
    return out;
  }
  return std::nullopt;
}

constexpr std::string_view kTreeLabels[] = {"text",      "title",       "caption",     "footnote",      "paragraph",
                                            "list_item", "page_header", "page_footer", "section_header"};

bool build_tree_node(const Value& entry, const Value& root, std::optional<NodeIndex> parent, std::uint32_t depth,
                     ItemTree& tree, std::unordered_set<std::string>& visited) {
  const Value* ref_v = member(&entry, "$ref");
  if (!ref_v || !ref_v->is_string()) ref_v = member(&entry, "cref");
  const std::string* ref = ref_v ? ref_v->if_string() : nullptr;
  if (!ref || depth > 255) return false;
  if (!visited.insert(*ref).second) return false;
  const Value* item = resolve_json_ref(entry, root);
  if (!item) return false;
  std::optional<ContentLayer> layer = layer_of(*item);
  if (!layer) return false;
  NodeIndex index = 0;
  if (ref->starts_with("#/groups/")) {
    const std::string* label = string_member(item, "label");
    const std::string* name = string_member(item, "name");
    index = add_tree_node(tree, parent, *layer, item::Group{label ? *label : "unspecified", name ? *name : "group"});
  } else if (ref->starts_with("#/tracks/")) {
    item::Track track;
    track.image = read_image_ref(*item);
    index = add_tree_node(tree, parent, *layer, std::move(track));
  } else if (ref->starts_with("#/texts/")) {
    const std::string* label_p = string_member(item, "label");
    std::string label = label_p ? *label_p : std::string();
    bool inline_parent = has_inline_parent(*item, root);
    bool plain = std::find(std::begin(kTreeLabels), std::end(kTreeLabels), label) != std::end(kTreeLabels);
    if (!plain && !((label == "code" || label == "formula") && inline_parent)) return false;
    const std::string* text_p = string_member(item, "text");
    std::string text = text_p ? *text_p : std::string();
    std::optional<std::string> hyperlink = optional_string(item, "hyperlink");
    if (label == "code") {
      item::Code code;
      code.orig = orig_of(*item, text);
      code.text = std::move(text);
      const std::string* lang = string_member(item, "code_language");
      if (lang && !lang->empty() && *lang != "unknown") code.language = *lang;
      code.hyperlink = std::move(hyperlink);
      code.formatting = formatting_flags(*item);
      index = add_tree_node(tree, parent, *layer, std::move(code));
    } else {
      item::Text t;
      t.label = label;
      t.orig = orig_of(*item, text);
      t.text = std::move(text);
      t.hyperlink = std::move(hyperlink);
      t.formatting = formatting_flags(*item);
      if (label == "section_header") {
        const Value* lv = member(item, "level");
        t.level = unsigned_of(lv) ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*unsigned_of(lv), 100)) : 1;
      }
      if (label == "list_item") {
        const Value* en = member(item, "enumerated");
        const std::string* marker = string_member(item, "marker");
        t.marker = ListMarker{marker ? *marker : std::string(), en && en->is_bool() && en->as_bool()};
      }
      index = add_tree_node(tree, parent, *layer, std::move(t));
    }
    tree.nodes[index].track_source = first_track_source(*item);
  } else {
    return false;
  }
  if (const base::json::Array* children = array_member(item, "children"))
    for (const Value& c : *children)
      if (!build_tree_node(c, root, index, depth + 1, tree, visited)) return false;
  return true;
}

bool wants_tree(const Value& root) {
  const base::json::Array* texts = array_member(&root, "texts");
  if (!texts || texts->empty()) return false;
  for (const Value& t : *texts)
    if (const base::json::Array* sources = array_member(&t, "source"))
      for (const Value& s : *sources)
        if (const std::string* kind = string_member(&s, "kind"); kind && *kind == "track") return true;
  for (const Value& t : *texts) {
    const std::string* label = string_member(&t, "label");
    if (label && (*label == "formula" || *label == "code") && has_inline_parent(t, root)) return true;
  }
  return false;
}

}  // namespace

std::optional<ItemTree> build_item_tree(const Value& root) {
  if (!wants_tree(root)) return std::nullopt;
  const base::json::Array* children = array_member(member(&root, "body"), "children");
  if (!children) return std::nullopt;
  ItemTree tree;
  std::unordered_set<std::string> visited;
  for (const Value& entry : *children)
    if (!build_tree_node(entry, root, std::nullopt, 0, tree, visited)) return std::nullopt;
  return tree;
}

}  // namespace vellith::vjson
