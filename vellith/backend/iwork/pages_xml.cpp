// Pages documents in the XML form: the body (paragraphs, tables and pictures in document
// order), header, footer and footnote paragraphs, and the comments with their anchors.
#include <algorithm>

#include "base/unicode_space.h"
#include "vellith/backend/iwork/xml.h"

namespace vellith::iwork {

namespace {

// What the paragraph readers share: the tree and the style maps, collected once before any
// paragraph is read. The document is held by reference, so it must outlive this struct.
struct PagesXml {
  const XmlDocument& d;
  NodeId root;
  ParagraphStyleMap paragraph_styles;
  CharacterStyleMap character_styles;
  ListStyleMap list_styles;

  // A paragraph without a style attribute, a key missing from the map and a style without a name
  // all give nullopt, which heading_role_from_style_name turns into {0, 0}, no heading.
  std::optional<std::string> style_name(NodeId p) const {
    const auto* key = sf_attr(d, p, "style");
    if (!key) return std::nullopt;
    auto it = paragraph_styles.find(*key);
    return it == paragraph_styles.end() ? std::nullopt : it->second;
  }

  void set_heading(IworkParagraph& paragraph, NodeId p) const {
    auto [kind, level] = heading_role_from_style_name(style_name(p));
    paragraph.heading_kind = kind;
    paragraph.heading_level = level;
  }
};

// Ids come in document order, from p itself up to but not including subtree_end. Empty ids are
// dropped, so an annotation without a target can never match a paragraph.
std::vector<std::string> paragraph_annotation_ids(const XmlDocument& d, NodeId p) {
  std::vector<std::string> ids;
  for (NodeId k = p; k < d.nodes[p].subtree_end; ++k)
    if (d.nodes[k].is(kSf, "annotation-field"))
      if (const auto* id = sfa_attr(d, k, "ID"); id && !id->empty()) ids.push_back(*id);
  return ids;
}

// The seen list spans all elements of the given name in the document, so a header repeated in
// several sections is returned once, at its first place.
std::vector<IworkParagraph> read_story_paragraphs(const PagesXml& s, std::string_view local) {
  const auto& d = s.d;
  std::vector<IworkParagraph> out;
  std::vector<std::string> seen;
  // The scan also enters the elements it matches, so a match nested in another has its paragraphs
  // visited twice; the seen check drops the second visit.
  for (NodeId i = s.root; i < d.nodes[s.root].subtree_end; ++i) {
    if (!d.nodes[i].is(kSf, local)) continue;
    for (NodeId k = i; k < d.nodes[i].subtree_end; ++k) {
      if (!d.nodes[k].is(kSf, "p")) continue;
      IworkParagraph p;
      p.runs = sf_paragraph_runs(d, k, s.character_styles);
      if (p.runs.empty()) continue;
      s.set_heading(p, k);
      std::string text = paragraph_text(p);
      if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
      seen.push_back(std::move(text));
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

std::expected<PagesModel, ConvertError> pages_xml_convert(const OoxmlPackage& package, std::string_view member) {
  auto text = read_iwork_xml_part(package, member, "Pages");
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_iwork_index(*text, member);
  if (!parsed) return std::unexpected(parsed.error());
  const XmlDocument& d = *parsed;
  PagesXml s{d, 0, collect_paragraph_styles(d, 0), collect_character_styles(d, 0, "characterstyle"),
             collect_list_styles(d, 0)};

  // Body nodes: paragraphs, tables and media, not entered; the furniture and comment stories
  // are left out whole. The node arena is in document order, so the walk is a skip-scan.
  std::vector<NodeId> body;
  for (NodeId i = 0; i < d.nodes.size();) {
    const auto& n = d.nodes[i];
    if (n.is(kSf, "p") || n.is(kSf, "tabular-model") || is_sf_media_element(d, i)) {
      body.push_back(i);
      // Jumping to subtree_end keeps paragraphs inside a table from also becoming body paragraphs:
      // a table at node 40 with subtree_end 47 continues the scan at 47.
      i = n.subtree_end;
    } else if (i != s.root &&
               (n.is(kSf, "annotations") || n.is(kSf, "footnotes") || n.is(kSf, "header") || n.is(kSf, "footer"))) {
      i = n.subtree_end;
    } else {
      ++i;
    }
  }

  PagesModel model;
  for (NodeId i : body) {
    if (is_sf(d, i, "tabular-model")) {
      // A table or media element that cannot be read adds no block, and the rest of the body goes
      // on.
      if (auto t = read_sf_table(d, i)) model.body.push_back({std::move(*t)});
      continue;
    }
    if (is_sf_media_element(d, i)) {
      if (auto m = read_sf_data_member(d, i, package))
        model.body.push_back({IworkPicture{m->path, std::move(m->data)}});
      continue;
    }
    IworkParagraph p;
    p.runs = sf_paragraph_runs(d, i, s.character_styles);
    if (p.runs.empty()) continue;
    p.anchors = paragraph_annotation_ids(d, i);
    const auto* list_key = sf_attr(d, i, "list-style");
    if (auto style = s.list_styles.find(list_key ? *list_key : std::string()); style != s.list_styles.end()) {
      uint64_t level = sf_attr_usize(d, i, "list-level").value_or(0);
      if (auto marker = list_label_for_level(style->second, level)) {
        // The level as written picks the label, but the marker stores one less: 1 becomes 0 and 3
        // becomes 2. Zero is kept apart because subtracting from it would wrap around in unsigned
        // arithmetic.
        marker->level = level == 0 ? 0 : level - 1;
        p.list = std::move(marker);
      }
    }
    s.set_heading(p, i);
    model.body.push_back({std::move(p)});
  }
  // The body scan skipped these elements whole, so their paragraphs are read here in separate
  // passes over the tree.
  model.headers = read_story_paragraphs(s, "header");
  model.footers = read_story_paragraphs(s, "footer");
  model.footnotes = read_story_paragraphs(s, "footnotes");

  for (NodeId i = 0; i < d.nodes.size(); ++i) {
    if (!d.nodes[i].is(kSf, "annotation")) continue;
    std::string joined;
    bool first = true;
    for (NodeId k = i; k < d.nodes[i].subtree_end; ++k) {
      if (!d.nodes[k].is(kSf, "p")) continue;
      IworkParagraph p;
      // Only the text of a comment is used, so an empty style map is enough.
      p.runs = sf_paragraph_runs(d, k, {});
      // The separator depends on position, not on content: paragraphs "a", "" and "b" join as "a",
      // two spaces, "b". Spaces at either end go in the trim below.
      if (!first) joined += ' ';
      joined += paragraph_text(p);
      first = false;
    }
    std::string_view trimmed = base::trim_unicode_space(joined);
    if (trimmed.empty()) continue;
    const auto* target = sf_attr(d, i, "target");
    // trimmed is a view into joined, so it is copied before joined goes out of scope. The target
    // is matched against the ids from paragraph_annotation_ids; without one the comment stays in
    // the list but is attached to no block.
    model.annotations.push_back({std::string(trimmed), target ? *target : std::string()});
  }
  return model;
}

}  // namespace vellith::iwork
