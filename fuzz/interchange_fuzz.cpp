// libFuzzer entries for the interchange readers, one program per entry, chosen by
// INTERCHANGE_HARNESS when this file is compiled: fuzz_interchange_doctags (tokenizer, element
// parser and OTSL tables, then the document JSON writer), fuzz_interchange_ipynb (notebook
// JSON written out as Markdown and read by the Markdown reader, outputs on),
// fuzz_interchange_stored_json (the stored document JSON read back, then written again),
// fuzz_interchange_boxnote (a Box Note through its tree and the document JSON) and
// fuzz_interchange_doclang (DocLang XML: the normaliser, the checks and the flat reader).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vellith-core/json.h"
#include "vellith/backend/boxnote/boxnote.h"
#include "vellith/backend/doclang/doclang.h"
#include "vellith/backend/doctags/doctags.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/backend/vellith_json/vellith_json.h"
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

vellith::ConvertSource source_of(std::string_view text, const char* name, vellith::InputFormat format) {
  return vellith::from_bytes(name, format, text);
}

void stored_json(std::string_view text) {
  auto doc = vellith::vjson::vellith_json_convert(source_of(text, "input.json", vellith::InputFormat::json_vellith),
                                                  vellith::default_convert_options());
  if (doc) (void)vellith::document_to_json(*doc);
}

void boxnote(std::string_view text) {
  auto doc = vellith::boxnote::boxnote_convert(source_of(text, "input.boxnote", vellith::InputFormat::boxnote));
  if (doc) (void)vellith::document_to_json(*doc);
}

void doclang(std::string_view text) {
  (void)vellith::doclang::normalize_doclang_xml(text);
  auto doc = vellith::doclang::doclang_convert(source_of(text, "input.xml", vellith::InputFormat::xml_doclang));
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
  if (which == "stored_json") stored_json(text);
  if (which == "boxnote") boxnote(text);
  if (which == "doclang") doclang(text);
  return 0;
}
