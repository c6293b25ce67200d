// Every kept fuzzing input (the minimised inputs of faults found, in tests/fuzz/regressions/<harness>/,
// and the seed corpus in fuzz/corpus/<harness>/) runs through its harness: under the sanitizer
// build a fault in any of them fails the suite; in the plain build a hostile input must also stay
// inside the written memory bounds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/harnesses.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> inputs_of(const fs::path& root, std::string_view harness) {
  std::vector<fs::path> out;
  fs::path dir = root / harness;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class FuzzRegressions : public ::testing::TestWithParam<std::string> {};

// The minimised inputs of the faults found: each once crashed, overflowed, hung or took gigabytes.
TEST_P(FuzzRegressions, KeptInputsRunWithinBounds) {
  const auto* h = vellith::fuzz::find_harness(GetParam());
  ASSERT_NE(h, nullptr);
  auto files = inputs_of(fs::path(ZELTO_SOURCE_DIR) / "tests/fuzz/regressions", GetParam());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string data = read_all(f);
    long before = peak_rss_kib();
    vellith::fuzz::run_harness(*h, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // A hostile file of a few kilobytes stays far below a gigabyte (each of these once took 0.6
    // to 3.7 GB); the peak only grows, so the growth is what one input added.
    if (!sanitized()) {
      EXPECT_LT(peak_rss_kib() - before, 512L * 1024) << "peak memory grew by more than 512 MiB";
    }
  }
}

// The seed corpus: real-shaped inputs of every parser, which the harnesses must take cleanly too.
TEST_P(FuzzRegressions, SeedCorpusRuns) {
  const auto* h = vellith::fuzz::find_harness(GetParam());
  ASSERT_NE(h, nullptr);
  auto files = inputs_of(fs::path(ZELTO_SOURCE_DIR) / "fuzz/corpus", GetParam());
  EXPECT_FALSE(files.empty()) << "every harness has seeds";
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string data = read_all(f);
    vellith::fuzz::run_harness(*h, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

std::vector<std::string> harness_names() {
  std::vector<std::string> out;
  for (const auto& h : vellith::fuzz::harnesses()) out.emplace_back(h.name);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegressions, ::testing::ValuesIn(harness_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
