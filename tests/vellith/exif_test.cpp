// The image branch of the metadata pass on a real JPEG whose EXIF block is written here.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>

#include "vellith/metadata.h"

using namespace vellith;

namespace {
// Adds an entry to one directory of the EXIF tree. The payload comes from malloc because the entry
// frees it through libexif's default allocator. The content takes its own reference, so dropping
// ours leaves the tree as owner, and the returned pointer is good while the tree lives.
ExifEntry* add(ExifData* ed, ExifIfd ifd, ExifTag tag, ExifFormat fmt, unsigned components, const void* data,
               unsigned size) {
  ExifEntry* e = exif_entry_new();
  e->tag = tag;
  e->format = fmt;
  e->components = components;
  e->size = size;
  e->data = static_cast<unsigned char*>(malloc(size));
  memcpy(e->data, data, size);
  exif_content_add_entry(ed->ifd[ifd], e);
  exif_entry_unref(e);
  return e;
}

// An EXIF text value counts its closing zero, hence the + 1: "S" is stored as 2 components in 2
// bytes.
void ascii(ExifData* ed, ExifIfd ifd, ExifTag tag, const char* s) {
  add(ed, ifd, tag, EXIF_FORMAT_ASCII, static_cast<unsigned>(strlen(s) + 1), s, static_cast<unsigned>(strlen(s) + 1));
}

// A rational is two 32-bit numbers, so three of them take 24 bytes but count as 3 components. The
// Intel order must match the order set on the tree in exif_jpeg.
void rationals(ExifData* ed, ExifIfd ifd, ExifTag tag, std::vector<std::pair<uint32_t, uint32_t>> v) {
  std::vector<unsigned char> buf(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i)
    exif_set_rational(&buf[i * 8], EXIF_BYTE_ORDER_INTEL, {v[i].first, v[i].second});
  add(ed, ifd, tag, EXIF_FORMAT_RATIONAL, static_cast<unsigned>(v.size()), buf.data(),
      static_cast<unsigned>(buf.size()));
}

std::string exif_jpeg(bool with_longitude) {
  ExifData* ed = exif_data_new();
  exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  ascii(ed, EXIF_IFD_0, EXIF_TAG_ARTIST, "Ann, Bob");
  ascii(ed, EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2021:03:04 05:06:07");
  ascii(ed, EXIF_IFD_0, EXIF_TAG_SOFTWARE, "\"Camera 1.0\"");
  ascii(ed, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, std::string(600, 'x').c_str());
  // UTF-16 little-endian text with a two-byte terminator: "Bob;Cy" is 6 units plus the zero, 14
  // bytes.
  const char xp_author[] = {'B', 0, 'o', 0, 'b', 0, ';', 0, 'C', 0, 'y', 0, 0, 0};
  add(ed, EXIF_IFD_0, static_cast<ExifTag>(0x9C9D), EXIF_FORMAT_BYTE, sizeof xp_author, xp_author, sizeof xp_author);
  ascii(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2020:01:02 03:04:05");
  ascii(ed, EXIF_IFD_GPS, static_cast<ExifTag>(1), "S");
  // Degrees, minutes and seconds: 10 + 30/60 = 10.5, which the "S" reference turns into -10.5.
  rationals(ed, EXIF_IFD_GPS, static_cast<ExifTag>(2), {{10, 1}, {30, 1}, {0, 1}});
  if (with_longitude) {
    ascii(ed, EXIF_IFD_GPS, static_cast<ExifTag>(3), "E");
    rationals(ed, EXIF_IFD_GPS, static_cast<ExifTag>(4), {{20, 1}, {15, 1}, {36, 1}});
  }
  const unsigned char below = 1;
  add(ed, EXIF_IFD_GPS, static_cast<ExifTag>(5), EXIF_FORMAT_BYTE, 1, &below, 1);
  rationals(ed, EXIF_IFD_GPS, static_cast<ExifTag>(6), {{1234567, 1000}});
  unsigned char* block = nullptr;
  unsigned int block_size = 0;
  // The saved block already begins with the Exif header, so it can go into the APP1 marker as it
  // is. The caller owns it and frees it below.
  exif_data_save_data(ed, &block, &block_size);
  exif_data_unref(ed);

  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer the library allocates the output itself; pointer and length are final after
  // jpeg_finish_compress.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = 4;
  c.image_height = 3;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // Extra markers have to come after jpeg_start_compress and before the first scanline.
  jpeg_write_marker(&c, JPEG_APP0 + 1, block, block_size);
  unsigned char row[12] = {};
  for (int y = 0; y < 3; ++y) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  free(block);
  return out;
}
}  // namespace

TEST(MetadataPassExif, FieldsDatesAuthorsAndPosition) {
  DocumentMetadata m = extract_metadata(from_bytes("p.jpg", InputFormat::image, exif_jpeg(true)), std::nullopt);
  EXPECT_EQ(m.properties.at("image_size"), "4x3");
  // Artist gives Ann and Bob, XPAuthor gives Bob and Cy; the repeated Bob is kept once.
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  EXPECT_EQ(m.modified, "2021-03-04T05:06:07");
  EXPECT_EQ(m.date, "2020-01-02T03:04:05");
  EXPECT_EQ(m.creator_tool, "Camera 1.0");
  EXPECT_FALSE(m.description);  // longer than 500 bytes
  EXPECT_EQ(m.exif.count("ImageDescription"), 0u);
  EXPECT_EQ(m.exif.at("XPAuthor"), "Bob;Cy");
  ASSERT_TRUE(m.gps);
  EXPECT_DOUBLE_EQ(m.gps->latitude, -10.5);
  EXPECT_DOUBLE_EQ(m.gps->longitude, 20.26);
  ASSERT_TRUE(m.gps->altitude);
  // 1234567/1000 is 1234.567, rounded to two decimals and negated by the below-sea-level
  // reference.
  EXPECT_DOUBLE_EQ(*m.gps->altitude, -1234.57);
  for (const auto& [k, v] : m.exif) {
    EXPECT_FALSE(k.ends_with("IFDPointer") || k.ends_with("Offset")) << k;
    EXPECT_LE(v.size(), 500u) << k;
  }

  // A latitude without its longitude yields no position at all.
  DocumentMetadata no_lon = extract_metadata(from_bytes("p.jpg", InputFormat::image, exif_jpeg(false)), std::nullopt);
  EXPECT_FALSE(no_lon.gps);
}
