// The document JSON's direct writer against base::json::Writer: the same calls must give the
// same bytes, wherever in the Writer's output the direct writer takes over.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "vellith-core/detail/json_direct.h"

namespace bj = base::json;
using vellith::detail::DirectWriter;

namespace {

// A string of `size` bytes drawn from letters, UTF-8, and now and then a byte to escape.
std::string random_text(std::mt19937& rng, std::size_t size) {
  static const std::string plain = "abc XYZ 019 #/.-_\xc3\xa9";
  static const std::string escaped = std::string("\"\\\n\t\r\b\f\x01\x1f", 9) + std::string(1, '\0');
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    if (rng() % 23 == 0)
      s += escaped[rng() % escaped.size()];
    else
      s += plain[rng() % plain.size()];
  }
  return s;
}

bj::Value random_value(std::mt19937& rng, int depth) {
  const int kind = static_cast<int>(rng() % (depth > 0 ? 9 : 6));
  switch (kind) {
    case 0: return bj::Value();
    case 1: return bj::Value(rng() % 2 == 0);
    case 2: return bj::Value(static_cast<std::int64_t>(rng()) - (std::int64_t{1} << 31));
    case 3: return bj::Value(static_cast<std::uint64_t>(rng()) << (rng() % 32));
    case 4: return bj::Value(static_cast<double>(rng()) / 977.0 - 1e6);
    case 5: return bj::Value(random_text(rng, rng() % 40));
    case 6:
    case 7: {
      bj::Object o;
      const std::size_t n = rng() % 5;
      // Keys in any order, some to escape: the sorted and the kept orders are both written.
      for (std::size_t i = 0; i < n; ++i) o.append(random_text(rng, 1 + rng() % 12), random_value(rng, depth - 1));
      return bj::Value(std::move(o));
    }
    default: {
      bj::Array a;
      const std::size_t n = rng() % 5;
      for (std::size_t i = 0; i < n; ++i) a.push_back(random_value(rng, depth - 1));
      return bj::Value(std::move(a));
    }
  }
}

// The same value through each member call rather than value(), so that every call is compared.
template <class W>
void play(W& w, const bj::Value& v) {
  switch (v.kind()) {
    case bj::Kind::Null: w.null(); return;
    case bj::Kind::Bool: w.boolean(v.as_bool()); return;
    case bj::Kind::Int: w.integer(v.as_i64()); return;
    case bj::Kind::UInt: w.uinteger(v.as_u64()); return;
    case bj::Kind::Float: w.number(v.as_f64()); return;
    case bj::Kind::String: w.string(v.as_string()); return;
    case bj::Kind::Array:
      w.begin_array();
      for (const bj::Value& e : v.as_array()) play(w, e);
      w.end_array();
      return;
    case bj::Kind::Object:
      w.begin_object();
      for (const bj::Member& m : v.as_object()) {
        w.key(std::string_view(m.key));
        play(w, m.value);
      }
      w.end_object();
      return;
  }
}

struct Place {
  const char* name;
  int depth;       // arrays opened around the value
  bool after_key;  // the value is an object member
  int before;      // values already in its array
};

}  // namespace

TEST(DirectWriter, WritesTheWritersBytesWhereverItTakesOver) {
  const Place places[] = {
      {"the whole output", 0, false, 0}, {"first in an array", 1, false, 0}, {"later in an array", 1, false, 2},
      {"a member", 1, true, 0},          {"a later member", 2, true, 3},     {"deep in arrays", 7, false, 1},
  };
  std::mt19937 rng(20261228);
  for (const bj::Layout layout : {bj::Layout::Indented, bj::Layout::Compact})
    for (const bool sort_keys : {true, false})
      for (const Place& place : places)
        for (int round = 0; round < 40; ++round) {
          const bj::Value v = random_value(rng, 4);
          bj::WriterOptions opts;
          opts.layout = layout;
          opts.sort_keys = sort_keys;
          // Both outputs are the Writer's around the value; only the value itself differs.
          auto written = [&](int how) {
            std::string out = "prefix";
            bj::Writer w(out, opts);
            for (int d = 0; d < place.depth; ++d) w.begin_array();
            if (place.after_key) w.begin_object();
            for (int k = 0; k < place.before; ++k) {
              if (place.after_key) w.key("k" + std::to_string(k));
              w.uinteger(static_cast<std::uint64_t>(k));
            }
            if (place.after_key) w.key("value");
            if (how == 0) {
              w.value(v);
            } else {
              DirectWriter direct(w);
              if (how == 1)
                direct.value(v);
              else
                play(direct, v);
            }
            w.boolean(true);
            if (place.after_key) w.end_object();
            for (int d = 0; d < place.depth; ++d) w.end_array();
            return out;
          };
          const std::string want = written(0);
          SCOPED_TRACE(std::string(place.name) + ": " + want);
          EXPECT_EQ(written(1), want);
          if (!sort_keys) {
            EXPECT_EQ(written(2), want);
          }
        }
}

TEST(DirectWriter, LiteralKeysDeepLevelsLongIndentsAndLongTexts) {
  // Levels past those held in place, indents past one chunk of spaces, texts long enough to be
  // escaped in several slices, and a buffer that grows many times over while it is held.
  for (const bj::Layout layout : {bj::Layout::Indented, bj::Layout::Compact}) {
    bj::WriterOptions opts;
    opts.layout = layout;
    std::string long_text(10000, 'x');
    for (std::size_t i = 0; i < long_text.size(); i += 997) long_text[i] = '\n';
    long_text[4095] = '"';
    long_text[4096] = '\x02';
    auto run = [&](auto& w) {
      w.begin_array();
      for (int d = 0; d < 70; ++d) {
        w.begin_object();
        w.key("level");
        w.uinteger(static_cast<std::uint64_t>(d));
        w.key("children");
        w.begin_array();
      }
      w.string(long_text);
      w.begin_object();
      w.end_object();
      w.begin_array();
      w.end_array();
      w.integer(-9223372036854775807 - 1);
      w.uinteger(18446744073709551615u);
      w.number(-0.0);
      w.number(1e-7);
      w.null();
      for (int d = 0; d < 70; ++d) {
        w.end_array();
        w.key("after");
        w.boolean(false);
        w.end_object();
      }
      for (int k = 0; k < 2000; ++k) w.string("#/texts/" + std::to_string(k));
      // A string written again as a copy of its bytes: one that was escaped, one that was not.
      for (const std::string_view again : {std::string_view(long_text), std::string_view("plain")}) {
        if constexpr (std::is_same_v<std::decay_t<decltype(w)>, DirectWriter>) {
          const DirectWriter::Span span = w.string(again);
          w.begin_object();
          w.key("then");
          w.copy_of(span);
          w.end_object();
        } else {
          w.string(again);
          w.begin_object();
          w.key("then");
          w.string(again);
          w.end_object();
        }
      }
      // An object of one string member, in one copy on the direct writer.
      for (const std::string_view path : {"#/groups/7", "", "a \"quoted\" path"}) {
        if constexpr (std::is_same_v<std::decay_t<decltype(w)>, DirectWriter>) {
          w.object_of_string("$ref", path);
        } else {
          w.begin_object();
          w.key("$ref");
          w.string(path);
          w.end_object();
        }
      }
      w.end_array();
    };
    std::string want, got;
    {
      bj::Writer w(want, opts);
      run(w);
    }
    {
      bj::Writer w(got, opts);
      DirectWriter direct(w);
      run(direct);
    }
    EXPECT_EQ(got, want);
  }
}
