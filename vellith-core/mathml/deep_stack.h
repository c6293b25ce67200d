// Runs a piece of work on a thread with a 256 MiB stack and waits for it: formulas at the
// nesting limits recurse deeper than a default 8 MiB stack allows (the HTML exporter's
// serializer thread has the same size).
#pragma once

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace vellith::mathml {

inline constexpr std::size_t kDeepStackBytes = std::size_t{256} << 20;

inline void run_on_deep_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init failed");
  pthread_attr_setstacksize(&attr, kDeepStackBytes);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

}  // namespace vellith::mathml
