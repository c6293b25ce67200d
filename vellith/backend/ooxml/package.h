// The ZIP package layer every ZIP-based reader opens its input through (Word, spreadsheets,
// presentations, Visio, EPUB, OpenDocument, ...): container limits, member and XML part reads
// under a cap, relationships, target resolution, main-part aliases and the images of a part.
//
// Members may be read from several threads at once: reads take turns on the package's read
// tally; the buffer, the member names and each alias map are immutable once made.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/size_guards.h"
#include "vellith/zip_archive.h"

namespace vellith {

struct OoxmlLimits {
  uint64_t member_bytes = 134'217'728;  // VELLITH_OOXML_MAX_MEMBER_MB
  uint64_t total_bytes = 536'870'912;   // VELLITH_OOXML_MAX_TOTAL_MB
  uint64_t members = 10'000;            // VELLITH_OOXML_MAX_MEMBERS
};

// Read at every call; megabyte values of 2^44 or more remove the limit.
OoxmlLimits ooxml_limits_from_env();

struct Relationship {
  std::string id, type, target;
  bool external = false;  // TargetMode exactly "External"
};

struct OoxmlPackage {
  std::shared_ptr<const std::string> buffer;  // the copied input (empty for the borrowing form)
  std::shared_ptr<const ZipArchive> archive;
  std::shared_ptr<const std::vector<std::string>> member_names;  // decoded, directory order
  std::shared_ptr<const std::map<std::string, std::string>> aliases;
  bool strip_markup = false;
  // Limits in force when the package was opened: every read is capped at the member limit
  // too, and all bytes inflated by reads count against the total, so a member whose
  // directory entry lies cannot make the readers inflate more than the limits allow.
  OoxmlLimits limits;
  struct ReadTally;
  std::shared_ptr<ReadTally> tally;
};

// Copies the bytes once; none when they are no readable ZIP archive (at byte 0, then behind a prefix).
std::optional<OoxmlPackage> open_zip_package(std::string_view bytes);
// Reads the caller's bytes in place; they must outlive the package.
std::optional<OoxmlPackage> open_zip_package_borrowed(std::string_view bytes);

std::expected<void, LimitExceeded> check_ooxml_member_limits(const OoxmlPackage& package, const OoxmlLimits& limits);
std::expected<void, LimitExceeded> check_referenced_parts_total(const OoxmlPackage& package,
                                                                const std::vector<std::string>& part_names,
                                                                const OoxmlLimits& limits);

// Silent nothing when missing, encrypted, damaged, over the cap or inflating past it.
std::optional<std::string> read_package_member(const OoxmlPackage& package, std::string_view name, uint64_t cap);
std::optional<std::string> read_part_bytes(const OoxmlPackage& package, std::string_view name);
// UTF-8 text under the part cap and the depth guard (one "vellith: ...; part skipped" line).
std::optional<std::string> read_xml_part(const OoxmlPackage& package, std::string_view name);

std::pair<std::string_view, std::string_view> split_part_path(std::string_view name);
std::vector<Relationship> parse_relationships(std::string_view text);
std::vector<Relationship> read_part_relationships(const OoxmlPackage& package, std::string_view part_name);
std::string resolve_relationship_target(std::string_view folder, std::string_view target);
std::optional<std::string> office_document_target(std::string_view rels_text);

using PartAliasRow = std::pair<std::string_view, std::string_view>;  // (type suffix, conventional name)
void install_part_aliases(OoxmlPackage& package, std::string_view main_part, const std::vector<PartAliasRow>& table);
const std::vector<PartAliasRow>& docx_alias_table();
const std::vector<PartAliasRow>& pptx_alias_table();
const std::vector<PartAliasRow>& xlsx_alias_table();

std::unordered_map<std::string, PictureImage> load_part_images(const OoxmlPackage& package, std::string_view part_name,
                                                               std::string_view folder);

// Removes comments and processing instructions other than the XML declaration; CDATA is kept.
// A text with nothing to remove comes back as it was, without a copy.
std::string strip_xml_comments_and_pis(std::string text, std::vector<std::string>* comments = nullptr);

}  // namespace vellith
