// The JSON layer against the exact texts of the record forms: writer layout, number and string
// forms, value descriptions, parser values, syntax messages with their positions, depth limit and
// repeated keys.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_escape.h"

namespace json = base::json;

namespace {

// Folds a parse into one string so that tables can compare it directly: "<ok>" when the text
// parses, otherwise the error's full text with its position. The parsed value is dropped, so tests
// that need it call json::parse themselves.
std::string parse_error(std::string_view text, const json::ParseOptions& opts = {}) {
  auto v = json::parse(text, opts);
  if (v) return "<ok>";
  return v.error().text();
}

TEST(JsonFloat, WriterForms) {
  struct Case {
    double x;
    const char* text;
  };
  // The rows sit on both sides of the switch between plain and exponent notation:
  // 9999999999999998.0 and 0.00001 are still plain, while 1e16 and 0.000001 take an exponent.
  // Whole numbers in plain notation keep ".0"; exponent forms do without it.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {2024.0, "2024.0"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {2.5e-10, "2.5e-10"},
      {-1e-7, "-1e-7"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::format_float(c.x), c.text) << c.text;
    // NaN and the infinities are written as null, which carries no number to read back, so only
    // finite cases take the return trip.
    if (std::isfinite(c.x)) {
      // Shortest form reads back to the same bits.
      auto v = json::parse(c.text);
      ASSERT_TRUE(v) << c.text;
      // This is what the trailing ".0" is for: "3" would read back as an Int and the value would
      // change its kind.
      ASSERT_TRUE(v->is_float()) << c.text;
      // The sign is compared on its own because -0.0 == 0.0 holds, so the comparison of values
      // below would accept a lost minus sign.
      EXPECT_EQ(std::signbit(v->as_f64()), std::signbit(c.x));
      EXPECT_EQ(v->as_f64(), c.x) << c.text;
    }
  }
}

TEST(JsonFloat, UnsignedExponentStyle) {
  using json::FloatStyle;
  // This style drops only the plus sign of the exponent; a negative exponent and plain notation
  // come out the same as in the default style.
  EXPECT_EQ(json::format_float(1e16, FloatStyle::UnsignedExponent), "1e16");
  EXPECT_EQ(json::format_float(1.5e300, FloatStyle::UnsignedExponent), "1.5e300");
  EXPECT_EQ(json::format_float(1.5e-7, FloatStyle::UnsignedExponent), "1.5e-7");
  EXPECT_EQ(json::format_float(2.5, FloatStyle::UnsignedExponent), "2.5");
  std::string out;
  json::WriterOptions o;
  // The style also has to reach numbers written through a Writer: 1e20 loses its plus sign, while
  // 1.0 in the same array keeps its plain form.
  o.floats = FloatStyle::UnsignedExponent;
  json::Writer w(out, o);
  w.begin_array();
  w.number(1e20);
  w.number(1.0);
  w.end_array();
  EXPECT_EQ(out, "[1e20,1.0]");
  EXPECT_EQ(json::parse("1e20")->as_f64(), 1e20);
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    // A std::string rather than a C string, because one case starts with a NUL byte and gives its
    // length of 3 explicitly.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\td\x1b", R"("a\"b\\c\td\u001b")"},
      {"a/b", "\"a/b\""},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json::quoted(c.in), c.out);
}

// Long strings are scanned several bytes at a time: every byte value, at every place of a word
// and next to bytes that differ from the escaped ones by one bit, is escaped as one byte at a
// time would escape it. Keys take the same escaping.
TEST(JsonWriter, EscapingInLongStrings) {
  // The plain reference encoder that the Writer is measured against. It looks at one byte at a
  // time and shares no code with the Writer, so a mistake in the word-wise scan cannot hide in
  // both.
  auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    // The bytes must be unsigned: where char is signed, 0xc3 would be negative, pass the test for
    // c < 0x20 and index the hex table out of bounds.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
        out += '\\';
        // The chain of conditions picks the letter's index, for example '\r' gives 3 and so 'r'; a
        // tab is what remains and gives 4.
        out += "bfnrt"[c == '\b' ? 0 : c == '\f' ? 1 : c == '\n' ? 2 : c == '\r' ? 3 : 4];
      } else if (c < 0x20) {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        // Since c is below 0x20 here, this digit is 0 or 1: 0x1b splits into "1" and "b".
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  // The second filler holds near misses of the escaped bytes: 0xa2 and 0xdc are the quote and the
  // backslash with the top bit set, and 0x23 and 0x5d differ from them in the lowest bit. Its 0x1f
  // is itself escaped, next to limits such as 0x20 that are not. It is not valid UTF-8, so this
  // also fixes that the writer passes such bytes through.
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwx", "\xa2\xdc\xa0\x9f\xff\x80\x21\x5d\x23\x1f\x5b\x20",
                                 "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"};
  // Runs all 256 byte values at offsets 0 to 16, which covers each place in two eight-byte
  // stretches and the start of a third.
  for (const std::string& filler : fillers)
    for (int b = 0; b < 256; ++b)
      for (std::size_t at = 0; at < 17; ++at) {
        // The filler is doubled so that text follows the inserted byte at every offset: the
        // shortest doubled filler has 24 bytes, which leaves at least 8 after offset 16.
        std::string s = filler + filler;
        s.insert(at, 1, static_cast<char>(b));
        ASSERT_EQ(json::quoted(s), one_by_one(s)) << "byte " << b << " at " << at;
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key(s);
        w.null();
        w.end_object();
        ASSERT_EQ(out, "{" + one_by_one(s) + ":null}") << "byte " << b << " at " << at;
      }
  // Keys of any length, deep in the indented layout.
  for (std::size_t n : {0u, 1u, 200u, 300u}) {
    // Zero gives an empty key, which is still written with its quotes. The same key goes in twice
    // below, and both copies are expected: the Writer keeps repeated keys as they come.
    const std::string k(n, 'k');
    std::string out;
    json::Writer w(out, json::Layout::Indented);
    w.begin_array();
    w.begin_object();
    w.key(k);
    w.integer(1);
    w.key(k);
    w.integer(2);
    w.end_object();
    w.end_array();
    EXPECT_EQ(out, "[\n  {\n    \"" + k + "\": 1,\n    \"" + k + "\": 2\n  }\n]");
  }
}

// Shared input of the two layout tests. Both expect the members in the order they are assigned
// here, so moving or adding a line changes both expected texts.
json::Value sample() {
  json::Value v = json::Value::object();
  v["id"] = "p1";
  v["authors"] = json::Array{"A", "B"};
  v["year"] = 2024;
  v["doi"] = nullptr;
  // Empty containers have their own layout, "[]" and "{}" without line breaks even when indented;
  // this member and "y" below cover one of each.
  v["empty"] = json::Array{};
  v["nested"] = json::Object{{"x", 1.5}, {"y", json::Object{}}};
  // The largest unsigned 64-bit value does not fit a signed one, so it shows that the writer keeps
  // unsigned integers apart.
  v["big"] = std::numeric_limits<std::uint64_t>::max();
  v["flag"] = true;
  return v;
}

TEST(JsonWriter, CompactLayout) {
  EXPECT_EQ(json::write(sample()), R"({"id":"p1","authors":["A","B"],"year":2024,"doi":null,"empty":[],)"
                                   R"("nested":{"x":1.5,"y":{}},"big":18446744073709551615,"flag":true})");
  EXPECT_EQ(json::write(json::Value::array()), "[]");
  EXPECT_EQ(json::write(json::Value::object()), "{}");
  EXPECT_EQ(json::write(json::Value()), "null");
}

TEST(JsonWriter, IndentedLayout) {
  EXPECT_EQ(json::write(sample(), json::Layout::Indented),
            "{\n"
            "  \"id\": \"p1\",\n"
            "  \"authors\": [\n"
            "    \"A\",\n"
            "    \"B\"\n"
            "  ],\n"
            "  \"year\": 2024,\n"
            "  \"doi\": null,\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"x\": 1.5,\n"
            "    \"y\": {}\n"
            "  },\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"flag\": true\n"
            "}");
  EXPECT_EQ(json::write(json::Value::array(), json::Layout::Indented), "[]");
  // A list of one record: its "{" on the second line, "]" alone last, no trailing line feed.
  json::Value list = json::Array{json::Object{{"id", "a"}}};
  EXPECT_EQ(json::write(list, json::Layout::Indented), "[\n  {\n    \"id\": \"a\"\n  }\n]");
}

TEST(JsonWriter, StreamingKeepsCallerOrderAndSortOption) {
  // The Writer appends to the caller's string, so what is already there must survive in front of
  // the output.
  std::string out = "prefix:";
  json::Writer w(out);
  w.begin_object();
  w.member("z", 1);
  // An optional without a value is written as null; the member is not left out.
  w.member("a", std::optional<std::string>());
  w.member("m", std::vector<std::string>{"x"});
  w.key("raw");
  // Raw text goes in as it is, in the place of a value. The Writer still counts it as one, which
  // is why a comma comes before "u".
  w.raw("[1,2]");
  w.member("u", 7u);
  w.end_object();
  EXPECT_EQ(out, R"(prefix:{"z":1,"a":null,"m":["x"],"raw":[1,2],"u":7})");
  // Each begin has had its end, so the depth is back at zero.
  EXPECT_EQ(w.depth(), 0u);

  json::Value v = json::Object{{"b", 1}, {"ab", 2}, {"a", json::Object{{"d", 1}, {"c", 2}}}};
  json::WriterOptions o;
  // Sorting applies at every level: the inner "d","c" becomes "c","d". A key that is a prefix of
  // another comes first, so "a" precedes "ab".
  o.sort_keys = true;
  EXPECT_EQ(json::write(v, o), R"({"a":{"c":2,"d":1},"ab":2,"b":1})");
  // Keys already in order, repeats included, keep their places; one step back sorts the object.
  struct Case {
    json::Value value;
    const char* sorted;
  } cases[] = {
      {json::Object{{"a", 1}, {"a", 2}, {"b", 3}}, R"({"a":1,"a":2,"b":3})"},
      {json::Object{{"b", 1}, {"a", 2}, {"a", 3}}, R"({"a":2,"a":3,"b":1})"},
      {json::Object{{"a", 1}, {"c", 2}, {"b", 3}, {"c", 4}}, R"({"a":1,"b":3,"c":2,"c":4})"},
      {json::Object{{"\xC3\xA9", 1}, {"z", 2}}, "{\"z\":2,\"\xC3\xA9\":1}"},
      {json::Object{}, "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write(c.value, o), c.sorted);
}

// Every call sequence gives the value that reads back from the text the Writer makes of it.
TEST(JsonBuilder, BuildsWhatTheWriterWrites) {
  // One generic lambda drives both the Writer and the Builder, so the two must offer the same
  // calls and receive exactly the same sequence.
  auto calls = [](auto& w) {
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.integer(-3);
    // This value is above the signed range; the Builder must store it as unsigned, which is
    // checked below through is_u64.
    w.uinteger(18446744073709551615u);
    w.number(0.5);
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_array();
    w.begin_object();
    w.key("deep");
    w.string("x\n\"y\"");
    w.end_object();
    w.end_array();
    w.end_array();
    w.key("after");
    w.begin_object();
    w.key("z");
    w.string("");
    w.key("a");
    // A whole number given as a double. The Writer puts out "2.0", so the parser reads a Float,
    // and the Builder has to keep that kind for the two values to match.
    w.number(2.0);
    w.end_object();
    w.key("last");
    w.integer(0);
    w.end_object();
  };
  std::string text;
  json::Writer writer(text);
  calls(writer);
  json::Builder builder;
  calls(builder);
  // The value is taken only after the outermost end_object, when the tree is complete.
  const json::Value built = builder.take();
  EXPECT_EQ(json::write(built), text);
  EXPECT_EQ(built, json::parse(text).value());
  EXPECT_TRUE(built.find("list")->as_array()[1].is_u64());
  EXPECT_TRUE(built.find("after")->find("a")->is_float());

  // A single scalar outside any container is already a complete value.
  json::Builder scalar;
  scalar.string("alone");
  EXPECT_EQ(json::write(scalar.take()), R"("alone")");
}

TEST(JsonDescribe, ValueDescriptions) {
  struct Case {
    json::Value v;
    const char* text;
  };
  const Case cases[] = {
      {json::Value(), "null"},
      {json::Value(true), "boolean `true`"},
      {json::Value(false), "boolean `false`"},
      {json::Value(5), "integer `5`"},
      {json::Value(-5), "integer `-5`"},
      {json::Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {json::Value(2024.0), "floating point `2024.0`"},
      {json::Value(-0.0), "floating point `-0.0`"},
      {json::Value(1e16), "floating point `1e+16`"},
      {json::Value("x"), "string \"x\""},
      {json::Value("2024"), "string \"2024\""},
      {json::Value(std::string("q\"b\\t\tr\rn\nz\0", 12)), R"(string "q\"b\\t\tr\rn\nz\0")"},
      {json::Value("\x1b\x7f"), R"(string "\u{1b}\u{7f}")"},
      {json::Value("e\xcc\x81"), R"(string "e\u{301}")"},  // combining acute
      {json::Value("a\xc2\xa0"
                   "b"),
       R"(string "a\u{a0}b")"},                               // no-break space
      {json::Value("\xe2\x80\x8b"), R"(string "\u{200b}")"},  // zero width space (Cf)
      {json::Value("caf\xc3\xa9 \xe4\xb8\xad"), "string \"caf\xc3\xa9 \xe4\xb8\xad\""},
      {json::Value("it's"), "string \"it's\""},
      {json::Value::array(), "sequence"},
      {json::Value::object(), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::describe(c.v), c.text);
  EXPECT_EQ(json::invalid_type_of(json::Value(), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(json::invalid_length(0, "struct T with 3 elements"), "invalid length 0, expected struct T with 3 elements");
}

TEST(JsonParse, NumberKinds) {
  struct Case {
    const char* text;
    json::Kind kind;
  };
  // Whole numbers take the first kind that holds them: Int up to 9223372036854775807, UInt up to
  // 18446744073709551615, then Float. A fraction or an exponent makes a Float even if the value is
  // whole, and so does "-0", since an integer cannot keep its sign.
  const Case cases[] = {
      {"5", json::Kind::Int},
      {"-5", json::Kind::Int},
      {"0", json::Kind::Int},
      {"-0", json::Kind::Float},
      {"2024.0", json::Kind::Float},
      {"2.024e3", json::Kind::Float},
      {"1E+2", json::Kind::Float},
      {"9223372036854775807", json::Kind::Int},
      {"-9223372036854775808", json::Kind::Int},
      {"9223372036854775808", json::Kind::UInt},
      {"18446744073709551615", json::Kind::UInt},
      {"18446744073709551616", json::Kind::Float},
      {"-9223372036854775809", json::Kind::Float},
      {"1e-400", json::Kind::Float},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(json::parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  // The expected double is exact: this number is 2 to the power 64, so the fall back to Float
  // loses nothing here.
  EXPECT_EQ(json::parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(json::parse("-0")->as_f64()));
  // Underflow is accepted and rounds to zero, whereas overflow such as 1e400 is a "number out of
  // range" error in the table of syntax messages.
  EXPECT_EQ(json::parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(json::parse("0.1")->as_f64(), 0.1);
}

TEST(JsonParse, StringsAndEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

TEST(JsonParse, SyntaxMessagesAndPositions) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Lines and columns start at 1, and an unexpected byte is reported at its own column: in "[1 2]"
  // the 2 is byte 4. When the input ends too early, the column is that of the last byte read,
  // hence 0 for an empty text. A line feed starts a new line, while a carriage return is just
  // another byte.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"nulls", "trailing characters at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"02024", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"[\r\n1,\r\n x]", "expected value at line 3 column 2"},
      // Columns count bytes: the two-byte letter moves the error one column further.
      {"[\"\xc3\xa9\", x]", "expected value at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonParse, DepthLimitWithoutStackOverflow) {
  // None of the brackets is closed, so a limit error rather than an EOF message shows that the
  // parser stops at the 128th bracket and does not read on.
  const std::string deep_arrays(100000, '[');
  EXPECT_EQ(parse_error(deep_arrays), "recursion limit exceeded at line 1 column 128");
  // 127 levels pass, the 128th is refused.
  EXPECT_EQ(parse_error(std::string(127, '[') + std::string(127, ']')), "<ok>");
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  // Only the first 24 characters are compared, which is the message without its position.
  EXPECT_EQ(parse_error(deep_objects).substr(0, 24), "recursion limit exceeded");

  json::ParseOptions opts;
  // The limit is the number of nested levels allowed: three brackets pass, and the fourth is
  // refused at its own column.
  opts.max_depth = 3;
  EXPECT_EQ(parse_error("[[[]]]", opts), "<ok>");
  EXPECT_EQ(parse_error("[[[[]]]]", opts), "recursion limit exceeded at line 1 column 4");
  // The limit can be raised far above the default, and 10000 levels must then parse and later be
  // dropped again. The size is 1 because the outermost array holds just the next one.
  opts.max_depth = 20000;
  std::string nested = std::string(10000, '[') + std::string(10000, ']');
  auto v = json::parse(nested, opts);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 1u);
}

// Dropping a value nested far deeper than the call stack could follow, built without the parser
// (arrays and objects in turn, each level with a sibling), and replacing one in place.
TEST(JsonValue, DeepValuesAreDroppedWithoutStackOverflow) {
  // The first round drops the tree at the end of the scope, the second by assigning over it, so
  // both ways of releasing it are covered.
  for (int round = 0; round < 2; ++round) {
    json::Value root = json::Value::array();
    // Points at the innermost container. It stays valid because each sibling is added before the
    // child, and a container gets no further elements once the walk has moved into its child.
    json::Value* at = &root;
    for (int i = 0; i < 300000; ++i) {
      // Even steps find an array and put an object into it; odd steps find an object and put an
      // array into it. The root must therefore be an array.
      if (i % 2 == 0) {
        at->push_back("sibling");
        at = &at->push_back(json::Value::object());
      } else {
        at->as_object().append("s", 1);
        at = &at->as_object().append("k", json::Value::array());
      }
    }
    if (round == 0) {
      // The outermost array has its sibling string and the one nested object.
      EXPECT_EQ(root.size(), 2u);
    } else {
      root = json::Value("replaced");
      EXPECT_EQ(json::write(root), R"("replaced")");
    }
  }
}

TEST(JsonParse, DuplicateKeyPolicies) {
  const char* text = R"({"a":1,"b":2,"a":3})";
  json::ParseOptions opts;
  // The default policy keeps the last value but leaves it in the place of the first, so "a" still
  // comes before "b".
  auto last = json::parse(text, opts);
  ASSERT_TRUE(last);
  EXPECT_EQ(json::write(*last), R"({"a":3,"b":2})");

  opts.duplicates = json::DuplicateKeys::KeepFirst;
  EXPECT_EQ(json::write(*json::parse(text, opts)), R"({"a":1,"b":2})");

  opts.duplicates = json::DuplicateKeys::KeepAll;
  EXPECT_EQ(json::write(*json::parse(text, opts)), R"({"a":1,"b":2,"a":3})");

  opts.duplicates = json::DuplicateKeys::Reject;
  // The error is raised once the repeated key has been read: column 16 is its closing quote.
  EXPECT_EQ(parse_error(text, opts), "duplicate key `a` at line 1 column 16");

  // Large objects switch to a hash index; repeats must still be found.
  std::string big = "{";
  // Members k0 to k99 in order, followed by a second k7, so the text has 101 members and 100
  // distinct keys.
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":-1}";
  opts.duplicates = json::DuplicateKeys::KeepLast;
  auto b = json::parse(big, opts);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 100u);
  EXPECT_EQ(b->find("k7")->as_i64(), -1);
  // The new value took over the old member's slot at index 7; it was not moved to the end.
  EXPECT_EQ(b->as_object().members()[7].key, "k7");
  opts.duplicates = json::DuplicateKeys::Reject;
  // Compares just enough to see which key is named; the position depends on the length of the
  // generated text.
  EXPECT_EQ(parse_error(big, opts).substr(0, 20), "duplicate key `k7` a");
}

TEST(JsonParse, RoundTripsThroughBothLayouts) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,null,true,false,"x\u001b\"y"],"b":{},"c":[],"d":18446744073709551615})",
      R"([[],[[]],{"":{"":[0.0,-0.0,1e+16,1.5e-7]}}])",
      R"("caf\u00e9 \ud83d\ude00")",
  };
  for (const char* t : texts) {
    auto v = json::parse(t);
    ASSERT_TRUE(v) << t;
    auto again = json::parse(json::write(*v, json::Layout::Indented));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
    // The written texts are compared as well, because they show details such as the sign of -0.0,
    // which == on doubles ignores.
    EXPECT_EQ(json::write(*again), json::write(*v));
  }
  // The first text is already in the writer's compact form, so it has to come back byte for byte.
  EXPECT_EQ(json::write(*json::parse(texts[0])),
            R"({"a":[1,-2,3.5,null,true,false,"x\u001b\"y"],"b":{},"c":[],"d":18446744073709551615})");
}

TEST(JsonParse, PositionsOfValues) {
  const std::string text = "{\"a\": [1, \"x\"],\n \"b\": {\"c\": null}, \"a\": [true]}";
  json::ValuePositions pos;
  // The positions form a tree parallel to the value: child i of a node belongs to element or
  // member i, and each offset is the byte where that value starts, not its key.
  auto v = json::parse(text, {}, &pos);
  ASSERT_TRUE(v);
  EXPECT_EQ(pos.offset, 0u);
  ASSERT_EQ(pos.children.size(), 2u);  // the repeated "a" replaced the first in its place
  EXPECT_EQ(text.substr(pos.children[0].offset, 6), "[true]");
  // The children were replaced along with the value: the first array had two elements, this one
  // has one.
  ASSERT_EQ(pos.children[0].children.size(), 1u);
  EXPECT_EQ(text[pos.children[0].children[0].offset], 't');
  // Child 1 is the value of "b", and its first child is the null under "c".
  const auto& c = pos.children[1].children[0];
  // The null starts at offset 28 and the second line at offset 16, so the column is the number of
  // bytes before the value on its line, 28 - 16 = 12.
  EXPECT_EQ(json::locate(text, "invalid type: null, expected a string", c.offset).text(),
            "invalid type: null, expected a string at line 2 column 12");
}

TEST(JsonValue, ObjectOrderLookupAndSortedView) {
  json::Object o;
  o.set("b", 1);
  o.set("ab", 2);
  o.set("a", 3);
  o.set("b", 4);  // replaces in place
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].key, "b");
  EXPECT_EQ(o.find("b")->as_i64(), 4);
  EXPECT_EQ(o.find("zz"), nullptr);
  std::vector<std::string> sorted;
  // The sorted view hands out pointers to the object's own members, so it is used here while the
  // object is unchanged.
  for (const json::Member* m : o.sorted_members()) sorted.push_back(m->key);
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "ab", "b"}));
  // Byte order: non-ASCII keys sort after ASCII ones.
  json::Object u{{"\xc3\xa9", 1}, {"z", 2}};
  EXPECT_EQ(u.sorted_members()[0]->key, "z");
  // The result is the number of members removed.
  EXPECT_EQ(o.erase("ab"), 1u);
  EXPECT_FALSE(o.contains("ab"));

  json::Value v(o);
  // The to_ conversions answer nullopt when the value is not a number or does not fit, as with -1
  // for unsigned. The as_ accessors demand the exact type and throw std::logic_error otherwise.
  EXPECT_EQ(v.to_i64(), std::nullopt);
  EXPECT_EQ(json::Value(7u).to_i64(), 7);
  EXPECT_EQ(json::Value(-1).to_u64(), std::nullopt);
  EXPECT_EQ(json::Value(3).to_f64(), 3.0);
  EXPECT_THROW(json::Value(1).as_string(), std::logic_error);
}

}  // namespace

TEST(JsonEscapeScan, FindsTheFirstByteToEscapeAtEveryPlace) {
  // Every length up to a few words, each byte that is escaped at each place, with letters and
  // UTF-8 around it: the scan stops exactly there, and a text with none of them runs to its end.
  const std::string specials = std::string("\"\\\x01\x1f\n", 5) + std::string(1, '\0');
  // Size 0 is included: on an empty range the scan must return the end at once without reading a
  // byte.
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string s;
    // Every third byte is 0xc3, which is negative as a signed char; a scan that compared signed
    // values with 0x20 would wrongly stop there.
    for (std::size_t i = 0; i < size; ++i) s += i % 3 == 0 ? '\xc3' : static_cast<char>('a' + i % 26);
    EXPECT_EQ(json::find_escape(s.data(), s.data() + size), s.data() + size) << size;
    for (std::size_t at = 0; at < size; ++at)
      for (const char c : specials) {
        std::string t = s;
        t[at] = c;
        // A second byte to escape at the very end makes sure that the first match is returned. It
        // is skipped when the tested byte is itself the last, so as not to overwrite it.
        if (at + 1 < size) t[size - 1] = '"';
        EXPECT_EQ(json::find_escape(t.data(), t.data() + size) - t.data(), static_cast<std::ptrdiff_t>(at))
            << "size " << size << ", byte " << int(c) << " at " << at;
      }
  }
}

// A long text with bytes to escape goes down in slices: escapes on both sides of a slice's end,
// at the first and the last byte, each written once and in place.
TEST(JsonWriter, EscapingAcrossSlicesOfALongText) {
  std::string s(10000, 'x'), want = "\"";
  // The pairs 4095/4096 and 8191/8192 lie on either side of multiples of 4096. Even places get a
  // line feed and odd ones a quote, so the neighbours differ and a swapped, lost or doubled escape
  // shows.
  for (std::size_t at : {0u, 4095u, 4096u, 8191u, 8192u, 9999u}) s[at] = at % 2 == 0 ? '\n' : '"';
  for (char c : s) want += c == '\n' ? "\\n" : c == '"' ? "\\\"" : std::string(1, c);
  want += '"';
  EXPECT_EQ(json::quoted(s), want);
  std::string out = "[";
  json::Writer w(out, json::Layout::Indented);
  // The "[" is plain text the Writer knows nothing about, so the string counts as a top-level
  // value and gets no line break or indent.
  w.string(s);
  EXPECT_EQ(out, "[" + want);
}
