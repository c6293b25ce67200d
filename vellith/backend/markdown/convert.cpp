#include "vellith/backend/deepseek/deepseek.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/backend/markdown/front_matter.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/backend/md_tree/md_tree.h"
#include "vellith/backend/uspto/uspto.h"

namespace vellith {

namespace {

// The text the parsers see: front matter removed, pipe rows and math delimiters rewritten. A view
// of `decoded` itself when neither rewrite applies, else of the rewritten text kept in `owned`.
std::string_view working_text(std::string_view decoded, std::string& owned) {
  std::string_view body = decoded;
  if (auto fm = md::split_yaml_front_matter(decoded)) body = fm->rest;
  if (md::pipe_tables_need_rewrite(body))
    owned = md::rewrite_tex_math(md::normalize_pipe_tables(std::string(body)));
  else if (md::tex_math_needs_rewrite(body))
    owned = md::rewrite_tex_math(std::string(body));
  else
    return body;
  return owned;
}

}  // namespace

VellithDocument markdown_text_document(const md::MdOptions& options, std::string_view name, std::string_view decoded,
                                       ImageResolver& resolver) {
  std::string owned;
  const std::string_view text = working_text(decoded, owned);
  VellithDocument doc = new_document(name);
  // One parse, merged once, serves both forms.
  md::Events ev = md::merge_text_events(md::read_markdown_events(text), text);
  if (options.tree_only && md::walk_markdown_notices(ev, resolver, doc.warnings)) {
    if (auto tree = md::build_markdown_item_tree(std::move(ev), text, resolver, doc.warnings, options.source_blocks)) {
      doc.tree = std::move(*tree);
      return doc;
    }
    // Without a tree the document is its flat blocks (their notices are given already, once).
    ev = md::merge_text_events(md::read_markdown_events(text), text);
    md::walk_markdown_events(options, ev, doc.nodes, resolver, doc.warnings);
    return doc;
  }
  md::walk_markdown_events(options, ev, doc.nodes, resolver, doc.warnings);
  if (auto tree = md::build_markdown_item_tree(std::move(ev), text, resolver, doc.warnings, options.source_blocks))
    doc.tree = std::move(*tree);
  return doc;
}

ReaderOutcome markdown_convert(const md::MdOptions& options, const ConvertSource& source, ImageResolver& resolver) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return markdown_text_document(options, source.name, decoded->text(), resolver);
}

ReaderOutcome route_markdown(ReaderContext& c) {
  auto decoded = decode_source_for_reader(c.source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // OCR-model output announces every block by a grounding line; it has its own reader.
  if (is_grounded_ocr_markdown(decoded->text())) return deepseek_text_document(c.source.name, decoded->text());
  if (uspto::is_aps_patent_text(decoded->text())) return uspto::uspto_aps_document(c.source.name, decoded->text());
  if (auto xml = jats::route_markdown_xml(c, decoded->text())) return std::move(*xml);
  auto resolver = source_image_resolver(c.options, c.source);
  EmptyImageResolver none;
  ImageResolver& r = resolver ? *resolver : static_cast<ImageResolver&>(none);
  return markdown_text_document(
      md::MdOptions{c.options.keep_source_text, c.options.item_tree_only, c.options.source_blocks}, c.source.name,
      decoded->text(), r);
}

void add_markdown_stages(ConverterStages& stages) {
  stages.markdown_front_matter = [](std::string_view text) -> std::optional<DocumentMetadata> {
    DocumentMetadata m = md::markdown_front_matter(text);
    if (m.empty()) return std::nullopt;
    return m;
  };
}

}  // namespace vellith
