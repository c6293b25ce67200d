// libFuzzer entry for the JPEG decoder (fuzz_jpeg): every scale, both colour-transform
// settings. The first input byte picks them, so one corpus reaches all of them.
//   add_executable(fuzz_jpeg jpeg_fuzz.cpp)
//   target_link_libraries(fuzz_jpeg PRIVATE vellith_core)
//   target_link_options(fuzz_jpeg PRIVATE -fsanitize=fuzzer)
#include <cstddef>
#include <cstdint>
#include <span>

#include "vellith-core/jpeg/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint32_t kScales[] = {1, 2, 4, 8};
  const std::uint32_t scale = kScales[data[0] & 3];
  const bool colour_transform = (data[0] & 4) == 0;
  auto r = vellith::decode_jpeg(std::span<const std::uint8_t>(data + 1, size - 1), colour_transform, scale);
  // A result always holds exactly its pixels.
  if (r && r->pixels.size() != r->width * r->height * r->components) __builtin_trap();
  return 0;
}
