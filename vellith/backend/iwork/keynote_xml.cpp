// Keynote presentations in the XML form: the slides of the root's slide lists, each slide's
// drawables and placeholders in reading order (title, body, shapes, tables, pictures), its
// presenter notes and sticky notes, and the slide size.
#include <unordered_set>

#include "base/unicode_space.h"
#include "vellith/backend/iwork/xml.h"

namespace vellith::iwork {

namespace {

bool is_k2(const XmlDocument& d, NodeId i, std::string_view local) { return d.nodes[i].is(kKeynote2, local); }

std::vector<NodeId> element_children(const XmlDocument& d, NodeId i) {
  std::vector<NodeId> out;
  for (NodeId c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == detail::XmlNodeKind::element) out.push_back(c);
  return out;
}

std::optional<FrameRect> frame_of(const XmlDocument& d, NodeId i) {
  auto g = sf_geometry(d, i);
  if (!g) return std::nullopt;
  return FrameRect{g->x, g->y, g->w, g->h};
}

struct SlideReader {
  const XmlDocument& d;
  const OoxmlPackage& package;
  const KeynoteStyleContext& styles;

  std::optional<IworkParagraph> paragraph(uint8_t heading, NodeId p) const {
    IworkParagraph out;
    out.runs = sf_paragraph_runs(d, p, styles.characters);
    if (out.runs.empty()) return std::nullopt;
    out.heading_kind = heading;
    std::optional<std::string> id;
    if (const auto* own = sf_attr(d, p, "list-style")) {
      id = *own;
    } else {
      const auto* style = sf_attr(d, p, "style");
      if (auto it = styles.paragraph_lists.find(style ? *style : std::string()); it != styles.paragraph_lists.end())
        id = it->second;
    }
    if (id)
      if (auto style = styles.lists.find(*id); style != styles.lists.end()) {
        uint64_t n = sf_attr_usize(d, p, "list-level").value_or(0);
        if (auto marker = list_label_for_level(style->second, n)) {
          marker->level = n == 0 ? 0 : n - 1;
          out.list = std::move(marker);
        }
      }
    return out;
  }

  std::string joined_text(NodeId element) const {
    std::string joined;
    bool first = true;
    for (NodeId k = element; k < d.nodes[element].subtree_end; ++k) {
      if (!d.nodes[k].is(kSf, "p")) continue;
      if (!first) joined += ' ';
      first = false;
      for (const auto& r : sf_paragraph_runs(d, k, styles.characters)) joined += r.text;
    }
    return std::string(base::trim_unicode_space(joined));
  }

  KeynoteSlide convert(NodeId slide) const {
    enum Kind : uint8_t { none, title, body };
    struct Entry {
      NodeId element;
      Kind kind;
      std::optional<FrameRect> frame;
    };
    std::map<std::string, std::pair<NodeId, Kind>> placeholders;
    for (NodeId c : element_children(d, slide)) {
      Kind kind = is_k2(d, c, "title-placeholder") ? title : is_k2(d, c, "body-placeholder") ? body : none;
      if (kind == none) continue;
      if (const auto* id = sfa_attr(d, c, "ID"); id && !id->empty()) placeholders[*id] = {c, kind};
    }
    std::vector<NodeId> drawables;
    for (NodeId page : element_children(d, slide)) {
      if (!is_k2(d, page, "page")) continue;
      for (NodeId layers : element_children(d, page)) {
        if (!is_sf(d, layers, "layers")) continue;
        for (NodeId layer : element_children(d, layers)) {
          if (!is_sf(d, layer, "layer")) continue;
          for (NodeId group : element_children(d, layer)) {
            if (!is_sf(d, group, "drawables")) continue;
            for (NodeId drawable : element_children(d, group)) drawables.push_back(drawable);
          }
        }
      }
    }
    std::vector<Entry> entries;
    std::unordered_set<NodeId> seen;
    for (NodeId e : drawables) {
      if (is_sf(d, e, "title-placeholder-ref") || is_sf(d, e, "body-placeholder-ref")) {
        const auto* ref = sfa_attr(d, e, "IDREF");
        auto it = placeholders.find(ref ? *ref : std::string());
        if (it == placeholders.end()) continue;
        if (seen.insert(it->second.first).second)
          entries.push_back({it->second.first, it->second.second, frame_of(d, it->second.first)});
        continue;
      }
      if (seen.insert(e).second) entries.push_back({e, none, frame_of(d, e)});
    }
    for (const auto& [id, placeholder] : placeholders)
      if (seen.insert(placeholder.first).second)
        entries.push_back({placeholder.first, placeholder.second, frame_of(d, placeholder.first)});

    std::vector<std::optional<FrameRect>> frames;
    frames.reserve(entries.size());
    for (const auto& e : entries) frames.push_back(e.frame);
    KeynoteSlide out;
    for (size_t index : slide_reading_order(frames)) {
      const Entry& e = entries[index];
      if (is_sf(d, e.element, "sticky-note")) {
        std::string text = joined_text(e.element);
        if (!text.empty()) out.comments.push_back({std::move(text), ""});
      } else if (is_sf(d, e.element, "tabular-info")) {
        if (auto model = find_sf_in_subtree(d, e.element, "tabular-model"))
          if (auto table = read_sf_table(d, *model)) out.items.push_back({e.frame, {std::move(*table)}});
      } else if (is_sf_media_element(d, e.element)) {
        if (auto m = read_sf_data_member(d, e.element, package))
          out.items.push_back({e.frame, {IworkPicture{m->path, std::move(m->data)}}});
      } else {
        uint8_t heading = e.kind == title ? 1 : 0;
        for (NodeId k = e.element; k < d.nodes[e.element].subtree_end; ++k)
          if (d.nodes[k].is(kSf, "p"))
            if (auto p = paragraph(heading, k)) out.items.push_back({e.frame, {std::move(*p)}});
      }
    }
    for (NodeId notes : element_children(d, slide)) {
      if (!is_k2(d, notes, "notes")) continue;
      for (NodeId k = notes; k < d.nodes[notes].subtree_end; ++k)
        if (d.nodes[k].is(kSf, "p"))
          if (auto p = paragraph(0, k)) out.notes.push_back(std::move(*p));
    }
    return out;
  }
};

}  // namespace

std::map<std::string, std::string> collect_paragraph_list_styles(const XmlDocument& d, NodeId root) {
  std::map<std::string, NodeId> index;
  for (NodeId i = root; i < d.nodes[root].subtree_end; ++i) {
    if (!d.nodes[i].is(kSf, "paragraphstyle")) continue;
    if (const auto* k = sf_attr(d, i, "ident")) index.emplace(*k, i);
    if (const auto* k = sfa_attr(d, i, "ID")) index.emplace(*k, i);
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, start] : index) {
    NodeId style = start;
    for (int examined = 0; examined < 8; ++examined) {
      std::optional<std::string> found;
      for (NodeId k = style; k < d.nodes[style].subtree_end && !found; ++k) {
        if (!d.nodes[k].is(kSf, "listStyle")) continue;
        for (NodeId r = k; r < d.nodes[k].subtree_end; ++r)
          if (d.nodes[r].is(kSf, "liststyle-ref"))
            if (const auto* id = sfa_attr(d, r, "IDREF"); id && !id->empty()) {
              found = *id;
              break;
            }
      }
      if (found) {
        out.emplace(key, std::move(*found));
        break;
      }
      const auto* parent = sf_attr(d, style, "parent-ident");
      if (!parent) break;
      auto it = index.find(*parent);
      if (it == index.end()) break;
      style = it->second;
    }
  }
  return out;
}

std::optional<double> sfa_attr_f64(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* v = sfa_attr(d, i, local);
  return v ? parse_f64(*v) : std::nullopt;
}

KeynoteSlide keynote_xml_convert(const XmlDocument& d, NodeId slide, const OoxmlPackage& package,
                                 const KeynoteStyleContext& styles) {
  return SlideReader{d, package, styles}.convert(slide);
}

std::expected<KeynoteShow, ConvertError> read_keynote_xml(const OoxmlPackage& package, std::string_view member) {
  auto text = read_iwork_xml_part(package, member, "Keynote");
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_iwork_index(*text, member);
  if (!parsed) return std::unexpected(parsed.error());
  const XmlDocument& d = *parsed;
  KeynoteStyleContext styles{collect_character_styles(d, 0, "characterstyle"), collect_list_styles(d, 0),
                             collect_paragraph_list_styles(d, 0)};
  std::vector<NodeId> slides;
  for (NodeId list : element_children(d, 0))
    if (is_k2(d, list, "slide-list"))
      for (NodeId s : element_children(d, list))
        if (is_k2(d, s, "slide")) slides.push_back(s);
  KeynoteShow show;
  for (NodeId s : slides) show.slides.push_back(keynote_xml_convert(d, s, package, styles));
  for (NodeId c : element_children(d, 0)) {
    if (!is_k2(d, c, "size")) continue;
    auto w = sfa_attr_f64(d, c, "w"), h = sfa_attr_f64(d, c, "h");
    if (w && h && *w > 0 && *h > 0) {
      show.width = *w;
      show.height = *h;
      break;
    }
  }
  return show;
}

}  // namespace vellith::iwork
