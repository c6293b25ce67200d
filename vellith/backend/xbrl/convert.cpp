// The XBRL entry: decode, parse (an inline report that does not parse becomes plain HTML with a
// warning), read the instance, load the taxonomy, build the fact graph, and assemble the title,
// the text blocks and the graph in both forms of the document.
#include <cstdio>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/xbrl/xbrl.h"
#include "vellith/converter.h"
#include "vellith/source.h"

namespace vellith::xbrl {

namespace {

// Collapses each run of Unicode white space to one space and drops it at both ends, so a value of
// two spaces, "a", a line break and "b" becomes "a b". flush copies the word that began at start,
// with a space before it only when out already holds something.
std::string normalized_value(std::string_view value) {
  std::string out;
  size_t i = 0, start = 0;
  auto flush = [&](size_t end) {
    if (end > start) {
      if (!out.empty()) out += ' ';
      out.append(value.substr(start, end - start));
    }
  };
  while (i < value.size()) {
    auto d = base::utf8::decode(value, i);
    // Moves on by at least one byte even when decoding reports no length, so the loop ends.
    // Invalid bytes count as part of a word and are copied unchanged.
    size_t len = d.length ? d.length : 1;
    if (d.valid && base::is_unicode_space(d.code_point)) {
      flush(i);
      start = i + len;
    }
    i += len;
  }
  flush(value.size());
  return out;
}

// A concept found in the taxonomy decides alone, even against a name ending in TextBlock. The name
// and the leading "<" serve only facts whose concept was not found, and the "<" test relies on
// normalized having no leading white space.
bool is_text_block(const XbrlFact& f, const TaxonomyModel& taxonomy, std::string_view normalized) {
  if (const TaxonomyConcept* c = find_concept(taxonomy, f.ns, f.name)) return c->type_name == "textBlockItemType";
  return f.name.ends_with("TextBlock") || normalized.starts_with("<");
}

// Matches on the local name, whatever the prefix, and the last non-empty fact of each name wins.
// The trim removes the spaces left by absent outer parts; with all three absent the fallback is
// used.
std::string report_title(const std::vector<XbrlFact>& facts, std::string_view fallback) {
  std::string type, registrant, period_end;
  for (const auto& f : facts) {
    if (f.value.empty()) continue;
    if (f.name == "DocumentType")
      type = f.value;
    else if (f.name == "EntityRegistrantName")
      registrant = f.value;
    else if (f.name == "DocumentPeriodEndDate")
      period_end = f.value;
  }
  std::string title(base::trim_unicode_space(fmt::format("{} {} {}", type, registrant, period_end)));
  return title.empty() ? std::string(fallback) : title;
}

// A text block the HTML reader read without a tree (nested past its limit) still takes part in
// the report's tree, as one text item of its flat text, so the other blocks keep theirs.
ItemTree flat_block_tree(std::string_view html) {
  ItemTree t;
  std::string text(base::trim_unicode_space(raw_flat_text(html)));
  // Blank text yields a tree with nothing added, not an empty text item.
  if (text.empty()) return t;
  item::Text item;
  item.label = "text";
  item.text = std::move(text);
  add_tree_node(t, std::nullopt, ContentLayer::Body, std::move(item));
  return t;
}

// An explicit path wins over the folder of the source file. A source with no path, or a bare file
// name, gives no base.
std::optional<std::filesystem::path> taxonomy_base(const ConvertSource& source,
                                                   const std::optional<std::filesystem::path>& given) {
  if (given) return given;
  if (source.path && source.path->has_parent_path()) return source.path->parent_path();
  return std::nullopt;
}

}  // namespace

// Decodes the raw bytes again under the HTML rules, so it also works when the XML parse has
// failed. A null graph means that only the page is converted.
VellithDocument convert_report_as_html(const ConvertSource& source, const FactGraph* graph, ImageResolver& resolver) {
  DecodedText text = decode_html_bytes(source.data());
  VellithDocument doc = html_convert(source.name, text.text(), resolver, HtmlSwitches{true, true});
  if (!graph) return doc;
  // The graph goes into both forms of the document. The tree may be absent, and then only the node
  // list carries it.
  if (doc.tree) add_tree_node(*doc.tree, std::nullopt, ContentLayer::Body, item::KeyValue{graph->cells, graph->links});
  doc.nodes.push_back(node::KeyValueRegion{graph->cells, graph->links});
  return doc;
}

ReaderOutcome xbrl_convert(const ConvertSource& source, const std::optional<std::filesystem::path>& base,
                           ImageResolver* report_resolver) {
  EmptyImageResolver no_images;
  ImageResolver& resolver = report_resolver ? *report_resolver : no_images;
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string_view text = decoded->text();
  // Sniffed from the raw bytes because the fallback must be chosen even when there is no parsed
  // root to look at.
  const bool inline_sniff = is_inline_xbrl(source.data());

  // Only a report that sniffs as inline can fall back to HTML; for any other source the error goes
  // back to the caller.
  auto fail = [&](ConvertError e) -> ReaderOutcome {
    if (!inline_sniff) return std::unexpected(std::move(e));
    std::fputs(fmt::format("warning: {}: the iXBRL report is converted as HTML, without its XBRL facts: {}\n",
                           source.name, display(e))
                   .c_str(),
               stderr);
    return convert_report_as_html(source, nullptr, resolver);
  };
  // Runs before the parser, so input nested too deeply is turned away before a tree is built.
  if (auto g = xml_depth_guard(text, "xbrl"); !g) return fail(std::move(g.error()));
  auto parsed = detail::parse_xml_document_checked(text, true);
  if (!parsed) return fail(xml_parse_error("xbrl", InnerError{std::move(parsed.error())}));
  const XmlDocument& x = *parsed;
  const XmlSource xs{x, text};

  XbrlInstance instance;
  // The parsed root, not the sniff, picks the reader from here on; the sniff only decides what a
  // failure does.
  const bool inline_report = is_inline_xbrl_root(x, 0);
  if (inline_report) {
    instance = read_inline_xbrl(xs);
  } else {
    instance.schema_refs = collect_schema_refs(x, 0);
    instance.facts = collect_facts(xs, 0);
    instance.contexts = context_period_map(x, 0);
    add_unit_texts(x, instance.units, x.child_elements(0));
  }
  const TaxonomyModel taxonomy = load_taxonomy(taxonomy_base(source, base), instance.schema_refs);
  std::optional<FactGraph> graph = build_fact_graph(instance, taxonomy);
  // A graph without cells or without links is dropped here, so later code needs only the null test
  // on g. That pointer looks into graph, which must therefore outlive its uses.
  if (graph->cells.empty() || graph->links.empty()) graph.reset();
  const FactGraph* g = graph ? &*graph : nullptr;
  if (inline_report) return convert_report_as_html(source, g, resolver);

  const std::string title = report_title(instance.facts, source.name);
  VellithDocument doc = new_document(source.name);
  doc.nodes.push_back(node::Heading{escape_html_text(escape_underscores(title)), 1});
  std::vector<ItemTree> trees;
  EmptyImageResolver block_images;
  for (const auto& f : instance.facts) {
    if (f.value.empty()) continue;
    std::string html = normalized_value(f.value);
    if (!is_text_block(f, taxonomy, html)) continue;
    // Each text block is converted as a small page of its own, with no images resolved for it.
    VellithDocument block = html_convert("text_block", html, block_images, HtmlSwitches{false, true});
    for (auto& n : block.nodes) doc.nodes.push_back(std::move(n));
    // One tree is pushed for each text block in fact order, with the flat form standing in where
    // the HTML reader gave none.
    trees.push_back(block.tree ? std::move(*block.tree) : flat_block_tree(html));
  }
  // Appended before the merge, because merge_text_blocks is handed doc.nodes and should see the
  // complete list.
  if (g) doc.nodes.push_back(node::KeyValueRegion{g->cells, g->links});
  doc.tree = merge_text_blocks(title, std::move(trees), g, doc.nodes);
  return doc;
}

}  // namespace vellith::xbrl

namespace vellith {

// The resolver is held here for the whole conversion, since xbrl_convert takes only a raw pointer;
// a null one makes it use its own empty resolver.
ReaderOutcome route_xbrl(ReaderContext& c) {
  std::optional<std::filesystem::path> base;
  if (c.options.xbrl_path) base = std::filesystem::path(*c.options.xbrl_path);
  auto resolver = source_image_resolver(c.options, c.source);
  return xbrl::xbrl_convert(c.source, base, resolver.get());
}

}  // namespace vellith
