// Hostile presentations: ragged tables charged before their grid is made, parts past the
// package limits, one slide part listed many times, and many slides sharing one large master.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

using namespace vellith;
using ptx::Deck;
using ptx::para;
using ptx::shape;
using ptx::Slide;

namespace {

// Sets an environment variable for one scope.
struct EnvScope {
  std::string name;
  EnvScope(std::string n, const char* value) : name(std::move(n)) { setenv(name.c_str(), value, 1); }
  ~EnvScope() { unsetenv(name.c_str()); }
};

std::string cells(size_t n, const std::string& text) {
  std::string s;
  for (size_t k = 0; k < n; ++k) s += "<a:tc><a:txBody><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></a:txBody></a:tc>";
  return s;
}

}  // namespace

TEST(PptxHostile, RaggedTableIsChargedAsRowsTimesWidestRow) {
  std::string rows = "<a:tr>" + cells(10'000, "w") + "</a:tr>";
  for (int k = 0; k < 10'000; ++k) rows += "<a:tr>" + cells(1, "t") + "</a:tr>";
  Deck deck;
  deck.slides = {Slide{shape(para("Before")) +
                       "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"t\"/><p:cNvGraphicFramePr/>"
                       "<p:nvPr/></p:nvGraphicFramePr><a:graphic><a:graphicData><a:tbl>" +
                       rows + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>"}};
  testing::internal::CaptureStderr();
  auto d = ptx::convert(deck);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("table skipped"), std::string::npos) << err;
  EXPECT_EQ(ptx::outline(d), "<chapter slide-0>\n  paragraph Before\n");
}

TEST(PptxHostile, PartPastTheMemberLimit) {
  EnvScope env("VELLITH_OOXML_MAX_MEMBER_MB", "1");
  Deck deck;
  deck.slides = {Slide{shape(para(std::string(1'200'000, 'x')))}};
  auto r = ptx::convert_bytes(ptx::pptx_of(deck));
  ASSERT_FALSE(r);
  const std::string text = display(r.error());
  EXPECT_NE(text.find("pptx"), std::string::npos) << text;
  EXPECT_NE(text.find("VELLITH_OOXML_MAX_MEMBER_MB"), std::string::npos) << text;
}

TEST(PptxHostile, PartInflatingPastWhatItsEntryStates) {
  EnvScope env("VELLITH_OOXML_MAX_MEMBER_MB", "1");
  // A slide of two megabytes whose directory entry claims 100 bytes: the package passes its
  // checks, and the slide converts to nothing rather than inflating past the member cap.
  std::vector<ptest::ZipMember> all;
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
           {"_rels/.rels", ptx::rels_part({{"rP", "officeDocument", "ppt/presentation.xml"}})},
           {"ppt/presentation.xml",
            std::string("<p:presentation ") + ptx::kNs +
                "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rS1\"/></p:sldIdLst></p:presentation>"},
           {"ppt/_rels/presentation.xml.rels", ptx::rels_part({{"rS1", "slide", "slides/slide1.xml"}})}}) {
    ptest::ZipMember m;
    m.name = name;
    m.data = data;
    all.push_back(m);
  }
  ptest::ZipMember slide;
  slide.name = "ppt/slides/slide1.xml";
  slide.precompressed = ptest::deflate_zeros(2 * 1'048'576);
  slide.recorded_size = 100;
  all.push_back(slide);
  auto lying = ptx::convert_bytes(ptest::make_zip(all));
  ASSERT_TRUE(lying) << display(lying.error());
  EXPECT_EQ(ptx::outline(*lying), "");
}

TEST(PptxHostile, OneSlidePartListedManyTimes) {
  EnvScope env("VELLITH_OOXML_MAX_TOTAL_MB", "1");
  Deck deck;
  deck.slides = {Slide{shape(para(std::string(300'000, 'x')))}};
  std::string ids;
  for (int k = 0; k < 5; ++k) ids += "<p:sldId id=\"" + std::to_string(256 + k) + "\" r:id=\"rS1\"/>";
  deck.sld_ids = ids;
  auto r = ptx::convert_bytes(ptx::pptx_of(deck));
  ASSERT_FALSE(r);
  const std::string text = display(r.error());
  EXPECT_NE(text.find("the parts the document references"), std::string::npos) << text;
}

TEST(PptxHostile, ManySlidesShareOneLargeMasterReadOnce) {
  EnvScope env("VELLITH_OOXML_MAX_TOTAL_MB", "1");
  Deck deck;
  // A 600 KB master behind every slide: counted once, it fits the limit; counted per slide it would not.
  deck.master_shapes = shape(para(std::string(600'000, 'm')), "<p:ph type=\"body\"/>");
  deck.layout_shapes = shape(para(""), "<p:ph type=\"body\"/>");
  deck.master_styles = "<p:bodyStyle><a:lvl1pPr><a:buChar char=\"-\"/></a:lvl1pPr></p:bodyStyle>";
  for (int k = 0; k < 200; ++k)
    deck.slides.push_back(Slide{shape(para("s" + std::to_string(k)), "<p:ph type=\"body\"/>")});
  auto d = ptx::convert(deck);
  ASSERT_TRUE(d.tree) << d.name;
  EXPECT_EQ(d.tree->roots.size(), 200u);
  // Every slide still inherits the master's bullets.
  const auto* g = std::get_if<item::Group>(&d.tree->nodes[d.tree->nodes[d.tree->roots[199]].children[0]].item);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->label, "list");
}
