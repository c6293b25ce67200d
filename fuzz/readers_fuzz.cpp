// libFuzzer entries for the document readers built on the converter front (HTML pages, EPUB books,
// MHTML archives, LaTeX sources), one program per entry, chosen by READERS_HARNESS when this file
// is compiled: fuzz_readers_<name>. Each input is converted with the built-in readers only and the
// document then goes through both exporters, so the walks over what a reader made are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith-core/html_export.h"
#include "vellith-core/markdown.h"
#include "vellith/converter.h"
#include "vellith/options.h"
#include "vellith/stages.h"

namespace {
using namespace vellith;

void convert_and_export(std::string_view bytes, InputFormat format) {
  static const Converter converter;
  auto outcome = convert_file(converter, file_bytes("input", bytes, format), default_convert_options());
  if (!outcome) return;
  (void)items_to_markdown(outcome->document, false);
  (void)export_html(outcome->document, std::nullopt);
}
}  // namespace

#define READERS_STR2(x) #x
#define READERS_STR(x) READERS_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  std::string_view which = READERS_STR(READERS_HARNESS);
  if (which == "html") convert_and_export(b, InputFormat::html);
  if (which == "epub") convert_and_export(b, InputFormat::epub);
  if (which == "mhtml") convert_and_export(b, InputFormat::mhtml);
  if (which == "latex") convert_and_export(b, InputFormat::latex);
  return 0;
}
