// A program linked through zelto_lazy_link: the library is not loaded at start-up, the first call
// loads it once, and every call reaches the library with its arguments and result intact.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lazy-link/peer.h"

namespace {

bool peer_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libzelto_lazy_peer.so") != std::string::npos) return true;
  return false;
}

TEST(LazyLink, TheLibraryLoadsOnTheFirstCallOnly) {
  EXPECT_FALSE(peer_mapped());
  EXPECT_EQ(zelto_peer_count(41), 42);
  EXPECT_TRUE(peer_mapped());
  EXPECT_EQ(zelto_peer_loads(), 1);
  EXPECT_EQ(zelto_peer_count(1), 2);
  EXPECT_EQ(zelto_peer_loads(), 1);
}

TEST(LazyLink, ArgumentsAndResultsPassThroughUnchanged) {
  // Each first call goes through the resolver, each second one straight to the library.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_DOUBLE_EQ(
        zelto_peer_weighted(1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5),
        285 + 10 * 0.5 + 20 * 1.5 + 30 * 2.5 + 40 * 3.5 + 50 * 4.5 + 60 * 5.5 + 70 * 6.5 + 80 * 7.5 + 90 * 8.5);
    // Variadic: %al carries the number of vector registers, the ninth and later words the stack.
    EXPECT_STREQ(zelto_peer_format("%d %s %.2f %ld %ld %ld %ld %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.3f", 7, "x",
                                   1.25, 10L, 11L, 12L, 13L, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.125),
                 "7 x 1.25 10 11 12 13 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.125");
    zelto_peer_triple t = zelto_peer_triple_of(-1, 1L << 40, 3);
    EXPECT_EQ(t.a, -1);
    EXPECT_EQ(t.b, 1L << 40);
    EXPECT_EQ(t.c, 3);
  }
}

// The math library exports its functions as weak aliases (some of them chosen by the processor
// at load, some taking long doubles on the stack or writing through pointers): each still gets a
// stub in the program, and each call through one reaches libm with its arguments intact.
TEST(LazyLink, TheMathLibrarysWeakAliasesGetStubs) {
  double (*volatile floor_fn)(double) = ::floor;
  Dl_info where{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(floor_fn), &where), 0);
  EXPECT_EQ(std::string(where.dli_fname).find("libm.so"), std::string::npos) << where.dli_fname;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(floor_fn(-2.5), -3.0);
    long (*volatile lround_fn)(double) = ::lround;
    EXPECT_EQ(lround_fn(2.5), 3L);
    double (*volatile nearbyint_fn)(double) = ::nearbyint;
    EXPECT_EQ(nearbyint_fn(2.5), 2.0);  // the default rounding: to even
    long double (*volatile powl_fn)(long double, long double) = ::powl;
    EXPECT_EQ(powl_fn(2.0L, 70.0L), 1180591620717411303424.0L);
    void (*volatile sincos_fn)(double, double*, double*) = ::sincos;
    double s = 1, c = 0;
    sincos_fn(0.0, &s, &c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 1.0);
    double (*volatile frexp_fn)(double, int*) = ::frexp;
    int e = 0;
    EXPECT_EQ(frexp_fn(48.0, &e), 0.75);
    EXPECT_EQ(e, 6);
  }
}

TEST(LazyLink, ThreadsRacingToTheFirstCallAllGetTheFunction) {
  std::vector<std::thread> threads;
  std::vector<long> results(16, 0);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = zelto_peer_count(static_cast<long>(i)); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], static_cast<long>(i) + 1);
  EXPECT_EQ(zelto_peer_loads(), 1);
}

}  // namespace
