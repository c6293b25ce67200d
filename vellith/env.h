// The converter's own readers of VELLITH_* variables, beside base/env.h (env_string, env_flag,
// env_u64), through which every converter setting is read.
#pragma once
#include <cstdint>
#include <optional>

#include "base/env.h"
#include "base/unicode_space.h"

namespace vellith {

// base's readers under the names the converter code uses.
using base::env_flag;
using base::env_string;
using base::is_unicode_space;
using base::trim_unicode_space;
inline std::optional<uint64_t> env_usize(const char* name) { return base::env_u64(name); }

// A finite number > 0; any other set value warns on stderr (every call) and gives none.
std::optional<float> env_positive_f32(const char* name);
// VELLITH_DEBUG, read once per process.
bool debug_enabled();

}  // namespace vellith
