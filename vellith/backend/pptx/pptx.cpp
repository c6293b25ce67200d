// The PowerPoint package: limits, the presentation's slide size and slide list, comment
// authors, each layout and master read once, the slides read in parallel and joined in order.
#include "vellith/backend/pptx/pptx.h"

#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "vellith/backend/pptx/model.h"
#include "vellith/backend/size_guards.h"

namespace vellith {

namespace {

ConvertError pptx_error(std::string_view text) { return ConvertError::message(fmt::format("pptx: {}", text)); }

// Keeps the limit's text as an inner error under the pptx label, where pptx_error joins both into
// one string.
ConvertError limit_error(const LimitExceeded& e) {
  return ConvertError::with_context("pptx", InnerError{limit_exceeded_text(e)});
}

// Falls back as a pair: unreadable XML, no sldSz, or a missing or malformed cx or cy gives 9144000
// by 6858000, so a good cx beside a bad cy is dropped too.
std::pair<int64_t, int64_t> slide_size(std::string_view xml) {
  std::pair<int64_t, int64_t> fallback{9'144'000, 6'858'000};
  auto d = detail::parse_xml_document(xml);
  if (!d) return fallback;
  auto sz = pptx::first_in_document(*d, "sldSz");
  if (!sz) return fallback;
  const detail::XmlAttrValue* cx = pptx::attr(*d, *sz, "cx");
  const detail::XmlAttrValue* cy = pptx::attr(*d, *sz, "cy");
  if (!cx || !cy) return fallback;
  auto x = pptx::parse_i64(*cx);
  auto y = pptx::parse_i64(*cy);
  if (!x || !y) return fallback;
  return {*x, *y};
}

// Slide relationship ids in presentation order: every sldId with a namespaced id attribute.
std::vector<std::string> collect_slide_ids(std::string_view xml) {
  std::vector<std::string> out;
  auto d = detail::parse_xml_document(xml);
  if (!d) return out;
  for (uint32_t i = 0; i < d->nodes.size(); ++i) {
    if (!pptx::is_element(*d, i, "sldId")) continue;
    // A sldId also carries a plain id that is not a relationship id; the namespace test tells the
    // two apart.
    for (const auto& a : d->nodes[i].attrs)
      if (!a.ns.empty() && a.local == "id") {
        out.push_back(a.value);
        break;
      }
  }
  return out;
}

// Keyed by the author's id: a repeated id keeps the last entry, and a missing attribute is stored
// as an empty string. No part or unreadable XML gives an empty map.
std::map<std::string, pptx::CommentAuthor> read_comment_authors(const std::optional<std::string>& xml) {
  std::map<std::string, pptx::CommentAuthor> out;
  if (!xml) return out;
  auto d = detail::parse_xml_document(*xml);
  if (!d) return out;
  for (uint32_t i = 0; i < d->nodes.size(); ++i) {
    if (!pptx::is_element(*d, i, "cmAuthor")) continue;
    auto get = [&](std::string_view n) {
      const detail::XmlAttrValue* v = pptx::attr(*d, i, n);
      return v ? *v : std::string();
    };
    out[get("id")] = pptx::CommentAuthor{get("name"), get("initials")};
  }
  return out;
}

}  // namespace

ReaderOutcome pptx_convert(const ConvertSource& source) {
  auto pkg = open_zip_package(source.data());
  if (!pkg) return std::unexpected(pptx_error("bad zip"));
  // Checked before this function reads its first part, so a package over the limits stops before
  // the presentation is parsed.
  if (auto ok = check_ooxml_member_limits(*pkg, ooxml_limits_from_env()); !ok)
    return std::unexpected(limit_error(ok.error()));
  install_part_aliases(*pkg, "ppt/presentation.xml", pptx_alias_table());

  VellithDocument doc = new_document(source.name);
  auto presentation = read_xml_part(*pkg, "ppt/presentation.xml");
  if (!presentation) return std::unexpected(pptx_error("no presentation.xml"));
  // A missing presentation part is an error, but one that does not parse gives the fallback size
  // and no slide ids, hence a document without pages.
  const auto [cx, cy] = slide_size(*presentation);
  // Read once: every slide looks up the types of its pictures.
  const ContentTypeTable content_types =
      read_content_type_table(read_xml_part(*pkg, "[Content_Types].xml").value_or(""));

  std::map<std::string, std::string> rel_map;
  for (const auto& r : read_part_relationships(*pkg, "ppt/presentation.xml"))
    rel_map[r.id] = resolve_relationship_target("ppt", r.target);
  const auto authors = read_comment_authors(read_xml_part(*pkg, "ppt/commentAuthors.xml"));

  std::vector<pptx::SlideJob> jobs;
  {
    const auto ids = collect_slide_ids(*presentation);
    // The position is the index in the slide list, not in jobs. With ids a, b, c and no target for
    // b, jobs holds positions 0 and 2, which become pages 1 and 3.
    for (size_t k = 0; k < ids.size(); ++k)
      if (auto it = rel_map.find(ids[k]); it != rel_map.end()) jobs.push_back({k, it->second, nullptr});
  }

  // Every part the slides reference counts, each slide's own parts once per reference; a
  // layout and its master are read once for the whole package, so they count once.
  pptx::SharedPackage shared;
  shared.package = &*pkg;
  std::vector<std::string> referenced;
  // Indexed like jobs; an entry left empty means the slide has no internal slideLayout
  // relationship.
  std::vector<std::string> slide_layouts(jobs.size());
  std::map<std::string, bool> layouts_seen;
  for (size_t k = 0; k < jobs.size(); ++k) {
    referenced.push_back(jobs[k].part);
    const std::string folder = pptx::folder_of(jobs[k].part);
    bool layout_found = false;
    for (const auto& r : read_part_relationships(*pkg, jobs[k].part)) {
      if (r.external) continue;
      std::string target = resolve_relationship_target(folder, r.target);
      if (r.type.size() >= 12 && r.type.ends_with("/slideLayout")) {
        // The first layout supplies the slide's styles; a second one would just count toward the
        // total.
        if (!layout_found) slide_layouts[k] = target;
        layout_found = true;
        if (!layouts_seen.emplace(target, true).second) continue;
        referenced.push_back(target);
        const std::string lf = pptx::folder_of(target);
        for (const auto& lr : read_part_relationships(*pkg, target))
          if (!lr.external && lr.type.size() >= 12 && lr.type.ends_with("/slideMaster")) {
            std::string master = resolve_relationship_target(lf, lr.target);
            // Layouts and masters share one seen map, so a master used by three layouts is pushed
            // once.
            if (layouts_seen.emplace(master, true).second) referenced.push_back(std::move(master));
            break;
          }
        continue;
      }
      referenced.push_back(std::move(target));
    }
  }
  if (auto ok = check_referenced_parts_total(*pkg, referenced, ooxml_limits_from_env()); !ok)
    return std::unexpected(limit_error(ok.error()));

  // Jobs keep pointers into this map. Its entries stay in place while others are added, which a
  // vector would not promise, and it has to outlive the parallel loop.
  std::map<std::string, pptx::SlideStyleContext> styles;
  const pptx::SlideStyleContext no_layout;
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (slide_layouts[k].empty()) {
      jobs[k].styles = &no_layout;
      continue;
    }
    auto it = styles.find(slide_layouts[k]);
    if (it == styles.end())
      it = styles.emplace(slide_layouts[k], pptx::build_style_context(shared, slide_layouts[k])).first;
    jobs[k].styles = &it->second;
  }

  std::vector<std::optional<pptx::SlideResult>> results(jobs.size());
  // Each task writes its own slot of a vector sized beforehand, so results need no lock and the
  // finishing order does not matter. The style pointers in jobs are all set by now.
  tbb::parallel_for(size_t{0}, jobs.size(), [&](size_t k) {
    results[k] = pptx::read_pptx_slide(shared, jobs[k], cx, cy, content_types, authors);
  });

  ItemTree combined;
  // Reserved once: appending slide by slide would otherwise grow the node list once per slide.
  size_t total_nodes = 0;
  for (const auto& r : results)
    if (r) total_nodes += r->tree.nodes.size();
  combined.nodes.reserve(total_nodes);
  for (size_t k = 0; k < jobs.size(); ++k) {
    // A slide without a result is left out; the others keep their page numbers, since those come
    // from position.
    if (!results[k]) continue;
    pptx::SlideResult& r = *results[k];
    append_tree(combined, std::move(r.tree));
    const uint64_t position = jobs[k].position;
    // The page number counts from 1 and the group name from 0: position 2 gives page 3 and the
    // name slide-2.
    push_node(doc, node::PageInfo{position + 1, static_cast<float>(cx), static_cast<float>(cy)});
    node::Group g;
    g.label = "chapter";
    g.name = fmt::format("slide-{}", position);
    g.content_layer = 255;
    g.children = std::move(r.slide_nodes);
    push_node(doc, std::move(g));
    // The break comes after the slide's group and before its trailing nodes; the slide at position
    // 0 gets none.
    if (position != 0) push_node(doc, node::PageBreak{});
    for (auto& n : r.trailing_nodes) push_node(doc, std::move(n));
  }
  doc.tree = std::move(combined);
  return doc;
}

ReaderOutcome route_pptx(ReaderContext& c) { return pptx_convert(c.source); }

}  // namespace vellith
