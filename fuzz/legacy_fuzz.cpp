// libFuzzer entries for the older word-processor readers, one program per entry, chosen by
// LEGACY_HARNESS when this file is compiled: fuzz_legacy_works (both Works forms, compound file
// or bare stream), fuzz_legacy_wordperfect (the header and both code streams), fuzz_legacy_
// staroffice5, fuzz_legacy_lwp (the object index, stories and paragraph chains), fuzz_legacy_t602,
// fuzz_legacy_prn (the printer byte filter), fuzz_legacy_palmdoc (records, decompression,
// zTXT and the text fallback) and fuzz_legacy_mac_wp (MacWrite records, Word piece tables,
// ClarisWorks zones).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vellith/backend/lwp/lwp.h"
#include "vellith/backend/macwp/macwp.h"
#include "vellith/backend/palmdoc/palmdoc.h"
#include "vellith/backend/prn/prn.h"
#include "vellith/backend/staroffice5/staroffice5.h"
#include "vellith/backend/t602/t602.h"
#include "vellith/backend/wordperfect/wordperfect.h"
#include "vellith/backend/works/works.h"

namespace {

vellith::ConvertSource source_of(std::span<const std::uint8_t> b, vellith::InputFormat format) {
  vellith::ConvertSource s;
  s.name = "input";
  s.bytes = std::make_shared<const vellith::Bytes>(b.begin(), b.end());
  s.format = format;
  return s;
}

std::string_view view_of(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

#define LEGACY_STR2(x) #x
#define LEGACY_STR(x) LEGACY_STR2(x)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::uint8_t> b(data, size);
  std::string_view which = LEGACY_STR(LEGACY_HARNESS);
  if (which == "works") (void)vellith::wps_convert(source_of(b, vellith::InputFormat::works));
  if (which == "wordperfect") (void)vellith::wordperfect_convert(source_of(b, vellith::InputFormat::wordperfect));
  if (which == "staroffice5") (void)vellith::staroffice5_convert(source_of(b, vellith::InputFormat::staroffice5));
  if (which == "lwp") (void)vellith::lwp_convert("input", view_of(b));
  if (which == "t602") (void)vellith::t602_convert("input", view_of(b));
  if (which == "prn") (void)vellith::print_file_convert("input", view_of(b));
  if (which == "palmdoc") (void)vellith::palmdoc_convert(source_of(b, vellith::InputFormat::palmdoc));
  if (which == "mac_wp") (void)vellith::mac_wp_convert(source_of(b, vellith::InputFormat::mac_wp));
  return 0;
}
