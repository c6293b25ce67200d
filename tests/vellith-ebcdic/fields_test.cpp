// Field decoding of EBCDIC records: code pages, the six field types, scaled digits and the
// cannot-decode message.
#include <gtest/gtest.h>

#include <string>

#include "vellith/backend/ebcdic/ebcdic.h"

using namespace vellith::ebcdic;

namespace {

// Values are ints so that bytes above 0x7F, such as 0xFE, can be listed in braces without a
// narrowing error. The string grows one char at a time, so zero bytes stay in it: {0x00, 0x12,
// 0x3D} gives three bytes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// The size stays 1 whatever the window holds, because these tests hand the window straight to
// decode_field. Windows of 0, 2, 16 or 17 bytes all go with this size, so the expected results
// follow from the window's length, not from f.size.
FieldDef field(FieldType type, std::uint32_t scale = 0, std::string name = "amount") {
  FieldDef f;
  f.name = std::move(name);
  f.size = 1;
  f.type = type;
  f.scale = scale;
  return f;
}

// The name has to be in exactly this form; the CodePages test shows other spellings giving
// nullptr.
const char32_t* cp037() { return code_page_named("cp037"); }

}  // namespace

TEST(EbcdicFields, Decoding) {
  struct Case {
    const char* what;
    FieldType type;
    std::uint32_t scale;
    std::string window;
    std::string want;
  };
  using T = FieldType;
  // Packed bytes hold two digits each, except that the last low nibble is the sign: 12 34 5C is
  // 12345 with sign C, and scale 2 makes it 123.45. B and D are negative, the other signs tried
  // here positive. Zoned takes the digit from each low nibble and the sign from the last high
  // nibble alone, so F1 F2 D3 is -123 while C1 F2 is 12. Integers are big-endian two's complement:
  // FF FE is -2, or -0.2 with scale 1.
  const Case cases[] = {
      {"packed with scale 2", T::packed_decimal, 2, bytes({0x12, 0x34, 0x5C}), "123.45"},
      {"packed negative", T::packed_decimal, 0, bytes({0x00, 0x12, 0x3D}), "-123"},
      {"packed 1C", T::packed_decimal, 0, bytes({0x1C}), "1"},
      {"packed 1D", T::packed_decimal, 0, bytes({0x1D}), "-1"},
      {"packed negative zero has no sign", T::packed_decimal, 0, bytes({0x0D}), "0"},
      {"packed sign B is negative", T::packed_decimal, 0, bytes({0x4B}), "-4"},
      {"packed sign F is positive", T::packed_decimal, 0, bytes({0x45, 0x5F}), "455"},
      {"packed sign nibble of a digit is positive", T::packed_decimal, 0, bytes({0x12, 0x35}), "123"},
      {"packed empty window is zero", T::packed_decimal, 2, "", "0.00"},
      {"zoned negative over-punch", T::zoned_decimal, 0, bytes({0xF1, 0xF2, 0xD3}), "-123"},
      {"zoned zero with scale", T::zoned_decimal, 2, bytes({0xF0, 0xF0, 0xF0}), "0.00"},
      {"zoned zones are not checked", T::zoned_decimal, 0, bytes({0xC1, 0xF2}), "12"},
      {"zoned B zone is negative", T::zoned_decimal, 1, bytes({0xF4, 0xB5}), "-4.5"},
      {"zoned empty window", T::zoned_decimal, 0, "", "0"},
      {"integer with scale", T::integer, 1, bytes({0xFF, 0xFE}), "-0.2"},
      {"unsigned integer", T::unsigned_integer, 0, bytes({0xFF, 0xFE}), "65534"},
      {"integer 0x80", T::integer, 0, bytes({0x80}), "-128"},
      {"unsigned 0x80", T::unsigned_integer, 0, bytes({0x80}), "128"},
      {"integer zero with scale", T::integer, 3, bytes({0x00, 0x00}), "0.000"},
      {"16-byte most negative integer", T::integer, 0, bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "-170141183460469231731687303715884105728"},
      {"16-byte unsigned of all ones", T::unsigned_integer, 0, std::string(16, '\xFF'),
       "340282366920938463463374607431768211455"},
      {"string trimmed of space and no-break space", T::string, 0, bytes({0xC8, 0xC5, 0xD3, 0xD3, 0xD6, 0x40, 0x41}),
       "HELLO"},
      {"string of blanks", T::string, 0, bytes({0x40, 0x41, 0x40}), ""},
      {"line feed and next line are dropped", T::string, 0, bytes({0xC1, 0x25, 0xC2, 0x15, 0xC3}), "ABC"},
      {"string ignores the scale", T::string, 3, bytes({0xF1, 0xF2}), "12"},
      {"empty string window", T::string, 0, "", ""},
      {"skip", T::skip, 0, bytes({0xFF, 0x00}), ""},
  };
  // The trace puts the case's description into a failure, since all cases share the same assertion
  // lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_field(field(c.type, c.scale), c.window, cp037());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(EbcdicFields, Failures) {
  struct Case {
    FieldType type;
    std::uint32_t scale;
    std::string window;
    std::string hex;
  };
  using T = FieldType;
  // The first three windows have the nibble A where a digit belongs. An empty window is refused
  // for the two integer types, although packed and zoned read it as zero, and 17 bytes is one more
  // than the widest integer decoded above.
  const Case cases[] = {
      {T::packed_decimal, 0, bytes({0x1A, 0x2C}), "1a2c"},
      {T::packed_decimal, 0, bytes({0xA1, 0x2C}), "a12c"},
      {T::zoned_decimal, 0, bytes({0xF1, 0xFA}), "f1fa"},
      {T::integer, 0, "", ""},
      {T::unsigned_integer, 0, "", ""},
      {T::integer, 0, std::string(17, '\0'), std::string(34, '0')},
      // Scales past 65,535 would only pad with zeros: refused rather than building huge texts.
      {T::packed_decimal, 65536, bytes({0x1C}), "1c"},
      {T::integer, 4294967295u, bytes({0x01}), "01"},
  };
  for (const Case& c : cases) {
    // The name contains a quote, so the expected text also pins its escaping in the message. The
    // window is shown as lower-case hex.
    auto r = decode_field(field(c.type, c.scale, "tot\"al"), c.window, cp037());
    ASSERT_FALSE(r.has_value()) << c.hex;
    EXPECT_EQ(r.error(), "ebcdic: cannot decode field \"tot\\\"al\" from '" + c.hex + "'");
  }
  // The widest scale accepted still pads in full.
  auto wide = decode_field(field(FieldType::packed_decimal, 65535), bytes({0x1C}), cp037());
  // The single digit 1 is padded on the left to 65,535 decimals, and the "0." in front adds the
  // other two characters.
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->size(), 2u + 65535u);
  EXPECT_EQ(wide->substr(0, 4), "0.00");
  EXPECT_EQ(wide->back(), '1');
}

// Short digit strings are padded on the left: "5" with scale 3 becomes 0.005, and "12345" with
// scale 5 still gets a zero before the point. Leading zeros go but trailing ones stay, so "000120"
// gives -120. A zero value loses its minus sign, and no digits at all count as zero.
TEST(EbcdicFields, ScaledDigits) {
  EXPECT_EQ(format_scaled_digits("5", false, 3), "0.005");
  EXPECT_EQ(format_scaled_digits("12345", false, 3), "12.345");
  EXPECT_EQ(format_scaled_digits("12345", false, 5), "0.12345");
  EXPECT_EQ(format_scaled_digits("12345", true, 4), "-1.2345");
  EXPECT_EQ(format_scaled_digits("000120", true, 0), "-120");
  EXPECT_EQ(format_scaled_digits("0000", true, 2), "0.00");
  EXPECT_EQ(format_scaled_digits("", true, 0), "0");
}

TEST(EbcdicFields, CodePages) {
  EXPECT_EQ(code_page_named("CP037"), nullptr);
  EXPECT_EQ(code_page_named("IBM037"), nullptr);
  EXPECT_EQ(code_page_named(" cp037"), nullptr);
  // The bytes where the three tables differ.
  struct Case {
    int byte;
    const char* cp037;
    const char* cp500;
    const char* cp1140;
  };
  // cp1140 follows cp037 in these rows except at 0x9F, where it has the euro sign and the other
  // two have the currency sign.
  const Case cases[] = {
      {0x4A, "\u00A2", "[", "\u00A2"},
      {0x4F, "|", "!", "|"},
      {0x5A, "!", "]", "!"},
      {0x5F, "\u00AC", "^", "\u00AC"},
      {0x9F, "\u00A4", "\u00A4", "\u20AC"},
      {0xB0, "^", "\u00A2", "^"},
      {0xBA, "[", "\u00AC", "["},
      {0xBB, "]", "|", "]"},
  };
  for (const Case& c : cases) {
    std::string b(1, static_cast<char>(c.byte));
    EXPECT_EQ(decode_ebcdic_text(b, code_page_named("cp037")), c.cp037) << c.byte;
    EXPECT_EQ(decode_ebcdic_text(b, code_page_named("cp500")), c.cp500) << c.byte;
    EXPECT_EQ(decode_ebcdic_text(b, code_page_named("cp1140")), c.cp1140) << c.byte;
  }
  // Controls never come out: 0x00-0x3F and 0xFF.
  std::string controls;
  // Built in a loop because the run starts with a zero byte, which would end a plain C string
  // literal at once.
  for (int b = 0; b < 0x40; ++b) controls += static_cast<char>(b);
  controls += '\xFF';
  for (const char* name : {"cp037", "cp500", "cp1140"})
    EXPECT_EQ(decode_ebcdic_text(controls, code_page_named(name)), "");
}
