// Randomised checks of the JSON layer: generated values survive both layouts, and damaged texts
// never crash the parser, the pull reader or the skipper and always report a position inside the
// text.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace json = base::json;

namespace {

json::Value random_value(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(rng)) {
    case 0: return json::Value();
    case 1: return json::Value(rng() % 2 == 0);
    case 2: return json::Value(static_cast<std::int64_t>(rng()));
    case 3: return json::Value(static_cast<std::uint64_t>(rng() | (std::uint64_t{1} << 63)));
    case 4: {
      double d;
      std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) d = 1.5;
      return json::Value(d);
    }
    case 5: {
      std::string s;
      int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        // ASCII with controls, quotes and backslashes, plus a few multi-byte characters.
        static const char* pieces[] = {
            "a", "\"", "\\", "\n", "\x01", "\x1f", "/", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "\x7f"};
        s += pieces[rng() % 12];
      }
      return json::Value(std::move(s));
    }
    case 6: {
      json::Array a;
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) o.set("k" + std::to_string(rng() % 8), random_value(rng, depth + 1));
      return json::Value(std::move(o));
    }
  }
}

TEST(JsonProperty, GeneratedValuesRoundTrip) {
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 2000; ++i) {
    json::Value v = random_value(rng, 0);
    for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
      std::string text = json::write(v, layout);
      auto back = json::parse(text);
      ASSERT_TRUE(back) << text << "\n" << back.error().text();
      ASSERT_EQ(*back, v) << text;
      // The pull reader's skipper accepts exactly what the parser accepts.
      json::Reader r(text);
      ASSERT_TRUE(r.skip_value()) << text;
      ASSERT_TRUE(r.finish());
    }
  }
}

TEST(JsonProperty, DamagedTextsFailCleanly) {
  std::mt19937_64 rng(7);
  const std::string seed =
      R"({"a":[1,-2.5e3,true,null,"x\u00e9\ud83d\ude00"],"b":{"c":"d\n","e":[]},"f":18446744073709551615})";
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        default:
          if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
      }
    }
    auto v = json::parse(text);
    json::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (v) {
      // A text the parser accepts is accepted by the skipper and writes back stably.
      EXPECT_TRUE(skipped) << text;
      std::string once = json::write(*v);
      EXPECT_EQ(json::write(*json::parse(once)), once);
    } else {
      const json::Error& err = v.error();
      EXPECT_LE(err.offset, text.size());
      EXPECT_GE(err.line, 1u);
      EXPECT_FALSE(err.message.empty());
      // Both readers stop at the same first error.
      ASSERT_FALSE(skipped) << text;
      EXPECT_EQ(skipped.error().text(), err.text()) << text;
    }
  }
}

}  // namespace
