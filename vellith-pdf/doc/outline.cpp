/*
 * Flattens the outline tree into a list in reading order, each entry with its title, its depth
 * and, where they can be found, its page number and vertical position. read_outline walks the
 * items with a stack, takes a destination from the item or its action, and resolves it through one
 * DestinationLookup, which turns names into destination arrays and page objects into page numbers.
 * The lookup tries a short descent first and lists all pages or names only after a miss, keeping
 * those tables for the rest of the call. It holds a reference to the QPDF object, which must
 * outlive it.
 */
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/objects/text_string.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

namespace {

// The generation takes the low 16 bits, so object 5 generation 1 gives 5 * 65536 + 1 = 327681.
uint64_t id_key(ObjId id) { return (uint64_t{id.num} << 16) | id.gen; }

// What the outline's destinations are looked up in. Large documents carry tens of thousands of
// named destinations and pages, so each lookup descends the trees instead of listing them; a
// tree that does not lead where it should is listed once, on the first such miss.
class DestinationLookup {
 public:
  DestinationLookup(QPDF& q, const Obj& catalog) : q_(q), catalog_(catalog), pages_(q) {}

  // The catalog's own Dests dictionary is asked before the name tree. A value may be the
  // destination array itself or a dictionary holding it under D; anything else gives null, and the
  // entry is then listed without a page.
  Obj named(const std::string& name) {
    Obj v;
    Obj dests = dict_get(catalog_, "Dests");
    if (is_dict(dests)) v = dict_get(dests, name);
    if (!is_present(v)) v = tree_lookup(name);
    if (is_array(v)) return v;
    if (is_dict(v)) {
      Obj d = dict_get(v, "D");
      if (is_array(d)) return d;
    }
    return Obj::newNull();
  }

  // The 1-based number of a page object: its place found through its Parent chain and the kids'
  // counts, and confirmed by the page list; the page list decides when the two disagree.
  std::optional<uint64_t> page_number(ObjId page) {
    if (auto n = number_by_parents(page); n && *n >= 1 && pages_[*n - 1] == page) return n;
    if (!page_map_) {
      page_map_.emplace();
      auto all = pages_.all();
      // try_emplace keeps the first place of a page that is listed twice.
      for (size_t i = 0; i < all.size(); ++i) page_map_->try_emplace(id_key(all[i]), i + 1);
    }
    auto it = page_map_->find(id_key(page));
    if (it == page_map_->end()) return std::nullopt;
    return it->second;
  }

 private:
  // Climbs from the page to the root, adding up the pages that come before it at each level. For
  // the third page of a node that follows a sibling with Count 10, `before` is 2 after the first
  // level and 12 after the second, which gives page 13.
  std::optional<uint64_t> number_by_parents(ObjId page) {
    uint64_t before = 0;
    ObjId cur = page;
    // The bound also ends a Parent chain that loops.
    for (int depth = 0; depth < limits::kMaxPageTreeDepth; ++depth) {
      Obj parent = dict_get(fetch(q_, cur), "Parent");
      auto pid = object_id(parent);
      // No Parent means the root was reached, except on the first turn, where the page itself
      // hangs in no tree and has no number.
      if (!pid) return depth == 0 ? std::nullopt : std::optional<uint64_t>(before + 1);
      bool found = false;
      for (Obj k : array_items(dict_get(parent, "Kids"))) {
        auto kid = object_id(k);
        if (!kid || !is_dict(k)) continue;
        if (*kid == cur) {
          found = true;
          break;
        }
        auto type = name_of(dict_get(k, "Type"));
        // Without a Type, a Kids array is what marks an inner node.
        bool node = type ? *type == "Pages" : is_array(dict_get(k, "Kids"));
        if (!node) {
          ++before;
          continue;
        }
        auto c = object_int(dict_get(k, "Count"));
        // An unreadable Count leaves the sum unknown, so page_number turns to the page list.
        if (!c || *c < 0) return std::nullopt;
        before += static_cast<uint64_t>(*c);
      }
      if (!found) return std::nullopt;
      cur = *pid;
    }
    return std::nullopt;
  }

  // The name tree's Dests: the kids whose Limits hold the name are searched first; a miss there
  // falls back to every name of the tree, listed once.
  Obj tree_lookup(const std::string& name) {
    Obj root = dict_get(dict_get(catalog_, "Names"), "Dests");
    if (!is_dict(root)) return Obj::newNull();
    Obj v = descend(root, name, 0);
    if (is_present(v)) return v;
    if (!all_names_) {
      all_names_.emplace();
      list_names(root, 0);
    }
    auto it = all_names_->find(name);
    return it == all_names_->end() ? Obj::newNull() : it->second;
  }

  Obj descend(const Obj& node, const std::string& name, int depth) {
    // The depth bound stops the recursion when Kids lead back to a node above.
    if (depth > 16 || !is_dict(node)) return Obj::newNull();
    Obj names = dict_get(node, "Names");
    if (is_array(names)) {
      // Names and values alternate. The two control bytes stand in for a key that is not a string,
      // so that it matches no ordinary name.
      auto items = array_items(names);
      for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (string_of(items[i]).value_or("\x01\x02") == name) return items[i + 1];
      return Obj::newNull();
    }
    for (const Obj& kid : array_items(dict_get(node, "Kids"))) {
      auto lim = array_items(dict_get(kid, "Limits"));
      if (lim.size() == 2) {
        auto lo = string_of(lim[0]), hi = string_of(lim[1]);
        // A kid is passed over only when both limits can be read; otherwise it is searched.
        if (lo && hi && (name < *lo || name > *hi)) continue;
      }
      Obj v = descend(kid, name, depth + 1);
      if (is_present(v)) return v;
    }
    return Obj::newNull();
  }

  void list_names(const Obj& node, int depth) {
    if (depth > 16 || !is_dict(node)) return;
    Obj names = dict_get(node, "Names");
    if (is_array(names)) {
      auto items = array_items(names);
      for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (auto k = string_of(items[i])) all_names_->try_emplace(*k, items[i + 1]);
      return;
    }
    for (const Obj& kid : array_items(dict_get(node, "Kids"))) list_names(kid, depth + 1);
  }

  QPDF& q_;
  Obj catalog_;
  PageList pages_;
  // Unset means not listed yet, while an empty map means listed with nothing found, so the listing
  // runs at most once.
  std::optional<std::unordered_map<uint64_t, uint64_t>> page_map_;
  std::optional<std::unordered_map<std::string, Obj>> all_names_;
};

// A leading FE FF marks big-endian UTF-16. Without it each byte is taken as the code point of the
// same value, so E9 becomes U+00E9.
std::string title_text(const Obj& t) {
  auto s = string_of(t);
  if (!s) return {};
  if (s->size() >= 2 && static_cast<unsigned char>((*s)[0]) == 0xFE && static_cast<unsigned char>((*s)[1]) == 0xFF)
    return utf16_to_utf8(std::string_view(*s).substr(2), true);
  std::string out;
  for (unsigned char c : *s) append_utf8(out, c);
  return out;
}

std::string trim(const std::string& s) {
  auto ws = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); };
  size_t b = 0, e = s.size();
  while (b < e && ws(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && ws(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::vector<OutlineEntry> read_outline(const std::string& bytes, const std::optional<std::string>& password) {
  std::vector<OutlineEntry> out;
  auto shared = std::make_shared<const std::string>(bytes);
  auto q = parse_pdf(shared, password);
  if (!q) return out;
  Obj catalog;
  try {
    catalog = q->getRoot();
  } catch (...) {
    return out;
  }
  Obj outlines = dict_get(catalog, "Outlines");
  if (!is_dict(outlines)) return out;
  Obj first = dict_get(outlines, "First");
  // Items have to be indirect objects, since their ids are what the visited set knows them by.
  if (!object_id(first)) return out;
  DestinationLookup lookup(*q, catalog);
  std::unordered_set<uint64_t> visited;
  std::vector<std::pair<Obj, uint64_t>> stack{{first, 0}};
  while (!stack.empty()) {
    if (out.size() >= 10000) {
      if (debug_enabled()) std::fprintf(stderr, "vellith-pdf: outline truncated at 10000 entries\n");
      break;
    }
    auto [item, depth] = stack.back();
    stack.pop_back();
    auto id = object_id(item);
    if (!id) continue;
    // An item seen before is dropped, which ends loops through Next or First.
    if (!visited.insert(id_key(*id)).second) continue;
    if (!is_dict(item)) continue;
    Obj next = dict_get(item, "Next");
    // Next is pushed before First, so the child is popped first and an item's whole subtree comes
    // before its next sibling.
    if (object_id(next)) stack.push_back({next, depth});
    Obj child = dict_get(item, "First");
    if (object_id(child)) stack.push_back({child, depth + 1});
    std::string title = trim(title_text(dict_get(item, "Title")));
    // An untitled item gets no entry, but its children and siblings are already on the stack and
    // the children keep their depth.
    if (title.empty()) continue;
    Obj dest = dict_get(item, "Dest");
    if (!is_present(dest)) {
      Obj a = dict_get(item, "A");
      if (is_dict(a)) {
        auto s = name_of(dict_get(a, "S"));
        // An action without S is taken as GoTo; other kinds of action leave the entry without a
        // page.
        if (!s || *s == "GoTo") dest = dict_get(a, "D");
      }
    }
    if (is_name(dest))
      dest = lookup.named(*name_of(dest));
    else if (is_string(dest))
      dest = lookup.named(*string_of(dest));
    OutlineEntry e;
    e.title = title;
    e.depth = depth;
    if (is_array(dest)) {
      auto items = array_items(dest);
      if (!items.empty()) {
        if (auto pid = object_id(items[0])) {
          if (auto n = lookup.page_number(*pid)) {
            e.page_known = true;
            e.page = *n;
          }
          if (items.size() >= 2) {
            auto kind = name_of(items[1]);
            // Index of the top coordinate in the array: [page XYZ left top zoom] has it at 3,
            // [page FitH top] at 2 and [page FitR left bottom right top] at 5. Index 0 means the
            // kind has none.
            size_t idx = 0;
            if (kind == "XYZ")
              idx = 3;
            else if (kind == "FitH" || kind == "FitBH")
              idx = 2;
            else if (kind == "FitR")
              idx = 5;
            if (idx && idx < items.size()) {
              if (auto t = object_number(items[idx])) {
                PageRect box = page_box(*q, *pid);
                // PDF y coordinates grow upward, so this is the distance down from y1: with y1 at
                // 792 and a target at 700, top is 92.
                e.top = static_cast<float>(box.y1 - *t);
              }
            }
          }
        } else if (auto n = object_int(items[0])) {
          // A plain integer counts pages from 0, so 0 is page 1; a negative one leaves page_known
          // false.
          e.page = static_cast<uint64_t>(*n + 1);
          e.page_known = *n >= 0;
        }
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vellith::pdf
