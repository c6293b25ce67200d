// The shared text helpers: white space, environment readers, patterns, hex, Base64, percent codes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/env.h"
#include "base/hex.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/url.h"

namespace {

TEST(UnicodeSpace, TrimsTheWhiteSpacePropertyAndStopsAtInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\xC2\xA0 word \xE3\x80\x80", "word"},  // no-break and ideographic spaces
      {"\xE2\x80\x83x\xE2\x80\xAF", "x"},      // em space, narrow no-break space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space is not white space
      {"\xE2\x00\x83x", "\xE2\x00\x83x"},      // a broken sequence keeps its NUL
      {"  \x80 a", "\x80 a"},                  // a lone continuation byte is kept
      {"a \xE2\x80", "a \xE2\x80"},            // a cut-off sequence at the end is kept
      {"\x1C a \x1F", "\x1C a \x1F"},          // information separators are not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_unicode_space(c.in), c.want) << c.in;
  EXPECT_EQ(base::trim_unicode_space_start("  a  "), "a  ");
  EXPECT_EQ(base::trim_unicode_space_end("  a  "), "  a");
  EXPECT_TRUE(base::has_non_space(" \xC2\xA0x"));
  EXPECT_FALSE(base::has_non_space(" \xC2\xA0\xE2\x80\xA8"));
}

struct EnvVar {
  explicit EnvVar(const char* value) {
    if (value)
      setenv(kName, value, 1);
    else
      unsetenv(kName);
  }
  ~EnvVar() { unsetenv(kName); }
  static constexpr const char* kName = "ZELTO_BASE_TEST_ENV";
};

TEST(EnvReaders, OneMeaningOfUnsetBlankOffAndNumbers) {
  struct Case {
    const char* value;
    bool flag;
    std::optional<std::string> text;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {nullptr, false, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
      {" \xC2\xA0 ", false, std::nullopt, std::nullopt},
      {"0", false, "0", 0},
      {" OFF ", false, "OFF", std::nullopt},
      {"No", false, "No", std::nullopt},
      {"false", false, "false", std::nullopt},
      {"1", true, "1", 1},
      {"+42", true, "+42", 42},
      {"-1", true, "-1", std::nullopt},
      {"+", true, "+", std::nullopt},
      {"18446744073709551615", true, "18446744073709551615", UINT64_MAX},
      {"18446744073709551616", true, "18446744073709551616", std::nullopt},
      {"\xFF", false, std::nullopt, std::nullopt},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    EnvVar v(c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(base::env_flag(EnvVar::kName), c.flag) << shown;
    EXPECT_EQ(base::env_string(EnvVar::kName), c.text) << shown;
    EXPECT_EQ(base::env_u64(EnvVar::kName), c.number) << shown;
  }
  {
    EnvVar v("");
    EXPECT_EQ(base::env(EnvVar::kName), "");
    EXPECT_FALSE(base::env_nonempty(EnvVar::kName));
  }
  EnvVar v(" raw ");
  EXPECT_EQ(base::env_nonempty(EnvVar::kName), " raw ");
}

TEST(Regex, UnicodeClassesGroupsAndOptions) {
  base::Regex word = base::Regex::builtin(R"((?P<head>\w+)\s+(\d+))");
  std::string subject = "\xC3\xA9t\xC3\xA9 \xD9\xA3";  // "été" and ARABIC-INDIC DIGIT THREE
  auto m = word.find(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->named("head"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(m->view(2), "\xD9\xA3");
  EXPECT_FALSE(m->named("absent"));
  EXPECT_EQ(m->begin(), 0u);
  EXPECT_EQ(m->end(), subject.size());

  base::Regex optional_group = base::Regex::builtin("a(b)?c");
  auto unset = optional_group.find("xac");
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->has(1));
  EXPECT_EQ(unset->group(1), "");

  // "$" before a final newline unless the pattern asks for the very end.
  EXPECT_TRUE(base::Regex::builtin("a$").search("a\n"));
  EXPECT_FALSE(base::Regex::builtin("a$", {1'000'000, std::nullopt, true}).search("a\n"));

  // Invalid UTF-8 gives no match, or is matched around when the pattern allows it.
  EXPECT_FALSE(
      base::Regex::builtin("b").search("a\xFF"
                                       "b"));
  EXPECT_TRUE(base::Regex::builtin("b", {1'000'000, std::nullopt, false, true})
                  .search("a\xFF"
                          "b"));

  // Anchored matching and replacement of empty and non-empty matches.
  EXPECT_FALSE(base::Regex::builtin("b").match_at("ab", 0));
  EXPECT_TRUE(base::Regex::builtin("b").match_at("ab", 1));
  base::Regex comma = base::Regex::builtin(R"(\s+([,;]))");
  EXPECT_EQ(comma.replace_all("a , b ;c", [](const base::RegexMatch& x) { return x.group(1); }), "a, b;c");
  // An empty match before a character of several bytes steps over the whole character, and the
  // replacement goes on to the end (many matches in one long text, each after the last).
  auto dash = [](const base::RegexMatch&) { return std::string("-"); };
  EXPECT_EQ(base::Regex::builtin("x*").replace_all("a\u00e9\u20acb", dash), "-a-\u00e9-\u20ac-b-");
  std::string many;
  for (int i = 0; i < 20'000; ++i) many += "\u00e9  x ";
  std::string expected;
  for (int i = 0; i < 20'000; ++i) expected += "\u00e9 x ";
  EXPECT_EQ(base::Regex::builtin(R"(\s+)").replace_all(many, [](const base::RegexMatch&) { return std::string(" "); }),
            expected);

  // A runaway pattern stops at its match limit instead of spinning.
  base::Regex runaway = base::Regex::builtin("(a+)+$", {10'000, std::nullopt});
  EXPECT_FALSE(runaway.search(std::string(40, 'a') + "!"));

  auto refused = base::Regex::compile("(unclosed");
  EXPECT_FALSE(refused);
  auto too_long = base::Regex::compile(std::string(10, 'a'), 4);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "pattern of 10 bytes is longer than the limit of 4");
}

TEST(HexBase64Percent, OneCodecEach) {
  EXPECT_EQ(base::to_hex(std::string_view("\x00\x7F\xAB", 3)), "007fab");
  std::string out;
  base::append_hex_byte(out, 0xAB, true);
  EXPECT_EQ(out, "AB");
  EXPECT_EQ(base::hex_value('f'), 15);
  EXPECT_EQ(base::hex_value('F'), 15);
  EXPECT_EQ(base::hex_value('g'), -1);

  // Data URIs are read forgivingly; the canonical decoder refuses the same text.
  EXPECT_EQ(base::base64_decode_lenient("aGVs\r\nbG8=trailing"), "hello");
  EXPECT_EQ(base::base64_decode_lenient("aGVsbG8"), "hello");
  EXPECT_FALSE(base::base64_decode_lenient("aGV*"));
  EXPECT_FALSE(base::base64_decode("aGVs\r\nbG8="));
  EXPECT_EQ(base::base64_decode("aGVsbG8="), "hello");

  EXPECT_EQ(base::url::percent_decode_lenient("a%20b%zz%4"), "a b%zz%4");
  EXPECT_FALSE(base::url::percent_decode("a%zz"));
}

}  // namespace
