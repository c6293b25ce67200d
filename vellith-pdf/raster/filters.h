// Stream filters of PDF images and the predictors: our own chain over the raw stream bytes.
// Every decoder stops at an output cap before allocating past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::raster {

struct PredictorParms {
  int predictor = 1, colors = 1, bits = 8, columns = 1;
  bool early_change = true;  // LZW
};

std::string lzw_decode(std::string_view in, bool early_change, size_t cap);
std::string ascii_hex_decode(std::string_view in);
std::string ascii85_decode(std::string_view in);
std::string run_length_decode(std::string_view in, size_t cap);
// PNG (10..15) and TIFF (2) predictors; other values return the data unchanged.
std::string apply_predictor(std::string data, const PredictorParms& p);

// The image codecs a chain can end with; their data is handed on undecoded.
enum class ImageCodec : uint8_t { None, Dct, Jpx, Ccitt, Jbig2 };

struct FilteredData {
  std::string bytes;
  ImageCodec codec = ImageCodec::None;
  Obj codec_parms;  // DecodeParms of the codec filter (may be null)
};

// Runs the stream's filters in order up to (not including) an image codec. None when a filter
// is unknown or the data cannot be read.
std::optional<FilteredData> filter_stream(Obj stream, size_t cap);
// The same for inline-image data with the filter names and parameters already resolved.
std::optional<FilteredData> filter_bytes(std::string raw, const std::vector<std::string>& filters,
                                         const std::vector<Obj>& parms, size_t cap);

}  // namespace vellith::pdf::raster
