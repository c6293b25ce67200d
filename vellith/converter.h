// The one door into the converter: a source and its options in, a document with its warnings
// and status (or an error) out.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"
#include "vellith/options.h"
#include "vellith/progress.h"
#include "vellith/source.h"
#include "vellith/stages.h"

namespace vellith {

struct ConversionWarning {
  std::optional<uint64_t> page;
  std::string component;  // "document_backend" or "pipeline"
  std::string module;     // "page", the reader's module, "pipeline" or "SimplePipeline"
  std::string message;
};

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

// What the "convert a file" entry takes: a file on disk, or bytes the caller already holds,
// with the format it declares.
struct FileInput {
  std::string name;                           // the document name; empty: the path's file name
  std::optional<std::filesystem::path> path;  // read from here when `bytes` is not given
  std::shared_ptr<const Bytes> bytes;
  std::optional<InputFormat> format;  // none: `choose_declared_format`, plain text when nothing fits
};
FileInput file_at(std::filesystem::path path, std::optional<InputFormat> format = std::nullopt);
FileInput file_bytes(std::string name, std::string_view bytes, InputFormat format);

// The converter's entry for programs and tests: reads the file (a failed read is an `Io` error
// "<path>: <reason>"), builds the source and runs `convert_entry`.
ConvertOutcome convert_file(const Converter& converter, const FileInput& input, const ConvertOptions& options);

// `convert_source` of the first document, without an extra callback.
ConvertOutcome convert_entry(const Converter& converter, const ConvertOptions& options, const ConvertSource& source);
// Routes by the declared format; a failed first attempt is retried once with the sniffed format.
ConvertOutcome convert_source(const Converter& converter, const ConvertOptions& options, const ConvertSource& source,
                              uint64_t document_index, const ProgressCallback& extra_callback);
ConvertOutcome dispatch_backend(const Converter& converter, const ConvertOptions& options, const ConvertSource& source,
                                const std::shared_ptr<ProgressReporter>& reporter);

// A document named `name` holding one code node; one trailing LF is dropped first, and a text
// that is then empty or blank gives a document without nodes.
VellithDocument code_block_document(std::string_view name, std::string_view language, std::string_view text);
// XML of no dialect the converter reads: one "xml" code node and a warning line.
ReaderOutcome xml_fallback_code_block(const ConvertSource& source);

std::optional<std::string> timeout_warning_text(const PdfRun& run);

// Copies the options that concern the exporters into a document a reader has just built: tidy
// always; compact tables and alt texts only when on; the front-matter mode only when not 0; the
// page-break placeholder only when set (it then replaces the document's).
void apply_export_options(const ConvertOptions& options, VellithDocument& document);

// Document settings that need nothing beyond the options (output switches, metadata flag,
// Markdown export text); the full form is a stage.
void apply_basic_document_settings(const ConvertOptions& options, VellithDocument& document);

}  // namespace vellith
