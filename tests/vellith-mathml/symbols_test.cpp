// The symbol table, decimal digits and the integer readers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support.h"

namespace {
using namespace vellith::mathml;

// Values are the code point in hexadecimal, padded to five digits, so "-" maps to 02212 (the minus
// sign) and not to the ASCII hyphen. Several keys may share one value, as \to and \rightarrow do.
// The \varepsilon and \epsilon pair is easy to swap: the bold braced forms give 1D6C6 and 1D6DC,
// but \mbfepsilon and \mbfvarepsilon give them the other way round.
TEST(SymbolTable, Lookups) {
  struct Case {
    std::string_view key, value;
  } cases[] = {
      {"-", "02212"},
      {"+", "0002B"},
      {"a", "00061"},
      {"|", "0007C"},
      {"\\mathbb{R}", "0211D"},
      {"\\mathbb{A}", "1D538"},
      {"\\mathcal{L}", "02112"},
      {"\\mathfrak{C}", "0212D"},
      {"\\mathbf{0}", "1D7CE"},
      {"\\mathrm{\\mu}", "000B5"},
      {"\\mathbf{\\varepsilon}", "1D6C6"},
      {"\\mathbf{\\epsilon}", "1D6DC"},
      {"\\mathit{\\alpha}", "1D6FC"},
      {"\\mathit{\\partial}", "1D715"},
      {"\\mathsf{E}", "022FF"},
      {"\\mathds{1}", "1D7D9"},
      {"\\mathring{\\mathrm{A}}", "0212B"},
      {"\\hspace{0pt}", "0200B"},
      {"\\APLvert{\\Circle}", "0233D"},
      {"\\mbfA", "1D400"},
      {"\\BbbR", "0211D"},
      {"\\msanszero", "1D7E2"},
      {"\\mitalpha", "1D6FC"},
      {"\\mbfAlpha", "1D6A8"},
      {"\\mbfnabla", "1D6C1"},
      {"\\mbfpartial", "1D6DB"},
      {"\\mitAlpha", "1D6E2"},
      {"\\mbfitsansalpha", "1D7AA"},
      {"\\mbfepsilon", "1D6C6"},
      {"\\mbfvarepsilon", "1D6DC"},
      {"\\mbfphi", "1D6DF"},
      {"\\mbfvarphi", "1D6D7"},
      {"\\mbfDigamma", "1D7CA"},
      {"\\mscrB", "0212C"},
      {"\\alpha", "003B1"},
      {"\\varepsilon", "003B5"},
      {"\\epsilon", "003F5"},
      {"\\varphi", "003C6"},
      {"\\phi", "003D5"},
      {"\\Delta", "00394"},
      {"\\infty", "0221E"},
      {"\\to", "02192"},
      {"\\rightarrow", "02192"},
      {"\\le", "02264"},
      {"\\neq", "02260"},
      {"\\times", "000D7"},
      {"\\cdot", "000B7"},
      {"\\cdots", "022EF"},
      {"\\dots", "02026"},
      {"\\emptyset", "02205"},
      {"\\langle", "027E8"},
      {"\\lvert", "0007C"},
      {"\\|", "02016"},
      {"\\{", "0007B"},
      {"\\}", "0007D"},
      {"\\setminus", "029F5"},
      {"\\colon", "0003A"},
      {"\\:", "0205F"},
      {"\\_", "0005F"},
      {"\\S", "000A7"},
      {"\\prime", "02032"},
      {"\\qprime", "02057"},
      {"\\imath", "00131"},
      {"\\mathring", "0030A"},
  };
  for (const Case& c : cases) {
    auto v = lookup_symbol(c.key);
    // Stops the test here, since the next line reads the value.
    ASSERT_TRUE(v.has_value()) << c.key;
    EXPECT_EQ(*v, c.value) << c.key;
  }
}

// Every row of the generated table is found with its own value, whichever byte its key starts
// with and however many keys share that start.
TEST(SymbolTable, EveryRowIsFound) {
  std::ifstream in(std::string(ZELTO_SOURCE_DIR) + "/vellith-core/mathml/symbol_table.inc");
  ASSERT_TRUE(in) << "symbol_table.inc";
  std::size_t rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"")) continue;
    // {"KEY", "VALUE"}, with backslashes and quotes escaped in KEY.
    std::string key;
    // Starts after the two characters {" that the line is known to begin with.
    std::size_t i = 2;
    for (; i < line.size() && line[i] != '"'; ++i) {
      // Drops the escaping backslash and keeps the character after it, so \\alpha in the file
      // becomes the key \alpha, and an escaped quote does not end the key.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      key += line[i];
    }
    // i stands on the key's closing quote here, so the next two quotes enclose the value.
    const std::size_t open = line.find('"', i + 1);
    const std::size_t close = line.find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << line;
    const std::string value = line.substr(open + 1, close - open - 1);
    const auto found = lookup_symbol(key);
    ASSERT_TRUE(found.has_value()) << key;
    EXPECT_EQ(*found, value) << key;
    ++rows;
  }
  // Without this the test would pass with nothing checked if no line matched the row format.
  EXPECT_GT(rows, 0u);
}

// Near misses must not fall back to a similar key: a longer name (\alphax), a space before the
// brace, other letter case (\ALPHA), a lone backslash. The bytes \xff and \x01 check that unusual
// first bytes, alone or after a backslash, are looked up without a match.
TEST(SymbolTable, MissesAreExact) {
  for (std::string_view key :
       {"", "\\lim", "\\sin", "\\alphax", "\\mathit{h}", "\\mathbb {R}", "\\mathbb R", "\\mfrakI", "\\mitBbbh",
        "\\Alpha", "\\ALPHA", " +", "{", "\\", "\\\xff", "\xff", "\x01", "\\\x01"})
    EXPECT_FALSE(lookup_symbol(key).has_value()) << key;
}

// The sorted name lists: found exactly, whatever their first bytes, with or without an empty name.
TEST(SortedNames, FindsExactlyTheListedNames) {
  // The names stand here out of order, so lookups must not depend on the caller having sorted
  // them. Both sets are constexpr and are therefore built at compile time.
  static constexpr std::string_view kNames[] = {"\\frac", "|", "\\a", "\xce\xb1", "\\", "zz"};
  static constexpr SortedNames kSet(kNames);
  for (std::string_view n : kNames) EXPECT_TRUE(kSet.contains(n)) << n;
  // Prefixes and extensions of listed names, and "\xce", which is only the first byte of the
  // listed two-byte letter.
  for (std::string_view n : {"", "\\fra", "\\fracs", "||", "z", "zzz", "\xce", "\xce\xb2", "a", "\\b"})
    EXPECT_FALSE(kSet.contains(n)) << n;
  // An empty name has no first byte to look up by, yet it must be found when it is listed; the set
  // above, which lacks it, must refuse it.
  static constexpr std::string_view kWithEmpty[] = {"", "x"};
  static constexpr SortedNames kEmptySet(kWithEmpty);
  EXPECT_TRUE(kEmptySet.contains(""));
  EXPECT_TRUE(kEmptySet.contains("x"));
  EXPECT_FALSE(kEmptySet.contains("y"));
}

TEST(DecimalDigits, Classes) {
  EXPECT_TRUE(is_decimal_digit(U'7'));
  EXPECT_TRUE(is_decimal_digit(0x0664));
  EXPECT_TRUE(is_decimal_digit(0x1D7D8));
  EXPECT_TRUE(is_decimal_digit(0x1FBF9));
  EXPECT_FALSE(is_decimal_digit(0x11F50));  // a digit only of later Unicode versions
  EXPECT_FALSE(is_decimal_digit(0x1E4F0));
  EXPECT_FALSE(is_decimal_digit(0x00B2));  // superscript two is not a decimal digit
  EXPECT_FALSE(is_decimal_digit(U'a'));
  // The mathematical digits run from 1D7CE to 1D7FF as five sets of ten, so the value is the
  // offset modulo ten: 1D7D8 is at offset 10 and gives 0, 1D7FF is at offset 49 and gives 9.
  EXPECT_EQ(digit_value(0x1D7D8), 0u);
  EXPECT_EQ(digit_value(0x1D7CF), 1u);
  EXPECT_EQ(digit_value(0x1D7FF), 9u);
  EXPECT_EQ(digit_value(0x0669), 9u);
}

// parse_int accepts surrounding whitespace, U+3000 included, one sign, and decimal digits of other
// scripts.
TEST(DecimalDigits, ParseInt) {
  struct Ok {
    std::string_view text;
    std::int64_t value;
  } ok[] = {{" 42 ", 42},
            {"\t42\u3000", 42},
            {"+7", 7},
            {"-3", -3},
            {"\u0664\u0662", 42},
            {"9223372036854775807", INT64_MAX},
            {"-9223372036854775807", -INT64_MAX}};
  for (const Ok& c : ok) {
    auto v = parse_int(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // The accepted range is symmetric: -9223372036854775808 would fit an int64 but is refused, and
  // the lowest accepted value is -INT64_MAX. Underscores, inner spaces and a second sign fail too,
  // all with the same "int()" text.
  for (std::string_view bad :
       {"", " ", "-", "+-1", "1_000", "1 000", "1.5", "x", "9223372036854775808", "-9223372036854775808", "--1"}) {
    auto v = parse_int(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error().text(), "int()") << bad;
  }
}

// Stricter and looser than parse_int: signs and spaces fail, but an empty text counts as 0. The
// twenty-digit number checks that overflow is an error and does not wrap.
TEST(DecimalDigits, ParseDigits) {
  EXPECT_EQ(parse_digits("").value(), 0);
  EXPECT_EQ(parse_digits("\u0664\u0662").value(), 42);
  EXPECT_EQ(parse_digits("007").value(), 7);
  for (std::string_view bad : {" 1", "-1", "+1", "1a", "99999999999999999999"})
    EXPECT_FALSE(parse_digits(bad).has_value()) << bad;
}

}  // namespace
