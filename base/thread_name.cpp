#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace base {

void set_current_thread_name(std::string_view name) {
  std::size_t n = name.size() < 15 ? name.size() : 15;
  // Do not cut inside a multi-byte character.
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::string cut(name.substr(0, n));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace base
