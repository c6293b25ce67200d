// Colour spaces and PDF functions as the renderer and the image decoder read them: every space
// ends in sRGB values. They sit here, below both, so that image decoding needs nothing of render/.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf::raster {

struct PsOp {
  int code;  // operator, or -1 for a number, -2 for if/ifelse blocks
  double value = 0;
  size_t then_end = 0, else_end = 0;  // block ends for if/ifelse
};

// A PDF function (types 0, 2, 3 and 4); evaluation never fails, outputs are clipped to Range.
struct PdfFunction {
  int type = -1;
  std::vector<double> domain, range;
  // type 0
  std::vector<int> size;
  int bps = 8;
  std::vector<double> encode, decode;
  std::string samples;
  // type 2
  std::vector<double> c0{0}, c1{1};
  double n = 1;
  // type 3
  std::vector<std::shared_ptr<const PdfFunction>> parts;
  std::vector<double> bounds;
  // type 4: compiled program
  std::vector<PsOp> program;
  size_t outputs() const;
};

using SharedFunction = std::shared_ptr<const PdfFunction>;
// Reads a function (or an array of one-output functions, combined); none when unreadable.
SharedFunction read_function(Obj o, int depth = 0);
std::vector<double> eval_function(const PdfFunction& f, const std::vector<double>& in);
// While one lives on a thread, the PostScript functions evaluated there share one page's work
// budget; once it is spent they give zeros (clipped to their Range) without running.
class PageFunctionBudget {
 public:
  PageFunctionBudget();
  ~PageFunctionBudget();
  PageFunctionBudget(const PageFunctionBudget&) = delete;
  PageFunctionBudget& operator=(const PageFunctionBudget&) = delete;

 private:
  int64_t saved_;
};
// An array of functions each giving one output, or one function.
std::vector<double> eval_functions(const std::vector<SharedFunction>& fs, const std::vector<double>& in);

struct ColorSpace {
  enum class Kind : uint8_t { Gray, Rgb, Cmyk, Lab, Indexed, Separation, DeviceN, Pattern };
  Kind kind = Kind::Gray;
  size_t ncomp = 1;
  std::array<double, 3> white{0.9505, 1, 1.089};
  std::array<double, 4> lab_range{-100, 100, -100, 100};
  std::shared_ptr<const ColorSpace> base;  // Indexed base, Separation/DeviceN alternate, Pattern underlying
  int hival = 0;
  std::string lookup;
  std::vector<SharedFunction> tint;
  bool none = false;  // a Separation /None (or DeviceN of only None) paints nothing
  bool all = false;   // Separation /All
  std::vector<double> initial() const;
};
using SharedSpace = std::shared_ptr<const ColorSpace>;

SharedSpace device_gray();
SharedSpace device_rgb();
SharedSpace device_cmyk();
// Reads a colour space object (a name, an array, or a resource name looked up in `resources`).
SharedSpace read_color_space(Obj o, Obj resources, int depth = 0);

struct Rgb {
  double r = 0, g = 0, b = 0;
};
// The colour of components in the space; `paints` false for a None separation.
Rgb to_rgb(const ColorSpace& cs, const std::vector<double>& comps, bool* paints = nullptr);
Rgb cmyk_to_rgb(double c, double m, double y, double k);

}  // namespace vellith::pdf::raster

namespace vellith::pdf::render {
// The renderer names them as its own.
using raster::cmyk_to_rgb;
using raster::ColorSpace;
using raster::device_cmyk;
using raster::device_gray;
using raster::device_rgb;
using raster::eval_function;
using raster::eval_functions;
using raster::PageFunctionBudget;
using raster::PdfFunction;
using raster::PsOp;
using raster::read_color_space;
using raster::read_function;
using raster::Rgb;
using raster::SharedFunction;
using raster::SharedSpace;
using raster::to_rgb;
}  // namespace vellith::pdf::render
