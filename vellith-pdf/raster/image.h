// Image XObjects and inline images decoded to premultiplied RGBA (or, for stencil masks, to
// coverage), with their colour space, Decode array, soft mask and colour-key mask applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::raster {

using limits::kMaxImagePixels;
using limits::kMaxImageSide;

struct DecodedImage {
  int width = 0, height = 0;
  bool stencil = false;  // `coverage` holds the mask, painted in the fill colour
  bool interpolate = false;
  std::vector<uint8_t> rgba;      // premultiplied, 4 bytes a pixel
  std::vector<uint8_t> coverage;  // stencil masks: 255 paints
  bool placeholder = false;       // the codec failed: `rgba` is the grey stand-in, not the image
};

// Turns an inline image (dictionary with abbreviated keys, raw data) into a stream of the
// document so it decodes like an XObject.
Obj inline_image_stream(QPDF& q, const CObj& dict, const std::string& data);

// Decodes an image stream; none when it cannot be drawn at all (the caller notes it). A codec
// that fails gives a grey image of the declared size. `scale_hint` > 0 allows a reduced-size
// decode of JPEG data down to about `max_w` x `max_h` pixels.
std::optional<DecodedImage> decode_image(Obj stream, Obj resources, int max_w = 0, int max_h = 0);

// JPEG decode to 1, 3 or 4 components; none on failure. `color_transform` is the PDF
// ColorTransform: on, three-component data is YCbCr unless the file marks it otherwise; off,
// three-component data without an Adobe marker is taken as stored.
struct JpegPixels {
  int width = 0, height = 0, comps = 0;
  std::string samples;
  bool adobe_marker = false;  // four components and an Adobe segment
};
// The four samples of an Adobe-marked JPEG: a picture file stores them inverted, so its reader
// inverts them back; in a PDF they are taken as stored and the image's Decode array says how to
// read them (Acrobat and img2pdf write [1 0 1 0 1 0 1 0] for inverted ones), as other PDF readers
// do.
enum class AdobeCmyk : uint8_t { Invert, AsStored };
std::optional<JpegPixels> decode_jpeg(const std::string& data, int scale_denom = 1, bool color_transform = true,
                                      AdobeCmyk adobe = AdobeCmyk::Invert);
// The ColorTransform of a DCT filter's parameters: on unless they hold the integer 0.
bool jpeg_color_transform(Obj codec_parms);

}  // namespace vellith::pdf::raster
