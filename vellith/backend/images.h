// Pictures in readers: the per-conversion image budget, safe resolution of picture references
// (relative paths, data: URIs, cid: parts) and the picture record of embedded image bytes.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vellith-core/document.h"
#include "vellith/options.h"

namespace vellith {

struct ImageBudget {
  std::optional<uint64_t> max_images;
  std::optional<uint64_t> max_image_total;
  uint64_t max_image_bytes = 33'554'432;
  uint64_t min_image_bytes = 0;
  std::mutex lock;
  uint64_t admitted = 0;
  uint64_t total = 0;
  bool warned = false;
};

std::shared_ptr<ImageBudget> make_image_budget(const ImageLimits& limits);
// Thread-safe; the first refusal with a reason writes one warning line per budget.
bool admit_image(ImageBudget& budget, uint64_t size_in_bytes);

// The normalised relative path, or the reason it is refused.
std::expected<std::string, std::string_view> check_relative_image_path(std::string_view path);
bool has_url_scheme(std::string_view text);

using BundleFiles = std::map<std::string, Bytes>;
const Bytes* find_bundle_image(const BundleFiles& files, std::string_view path);

// An absolute path inside the document folder (links and ".." that lead out are refused).
std::optional<std::filesystem::path> resolve_local_image(const std::optional<std::filesystem::path>& document_folder,
                                                         std::string_view path);
// The file's bytes: resolved as above, opened without following a link, a regular file, and
// no larger than VELLITH_MAX_PART_BYTES.
std::optional<Bytes> read_local_image(const std::optional<std::filesystem::path>& document_folder,
                                      std::string_view path);

std::optional<PictureImage> decode_data_uri_image(std::string_view uri);
std::string strip_cid_prefix(std::string_view reference);

struct AttachedPart {
  Bytes bytes;
  std::string mime_type;
  uint64_t size = 0;
};
struct InlineImageContext {
  std::shared_ptr<ImageBudget> budget;
  std::map<std::string, AttachedPart> parts;  // by "cid:..." key or by source text
  bool images_enabled = true;
};
std::optional<PictureImage> resolve_inline_image(const InlineImageContext& context, std::string_view source);

struct MappedImageContext {
  std::map<std::string, std::optional<PictureImage>> map;
  std::function<std::optional<PictureImage>(std::string_view)> next;
};
std::optional<PictureImage> resolve_mapped_image(const MappedImageContext& context, std::string_view source);

std::optional<PictureImage> normalize_embedded_image(std::string_view file_name, const Bytes& bytes);
// Rights a JPEG that carries an EXIF orientation (as PNG); anything else comes back unchanged.
PictureImage image_to_png(PictureImage picture);
std::optional<std::pair<uint32_t, uint32_t>> sniff_image_size(std::string_view mime_type, std::string_view bytes);

}  // namespace vellith
