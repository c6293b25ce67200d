// The content prepass: inline images cut out by declared length, computed length or a scan,
// d0/d1 renamed, and nothing touched inside strings, comments and names.
#include <gtest/gtest.h>

#include "pdf_writer.h"
#include "vellith-pdf/render/page_images.h"
#include "vellith-pdf/render/prepass.h"
#include "vellith-pdf/render/render.h"

using namespace vellith::pdf;
using namespace vellith::pdf::render;

namespace {

struct PrepassTest : ::testing::Test {
  void SetUp() override {
    render_test::PdfWriter w;
    w.add_page("");
    auto d = open_render_document(w.build());
    ASSERT_TRUE(d.has_value());
    doc = *d;
  }
  PrepassResult run(const std::string& s) { return prepass_page(doc->pdf.qpdf.get(), s, Obj()); }
  static std::string data(Obj stream) { return stream_data_raw(stream).value_or("<none>"); }
  SharedRenderDocument doc;
};

TEST_F(PrepassTest, ContentWithoutInlineImagesOrMetricsIsReturnedUncopied) {
  std::string s = "q 1 0 0 1 0 0 cm /Im0 Do Q BT (x) Tj ET";
  auto r = run(s);
  EXPECT_FALSE(r.was_rewritten);
  EXPECT_EQ(r.content().data(), s.data());
  EXPECT_TRUE(r.inline_images.empty());
}

TEST_F(PrepassTest, InlineImageEndsAreFoundByTheRuleThatApplies) {
  struct Case {
    const char* name;
    std::string content;
    std::string image_data;
    std::string rest;  // what must follow the placeholder
  };
  const Case cases[] = {
      // The data holds "EI " itself: the computed length 2 x 2 x 8 bits wins over a scan.
      {"computed length", "BI /W 2 /H 2 /BPC 8 /CS /G ID EI z EI Q", "EI z", " Q"},
      {"declared length", "BI /W 9 /H 9 /F /AHx /L 5 ID 0a1b> EI Q", "0a1b>", " Q"},
      // A filtered image without a length: the EI followed by binary bytes is data.
      {"scan", "BI /W 4 /H 4 /CS /G /BPC 8 /F /Fl ID abc EI \x80\x81 more EI Q", "abc EI \x80\x81 more", " Q"},
      {"image mask", std::string("BI /IM true /W 10 /H 3 ID ") + "EI EI " + "EI Q", "EI EI ", " Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.content);
    ASSERT_TRUE(r.was_rewritten);
    ASSERT_EQ(r.inline_images.size(), 1u);
    EXPECT_EQ(data(r.inline_images[0]), c.image_data);
    std::string out(r.content());
    EXPECT_NE(out.find(" /I0 BIX "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - c.rest.size()), c.rest) << out;
  }
}

TEST_F(PrepassTest, ImagesAreNumberedInOrderAndMetricsOperatorsRenamed) {
  auto r =
      run("0 0 d0 BI /W 1 /H 1 /CS /G /BPC 8 ID x EI (d1 BI) Tj 1 0 0 0 1 1 d1 BI /W 1 /H 1 /CS /G /BPC 8 ID y EI");
  ASSERT_EQ(r.inline_images.size(), 2u);
  EXPECT_EQ(data(r.inline_images[0]), "x");
  EXPECT_EQ(data(r.inline_images[1]), "y");
  EXPECT_EQ(std::string(r.content()), "0 0 dZero  /I0 BIX  (d1 BI) Tj 1 0 0 0 1 1 dOne  /I1 BIX ");
}

TEST_F(PrepassTest, WhatIsNotAnInlineImageStaysAsItIs) {
  for (std::string s :
       {std::string("(BI ID x EI) Tj % BI ID y EI\n/BI n"), std::string("BI /W 1 /H 1 no image here")}) {
    auto r = run(s);
    EXPECT_TRUE(r.inline_images.empty()) << s;
    EXPECT_EQ(std::string(r.content()), s);
  }
  // No acceptable EI: the rest of the stream is left as it was, d0 included.
  std::string broken = "q BI /W 1 /H 1 /F /Fl ID xEIy Q 0 0 d0";
  auto r = run(broken);
  EXPECT_TRUE(r.inline_images.empty());
  EXPECT_EQ(std::string(r.content()), broken);
}

TEST(NameINumber, OnlyIFollowedByDigits) {
  EXPECT_EQ(name_i_number(std::string_view("I0")), 0u);
  EXPECT_EQ(name_i_number(std::string_view("I+12")), 12u);
  EXPECT_EQ(name_i_number(std::string_view("I18446744073709551615")), UINT64_MAX);
  for (const char* bad : {"I", "I+", "Ix", "J1", "I1a", "I-1", "I18446744073709551616", ""})
    EXPECT_FALSE(name_i_number(std::string_view(bad)).has_value()) << bad;
  EXPECT_EQ(name_i_number(Obj::newName("/I7")), 7u);
  EXPECT_FALSE(name_i_number(Obj::newInteger(7)).has_value());
}

}  // namespace
