/*
 * Every helper draws from one loop over the kernel's getrandom, which fills the caller's buffer or
 * aborts the process, so no caller has an error to check.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/hash.h"

namespace base {

void fill_random(void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("getrandom failed; refusing to continue without secure random bytes\n", stderr);
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked; the loop advances by that amount and requests
    // the rest.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  if (size) fill_random(out.data(), size);
  return out;
}

std::uint64_t random_u64() {
  std::uint64_t v;
  fill_random(&v, sizeof v);
  return v;
}

std::string random_hex(std::size_t bytes) { return to_hex(random_bytes(bytes)); }

}  // namespace base
