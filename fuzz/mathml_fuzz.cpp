// libFuzzer entry for the LaTeX-to-MathML converter (fuzz_mathml): each input is one formula,
// converted inline and in display form on a 256 MiB stack like the HTML exporter's thread. A
// successful result must be one math element closed by its annotation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vellith-core/mathml/deep_stack.h"
#include "vellith-core/mathml/mathml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view formula(reinterpret_cast<const char*>(data), size);
  vellith::mathml::run_on_deep_stack([&] {
    for (bool inline_ : {true, false}) {
      auto r = vellith::mathml::latex_to_mathml(formula, inline_);
      if (!r) continue;
      const std::string_view end = inline_ ? "</annotation></math>" : "</annotation></math></div>";
      if (!std::string_view(*r).ends_with(end)) std::abort();
    }
  });
  return 0;
}
