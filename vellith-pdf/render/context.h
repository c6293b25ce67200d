// The render context of one page and the graphics state the content interpreter carries.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vellith-pdf/limits.h"
#include "vellith-pdf/raster/canvas.h"
#include "vellith-pdf/raster/color.h"
#include "vellith-pdf/raster/image.h"
#include "vellith-pdf/render/font.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::render {

// What each code of a font draws as, for one renderer: a page's glyphs take no font lock.
struct FontGlyphs {
  SharedRenderFont font;  // keeps alive the outlines the entries point at
  std::array<GlyphInfo, 256> simple{};
  std::bitset<256> have_simple;
  std::unordered_map<uint64_t, GlyphInfo> codes;  // composite fonts: code << 3 | byte count
};

struct FontCache {
  std::unordered_map<uint64_t, SharedRenderFont> by_id;
  std::unordered_map<const RenderFont*, std::unique_ptr<FontGlyphs>> glyph_info;
  const RenderFont* last_font = nullptr;  // the font of the last lookup and its entry
  FontGlyphs* last_glyphs = nullptr;
  raster::GlyphCache glyphs;
  // Decoded images by object identity and decode size, at most kMaxImageCacheBytes in all.
  std::unordered_map<uint64_t, std::shared_ptr<const raster::DecodedImage>> images;
  size_t image_bytes = 0;
  std::vector<uint8_t> canvas_memory;  // the page pixmap, reused from page to page
};
inline constexpr size_t kMaxImageCacheBytes = size_t{256} << 20;

struct Paint {
  bool paints = true;
  double r = 0, g = 0, b = 0;
};

struct GraphicsState {
  Paint fill_color, stroke_color;
  Obj fill_pattern, stroke_pattern;
  std::vector<double> fill_comps{0}, stroke_comps{0};
  SharedSpace fill_space = device_gray(), stroke_space = device_gray();
  raster::Matrix ctm = raster::kIdentity;
  raster::StrokeStyle stroke;
  double fill_alpha = 1, stroke_alpha = 1, group_alpha = 1;
  raster::ClipList clip;
  raster::Canvas::SoftMask soft_mask;  // from ExtGState SMask, canvas-sized
  SharedRenderFont font;
  double font_size = 0, char_spacing = 0, word_spacing = 0, horizontal_scale = 1, leading = 0, text_rise = 0;
  int64_t text_render_mode = 0;
  bool color_ops_ignored = false;
  raster::Blend blend = raster::Blend::Normal, group_blend = raster::Blend::Normal;
};

struct RenderContext {
  RenderDocument* document = nullptr;
  std::shared_ptr<FontCache> fonts;  // before the canvas: a canvas may hold on to its glyph cache
  std::unique_ptr<raster::Canvas> canvas;
  raster::Matrix base_matrix = raster::kIdentity;
  double image_scale_hint = 0;
  uint64_t operators_left = limits::kPageOperators;  // shared by every stream of the page
  int type3_depth = 0;
  int pattern_depth = 0;
  bool fallback_notice_written = false;  // the missing-face notice, once per page render
  // Soft-mask groups being drawn (outermost first): a group that sets itself as a mask again,
  // directly or through others, is not drawn again (each level would draw it twice over).
  std::vector<ObjId> soft_mask_groups;
};

GraphicsState initial_graphics_state(const raster::Matrix& base);
void interpret_content(RenderContext& ctx, const std::string& content, Obj resources, GraphicsState state,
                       uint64_t depth);
// Normal appearances of the page's annotations (hidden ones skipped).
void draw_annotations(RenderContext& ctx, Obj page, const GraphicsState& page_state);

}  // namespace vellith::pdf::render
