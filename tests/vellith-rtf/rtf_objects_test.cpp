// RTF pictures (PNG and JPEG kept, metafiles drawn as PNG, other kinds dropped) and equations
// (the math group written back as Office math markup, then LaTeX).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../vellith-graphics/metafile_builders.h"
#include "vellith-core/document.h"
#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/rtf/math.h"
#include "vellith/backend/rtf/rtf.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;

namespace {

// Runs the text through the public reader and hands back a copy of the node list. A refused input
// is recorded as a test failure with its displayed error and gives an empty list, so callers
// compare against nothing rather than touching a document that is not there.
std::vector<DocNode> nodes_of(const std::string& rtf) {
  auto doc = rtf_convert(from_bytes("t.rtf", InputFormat::rtf, rtf));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : display(doc.error()));
  if (!doc) return {};
  return doc->nodes;
}

// The nodes as short lines: "IMG mime WxH bytes", "P text", "F latex", "T a|b".
std::vector<std::string> flat(const std::string& rtf) {
  std::vector<std::string> out;
  for (const DocNode& n : nodes_of(rtf)) {
    if (auto* p = n.get<node::Picture>()) {
      // A picture node may lack an image and then shows as "IMG none". That differs from a dropped
      // picture, which leaves no node and so no line.
      if (!p->image) {
        out.push_back("IMG none");
        continue;
      }
      const PictureImage& im = *p->image;
      // The number after the @ is the dpi: a 64 by 48 JPEG of 17 bytes at 72 dpi reads "IMG
      // image/jpeg 64x48 17@72".
      out.push_back("IMG " + im.mimetype + " " + std::to_string(im.width) + "x" + std::to_string(im.height) + " " +
                    std::to_string(im.data.size()) + "@" + std::to_string(im.dpi));
    }
    if (auto* p = n.get<node::Paragraph>()) out.push_back("P " + p->text);
    if (auto* f = n.get<node::Formula>()) out.push_back("F " + f->text);
    if (auto* t = n.get<node::Table>()) {
      // Cells are joined by a bar, while a new row starts without a mark of its own. The table
      // case below has a single row, "T a|b".
      std::string s = "T ";
      for (const auto& row : t->table.rows)
        for (std::size_t c = 0; c < row.size(); ++c) s += (c ? "|" : "") + row[c];
      out.push_back(s);
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    // Breaks the line after 32 bytes, that is 64 digits. The 33 bytes of png_head() pass this
    // limit, so the PNG cases also check that a line break inside the data is passed over; the 17
    // bytes of jpeg_head() stay on one line.
    if (i % 32 == 31) out += "\r\n";
  }
  return out;
}

// The signature and header chunk of a PNG of the given size (enough for its size to be read).
std::vector<std::uint8_t> png_head(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Width then height, four bytes each with the highest first: 320 is 0x140 and goes out as 00 00
  // 01 40.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  // The first five bytes complete the 13 of the chunk. The four zeros after them take the
  // checksum's place without being computed, so the result suits code that reads the size, not
  // code that decodes an image.
  for (std::uint8_t x : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(x);
  return b;
}

// A baseline JPEG's start and frame header of the given size.
std::vector<std::uint8_t> jpeg_head(std::uint16_t w, std::uint16_t h) {
  // The frame header's length field, 11, counts itself: 2, then 1 for precision, 2 for height, 2
  // for width, 1 for the component count and 3 for the one component. Height comes before width,
  // so 64 by 48 is written 00 30 00 40.
  return {0xFF,
          0xD8,
          0xFF,
          0xC0,
          0,
          11,
          8,
          static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w),
          1,
          1,
          0x11,
          0,
          0xFF,
          0xD9};
}

// A WMF without the placeable header: a red square, so it draws something.
std::vector<std::uint8_t> square_wmf() {
  test::Wmf w;
  w.rec(0x020C, {100, 100}).rec(0x02FC, {0, 0x00FF, 0}).rec(0x012D, {0}).rec(0x041B, {100, 100, 0, 0});
  return w.standard();
}

TEST(RtfPictures, KindsSizesAndPlaces) {
  const std::string png = hex_of(png_head(320, 200));
  const std::string jpeg = hex_of(jpeg_head(64, 48));
  // Taken from the builder, so the PNG cases follow a change to png_head(). The JPEG's 17 bytes
  // are written out in the cases and must be changed by hand along with jpeg_head().
  const std::string png_bytes = std::to_string(png_head(320, 200).size());
  struct Case {
    const char* what;
    std::string rtf;
    Lines want;
  };
  // A dropped picture is followed by the text x, which shows that reading goes on behind its
  // group. The blip word decides the kind, not the bytes: five bytes without a PNG signature stay
  // image/png, with size 0x0. Of the digits 01020 the pairs 01 and 02 make two bytes and the last
  // 0 is lost. A goal size does not change width, height or dpi of a PNG.
  const std::vector<Case> cases = {
      {"png keeps its own size, not the goal size",
       "{\\rtf1 {\\pict\\pngblip\\picwgoal1440\\pichgoal720 " + png + "}\\par}",
       {"IMG image/png 320x200 " + png_bytes + "@72"}},
      {"jpeg", "{\\rtf1 {\\pict\\jpegblip " + jpeg + "}}", {"IMG image/jpeg 64x48 17@72"}},
      {"png whose header gives no size stays", "{\\rtf1 {\\pict\\pngblip 0102030405}}", {"IMG image/png 0x0 5@72"}},
      {"an odd last digit is dropped", "{\\rtf1 {\\pict\\pngblip 01020}}", {"IMG image/png 0x0 2@72"}},
      {"blip uid digits are not picture data",
       "{\\rtf1 {\\pict{\\*\\blipuid 0123456789abcdef0123456789abcdef}\\pngblip " + png + "}}",
       {"IMG image/png 320x200 " + png_bytes + "@72"}},
      {"a later blip word wins",
       "{\\rtf1 {\\pict\\jpegblip\\pngblip " + png + "}}",
       {"IMG image/png 320x200 " + png_bytes + "@72"}},
      {"a blip kind wins over the metafile flag",
       "{\\rtf1 {\\pict\\wmetafile8\\pngblip " + png + "}}",
       {"IMG image/png 320x200 " + png_bytes + "@72"}},
      {"device bitmaps are dropped", "{\\rtf1 {\\pict\\dibitmap0 0102030405}x}", {"P x"}},
      {"mac pictures are dropped", "{\\rtf1 {\\pict\\macpict 0102030405}x}", {"P x"}},
      {"raw binary data is dropped", "{\\rtf1 {\\pict\\pngblip\\bin2 ab}x}", {"P x"}},
      {"no digits, no picture", "{\\rtf1 {\\pict\\pngblip }x}", {"P x"}},
      {"a picture comes before its paragraph",
       "{\\rtf1 a {\\pict\\jpegblip " + jpeg + "} b\\par}",
       {"IMG image/jpeg 64x48 17@72", "P a  b"}},
      {"a picture in a cell comes before the table",
       "{\\rtf1 \\trowd\\cellx100\\cellx200 \\intbl a{\\pict\\jpegblip " + jpeg + "}\\cell b\\cell\\row\\pard z\\par}",
       {"IMG image/jpeg 64x48 17@72", "T a|b", "P z"}},
      {"a picture in a header is still read",
       "{\\rtf1 {\\header {\\pict\\jpegblip " + jpeg + "} Head}Body}",
       {"IMG image/jpeg 64x48 17@72", "P Body"}},
      {"only the first of a picture and its fallback",
       "{\\rtf1 {\\*\\shppict{\\pict\\jpegblip " + jpeg + "}}{\\nonshppict{\\pict\\pngblip " + png + "}}x}",
       {"IMG image/jpeg 64x48 17@72", "P x"}},
      {"an object's result picture is read, its data skipped",
       "{\\rtf1 {\\object\\objemb{\\*\\objdata 0102}{\\result{\\pict\\jpegblip " + jpeg + "} shown}}}",
       {"IMG image/jpeg 64x48 17@72", "P shown"}},
      {"cut off by the end of the file", "{\\rtf1 {\\pict\\jpegblip " + jpeg, {"IMG image/jpeg 64x48 17@72"}},
  };
  for (const Case& c : cases) EXPECT_EQ(flat(c.rtf), c.want) << c.what;
}

TEST(RtfPictures, MetafileSizeHintAndPixels) {
  const std::string wmf = hex_of(square_wmf());
  // Gives the image of the first picture node, or nothing when the reader made no such node. The
  // return type is spelled out because the two return statements have different types.
  auto picture = [&](const std::string& words) -> std::optional<PictureImage> {
    for (const DocNode& n : nodes_of("{\\rtf1 {\\pict\\wmetafile8" + words + " " + wmf + "}}"))
      if (auto* p = n.get<node::Picture>()) return p->image;
    return std::nullopt;
  };
  auto hinted = picture("\\picwgoal1440\\pichgoal720");
  ASSERT_TRUE(hinted);
  EXPECT_EQ(hinted->mimetype, "image/png");
  // Goal sizes are in twips, 1440 to the inch. The goal of 1440 by 720 is 1 by 0.5 inch, which at
  // 96 pixels per inch gives 96 by 48.
  EXPECT_EQ(hinted->width, 96u);
  EXPECT_EQ(hinted->height, 48u);
  // Stops the test if the data is too short, since the next line indexes into it.
  ASSERT_GT(hinted->data.size(), 8u);
  EXPECT_EQ(hinted->data[1], 'P');
  // With a zero goal width there is no hint: the renderer sizes the picture as it would alone.
  auto unhinted = picture("\\picwgoal0\\pichgoal720");
  auto alone = metafile_to_svg_picture(square_wmf());
  // The expected size comes from the metafile code itself, so the test holds whatever default that
  // code picks, even if it draws nothing. Once both sides agree on having a value, the check of
  // alone also covers the access to unhinted.
  ASSERT_EQ(unhinted.has_value(), alone.has_value());
  if (alone) {
    EXPECT_EQ(unhinted->width, alone->width);
    EXPECT_EQ(unhinted->height, alone->height);
  }
  // An enhanced metafile flag with bytes that are no metafile gives nothing.
  EXPECT_EQ(flat("{\\rtf1 {\\pict\\emfblip 0102030405060708}x}"), Lines{"P x"});
}

// A small decoder for the \'hh bytes of the markup cases. Each byte becomes the code point of the
// same number, so a case that needs the special characters of Windows-1252 at 0x80 to 0x9F cannot
// use it.
std::function<char32_t(unsigned char)> cp1252() {
  return [](unsigned char b) -> char32_t { return b == 0xE9 ? U'\u00e9' : static_cast<char32_t>(b); };
}

TEST(RtfMath, MarkupFromControlWords) {
  const std::string root = "<m:root xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">";
  struct Case {
    const char* what;
    std::string group;
    // How many elements may be open inside one another, not counting the root that wraps the
    // result.
    std::uint64_t limit;
    std::string want;
  };
  // A word loses its leading m to become an element name: \mbegChr opens m:begChr. The innermost
  // open element decides what happens to text. A run holds it as m:t, a container such as \moMath
  // gets a run made around it, and a property takes it as m:val. With limit 3, oMath, f and num
  // fill the depth, so \mr opens nothing and the 1 gets its run from num. With limit 2 the 1 lands
  // on f as its value.
  const std::vector<Case> cases = {
      {"run text", "{\\moMath{\\mr x}}", 100, "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>"},
      {"entities in a run", "{\\moMath{\\mr a<&b}}", 100, "<m:oMath><m:r><m:t>a&lt;&amp;b</m:t></m:r></m:oMath>"},
      {"property value", "{\\md{\\mdPr{\\mbegChr [}}{\\me{\\mr x}}}", 100,
       "<m:d><m:dPr><m:begChr m:val=\"[\"></m:begChr></m:dPr><m:e><m:r><m:t>x</m:t></m:r></m:e></m:d>"},
      {"parameter as an empty element", "{\\mr\\mscr0 x}", 100, "<m:r><m:scr m:val=\"0\"/><m:t>x</m:t></m:r>"},
      {"parameter of an opening word", "{\\mmaxDist1}", 100, "<m:maxDist m:val=\"1\"></m:maxDist>"},
      {"destination star keeps the group start", "{\\*\\moMathPara{\\moMath x}}", 100,
       "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>"},
      {"text outside every element is dropped", "stray{\\moMath y}", 100, "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>"},
      {"a line break splits the text", "{\\mr a\r\nb}", 100, "<m:r><m:t>a</m:t><m:t>b</m:t></m:r>"},
      {"hex byte, then unicode with its fallback", "{\\mr \\'e9\\u8721?}", 100,
       "<m:r><m:t>\u00e9</m:t><m:t>\u2211</m:t></m:r>"},
      {"escaped braces and non-breaking space", "{\\mr \\{\\~\\}}", 100,
       "<m:r><m:t>{</m:t><m:t>\u00a0</m:t><m:t>}</m:t></m:r>"},
      {"blank container text is no run", "{\\me  }", 100, "<m:e></m:e>"},
      {"open elements closed at the end", "{\\moMath{\\mr z", 100, "<m:oMath><m:r><m:t>z</m:t></m:r></m:oMath>"},
      {"deeper than the limit opens nothing: the run text goes to the innermost element",
       "{\\moMath{\\mf{\\mnum{\\mr 1}}}}", 3, "<m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num></m:f></m:oMath>"},
      {"a property element takes the text as its value", "{\\moMath{\\mf{\\mnum{\\mr 1}}}}", 2,
       "<m:oMath><m:f m:val=\"1\"></m:f></m:oMath>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtf::math_group_markup(c.group, cp1252(), c.limit), root + c.want + "</m:root>") << c.what;
  // The double quote is escaped as well, which keeps the result usable inside a quoted attribute
  // such as m:val.
  EXPECT_EQ(rtf::escape_xml_text("a&<>\"b"), "a&amp;&lt;&gt;&quot;b");
}

TEST(RtfMath, FormulasAndInlineMath) {
  struct Case {
    const char* what;
    std::string rtf;
    Lines want;
  };
  // An equation that has the paragraph to itself becomes a formula node. Among other text it stays
  // in the paragraph between dollar signs with a space on each side, which explains the double
  // spaces in "Take  $...$  now". Without a \moMath there is no formula and the characters are
  // read as plain text. Unlike a picture, an equation in a header gives nothing.
  const std::vector<Case> cases = {
      {"alone in a paragraph is a formula", "{\\rtf1 {\\mmath{\\*\\moMathPara{\\moMath{\\mr x}}}}\\par}", {"F x"}},
      {"a fraction inside a sentence",
       "{\\rtf1 Take {\\mmath{\\*\\moMath{\\mf{\\mnum{\\mr a}}{\\mden{\\mr b}}}}} now\\par}",
       {"P Take  $\\frac{a}{b}$  now"}},
      {"a fallback picture is never read",
       "{\\rtf1 {\\mmath{\\moMath{\\mr y}}}{\\mmathPict{\\pict\\jpegblip ffd8ffc0000b08003000400101110ffd9}}\\par}",
       {"F y"}},
      {"inside a skipped destination nothing", "{\\rtf1 {\\header {\\mmath{\\moMath{\\mr q}}}}Body}", {"P Body"}},
      {"markup that gives no formula reads as text", "{\\rtf1 {\\mmath{\\mr plain}}\\par}", {"P plain"}},
      {"an equation without characters reads as nothing", "{\\rtf1 {\\mmath{\\moMath{\\mr }}}z\\par}", {"P z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(flat(c.rtf), c.want) << c.what;
  // The delimiter's begin and end characters reach the LaTeX of the formula.
  Lines bracket = flat("{\\rtf1 {\\mmath{\\moMath{\\md{\\mdPr{\\mbegChr [}{\\mendChr ]}}{\\me{\\mr x}}}}}}");
  // Must hold before the first line is read; an expectation would carry on and index an empty
  // list.
  ASSERT_EQ(bracket.size(), 1u);
  EXPECT_EQ(bracket[0], "F \\left[x\\right]");
}

TEST(RtfMath, FormulaCursorResumes) {
  // Three candidates under one root: a formula with text, an empty one, and one whose prefix is
  // bound to another namespace. The expected answers are "a" and "b", so the empty one is passed
  // over and the namespace does not matter.
  auto tree = detail::parse_xml_document(
      "<m:root xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:oMath><m:r><m:t>a</m:t></m:r>"
      "</m:oMath><m:oMath/><x:oMath xmlns:x=\"urn:other\"><m:r><m:t>b</m:t></m:r></x:oMath></m:root>");
  ASSERT_TRUE(tree);
  rtf::FormulaCursor cursor(*tree, 0);
  EXPECT_EQ(cursor.next_formula_text(), std::optional<std::string>("a"));
  EXPECT_EQ(cursor.next_formula_text(), std::optional<std::string>("b"));
  EXPECT_EQ(cursor.next_formula_text(), std::nullopt);
  // Asking again after the end still gives nothing: the cursor does not start over.
  EXPECT_EQ(cursor.next_formula_text(), std::nullopt);
}

}  // namespace
