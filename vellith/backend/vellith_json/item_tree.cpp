// The item tree of a stored document, rebuilt only where the node list cannot carry what the
// document holds: texts tied to a track, code and formulas inside inline groups, and runs that
// carry formatting or links (the node list would fold them into Markdown text). It is all or
// nothing: the first reference that breaks a rule drops the whole tree.
#include <algorithm>
#include <unordered_map>

#include "vellith-core/hyperlink.h"

#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

// A key that is absent and one that holds something other than an array both come back as null, so
// callers treat the two as having no list.
const base::json::Array* array_member(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m ? m->if_array() : nullptr;
}

// The parent is the one the item itself records, not the node the walk came from. A parent that is
// absent, unresolvable or labelled otherwise counts as not inline.
bool has_inline_parent(const Value& item, const Value& root) {
  const Value* parent = member(&item, "parent");
  const Value* p = parent ? resolve_json_ref(*parent, root) : nullptr;
  const std::string* label = string_member(p, "label");
  return label && *label == "inline";
}

// An item without a layer string belongs to the body, while a string outside the five known ones
// yields nothing, and build_tree_node then gives up the whole tree rather than guess a layer.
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

// No formatting object means no value at all, which differs from an object with nothing set: that
// yields a value with all flags off and a Baseline script. Any script string other than super or
// sub also reads as Baseline.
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

// The original is kept only where it differs from the text, so an absent value means that the two
// are equal or that none was stored.
std::optional<std::string> orig_of(const Value& item, const std::string& text) {
  const std::string* orig = string_member(&item, "orig");
  if (!orig || *orig == text) return std::nullopt;
  return *orig;
}

// An empty string that is present stays a value; only a missing or non-string member gives none.
std::optional<std::string> optional_string(const Value* v, std::string_view key) {
  const std::string* s = string_member(v, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Takes the first source whose kind is track and ignores later ones. Sources of other kinds are
// passed over, and a start or end time that is missing or not a number becomes 0.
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

// Labels a text node may carry under any reason for the tree. Code and formula are left out
// because build_tree_node admits them on further conditions; a label in neither set drops the
// tree.
constexpr std::string_view kTreeLabels[] = {"text",      "title",       "caption",     "footnote",      "paragraph",
                                            "list_item", "page_header", "page_footer", "section_header"};

// Why the tree is wanted. Without tracks the tree also carries the tables and pictures of the
// body. When only marked runs ask for it, anything the tree cannot hold the way the node list
// does (provenance, annotations, furniture) leaves the document to the node list.
enum class TreeReason { None, Tracks, InlineCode, Runs };

// State of one build, shared by the recursive walk and the linking step after it. Root must
// outlive the build, since owners keeps pointers to items found through it. The keys of visited
// and index_of are reference strings exactly as the document spells them.
struct TreeBuild {
  const Value& root;
  ItemTree& tree;
  bool whole_body = false;  // tables and pictures too
  bool strict = false;      // only marked runs asked for the tree
  // Filled on entry to a node, before it is known to be usable, whereas index_of gets its entry
  // only once the node stands in the tree.
  std::unordered_set<std::string> visited;
  std::unordered_map<std::string, NodeIndex> index_of;
  // Tables and pictures, whose captions, footnotes and rich cells name nodes built after them.
  std::vector<std::pair<NodeIndex, const Value*>> owners;
};

// The $ref spelling wins when it is a string, otherwise cref is read. An entry with neither gives
// an empty view, which finds nothing in index_of because build_tree_node registers only references
// with a known prefix. The view points into the entry, so it must not outlive it.
std::string_view ref_of(const Value& entry) {
  const Value* ref_v = member(&entry, "$ref");
  if (!ref_v || !ref_v->is_string()) ref_v = member(&entry, "cref");
  const std::string* ref = ref_v ? ref_v->if_string() : nullptr;
  return ref ? std::string_view(*ref) : std::string_view();
}

bool has_entries(const Value* v, std::string_view key) {
  const base::json::Array* a = array_member(v, key);
  return a && !a->empty();
}

bool has_members(const Value* v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_object() && !m->as_object().empty();
}

// The nodes a list of references names; none when one of them is not in the tree.
std::optional<std::vector<NodeIndex>> named_nodes(const TreeBuild& b, const Value* item, std::string_view key) {
  // A missing list leaves this empty and still counts as success; only a reference that names no
  // built node is a failure.
  std::vector<NodeIndex> out;
  if (const base::json::Array* refs = array_member(item, key))
    for (const Value& r : *refs) {
      auto hit = b.index_of.find(std::string(ref_of(r)));
      if (hit == b.index_of.end()) return std::nullopt;
      out.push_back(hit->second);
    }
  return out;
}

// Second step for tables and pictures: turns the references they hold into node indices. It may
// run only after the walk has finished, because a caption can be listed after its table and would
// not be in index_of before that. False drops the whole tree.
bool link_owner(TreeBuild& b, NodeIndex index, const Value& item) {
  auto captions = named_nodes(b, &item, "captions");
  auto footnotes = named_nodes(b, &item, "footnotes");
  if (!captions || !footnotes) return false;
  NodeItem& node = b.tree.nodes[index].item;
  if (auto* t = std::get_if<item::Table>(&node)) {
    t->captions = std::move(*captions);
    t->footnotes = std::move(*footnotes);
    if (const base::json::Array* cells = array_member(member(&item, "data"), "table_cells"))
      for (const Value& cell : *cells) {
        const Value* ref = member(&cell, "ref");
        // Cells without a reference need no link, as their text is already in the record made by
        // table_grid_record.
        if (!ref) continue;
        auto hit = b.index_of.find(std::string(ref_of(*ref)));
        auto row = unsigned_of(member(&cell, "start_row_offset_idx"));
        auto col = unsigned_of(member(&cell, "start_col_offset_idx"));
        // A rich cell must name a built node and have both a start row and a start column.
        // Otherwise its content could not be tied to a place in the grid, so the tree is given up.
        if (hit == b.index_of.end() || !row || !col) return false;
        t->rich_cells.push_back(RichCellLink{*row, *col, hit->second});
      }
  } else if (auto* p = std::get_if<item::Picture>(&node)) {
    p->captions = std::move(*captions);
    // A picture's footnotes are kept on the tree node around the item, while its captions go into
    // the picture itself; a table holds both.
    b.tree.nodes[index].footnotes = std::move(*footnotes);
  }
  return true;
}

// Adds the node that the entry names, then its children in stored order, so a parent is added
// before its descendants. On false the tree is left half filled, and build_item_tree throws it
// away.
bool build_tree_node(const Value& entry, std::optional<NodeIndex> parent, std::uint32_t depth, TreeBuild& b) {
  const Value& root = b.root;
  ItemTree& tree = b.tree;
  const Value* ref_v = member(&entry, "$ref");
  if (!ref_v || !ref_v->is_string()) ref_v = member(&entry, "cref");
  const std::string* ref = ref_v ? ref_v->if_string() : nullptr;
  // Children of the body start at depth 0, so 256 nested levels are accepted and the next one
  // drops the tree. The limit bounds the recursion.
  if (!ref || depth > 255) return false;
  // A second visit to the same reference fails. This ends cycles such as a group that lists its
  // own ancestor, and it also refuses an item listed under two parents, since index_of can map a
  // reference to one node only.
  if (!b.visited.insert(*ref).second) return false;
  const Value* item = resolve_json_ref(entry, root);
  if (!item) return false;
  std::optional<ContentLayer> layer = layer_of(*item);
  if (!layer) return false;
  if (b.strict && has_entries(item, "prov")) return false;
  NodeIndex index = 0;
  // Without whole_body, a table or picture reference matches none of the later prefixes either and
  // ends in the final return false, so a document with tracks and a table in its body gets no
  // tree.
  if (b.whole_body && ref->starts_with("#/tables/")) {
    // The false asks for the cells' own text instead of rendered Markdown, because link_owner ties
    // rich cells to real nodes later.
    std::optional<TableRecord> record = table_grid_record(*item, root, false);
    if (!record) return false;
    item::Table t;
    t.table = std::move(*record);
    index = add_tree_node(tree, parent, *layer, std::move(t));
    // The captions may not have been visited yet, so the item is only noted here and linked after
    // the walk.
    b.owners.emplace_back(index, item);
  } else if (b.whole_body && ref->starts_with("#/pictures/")) {
    if (b.strict && (has_entries(item, "annotations") || has_members(item, "meta"))) return false;
    // Picture files allowed in were made data URIs before the walk; the node list reads the same.
    item::Picture pic;
    pic.image = read_image_ref(*item);
    // This replaces the dpi chosen by read_image_ref, which turns a stored 0 into 72: here any
    // stored value that fits 32 bits is kept, 0 included.
    if (auto dpi = unsigned_of(member(member(item, "image"), "dpi")); pic.image && dpi && *dpi <= UINT32_MAX)
      pic.image->dpi = static_cast<std::uint32_t>(*dpi);
    index = add_tree_node(tree, parent, *layer, std::move(pic));
    b.owners.emplace_back(index, item);
  } else if (ref->starts_with("#/groups/")) {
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
    // Code and formulas pass when their recorded parent is an inline group, or anywhere once
    // whole_body is set. With tracks as the reason, a standalone code block therefore drops the
    // tree.
    if (!plain && !((label == "code" || label == "formula") && (inline_parent || b.whole_body))) return false;
    const std::string* text_p = string_member(item, "text");
    std::string text = text_p ? *text_p : std::string();
    std::optional<std::string> hyperlink = optional_string(item, "hyperlink");
    // A link target that fails the check loses only the link; the text and its formatting stay.
    if (hyperlink && !is_safe_link_target(*hyperlink)) hyperlink.reset();
    if (label == "code") {
      if (b.strict && has_entries(item, "captions")) return false;
      item::Code code;
      // Must come before the move on the next line, since orig_of compares against the text.
      code.orig = orig_of(*item, text);
      code.text = std::move(text);
      const std::string* lang = string_member(item, "code_language");
      // An empty language and the word unknown both leave the field unset, so readers need to test
      // for one case only.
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
        // The cap keeps the level within eight bits: 300 becomes 100, where a bare cast would wrap
        // it to 44. A missing or unreadable level counts as 1.
        t.level = unsigned_of(lv) ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*unsigned_of(lv), 100)) : 1;
      }
      if (label == "list_item") {
        const Value* en = member(item, "enumerated");
        const std::string* marker = string_member(item, "marker");
        // A list item gets a marker record even when it stores no marker string, and it is
        // enumerated only if the member is a boolean true.
        t.marker = ListMarker{marker ? *marker : std::string(), en && en->is_bool() && en->as_bool()};
      }
      index = add_tree_node(tree, parent, *layer, std::move(t));
    }
    // Set for code as well as for other texts, which is why it stands after both branches.
    tree.nodes[index].track_source = first_track_source(*item);
  } else {
    return false;
  }
  // Registered under the spelling used by this entry; captions, footnotes and rich cells that link
  // here have to spell the reference the same way.
  b.index_of.emplace(*ref, index);
  if (const base::json::Array* children = array_member(item, "children"))
    for (const Value& c : *children)
      if (!build_tree_node(c, index, depth + 1, b)) return false;
  return true;
}

// A run the node list would fold into its text: formatted, or a link.
bool carries_run_marks(const Value& text) {
  // Any hyperlink string counts, even one that build_tree_node will later discard because its
  // target fails the check.
  if (string_member(&text, "hyperlink")) return true;
  // An object whose flags are all false does not count as a mark, although formatting_flags would
  // still return a value for it.
  const Value* f = member(&text, "formatting");
  if (!f || !f->is_object()) return false;
  const std::string* script = string_member(f, "script");
  return true_member(f, "bold") || true_member(f, "italic") || true_member(f, "underline") ||
         true_member(f, "strikethrough") || (script && (*script == "super" || *script == "sub"));
}

// Goes over the texts once per reason, so the stronger reason wins whatever the order: with a bold
// text first and a track text last, the answer is Tracks, not Runs. The whole texts collection is
// looked at, including texts the body does not list.
TreeReason wants_tree(const Value& root) {
  const base::json::Array* texts = array_member(&root, "texts");
  if (!texts || texts->empty()) return TreeReason::None;
  for (const Value& t : *texts)
    if (const base::json::Array* sources = array_member(&t, "source"))
      for (const Value& s : *sources)
        if (const std::string* kind = string_member(&s, "kind"); kind && *kind == "track") return TreeReason::Tracks;
  for (const Value& t : *texts) {
    const std::string* label = string_member(&t, "label");
    if (label && (*label == "formula" || *label == "code") && has_inline_parent(t, root)) return TreeReason::InlineCode;
  }
  for (const Value& t : *texts)
    if (carries_run_marks(t)) return TreeReason::Runs;
  return TreeReason::None;
}

}  // namespace

// Decides why a tree is wanted, walks the body, then links tables and pictures to their captions,
// footnotes and cells. No value means the caller has only the node list to go by, either because
// no tree was needed or because some step refused.
std::optional<ItemTree> build_item_tree(const Value& root) {
  TreeReason reason = wants_tree(root);
  if (reason == TreeReason::None) return std::nullopt;
  const base::json::Array* children = array_member(member(&root, "body"), "children");
  if (!children) return std::nullopt;
  // Only the body is rebuilt: furniture beside it stays with the node list.
  const bool strict = reason == TreeReason::Runs;
  // Furniture is not walked, so when only marked runs ask for the tree, a document with furniture
  // entries is refused here before any work is done.
  if (strict && has_entries(member(&root, "furniture"), "children")) return std::nullopt;
  ItemTree tree;
  // Stored runs hold their spaces already (old versions got them from the upgrade pass).
  tree.inline_spacing_done = true;
  // Tables and pictures are let in for inline code and for marked runs, but not for tracks. The
  // build writes through a reference to the local tree, which is what gets returned.
  TreeBuild b{root, tree, reason != TreeReason::Tracks, strict, {}, {}, {}};
  for (const Value& entry : *children)
    if (!build_tree_node(entry, std::nullopt, 0, b)) return std::nullopt;
  // Runs after the last body entry, when every node that a caption or cell could name has its
  // index.
  for (const auto& [index, item] : b.owners)
    if (!link_owner(b, index, *item)) return std::nullopt;
  return tree;
}

}  // namespace vellith::vjson
