// libFuzzer entries for the lightweight markup readers, one program per entry, chosen by
// MARKUP_HARNESS when this file is compiled: fuzz_markup_md (Markdown, with OCR-model output
// routed from the same format), fuzz_markup_vtt (WebVTT), fuzz_markup_wiki (MediaWiki exports and
// wikitext, gzip'd or not). Each input is converted with the
// built-in readers and the front-matter stage, and the document goes through both exporters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith-core/html_export.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/converter.h"
#include "vellith/options.h"
#include "vellith/stages.h"

namespace {
using namespace vellith;

const Converter& markup_converter() {
  static const Converter converter{[] {
    ConverterStages stages;
    add_markdown_stages(stages);
    return stages;
  }()};
  return converter;
}

void convert_and_export(std::string_view bytes, InputFormat format) {
  auto outcome = convert_file(markup_converter(), file_bytes("input", bytes, format), default_convert_options());
  if (!outcome) return;
  (void)items_to_markdown(outcome->document, false);
  (void)export_html(outcome->document, std::nullopt);
}
}  // namespace

#define MARKUP_STR2(x) #x
#define MARKUP_STR(x) MARKUP_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  std::string_view which = MARKUP_STR(MARKUP_HARNESS);
  if (which == "md") convert_and_export(b, InputFormat::md);
  if (which == "vtt") convert_and_export(b, InputFormat::vtt);
  if (which == "wiki") convert_and_export(b, InputFormat::mediawiki);
  return 0;
}
