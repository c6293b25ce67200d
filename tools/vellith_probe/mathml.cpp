// `vellith_probe mathml TEXT [--display]`: one formula through the LaTeX-to-MathML converter;
// prints the MathML, or the failure kind (exit code 1).
#include <cstdio>
#include <string>
#include <string_view>

#include "probe_verbs.h"
#include "vellith-core/mathml/deep_stack.h"
#include "vellith-core/mathml/mathml.h"

namespace vellith_probe {

// Converts one formula given on the command line. The first argument other than --display is the
// formula, and --display may stand before or after it; a second formula, or none, ends with the
// usage and 2.
int run_mathml(std::span<char*> args) {
  std::string formula;
  bool have_formula = false;
  bool display = false;
  for (char* a : args) {
    const std::string_view arg(a);
    if (arg == "--display") {
      display = true;
    } else if (!have_formula) {
      // A flag marks the formula as seen, so an empty argument still counts as one.
      formula = arg;
      have_formula = true;
    } else {
      std::fputs("usage: vellith_probe mathml TEXT [--display]\n", stderr);
      return 2;
    }
  }
  if (!have_formula) {
    std::fputs("usage: vellith_probe mathml TEXT [--display]\n", stderr);
    return 2;
  }
  std::expected<std::string, vellith::mathml::ConversionError> result;
  // The lambda writes result by reference, and it is read as soon as the call returns. The flag is
  // passed inverted: --display gives false.
  vellith::mathml::run_on_deep_stack([&] { result = vellith::mathml::latex_to_mathml(formula, !display); });
  if (!result) {
    std::printf("%s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}

}  // namespace vellith_probe
