#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/objects/text_string.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

namespace {

Obj name_tree_lookup(const Obj& node, const std::string& name, int depth) {
  if (depth > 16 || !is_dict(node)) return Obj::newNull();
  Obj names = dict_get(node, "Names");
  if (is_array(names)) {
    auto items = array_items(names);
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (string_of(items[i]).value_or("\x01\x02") == name) return items[i + 1];
    }
    return Obj::newNull();
  }
  for (const Obj& kid : array_items(dict_get(node, "Kids"))) {
    Obj v = name_tree_lookup(kid, name, depth + 1);
    if (is_present(v)) return v;
  }
  return Obj::newNull();
}

Obj named_destination(const Obj& catalog, const std::string& name) {
  Obj v;
  Obj dests = dict_get(catalog, "Dests");
  if (is_dict(dests)) v = dict_get(dests, name);
  if (!is_present(v)) v = name_tree_lookup(dict_get(dict_get(catalog, "Names"), "Dests"), name, 0);
  if (is_array(v)) return v;
  if (is_dict(v)) {
    Obj d = dict_get(v, "D");
    if (is_array(d)) return d;
  }
  return Obj::newNull();
}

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
  if (!object_id(first)) return out;
  std::unordered_map<uint64_t, uint64_t> page_map;
  auto pages = page_ids(*q);
  for (size_t i = 0; i < pages.size(); ++i) page_map[(uint64_t{pages[i].num} << 16) | pages[i].gen] = i + 1;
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
    uint64_t key = (uint64_t{id->num} << 16) | id->gen;
    if (!visited.insert(key).second) continue;
    if (!is_dict(item)) continue;
    Obj next = dict_get(item, "Next");
    if (object_id(next)) stack.push_back({next, depth});
    Obj child = dict_get(item, "First");
    if (object_id(child)) stack.push_back({child, depth + 1});
    std::string title = trim(title_text(dict_get(item, "Title")));
    if (title.empty()) continue;
    Obj dest = dict_get(item, "Dest");
    if (!is_present(dest)) {
      Obj a = dict_get(item, "A");
      if (is_dict(a)) {
        auto s = name_of(dict_get(a, "S"));
        if (!s || *s == "GoTo") dest = dict_get(a, "D");
      }
    }
    if (is_name(dest))
      dest = named_destination(catalog, *name_of(dest));
    else if (is_string(dest))
      dest = named_destination(catalog, *string_of(dest));
    OutlineEntry e;
    e.title = title;
    e.depth = depth;
    if (is_array(dest)) {
      auto items = array_items(dest);
      if (!items.empty()) {
        if (auto pid = object_id(items[0])) {
          auto it = page_map.find((uint64_t{pid->num} << 16) | pid->gen);
          if (it != page_map.end()) {
            e.page_known = true;
            e.page = it->second;
          }
          if (items.size() >= 2) {
            auto kind = name_of(items[1]);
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
                e.top = static_cast<float>(box.y1 - *t);
              }
            }
          }
        } else if (auto n = object_int(items[0])) {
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
