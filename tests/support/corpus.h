// Test support: real files that a script fetches at test time (from Debian packages into the
// git-ignored cache), and the output of peer tools run as shell lines.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vellith::test {

// The standard output of a shell line; empty when it cannot be started.
inline std::string shell_output(const std::string& line) {
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The folder a fetch script prints, without its line end; empty when the files could not be had
// (the script prints nothing then, and the tests that need them skip).
inline std::string fetched_folder(const std::string& script) {
  std::string d = shell_output("sh '" + script + "' 2>/dev/null");
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
  return d;
}

// The text layer's corpus (Debian documentation PDFs), fetched once per process.
inline const std::string& pdf_corpus_dir() {
  static const std::string dir = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-pdf/fetch_corpus.sh");
  return dir;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vellith::test
