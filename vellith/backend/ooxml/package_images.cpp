// The pictures a package part links: kept apart from the package reader so that a program that
// only reads members does not carry the image decoders.
#include "vellith/backend/images.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/size_guards.h"

namespace vellith {

std::unordered_map<std::string, PictureImage> load_part_images(const OoxmlPackage& p, std::string_view part_name,
                                                               std::string_view folder) {
  std::unordered_map<std::string, PictureImage> out;
  for (const auto& r : read_part_relationships(p, part_name)) {
    if (r.type.size() < 6 || !r.type.ends_with("/image")) continue;
    std::string name = resolve_relationship_target(folder, r.target);
    auto bytes = read_package_member(p, name, max_part_bytes());
    if (!bytes) continue;
    Bytes b(bytes->begin(), bytes->end());
    auto img = normalize_embedded_image(name, b);
    if (!img) continue;
    out.insert_or_assign(r.id, std::move(*img));
  }
  return out;
}

}  // namespace vellith
