/*
 * Connects the converter's general options and routes to the PDF pipeline. For PDFs, images and
 * METS packages pipeline_route leases a pipeline through configure_pdf_conversion, runs run_route
 * on it and ends the lease; djvu_route does the like for pages that need reading, with one lease
 * for the document. configure_picture_ocr instead builds a pipeline of its own, without layout or
 * table models. Option words that can't be understood cost a warning on stderr and fall back to
 * the default, while invalid heading keywords or a failed conversion return an error.
 * add_pdf_stages hands the routes to the converter.
 */
#include "vellith-pdf/pipeline/backend.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/json.h"

#include "vellith-pdf/pipeline/convert.h"
#include "vellith-pdf/pipeline/document_settings.h"
#include "vellith-pdf/pipeline/headings.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith-pdf/pipeline/mets.h"
#include "vellith-pdf/pipeline/picture_ocr.h"
#include "vellith/backend/djvu/djvu.h"

namespace vellith::pdf::pipeline {

namespace {

std::string quote_text(std::string_view v) { return base::json::debug_quoted(v); }

void warn(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// None means the default engine, both for an unset option and, after a warning, for an unknown
// word.
std::optional<OcrEngineWord> checked_engine(const ConvertOptions& o) {
  if (!o.ocr_engine) return std::nullopt;
  auto e = parse_ocr_engine(*o.ocr_engine);
  if (!e)
    warn(fmt::format("vellith: ocr_engine {} is not ppocr | tesseract; using the default", quote_text(*o.ocr_engine)));
  return e;
}

std::optional<OcrLang> resolve_ocr_lang(const ConvertOptions& o) {
  if (!o.ocr_lang) return std::nullopt;
  if (o.ocr_engine) {
    auto e = parse_ocr_engine(*o.ocr_engine);
    // For Tesseract the text goes to set_tesseract_languages instead, so it is not judged against
    // the other models' languages and gives no warning. An unknown engine word falls through to
    // the check below.
    if (e == OcrEngineWord::Tesseract) return std::nullopt;
  }
  if (auto l = parse_ocr_lang(*o.ocr_lang)) return l;
  warn(fmt::format("vellith: ocr_lang {} names no language the OCR models read ({}); using the default",
                   quote_text(*o.ocr_lang),
                   "en | ch, or a BCP-47 tag for English or Chinese such as en-US, eng, zh, zh-Hans, zh-TW"));
  return std::nullopt;
}

std::optional<WordGap> resolve_word_gap(const ConvertOptions& o) {
  if (!o.pdf_word_gap) return std::nullopt;
  auto g = parse_word_gap(*o.pdf_word_gap);
  if (g.value) return g.value;
  warn(fmt::format("vellith: {}; using the default", g.error));
  return std::nullopt;
}

std::expected<PdfRun, InnerError> run_route(const ConvertOptions& options, const ConvertSource& source,
                                            PdfPipeline& pipeline, InputFormat route) {
  if (route != InputFormat::pdf) {
    // A picture, or a package of page pictures: the page step over page images, no page range.
    auto doc = route == InputFormat::image ? convert_image_input(pipeline, source.data(), source.name)
                                           : convert_mets_package(source.data(), source.name, pipeline);
    if (!doc) return std::unexpected(InnerError{fmt_pdf_error(doc.error()), false, nullptr});
    PdfRun run;
    // These converters return only a document, so the pages are counted from its PageInfo nodes,
    // and both counts of the run are the same.
    for (const auto& n : doc->nodes) run.pages_done += n.get<node::PageInfo>() != nullptr;
    run.pages_in_run = run.pages_done;
    run.document = std::move(*doc);
    return run;
  }
  set_force_ocr(pipeline, options.force_ocr);
  pipeline.page_range = options.page_range;
  std::string bytes(source.data());
  auto conv = pdf_convert(pipeline, bytes, options.password, source.name);
  if (!conv) {
    const auto& e = conv.error();
    // The flag singles out encrypted documents among the failures.
    return std::unexpected(InnerError{fmt_pdf_error(e), e.kind == PdfErrorKind::Encrypted, nullptr});
  }
  PdfRun run;
  run.document = std::move(conv->document);
  run.pages_done = conv->pages_done;
  run.pages_in_run = conv->pages_in_run;
  run.timed_out = conv->time_limit_nanos.has_value();
  if (options.time_limit) run.limit = options.time_limit;
  return run;
}

std::expected<PdfRun, InnerError> pipeline_route(const ConvertOptions& options, const ConvertSource& source,
                                                 ProgressReporter& reporter, InputFormat route) {
  // Other formats are turned away before a pipeline is leased.
  if (route != InputFormat::pdf && route != InputFormat::image && route != InputFormat::mets_gbs)
    return std::unexpected(
        InnerError{fmt::format("{} inputs are not converted by this build yet", input_format_name(route))});
  auto lease = configure_pdf_conversion(options, &reporter);
  if (!lease) return std::unexpected(InnerError{"pdf: " + lease.error()});
  auto run = run_route(options, source, lease->pipeline(), route);
  // Whatever the lanes found out about OCR reaches the result, however the run ended.
  lease->end();
  return run;
}

// DjVu pages without a text layer, read through one lease for all of them, so the models are
// loaded once for the document rather than once a page. The lease is set up at the first page
// that needs it: a text layer or OCR switched off never loads a model.
ReaderOutcome djvu_route(const ConvertOptions& options, const ConvertSource& source, ProgressReporter& reporter) {
  std::optional<PipelineLease> lease;
  auto doc = convert_djvu(options, source, [&](const DjvuRenderedPage& page) -> ReaderOutcome {
    if (!lease) {
      // A failed setup leaves `lease` empty, so the next page to ask would try again.
      auto made = configure_pdf_conversion(options, &reporter);
      if (!made) return std::unexpected(pdf_parse_error("djvu", InnerError{"pdf: " + made.error()}));
      lease.emplace(std::move(*made));
    }
    auto one = convert_image_input(lease->pipeline(), page.png, source.name);
    if (!one) return std::unexpected(pdf_parse_error("djvu", InnerError{fmt_pdf_error(one.error())}));
    return std::move(*one);
  });
  // Whatever the lanes found out about OCR reaches the reporter, however the pages ended.
  if (lease) lease->end();
  return doc;
}

}  // namespace

// Without a heading block only `enabled` is taken over and the rest keeps the defaults of
// HeadingOptions. With one, its generically named thresholds and switches get their meaning by the
// assignments below.
HeadingOptions heading_options_from(const ConvertOptions& o) {
  HeadingOptions h;
  h.enabled = o.heading_hierarchy;
  if (const auto& b = o.heading_block) {
    h.numbering_keywords.number_words = b->number_words;
    h.numbering_keywords.schemes = b->numbering_schemes;
    h.numbering_keywords.families = b->numbering_keywords;
    h.font_size_tolerance = b->threshold_a;
    h.outline_match = b->threshold_b;
    h.use_outline = b->switch_a;
    h.use_numbering = b->switch_b;
    h.use_font_sizes = b->switch_c;
    h.use_font_styles = b->switch_d;
    h.max_level = b->max_level;
  }
  return h;
}

std::expected<PipelineLease, std::string> configure_pdf_conversion(const ConvertOptions& o,
                                                                   ProgressReporter* progress) {
  // Checked before the lease, so bad keywords fail without taking a pipeline.
  if (const auto& b = o.heading_block)
    if (auto bad = validate_numbering_keywords(b->numbering_keywords, b->number_words, b->numbering_schemes))
      return std::unexpected("heading hierarchy: " + *bad);
  PipelineLease lease = lease_pipeline(o, progress);
  // Everything below is set again for every conversion: a kept pipeline differs from a new one
  // only in what it has loaded.
  PdfPipeline& p = lease.pipeline();
  // The hook keeps the bare `progress` pointer, so the reporter has to outlive its use. Without
  // callbacks the hook is cleared, or a kept pipeline would go on calling the reporter of an
  // earlier conversion.
  if (progress && !progress->callbacks.empty()) {
    set_progress_hook(p, std::make_shared<ProgressHook>([progress](uint64_t page, uint64_t, uint64_t total) {
                        report_page(*progress, page, total, true);
                      }));
  } else {
    set_progress_hook(p, nullptr);
  }
  p.text_layer_auto = o.text_layer_only == 2;
  // The option has three states: 2 passes no value on, 1 is on and anything else is off.
  // keep_typography below works the same way.
  set_textline_orientation(
      p, o.textline_orientation == 2 ? std::nullopt : std::optional<bool>(o.textline_orientation == 1));
  set_ocr_lang(p, resolve_ocr_lang(o));
  // Has to come before the next call, which reads p.ocr_engine.
  set_ocr_engine(p, checked_engine(o));
  // The outside program's languages: the caller's text, checked by the OCR stage's name check.
  set_tesseract_languages(p, p.ocr_engine == OcrEngineWord::Tesseract ? o.ocr_lang : std::nullopt);
  if (o.ocr_mode) {
    auto m = parse_ocr_mode(*o.ocr_mode);
    if (!m)
      warn(fmt::format(
          "vellith: ocr_mode {} is not default|full_page|layout_regions|pdf_aware_layout_regions; using the default",
          quote_text(*o.ocr_mode)));
    set_ocr_mode(p, m);
  } else {
    // An unset option is passed on as well, or the mode of an earlier conversion would stay.
    set_ocr_mode(p, std::nullopt);
  }
  if (o.ocr_scale) {
    float s = *o.ocr_scale;
    // NaN fails s > 0 and infinity fails isfinite, so both are refused along with zero and
    // negatives.
    if (s > 0 && std::isfinite(s))
      set_ocr_scale(p, s);
    else {
      warn(fmt::format("vellith: ocr_scale {} is not a positive number; using the default", s));
      set_ocr_scale(p, std::nullopt);
    }
  } else {
    set_ocr_scale(p, std::nullopt);
  }
  p.word_gap = resolve_word_gap(o);
  p.keep_typography = o.keep_typography == 2 ? std::nullopt : std::optional<bool>(o.keep_typography == 1);
  set_broken_text_layer_ocr(p, o.broken_text_layer_ocr);
  set_picture_text_ocr(p, o.picture_ocr);
  p.script_positions = o.script_positions;
  set_page_image_options(p, o.page_images.scale, o.page_images.keep_page_images, o.page_images.embedded_images);
  set_heading_options(p, heading_options_from(o));
  p.time_limit.reset();
  if (o.time_limit) p.time_limit = TimeLimitSpan{o.time_limit->seconds, o.time_limit->nanoseconds};
  // Force OCR and the page range are cleared here and set again by run_route for PDFs alone, so
  // images and DjVu pages do not inherit an earlier run's values.
  set_force_ocr(p, false);
  p.page_range.reset();
  // Notes an earlier conversion left in the lanes are not this one's.
  (void)take_page_models(p);
  return lease;
}

// Starts from the environment's settings on every call and takes no lease, so unset options need
// no clearing: the environment's value stands.
PdfPipeline configure_picture_ocr(const ConvertOptions& o, bool picture_scale) {
  PdfPipeline p = pdf_pipeline_from_env();
  // Pictures are read, not laid out: no layout or table model is loaded.
  p.text_layer_only = true;
  p.no_tableformer = true;
  set_ocr_lang(p, resolve_ocr_lang(o));
  set_ocr_engine(p, checked_engine(o));
  set_tesseract_languages(p, p.ocr_engine == OcrEngineWord::Tesseract ? o.ocr_lang : std::nullopt);
  // A bad scale, unlike an unset one, does drop the environment's value.
  if (o.ocr_scale) {
    const float s = *o.ocr_scale;
    if (s > 0 && std::isfinite(s)) {
      set_ocr_scale(p, s);
    } else {
      warn(fmt::format("vellith: ocr_scale {} is not a positive number; using the default", s));
      set_ocr_scale(p, std::nullopt);
    }
  }
  // picture_ocr_scale counts only where the caller asks for it through `picture_scale`; otherwise
  // it is not even checked.
  if (picture_scale && o.picture_ocr_scale) {
    const float s = *o.picture_ocr_scale;
    if (s > 0 && std::isfinite(s)) {
      p.picture_ocr_scale = s;
    } else {
      warn(fmt::format("vellith: picture_ocr_scale {} is not a positive number; using the default", s));
      p.picture_ocr_scale.reset();
    }
  }
  if (o.textline_orientation != 2) set_textline_orientation(p, o.textline_orientation == 1);
  return p;
}

// Overwrites these five hooks and leaves the rest of `stages` as it is.
void add_pdf_stages(vellith::ConverterStages& stages) {
  stages.pipeline_route = pipeline_route;
  stages.convert_djvu = djvu_route;
  stages.picture_ocr_pass = picture_ocr_pass;
  stages.apply_document_settings = apply_document_settings;
  stages.redaction_ocr = redaction_ocr;
}

// Builds the default stages afresh, so the answer depends on what has been registered by the time
// of the call.
bool layout_stage_linked() { return static_cast<bool>(default_pipeline_stages().load_layout_model); }

bool layout_model_available() {
  PipelineStages s = default_pipeline_stages();
  // A loader without a presence check counts as available; without a loader the answer is no.
  return s.load_layout_model && (!s.layout_model_present || s.layout_model_present());
}

}  // namespace vellith::pdf::pipeline
