// The converter's own readers of VELLITH_* variables, beside base/env.h (env_string, env_flag,
// env_u64), through which every converter setting is read.
#pragma once
#include <optional>

#include "base/env.h"

namespace vellith {

// A finite number > 0; any other set value warns on stderr (every call) and gives none.
std::optional<float> env_positive_f32(const char* name);
// VELLITH_DEBUG, read once per process.
bool debug_enabled();

}  // namespace vellith
