// libFuzzer entries for the Pages, Numbers and Keynote readers, one program per entry, chosen by
// IWORK_HARNESS when this file is compiled:
//   fuzz_iwork_package  the input is a whole package and is converted as Pages, as Numbers and as
//                       Keynote in turn (the ZIP layer, the encryption refusal, the embedded
//                       Index.zip and the choice of form are the same code for all three).
//   fuzz_iwork_member   the first byte chooses the application and the form, the rest is the one
//                       member that form reads (Index/Document.iwa, index.xml or index.apxl),
//                       stored in a ZIP made here, so that mutations reach the archive stream, the
//                       object walk and the XML readers instead of breaking the ZIP around them.
// Every document then goes through both exporters and the JSON writer. The reader is called
// directly: the converter front would retry a refused input with other readers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith-core/html_export.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

namespace {
using namespace vellith;

void convert_and_export(std::string_view bytes, InputFormat format) {
  auto document = iwork_convert(from_bytes("input", format, bytes));
  if (!document) return;
  (void)items_to_markdown(*document, false);
  (void)export_html(*document, std::nullopt);
  (void)document_to_json(*document);
}

uint32_t crc32_of(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A ZIP archive holding one stored member.
std::string stored_zip(std::string_view name, std::string_view data) {
  const uint32_t crc = crc32_of(data);
  const auto size = static_cast<uint32_t>(data.size());
  std::string out, dir;
  put32(out, 0x04034b50);
  for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) put16(out, v);
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<uint32_t>(name.size()));
  put16(out, 0);
  out.append(name);
  out.append(data);
  put32(dir, 0x02014b50);
  for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u}) put16(dir, v);
  put32(dir, crc);
  put32(dir, size);
  put32(dir, size);
  put16(dir, static_cast<uint32_t>(name.size()));
  for (int k = 0; k < 4; ++k) put16(dir, 0);
  put32(dir, 0);
  put32(dir, 0);  // the local header's offset
  dir.append(name);
  const auto dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(dir.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

void convert_member(std::string_view input) {
  if (input.empty()) return;
  struct Choice {
    InputFormat format;
    std::string_view member;
  };
  static constexpr Choice kChoices[] = {
      {InputFormat::pages, "Index/Document.iwa"}, {InputFormat::numbers, "Index/Document.iwa"},
      {InputFormat::key, "Index/Document.iwa"},   {InputFormat::pages, "index.xml"},
      {InputFormat::numbers, "index.xml"},        {InputFormat::key, "index.apxl"},
  };
  const Choice& c = kChoices[static_cast<unsigned char>(input[0]) % std::size(kChoices)];
  convert_and_export(stored_zip(c.member, input.substr(1)), c.format);
}

}  // namespace

#define IWORK_STR2(x) #x
#define IWORK_STR(x) IWORK_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  std::string_view which = IWORK_STR(IWORK_HARNESS);
  if (which == "package")
    for (InputFormat f : {InputFormat::pages, InputFormat::numbers, InputFormat::key}) convert_and_export(b, f);
  if (which == "member") convert_member(b);
  return 0;
}
