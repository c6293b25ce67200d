/*
 * Checks the small helpers that the document readers share: link targets, table grids, image
 * limits and paths, embedded pictures, footnote references, styled runs and the tables for glyph
 * names and symbol fonts. Many cases are rows of input and expected output. Pictures are built in
 * memory as tiny PNG and JPEG files, and the path tests use a scratch folder with a symbolic link
 * in it. The last two tests skip part of their checks when the build carries no font data.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <cstdio>

#include <thread>

#include "test_util.h"
#include "vellith/backend/images.h"
#include "vellith/backend/links.h"
#include "vellith/backend/reader_helpers.h"
#include "vellith/backend/table_grid.h"
#include "vellith/image_meta.h"

using namespace vellith;

TEST(LinkTargets, NormalisedPathsAndUrls) {
  struct Case {
    std::string in, out;
  };
  // Single dots, doubled slashes and a closing slash go, but ".." stays. Exactly two leading
  // slashes are kept, while three become one, and a path with nothing left becomes ".". A web
  // address that is only a host gets a closing slash, provided its scheme is in lower case.
  const std::vector<Case> cases = {
      {"./images//a.png", "images/a.png"},
      {"a/./b/../c", "a/b/../c"},
      {"///x", "/x"},
      {"//server/share/", "//server/share"},
      {"/", "/"},
      {"", "."},
      {"././/.", "."},
      {"https://example.org", "https://example.org/"},
      {"http://example.org/a", "http://example.org/a"},
      {"HTTPS://example.org", "HTTPS://example.org"},
      {"http://", "http://"},
      {"mailto:x", "mailto:x"},
      {"C:\\dir\\file", "C:\\dir\\file"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_link_target(c.in), c.out) << c.in;
}

TEST(TableGrid, ColumnsGridsAndOtsl) {
  using R = std::vector<std::vector<SpannedCell>>;
  EXPECT_EQ(count_table_columns(R{{{1, 1}, {1, 1}}, {{2, 1}}}), 2u);
  // A span by itself adds no columns: a lone {3, 1} cell counts as one column, not three.
  EXPECT_EQ(count_table_columns(R{{{3, 1}}}), 1u);
  EXPECT_EQ(count_table_columns(R{{{1, 1}, {3, 1}}}), 2u);
  EXPECT_EQ(count_table_columns(R{{{1, 2}, {1, 1}}, {{1, 1}}}), 2u);
  EXPECT_EQ(count_table_columns(R{}), 0u);

  ExplicitCell big;
  big.text = "x";
  big.start_row = 1;
  big.start_col = 1;
  big.row_span = 5;
  big.col_span = 5;
  // The cell starts at row 1, column 1 and spans 5 by 5, but the grid is 2 by 2. The span is
  // clipped at the edge, so only the last field gets the text, and the cell itself is kept beside
  // the grid.
  TableRecord t = fill_table_grid({big}, 2, 2);
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"", ""}, {"", "x"}}));
  ASSERT_TRUE(t.explicit_cells);
  EXPECT_EQ(t.explicit_cells->size(), 1u);

  // Brings each row to a width of 2: the short row gains an empty field and the row of three loses
  // its "c".
  auto padded = pad_grid_rows({{"a"}, {"a", "b", "c"}, {"a", "b"}}, 2);
  EXPECT_EQ(padded, (std::vector<std::vector<std::string>>{{"a", ""}, {"a", "b"}, {"a", "b"}}));

  // "ucel" points up, "lcel" points left and "xcel" does both. The last token shows that case
  // matters, since "XCEL" sets neither flag.
  std::vector<std::string> tokens = {"fcel", "ucel", "lcel", "xcel", "nl", "XCEL"};
  EXPECT_EQ(otsl_up_flags(tokens), (std::vector<bool>{false, true, false, true, false, false}));
  EXPECT_EQ(otsl_left_flags(tokens), (std::vector<bool>{false, false, true, true, false, false}));
}

TEST(ImageBudget, LimitsAndTheOneWarning) {
  // The byte limits are inclusive, so 100 passes and 101 does not. The 5-byte image is refused
  // without a word, and the last call fails because two images are already admitted. It prints
  // nothing, as this budget has given its one warning for the 101 bytes.
  ImageLimits l;
  l.max_image_bytes = 100;
  l.min_image_bytes = 10;
  l.max_images = 2;
  auto b = make_image_budget(l);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(admit_image(*b, 100));
  EXPECT_FALSE(admit_image(*b, 101));
  EXPECT_FALSE(admit_image(*b, 5));
  EXPECT_TRUE(admit_image(*b, 50));
  EXPECT_FALSE(admit_image(*b, 50));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: images: an image of 101 bytes exceeds max_image_bytes=100; further images stay placeholders\n");

  ImageLimits none;
  // Zero means no images at all, not an absence of a limit. Three refusals still give one warning.
  none.max_images = 0;
  auto z = make_image_budget(none);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(admit_image(*z, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: images: max_images=0 reached; further images stay placeholders\n");

  ImageLimits total;
  // The total is 3 MiB and eight threads ask for 1 MiB each. Exactly three may succeed in whatever
  // order they run, so the check and the booking must happen as one step.
  total.max_image_total = 3u << 20;
  auto t = make_image_budget(total);
  std::vector<std::thread> ts;
  std::atomic<int> admitted{0};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      if (admit_image(*t, 1u << 20)) ++admitted;
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: images: max_image_total_mb=3 reached; further images stay placeholders\n");
  EXPECT_EQ(admitted.load(), 3);
}

TEST(ImagePaths, RelativeReferencesStayInsideTheDocument) {
  struct Case {
    std::string in, out;  // out: normalised path, or "!" + reason
  };
  const std::vector<Case> cases = {
      {"./a/./b.png", "a/b.png"},
      {"", "!empty path"},
      {"a\x01.png", "!control character in path"},
      {"a\\b.png", "!backslash in path (use '/')"},
      {"/etc/passwd", "!absolute path"},
      {"C:/x.png", "!URL scheme or drive letter in path"},
      {"https://x/y.png", "!URL scheme or drive letter in path"},
      {"a/../b.png", "!'..' segment (paths may not leave the document root)"},
      {"a//b.png", "!empty path segment ('//' or a trailing '/')"},
      {"a/", "!empty path segment ('//' or a trailing '/')"},
      {".", "!path names the document root, not a file"},
  };
  for (const auto& c : cases) {
    auto r = check_relative_image_path(c.in);
    // Folds result and reason into one string, so that accepted and refused paths fit the same
    // table.
    EXPECT_EQ(r ? *r : "!" + std::string(r.error()), c.out) << c.in;
  }
  BundleFiles files{{"img/a.png", Bytes{1, 2}}};
  EXPECT_TRUE(find_bundle_image(files, "./img/a.png"));
  // The path would lead back to an existing entry, yet a ".." segment is refused before any
  // lookup.
  EXPECT_FALSE(find_bundle_image(files, "img/../img/a.png"));
}

TEST(ImagePaths, LocalFilesAreConfinedAndNotFollowedThroughLinks) {
  vtest::TempDir dir;
  auto doc = dir.path() / "doc";
  dir.write("doc/pic.png", "PNGDATA");
  dir.write("secret.png", "SECRET");
  // The link's own path lies inside the document folder, so a check of the path text would accept
  // it. The refusal has to come from looking at the file itself.
  std::filesystem::create_symlink(dir.path() / "secret.png", doc / "link.png");
  EXPECT_EQ(read_local_image(doc, "pic.png").value(), (Bytes{'P', 'N', 'G', 'D', 'A', 'T', 'A'}));
  EXPECT_FALSE(read_local_image(doc, "../secret.png"));
  EXPECT_FALSE(read_local_image(doc, "link.png"));
  EXPECT_FALSE(read_local_image(doc, (dir.path() / "secret.png").string()));
  EXPECT_FALSE(read_local_image(doc, "missing.png"));
  // Without a document folder there is nothing to resolve against, so no file is read.
  EXPECT_FALSE(read_local_image(std::nullopt, "pic.png"));
  // A folder with a picture's name shows that only regular files are accepted.
  std::filesystem::create_directory(doc / "sub.png");
  EXPECT_FALSE(read_local_image(doc, "sub.png"));
  {
    // The picture has 7 bytes, over the limit of 3 that holds within this block.
    vtest::EnvGuard g("VELLITH_MAX_PART_BYTES", "3");
    EXPECT_FALSE(read_local_image(doc, "pic.png"));
  }
}

namespace {
// Holds just the signature and an IHDR chunk for a picture 2 wide and 3 high; the 21 bytes are 4
// for the length, 4 for the name and 13 of data. Four zero bytes fill the place of the checksum
// and there are no pixels, so it suits only code that reads the header.
std::string tiny_png() {
  std::string png = "\x89PNG\r\n\x1A\n";
  png += std::string("\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0", 21);
  return png + std::string(4, '\0');
}

std::string base64(std::string_view s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < s.size(); i += 3) {
    // The casts keep bytes from 0x80 up from turning negative. The PNG signature starts with 89 50
    // 4E, which splits into 34, 21, 1 and 14 and so gives "iVBO".
    uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    for (int k2 = 3; k2 >= 0; --k2) out.push_back(k[(v >> (6 * k2)) & 63]);
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=".
  if (s.size() - i == 1) {
    uint32_t v = uint8_t(s[i]) << 16;
    out += {k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
  } else if (s.size() - i == 2) {
    uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
    out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// A real 3 x 2 JPEG, optionally with an EXIF orientation in an APP1 segment.
std::string jpeg_3x2(std::optional<int> orientation) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer libjpeg allocates the memory itself. buf and len are final only after
  // jpeg_finish_compress, and the caller must release the buffer with free.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = 3;
  c.image_height = 2;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  unsigned char row[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  for (int y = 0; y < 2; ++y) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  if (orientation) {
    // A little-endian TIFF header followed by one directory entry: tag 0x0112, the orientation, as
    // a single 16-bit number. The value's low byte is appended next.
    std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    tiff += static_cast<char>(*orientation);
    tiff += std::string("\0\0\0\0\0\0", 6);
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. Here that is 6 + 25 + 2 =
    // 33, written high byte first.
    uint16_t n = static_cast<uint16_t>(app1.size() + 2);
    std::string seg = "\xFF\xE1";
    seg += static_cast<char>(n >> 8);
    seg += static_cast<char>(n & 0xFF);
    // Offset 2 is directly behind the start-of-image marker, so the EXIF segment comes before the
    // others.
    out.insert(2, seg + app1);
  }
  return out;
}
}  // namespace

TEST(EmbeddedImages, DataUrisCidsAndOrientation) {
  // The URI names no type, so "image/png" has to come from the bytes.
  auto p = decode_data_uri_image("data:;base64," + base64(tiny_png()));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mimetype, "image/png");
  EXPECT_EQ(p->width, 2u);
  EXPECT_EQ(p->height, 3u);
  std::string gif = "GIF89a\x04\0\x05\0";
  // Percent escapes carry the binary size fields: %04%00 is the width 4, low byte first.
  auto g = decode_data_uri_image("data:image/gif,GIF89a%04%00%05%00");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->mimetype, "image/gif");
  EXPECT_EQ(g->width, 4u);
  EXPECT_FALSE(decode_data_uri_image("data:image/png;base64,@@@"));
  EXPECT_FALSE(decode_data_uri_image("data:text/plain,hello"));
  EXPECT_FALSE(decode_data_uri_image("DATA:image/png,x"));

  // Prefix, angle brackets and letter case are levelled out, so the spellings of one content id
  // share one key.
  EXPECT_EQ(strip_cid_prefix("CID:<Part1.Logo>"), "cid:part1.logo");
  EXPECT_EQ(strip_cid_prefix("cid:part1.logo"), "cid:part1.logo");
  EXPECT_EQ(strip_cid_prefix("<part1.LOGO>"), "cid:part1.logo");

  InlineImageContext ctx;
  ctx.budget = make_image_budget(ImageLimits{});
  std::string png = tiny_png();
  // The key is stored in its normalised form, because that is the form a reference is turned into
  // before the lookup.
  ctx.parts["cid:part1.logo"] = AttachedPart{Bytes(png.begin(), png.end()), "image/png", png.size()};
  EXPECT_TRUE(resolve_inline_image(ctx, "CID:<Part1.Logo>"));
  EXPECT_FALSE(resolve_inline_image(ctx, "cid:other"));
  ctx.images_enabled = false;
  EXPECT_FALSE(resolve_inline_image(ctx, "CID:<Part1.Logo>"));

  MappedImageContext mapped;
  mapped.map["a"] = PictureImage{"image/png", {1}, 1, 1, 72, std::nullopt};
  // An entry without a picture records that there is none. It answers at once, so next is asked
  // for "other" only and the count ends at 1.
  mapped.map["gone"] = std::nullopt;
  int asked = 0;
  mapped.next = [&](std::string_view) -> std::optional<PictureImage> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_TRUE(resolve_mapped_image(mapped, "a"));
  EXPECT_FALSE(resolve_mapped_image(mapped, "gone"));
  EXPECT_FALSE(resolve_mapped_image(mapped, "other"));
  EXPECT_EQ(asked, 1);

  std::string upright = jpeg_3x2(std::nullopt);
  auto same = normalize_embedded_image("photo.JPG", Bytes(upright.begin(), upright.end()));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->mimetype, "image/jpeg");
  EXPECT_EQ(same->width, 3u);
  // The type follows the name here: the same JPEG bytes under a name without an extension are
  // labelled as PNG.
  EXPECT_EQ(normalize_embedded_image("image", Bytes(upright.begin(), upright.end()))->mimetype, "image/png");
  EXPECT_FALSE(normalize_embedded_image("x.emf", Bytes{1, 2, 3}));
  // A JPEG without an orientation needs no turning and is passed through unchanged.
  EXPECT_EQ(image_to_png(*same).mimetype, "image/jpeg");

  // Orientation 6 asks for a quarter turn, so 3 by 2 becomes 2 by 3. The turned pixels are encoded
  // anew as PNG, and the size is read back from the new bytes as well as from the fields.
  std::string turned = jpeg_3x2(6);
  PictureImage in{"image/jpeg", Bytes(turned.begin(), turned.end()), 3, 2, 72, std::nullopt};
  PictureImage out = image_to_png(in);
  EXPECT_EQ(out.mimetype, "image/png");
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 3u);
  EXPECT_EQ(image_header_size(std::string_view(reinterpret_cast<const char*>(out.data.data()), out.data.size())),
            std::make_pair(2u, 3u));

  EXPECT_EQ(sniff_image_size("image/jpeg", upright), std::make_pair(3u, 2u));
  // This function gives the size as stored and ignores the orientation, so the turned picture is
  // still 3 by 2.
  EXPECT_EQ(sniff_image_size("image/jpeg", turned), std::make_pair(3u, 2u));
  EXPECT_EQ(sniff_image_size("image/png", tiny_png()), std::make_pair(2u, 3u));
  EXPECT_FALSE(sniff_image_size("image/gif", gif));
}

TEST(ReaderHelpers, FootnoteRefsAndStyledRuns) {
  // Only the first reference is well formed. A numeric reference, a bare string, a footnotes value
  // that is no list and a tables value that is an object must all be passed over without an error.
  auto doc = base::json::parse(
      R"({"texts":[{"footnotes":[{"$ref":"#/texts/3"},{"$ref":4},"x"]},{"footnotes":"no"}],"tables":{"a":1}})");
  ASSERT_TRUE(doc);
  auto ref = base::json::parse(R"({"$ref":"#/texts/9"})");
  std::set<std::string> set;
  collect_footnote_refs(*doc, {&*ref}, {"texts", "tables", "pictures"}, set);
  EXPECT_EQ(set, (std::set<std::string>{"#/texts/3", "#/texts/9"}));

  StyledTextReader r;
  append_styled_text(r, "a");
  append_styled_text(r, "b");
  // Text with an unchanged style joins the last run, so "a" and "b" become one. The change to bold
  // starts a second run, and skip then drops text altogether.
  r.style.bold = 1;
  append_styled_text(r, "c");
  r.skip = true;
  append_styled_text(r, "dropped");
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[0].text, "ab");
  EXPECT_EQ(r.runs[1].text, "c");
  EXPECT_EQ(r.runs[1].bold, 1);
}

#include "vellith/backend/glyph_list.h"

TEST(GlyphList, NamesToCodePoints) {
  // A leading plus sign is accepted. Some values are replaced by a standard character, such as
  // 2329 by 27E8 and the private-use F8EE by 23A1. Private-use values without a replacement,
  // control characters, overlong numbers and sequences of two code points give nothing.
  EXPECT_EQ(glyph_code_point_from_hex("+0041"), 0x41u);
  EXPECT_EQ(glyph_code_point_from_hex("2329"), 0x27E8u);
  EXPECT_EQ(glyph_code_point_from_hex("F8EE"), 0x23A1u);
  EXPECT_FALSE(glyph_code_point_from_hex("F8E5"));
  EXPECT_FALSE(glyph_code_point_from_hex("0009"));
  EXPECT_FALSE(glyph_code_point_from_hex("+"));
  EXPECT_FALSE(glyph_code_point_from_hex("123456789"));
  EXPECT_FALSE(glyph_code_point_from_hex("05D3 05B2"));
  // The checks above need no data and run in any build; those below need the glyph list.
  if (!glyph_list_code_point("A")) GTEST_SKIP() << "the glyph list is not part of this build (python3-fonttools)";
  EXPECT_EQ(glyph_list_code_point("A"), 0x41u);
  EXPECT_EQ(glyph_list_code_point("bracketlefttp"), 0x23A1u);
  EXPECT_EQ(glyph_list_code_point("angleleft"), 0x27E8u);
  EXPECT_EQ(glyph_list_code_point("Aacute"), 0xC1u);
  // In the Adobe glyph list this name stands for F8E5 and the next one for a pair of code points,
  // the two kinds of value refused above.
  EXPECT_FALSE(glyph_list_code_point("radicalex"));
  EXPECT_FALSE(glyph_list_code_point("dalethatafpatah"));
  EXPECT_FALSE(glyph_list_code_point("notaglyphname"));
}

#include "vellith/backend/symbol_fonts.h"

TEST(SymbolFonts, FontNamesAndTableDocument) {
  // A subset prefix of six capitals and a plus sign is removed before the lookup; the same prefix
  // in lower case further down is not. Spaces around the name and a style after a comma are
  // ignored too.
  EXPECT_EQ(symbol_font_table("ABCDEF+Wingdings-Regular"), 2);
  EXPECT_EQ(symbol_font_table("Wingdings 2"), 3);
  EXPECT_EQ(symbol_font_table("ITC Zapf Dingbats"), 1);
  EXPECT_EQ(symbol_font_table(" Symbol,Bold "), 0);
  EXPECT_EQ(symbol_font_table("SymbolMT"), 0);
  EXPECT_FALSE(symbol_font_table("SymbolPS"));
  EXPECT_FALSE(symbol_font_table("abcdef+Symbol"));
  std::string folded;
  // The three bytes are an em space, which folding removes like an ordinary one. The literal is
  // split because the D of "Dings" would otherwise be read as part of the hex escape.
  fold_name(
      "Wing\xE2\x80\x83"
      "Dings 3",
      folded);
  EXPECT_EQ(folded, "wingdings3");

  // Builds a complete document in which the other five tables are empty, so an error can only come
  // from the Symbol entries under test.
  auto table = [](std::string_view symbol_entries) {
    std::string doc = "{\"fonts\":{\"Symbol\":{" + std::string(symbol_entries) + "}";
    for (auto name : {"ZapfDingbats", "Wingdings", "Wingdings 2", "Wingdings 3", "Webdings"})
      doc += std::string(",\"") + name + "\":{}";
    return doc + "}}";
  };
  auto ok = parse_symbol_fonts(table("\"61\":\"03B1\",\"20\":\"0020\""));
  ASSERT_TRUE(ok) << ok.error();
  // A table starts at code 0x20, so code 0x61 is found at index 0x41.
  EXPECT_EQ((*ok)[0][0x61 - 0x20], 0x3B1u);
  EXPECT_EQ(parse_symbol_fonts("{}").error(), "symbol_fonts.json: no `fonts` object");
  EXPECT_EQ(parse_symbol_fonts("{\"fonts\":{\"Symbol\":{}}}").error(), "symbol_fonts.json: no `ZapfDingbats` table");
  EXPECT_EQ(parse_symbol_fonts(table("\"1F\":\"0020\"")).error(), "Symbol: bad code 1F");
  EXPECT_EQ(parse_symbol_fonts(table("\"41\":\"F041\"")).error(), "Symbol: bad code point for 0x41");
  // rfind with position 0 tests for a prefix; the rest of the message is the JSON parser's own and
  // is left open.
  EXPECT_EQ(parse_symbol_fonts("{").error().rfind("symbol_fonts.json: ", 0), 0u);

  // These codes have no character whether or not the font tables are present, so they are checked
  // before the skip.
  EXPECT_FALSE(symbol_font_char(0, 0x7F));
  EXPECT_FALSE(symbol_font_char(0, 0x10));
  if (!symbol_fonts_available()) GTEST_SKIP() << "this build carries no symbol-font table document";
  // Codes from 0xF020 up are the private-use twins of the plain ones: 0xF061 gives the same alpha
  // as 0x61.
  EXPECT_EQ(symbol_font_char(0, 0xF061), U'\u03B1');
  EXPECT_EQ(symbol_font_char(0, 0x61), U'\u03B1');
  EXPECT_EQ(symbol_font_char(0, 0x41), U'\u0391');
  EXPECT_EQ(symbol_font_char(0, 0x20), U' ');
  EXPECT_EQ(symbol_font_char(0, 0xD2), U'\u00AE');  // the serif and sans signs share one character
  EXPECT_EQ(symbol_font_char(0, 0xE2), U'\u00AE');
  EXPECT_FALSE(symbol_font_char(0, 0x60));  // the radical extender has no character
  EXPECT_EQ(symbol_font_char(1, 0x21), U'\u2701');
  EXPECT_EQ(symbol_font_char(1, 0xF021), U'\u2701');
  for (int t = 0; t < 6; ++t) EXPECT_FALSE(symbol_font_char(t, 0x7F));
  // The shipped document has the published entry counts for the two Adobe fonts.
  int symbol = 0, dingbats = 0;
  // Walks the whole code range of a table and adds one for each code that has a character, for
  // both fonts in the same pass.
  for (uint32_t c = 0x20; c <= 0xFF; ++c)
    symbol += symbol_font_char(0, c).has_value(), dingbats += symbol_font_char(1, c).has_value();
  EXPECT_EQ(symbol, 188);
  EXPECT_EQ(dingbats, 202);
}
