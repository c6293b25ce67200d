// Routes of the dispatch that choose among readers or hand the source to the PDF pipeline.
#include <cstdio>

#include <fmt/format.h>

#include "vellith/backend/djvu/djvu.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/svg/svg.h"

namespace vellith {

namespace {
// Picks a reader for a source or sends it to the converter's pipeline stage. XML goes through
// run_row, which looks up the reader table, while PDF, image and SVG input shares the helper
// `pipeline`, which turns stage failures into conversion errors. Stages are optional, so each is
// tested before it is called. Failures come back as the error side of the outcome.
ReaderOutcome run_row(ReaderContext& c, InputFormat f) {
  if (const BackendRow* row = find_backend(f)) return row->read(c);
  return std::unexpected(ConvertError::no_backend(f));
}

std::string_view context_of(InputFormat f) {
  switch (f) {
    case InputFormat::image: return "image";
    case InputFormat::mets_gbs: return "mets-gbs";
    case InputFormat::svg: return "svg";
    default: return "pdf";
  }
}

// `route` is separate from the format of the source: SVG passes a rasterized picture on the image
// route while its source still says svg. `context` only labels the error.
std::expected<PdfRun, ConvertError> pipeline(ReaderContext& c, const ConvertSource& s, InputFormat route,
                                             std::string_view context) {
  const auto& st = c.stages;
  if (!st.pipeline_route) return std::unexpected(ConvertError::no_backend(s.format));
  auto run = st.pipeline_route(c.options, s, c.reporter, route);
  if (!run) return std::unexpected(pdf_parse_error(std::string(context), std::move(run.error())));
  return std::move(*run);
}

// An empty list also counts as markers only.
bool only_page_markers(const std::vector<DocNode>& nodes) {
  for (const auto& n : nodes)
    if (!n.get<node::PageInfo>() && !n.get<node::PageBreak>()) return false;
  return true;
}
}  // namespace

// Succeeds with a warning on stderr. Decoding comes first, so a source that cannot be decoded
// returns its error without the warning.
ReaderOutcome xml_fallback_code_block(const ConvertSource& s) {
  auto text = decode_source_for_reader(s);
  if (!text) return std::unexpected(std::move(text.error()));
  std::fputs(fmt::format("warning: {}.{}: XML matching none of the dialects vellith reads (JATS, USPTO, XBRL, "
                         "DocLang) \xE2\x80\x94 kept as one xml code block\n",
                         s.name, s.extension.value_or("xml"))
                 .c_str(),
             stderr);
  return code_block_document(s.name, "xml", text->text());
}

ReaderOutcome route_xml(ReaderContext& c) {
  InputFormat d = sniff_xml_dialect(c.source.data());
  switch (d) {
    case InputFormat::xml_uspto:
    case InputFormat::xml_xbrl:
    case InputFormat::xml_ris:
    case InputFormat::xml_doclang:
    case InputFormat::feed:
    case InputFormat::mediawiki: return run_row(c, d);
    default: break;
  }
  // JATS has its own test, made only when the sniffer named none of the dialects above. What fails
  // both is kept as a code block.
  if (is_jats_text(c.source.data())) return run_row(c, InputFormat::xml_jats);
  return xml_fallback_code_block(c.source);
}

ReaderOutcome route_media(ReaderContext& c) {
  return std::unexpected(ConvertError::parse(
      fmt::format("{} conversion is not compiled in (speech recognition must be built into the program)",
                  input_format_name(c.source.format))));
}

ReaderOutcome route_plugin(ReaderContext& c) {
  return std::unexpected(ConvertError::unknown_format(fmt::format(
      "'{}' was loaded for a registered backend, but none registered on this converter claims it", c.source.name)));
}

ReaderOutcome route_pipeline(ReaderContext& c) {
  auto run = pipeline(c, c.source, c.source.format, context_of(c.source.format));
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(run->document);
}

ReaderOutcome route_pdf(ReaderContext& c) {
  auto run = pipeline(c, c.source, InputFormat::pdf, "pdf");
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->timed_out) {
    // Reports the pages by their number in the document: a range starting at 5 with 3 pages in the
    // run reports 5, 6 and 7.
    uint64_t first = c.options.page_range ? c.options.page_range->first : 1;
    for (uint64_t k = 0; k < run->pages_in_run; ++k) report_page(c.reporter, first + k, run->pages_in_run, false);
  }
  if (auto w = timeout_warning_text(*run))
    c.warnings.push_back(ConversionWarning{std::nullopt, "document_backend", "pipeline", *w});
  // Only the explicit value 1 turns missing text into an error. A run that timed out is exempt,
  // since pages it did not reach could still hold text.
  if (c.options.text_layer_only == 1 && !run->timed_out && only_page_markers(run->document.nodes)) {
    InnerError no_text{
        "PDF has no embedded text layer (scanned/image-only?); convert it without `text_layer_only` to OCR it"};
    return std::unexpected(ConvertError::with_context("", std::move(no_text)));
  }
  return std::move(run->document);
}

// Chooses between reading the text of the SVG and rasterizing it for the pipeline. `no_ocr` or
// `text_layer_only` 1 forces text, 0 forces the picture. With neither set, text is tried first and
// the picture follows only if that fails, in which case the picture's result or error is returned.
ReaderOutcome route_svg(ReaderContext& c) {
  const auto& st = c.stages;
  auto picture = [&]() -> ReaderOutcome {
    if (!st.svg_rasterize) return std::unexpected(ConvertError::no_backend(InputFormat::svg));
    auto png = st.svg_rasterize(c.source.data());
    if (!png) return std::unexpected(std::move(png.error()));
    // A copy with only the bytes replaced, so name and format stay those of the SVG and the
    // caller's source is untouched.
    ConvertSource img = c.source;
    img.bytes = std::make_shared<const Bytes>(png->begin(), png->end());
    auto run = pipeline(c, img, InputFormat::image, "svg");
    if (!run) return std::unexpected(std::move(run.error()));
    return std::move(run->document);
  };
  auto text_only = [&]() -> ReaderOutcome { return svg_convert(c.source); };
  if (c.options.no_ocr || c.options.text_layer_only == 1) return text_only();
  if (c.options.text_layer_only == 0) return picture();
  auto first = text_only();
  if (first) return first;
  return picture();
}

ReaderOutcome route_djvu(ReaderContext& c) {
  const auto& st = c.stages;
  // A DjVu stage set on the converter takes precedence over the built-in reader.
  if (!st.convert_djvu) return convert_djvu(c);
  return st.convert_djvu(c.options, c.source, c.reporter);
}

}  // namespace vellith
