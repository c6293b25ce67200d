// The PDF road of the converter: fills the converter's pipeline stage with this library's PDF
// conversion, so a program that links it converts PDFs inside itself, together with the picture
// OCR pass and the document settings step that every converted document goes through.
//   vellith::ConverterStages stages;
//   vellith::pdf::pipeline::add_pdf_stages(stages);
//   const vellith::Converter converter(std::move(stages));
#pragma once

#include <expected>
#include <string>

#include "vellith-pdf/pipeline/lease.h"
#include "vellith-pdf/pipeline/options.h"
#include "vellith/converter.h"

namespace vellith::pdf::pipeline {

void add_pdf_stages(vellith::ConverterStages& stages);

// Whether this program carries a layout model stage (without one only the text-layer road runs).
bool layout_stage_linked();
// Whether the full road can run: a layout stage is linked and its model file is installed. Without
// one a caller that wants a document either way chooses the text-layer road.
bool layout_model_available();

// The heading options of a conversion: the heading block's values, else the defaults.
HeadingOptions heading_options_from(const vellith::ConvertOptions& options);

// The converter's options turned into a configured pipeline, leased (the options' pipeline cell's
// when its key matches, else a new one): option texts checked, warnings written, "using the
// default"; the error is the heading-keywords check's.
std::expected<PipelineLease, std::string> configure_pdf_conversion(const vellith::ConvertOptions& options,
                                                                   vellith::ProgressReporter* progress);

// The private pipeline of the picture OCR pass: text-layer-only with no table model, then the OCR
// language, engine, the outside program's languages, the OCR scales and the line check. The
// redaction pass's pipeline is the same without the picture OCR scale.
PdfPipeline configure_picture_ocr(const vellith::ConvertOptions& options, bool picture_scale = true);

}  // namespace vellith::pdf::pipeline
