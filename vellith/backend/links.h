// Tidy forms of link targets and image references; nothing is resolved or fetched.
#pragma once
#include <string>
#include <string_view>

namespace vellith {

std::string normalize_link_target(std::string_view target);
std::string normalize_url(std::string_view url);

}  // namespace vellith
