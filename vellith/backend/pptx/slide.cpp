// One slide into its result: the relationship pre-pass (charts, pictures, link targets), the
// shape tree in reading order, speaker notes, the hidden-slide rule and the comments.
#include <cstdio>

#include <fmt/format.h>

#include "vellith/backend/cfb/content_types.h"
#include "vellith/backend/images.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/pptx/model.h"
#include "vellith/env.h"

namespace vellith::pptx {

namespace {

// Tests the leading signature only: D7 CD C6 9A opens a placeable WMF, and an EMF header carries "
// EMF" at bytes 40 to 43. The size checks come first, so a buffer of 3 bytes is never indexed and
// one of 43 bytes is never compared at offset 40.
bool is_metafile(const std::string& b) {
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xD7 && static_cast<unsigned char>(b[1]) == 0xCD &&
      static_cast<unsigned char>(b[2]) == 0xC6 && static_cast<unsigned char>(b[3]) == 0x9A)
    return true;
  return b.size() >= 44 && b.compare(40, 4, " EMF") == 0;
}

void relationship_prepass(SharedPackage& pkg, const std::vector<Relationship>& rels, const std::string& folder,
                          const ContentTypeTable& content_types, SlideShapeContext& ctx) {
  // The first pass records a target for every relationship, whatever its type. rel_targets keeps
  // the text as written. part_targets holds the resolved part name without leading slashes, except
  // for external targets, which stay verbatim because they name no part of the package.
  for (const auto& r : rels) {
    ctx.rel_targets[r.id] = r.target;
    if (r.external) {
      ctx.part_targets[r.id] = r.target;
    } else {
      std::string t = resolve_relationship_target(folder, r.target);
      while (!t.empty() && t.front() == '/') t.erase(0, 1);
      ctx.part_targets[r.id] = std::move(t);
    }
  }
  // The limit, 512 MiB unless the environment sets another, is passed only to the picture reads
  // below.
  const uint64_t cap = env_usize("VELLITH_MAX_PART_BYTES").value_or(536'870'912);
  for (const auto& r : rels) {
    const std::string target = resolve_relationship_target(folder, r.target);
    if (r.type.size() >= 6 && r.type.ends_with("/chart")) {
      // A chart part that is absent or yields no record leaves no entry in ctx.charts.
      if (auto text = pkg.xml(target))
        if (auto rec = read_slide_chart_part(*text)) ctx.charts[r.id] = std::move(*rec);
    } else if (r.type.size() >= 8 && r.type.ends_with("/chartEx")) {
      std::optional<detail::XmlDocument> d;
      if (auto text = pkg.xml(target)) d = detail::parse_xml_document(*text);
      if (d) {
        ctx.charts[r.id] = read_chartex_part(*d);
      } else {
        std::fputs(fmt::format("vellith: Could not read an Office 2016 chart: {}\n", target).c_str(), stderr);
        // Unlike an ordinary chart, an unreadable chartEx part still gets a record, of kind
        // "other_chart", so its id is present in ctx.charts when the shapes are visited.
        ctx.charts[r.id] = ChartRecord{{"other_chart"}, std::nullopt, std::nullopt};
      }
    } else {
      auto type = content_type_of(content_types, target);
      if (!type || !type->starts_with("image/")) continue;
      // The id is noted before the bytes are read, so a picture whose part is absent or cannot be
      // normalized is still known to be a picture.
      ctx.image_rel_ids.insert(r.id);
      auto bytes = pkg.member(target, cap);
      if (!bytes) continue;
      // A metafile goes into metafile_rel_ids only when normalization gives no picture, so an id
      // lands in images or in metafile_rel_ids, not in both during this step.
      const bool metafile = is_metafile(*bytes);
      Bytes data(bytes->begin(), bytes->end());
      if (auto pic = normalize_embedded_image(target, data))
        ctx.images[r.id] = std::move(*pic);
      else if (metafile)
        ctx.metafile_rel_ids.insert(r.id);
    }
  }
}

// The paragraphs of one notes or comment text: runs and fields, line breaks as U+000B.
std::string notes_paragraph(const detail::XmlDocument& d, uint32_t p) {
  std::string out;
  for (uint32_t c : d.child_elements(p)) {
    if (is_element(d, c, "br")) {
      // A break adds its character directly, while a run or field adds only the text of its first
      // "t" child. subtree_end is exclusive: a run at node 10 with subtree_end 11 has no content
      // and is skipped.
      out += '\x0B';
    } else if ((is_element(d, c, "r") || is_element(d, c, "fld")) && d.nodes[c].subtree_end > c + 1) {
      if (auto t = first_child(d, c, "t")) out += first_text(d, *t);
    }
  }
  return out;
}

void add_notes(SharedPackage& pkg, const std::vector<Relationship>& rels, const std::string& folder,
               const SlideShapeContext& ctx, SlideOutput& out) {
  // Notes go to two places, the slide's node list and the item tree, and both must be fed or the
  // two results disagree. Any part that is absent, unparsable, without a body placeholder or blank
  // is passed over without failing the slide.
  for (const auto& r : rels) {
    if (r.type.size() < 11 || !r.type.ends_with("/notesSlide")) continue;
    auto text = pkg.xml(resolve_relationship_target(folder, r.target));
    if (!text) continue;
    auto d = detail::parse_xml_document(*text);
    if (!d) continue;
    std::optional<uint32_t> body_shape;
    // Finds the first shape holding a placeholder of type "body"; other shapes on the notes page
    // are ignored. Nodes lie in document order, so a shape's descendants are the indexes from i +
    // 1 up to subtree_end. The inner break leaves one loop, and the set body_shape ends the other.
    for (uint32_t i = 0; i < d->nodes.size() && !body_shape; ++i) {
      if (!is_element(*d, i, "sp")) continue;
      for (uint32_t k = i + 1; k < d->nodes[i].subtree_end; ++k)
        if (is_element(*d, k, "ph"))
          if (const detail::XmlAttrValue* t = attr(*d, k, "type"); t && *t == "body") {
            body_shape = i;
            break;
          }
    }
    if (!body_shape) continue;
    auto body = first_descendant(*d, *body_shape, "txBody");
    if (!body) continue;
    std::string joined;
    bool first = true;
    for (uint32_t p : children_named(*d, *body, "p")) {
      // Separators go between paragraphs, including empty ones, so "A", "", "B" becomes "A\n\nB".
      // Trimming afterwards removes blank paragraphs at the ends only.
      if (!first) joined += '\n';
      first = false;
      joined += notes_paragraph(*d, p);
    }
    std::string notes = trim_white(joined);
    if (notes.empty()) continue;
    node::PagePlaced placed;
    placed.inner = node::Paragraph{notes};
    placed.box = 0;
    node::NotesNode layered;
    layered.inner = DocNode(std::move(placed));
    layered.mode = static_cast<uint8_t>(ContentLayer::Notes);
    push_node(out.slide, std::move(layered));
    ProvenanceItem prov;
    prov.page_no = ctx.page_no;
    // Notes have no position on the slide, so the box is all zeros; the page number and the
    // character count of the trimmed text carry the provenance.
    prov.bbox = {0, 0, 0, 0, CoordOrigin::TopLeft};
    prov.charspan_end = char_count(notes);
    add_tree_node_with_prov(out.tree, out.parent, ContentLayer::Notes, text_item("text", notes, std::nullopt), prov);
  }
}

void add_comments(SharedPackage& pkg, const std::vector<Relationship>& rels, const std::string& folder,
                  uint64_t position, const std::map<std::string, CommentAuthor>& authors, VellithDocument& comments,
                  ItemTree& tree) {
  for (const auto& r : rels) {
    if (r.type.size() < 9 || !r.type.ends_with("/comments")) continue;
    auto text = pkg.xml(resolve_relationship_target(folder, r.target));
    if (!text) continue;
    auto d = detail::parse_xml_document(*text);
    if (!d) continue;
    for (uint32_t cm = 0; cm < d->nodes.size(); ++cm) {
      if (!is_element(*d, cm, "cm")) continue;
      auto t = first_descendant(*d, cm, "text");
      std::string body = t ? trim_white(first_text(*d, *t)) : std::string();
      if (body.empty()) continue;
      std::vector<std::string> header;
      // The author part needs a matching authorId and a non-empty name; otherwise it is left out
      // and the comment is kept.
      if (!authors.empty()) {
        const detail::XmlAttrValue* id = attr(*d, cm, "authorId");
        auto a = authors.find(id ? *id : std::string());
        if (a != authors.end() && !a->second.name.empty()) {
          std::string part = fmt::format("author: {}", a->second.name);
          if (!a->second.initials.empty()) part += fmt::format(" ({})", a->second.initials);
          header.push_back(std::move(part));
        }
      }
      if (const detail::XmlAttrValue* dt = attr(*d, cm, "dt"); dt && !dt->empty())
        header.push_back(fmt::format("time: {}", *dt));
      // With both parts present the text reads "[author: Reviewer (R), time: T]: body"; with
      // neither, it is the bare body without brackets.
      std::string display = header.empty() ? body : fmt::format("[{}]: {}", fmt::join(header, ", "), body);
      const detail::XmlAttrValue* idx = attr(*d, cm, "idx");
      // A comment without idx takes the zero-based slide position as its id. At position 2 the
      // group is then named "comment-slide3-2", while idx 5 gives "comment-slide3-5".
      std::string id = idx ? *idx : fmt::format("{}", position);
      node::NotesNode layered;
      layered.inner = DocNode(node::Paragraph{display});
      layered.mode = static_cast<uint8_t>(ContentLayer::Notes);
      push_node(comments, std::move(layered));
      // The group gets no parent, so comments stand beside the slide's chapter in the tree rather
      // than under it.
      NodeIndex g = add_tree_node(tree, std::nullopt, ContentLayer::Notes,
                                  item::Group{"comment_section", fmt::format("comment-slide{}-{}", position + 1, id)});
      add_tree_node(tree, g, ContentLayer::Notes, text_item("text", display, std::nullopt));
    }
  }
}

}  // namespace

// Builds one slide's result, or nullopt when its part is absent or does not parse. The
// relationship pre-pass must run before the shapes are visited, since they find their charts,
// pictures and links through ctx.
std::optional<SlideResult> read_pptx_slide(SharedPackage& pkg, const SlideJob& job, int64_t cx, int64_t cy,
                                           const ContentTypeTable& content_types,
                                           const std::map<std::string, CommentAuthor>& authors) {
  const std::string folder = folder_of(job.part);
  const std::vector<Relationship> rels = pkg.relationships(job.part);

  SlideShapeContext ctx;
  ctx.styles = job.styles;
  ctx.slide_width = cx;
  ctx.slide_height = cy;
  // Page numbers count from 1 while job.position counts from 0: position 0 gives page 1 but the
  // chapter name "slide-0".
  ctx.page_no = job.position + 1;
  relationship_prepass(pkg, rels, folder, content_types, ctx);

  auto text = pkg.xml(job.part);
  if (!text) return std::nullopt;
  // Alternate content is settled on the text before parsing, the chart case first, so the shape
  // walk sees the resolved markup only.
  std::string resolved = resolve_alternate_content(resolve_alternate_content_charts(std::move(*text)));
  auto doc = detail::parse_xml_document(resolved);
  if (!doc) return std::nullopt;
  // ctx keeps a pointer into this local document, so doc must outlive every call that takes ctx.
  ctx.doc = &*doc;

  SlideOutput out;
  out.slide = new_document("slide");
  out.parent = add_tree_node(out.tree, std::nullopt, ContentLayer::Body,
                             item::Group{"chapter", fmt::format("slide-{}", job.position)});
  // A slide without a shape tree is not an error; its notes and comments are still collected.
  // job.styles must be set, because it is dereferenced for the reading order.
  if (auto tree = first_in_document(*doc, "spTree")) {
    for (uint32_t shape : reading_order(*doc, *tree, *ctx.styles)) visit_shape(shape, ctx, out);
    add_slide_drawing(ctx, *tree, out);
  }
  add_notes(pkg, rels, folder, ctx, out);
  // A slide is hidden only by an explicit "false" or "0" on the root element; no attribute means
  // shown. This runs once shapes and notes are in place, and names Body and Furniture as the
  // layers to change. Comments are added later, so this call does not touch them.
  if (const detail::XmlAttrValue* show = attr(*doc, 0, "show"); show && (*show == "false" || *show == "0"))
    set_content_layer(out, 0, 0, ContentLayer::Invisible, {ContentLayer::Body, ContentLayer::Furniture});

  VellithDocument comments = new_document("comments");
  add_comments(pkg, rels, folder, job.position, authors, comments, out.tree);
  // Comment nodes are returned apart from the slide's own nodes, but the one tree holds the items
  // of both.
  return SlideResult{std::move(out.slide.nodes), std::move(comments.nodes), std::move(out.tree)};
}

}  // namespace vellith::pptx
