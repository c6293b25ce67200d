// One fuzzing entry per parser of outside bytes. Each takes any bytes and must return without a
// crash, an overflow, a hang or a blow-up; libFuzzer drives them (fuzz_<name>), and the suite's
// regression test runs the kept inputs through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vellith::fuzz {

struct Harness {
  std::string_view name;
  void (*run)(const uint8_t* data, size_t size);
};

// Every harness, by name.
std::span<const Harness> harnesses();
const Harness* find_harness(std::string_view name);
// Runs one input and drops what the harness kept for it.
void run_harness(const Harness& h, const uint8_t* data, size_t size);

}  // namespace vellith::fuzz
