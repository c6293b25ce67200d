// The table of built-in readers: one row per input format that has a reader. Adding a reader
// is one file in this folder and one row in registry.cpp.
#pragma once
#include <vector>

#include "vellith/converter.h"

namespace vellith {

struct ReaderContext {
  const ConvertOptions& options;
  const ConvertSource& source;
  ProgressReporter& reporter;
  std::vector<ConversionWarning>& warnings;  // the conversion's list; routes may append to it
  const ConverterStages& stages;             // the converter's stages (PDF pipeline, DjVu, ...)
};

using ReaderFn = ReaderOutcome (*)(ReaderContext& context);

struct BackendRow {
  InputFormat format;
  ReaderFn read;
};

// The row of a format, or null when no reader is built for it.
const BackendRow* find_backend(InputFormat format);

// Readers and routes of the table (each in its own file).
ReaderOutcome text_convert(const ConvertSource& source);
ReaderOutcome route_text(ReaderContext& c);
ReaderOutcome route_xml(ReaderContext& c);
ReaderOutcome route_media(ReaderContext& c);
ReaderOutcome route_plugin(ReaderContext& c);
ReaderOutcome route_pdf(ReaderContext& c);
ReaderOutcome route_pipeline(ReaderContext& c);
ReaderOutcome route_svg(ReaderContext& c);
ReaderOutcome route_djvu(ReaderContext& c);
ReaderOutcome route_latex(ReaderContext& c);

}  // namespace vellith
