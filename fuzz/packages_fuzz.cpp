// libFuzzer entries for the package layers (ZIP/OOXML packages, XML arena and markup
// compatibility, compound files, Office decryption), one program per entry, chosen by
// PACKAGES_HARNESS when this file is compiled: fuzz_packages_<name>.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/cfb/content_types.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/detail/xml_tree.h"

namespace {
using namespace vellith;

// Bytes that don't open as an archive end the run here. Once it is open, the result of the limit
// check is dropped, so packages outside the limits still reach the member loop.
void zip(std::string_view b) {
  auto p = open_zip_package_borrowed(b);
  if (!p) return;
  (void)check_ooxml_member_limits(*p, ooxml_limits_from_env());
  // Aliases go in before the loop, so the member reads below run with them installed.
  install_part_aliases(*p, "word/document.xml", docx_alias_table());
  for (const auto& n : *p->member_names) {
    // The name test follows the read: members of any type are read with the 1048576 cap, and only
    // text from .xml names moves on.
    if (auto t = read_package_member(*p, n, 1 << 20); t && n.ends_with(".xml"))
      (void)resolve_alternate_content(std::move(*t));
    (void)read_part_relationships(*p, n);
  }
}

void xml(std::string_view b) {
  // A failed parse skips only this loop; the calls after it take the raw bytes and run either way.
  if (auto d = detail::parse_xml_document(b))
    for (uint32_t i = 0; i < d->nodes.size(); ++i) (void)d->namespaces_in_scope(i);
  (void)resolve_alternate_content(std::string(b));
  (void)resolve_alternate_content_charts(std::string(b));
  std::vector<std::string> comments;
  (void)strip_xml_comments_and_pis(std::string(b), &comments);
  (void)parse_relationships(b);
  (void)parse_content_types(b, "word/document.xml");
}

void cfb(std::string_view b) {
  (void)sniff_cfb_format(b);
  auto f = open_cfb(b);
  if (!f) return;
  // Every id goes to all three calls whatever kind of entry it names, so each call also meets
  // entries of the wrong kind.
  for (uint32_t id = 0; id < f->entries.size(); ++id) {
    (void)read_cfb_stream(*f, id);
    (void)cfb_stream_extents(*f, id);
    (void)cfb_storage_children(*f, id);
  }
}

void decryption(std::string_view b) {
  (void)offcrypto::parse_standard_encryption_info(b);
  (void)offcrypto::agile_encryption_key(b);
  (void)offcrypto::decrypt_office_input(InputFormat::docx, b, std::string("password"));
}
}  // namespace

#define PACKAGES_STR2(x) #x
// The extra level expands the argument before it is quoted: with PACKAGES_HARNESS defined as zip
// this gives "zip", where PACKAGES_STR2 alone would give "PACKAGES_HARNESS".
#define PACKAGES_STR(x) PACKAGES_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  std::string_view which = PACKAGES_STR(PACKAGES_HARNESS);
  // A name that matches none of the four runs nothing and still returns 0.
  if (which == "zip") zip(b);
  if (which == "xml") xml(b);
  if (which == "cfb") cfb(b);
  if (which == "offcrypto") decryption(b);
  return 0;
}
