// Encoders for image fixtures written at test time: JPEG (libjpeg), CCITT fax strips (libtiff)
// and a JBIG2 embedded stream with one MMR generic region.
#pragma once

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace render_test {

// `untagged_rgb`: three components stored as RGB with no JFIF or Adobe marker and component ids
// 1 2 3, which a reader takes for YCbCr unless told otherwise (ColorTransform 0).
inline std::string make_jpeg(int w, int h, int comps, const std::vector<uint8_t>& px, int quality = 95,
                             bool untagged_rgb = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (untagged_rgb && comps == 3) {
    jpeg_set_colorspace(&c, JCS_RGB);
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    for (int i = 0; i < 3; ++i) c.comp_info[i].component_id = i + 1;
  }
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[static_cast<size_t>(y) * w * comps]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// `px` one byte a pixel, 1 = black. The raw strip, as a PDF carries CCITT data.
inline std::string fax_strip(const std::vector<uint8_t>& px, int w, int h, int compression = COMPRESSION_CCITTFAX4,
                             uint32_t g3opts = 0) {
  // Test cases run as parallel processes over one scratch folder: each file has its own name.
  static int serial = 0;
  std::string path = std::string(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") + "/fax-" +
                     std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tif";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3opts);
  std::vector<uint8_t> row((w + 7) / 8);
  for (int y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < w; ++x)
      if (px[static_cast<size_t>(y) * w + x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  tmsize_t n = TIFFRawStripSize(t, 0);
  std::string out(static_cast<size_t>(n), '\0');
  TIFFReadRawStrip(t, 0, out.data(), n);
  TIFFClose(t);
  std::filesystem::remove(path);
  return out;
}

// Page information, one immediate generic region coded with MMR, end of page.
inline std::string jbig2_mmr(int w, int h, const std::string& mmr) {
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto segment = [&](std::string& out, uint32_t number, uint8_t type, const std::string& data) {
    u32(out, number);
    out.push_back(static_cast<char>(type));
    out.push_back('\0');
    out.push_back('\1');
    u32(out, static_cast<uint32_t>(data.size()));
    out += data;
  };
  std::string page, region, out;
  u32(page, w), u32(page, h), u32(page, 0), u32(page, 0);
  page.push_back('\0'), page.push_back('\0'), page.push_back('\0');
  u32(region, w), u32(region, h), u32(region, 0), u32(region, 0);
  region.push_back('\0');
  region.push_back('\1');
  region += mmr;
  segment(out, 0, 48, page);
  segment(out, 1, 38, region);
  segment(out, 2, 49, "");
  return out;
}

}  // namespace render_test
