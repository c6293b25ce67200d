// Inline groups of documents written by schema 1.10 and older carry their pieces without the
// spaces between them; this pass puts one space between every two pieces that carry text,
// in place, before the document is read.
#include <algorithm>

#include "base/unicode_space.h"
#include "vellith/backend/vellith_json/vellith_json.h"

namespace vellith::vjson {

namespace {

// Other stands for whatever this pass does not follow: other collections, a missing reference, an
// unreadable index.
enum class RefKind { Text, Group, Other };

struct ChildRef {
  RefKind kind = RefKind::Other;
  std::uint64_t index = 0;
};

ChildRef text_ref_index(const Value& entry) {
  const Value* ref = member(&entry, "$ref");
  if (!ref) ref = member(&entry, "cref");
  const std::string* s = ref ? ref->if_string() : nullptr;
  if (!s) return {};
  for (auto [prefix, kind] : {std::pair{std::string_view("#/texts/"), RefKind::Text},
                              std::pair{std::string_view("#/groups/"), RefKind::Group}}) {
    // "#/texts/12" gives Text and 12. In "#/texts/12/x" the rest is not a plain number, so the
    // result stays Other.
    if (s->starts_with(prefix))
      if (std::optional<std::uint64_t> n = parse_index(std::string_view(*s).substr(prefix.size()))) return {kind, *n};
  }
  return {};
}

// Looks the item up anew on each call. The pass appends to "texts" while it works, so it keeps
// references by index and not pointers to items.
Value* child_item(Value& root, const ChildRef& ref) {
  if (ref.kind == RefKind::Other) return nullptr;
  Value* coll = root.find(ref.kind == RefKind::Text ? "texts" : "groups");
  base::json::Array* arr = coll ? coll->if_array() : nullptr;
  if (!arr || ref.index >= arr->size()) return nullptr;
  return &(*arr)[ref.index];
}

// Tells whether the item or anything below it carries text. seen is shared by the whole search, so
// an item is examined once and a cycle comes to an end.
bool text_ref_has_children(const Value& root, const ChildRef& ref, std::vector<std::pair<RefKind, std::uint64_t>>& seen,
                           std::uint32_t depth) {
  if (ref.kind == RefKind::Other || depth > 4096) return false;
  std::pair key{ref.kind, ref.index};
  // A repeat may answer false: a hit stops the search at once, so an item already seen either had
  // no text or is still being searched further up.
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
  seen.push_back(key);
  // child_item takes a mutable root because the pass also writes through it; here the item is only
  // read.
  const Value* item = child_item(const_cast<Value&>(root), ref);
  if (!item) return false;
  const std::string* text = string_member(item, "text");
  // Text made of spaces alone counts as text.
  if (text && !text->empty()) return true;
  const Value* children = member(item, "children");
  if (const base::json::Array* arr = children ? children->if_array() : nullptr)
    for (const Value& c : *arr) {
      ChildRef cr = text_ref_index(c);
      if (cr.kind != RefKind::Other && text_ref_has_children(root, cr, seen, depth + 1)) return true;
    }
  return false;
}

// working starts equal to original, and a difference between them is what marks an item for
// writing back. ordinary means text that may take a space, which formulas, code and groups may
// not; empty_leaf is a childless, empty "text" item that can become the space itself.
struct ChildRecord {
  ChildRef ref;
  std::string working;
  std::string original;
  bool had_text_member = false;
  bool has_text = false, ordinary = false, empty_leaf = false;
};

// One space between each pair of neighbours that carry text; the positions that found no
// text to take it come back.
std::vector<std::size_t> group_inline_items(std::vector<ChildRecord>& records) {
  std::vector<std::size_t> positions;
  std::vector<std::size_t> with_text;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].has_text) with_text.push_back(i);
  // Pairs are formed over the records with text, skipping those between them. Ordinary "a", "b",
  // "c" become "a ", "b ", "c".
  for (std::size_t k = 1; k < with_text.size(); ++k) {
    ChildRecord& left = records[with_text[k - 1]];
    ChildRecord& right = records[with_text[k]];
    // The left neighbour is tried first and the right one only if the left cannot take the space,
    // so a pair gets one space and not two. A formula followed by "is" gives " is".
    if (left.ordinary && !left.working.empty()) {
      left.working += ' ';
      continue;
    }
    if (right.ordinary && !right.working.empty()) {
      right.working.insert(0, 1, ' ');
      continue;
    }
    // Neither side can hold the space, as between a formula and a code item; the first empty leaf
    // between them takes it.
    bool filled = false;
    for (std::size_t j = with_text[k - 1] + 1; j < with_text[k]; ++j)
      if (records[j].empty_leaf) {
        records[j].working = " ";
        filled = true;
        break;
      }
    // The index of the right-hand record is reported, in rising order, which the insertion in
    // inline_group_pass relies on.
    if (!filled) positions.push_back(with_text[k]);
  }
  return positions;
}

// Picks the provenance entry that faces the gap: the last one of the left neighbour, the first one
// of the right.
const Value* edge_provenance(Value& root, const ChildRef& ref, bool last) {
  Value* item = child_item(root, ref);
  Value* prov = item ? item->find("prov") : nullptr;
  base::json::Array* arr = prov ? prov->if_array() : nullptr;
  if (!arr || arr->empty()) return nullptr;
  return last ? &arr->back() : &arr->front();
}

}  // namespace

// Major and minor are compared as numbers, so "1.9" and "1.10.0" need the pass while "1.11" and
// "2.0" do not. A version without a dot, or with a part that is no number, is left alone.
bool needs_inline_upgrade(std::string_view version) {
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view rest = version.substr(dot + 1);
  std::string_view minor_text = rest.substr(0, rest.find('.'));
  std::optional<std::uint64_t> major = parse_index(base::trim_unicode_space(version.substr(0, dot)));
  std::optional<std::uint64_t> minor = parse_index(base::trim_unicode_space(minor_text));
  if (!major || !minor) return false;
  return *major == 0 || (*major == 1 && *minor <= 10);
}

bool inline_group_pass(Value& doc) {
  const std::string* version = string_member(&doc, "version");
  if (!version || !needs_inline_upgrade(*version)) return false;
  Value* texts = doc.find("texts");
  if (!texts || !texts->is_array()) return false;
  Value* groups_v = doc.find("groups");
  if (!groups_v || !groups_v->is_array()) return false;
  bool changed_any = false;
  std::size_t group_count = groups_v->as_array().size();
  for (std::size_t g = 0; g < group_count; ++g) {
    Value& group = doc.find("groups")->as_array()[g];
    const std::string* label = string_member(&group, "label");
    Value* children_v = group.find("children");
    if (!label || *label != "inline" || !children_v || !children_v->is_array()) continue;
    std::vector<ChildRecord> records;
    for (const Value& c : children_v->as_array()) {
      ChildRecord r;
      r.ref = text_ref_index(c);
      if (const Value* item = child_item(doc, r.ref)) {
        std::vector<std::pair<RefKind, std::uint64_t>> seen;
        // A fresh seen list for each child, so that an item already met under one child still
        // counts as text under the next.
        r.has_text = text_ref_has_children(doc, r.ref, seen, 0);
        const std::string* text = string_member(item, "text");
        const std::string* lbl = string_member(item, "label");
        r.had_text_member = text != nullptr;
        r.ordinary = text && !(lbl && (*lbl == "formula" || *lbl == "code"));
        const Value* kids = member(item, "children");
        r.empty_leaf =
            lbl && *lbl == "text" && text && text->empty() && (!kids || !kids->is_array() || kids->as_array().empty());
        if (text) r.working = r.original = *text;
      }
      records.push_back(std::move(r));
    }
    // group_inline_items only adds characters, so comparing the total length before and after is
    // enough to notice a change.
    std::size_t before = 0, after = 0;
    for (const ChildRecord& r : records) before += r.working.size();
    std::vector<std::size_t> positions = group_inline_items(records);
    for (const ChildRecord& r : records) after += r.working.size();
    if (!positions.empty() || before != after) changed_any = true;
    for (ChildRecord& r : records) {
      if (r.ref.kind == RefKind::Other || r.working == r.original) continue;
      if (Value* item = child_item(doc, r.ref)) item->as_object().set("text", Value(r.working));
    }
    std::size_t inserted = 0;
    // The positions refer to the children before any insertion, and each insertion moves the later
    // ones by one: for positions 1 and 3 the second reference goes in at 3 + 1 = 4.
    for (std::size_t k : positions) {
      Value prov = Value::array();
      const Value* left = k > 0 ? edge_provenance(doc, records[k - 1].ref, true) : nullptr;
      const Value* right = edge_provenance(doc, records[k].ref, false);
      if (left && right && left->is_object() && right->is_object()) {
        const Value* lp = left->find("page_no");
        const Value* rp = right->find("page_no");
        // The new space gets a provenance only if both neighbours name the same page or neither
        // names one; otherwise its "prov" stays empty.
        if ((lp && rp && *lp == *rp) || (!lp && !rp)) {
          // The left entry is copied with its span set to 0 to 1, the length of the single space.
          Value entry = *left;
          Value span = Value::array();
          span.push_back(Value(std::uint64_t{0}));
          span.push_back(Value(std::uint64_t{1}));
          entry.as_object().set("charspan", std::move(span));
          prov.push_back(std::move(entry));
        }
      }
      Value& group_now = doc.find("groups")->as_array()[g];
      base::json::Array& text_arr = doc.find("texts")->as_array();
      // The reference uses the current size as its index, so it must be built before the item is
      // appended.
      std::string self = "#/texts/" + std::to_string(text_arr.size());
      Value item = Value::object();
      base::json::Object& o = item.as_object();
      o.set("self_ref", Value(self));
      Value parent = Value::object();
      const Value* gself = group_now.find("self_ref");
      // A group without a "self_ref" gives the new item a null parent reference.
      parent.as_object().set("$ref", gself ? *gself : Value());
      o.set("parent", std::move(parent));
      const Value* glayer = group_now.find("content_layer");
      o.set("content_layer", glayer ? *glayer : Value("body"));
      o.set("label", Value("text"));
      o.set("prov", std::move(prov));
      o.set("orig", Value(" "));
      o.set("text", Value(" "));
      o.set("children", Value::array());
      text_arr.push_back(std::move(item));
      Value ref = Value::object();
      ref.as_object().set("$ref", Value(self));
      base::json::Array& kids = group_now.find("children")->as_array();
      // Goes directly before the right-hand neighbour; the minimum keeps the insertion point
      // within the array.
      std::size_t at = std::min(k + inserted, kids.size());
      kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), std::move(ref));
      ++inserted;
    }
  }
  return changed_any;
}

}  // namespace vellith::vjson
