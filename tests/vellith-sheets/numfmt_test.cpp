// Cell texts: the number-format engine, date systems, default texts and style formats.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vellith/backend/sheets/numfmt.h"

namespace vellith::sheets {
namespace {

// Semicolons split this into sections for positive, negative, zero and text values. In the
// expected texts the fill after the dollar sign comes down to one space and the outer padding is
// gone, as in "$ 1,234.50".
const char* kAcct = R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))";
// The same pieces without semicolons, so the whole code is one section. The styles test expects
// exactly this text for built-in code 44.
const char* kAcct55 = R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))";

FvDateTime dt(int64_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t us = 0) {
  return FvDateTime{y, mo, d, h, mi, s, us};
}
FvDuration secs(double s) { return FvDuration{static_cast<int64_t>(s * 1'000'000)}; }

struct EngineCase {
  FormatValue value;
  std::string code;
  std::optional<std::string> text;  // none: the engine declines
};

TEST(NumberFormat, EngineCases) {
  // With 0%;;0% a negative number meets an empty section, which gives empty text and not a
  // refusal. The code mm means minutes after an hour and months in a date. The codes mm-dd-yy and
  // m/d/yy h:mm come out year first, whatever order they spell. Bracketed hours run past 24:
  // 93784.6 seconds round to 93785, which is 26 h 3 min 5 s.
  const std::vector<EngineCase> cases = {
      {FvNumber{1234.5}, kAcct, "$ 1,234.50"},
      {FvNumber{-1234.5}, kAcct, "$ (1,234.50)"},
      {FvNumber{0}, kAcct, "$ -"},
      {FvNumber{1234.5}, kAcct55, "$ 1,234.50"},
      {FvNumber{0.256}, "0%", "26%"},
      {FvNumber{0.005}, "0%", "1%"},
      {FvNumber{-0.5}, "0%", "-50%"},
      {FvNumber{0.12345}, "0.00%", "12.35%"},
      {FvNumber{2.675}, "0.00%", "267.50%"},
      {FvNumber{1234.567}, R"("$"#,##0.00_);("$"#,##0.00))", "$1,234.57"},
      {FvNumber{-5}, R"("$"#,##0_);[Red]("$"#,##0))", "($5)"},
      {FvNumber{999.995}, "$#,##0.00", "$1,000.00"},
      {FvNumber{-2}, "$0", "-$2"},
      {FvNumber{1234.5}, "[$\u20ac-407] #,##0.00", "\u20ac 1,234.50"},
      {FvNumber{1234.5}, "#,##0.00 [$\u20ac-407]", "1,234.50 \u20ac"},
      {FvNumber{1234.5}, "[$USD] #,##0", std::nullopt},
      {FvNumber{1234.5}, "0.00", std::nullopt},
      {FvNumber{1234.5}, "#,##0", std::nullopt},
      {FvNumber{1}, "0.00E+00", std::nullopt},
      {FvNumber{1}, "0.0\"%\"", std::nullopt},
      {FvNumber{1}, "[$-409]$#,##0", std::nullopt},
      {FvNumber{0}, "0%;-0%;\"zero\"", "zero"},
      {FvNumber{-3}, "0%;;0%", ""},
      {FvNumber{45000}, "d-mmm-yy", std::nullopt},
      {FvNumber{std::nan("")}, "0%", std::nullopt},
      {FvNumber{1}, "General", std::nullopt},
      {FvNumber{1}, "", std::nullopt},
      {dt(2024, 3, 5, 14, 7, 9), "yyyy-mm-dd hh:mm:ss", "2024-03-05 14:07:09"},
      {dt(2024, 3, 5, 14, 7, 9), "d-mmm-yy", "5-Mar-24"},
      {dt(2024, 3, 5, 14, 7, 9), "h:mm AM/PM", "2:07 PM"},
      {dt(2024, 3, 5, 0, 7, 9), "h:mm am/pm", "12:07 am"},
      {dt(2024, 3, 5, 14, 7, 9), "dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
      {dt(2024, 3, 5, 14, 7, 9), "ddd mmmmm", "Tue M"},
      {dt(2024, 3, 5, 14, 7, 9), "mm-dd-yy", "2024-03-05"},
      {dt(2024, 3, 5, 14, 7, 9, 250000), "m/d/yy h:mm", "2024-03-05 14:07:09.250000"},
      {dt(2024, 3, 5, 14, 7, 9), "[$-409]mmm-yy", std::nullopt},
      {dt(2024, 3, 5, 14, 7, 9), "mmss.0", std::nullopt},
      {FvTime{9, 5, 30, 0}, "h:mm", "9:05"},
      {FvTime{9, 5, 30, 0}, "mm", std::nullopt},
      {FvTime{9, 5, 30, 0}, "d", std::nullopt},
      {FvTime{9, 5, 30, 0}, "mmm", "Jan"},
      {secs(93784.6), "[h]:mm:ss", "26:03:05"},
      {secs(93784.4), "[mm]:ss", "1563:04"},
      {secs(93784.6), "[h]:ss", std::nullopt},
      {secs(3600), "h:mm", std::nullopt},
      {secs(59.5), "[s]", "60"},
      {secs(7200), "[hhh]", "002"},
      {FvDuration{-1}, "[h]:mm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_cell_number(c.value, c.code), c.text) << c.code;
}

TEST(CellText, DefaultsAndCodes) {
  std::string pct = "0.00%", fixed = "0.00", dmy = "d-mmm-yy";
  EXPECT_EQ(default_cell_text(3.0, false), "3");
  EXPECT_EQ(default_cell_text(0.1, false), "0.1");
  EXPECT_EQ(default_cell_text(1e15, false), "1000000000000000");
  EXPECT_EQ(default_cell_text(12345.678, false), "12345.678");
  EXPECT_EQ(default_cell_text(-0.0, false), "0");
  EXPECT_EQ(cell_value_text(int64_t{7}, &pct, false), "700.00%");
  // The engine declines 0.00, so the value falls back to its default text and shows 7, not 7.00.
  EXPECT_EQ(cell_value_text(int64_t{7}, &fixed, false), "7");
  EXPECT_EQ(default_cell_text(true, false), "True");
  EXPECT_EQ(default_cell_text(CellEmpty{}, false), "");
  EXPECT_EQ(default_cell_text(CellErrorValue{CellError::div0, {}}, false), "#DIV/0!");
  // The kind "other" brings its own text, which is shown as it stands.
  EXPECT_EQ(default_cell_text(CellErrorValue{CellError::other, "#GETTING_DATA"}, false), "#GETTING_DATA");
  EXPECT_EQ(default_cell_text(CellText{"one\r\ntwo\r"}, false), "one\ntwo\n");
  // Serial 45356 is 5 March 2024; the fraction is the time of day, which this code does not show.
  EXPECT_EQ(cell_value_text(CellDateSerial{45356.5879, false}, &dmy, false), "5-Mar-24");
  EXPECT_EQ(cell_value_text(CellText{"x"}, &pct, false), "x");
  EXPECT_EQ(parse_cell_error("#N/A")->kind, CellError::na);
  EXPECT_FALSE(parse_cell_error("#NOPE"));
}

// The shortest round-trip fixed text, as the standard library writes it.
std::string reference_number_text(double x) {
  // Whole numbers below 1e15 go through int64_t: the bound keeps the cast in range, and -0.0
  // becomes 0 where to_chars would write -0. The 400 bytes hold even the largest double, with 309
  // digits before its point.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<int64_t>(x));
  std::array<char, 400> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

TEST(CellText, NumbersAreShortestRoundTrip) {
  const std::vector<std::pair<double, std::string>> cases = {
      {5.1, "5.1"},
      {-0.05, "-0.05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {9999999.99999999, "9999999.99999999"},
      {123.456, "123.456"},
      {1e-9, "0.000000001"},
      {0.00000001, "0.00000001"},
      {2.5e-7, "0.00000025"},
      {1234567.125, "1234567.125"},
      {1e7 + 0.5, "10000000.5"},
      {-3.75, "-3.75"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(plain_number_text(x), text) << x;
  // Sheet-like values (few decimals), their neighbours one unit in the last place away, and
  // values spread over every magnitude must all read as the library's shortest text.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  // A xorshift generator with a fixed seed gives the same values on each run, so a failure can be
  // repeated. The state must not be zero, or it would stay zero.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const double scale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  for (int i = 0; i < 200'000; ++i) {
    const uint64_t r = next();
    // An integer of up to 11 digits is divided by a power of ten, like a typed amount. Its
    // neighbours one step away usually need many more digits, so a text that is merely rounded to
    // a few decimals would fail here.
    const double base = static_cast<double>(r % 100'000'000'000ULL) / scale[(r >> 40) % 10];
    for (double x : {base, -base, std::nextafter(base, 0.0), std::nextafter(base, 1e300)})
      ASSERT_EQ(plain_number_text(x), reference_number_text(x)) << x;
    double spread = 0;
    // Keeps 52 random mantissa bits and sets a biased exponent from 1000 to 1069, so these values
    // are positive and run from 2^-23 to just under 2^47.
    const uint64_t bits = (next() & 0x000FFFFFFFFFFFFFULL) | (uint64_t{1000 + (r >> 53) % 70} << 52);
    static_assert(sizeof(spread) == sizeof(bits));
    std::memcpy(&spread, &bits, sizeof(spread));
    ASSERT_EQ(plain_number_text(spread), reference_number_text(spread)) << spread;
  }
}

// What std::from_chars reads over the whole text, bit for bit; none when it reads less.
std::optional<uint64_t> library_number_bits(std::string_view t) {
  double x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
  // A partial read counts as none, so "1.5 " with its trailing space has no value. Comparing bits
  // afterwards tells -0 from 0 and lets a NaN equal itself, which == on doubles would not.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof(bits));
  return bits;
}

std::optional<uint64_t> number_bits(std::string_view t) {
  auto x = parse_number_text(t);
  if (!x) return std::nullopt;
  uint64_t bits = 0;
  std::memcpy(&bits, &*x, sizeof(bits));
  return bits;
}

TEST(CellText, NumberTextsReadAsTheLibraryReadsThem) {
  // The list sits on the edges of what from_chars takes: it refuses a leading plus or space, and
  // it stops after the 0 of 0x10. The 16-digit 9999999999999999 lies above 2^53, where not every
  // integer has a double of its own, so it must round as the library does.
  for (const char* t : {"",
                        "-",
                        ".",
                        "-.",
                        ".5",
                        "5.",
                        "-5.",
                        "1e5",
                        "1E-3",
                        "inf",
                        "-nan",
                        "0x10",
                        "-0",
                        "0",
                        "-0.0",
                        "00012.5000",
                        "999999999999999",
                        "9999999999999999",
                        "-999999999999.999",
                        "0.000000000000001",
                        "0.0000000000000001",
                        "1.5 ",
                        " 1",
                        "+1",
                        "1..2",
                        "1.2.3",
                        "--1",
                        "1-",
                        "12345678901234567890"})
    EXPECT_EQ(number_bits(t), library_number_bits(t)) << '"' << t << '"';
  // Digit strings of every length up to seventeen, a point anywhere in them, either sign.
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 300'000; ++i) {
    uint64_t r = next();
    std::size_t len = 1 + r % 17;
    std::string t = (r >> 8) % 2 ? "-" : "";
    // A point position of 0 or len adds no point, so some of the texts are plain integers.
    std::size_t point = (r >> 16) % (len + 1);
    for (std::size_t k = 0; k < len; ++k) {
      if (k == point && k > 0) t += '.';
      t += static_cast<char>('0' + next() % 10);
    }
    ASSERT_EQ(number_bits(t), library_number_bits(t)) << t;
  }
}

TEST(CellText, DateSystems) {
  struct Case {
    double serial;
    bool duration, date1904;
    std::string text, iso;
  };
  // The fraction .5879 of a day is 50794.56 seconds, or 14:06:34.56; the iso text drops the part
  // below a second, and at midnight the time as well. Serials 59 and 60 both give 28 February,
  // because 60 stands for a 29 February that 1900 did not have. A serial from 0 up to 1 is a time
  // alone. A negative duration counts back whole days and adds a positive time: -0.25 is -1 day
  // plus 18 hours.
  const std::vector<Case> cases = {
      {45356.5879, false, false, "2024-03-05 14:06:34.560000", "2024-03-05T14:06:34"},
      {45356, false, false, "2024-03-05 00:00:00", "2024-03-05"},
      {0.25, false, false, "06:00:00", "06:00:00"},
      {1, false, false, "1900-01-01 00:00:00", "1900-01-01"},
      {59, false, false, "1900-02-28 00:00:00", "1900-02-28"},
      {60, false, false, "1900-02-28 00:00:00", "1900-02-28"},
      {61, false, false, "1900-03-01 00:00:00", "1900-03-01"},
      {-1, false, false, "1899-12-29 00:00:00", "1899-12-29"},
      {1, false, true, "1904-01-02 00:00:00", "1904-01-02"},
      {0, false, true, "00:00:00", "00:00:00"},
      {1.5, true, false, "1 day, 12:00:00", "1 day, 12:00:00"},
      {2, true, false, "2 days, 0:00:00", "2 days, 0:00:00"},
      {-0.25, true, false, "-1 day, 18:00:00", "-1 day, 18:00:00"},
      {1 + 0.0005 / 86400, true, false, "1 day, 0:00:00", "1 day, 0:00:00"},
  };
  for (const auto& c : cases) {
    // The value does not carry its date system; date1904 is handed to each text call and has to be
    // the same for both.
    CellDateSerial v{c.serial, c.duration};
    EXPECT_EQ(default_cell_text(v, c.date1904), c.text) << c.serial;
    EXPECT_EQ(datetime_cell_text(v, c.date1904), c.iso) << c.serial;
  }
}

TEST(CellText, DateAndDurationCodes) {
  for (const char* code : {"mmm", "yyyy-mm-dd", "d-mmm-yy", "m/d/yy h:mm", "[$-409]d-mmm"})
    EXPECT_TRUE(is_date_format(code)) << code;
  // In mm:ss the mm means minutes, and the d and y of a quoted "day" are literal text, so neither
  // makes a date.
  for (const char* code : {"mm:ss", "h:mm", "[$-409]General", "0.00", "\"day\"0"})
    EXPECT_FALSE(is_date_format(code)) << code;
  // Brackets mark elapsed time only around hour, minute or second letters, in either case; [Red]
  // is a colour.
  EXPECT_TRUE(is_duration_format("[h]:mm:ss"));
  EXPECT_TRUE(is_duration_format("[MM]:ss"));
  EXPECT_FALSE(is_duration_format("[Red]0"));
  EXPECT_FALSE(is_duration_format("h:mm"));
}

TEST(WorkbookStyles, CustomAndBuiltInCodes) {
  // The result has one entry for each xf in cellXfs; the one in cellStyleXfs is not counted. A
  // custom code replaces a built-in one, as for 14, and the later of two with the same id wins.
  // That second 165 is the fifth numFmt although count says 4. An id of +9 reads as 9, while -1,
  // an empty id, x1 and 4294967296, which is 2^32, give no code.
  auto styles = read_workbook_styles(
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="4">)"
      R"(<numFmt numFmtId="164" formatCode="0.0%"/><numFmt numFmtId="14" formatCode="yyyy-mm-dd"/>)"
      R"(<numFmt numFmtId="-1" formatCode="bad"/><numFmt numFmtId="165" formatCode="a"/>)"
      R"(<numFmt numFmtId="165" formatCode="b"/></numFmts>)"
      R"(<cellStyleXfs><xf numFmtId="9"/></cellStyleXfs><cellXfs>)"
      R"(<xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/><xf numFmtId="+9"/><xf numFmtId="-1"/>)"
      R"(<xf numFmtId=""/><xf numFmtId="x1"/><xf numFmtId="4294967296"/><xf numFmtId="165"/><xf numFmtId="49"/>)"
      R"(<xf numFmtId="23"/><xf/></cellXfs></styleSheet>)");
  ASSERT_EQ(styles.size(), 12u);
  EXPECT_FALSE(styles[0]);
  EXPECT_EQ(styles[1], std::optional<std::string>("0.0%"));
  EXPECT_EQ(styles[2], std::optional<std::string>("yyyy-mm-dd"));
  EXPECT_EQ(styles[3], std::optional<std::string>("0%"));
  for (std::size_t i = 4; i < 8; ++i) EXPECT_FALSE(styles[i]) << i;
  EXPECT_EQ(styles[8], std::optional<std::string>("b"));
  EXPECT_EQ(styles[9], std::optional<std::string>("@"));
  EXPECT_FALSE(styles[10]);
  EXPECT_FALSE(styles[11]);
  EXPECT_TRUE(read_workbook_styles("").empty());
  EXPECT_TRUE(read_workbook_styles("<styleSheet").empty());
  EXPECT_EQ(builtin_format_code(44, {}), std::optional<std::string>(kAcct55));
  EXPECT_EQ(builtin_format_code(13, {}), std::optional<std::string>("# ?\?/??"));
}

}  // namespace
}  // namespace vellith::sheets
