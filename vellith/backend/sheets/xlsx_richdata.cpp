/*
 * Finds the pictures that workbook cells hold as rich values and returns them keyed by
 * value-metadata number. The lookup is a chain of positions across several parts: a valueMetadata
 * entry points to a future-metadata entry, that to a rich value, that to a structure naming its
 * fields, and one field to a relation list that leads to an image part. Each table is built before
 * the step that indexes it, and each index is checked against the table's size or contents. A
 * broken link drops only that entry, while a missing core part gives an empty map.
 */
#include "vellith/backend/sheets/xlsx_richdata.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "base/unicode_space.h"
#include "vellith/backend/images.h"
#include "vellith/backend/sheets/xml_nav.h"
#include "vellith/backend/size_guards.h"
#include "vellith/image_meta.h"

namespace vellith::sheets {

namespace {

// structure matches a structure's t attribute, rel_word the last segment of the relationship type
// leading to the relation list, and key the field holding a position in that list. relation names
// the list's elements; child names the nested element carrying the relationship id, or is empty
// when the relation element carries it itself.
struct RichImageKind {
  std::string_view structure, rel_word, key, relation, child;
};

constexpr RichImageKind kKinds[] = {
    {"_localImage", "richValueRel", "_rvRel:LocalImageIdentifier", "rel", ""},
    {"_webimage", "rdRichValueWebImage", "WebImageIdentifier", "webImageSrd", "blip"},
};

std::string folder_of(std::string_view part) {
  std::size_t s = part.rfind('/');
  return s == std::string_view::npos ? std::string() : std::string(part.substr(0, s));
}

// Compares the whole last segment, since a substring test would let rdRichValue match
// rdRichValueStructure. For a type without a slash, npos + 1 wraps to 0 and the full string is
// compared.
std::optional<std::string> part_for(const std::vector<Relationship>& rels, std::string_view word) {
  for (const auto& r : rels) {
    std::string_view type = r.type;
    if (type.substr(type.rfind('/') + 1) == word) return resolve_relationship_target("xl", r.target);
  }
  return std::nullopt;
}

std::vector<uint32_t> children_named(const XmlDocument& d, uint32_t n, std::string_view local) {
  std::vector<uint32_t> out;
  for (uint32_t c : d.child_elements(n))
    if (d.nodes[c].local == local) out.push_back(c);
  return out;
}

std::optional<uint64_t> number_attr(const XmlDocument& d, uint32_t n, std::string_view local) {
  const detail::XmlAttrValue* v = any_attr(d, n, local);
  return v ? parse_strict_u64(*v) : std::nullopt;
}

struct Target {
  std::string part;
  std::optional<std::string> text;
};

bool is_metafile(std::string_view b) {
  // The four bytes compared sit at offset 40, hence the minimum of 44. Testing the size first also
  // keeps substr from throwing on shorter input.
  return (b.size() >= 4 && b.starts_with("\xD7\xCD\xC6\x9A")) || (b.size() >= 44 && b.substr(40, 4) == " EMF");
}

}  // namespace

RichImageMap read_rich_value_images(const OoxmlPackage& package, const std::vector<Relationship>& workbook_rels) {
  RichImageMap out;
  auto metadata_part = part_for(workbook_rels, "sheetMetadata");
  auto values_part = part_for(workbook_rels, "rdRichValue");
  auto structures_part = part_for(workbook_rels, "rdRichValueStructure");
  if (!metadata_part || !values_part || !structures_part) return out;

  // Relation lists: per kind, the image part of each relation element by position.
  std::map<std::string_view, std::vector<std::optional<std::string>>> relations;
  for (const auto& kind : kKinds) {
    auto part = part_for(workbook_rels, kind.rel_word);
    if (!part) continue;
    auto text = read_xml_part(package, *part);
    if (!text) continue;
    std::unordered_map<std::string, std::string> images;
    const std::string folder = folder_of(*part);
    for (const auto& r : read_part_relationships(package, *part))
      if (r.type.ends_with("/image")) images[r.id] = resolve_relationship_target(folder, r.target);
    auto& list = relations[kind.structure];
    auto doc = detail::parse_xml_document(*text);
    if (!doc) continue;
    for (uint32_t e : children_named(*doc, 0, kind.relation)) {
      uint32_t holder = kind.child.empty() ? e : first_child(*doc, e, kind.child);
      // Pushed even when no image is found, because rich values refer to this list by position and
      // a gap would shift the later entries.
      std::optional<std::string> entry;
      if (holder != kNoNode)
        for (const auto& a : doc->nodes[holder].attrs)
          if (a.local == "id" && a.ns.ends_with("/relationships")) {
            if (auto it = images.find(a.value); it != images.end()) entry = it->second;
            break;
          }
      list.push_back(std::move(entry));
    }
  }
  if (relations.empty()) return out;

  auto metadata_text = read_xml_part(package, *metadata_part);
  auto values_text = read_xml_part(package, *values_part);
  auto structures_text = read_xml_part(package, *structures_part);
  if (!metadata_text || !values_text || !structures_text) return out;
  auto metadata = detail::parse_xml_document(*metadata_text);
  auto values = detail::parse_xml_document(*values_text);
  auto structures = detail::parse_xml_document(*structures_text);
  if (!metadata || !values || !structures) return out;

  std::optional<std::string> type_number;
  {
    uint64_t counter = 0;
    for (uint32_t types : children_named(*metadata, 0, "metadataTypes")) {
      for (uint32_t t : children_named(*metadata, types, "metadataType")) {
        // Types are numbered from 1 and unmatched ones count too: if XLRICHVALUE is the third
        // metadataType, type_number is "3", later compared as text with the t attribute of rc.
        ++counter;
        const detail::XmlAttrValue* name = any_attr(*metadata, t, "name");
        if (name && *name == "XLRICHVALUE") {
          type_number = std::to_string(counter);
          break;
        }
      }
      if (type_number) break;
    }
  }
  if (!type_number) return out;

  std::vector<std::optional<uint64_t>> future;
  for (uint32_t fm : children_named(*metadata, 0, "futureMetadata")) {
    const detail::XmlAttrValue* name = any_attr(*metadata, fm, "name");
    if (!name || *name != "XLRICHVALUE") continue;
    for (uint32_t bk : children_named(*metadata, fm, "bk")) {
      uint32_t rvb = first_descendant(*metadata, bk, "rvb");
      // A bk without an rvb still takes a slot, since the v attribute of rc is a zero-based
      // position in this list.
      future.push_back(rvb == kNoNode ? std::nullopt : number_attr(*metadata, rvb, "i"));
    }
  }

  struct Structure {
    std::optional<std::string> type;
    std::vector<std::optional<std::string>> keys;
  };
  std::vector<Structure> shapes;
  for (uint32_t s : children_named(*structures, 0, "s")) {
    Structure st;
    if (const detail::XmlAttrValue* t = any_attr(*structures, s, "t")) st.type = *t;
    for (uint32_t k : children_named(*structures, s, "k")) {
      const detail::XmlAttrValue* n = any_attr(*structures, k, "n");
      // Key i names the i-th v element of a rich value, so an unnamed key must keep its place.
      st.keys.push_back(n ? std::optional<std::string>(*n) : std::nullopt);
    }
    shapes.push_back(std::move(st));
  }

  std::unordered_map<uint64_t, Target> value_targets;
  {
    uint64_t number = 0;
    for (uint32_t rv : children_named(*values, 0, "rv")) {
      // Numbered from 0 before the checks, so a skipped value still uses up its number and the i
      // attribute of rvb stays aligned.
      const uint64_t this_number = number++;
      auto s = number_attr(*values, rv, "s");
      if (!s || *s >= shapes.size()) continue;
      const Structure& shape = shapes[*s];
      const RichImageKind* kind = nullptr;
      for (const auto& k : kKinds)
        if (shape.type && *shape.type == k.structure) kind = &k;
      if (!kind) continue;
      std::vector<std::string> vs;
      for (uint32_t v : children_named(*values, rv, "v")) vs.emplace_back(node_text(*values, v).value_or(""));
      auto key_at = [&](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < shape.keys.size(); ++i)
          if (shape.keys[i] && *shape.keys[i] == key) return i;
        return std::nullopt;
      };
      // With keys ["_rvRel:LocalImageIdentifier", "Text"] and values ["2", "Logo"], the id
      // position is 0, so the image is the entry at index 2 of the _localImage list and the text
      // is Logo.
      auto id_pos = key_at(kind->key);
      if (!id_pos || *id_pos >= vs.size()) continue;
      auto index = parse_strict_u64(base::trim_unicode_space(vs[*id_pos]));
      if (!index) continue;
      auto list = relations.find(kind->structure);
      if (list == relations.end() || *index >= list->second.size() || !list->second[*index]) continue;
      Target target{*list->second[*index], std::nullopt};
      if (auto text_pos = key_at("Text"); text_pos && *text_pos < vs.size() && !vs[*text_pos].empty())
        target.text = vs[*text_pos];
      value_targets[this_number] = std::move(target);
    }
  }

  std::map<uint32_t, Target> metadata_targets;
  {
    uint32_t number = 0;
    for (uint32_t vm : children_named(*metadata, 0, "valueMetadata"))
      for (uint32_t bk : children_named(*metadata, vm, "bk")) {
        // Unlike rich values, these entries count from 1, running on across valueMetadata
        // elements, and the count rises before a skip. The number is the key of the returned map.
        // If the second bk has v="0" and future[0] holds 5, rich value 5 supplies the target for
        // key 2.
        ++number;
        uint32_t rc = first_child(*metadata, bk, "rc");
        if (rc == kNoNode) continue;
        const detail::XmlAttrValue* t = any_attr(*metadata, rc, "t");
        if (!t || *t != *type_number) continue;
        auto v = number_attr(*metadata, rc, "v");
        if (!v || *v >= future.size() || !future[*v]) continue;
        auto it = value_targets.find(*future[*v]);
        if (it == value_targets.end()) continue;
        metadata_targets[number] = it->second;
      }
  }

  // Each image part is read and recognised once, however many cells show it.
  std::unordered_map<std::string, std::optional<PictureImage>> pictures;
  for (const auto& [index, target] : metadata_targets) {
    auto [it, fresh] = pictures.try_emplace(target.part);
    // A part that can't be read or recognised stays in the map as an empty optional, so it is not
    // tried again.
    if (fresh)
      if (auto bytes = read_package_member(package, target.part, max_part_bytes())) {
        Bytes b(bytes->begin(), bytes->end());
        // Metafiles go to the converter directly; other bytes must be a picture it recognises.
        if (is_metafile(*bytes) || image_header_size(*bytes)) it->second = normalize_embedded_image(target.part, b);
      }
    // The entry is made even without a picture, so its text survives. Text belongs to the value
    // and not the image part, so entries sharing a part get separate RichImage objects.
    auto image = std::make_shared<RichImage>();
    image->picture = it->second;
    image->text = target.text;
    out[index] = std::move(image);
  }
  return out;
}

}  // namespace vellith::sheets
