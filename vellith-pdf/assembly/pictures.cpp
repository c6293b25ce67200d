/*
 * Makes the image of a figure and the nodes for the text inside it. crop_picture_image takes an
 * embedded image if one stands for the cluster, otherwise the cut from crop_page_region, and both
 * end in png_picture_image. Separately, picture_of_clusters assigns clusters to pictures, and
 * picture_child_nodes turns such clusters and their texts into nodes. Boxes are in points; the
 * page's render_scale turns them into pixels.
 */
#include "vellith-pdf/assembly/pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/render/page_images.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::assembly {

namespace {

// An inverted box counts as area 0, where two negative sides would otherwise multiply to a
// positive area.
float area_of(const LayoutCluster& c) {
  float w = c.right - c.left, h = c.bottom - c.top;
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}

// f32 to u32 by truncation: negative and NaN give 0, too large the maximum.
uint32_t to_u32(float v) {
  // The bounds are tested before the cast because converting an out-of-range float is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<PictureImage> png_picture_image(const render::PageImage& img, double scale) {
  // libpng gets a bare pointer with no length, so the buffer must hold three bytes per pixel.
  // size_t{} widens the product before it can wrap at 32 bits.
  if (img.width == 0 || img.height == 0 || img.rgb.size() < size_t{img.width} * img.height * 3) return std::nullopt;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width;
  png.height = img.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second call writes the file into
  // `data`. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.rgb.data(), 0, nullptr) || size == 0) return std::nullopt;
  Bytes data(size);
  if (!png_image_write_to_memory(&png, data.data(), &size, 0, img.rgb.data(), 0, nullptr)) return std::nullopt;
  data.resize(size);
  PictureImage out;
  out.mimetype = "image/png";
  out.data = std::move(data);
  out.width = img.width;
  out.height = img.height;
  // A point is 1/72 inch, so 2 pixels per point gives 144 dpi; the result is at least 1.
  out.dpi = static_cast<uint32_t>(std::max<long long>(std::llround(72.0 * scale), 1));
  return out;
}

std::unique_ptr<render::PageImage> crop_page_region(const pipeline::PipelinePage& page, float left, float top,
                                                    float right, float bottom, float target_scale) {
  const auto& img = page.page_image;
  const float s = page.render_scale;
  const uint32_t W = img.width, H = img.height;
  uint32_t x0 = to_u32(std::fmax(left * s, 0.0f)), y0 = to_u32(std::fmax(top * s, 0.0f));
  // This must come before the next line, where W - x0 and H - y0 would wrap around for a box that
  // starts off the image.
  if (x0 >= W || y0 >= H) return nullptr;
  // At scale 2 a box from 10.25 to 50.5 starts at pixel 20 and is 80 wide; on an image 90 wide it
  // is cut to 70.
  uint32_t w = std::min(W - x0, to_u32((right - left) * s)), h = std::min(H - y0, to_u32((bottom - top) * s));
  if (w == 0 || h == 0 || img.rgb.size() < size_t{W} * H * 3) return nullptr;
  auto cut = std::make_unique<render::PageImage>();
  cut->width = w;
  cut->height = h;
  cut->rgb.resize(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    std::copy_n(img.rgb.begin() + (size_t{y0 + y} * W + x0) * 3, size_t{w} * 3, cut->rgb.begin() + size_t{y} * w * 3);
  if (std::fabs(target_scale - s) > std::numeric_limits<float>::epsilon()) {
    // A cut 80 pixels wide at scale 2 becomes 80 / 2 * 3 = 120 at target scale 3. The minimum of 1
    // keeps a thin cut from vanishing.
    uint32_t tw = std::max(to_u32(std::round(float(w) / s * target_scale)), 1u);
    uint32_t th = std::max(to_u32(std::round(float(h) / s * target_scale)), 1u);
    if (tw != w || th != h) *cut = render::resize_page_image(*cut, tw, th);
  }
  return cut;
}

std::optional<PictureImage> crop_picture_image(const pipeline::PipelinePage& page, float left, float top, float right,
                                               float bottom, std::optional<float> target_scale) {
  // An embedded image without decoded pixels is passed over, and the page cut is used.
  if (const auto* e = render::picture_covers_cluster(page.embedded_images, page.word_cells, {left, top, right, bottom});
      e && e->pixels)
    return png_picture_image(*e->pixels, 1.0);
  const float s = page.render_scale;
  auto cut = crop_page_region(page, left, top, right, bottom, target_scale.value_or(s));
  if (!cut) return std::nullopt;
  // Repeats the test in crop_page_region so that the dpi written goes with the scale the cut was
  // made for.
  return png_picture_image(
      *cut, target_scale && std::fabs(*target_scale - s) > std::numeric_limits<float>::epsilon() ? *target_scale : s);
}

std::vector<std::optional<size_t>> picture_of_clusters(std::span<const LayoutCluster> clusters) {
  std::vector<std::optional<size_t>> out(clusters.size());
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& c = clusters[i];
    if (c.label == "picture" || is_region_label(c.label) || c.label == "key_value_region") continue;
    // The floor of 1 avoids dividing by zero; a cluster with no area then has share 0 and joins no
    // picture.
    float own = std::fmax(area_of(c), 1.0f);
    for (size_t p = 0; p < clusters.size(); ++p) {
      const auto& P = clusters[p];
      if (P.label != "picture") continue;
      float iw = std::fmax(std::fmin(c.right, P.right) - std::fmax(c.left, P.left), 0.0f);
      float ih = std::fmax(std::fmin(c.bottom, P.bottom) - std::fmax(c.top, P.top), 0.0f);
      // The share is of the cluster's own area: a 20 by 10 cluster with 17 of its width inside
      // gives 170 / 200 = 0.85 and belongs.
      if (!(iw * ih / own > 0.8f)) continue;
      if (!out[i] || area_of(P) < area_of(clusters[*out[i]])) out[i] = p;
    }
  }
  return out;
}

std::vector<DocNode> picture_child_nodes(std::span<const LayoutCluster> children, std::span<const std::string> texts,
                                         uint64_t page_no, float W, float H) {
  std::vector<DocNode> out;
  // Children and texts are matched by index, and any surplus in the longer one is ignored.
  for (size_t i = 0; i < children.size() && i < texts.size(); ++i) {
    const LayoutCluster& c = children[i];
    if (texts[i].empty()) continue;
    const std::string text = escape_markdown_text(texts[i]);
    const PackedBox box = pack_box(c.left, c.top, c.right, c.bottom, W, H);
    // Wraps nodes that are built without a box; list items and page furniture take the packed box
    // instead.
    auto placed = [&](DocNode inner) {
      node::Placed p;
      p.inner = std::move(inner);
      p.page_no = page_no;
      p.l = c.left, p.t = c.top, p.r = c.right, p.b = c.bottom;
      return DocNode(std::move(p));
    };
    if (c.label == "title" || c.label == "section_header") {
      out.push_back(placed(node::Heading{text, 2}));
    } else if (c.label == "caption") {
      out.push_back(placed(node::Caption{text, std::nullopt}));
    } else if (c.label == "list_item") {
      // Takes the raw text, since list_item_from_text does its own escaping and `text` would be
      // escaped twice. Every such item starts a new list.
      out.push_back(list_item_from_text(texts[i], box, true));
    } else if (c.label == "page_header" || c.label == "page_footer") {
      out.push_back(node::PageHeaderFooter{text, box, c.label == "page_footer"});
    } else {
      out.push_back(placed(node::Paragraph{text}));
    }
  }
  return out;
}

}  // namespace vellith::pdf::assembly
