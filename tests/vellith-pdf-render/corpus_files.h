// Real files of the corpus for the renderer tests: fetched from the Debian packages once per
// machine (under a lock), read whole.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace render_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path of corpus file `name`, or empty when it could not be fetched.
inline std::string corpus_file(const std::string& name) {
  std::string path = std::string(ZELTO_SOURCE_DIR) + "/.cache/corpus/vellith-pdf/files/" + name;
  if (!std::filesystem::exists(path))
    std::system(("sh " + std::string(ZELTO_SOURCE_DIR) + "/tests/vellith-pdf/fetch_corpus.sh >/dev/null 2>&1").c_str());
  return std::filesystem::exists(path) ? path : "";
}

}  // namespace render_test
