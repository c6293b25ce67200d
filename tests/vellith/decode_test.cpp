/*
 * Checks how raw bytes become UTF-8 text, both when the encoding must be worked out from the input
 * and when the caller names it. Each case goes through ok_text or err_text, or reads the decoded
 * text directly, so a result is compared as one string whether decoding worked or not. Undeclared
 * input is tried by byte order mark, then as UTF-8, then as a legacy encoding with a warning on
 * stderr. The last tests cover the helpers below that: label lookup, single decoders and the
 * wording of UTF-8 errors.
 */
#include <gtest/gtest.h>

#include <optional>

#include "vellith/detail/utf8.h"
#include "vellith/source.h"

using namespace vellith;

namespace {
// Takes the bytes as ints so that zero bytes survive. A literal passed as a C string would end at
// its first zero, which would cut nearly all UTF-16 and UTF-32 samples short.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// An unexpected error becomes part of the compared string, so a failing check prints the reason
// instead of dereferencing an empty result.
std::string ok_text(const Decoded& d) { return d ? std::string(d->text()) : "ERROR: " + display(d.error()); }
// Unexpected success is prefixed with "OK: ", which can't match an expected "parse error" message.
std::string err_text(const Decoded& d) { return d ? "OK: " + std::string(d->text()) : display(d.error()); }
}  // namespace

TEST(DecodeSourceText, ByteOrderMarksAndEncodings) {
  struct Case {
    std::string name, input, text;
  };
  // The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the longer one has to
  // win or the sample would decode as UTF-16 with stray NULs. In the utf-16be case D83D DE00 is a
  // surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"utf-8 mark alone", "\xEF\xBB\xBF", ""},
      {"utf-8 with mark", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
      {"plain utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"utf-16le", B({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {"utf-16be", B({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}), "A\xF0\x9F\x98\x80"},
      {"utf-32le", B({0xFF, 0xFE, 0, 0, 0x41, 0, 0, 0}), "A"},
      {"utf-32be", B({0, 0, 0xFE, 0xFF, 0, 0, 0, 0x42}), "B"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_text(decode_source_text(c.input)), c.text) << c.name;
}

TEST(DecodeSourceText, RefusalsCarryTheirMessages) {
  // Five bytes follow the four-byte mark, which is not a multiple of four. The first unit,
  // 0x04030201, is out of range as well, so this also pins that truncation is what gets reported.
  EXPECT_EQ(err_text(decode_source_text(B({0xFF, 0xFE, 0, 0, 1, 2, 3, 4, 5}))),
            "parse error: could not decode the document with the BOM-detected encoding 'utf-32': truncated UTF-32 "
            "input");
  // Little-endian 00 00 11 00 is 0x110000, one past the last code point, 0x10FFFF.
  EXPECT_EQ(err_text(decode_source_text(B({0xFF, 0xFE, 0, 0, 0, 0, 0x11, 0}))),
            "parse error: could not decode the document with the BOM-detected encoding 'utf-32': invalid UTF-32 code "
            "point 0x110000");
  EXPECT_EQ(err_text(decode_source_text(B({0xFF, 0xFE, 0x41}))),
            "parse error: could not decode the document with the BOM-detected encoding 'utf-16': the input is not "
            "valid UTF-16");
  // The index counts from after the mark: 'a' is 0 and the bad byte is 1.
  EXPECT_EQ(err_text(decode_source_text(B({0xEF, 0xBB, 0xBF, 'a', 0xFF}))),
            "parse error: could not decode the document with the BOM-detected encoding 'utf-8-sig': invalid utf-8 "
            "sequence of 1 bytes from index 1");
  // Nine good two-byte characters and one stray lead byte: 18 of 19 non-ASCII bytes are well formed.
  std::string damaged;
  // Each turn adds three bytes, two of them non-ASCII, so the stray lead byte lands at index 9 * 3
  // = 27. The share is 18 / 19 = 0.947, which the message rounds to 95%.
  for (int i = 0; i < 9; ++i) damaged += "\xC3\xA9 ";
  damaged += "\xC3";
  // The space after the lead byte makes the sequence invalid; at the very end of the input it
  // would be reported as incomplete instead.
  damaged += " end";
  EXPECT_NEAR(utf8_wellformed_share(damaged), 18.0 / 19.0, 1e-9);
  std::string msg = err_text(decode_source_text(damaged));
  EXPECT_NE(msg.find("input is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 27), but 95% of its"),
            std::string::npos)
      << msg;
}

TEST(DecodeSourceText, LatinTextFallsBackToWindows1252WithOneWarning) {
  std::string latin = "Caf\xE9 au lait, tr\xE8s bien, na\xEFve r\xE9sum\xE9";
  // Capture has to start before the call, because the warning is written while decoding. The exact
  // comparison below also proves it is printed once.
  testing::internal::CaptureStderr();
  auto d = decode_source_text(latin);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(d) << display(d.error());
  EXPECT_EQ(d->text(), "Caf\xC3\xA9 au lait, tr\xC3\xA8s bien, na\xC3\xAFve r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(err,
            "warning: input is not UTF-8; decoded it as windows-1252 \xE2\x80\x94 text in any other single-byte or "
            "multi-byte encoding will be wrong\n");

  // Windows-1252 assigns no character to 0x81, so one such byte rules out the fallback: the input
  // is refused and no warning appears. A declared windows-1252 label accepts the same byte, as
  // DecodeTextInput shows.
  testing::internal::CaptureStderr();
  auto bad = decode_source_text(latin + "\x81");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(err_text(bad),
            "parse error: input is neither UTF-8 nor windows-1252, and its encoding is not declared, so it cannot be "
            "decoded reliably");
}

TEST(DecodeSourceText, RecognisedLegacyEncodingIsUsed) {
  // Russian in windows-1251: the detector's guess is accepted because nearly all of it is letters.
  std::string cp1251 =
      "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! \xdd\xf2\xee \xef\xf0\xee\xf1\xf2\xee\xe9 \xf2\xe5\xea\xf1\xf2 "
      "\xed\xe0 \xf0\xf3\xf1\xf1\xea\xee\xec \xff\xe7\xfb\xea\xe5, \xea\xee\xf2\xee\xf0\xfb\xe9 \xec\xfb "
      "\xf7\xe8\xf2\xe0\xe5\xec \xe1\xe5\xe7 \xee\xf8\xe8\xe1\xee\xea.";
  testing::internal::CaptureStderr();
  auto d = decode_source_text(cp1251);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(d) << display(d.error());
  // Twelve bytes are the first six Cyrillic letters, two bytes each in UTF-8.
  EXPECT_EQ(d->text().substr(0, 12), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  // rfind with position 0 is a starts-with test. The name of the guessed encoding follows this
  // prefix and is left open.
  EXPECT_EQ(err.rfind("warning: input is not UTF-8; it reads as ", 0), 0u) << err;
}

TEST(DecodeTextInput, DeclaredLabels) {
  struct Case {
    std::string name, input, label, text;
  };
  // Labels match whatever their case, and "UTF_16-LE" shows that separators may vary too. Marks
  // are dropped even under a declared label, twice over in the first case, and under plain "utf16"
  // the mark FE FF selects big-endian order.
  const std::vector<Case> cases = {
      {"utf8 with doubled mark", "\xEF\xBB\xBF\xEF\xBB\xBFhi", "UTF-8", "hi"},
      {"utf_16-le folds to utf16le", B({0x41, 0x00, 0x42, 0x00}), "UTF_16-LE", "AB"},
      {"utf16 with big-endian mark", B({0xFE, 0xFF, 0x00, 0x43}), "utf16", "C"},
      {"utf-32be drops the decoded mark", B({0, 0, 0xFE, 0xFF, 0, 0, 0, 0x41}), "utf-32be", "A"},
      {"latin-1 alias", "caf\xE9", "Latin-1", "caf\xC3\xA9"},
      {"windows-1252 keeps 0x81", "\x81", "windows-1252", "\xC2\x81"},
      {"shift_jis", "\x93\xfa\x96\x7b", "sjis", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"koi8-r", "\xf0\xd2\xc9", "koi8-r", "\xd0\x9f\xd1\x80\xd0\xb8"},
      {"macroman alias", "\x8e", "MacRoman", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_text(decode_text_input(c.input, c.label)), c.text) << c.name;
}

TEST(DecodeTextInput, RefusesWhatTheLabelCannotDecode) {
  // The same kind of Latin bytes fall back to windows-1252 when nothing is declared; a declared
  // label is binding, so here they are an error.
  EXPECT_EQ(err_text(decode_text_input("caf\xE9", "utf-8")),
            "parse error: input is not valid UTF-8: it cannot be decoded with the requested encoding utf-8");
  // Three bytes can't fill two UTF-16 units, just as the five below can't fill two UTF-32 units.
  EXPECT_EQ(err_text(decode_text_input(B({0x41, 0x00, 0x42}), "utf-16le")),
            "parse error: input is not valid UTF-16LE: it cannot be decoded with the requested encoding utf-16le");
  EXPECT_EQ(err_text(decode_text_input(B({0, 0, 0, 0x41, 0}), "utf-32be")),
            "parse error: input is not valid UTF-32BE: it cannot be decoded with the requested encoding utf-32be");
  EXPECT_EQ(err_text(decode_text_input("abc", "klingon-8")),
            "parse error: unknown character encoding klingon-8: use a WHATWG encoding label such as utf-8, "
            "windows-1252, latin1, shift_jis, euc-jp, gbk, big5, euc-kr or koi8-r");
  // 82 A0 is a valid pair, but the FF after it fails the whole input; no partial text is returned.
  EXPECT_EQ(err_text(decode_text_input("\x82\xa0\xff", "shift_jis")),
            "parse error: input is not valid Shift_JIS: it cannot be decoded with the requested encoding shift_jis");
}

TEST(DecodeHelpers, LabelsUtf32AndWindows1252) {
  // Surrounding spaces are ignored. The name returned is the WHATWG one, which may differ from the
  // label: ISO-8859-1 maps to windows-1252 and gb2312 to GBK.
  EXPECT_EQ(lookup_encoding_label(" cp932 ")->name, "Shift_JIS");
  EXPECT_EQ(lookup_encoding_label("ISO_8859-1")->name, "windows-1252");
  EXPECT_EQ(lookup_encoding_label("gb2312")->name, "GBK");
  EXPECT_FALSE(lookup_encoding_label("utf-7"));
  std::string out;
  // 0x80 is the euro sign and 0x9F is U+0178, while the unassigned 0x8D passes through as the
  // control character U+008D.
  decode_windows1252("\x80\x8D\x9F", out);
  EXPECT_EQ(out, "\xE2\x82\xAC\xC2\x8D\xC5\xB8");
  // Passing true selects little-endian, giving the surrogate 0xD800; read big-endian, these bytes
  // would be 0xD80000.
  EXPECT_EQ(decode_utf32_bytes(B({0x00, 0xD8, 0, 0}), true).error(), "invalid UTF-32 code point 0xd800");
}

TEST(Utf8Errors, NameTheFirstBadSequenceAsTheMessagesDo) {
  // The count covers the bytes that still formed a valid prefix: E2 82 before 28 gives two, but E0
  // can't be followed by 80, so only one. Input that ends inside a sequence which could still be
  // completed is called incomplete. An empty want means the bytes are well formed.
  struct Case {
    std::string_view bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"plain \xC3\xA9", std::nullopt},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"x\xF0", "incomplete utf-8 byte sequence from index 1"},
      {"x\xF5", "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(vellith::detail::utf8_error(c.bytes), c.want) << c.bytes;
  // The literal is split because a following b would be read as another hex digit of \x82. The
  // cut-off pair E2 82 becomes one U+FFFD, not two.
  EXPECT_EQ(vellith::detail::utf8_lossy("a\xE2\x82"
                                        "b\xF0"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}
