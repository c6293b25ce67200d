// libFuzzer entries for the mail, calendar and feed readers, one program per entry, chosen by
// MAIL_HARNESS when this file is compiled: fuzz_mail_email (MIME messages, and Outlook files
// when the input is a compound file), fuzz_mail_calendar (iCalendar), fuzz_mail_feed (RSS and
// Atom). Each input is converted with images allowed and calendar parts and attachments on, and
// the document goes through both exporters.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vellith-core/html_export.h"
#include "vellith-core/markdown.h"
#include "vellith/converter.h"
#include "vellith/options.h"

namespace {
using namespace vellith;

void convert_and_export(std::string_view bytes, InputFormat format) {
  static const Converter converter{};
  ConvertOptions options = default_convert_options();
  options.image_sources = 1;
  options.reader_switches.email_a = true;
  auto outcome = convert_file(converter, file_bytes("input", bytes, format), options);
  if (!outcome) return;
  (void)items_to_markdown(outcome->document, false);
  (void)export_html(outcome->document, std::nullopt);
}
}  // namespace

#define MAIL_STR2(x) #x
#define MAIL_STR(x) MAIL_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  std::string_view which = MAIL_STR(MAIL_HARNESS);
  if (which == "email") convert_and_export(b, InputFormat::email);
  if (which == "calendar") convert_and_export(b, InputFormat::calendar);
  if (which == "feed") convert_and_export(b, InputFormat::feed);
  return 0;
}
