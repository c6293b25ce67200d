// Stream filters of PDF images and the predictors: our own chain over the raw stream bytes.
// Every decoder stops at an output cap before allocating past it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::raster {

struct PredictorParms {
  int64_t predictor = 1, colors = 1, bits = 8, columns = 1;
  bool early_change = true;  // LZW
};

// Why a filter chain could not be run: an unknown filter name, predictor settings that cannot be
// undone, or data that breaks the predictor's rules. `debug()` is what messages show:
// Filter("Crypt"), Predictor(3), Corrupt("PNG predictor row filter").
struct FilterError {
  enum class Kind : uint8_t { Filter, Predictor, Corrupt };
  Kind kind = Kind::Corrupt;
  std::string text;       // Filter: the name; Corrupt: the fixed reason
  int64_t predictor = 0;  // Predictor: the value
  std::string debug() const;
  bool operator==(const FilterError&) const = default;
};

std::string lzw_decode(std::string_view in, bool early_change, size_t cap);
std::string ascii_hex_decode(std::string_view in);
std::string ascii85_decode(std::string_view in);
std::string run_length_decode(std::string_view in, size_t cap);
// PNG (10..15) and TIFF (2, 8 bits only) predictors; 1 or less returns the data unchanged, any
// other value fails. A row longer than the written bound fails too.
std::expected<std::string, FilterError> apply_predictor(std::string data, const PredictorParms& p);

// The image codecs a chain can end with; their data is handed on undecoded.
enum class ImageCodec : uint8_t { None, Dct, Jpx, Ccitt, Jbig2 };

struct FilteredData {
  std::string bytes;
  ImageCodec codec = ImageCodec::None;
  Obj codec_parms;  // DecodeParms of the codec filter (may be null)
};

// Runs the stream's filters in order up to (not including) an image codec. Fails on an unknown
// filter, bad predictor settings, or a stream whose stored data cannot be read.
std::expected<FilteredData, FilterError> filter_stream(Obj stream, size_t cap);
// The same for inline-image data with the filter names and parameters already resolved.
std::expected<FilteredData, FilterError> filter_bytes(std::string raw, const std::vector<std::string>& filters,
                                                      const std::vector<Obj>& parms, size_t cap);

}  // namespace vellith::pdf::raster
