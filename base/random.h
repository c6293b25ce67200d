// Secure random bytes from the kernel (getrandom). Never fails: a kernel without getrandom or a
// broken entropy source aborts the process rather than hand out weak bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base {

void fill_random(void* data, std::size_t size);
std::vector<std::uint8_t> random_bytes(std::size_t size);
std::uint64_t random_u64();
// Lower-case hex of `bytes` random bytes (a token of 2 * bytes characters).
std::string random_hex(std::size_t bytes);

}  // namespace base
