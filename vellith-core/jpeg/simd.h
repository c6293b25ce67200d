// Vector types for the decoder's hot loops (GCC and Clang vector extensions), compiled for AVX2
// in functions of their own and chosen at start-up when the processor has it; every loop keeps
// a portable form that gives the same samples.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELLITH_JPEG_AVX2 1
// A function built for AVX2; its helpers are inlined into it.
#define VELLITH_AVX2_FN __attribute__((target("avx2")))
#define VELLITH_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace vellith::jpeg_detail::simd {

using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using I16x8 = std::int16_t __attribute__((vector_size(16)));
using I16x16 = std::int16_t __attribute__((vector_size(32)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U8x32 = std::uint8_t __attribute__((vector_size(32)));

inline bool have_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace vellith::jpeg_detail::simd
#endif
