// Pages, Numbers and Keynote documents: the package entry that opens the ZIP, refuses a
// password-protected package naming the application, unpacks an embedded Index.zip and chooses
// between the archive form (`.iwa` members under Index/) and the XML form (index.xml, index.apxl).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/registry.h"

namespace vellith {

// `pages` selects the Numbers sheets to build (1-based, inclusive); the other formats ignore it.
ReaderOutcome iwork_convert(const ConvertSource& source, std::optional<std::pair<uint64_t, uint64_t>> pages = {});
ReaderOutcome route_iwork(ReaderContext& c);

namespace iwork {

// "Pages", "Numbers" or "Keynote".
std::string_view application_word(InputFormat format);

// An entry flagged encrypted, or one in a method that only encryption explains (AES is 99);
// methods that are merely unsupported here (deflate64, bzip2, LZMA, zstd, xz) do not count.
bool package_is_encrypted(const OoxmlPackage& package);

// Gzip-decodes at most `limit` bytes; beyond that, or on damage, a parse error naming the member.
std::expected<std::string, ConvertError> gunzip_limited(std::string_view bytes, uint64_t limit,
                                                        std::string_view member_name);

enum class StorageForm : uint8_t { archive, xml };

struct PackageChoice {
  OoxmlPackage package;  // the inner archive when an Index.zip replaced the outer one
  StorageForm form = StorageForm::archive;
  std::string index_member;           // the XML form's index member
  std::string member_prefix;          // Keynote: where the pictures of an embedded Index.zip lie in the outer package
  std::optional<OoxmlPackage> outer;  // Keynote with an embedded Index.zip: the package the pictures come from
};

// Opens the bytes and chooses the form for `pages`, `numbers` or `key`; every refusal is the
// conversion error the user sees.
std::expected<PackageChoice, ConvertError> open_iwork_package(std::string_view bytes, InputFormat format);

}  // namespace iwork
}  // namespace vellith
