// Damaged and random inputs through the byte-level readers: every answer is a value, never a
// crash or an out-of-bounds read (run under the sanitizer build to see the latter).
#include <gtest/gtest.h>

#include <random>

#include "test_util.h"
#include "vellith/backend/size_guards.h"
#include "vellith/format.h"
#include "vellith/image_meta.h"
#include "vellith/metadata.h"
#include "vellith/source.h"

using namespace vellith;

namespace {
// Openings of known formats, put before random bytes so that inputs get past the first signature
// check and into the code behind it. The empty entry leaves the input purely random. An explicit
// length keeps zero bytes that the constructor from a plain literal would stop at.
const std::vector<std::string> kPrefixes = {"",
                                            "%PDF-",
                                            "\xEF\xBB\xBF",
                                            "{\\rtf",
                                            std::string("\x9B\xA5\x05\0", 4),
                                            std::string("PK\x03\x04", 4),
                                            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
                                            "<?xml version=\"1.0\"?><",
                                            "\x89PNG\r\n\x1A\n",
                                            "\xFF\xD8\xFF\xE1",
                                            "GIF89a",
                                            "BM",
                                            "RIFF\x10\0\0\0WEBPVP8X",
                                            "II*\0",
                                            std::string("MM\0*", 4),
                                            std::string("\xFF\xFE\0\0", 4),
                                            "\xFE\xFF",
                                            "<!DOCTYPE ",
                                            "<risdok",
                                            "<feed "};

// Takes the generator by reference, so each call moves it on and successive inputs differ.
std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}
}  // namespace

TEST(Robustness, RandomAndTruncatedInputs) {
  // The fixed seed makes a failing round come back in the next run.
  std::mt19937 rng(12345);
  testing::internal::CaptureStderr();  // the decoders' warning lines are expected here
  for (int round = 0; round < 3000; ++round) {
    // The 20 prefixes take turns, which gives each of them 150 of the 3000 rounds, followed by 0
    // to 95 random bytes.
    std::string input = kPrefixes[round % kPrefixes.size()] + random_bytes(rng, rng() % 96);
    // Tries the whole input, its first half and a single byte, so that headers also end in the
    // middle of a field.
    for (size_t cut : {input.size(), input.size() / 2, size_t{1}}) {
      std::string b = input.substr(0, std::min(cut, input.size()));
      (void)sniff_format(b);
      (void)sniff_xml_dialect(b);
      (void)image_header_size(b);
      (void)image_metadata(b);
      (void)decode_source_text(b);
      (void)decode_text_input(b, "utf-16");
      (void)decode_text_input(b, "shift_jis");
      (void)xml_depth_guard(b, "p", 3);
      (void)is_grounded_ocr_text(b);
      (void)looks_like_xml(b);
      // The bytes are declared as each of these formats whatever they really hold, so the metadata
      // readers meet content that does not fit the declaration.
      for (auto f : {InputFormat::docx, InputFormat::odt, InputFormat::epub, InputFormat::image})
        (void)extract_metadata(from_bytes("x", f, b), std::nullopt);
    }
  }
  // Capturing must be ended here even though the text is not used, because GoogleTest allows one
  // active capture of a stream at a time.
  testing::internal::GetCapturedStderr();
}

TEST(Robustness, DamagedPackages) {
  // Starts from a valid archive, so that the damage below also reaches the code that runs after a
  // package has been recognised.
  std::string good = vtest::make_zip(
      {{"word/document.xml", "<w/>"}, {"docProps/core.xml", "<a><b>t</b></a>"}, {"mimetype", "application/epub+zip"}});
  std::mt19937 rng(7);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 400; ++round) {
    std::string b = good;
    // Overwrites up to four bytes at random places; fewer change if a place is hit twice or gets
    // its old value again.
    for (int k = 0; k < 4; ++k) b[rng() % b.size()] = static_cast<char>(rng() & 0xFF);
    // Cuts 0 to 7 bytes from the end, where a ZIP keeps the record that leads to its directory.
    b.resize(b.size() - (rng() % 8));
    (void)sniff_format(b);
    (void)extract_metadata(from_bytes("x.docx", InputFormat::docx, b), std::nullopt);
    (void)extract_metadata(from_bytes("x.epub", InputFormat::epub, b), std::nullopt);
  }
  testing::internal::GetCapturedStderr();
}
