// Environment variables. Reading only; the process environment is never changed from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The variable's value; absent when unset (an empty value is present and empty).
std::optional<std::string> env(std::string_view name);
std::string env_or(std::string_view name, std::string_view fallback);

}  // namespace base
