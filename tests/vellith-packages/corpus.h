// Real files for the package tests: Debian packages (apt-get download, dpkg -x) and npm
// packages (npm pack), fetched once into .cache/corpus/vellith-packages and checked against the
// digests in tests/fixtures/vellith-packages/corpus.txt. Also a runner for peer programs.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ptest {

// The file whose manifest path ends with `suffix`, or why it is not available.
std::expected<std::filesystem::path, std::string> corpus_file(const std::string& suffix);

struct RunResult {
  int status = -1;  // exit code, -1 when the program could not run or was killed
  std::string out, err;
};
// Runs an argument vector (no shell), capturing both outputs as raw bytes.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {});
bool have_program(const std::string& name);
std::string probe_path();
// Words as runs of letters and digits (Markdown marks and escapes fall away), for comparing a
// reader's text with a peer program's.
std::vector<std::string> letter_words(std::string_view text);
// How many words the two lists share in the same order: the length of their longest common
// subsequence (bit-parallel, so long texts that drift far apart are still compared whole).
std::size_t common_words_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Share of the peer's words that the reader has too, in order (longest common subsequence); 1 when
// the peer has none.
double word_agreement(const std::vector<std::string>& ours, const std::vector<std::string>& peer);
// A new empty folder named `prefix-XXXXXX` under the test's scratch area (ZELTO_TEST_TMP, else the
// system's); empty when it cannot be made.
std::filesystem::path scratch_folder(const std::string& prefix);

}  // namespace ptest
