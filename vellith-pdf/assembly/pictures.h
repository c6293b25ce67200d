// Text inside a figure (axis labels, legends) leaves the body and travels with its picture: the
// picture a cluster belongs to, and the nodes its children become after the picture's node.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

// The image of a picture cluster (box l, t, r, b in points): the embedded image that stands for
// it when there is one (72 dpi), else its cut from the page image, resized to `target_scale`
// pixels per point when one is given. None when the cut is empty or off the page image.
std::optional<PictureImage> crop_picture_image(const pipeline::PipelinePage& page, float left, float top, float right,
                                               float bottom, std::optional<float> target_scale);
// The box (points) cut from the page image and, when the size at `target_scale` pixels per point
// differs from the cut, resized to it (Catmull-Rom); none when the cut is empty or off the image.
std::unique_ptr<render::PageImage> crop_page_region(const pipeline::PipelinePage& page, float left, float top,
                                                    float right, float bottom, float target_scale);
// 8-bit RGB pixels as a PNG picture image; none when encoding fails.
std::optional<PictureImage> png_picture_image(const render::PageImage& img, double scale);

// The smallest picture holding more than 80% of each cluster (pictures, tables and regions
// belong to none); equal areas go to the earlier picture.
std::vector<std::optional<size_t>> picture_of_clusters(std::span<const LayoutCluster> clusters);

// One node per child with text: headings (level byte 2), captions, list items, page furniture,
// and text for every other label, each with its box on the page.
std::vector<DocNode> picture_child_nodes(std::span<const LayoutCluster> children, std::span<const std::string> texts,
                                         uint64_t page_no, float page_width, float page_height);

}  // namespace vellith::pdf::assembly
