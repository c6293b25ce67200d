// What a piece of test code writes to standard error, for tests of the renderer's notices.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace render_test {

// What `f` writes to standard error.
template <typename F>
inline std::string captured_stderr(F&& f) {
  std::fflush(stderr);
  int saved = dup(2);
  std::FILE* tmp = std::tmpfile();
  dup2(fileno(tmp), 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace render_test
