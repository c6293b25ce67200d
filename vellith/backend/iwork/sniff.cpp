// Recognising a Pages, Numbers or Keynote package among ZIP inputs that are no Office documents.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/iwork/iwa.h"
#include "vellith/format.h"
#include "vellith/zip_archive.h"

namespace vellith {

namespace {

constexpr uint64_t kIndexZipPrefix = 67'108'864;
// 8 MiB, enough to reach the first object, the only one by_content looks at.
constexpr uint64_t kDocumentPrefix = 8'388'608;
// The reader inflates whole members; a member above this is not looked into.
constexpr uint64_t kProbeReadCap = 67'108'864;

std::optional<std::string> read_member_prefix(const ZipArchive& archive, std::string_view name, uint64_t limit) {
  // The read is allowed up to the larger bound and cut afterwards, so a 3 MB index.xml asked for
  // with limit 2048 is read whole and then shortened instead of being refused.
  auto bytes = archive.read(name, std::max(limit, kProbeReadCap));
  if (!bytes) return std::nullopt;
  if (bytes->size() > limit) bytes->resize(limit);
  return bytes;
}

// Slide member names decide first, even when the document could not be read. Only without them
// does the type of the first object choose between Pages and Numbers.
InputFormat by_content(const std::vector<std::string>& names, const std::optional<std::string>& document) {
  for (const auto& n : names) {
    size_t at = n.find("Index/");
    if (at == std::string::npos) continue;
    // "Index/" may follow a folder name, so the test applies to what comes after it.
    // "Index/Slide-12.iwa" leaves "Slide-12.iwa" and matches, while "Index/Slideshow.iwa" does
    // not.
    std::string_view rest = std::string_view(n).substr(at + 6);
    if ((rest.size() > 5 && (rest.starts_with("Slide-") || rest.starts_with("Slide."))) ||
        (rest.size() > 10 && rest.starts_with("MasterSlide")))
      return InputFormat::key;
  }
  if (!document) return InputFormat::unknown;
  auto stream = iwork::read_iwa_stream(*document, iwork::kMaxStreamBytes);
  if (!stream) return InputFormat::unknown;
  std::vector<iwork::IwaObject> objects;
  // Only the first object matters, so the reader's result is not checked; the empty list is
  // handled next.
  iwork::read_iwa_objects(*stream, false, objects);
  if (objects.empty()) return InputFormat::unknown;
  // The same type number that pages_iwa_convert searches for as kDocument.
  if (objects[0].type == 10000) return InputFormat::pages;
  if (objects[0].type == 1) return InputFormat::numbers;
  return InputFormat::unknown;
}

}  // namespace

InputFormat sniff_iwork_package(const ZipArchive& archive) {
  std::vector<std::string> names = archive.names();
  for (const auto& n : names) {
    if (!n.ends_with("index.xml") && !n.ends_with("index.apxl")) continue;
    auto head = read_member_prefix(archive, n, 2048);
    if (!head || head->size() < 12) return InputFormat::unknown;
    // Only A to Z are lowered, leaving the bytes of multi-byte characters alone. The head is a cut
    // piece of text and not a parsed tree, so the root element is recognised by its usual prefix.
    std::transform(head->begin(), head->end(), head->begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (head->find("<sl:document") != std::string::npos) return InputFormat::pages;
    if (head->find("<ls:document") != std::string::npos) return InputFormat::numbers;
    if (head->find("<key:presentation") != std::string::npos) return InputFormat::key;
    return InputFormat::unknown;
  }
  for (const auto& n : names)
    if (n.size() >= 18 && n.ends_with("Index/Document.iwa"))
      return by_content(names, read_member_prefix(archive, n, kDocumentPrefix));
  for (const auto& n : names) {
    if (n != "Index.zip" && !n.ends_with("/Index.zip")) continue;
    // This limit equals the read cap, so the bytes are never shortened. That matters because a ZIP
    // keeps its directory at the end, and a cut archive could not be opened.
    auto bytes = read_member_prefix(archive, n, kIndexZipPrefix);
    if (!bytes) return InputFormat::unknown;
    auto inner = ZipArchive::open(*bytes);
    if (!inner) return InputFormat::unknown;
    std::vector<std::string> inner_names = inner->names();
    for (const auto& m : inner_names)
      if (m.ends_with("Index/Document.iwa"))
        return by_content(inner_names, read_member_prefix(*inner, m, kDocumentPrefix));
    return InputFormat::unknown;
  }
  return InputFormat::unknown;
}

}  // namespace vellith
