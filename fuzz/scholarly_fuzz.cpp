// libFuzzer entries for the scholarly, patent and legal XML readers, one program per entry,
// chosen by SCHOLARLY_HARNESS when this file is compiled: fuzz_scholarly_jats (the JATS reader,
// then the document JSON writer), _uspto (the reference passes and the patent XML walkers),
// _ris (the RIS legal-document reader), _aps (APS full text), _xml (the plain XML reader) and
// _xbrl (XBRL instances and inline reports, without a folder, so no taxonomy file is read).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellith-core/json.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/backend/ris/ris.h"
#include "vellith/backend/uspto/uspto.h"
#include "vellith/backend/xbrl/xbrl.h"
#include "vellith/source.h"

namespace {

template <class Convert>
void run(std::string_view text, vellith::InputFormat format, Convert convert) {
  auto doc = convert(vellith::from_bytes("input.xml", format, text));
  if (doc) (void)vellith::document_to_json(*doc);
}

}  // namespace

#define SCHOLARLY_STR2(x) #x
#define SCHOLARLY_STR(x) SCHOLARLY_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vellith::InputFormat;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view which = SCHOLARLY_STR(SCHOLARLY_HARNESS);
  if (which == "jats")
    run(text, InputFormat::xml_jats, [](const auto& s) { return vellith::jats::jats_convert({}, s); });
  if (which == "uspto")
    run(text, InputFormat::xml_uspto, [](const auto& s) { return vellith::uspto::uspto_convert(s); });
  if (which == "ris") run(text, InputFormat::xml_ris, [](const auto& s) { return vellith::ris::ris_convert(s); });
  if (which == "xml") run(text, InputFormat::md, [](const auto& s) { return vellith::jats::jats_xml_convert(s); });
  if (which == "xbrl")
    run(text, InputFormat::xml_xbrl, [](const auto& s) { return vellith::xbrl::xbrl_convert(s, std::nullopt); });
  if (which == "aps" && vellith::uspto::is_aps_patent_text(text))
    (void)vellith::document_to_json(vellith::uspto::uspto_aps_document("input.txt", text));
  return 0;
}
