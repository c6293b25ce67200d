// Included first in the fuzzing build only. Clang instantiates libstdc++'s constexpr
// std::vector<JSON> destructor inside qpdf's JSON class, before JSON is complete, and stops.
// No code of ours touches qpdf's JSON arrays (they are made and freed inside libqpdf), so the
// fuzzing build gives that one vector type an inert definition of the same size and alignment.
#pragma once
#include <vector>

class JSON;
template <>
class std::vector<JSON> {
  [[maybe_unused]] void* storage_[3] = {nullptr, nullptr, nullptr};
};
static_assert(sizeof(std::vector<JSON>) == sizeof(std::vector<int>));
