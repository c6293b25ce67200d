// The routines the HWP and Macintosh readers share, on the byte layouts and names they meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith/backend/legacy/support.h"

using namespace vellith::legacy;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(LegacySupport, RecordBodiesCutIntoValues) {
  Bytes shapes(20);
  // Distinct bytes 1 to 20 make a wrong byte order show: bytes 1 to 4 read little-endian give
  // 0x04030201.
  for (std::size_t i = 0; i < shapes.size(); ++i) shapes[i] = static_cast<std::uint8_t>(i + 1);
  auto pairs = hwp_char_shape_pairs(shapes);
  ASSERT_EQ(pairs.size(), 2u);  // the last 4 bytes are a partial pair
  EXPECT_EQ(pairs[0], (std::pair<std::uint32_t, std::uint32_t>{0x04030201u, 0x08070605u}));
  EXPECT_EQ(pairs[1], (std::pair<std::uint32_t, std::uint32_t>{0x0C0B0A09u, 0x100F0E0Du}));
  EXPECT_TRUE(hwp_char_shape_pairs(Bytes(7)).empty());
  // Units are little-endian as well, so 00 AC is 0xAC00; the odd fifth byte is dropped.
  EXPECT_EQ(hwp_u16_units(Bytes{0x41, 0x00, 0x00, 0xAC, 0x7F}), (std::vector<std::uint16_t>{0x0041, 0xAC00}));
  EXPECT_TRUE(hwp_u16_units(Bytes{0x41}).empty());
}

// The eight signature bytes decide the wording: with all of them the file counts as damaged, even
// when 0xFF filler follows, and with seven it is not a compound file.
TEST(LegacySupport, CompoundFileErrorText) {
  Bytes signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_EQ(compound_file_error_text("hwp", signature), "hwp: damaged compound file (truncated or corrupt)");
  Bytes longer = signature;
  longer.resize(600, 0xFF);
  EXPECT_EQ(compound_file_error_text("hwp", longer), "hwp: damaged compound file (truncated or corrupt)");
  Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  EXPECT_EQ(compound_file_error_text("hwp", text), "hwp: not a compound file");
  EXPECT_EQ(compound_file_error_text("hwp", Bytes(signature.begin(), signature.begin() + 7)),
            "hwp: not a compound file");
}

// What stands between "section" and ".xml" must be digits with at most a leading plus. 4294967295
// is the largest value that fits 32 bits, and one more gives no number instead of wrapping to 0.
TEST(LegacySupport, HwpxSectionNumbers) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"Contents/section0.xml", 0},
      {"Contents/section10.xml", 10},
      {"Contents/section+7.xml", 7},
      {"Contents/section.xml", {}},
      {"Contents/section1a.xml", {}},
      {"contents/section1.xml", {}},
      {"Contents/section+.xml", {}},
      {"Contents/section-1.xml", {}},
      {"Contents/section4294967295.xml", 4294967295u},
      {"Contents/section4294967296.xml", {}},
      {"Contents/section1.xmlx", {}},
      {"Contents/header.xml", {}},
  };
  for (const Case& c : cases) {
    auto got = hwpx_section_number(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->first, *c.want) << c.name;
      EXPECT_EQ(got->second, c.name);
    }
  }
}

TEST(LegacySupport, MacTextAndPiecePositions) {
  std::string out = "x";
  // Text is appended, so the "x" stays. Tab, U+0085 and U+007F turn into spaces while the no-break
  // space is kept.
  mac_sanitize_text("a\tb\u0085c\u00A0d\u007F\u00E9", out);
  EXPECT_EQ(out, "xa b c\u00A0d \u00E9");
  // A piece-table body: one type byte and a 2-byte length, then big-endian positions.
  Bytes body = {9, 9, 0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0x01, 0x00};
  // base 2: positions start at byte 5.
  EXPECT_EQ(mac_piece_positions(body, 2, 0, 2), (std::vector<std::uint32_t>{0, 0x20, 0x100}));
  // The last two arguments are the first and last index, both included: 1, 1 gives one value, and
  // 2, 1 an empty list, which is not the same as the nullopt for positions outside the body.
  EXPECT_EQ(mac_piece_positions(body, 2, 1, 1), (std::vector<std::uint32_t>{0x20}));
  EXPECT_EQ(mac_piece_positions(body, 2, 2, 1), std::vector<std::uint32_t>{});
  EXPECT_EQ(mac_piece_positions(body, 2, 0, 3), std::nullopt);  // the fourth lies past the end
  EXPECT_EQ(mac_piece_positions(body, 100, 0, 0), std::nullopt);
  // Four bytes for each of so many positions overflow 64 bits, so the bounds check has to refuse
  // them without relying on the wrapped product.
  EXPECT_EQ(mac_piece_positions(body, 0, 0, UINT64_MAX / 2), std::nullopt);
}

}  // namespace
