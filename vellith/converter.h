// The one door into the converter: a source and its options in, a document with its warnings
// and status (or an error) out.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"
#include "vellith/options.h"
#include "vellith/progress.h"
#include "vellith/source.h"

namespace vellith {

struct ConversionWarning {
  std::optional<uint64_t> page;
  std::string component;  // "document_backend" or "pipeline"
  std::string module;     // "page", the reader's module, "pipeline" or "SimplePipeline"
  std::string message;
};

// Defined by the redaction pass; the result carries it as it comes.
struct RedactionReport;

struct ConvertResult {
  VellithDocument document;
  std::string input_name;
  std::vector<ConversionWarning> warnings;
  std::optional<std::vector<std::string>> pdf_repairs;
  std::shared_ptr<const RedactionReport> redaction_report;
  OcrNotice ocr_notice;
  ConversionStatus status = ConversionStatus::success;
  InputFormat input_format = InputFormat::unknown;
};

using ConvertOutcome = std::expected<ConvertResult, ConvertError>;
using ReaderOutcome = std::expected<VellithDocument, ConvertError>;

ConvertOutcome convert_entry(const ConvertOptions& options, const ConvertSource& source);
ConvertOutcome convert_source(const ConvertOptions& options, const ConvertSource& source, uint64_t document_index,
                              const ProgressCallback& extra_callback);
ConvertOutcome dispatch_backend(const ConvertOptions& options, const ConvertSource& source,
                                const std::shared_ptr<ProgressReporter>& reporter);

// A document named `name` holding one code node; one trailing LF is dropped first, and a text
// that is then empty or blank gives a document without nodes.
VellithDocument code_block_document(std::string_view name, std::string_view language, std::string_view text);
// XML of no dialect the converter reads: one "xml" code node and a warning line.
ReaderOutcome xml_fallback_code_block(const ConvertSource& source);

// A run of the PDF pipeline as the dispatch sees it.
struct PdfRun {
  VellithDocument document;
  bool timed_out = false;
  uint64_t pages_done = 0, pages_in_run = 0;
  std::optional<TimeLimit> limit;
};
std::optional<std::string> timeout_warning_text(const PdfRun& run);

// Stages that live above this library (PDF pipeline, decryption, redaction, picture OCR).
// Each is optional: a route without its stage answers "no backend" for its format, and a pass
// without its stage leaves the document as it is.
struct ConverterStages {
  // Office decryption: nothing to decrypt (nullopt), the decrypted bytes, or an error.
  std::function<std::expected<std::optional<Bytes>, ConvertError>(const ConvertSource&,
                                                                   const std::optional<std::string>& password)>
      decrypt_office_input;
  // The pipeline road of `image`, `mets_gbs`, `pdf` and the picture form of `svg`; the error
  // is the pipeline's own and gets the format's context here.
  std::function<std::expected<PdfRun, InnerError>(const ConvertOptions&, const ConvertSource&, ProgressReporter&,
                                                  InputFormat route)>
      pipeline_route;
  std::function<std::expected<std::string, ConvertError>(std::string_view svg_bytes)> svg_rasterize;
  std::function<ReaderOutcome(const ConvertOptions&, const ConvertSource&, ProgressReporter&)> convert_djvu;
  std::function<void(const ConvertOptions&, const ConvertSource&, ProgressReporter&, VellithDocument&)>
      picture_ocr_pass;
  std::function<std::expected<std::shared_ptr<const RedactionReport>, ConvertError>(const ConvertOptions&,
                                                                                      VellithDocument&)>
      redact_document;
  std::function<void(const ConvertOptions&, VellithDocument&)> apply_document_settings;
  std::function<std::vector<std::string>(std::string_view pdf_bytes)> repair_document;
  // The PDF Info dictionary as (key, value) texts in dictionary order, dates already converted.
  std::function<std::vector<std::pair<std::string, std::string>>(std::string_view pdf_bytes,
                                                                  const std::optional<std::string>& password)>
      document_info;
  // The Markdown reader's front-matter block, none when the text has none.
  std::function<std::optional<DocumentMetadata>(std::string_view text)> markdown_front_matter;
};
// Installed once at start-up by the program that links the stages.
void install_converter_stages(ConverterStages stages);
const ConverterStages& converter_stages();

// Document settings that need nothing beyond the options (output switches, metadata flag,
// Markdown export text); the full form is a stage.
void apply_basic_document_settings(const ConvertOptions& options, VellithDocument& document);

}  // namespace vellith
