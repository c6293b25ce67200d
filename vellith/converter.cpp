/*
 * Carries one source from raw bytes to a finished `ConvertResult`. `convert_file` loads the bytes
 * and settles name and format; `convert_source` wraps the work in started and completed events and
 * decides whether a second attempt is made. Each attempt goes through `dispatch_with_markers` to
 * `dispatch_backend`, which decrypts, reads, then runs media, OCR, metadata, redaction and
 * settings in that order on one document. Failures travel as `std::unexpected` values, and
 * exceptions thrown during an attempt are turned into such values.
 */
#include "vellith/converter.h"
#include "base/unicode_space.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/files.h"

#include "vellith/backend/escapes.h"
#include "vellith/backend/registry.h"
#include "vellith/env.h"
#include "vellith/media.h"
#include "vellith/metadata.h"

namespace vellith {

namespace {
// Keeps the thread's inline-marker switch at the option's value while one dispatch runs.
ConvertOutcome dispatch_with_markers(const Converter& cv, const ConvertOptions& o, const ConvertSource& s,
                                     const std::shared_ptr<ProgressReporter>& r) {
  // The earlier value is put back rather than a fixed default, so a conversion nested in another
  // on the same thread leaves the outer setting as it was.
  bool before = inline_markers_enabled();
  set_inline_markers_enabled(o.inline_markers);
  // Exceptions become error values inside the lambda, so control also reaches the restore below
  // when a reader throws.
  ConvertOutcome out = [&]() -> ConvertOutcome {
    try {
      return dispatch_backend(cv, o, s, r);
    } catch (const std::exception& e) {
      return std::unexpected(ConvertError::panicked(e.what()));
    } catch (...) {
      return std::unexpected(ConvertError::panicked("unknown exception"));
    }
  }();
  set_inline_markers_enabled(before);
  return out;
}

// Without a set, every format passes; a set that is present but empty lets none through.
bool allowed(const ConvertOptions& o, InputFormat f) { return !o.allowed_formats || o.allowed_formats->contains(f); }

ConversionWarning reader_warning(const DocWarning& w) {
  ConversionWarning c;
  c.component = "document_backend";
  c.message = w.message;
  // The origin holds either a page number or a module name; a page number fills `page` and leaves
  // the fixed word "page" as the module.
  if (const auto* page = std::get_if<uint64_t>(&w.origin)) {
    c.module = "page";
    c.page = *page;
  } else {
    c.module = std::get<std::string>(w.origin);
  }
  return c;
}
}  // namespace

Converter::Converter() : stages_(std::make_shared<const ConverterStages>()) {}
Converter::Converter(ConverterStages stages) : stages_(std::make_shared<const ConverterStages>(std::move(stages))) {}

FileInput file_at(std::filesystem::path path, std::optional<InputFormat> format) {
  FileInput in;
  in.path = std::move(path);
  in.format = format;
  return in;
}

// Copies the bytes, so the caller's view need not outlive the call. `path` stays unset, so
// `convert_file` never goes to disk for this input.
FileInput file_bytes(std::string name, std::string_view bytes, InputFormat format) {
  FileInput in;
  in.name = std::move(name);
  in.bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  in.format = format;
  return in;
}

ConvertOutcome convert_file(const Converter& converter, const FileInput& input, const ConvertOptions& options) {
  // Bytes already given win over the path, which then serves only for the name and `source.path`.
  std::shared_ptr<const Bytes> bytes = input.bytes;
  if (!bytes) {
    if (!input.path) return std::unexpected(ConvertError::io("no file and no bytes to convert"));
    auto read = base::read_file_bytes(*input.path);
    if (!read) return std::unexpected(ConvertError::io(std::move(read.error())));
    bytes = std::make_shared<const Bytes>(std::move(*read));
  }
  std::string name = input.name;
  if (name.empty() && input.path) name = input.path->filename().string();
  ConvertSource source;
  // Must come before `name` is moved from in the next statement.
  source.extension = extension_of(name);
  source.name = std::move(name);
  source.bytes = std::move(bytes);
  source.path = input.path;
  source.resources = std::make_shared<std::vector<SourceResource>>();
  if (input.format) {
    source.format = *input.format;
  } else {
    // Looks at the content too, so `source.bytes` has to be set by now.
    source.format = choose_declared_format(source.extension, source.data());
    if (source.format == InputFormat::unknown) source.format = InputFormat::text;
  }
  return convert_entry(converter, options, source);
}

void apply_export_options(const ConvertOptions& o, VellithDocument& d) {
  d.markdown_tidy = o.markdown_tidy;
  if (o.markdown_compact_tables) d.markdown_compact_tables = true;
  if (o.markdown_alt_text) d.markdown_alt_text = true;
  if (o.markdown_front_matter_mode != 0) d.markdown_front_matter_mode = o.markdown_front_matter_mode;
  if (o.page_break_placeholder) d.page_break_placeholder = o.page_break_placeholder;
}

// `enabled` is overwritten either way, while images, furniture and metadata are only ever switched
// on: a value the document already has survives an option that is off.
void apply_basic_document_settings(const ConvertOptions& o, VellithDocument& d) {
  d.markdown.enabled = o.reader_switches.markdown;
  if (o.reader_switches.markdown_export_a) d.markdown.include_images = true;
  if (o.reader_switches.markdown_export_b) d.markdown.include_furniture = true;
  if (o.reader_switches.metadata_in_json != 0) d.include_metadata = true;
  if (o.markdown_export_text) d.markdown.text = *o.markdown_export_text;
}

ConvertOutcome convert_entry(const Converter& converter, const ConvertOptions& options, const ConvertSource& source) {
  return convert_source(converter, options, source, 1, nullptr);
}

ConvertOutcome convert_source(const Converter& converter, const ConvertOptions& options, const ConvertSource& source,
                              uint64_t document_index, const ProgressCallback& extra_callback) {
  auto reporter = new_progress_reporter(options, document_index, source.name, extra_callback);
  progress_reporter(*reporter, progress::DocumentStarted{});

  // The lambda gathers the early returns, so each of them still passes through the completed event
  // below.
  ConvertOutcome result = [&]() -> ConvertOutcome {
    if (!allowed(options, source.format)) return std::unexpected(ConvertError::no_backend(source.format));
    ConvertSource work = source;
    // The default encoding fills a gap only; an encoding the source brings along is kept.
    if (!work.encoding && options.default_encoding) work.encoding = options.default_encoding;
    // A registered backend that claims the source gets the only attempt: its error is final and no
    // sniffed format is tried.
    if (claiming_backend(options.registered_backends, work))
      return dispatch_with_markers(converter, options, work, reporter);
    ConvertOutcome first = dispatch_with_markers(converter, options, work, reporter);
    if (first) return first;
    // Sniffs the bytes as they came in, since decryption replaces them only in the copy held by
    // `dispatch_backend`.
    InputFormat f = sniff_format(work.data());
    // A retry needs a known, different and allowed format. If a source declared as text fails and
    // the sniff answers pdf, pdf is tried, unless `allowed_formats` leaves it out; then the first
    // error stands.
    if (f == InputFormat::unknown || f == work.format || !allowed(options, f)) return first;
    ConvertSource second_src = work;
    second_src.format = f;
    ConvertOutcome second = dispatch_with_markers(converter, options, second_src, reporter);
    if (second) {
      // Goes to stderr and not into the result's warnings, so the switch of format alone does not
      // lower the status to partial success.
      std::fputs(fmt::format("vellith: warning: {}: not a valid {} file; converted as {} (its content)\n", source.name,
                             input_format_name(source.format), input_format_name(f))
                     .c_str(),
                 stderr);
      return second;
    }
    // An encryption error from the sniffed format explains the failure better than the first one;
    // otherwise the error for the declared format is reported.
    if (is_encryption_error(second.error())) return second;
    return first;
  }();

  ConversionStatus status = result ? result->status : ConversionStatus::failure;
  progress_reporter(*reporter, progress::DocumentCompleted{status});
  return result;
}

ConvertOutcome dispatch_backend(const Converter& converter, const ConvertOptions& options, const ConvertSource& source,
                                const std::shared_ptr<ProgressReporter>& reporter) {
  const ConverterStages& st = converter.stages();
  // Both attempts of `convert_source` share one reporter, so the notice is reset here before
  // `take_ocr_notice` collects it at the end.
  reset_ocr_notice(*reporter);

  ConvertSource work = source;
  if (st.decrypt_office_input) {
    // Two layers: an error ends the attempt, while an empty inner value means the bytes stay as
    // they are.
    auto dec = st.decrypt_office_input(source, options.password);
    if (!dec) return std::unexpected(dec.error());
    if (*dec) work.bytes = std::make_shared<const Bytes>(std::move(**dec));
  }

  std::vector<ConversionWarning> warnings;
  ReaderOutcome outcome;
  // Registered backends go before the built-in table and are matched against the decrypted bytes.
  if (const RegisteredBackend* b = claiming_backend(options.registered_backends, work)) {
    if (b->convert && *b->convert)
      outcome = (*b->convert)(work);
    else
      outcome = std::unexpected(ConvertError::message("registered backend has no convert function"));
  } else if (const BackendRow* row = find_backend(work.format)) {
    ReaderContext ctx{options, work, *reporter, warnings, st};
    outcome = row->read(ctx);
  } else {
    outcome = std::unexpected(ConvertError::no_backend(work.format));
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  VellithDocument& doc = *outcome;
  apply_export_options(options, doc);

  if (options.convert_media || options.keep_media || options.keep_source) {
    MediaSettings ms{options.convert_media,     options.keep_media,    options.keep_source, options.image_sources,
                     options.image_source_list, image_limits(options), options.media_texts};
    attach_media(doc, work, ms, warnings);
  }
  // Runs ahead of redaction, so `redact_document` receives the document with whatever this pass
  // changed.
  if (st.picture_ocr_pass) st.picture_ocr_pass(options, work, *reporter, doc);
  // Metadata set by the reader is kept; extraction only fills an empty one.
  if (doc.metadata.empty()) doc.metadata = extract_metadata(st, work, options.password);
  std::shared_ptr<const RedactionReport> redaction;
  if (st.redact_document) {
    auto r = st.redact_document(options, doc, st.redaction_ocr);
    // A failed redaction fails the attempt, so the document is not handed out unredacted.
    if (!r) return std::unexpected(r.error());
    redaction = *r;
  }
  if (st.apply_document_settings)
    st.apply_document_settings(options, doc);
  else
    apply_basic_document_settings(options, doc);
  std::optional<std::vector<std::string>> repairs;
  // 1 asks for the report, 2 leaves it to the environment flag, and other values skip it.
  // `repairs` then stays without a value, which differs from an empty list.
  if (work.format == InputFormat::pdf &&
      (options.report_pdf_repairs == 1 ||
       (options.report_pdf_repairs == 2 && base::env_flag("VELLITH_PDF_REPORT_REPAIRS"))) &&
      st.repair_document)
    repairs = st.repair_document(work.data());
  // Has to run before `doc` is moved into the result below.
  for (const DocWarning& w : doc.warnings) warnings.push_back(reader_warning(w));

  ConvertResult res;
  res.document = std::move(doc);
  res.input_name = source.name;
  res.warnings = std::move(warnings);
  res.pdf_repairs = std::move(repairs);
  res.redaction_report = std::move(redaction);
  res.ocr_notice = take_ocr_notice(*reporter);
  // A single warning, whether from the reader, the media step or the document, is enough for
  // partial success.
  res.status = res.warnings.empty() ? ConversionStatus::success : ConversionStatus::partial_success;
  // The format of this attempt, so after a retry it is the sniffed one.
  res.input_format = work.format;
  return res;
}

VellithDocument code_block_document(std::string_view name, std::string_view language, std::string_view text) {
  VellithDocument d = new_document(name);
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Trimming serves the blank test only; the text stored below keeps its indentation and outer
  // spaces.
  if (base::trim_unicode_space(text).empty()) return d;
  node::CodeBlock c;
  // Stored escaped like every node text; the JSON writer gives back the file's characters.
  c.text = escape_markdown_text(text);
  c.language = std::string(language);
  push_node(d, std::move(c));
  return d;
}

std::optional<std::string> timeout_warning_text(const PdfRun& run) {
  if (!run.timed_out) return std::nullopt;
  // Joins both parts of the limit: 1 second and 500000000 nanoseconds print as 1.500s. Without a
  // limit the text shows 0.000s.
  double secs = run.limit ? double(run.limit->seconds) + double(run.limit->nanoseconds) / 1e9 : 0.0;
  return fmt::format("document timeout of {:.3f}s exceeded after {} of {} pages; the output holds the pages processed",
                     secs, run.pages_done, run.pages_in_run);
}

}  // namespace vellith
