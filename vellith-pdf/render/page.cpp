// Opening a document for rendering, page geometry and the page render entry.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "vellith-pdf/objects/object_model.h"
#include "vellith-pdf/render/context.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

namespace {

// Caps each walk up Parent links, so a chain that loops back on itself ends the search instead of
// hanging it.
constexpr int kChainLimit = limits::kMaxInheritanceChain;

// Climbs from the page through its Parent links and returns the nearest array of exactly four
// items under the key. An array of another length counts as missing and the climb goes on; an item
// that is not a number becomes 0.
std::optional<std::array<float, 4>> inherited_rect(QPDF& q, ObjId page, const char* key) {
  Obj o = fetch(q, page);
  for (int i = 0; i < kChainLimit && is_dict(o); ++i) {
    auto v = array_items(dict_get_resolved_value(o, key));
    if (v.size() == 4) {
      std::array<float, 4> r;
      for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(object_number(resolve(v[k])).value_or(0));
      return r;  // not normalised: an inverted box is ignored by the caller
    }
    Obj parent = dict_get(o, "Parent");
    if (!parent.isIndirect()) break;
    o = resolve(parent);
  }
  return std::nullopt;
}

}  // namespace

namespace {
// Tries the plain parse first and the tolerant loader only when that fails. A password failure is
// reported at once, because repairing the structure would not help with it. The given original is
// set only on a reopen.
std::expected<SharedRenderDocument, std::string> open_shared(std::shared_ptr<const std::string> shared,
                                                             const std::optional<std::string>& password,
                                                             std::shared_ptr<const void> font_scope,
                                                             const RenderDocument* original = nullptr) {
  bool password_error = false;
  auto q = parse_pdf(shared, password, &password_error);
  auto doc = std::make_shared<RenderDocument>();
  if (!q) {
    if (password_error) return std::unexpected(password ? kWrongPassword : kPasswordRequired);
    auto loaded = load_pdf_tolerant(shared, password);
    if (!loaded) return std::unexpected("the file's object model could not be read");
    doc->pdf = std::move(*loaded);
  } else {
    doc->pdf = LoadedPdf{shared, std::move(q), password, {}};
  }
  // A reopened document takes over the original's page list, tied to the new object model, instead
  // of building its own.
  doc->pages = original ? original->pages.with_objects(*doc->pdf.qpdf) : PageList(*doc->pdf.qpdf);
  // The bytes are moved only here, after both loading branches have used them; keeping them as the
  // source is what makes a later reopen possible.
  doc->source = std::move(shared);
  doc->password = password;
  // A reopen passes on the scope of the document it came from. A fresh document gets a new
  // allocation, so its pointer differs from that of every other live scope.
  doc->font_scope = font_scope ? std::move(font_scope) : std::make_shared<const char>(0);
  return doc;
}
}  // namespace

std::expected<SharedRenderDocument, std::string> open_render_document(const std::string& bytes,
                                                                      const std::optional<std::string>& password) {
  return open_shared(std::make_shared<const std::string>(bytes), password, nullptr);
}

// Takes over the caller's buffer, where the overload above has to copy it.
std::expected<SharedRenderDocument, std::string> open_render_document(std::string&& bytes,
                                                                      const std::optional<std::string>& password) {
  return open_shared(std::make_shared<const std::string>(std::move(bytes)), password, nullptr);
}

// Lets the object model read straight from the path, so a healthy file is not loaded into memory
// as one string. The price is that such a document has no source bytes.
std::expected<SharedRenderDocument, std::string> open_render_file(const std::string& path,
                                                                  const std::optional<std::string>& password) {
  auto q = new_object_model();
  bool opened = false;
  try {
    q->processFile(path.c_str(), password ? password->c_str() : nullptr);
    // A model that had to repair the file is opened from its bytes, where the loader's own
    // repairs (cross-reference table, stream lengths) can be tried too.
    opened = !q->anyWarnings();
  } catch (...) {}
  // An exception, a wrong password included, arrives here with opened still false. The route
  // through the bytes then parses again and picks the error message.
  if (!opened) {
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected("cannot read " + path);
    return open_render_document(std::move(*bytes), password);
  }
  auto doc = std::make_shared<RenderDocument>();
  doc->pdf = LoadedPdf{nullptr, std::move(q), password, {}};
  doc->pages = PageList(*doc->pdf.qpdf);
  doc->password = password;
  doc->font_scope = std::make_shared<const char>(0);
  return doc;
}

// Parses the same bytes into a second object model with the same password, font scope and page
// list. It needs the source bytes, so a document that open_render_file read directly from disk
// gets the error.
std::expected<SharedRenderDocument, std::string> reopen_render_document(const RenderDocument& doc) {
  if (!doc.source) return std::unexpected("the file's object model could not be read");
  return open_shared(doc.source, doc.password, doc.font_scope, &doc);
}

// Starts from a 612 by 792 default, replaces it with a MediaBox of positive size, then cuts that
// down to the CropBox. A MediaBox of 0 0 600 800 with a CropBox of 50 50 700 700 gives 50 50 600
// 700, so width 550 and height 650.
PageBox page_media_box(const RenderDocument& doc, ObjId page) {
  PageBox box;
  std::array<float, 4> r{0, 0, 612, 792};
  if (auto m = inherited_rect(*doc.pdf.qpdf, page, "MediaBox"); m && (*m)[2] > (*m)[0] && (*m)[3] > (*m)[1]) r = *m;
  if (auto c = inherited_rect(*doc.pdf.qpdf, page, "CropBox")) {
    std::array<float, 4> i{std::max(r[0], (*c)[0]), std::max(r[1], (*c)[1]), std::min(r[2], (*c)[2]),
                           std::min(r[3], (*c)[3])};
    // A CropBox that is inverted or misses the media box is ignored, so the page keeps a positive
    // size.
    if (i[2] > i[0] && i[3] > i[1]) r = i;
  }
  box.x0 = r[0], box.y0 = r[1], box.width = r[2] - r[0], box.height = r[3] - r[1];
  return box;
}

// Gives the page size as displayed, after rotation, while page_media_box gives it unrotated. An
// index past the end yields nothing.
std::optional<PageGeometry> page_geometry(const RenderDocument& doc, uint64_t page_index) {
  if (page_index >= doc.pages.size()) return std::nullopt;
  ObjId id = doc.pages[page_index];
  PageBox box = page_media_box(doc, id);
  PageGeometry g{box.width, box.height, 0};
  Obj o = fetch(*doc.pdf.qpdf, id);
  for (int i = 0; i < kChainLimit && is_dict(o); ++i) {
    Obj r = dict_get(o, "Rotate");
    // A reference that resolves to nothing counts as absent and the parent is asked. A value that
    // is present but not a number ends the search with rotation 0.
    if (is_present(r) || r.isIndirect()) {
      Obj v = resolve(r);
      if (is_present(v)) {
        if (auto n = object_number(v)) {
          int64_t q = trunc_i64(*n) / 90;
          // Rounds towards zero to a quarter turn and wraps it into 0 to 270. For 450 the quotient
          // 5 masks to 1, giving 90; for -90 the quotient -1 masks to 3, giving 270.
          g.rotation = static_cast<uint16_t>(90 * (static_cast<uint64_t>(q) & 3));
        }
        break;
      }
    }
    Obj parent = dict_get(o, "Parent");
    if (!parent.isIndirect()) break;
    o = resolve(parent);
  }
  if (g.rotation == 90 || g.rotation == 270) std::swap(g.width, g.height);
  return g;
}

// The nearest Resources dictionary is used whole; entries of dictionaries further up are not
// merged in. An empty object comes back when no level has one.
Obj page_resources(const RenderDocument& doc, ObjId page) {
  Obj o = fetch(*doc.pdf.qpdf, page);
  for (int i = 0; i < kChainLimit && is_dict(o); ++i) {
    Obj r = as_dict(dict_get_resolved_value(o, "Resources"));
    if (is_dict(r)) return r;
    Obj parent = dict_get(o, "Parent");
    if (!parent.isIndirect()) break;
    o = resolve(parent);
  }
  return Obj();
}

// Pages drawn through one renderer share its font cache, which rasterize_page would otherwise
// create anew for each call.
PageRenderer new_page_renderer(SharedRenderDocument doc, double image_scale_hint) {
  return PageRenderer{std::move(doc), std::make_shared<FontCache>(), image_scale_hint};
}

// Lays premultiplied RGBA over white by adding 255 - a to each channel: a value of 64 at alpha 128
// becomes 64 + 127 = 191. If the buffer is too short, the pixels beyond it stay 0.
PageImage pixmap_to_rgb(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  PageImage out;
  out.width = width;
  out.height = height;
  size_t n = static_cast<size_t>(width) * height;
  out.rgb.resize(n * 3);
  for (size_t i = 0; i < n && i * 4 + 3 < rgba.size(); ++i) {
    const uint8_t* p = &rgba[i * 4];
    uint8_t a = p[3];
    for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = a == 0 ? 255 : static_cast<uint8_t>(std::min(255, p[c] + 255 - a));
  }
  return out;
}

// Turns the image clockwise; an angle other than 90, 180 or 270 returns a plain copy. With a 3 by
// 2 image and 90 degrees, the top left pixel (0, 0) lands at (1, 0), the top right of a 2 by 3
// result.
PageImage rotate_image(const PageImage& img, int degrees) {
  if (degrees != 90 && degrees != 180 && degrees != 270) return img;
  PageImage out;
  uint32_t w = img.width, h = img.height;
  out.width = degrees == 180 ? w : h;
  out.height = degrees == 180 ? h : w;
  out.rgb.resize(img.rgb.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t nx, ny;
      if (degrees == 90)
        nx = h - 1 - y, ny = x;
      else if (degrees == 180)
        nx = w - 1 - x, ny = h - 1 - y;
      else
        nx = y, ny = w - 1 - x;
      std::copy_n(&img.rgb[(static_cast<size_t>(y) * w + x) * 3], 3,
                  &out.rgb[(static_cast<size_t>(ny) * out.width + nx) * 3]);
    }
  return out;
}

// Width and height describe the page as displayed. The content is drawn unrotated and the finished
// pixels are turned at the end, so the drawing code needs no knowledge of Rotate.
std::optional<PageImage> rasterize_page(PageRenderer& r, uint64_t page_index, uint32_t width, uint32_t height,
                                        double image_scale_hint) {
  if (width < 1 || height < 1 || width > 32768 || height > 32768 || !r.document) return std::nullopt;
  RenderDocument& doc = *r.document;
  if (page_index >= doc.pages.size()) return std::nullopt;
  ObjId id = doc.pages[page_index];
  Obj page = fetch(*doc.pdf.qpdf, id);
  if (!is_dict(page)) return std::nullopt;
  auto geo = page_geometry(doc, page_index);
  if (!geo) return std::nullopt;
  bool turned = geo->rotation == 90 || geo->rotation == 270;
  // For a quarter turn the canvas has its sides swapped: an 800 by 600 result is drawn on 600 by
  // 800 and then rotated.
  uint32_t cw = turned ? height : width, ch = turned ? width : height;
  PageBox box = page_media_box(doc, id);
  double sx = cw / std::max<double>(box.width, 0.000001), sy = ch / std::max<double>(box.height, 0.000001);
  // Maps the box's lower left corner to the bottom left of the canvas and flips y. A 612 by 792
  // box at the origin on a 1224 by 1584 canvas gives scale 2 and offset 1584, so y = 792 lands on
  // row 0.
  raster::Matrix base{sx, 0, 0, -sy, -sx * box.x0, sy * box.y0 + ch};

  RenderContext ctx;
  ctx.document = &doc;
  // Must be set before the canvas is made, which takes its memory from the font cache object.
  ctx.fonts = r.fonts ? r.fonts : std::make_shared<FontCache>();
  ctx.canvas = std::make_unique<raster::Canvas>(static_cast<int>(cw), static_cast<int>(ch), ctx.fonts->canvas_memory,
                                                r.compose_in_bands);
  if (!ctx.canvas->ok()) return std::nullopt;
  ctx.canvas->clear({1, 1, 1, 1});
  ctx.base_matrix = base;
  ctx.image_scale_hint = image_scale_hint;
  GraphicsState st = initial_graphics_state(base);
  PageFunctionBudget function_budget;
  time_stage(stage::kRenderContent, [&] {
    try {
      // Annotations come second so that they lie over the content. Both share one try block, so an
      // exception in the content skips the annotations too.
      interpret_content(ctx, page_content_bytes(*doc.pdf.qpdf, id), page_resources(doc, id), st, 0);
      draw_annotations(ctx, page, st);
    } catch (...) {
      // The object model can still throw on a damaged object: what was drawn stays.
    }
  });
  PageImage img;
  img.width = cw;
  img.height = ch;
  time_stage(stage::kRenderFinish, [&] {
    ctx.canvas->rgb_over_white(img.rgb);
    // Destroys the canvas before a rotation allocates a second full image.
    ctx.canvas.reset();
  });
  if (geo->rotation == 0) return img;
  return rotate_image(img, geo->rotation);
}

std::optional<PageImage> rasterize_page_default(PageRenderer& r, uint64_t page_index, uint32_t width, uint32_t height) {
  return rasterize_page(r, page_index, width, height, r.image_scale_hint);
}

// Lowers the scale when the longer side would exceed max_side. A 612 by 792 page at scale 2 with a
// limit of 1000 would be 1584 high, so the scale drops to about 1.263 and the result is 773 by
// 1000.
std::optional<PageImage> rasterize_page_scaled(PageRenderer& r, uint64_t page_index, double scale, uint32_t max_side,
                                               double* used_scale) {
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones.
  if (!r.document || !(scale > 0)) return std::nullopt;
  auto g = page_geometry(*r.document, page_index);
  if (!g) return std::nullopt;
  max_side = std::clamp<uint32_t>(max_side, 1, 32768);
  double longest = std::max<double>(g->width, g->height) * scale;
  if (longest > max_side) scale *= max_side / longest;
  auto w = static_cast<uint32_t>(std::clamp(std::round(g->width * scale), 1.0, static_cast<double>(max_side)));
  auto h = static_cast<uint32_t>(std::clamp(std::round(g->height * scale), 1.0, static_cast<double>(max_side)));
  // Reports the scale before the sides are rounded to whole pixels, and does so even if the
  // rendering below then fails.
  if (used_scale) *used_scale = scale;
  return rasterize_page(r, page_index, w, h, r.image_scale_hint);
}

namespace {
// Cubic kernel that is 1 at 0 and falls to 0 at distances 1 and 2. Between those two it dips below
// zero, for example to -0.0625 at 1.5, which keeps edges sharp but lets sums leave the input
// range.
double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Each output pixel owns a row of max_count weights, of which the first count apply to the source
// pixels from start onwards.
struct Taps {
  std::vector<int> start, count;
  std::vector<float> weights;
  int max_count = 0;
};

// Filter taps of one axis; the support widens with the reduction factor.
Taps make_taps(uint32_t src, uint32_t dst) {
  Taps t;
  double scale = static_cast<double>(src) / dst;
  // Shrinking 400 pixels to 100 gives scale 4, a support of 8 on each side and room for 17 taps.
  // Enlarging keeps the support at 2, with 5 taps.
  double support = 2.0 * std::max(1.0, scale);
  t.max_count = static_cast<int>(std::ceil(support * 2)) + 1;
  t.start.resize(dst);
  t.count.resize(dst);
  t.weights.assign(static_cast<size_t>(dst) * t.max_count, 0);
  double fs = std::max(1.0, scale);
  for (uint32_t i = 0; i < dst; ++i) {
    // Aligns pixel centres rather than edges: at scale 4, output pixel 0 is centred on 1.5, the
    // middle of source pixels 0 to 3.
    double center = (i + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::floor(center - support)) + 1;
    int hi = static_cast<int>(std::floor(center + support));
    lo = std::max(lo, 0);
    hi = std::min<int>(hi, static_cast<int>(src) - 1);
    int n = std::min(hi - lo + 1, t.max_count);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += catmull_rom((lo + k - center) / fs);
    // Dividing by the sum makes the weights add up to 1, so brightness holds even where the window
    // was cut off at the image border.
    for (int k = 0; k < n; ++k)
      t.weights[static_cast<size_t>(i) * t.max_count + k] =
          static_cast<float>(sum != 0 ? catmull_rom((lo + k - center) / fs) / sum : 0);
    t.start[i] = lo;
    t.count[i] = std::max(n, 0);
  }
  return t;
}
}  // namespace

// Filters rows first and columns second, which costs far fewer taps than a square window. An empty
// source gives a white image of the requested size.
PageImage resize_page_image(const PageImage& img, uint32_t width, uint32_t height) {
  if (width == img.width && height == img.height) return img;
  PageImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 255);
  if (img.width == 0 || img.height == 0 || width == 0 || height == 0) return out;
  Taps tx = make_taps(img.width, width), ty = make_taps(img.height, height);
  // Holds floats so that overshoot from the negative weights survives to the second pass; rounding
  // and clamping happen once, at the end.
  std::vector<float> mid(static_cast<size_t>(width) * img.height * 3);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t* row = &img.rgb[static_cast<size_t>(y) * img.width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      float acc[3] = {0, 0, 0};
      const float* w = &tx.weights[static_cast<size_t>(x) * tx.max_count];
      for (int k = 0; k < tx.count[x]; ++k) {
        const uint8_t* p = row + static_cast<size_t>(tx.start[x] + k) * 3;
        acc[0] += w[k] * p[0], acc[1] += w[k] * p[1], acc[2] += w[k] * p[2];
      }
      std::copy_n(acc, 3, &mid[(static_cast<size_t>(y) * width + x) * 3]);
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    const float* w = &ty.weights[static_cast<size_t>(y) * ty.max_count];
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * width * 3];
    for (uint32_t x = 0; x < width * 3; ++x) {
      float acc = 0;
      for (int k = 0; k < ty.count[y]; ++k) acc += w[k] * mid[static_cast<size_t>(ty.start[y] + k) * width * 3 + x];
      o[x] = static_cast<uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return out;
}

// Returns false on any failure. The file is opened first, so a failed write can leave a partial
// one behind.
bool write_png(const PageImage& img, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this point, so it has to be armed before the calls
  // below. The null tests come first because the jump buffer lives inside png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast deflate and one filter for every row: a page image is written in a fraction of the
  // default's time for a few percent more bytes (the pixels are the same).
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // Writes the header chunks, so the settings above have to be made before it.
  png_write_info(png, info);
  for (uint32_t y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&img.rgb[static_cast<size_t>(y) * img.width * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only on closing, so a full disk can first show up here.
  return std::fclose(f) == 0;
}

}  // namespace vellith::pdf::render
