// The small routines every later reader shares: styled fragments, list markers, link targets.
#include <gtest/gtest.h>

#include <random>

#include "vellith/backend/href.h"
#include "vellith/backend/list_numbers.h"
#include "vellith/backend/styled_text.h"

using namespace vellith;

// Each test calls its routine directly on literal inputs and compares the result with a
// written-out expectation, so no document is parsed here. The list number and link target tables
// report the failing input and carry on with the next row. The link tests build on each other: one
// table fixes what normalize_href returns, then href_kept is held to the same keep-or-refuse
// answer over a second table and 20000 random strings. The last test checks the number and bracket
// helpers on their own.
TEST(StyledTextFragment, PlainOrFormatted) {
  StyledSpan plain{"span text"};
  StyledSpan sup{"2"};
  // Each of these two spans differs from a plain one in a single field, so the loop below shows
  // that a script value or the formula flag alone is enough for a StyledParagraph.
  sup.script = 2;
  StyledSpan formula{"x"};
  formula.formula = true;

  // A fragment of another node kind yields "?", so it fails as a text mismatch and not as a null
  // dereference.
  auto text_of = [](const DocNode& n) { return n.get<node::Paragraph>() ? n.get<node::Paragraph>()->text : "?"; };
  EXPECT_EQ(text_of(styled_text_fragment("x", {}, true)), "x");
  EXPECT_EQ(text_of(styled_text_fragment("caller", {plain}, true)), "caller");  // never the span's own text

  for (const auto& one : {sup, formula}) {
    DocNode n = styled_text_fragment("t", {one}, true);
    ASSERT_TRUE(n.get<node::StyledParagraph>());
    // The flag passed in is true, yet inline_group comes back false: a lone span forms no group,
    // whatever the caller asks.
    EXPECT_FALSE(n.get<node::StyledParagraph>()->inline_group);
  }
  // One plain span gave a Paragraph above, but two plain spans give a StyledParagraph, and only
  // then does the flag pass through unchanged.
  for (bool flag : {true, false}) {
    DocNode n = styled_text_fragment("ab", {StyledSpan{"a"}, StyledSpan{"b"}}, flag);
    const auto* f = n.get<node::StyledParagraph>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->inline_group, flag);
    EXPECT_EQ(f->text, "ab");
    EXPECT_EQ(f->pieces.size(), 2u);
  }
}

TEST(ListNumbers, EveryFormat) {
  // Counts a format cannot express fall back to decimal digits: 0 and -3 under upperRoman, 21
  // under decimalEnclosedCircle, 13 under ideographZodiac. Format names match by exact case, since
  // 3 under "UpperRoman" is expected as "3" and not "III".
  struct Case {
    // Letter markers repeat one letter and do not count in base 26. The letter is (n-1) % 26 and
    // the length (n-1) / 26 + 1, so 27 gives "aa", 52 gives "zz" and 53 gives "aaa".
    int64_t n;
    std::optional<std::string_view> f;
    // The counting rows fix where a leading one is written. Under chineseCountingThousand 13
    // starts with the sign for ten, but the ten inside 100001 has a one before it, and
    // chineseLegalSimplified writes that one even for a bare 10.
    std::string want;
  } cases[] = {
      {7, std::nullopt, "7"},
      {-3, "decimal", "-3"},
      {1994, "upperRoman", "MCMXCIV"},
      {4, "lowerRoman", "iv"},
      {4000, "upperRoman", "MMMM"},
      {0, "upperRoman", "0"},
      {-3, "upperRoman", "-3"},
      {27, "lowerLetter", "aa"},
      {52, "lowerLetter", "zz"},
      {53, "lowerLetter", "aaa"},
      {28, "upperLetter", "BB"},
      {0, "lowerLetter", "0"},
      {5, "decimalZero", "05"},
      {0, "decimalZero", "00"},
      {123, "decimalZero", "123"},
      {-5, "decimalZero", "-5"},
      {20, "decimalEnclosedCircle", "\u2473"},
      {21, "decimalEnclosedCircle", "21"},
      {13, "ideographZodiac", "13"},
      {12, "ideographZodiac", "\u4EA5"},
      {0, "ideographTraditional", "0"},
      {10, "ideographTraditional", "\u7678"},
      {12, "decimalFullWidth", "\uFF11\uFF12"},
      {-4, "decimalFullWidth", "-4"},
      {100, "chineseCounting", "\u4E00\u25CB\u25CB"},
      {0, "chineseCounting", "\u25CB"},
      {15, "chineseCounting", "\u5341\u4E94"},
      {99, "chineseCounting", "\u4E5D\u5341\u4E5D"},
      {100, "ideographDigital", "\u4E00\u3007\u3007"},
      {2024, "ideographDigital", "\u4E8C\u3007\u4E8C\u56DB"},
      {101, "chineseCountingThousand", "\u4E00\u767E\u3007\u4E00"},
      {2024, "chineseCountingThousand", "\u4E8C\u5343\u3007\u4E8C\u5341\u56DB"},
      {10000, "chineseCountingThousand", "\u4E00\u4E07"},
      {100001, "chineseCountingThousand", "\u4E00\u5341\u4E07\u3007\u4E00"},
      {13, "chineseCountingThousand", "\u5341\u4E09"},
      {10010, "chineseLegalSimplified", "\u58F9\u842C\u96F6\u58F9\u62FE"},
      {10, "chineseLegalSimplified", "\u58F9\u62FE"},
      {1111, "japaneseCounting", "\u5343\u767E\u5341\u4E00"},
      {11000, "japaneseCounting", "\u4E00\u4E07\u4E00\u5343"},
      {999999, "japaneseCounting", "\u4E5D\u5341\u4E5D\u4E07\u4E5D\u5343\u4E5D\u767E\u4E5D\u5341\u4E5D"},
      {1000000, "japaneseCounting", ""},
      {1000000, "chineseCountingThousand", ""},
      {1000000, "chineseLegalSimplified", ""},
      {3, "bullet", "3"},
      {3, "none", "3"},
      {3, "ordinal", "3"},
      {3, "Decimal", "3"},
      {3, "UpperRoman", "3"},
  };
  // The absent format prints as a dash, as an empty optional has no text to stream.
  for (const auto& c : cases) EXPECT_EQ(format_list_number(c.n, c.f), c.want) << c.n << " " << c.f.value_or("-");
}

TEST(ListNumbers, RepeatedMarkersStayBounded) {
  // Thousands are written as repeated M signs (4000 is "MMMM" above), so the length grows with the
  // number and needs a ceiling. The ceiling itself is still written in numerals; one more gives
  // digits.
  EXPECT_EQ(format_list_number(kMaxRomanCounter, "upperRoman").substr(0, 3), "MMM");
  EXPECT_EQ(format_list_number(kMaxRomanCounter + 1, "upperRoman"), std::to_string(kMaxRomanCounter + 1));
  EXPECT_EQ(format_list_number(INT64_MAX, "lowerRoman"), std::to_string(INT64_MAX));
  // A hundred z's means the last counter written in letters is 26 * 100 = 2600.
  EXPECT_EQ(format_list_number(kMaxLetterCounter, "lowerLetter"), std::string(100, 'z'));
  EXPECT_EQ(format_list_number(INT64_MAX, "upperLetter"), std::to_string(INT64_MAX));
}

TEST(NormalizeHref, AbsoluteAndRelativeTargets) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> want;
  } cases[] = {
      {"  FTP://Host.Example:8080  ", "ftp://host.example:8080/"},
      {"FTP://Host.Example", "ftp://host.example/"},
      {"ftp://Host.Example?q=A", "ftp://host.example/?q=A"},
      {"ftp://host.example/Path#Top", "ftp://host.example/Path#Top"},
      {"http://User:PW@Host/", "http://user:pw@host/"},
      {"ftp://[::1]:80/a", "ftp://[::1]:80/a"},
      {"ftp://[::1]x/", std::nullopt},
      {"ftp://[zz]/", std::nullopt},
      {"ftp://[vF.x]/", std::nullopt},
      {"//[vF.x]/", "//[vF.x]/"},
      {"ftp://0x7f.1/", "ftp://0x7f.1/"},
      {"http://127.1/", "http://127.1/"},
      {"ftp://1.256.0.0/", std::nullopt},
      {"ftp://1.2.3.4.5/", std::nullopt},
      {"ftp://host.123/", std::nullopt},
      {"ftp://host.example:99999/", std::nullopt},
      {"ftp://host.example:/", "ftp://host.example:/"},
      {"ftp://ho st/", std::nullopt},
      {"http://B\xC3\xBC"
       "cher.Example/",
       "http://b\xC3\xBC"
       "cher.example/"},
      {"file:///tmp/x", std::nullopt},
      {"URN:X:Abc", "urn:X:Abc"},
      {"urn:", std::nullopt},
      {"a:b", "a:b"},
      {"C:\\docs\\a.doc", "C:\\docs\\a.doc"},
      {"//[::1", std::nullopt},
      {"//host/x", "//host/x"},
      {":x", ":x"},
      {"#top", "#top"},
      {"Pictures/a.png", "Pictures/a.png"},
      {"x", "x"},
      {"   ", std::nullopt},
      // White space at one end only, ASCII or not, goes as well.
      {"http://A.example/x  ", "http://a.example/x"},
      {"\tx", "x"},
      {"x\xC2\xA0", "x"},
      // ASCII a host may not hold, a control byte among them.
      {"ftp://h|x/", std::nullopt},
      {"ftp://h\x7F/", std::nullopt},
      {"ftp://h^/", std::nullopt},
      {std::nullopt, std::nullopt},
      // Targets that would run code or carry their own content are refused.
      {"javascript:alert(1)", std::nullopt},
      {" JavaScript:alert(1)", std::nullopt},
      {"vbscript:msgbox", std::nullopt},
      {"data:text/html,<b>x</b>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_href(c.in), c.want) << c.in.value_or("(none)");
}

// The check without a built target must agree with the full form on every input: a link it keeps
// the full form refuses, or the other way round, would change which runs carry a link.
TEST(NormalizeHref, KeptCheckAgreesWithFullForm) {
  // No verdicts are listed, so a change that shifts both functions alike passes here and has to be
  // caught by the table above. One literal is cut after \xBC because a hex escape would swallow
  // the "c" that follows.
  const std::string_view table[] = {
      "",
      " ",
      "x",
      ":",
      "a:",
      "a:b",
      ":x",
      "#top",
      "/",
      "//",
      "///",
      "//host/x",
      "//[::1",
      "//[::1]/",
      "//[vF.x]/",
      "//[zz]",
      "ftp://",
      "ftp:///x",
      "ftp://h",
      "FTP://Host.Example:8080",
      "ftp://[::1]:80/a",
      "ftp://[::1]x/",
      "ftp://[zz]/",
      "ftp://[vF.x]/",
      "ftp://[::1]:",
      "ftp://[::1%eth0]/",
      "ftp://0x7f.1/",
      "http://127.1/",
      "http://0/",
      "http://4294967295/",
      "http://4294967296/",
      "ftp://1.256.0.0/",
      "ftp://1.2.3.4.5/",
      "ftp://1.2.3.4./",
      "ftp://./",
      "ftp://../",
      "ftp://host.123/",
      "ftp://host.0x/",
      "ftp://08/",
      "ftp://0+/",
      "ftp://host.example:99999/",
      "ftp://host.example:65535/",
      "ftp://host.example:/",
      "ftp://ho st/",
      "ftp://h@/",
      "ftp://@h/",
      "ftp://a@b@c/",
      "ftp://h:1:2/",
      "ftp://h\x01/",
      "http://B\xC3\xBC"
      "cher.Example/",
      "http://\xFF/",
      "file:///tmp/x",
      "URN:X:Abc",
      "C:\\docs\\a.doc",
      "1a:b",
      "a+b-c.d:e",
      "a_b:c",
      "javascript:alert(1)",
      " JavaScript:x",
      "JAVASCRIPT:",
      "javascripts:x",
      "vbscript:msgbox",
      "VBScript:x",
      "data:,x",
      "Data:text/html,<b>",
      "dat:x",
      "\xC2\xA0http://h/\xC2\xA0",
      "\t//h\n",
  };
  for (std::string_view h : table) EXPECT_EQ(href_kept(h), normalize_href(h).has_value()) << h;
  // Random targets over the characters every branch turns on.
  const std::string_view pieces[] = {"a",          "Z",    "0",    "1",        "9",    "x",  "v",   "F",   ":",
                                     "/",          "//",   "?",    "#",        "@",    "[",  "]",   ".",   "+",
                                     "-",          "%",    " ",    "\\",       "::1",  "0x", "255", "256", "65536",
                                     "javascript", "Data", "http", "\xC3\xBC", "\x80", "\t"};
  // The seed is fixed and the engine's numbers are used directly, so each run tests the same
  // strings.
  std::mt19937 rng(33);
  for (int i = 0; i < 20000; ++i) {
    std::string h;
    const int n = static_cast<int>(rng() % 10);
    // Whole tokens make structured targets likely: "http", ":", "//", "[", "::1" and "]" give a
    // bracketed host in six picks.
    for (int k = 0; k < n; ++k) h += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(href_kept(h), normalize_href(h).has_value()) << h;
  }
}

TEST(NormalizeHref, Ipv4PartsAndBrackets) {
  EXPECT_EQ(parse_ipv4_number("0x"), 0u);
  // After the 0x prefix a plus sign is tolerated, so this reads as hex 1f, 31.
  EXPECT_EQ(parse_ipv4_number("0x+1f"), 31u);
  EXPECT_EQ(parse_ipv4_number("017"), 15u);
  // A leading zero means octal, so 017 is 8 + 7 = 15, and 08 is refused, not read as decimal 8.
  EXPECT_FALSE(parse_ipv4_number("08"));
  EXPECT_FALSE(parse_ipv4_number("0+"));
  EXPECT_FALSE(parse_ipv4_number("0-"));
  EXPECT_FALSE(parse_ipv4_number(""));
  // A number too large gives no value; it must not wrap round to a small one that looks valid.
  EXPECT_FALSE(parse_ipv4_number("99999999999999999999999"));
  EXPECT_TRUE(authority_bracket_check("user@[::1]:8"));
  EXPECT_FALSE(authority_bracket_check("[::1"));
  // Only user info ended by "@" may stand before the bracket; here "x" touches it directly.
  EXPECT_FALSE(authority_bracket_check("x[::1]"));
  EXPECT_FALSE(authority_bracket_check("[fe80::1%eth0]"));
}
