// The outline reader's destinations: named ones through the name tree (its Limits followed, a
// tree whose Limits mislead searched whole), pages through their Parent chain checked against
// the page list.
#include <gtest/gtest.h>

#include <map>

#include "tests/vellith-pdf/pdf_builder.h"
#include "vellith-pdf/doc/document_objects.h"

namespace pdf = vellith::pdf;

namespace {

std::string dest(int page, int top) {
  return "[" + std::to_string(page) + " 0 R /XYZ 0 " + std::to_string(top) + " 0]";
}

std::map<std::string, std::pair<bool, uint64_t>> pages_by_title(const std::vector<pdf::OutlineEntry>& o) {
  std::map<std::string, std::pair<bool, uint64_t>> m;
  for (const auto& e : o) m[e.title] = {e.page_known, e.page};
  return m;
}

TEST(OutlineDestinations, NameTreeKidsByLimitsAndMisleadingLimitsStillFound) {
  pdftest::PdfBuilder b;
  int p1 = b.add_page("", "<< >>");
  int p2 = b.add_page("", "<< >>");
  int p3 = b.add_page("", "<< >>");
  // Kid 1 holds a..c, kid 2 claims m..z but also holds "b2" (its Limits mislead), kid 3 the rest.
  int k1 = b.add("<< /Limits [(a) (c)] /Names [(a) " + dest(p1, 700) + " (c) " + dest(p2, 600) + "] >>");
  int k2 = b.add("<< /Limits [(m) (z)] /Names [(b2) " + dest(p3, 500) + " (m) << /D " + dest(p3, 400) + " >>] >>");
  int root = b.add("<< /Kids [" + std::to_string(k1) + " 0 R " + std::to_string(k2) + " 0 R] >>");
  int o4 = b.add("<< /Title (Missing) /Dest (nowhere) >>");
  int o3 = b.add("<< /Title (Misled) /Dest (b2) /Next " + std::to_string(o4) + " 0 R >>");
  int o2 = b.add("<< /Title (Dict) /A << /S /GoTo /D (m) >> /Next " + std::to_string(o3) + " 0 R >>");
  int o1 = b.add("<< /Title (Second) /Dest (c) /Next " + std::to_string(o2) + " 0 R >>");
  int o0 = b.add("<< /Title (First) /Dest (a) /Next " + std::to_string(o1) + " 0 R >>");
  int outlines = b.add("<< /Type /Outlines /First " + std::to_string(o0) + " 0 R >>");
  b.set_catalog_extra("/Outlines " + std::to_string(outlines) + " 0 R /Names << /Dests " + std::to_string(root) +
                      " 0 R >>");
  auto o = pdf::read_outline(b.build());
  ASSERT_EQ(o.size(), 5u);
  auto m = pages_by_title(o);
  using P = std::pair<bool, uint64_t>;
  EXPECT_EQ(m["First"], P(true, 1));
  EXPECT_EQ(m["Second"], P(true, 2));
  EXPECT_EQ(m["Dict"], P(true, 3));
  EXPECT_EQ(m["Misled"], P(true, 3));
  EXPECT_FALSE(m["Missing"].first);
  ASSERT_TRUE(o[0].top.has_value());
  EXPECT_FLOAT_EQ(*o[0].top, 92);  // 792 - 700
}

TEST(OutlineDestinations, PageWhoseParentDoesNotListItIsNumberedByThePageList) {
  pdftest::PdfBuilder b;
  b.add_page("", "<< >>");
  int stray = b.add("<< /Type /Pages /Kids [] /Count 0 >>");
  // The second page names a Parent that does not hold it; the page tree itself lists it second.
  int p2 = b.add_page("", "<< >>", "/MediaBox [0 0 612 792] /Parent " + std::to_string(stray) + " 0 R");
  int o1 = b.add("<< /Title (Two) /Dest [" + std::to_string(p2) + " 0 R /Fit] >>");
  int outlines = b.add("<< /Type /Outlines /First " + std::to_string(o1) + " 0 R >>");
  b.set_catalog_extra("/Outlines " + std::to_string(outlines) + " 0 R");
  auto o = pdf::read_outline(b.build());
  ASSERT_EQ(o.size(), 1u);
  EXPECT_TRUE(o[0].page_known);
  EXPECT_EQ(o[0].page, 2u);
}

}  // namespace
