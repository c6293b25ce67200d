// Image resolution from file headers: hand-made headers for each rule, and files python3-pil
// writes with a stated resolution, read back against what PIL itself reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "vellith-core/image_dpi.h"

using namespace vellith;
namespace fs = std::filesystem;

namespace {

// The four helpers build strings byte by byte, so the result does not depend on the byte order of
// the machine: 2835 is 00 00 0B 13 from be32 and 13 0B 00 00 from le32.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(std::uint32_t v) { return {char(v), char(v >> 8)}; }

// The length counts the data alone, not the type or the checksum. "CRC!" only fills the four
// checksum bytes, so the cases expect a resolution without a matching checksum.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(data.size())) + type + data + "CRC!";
}
const std::string kPng = "\x89PNG\r\n\x1A\n";
// The data is 13 bytes, two sizes of 4 and five single bytes. The explicit length keeps the NULs,
// which would otherwise end the string.
std::string ihdr() { return chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x02\0\0\0", 5)); }
// Nine data bytes: two 4-byte densities and the unit. The short chunk in the cases below has
// eight.
std::string phys(std::uint32_t x, std::uint32_t y, char unit) { return chunk("pHYs", be32(x) + be32(y) + unit); }

std::string jfif(int units, int x, int y) {
  std::string p = std::string("JFIF\0\x01\x02", 7) + char(units) + be16(std::uint32_t(x)) + be16(std::uint32_t(y)) +
                  std::string("\0\0", 2);
  // The segment length counts its own two bytes but not the marker: 14 bytes of payload give 16.
  return "\xFF\xE0" + be16(std::uint32_t(p.size() + 2)) + p;
}
// A little-endian TIFF structure with the given (tag, type, value-or-offset) entries and a
// rational area after the directory.
std::string tiff(const std::vector<std::array<std::uint32_t, 3>>& entries, const std::string& tail = "") {
  // The first directory follows the 8-byte header, hence offset 8. The NUL is added apart because
  // a plain literal would end at it.
  std::string t = "II*" + std::string(1, '\0') + le32(8) + le16(std::uint32_t(entries.size()));
  // An entry takes 12 bytes and has a count of 1. A 16-bit value can be written with le32 because
  // its low bytes come first: unit 3 is 03 00 00 00.
  for (auto& e : entries) t += le16(e[0]) + le16(e[1]) + le32(1) + le32(e[2]);
  t += le32(0);
  return t + tail;
}
std::string exif(const std::string& tiff_bytes) {
  // Offsets inside the TIFF data count from its own first byte, not from the segment, so tiff()
  // output can be embedded unchanged.
  std::string p = std::string("Exif\0\0", 6) + tiff_bytes;
  return "\xFF\xE1" + be16(std::uint32_t(p.size() + 2)) + p;
}
const std::string kSoi = "\xFF\xD8";
const std::string kEoi = "\xFF\xD9";

// A TIFF whose XResolution is num/den, with an optional unit.
std::string tiff_x(std::uint32_t num, std::uint32_t den, std::optional<std::uint32_t> unit) {
  std::vector<std::array<std::uint32_t, 3>> e = {{282, 5, 0}};
  if (unit) e.push_back({296, 3, *unit});
  // Header, entry count, entries and the next-directory offset come before the rational. That puts
  // it at 26 with one entry and at 38 with a unit, so its offset is filled in only after the
  // entries are known.
  std::size_t dir_end = 8 + 2 + 12 * e.size() + 4;
  e[0][2] = std::uint32_t(dir_end);
  return tiff(e, le32(num) + le32(den));
}

}  // namespace

TEST(ImageDpi, HeadersOfEachFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<double, double>> want;
  };
  // The horizontal density starts at byte 38 and the vertical one at byte 42, so the header ends
  // at 46.
  std::string bmp = "BM" + std::string(12, '\0') + le32(40) + std::string(20, '\0') + le32(3780) + le32(2835);
  // Cut at 44 bytes, the vertical density is incomplete, and the horizontal one is expected for
  // both axes.
  std::string bmp44 = bmp.substr(0, 44);
  std::string bmp_core = "BM" + std::string(12, '\0') + le32(12) + std::string(40, '\0');
  // Three entries end the directory at 8 + 2 + 36 + 4 = 50, so the rationals sit at 50 and 58. In
  // centimetres, 300 becomes 300 x 2.54 = 762 and 150 becomes 381.
  std::string tiff_cm = tiff({{282, 5, 50}, {283, 5, 58}, {296, 3, 3}}, le32(300) + le32(1) + le32(150) + le32(1));
  // In a JPEG, JFIF wins over Exif whichever comes first, and Exif counts only when JFIF states no
  // unit. Exif data without a unit or that cannot be read gives 72, whereas a segment length below
  // 2 discards even a resolution already found. With only XResolution present, it serves both
  // axes.
  const std::vector<Case> cases = {
      {"png 2835 per metre", kPng + ihdr() + phys(2835, 2835, 1) + chunk("IDAT", "x"), std::pair{72.009, 72.009}},
      {"png pHYs after IDAT", kPng + ihdr() + chunk("IDAT", "x") + phys(2835, 2835, 1), std::nullopt},
      {"png unit 0", kPng + ihdr() + phys(2, 1, 0), std::nullopt},
      {"png short pHYs passed over", kPng + ihdr() + chunk("pHYs", "12345678") + phys(3937, 3937, 1),
       std::pair{99.9998, 99.9998}},
      {"png of 15 bytes", kPng + "1234567", std::nullopt},
      {"jpeg jfif 300 then exif 72", kSoi + jfif(1, 300, 300) + exif(tiff_x(72, 1, 2)) + kEoi, std::pair{300.0, 300.0}},
      {"jpeg exif 72 then jfif 300", kSoi + exif(tiff_x(72, 1, 2)) + jfif(1, 300, 300) + kEoi, std::pair{300.0, 300.0}},
      {"jpeg jfif units 0, exif without unit", kSoi + jfif(0, 1, 1) + exif(tiff_x(300, 1, std::nullopt)) + kEoi,
       std::pair{72.0, 72.0}},
      {"jpeg exif in centimetres", kSoi + exif(tiff_x(100, 1, 3)) + kEoi, std::pair{254.0, 254.0}},
      {"jpeg jfif dots per cm", kSoi + jfif(2, 100, 50) + kEoi, std::pair{254.0, 127.0}},
      {"jpeg unreadable exif", kSoi + exif("MM") + kEoi, std::pair{72.0, 72.0}},
      {"jpeg fill bytes and restart markers", kSoi + "\xFF\xFF\xFF\xD0" + jfif(1, 96, 96) + kEoi,
       std::pair{96.0, 96.0}},
      {"jpeg length below 2 drops a finding", kSoi + jfif(1, 96, 96) + std::string("\xFF\xE2\0\x01", 4) + "pad!",
       std::nullopt},
      {"jpeg of 5 bytes", kSoi + "\xFF\xE0\0", std::nullopt},
      {"bmp 3780 and 2835 per metre", bmp, std::pair{96.0118, 72.0090}},
      {"bmp of 44 bytes", bmp44, std::pair{96.0118, 96.0118}},
      {"bmp core header", bmp_core, std::nullopt},
      {"tiff without tags", tiff({}), std::pair{1.0, 1.0}},
      {"tiff in centimetres", tiff_cm, std::pair{762.0, 381.0}},
      {"tiff zero resolution", tiff_x(0, 1, 2), std::nullopt},
      {"tiff unknown unit", tiff_x(300, 1, 1), std::nullopt},
      {"tiff rational with zero denominator", tiff_x(300, 0, 2), std::nullopt},
      {"tiff directory outside", "II*" + std::string(1, '\0') + le32(4000), std::nullopt},
      {"gif", "GIF89a" + std::string(20, '\0'), std::nullopt},
      {"webp", "RIFF" + le32(30) + "WEBPVP8X" + std::string(20, '\0'), std::nullopt},
      {"one byte", "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_image_dpi(c.bytes);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name << ": " << (got ? got->first : 0);
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    // The wanted values are rounded: 3780 x 0.0254 is 96.012 against the listed 96.0118, so the
    // comparison needs this margin.
    EXPECT_NEAR(got->first, c.want->first, 1e-3) << c.name;
    EXPECT_NEAR(got->second, c.want->second, 1e-3) << c.name;
  }
}

TEST(ImageDpi, TiffReaderInBothByteOrders) {
  // Big-endian: XResolution 200/2 at offset 26, unit inch.
  std::string mm = std::string("MM\0*", 4) + be32(8) + be16(2) + be16(282) + be16(5) + be32(1) + be32(38) + be16(296) +
                   be16(3) + be32(1) + be16(2) + be16(0) + be32(0) + be32(200) + be32(2);
  auto r = read_tiff_resolution(mm);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->x);
  // The rational is 200 / 2. The unit is reported beside the value, and the missing YResolution
  // stays empty instead of copying x.
  EXPECT_DOUBLE_EQ(*r->x, 100);
  EXPECT_EQ(r->unit, 2);
  EXPECT_FALSE(r->y);
  EXPECT_FALSE(read_tiff_resolution("IM*\0\x08\0\0\0"));
  EXPECT_FALSE(read_tiff_resolution("II*\0\x08\0"));
  // The structure is 46 bytes long, so offset 500 lies past its end and has to give nothing.
  EXPECT_FALSE(read_tiff_rational(mm, 500));
}

TEST(ImageDpi, FilesPilWritesReadAsPilReadsThem) {
  // The probe prints 1 only after the import has worked, so empty output means that PIL is
  // missing.
  if (vellith::test::shell_output("/usr/bin/python3 -c 'import PIL; print(1)' 2>/dev/null").empty())
    GTEST_SKIP() << "python3-pil is not installed";
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  fs::path dir = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("image-dpi-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // PIL writes each file with a resolution and prints what it reads back from it.
  std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGB', (16, 8), (10, 200, 30))
for name, kw in [('a.png', {'dpi': (72, 72)}), ('b.png', {'dpi': (300, 150)}), ('c.jpg', {'dpi': (300, 300)}),
                 ('d.jpg', {'dpi': (96, 120)}), ('e.bmp', {'dpi': (96, 96)}), ('f.tif', {'dpi': (200, 100)}),
                 ('g.tif', {'dpi': (118.11, 118.11), 'resolution_unit': 3})]:
    im.save(d + '/' + name, **kw)
    back = Image.open(d + '/' + name).info.get('dpi')
    print(name, float(back[0]), float(back[1]))
)";
  std::ofstream(dir / "make.py") << script;
  // Error output is merged in, so a Python traceback lands in the text that the failure messages
  // print.
  std::string out =
      vellith::test::shell_output("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.string() + "' 2>&1");
  std::istringstream lines(out);
  int seen = 0;
  // Each line is a file name and the two values PIL read back from that file, so the expected
  // numbers come from PIL and not from the requested ones.
  for (std::string name; lines >> name;) {
    double px = 0, py = 0;
    lines >> px >> py;
    auto got = read_image_dpi(vellith::test::read_file((dir / name).string()));
    ASSERT_TRUE(got) << name << "\n" << out;
    // The margin is relative because formats store rounded densities: 72 dpi becomes 2835 dots per
    // metre in a PNG, which reads back as 72.009.
    EXPECT_NEAR(got->first, px, 0.01 * px) << name;
    EXPECT_NEAR(got->second, py, 0.01 * py) << name;
    ++seen;
  }
  // If the script printed nothing, the loop would not run and the test would pass without a single
  // comparison.
  EXPECT_GT(seen, 0) << out;
  fs::remove_all(dir);
}
