// libFuzzer entries for the interchange readers, one program per entry, chosen by
// INTERCHANGE_HARNESS when this file is compiled: fuzz_interchange_doctags (tokenizer, element
// parser and OTSL tables, then the document JSON writer) and fuzz_interchange_ipynb (notebook
// JSON written out as Markdown and read by the Markdown reader, outputs on).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vellith-core/json.h"
#include "vellith/backend/doctags/doctags.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/options.h"

namespace {

void doctags(std::string_view text) {
  auto doc = vellith::doctags::parse_doctags(text);
  if (doc) (void)vellith::document_to_json(*doc);
}

void ipynb(std::string_view text) {
  vellith::ConvertSource s;
  s.name = "input.ipynb";
  s.bytes = std::make_shared<const vellith::Bytes>(text.begin(), text.end());
  s.format = vellith::InputFormat::ipynb;
  vellith::ConvertOptions o = vellith::default_convert_options();
  o.reader_switches.notebook = true;
  auto doc = vellith::ipynb_convert(s, o);
  if (doc) (void)vellith::document_to_json(*doc);
}

}  // namespace

#define INTERCHANGE_STR2(x) #x
#define INTERCHANGE_STR(x) INTERCHANGE_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view which = INTERCHANGE_STR(INTERCHANGE_HARNESS);
  if (which == "doctags") doctags(text);
  if (which == "ipynb") ipynb(text);
  return 0;
}
