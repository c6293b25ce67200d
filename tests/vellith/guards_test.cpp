/*
 * Checks the limits that keep hostile or oversized documents from exhausting the parser: XML
 * depth, part size and table cells. The depth and cell guards report failures as values whose
 * texts are compared, and those texts name the environment variable to change. The part reader
 * returns nothing when it refuses and prints no message.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/backend/size_guards.h"
#include "vellith/zip_archive.h"

using namespace vellith;

namespace {
std::string nested(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<a>";
  for (int i = 0; i < n; ++i) s += "</a>";
  return s;
}
bool passes(std::string_view xml, uint64_t limit = 512) { return xml_depth_guard(xml, "p", limit).has_value(); }
}  // namespace

TEST(XmlDepthGuard, DepthTable) {
  EXPECT_TRUE(passes(nested(512)));
  EXPECT_FALSE(passes(nested(513)));
  EXPECT_EQ(display(xml_depth_guard(nested(513), "word/document.xml", 512).error()),
            "parse error: word/document.xml: XML nested deeper than 512 elements (VELLITH_MAX_XML_DEPTH)");
  // 20,000 siblings do not add up, because closing a tag gives its level back.
  std::string flat;
  for (int i = 0; i < 10000; ++i) flat += "<b></b><c/>";
  EXPECT_TRUE(passes("<r>" + flat + "</r>"));
  EXPECT_TRUE(passes("<a><b/><b/></a>", 1));
  EXPECT_TRUE(passes("<a><!-- <b><c> --><![CDATA[<b><c>]]><?pi <b><c>?></a>", 1));
  EXPECT_TRUE(passes("<!DOCTYPE a [<!ELEMENT a (b)> <!ATTLIST a x CDATA \">\">]><a></a>", 1));
  EXPECT_TRUE(passes("<a x=\"1>2\" y='<b>'></a>", 1));
  // A tag cut off at the end still counts as opened, giving depth 2; the slash in the next case
  // marks it as self-closing, which adds no level.
  EXPECT_FALSE(passes("<a><b", 1));
  EXPECT_TRUE(passes("<a><b/", 1));
}

TEST(ReadPartLimited, CapsAndTexts) {
  std::string z = vtest::make_zip({{"a.xml", "<a>hello</a>"}, {"bin", "\xFF\xFE"}});
  auto za = ZipArchive::open(z);
  ASSERT_TRUE(za);
  EXPECT_EQ(read_part_limited(*za, "a.xml").value(), "<a>hello</a>");
  EXPECT_FALSE(read_part_limited(*za, "bin"));
  EXPECT_FALSE(read_part_limited(*za, "missing"));
  vtest::EnvGuard g("VELLITH_MAX_PART_BYTES", "5");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_part_limited(*za, "a.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TableCellBudget, PerTableAndTotal) {
  TableCellBudget b{100, 150, 0};
  EXPECT_TRUE(charge_table_cells(b, "t", 10, 10));
  auto tall = charge_table_cells(b, "t", 101, 1);
  ASSERT_FALSE(tall);
  EXPECT_EQ(tall.error().value, 101u);
  // The 101 cells refused above were not added to the total, so this is 100 + 100 = 200. A charge
  // refused for the total does stay in it: the repeat below reports 300.
  auto second = charge_table_cells(b, "t", 10, 10);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().value, 200u);
  EXPECT_EQ(limit_exceeded_text(second.error()),
            "t: the document's tables together: 200 cells exceeds the limit of 150 (VELLITH_MAX_TOTAL_TABLE_CELLS)");
  EXPECT_EQ(charge_table_cells(b, "t", 10, 10).error().value, 300u);
  TableCellBudget c{150, 1000, 0};
  EXPECT_EQ(limit_exceeded_text(charge_table_cells(c, "t", 2, 100).error()),
            "t of 2x100: 200 cells exceeds the limit of 150 (VELLITH_MAX_TABLE_CELLS)");
  TableCellBudget huge{100, 1000, 0};
  // The product would overflow 64 bits, so it stops at the maximum instead of wrapping to a small
  // number that passes.
  EXPECT_EQ(charge_table_cells(huge, "t", UINT64_MAX, 2).error().value, UINT64_MAX);
}
