// The converter and the stages it is made with.
//
// Some steps of a conversion live in libraries above this one (the PDF pipeline, Office
// decryption, redaction, picture OCR, ...). A program hands them to the converter when it makes
// it, as one `ConverterStages` table; nothing is installed in a global slot, so two converters in
// one process (a test's and the program's) never see each other's stages.
//
// Plugging a stage in:
//   1. The library that provides it offers one function that fills its members of the table,
//      e.g. `void add_pipeline_stages(vellith::ConverterStages& stages);`, and nothing else.
//   2. Each program calls it where it makes its converter:
//        vellith::ConverterStages stages;
//        add_pipeline_stages(stages);
//        const vellith::Converter converter(std::move(stages));
//      (src/paper_engine/convert.cpp `paper_converter`, tools/vellith_probe/convert.cpp).
//   3. Tests make their own converter with the real stages, or with a stand-in for a stage
//      whose real form is not under test.
// A member left empty is a stage the program does not have: its route answers "no backend
// implemented yet for format '...'" and its pass leaves the document as it is.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"
#include "vellith/options.h"
#include "vellith/progress.h"
#include "vellith/source.h"

namespace vellith {

// Defined by the redaction pass; the result carries it as it comes.
struct RedactionReport;

using ReaderOutcome = std::expected<VellithDocument, ConvertError>;

// Box-out redaction's OCR of one encoded image: the image with black boxes over the recognised
// text that `sensitive` picks, as PNG; none when nothing matched; an error when the OCR could not
// read it (never "nothing to change").
using RedactionBoxer = std::function<std::expected<std::optional<std::string>, std::string>(
    std::string_view image, const std::function<bool(std::string_view)>& sensitive)>;
// Makes the private OCR of one redaction run from the conversion's options; an error when none
// can be made.
using RedactionOcr = std::function<std::expected<RedactionBoxer, std::string>(const ConvertOptions&)>;

// A run of the PDF pipeline as the dispatch sees it.
struct PdfRun {
  VellithDocument document;
  bool timed_out = false;
  uint64_t pages_done = 0, pages_in_run = 0;
  std::optional<TimeLimit> limit;
};

struct ConverterStages {
  // Office decryption: nothing to decrypt (nullopt), the decrypted bytes, or an error.
  std::function<std::expected<std::optional<Bytes>, ConvertError>(const ConvertSource&,
                                                                  const std::optional<std::string>& password)>
      decrypt_office_input;
  // The pipeline road of `image`, `mets_gbs`, `pdf` and the picture form of `svg`; the error
  // is the pipeline's own and gets the format's context ("pdf", "image", ...) from the route.
  std::function<std::expected<PdfRun, InnerError>(const ConvertOptions&, const ConvertSource&, ProgressReporter&,
                                                  InputFormat route)>
      pipeline_route;
  std::function<std::expected<std::string, ConvertError>(std::string_view svg_bytes)> svg_rasterize;
  std::function<ReaderOutcome(const ConvertOptions&, const ConvertSource&, ProgressReporter&)> convert_djvu;
  std::function<void(const ConvertOptions&, const ConvertSource&, ProgressReporter&, VellithDocument&)>
      picture_ocr_pass;
  // The redaction pass; it gets `redaction_ocr` to box out text in pictures.
  std::function<std::expected<std::shared_ptr<const RedactionReport>, ConvertError>(
      const ConvertOptions&, VellithDocument&, const RedactionOcr&)>
      redact_document;
  RedactionOcr redaction_ocr;
  std::function<void(const ConvertOptions&, VellithDocument&)> apply_document_settings;
  std::function<std::vector<std::string>(std::string_view pdf_bytes)> repair_document;
  // The PDF Info dictionary as (key, value) texts in dictionary order, dates already converted.
  std::function<std::vector<std::pair<std::string, std::string>>(std::string_view pdf_bytes,
                                                                 const std::optional<std::string>& password)>
      document_info;
  // The picture of a file a LaTeX source names with \includegraphics, below the source's folder:
  // a PDF's first page drawn at twice its size, any other image re-encoded as PNG; none when
  // the file is outside the folder, missing, over the pixel limit or undecodable.
  std::function<std::optional<PictureImage>(const std::filesystem::path& folder, std::string_view path)>
      render_embedded_pdf;
  // The Markdown reader's front-matter block, none when the text has none.
  std::function<std::optional<DocumentMetadata>(std::string_view text)> markdown_front_matter;
};

// The built-in readers plus the stages the converter was made with. Copies share the table;
// the stages are read, never changed, and may be called from any conversion thread.
class Converter {
 public:
  Converter();  // the built-in readers only
  explicit Converter(ConverterStages stages);
  const ConverterStages& stages() const noexcept { return *stages_; }

 private:
  std::shared_ptr<const ConverterStages> stages_;
};

}  // namespace vellith
