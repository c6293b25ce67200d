// libFuzzer entry for the OpenDocument reader: fuzz_odf. Each input is read as a package when it
// is a ZIP archive, else as a flat document; the document then goes through both exporters so
// that the walks over both of its forms are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith-core/html_export.h"
#include "vellith-core/markdown.h"
#include "vellith/converter.h"
#include "vellith/options.h"
#include "vellith/stages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellith;
  static const Converter converter;
  std::string_view b(reinterpret_cast<const char*>(data), size);
  // The body, not the declared format, chooses the walk: one format reaches them all.
  auto outcome = convert_file(converter, file_bytes("input", b, InputFormat::odt), default_convert_options());
  if (!outcome) return 0;
  (void)items_to_markdown(outcome->document, false);
  (void)export_html(outcome->document, std::nullopt);
  (void)document_to_json(outcome->document);
  return 0;
}
