// Bad and hostile Word packages: the errors the reader gives, and inputs built to make it
// overflow, allocate or recurse without bound.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"
#include "vellith/backend/docx/model.h"

using namespace vellith;
using dtest::convert;
using dtest::docx_of;
using dtest::outline;
using dtest::p;
using dtest::Parts;
using dtest::source_of;

namespace {

// Success comes back as the word "converted", so a test that expects an error fails with a
// readable value instead of reading an error that isn't there.
std::string error_of(const std::string& bytes) {
  auto r = convert_docx(DocxOptions{}, source_of(bytes));
  return r ? std::string("converted") : display(r.error());
}

// A package must first open as a zip and then hold the main part; each step has its own message.
// For the document type declaration the exact wording is left open: the conversion has to fail
// with an error of this reader, but not with the one for an absent main part.
TEST(DocxErrors, BadPackagesGiveTheirMessages) {
  EXPECT_EQ(error_of("hello"), "docx: bad zip");
  EXPECT_EQ(error_of(ptest::make_zip_of({{"word/other.xml", "<x/>"}})), "docx: no document.xml");
  std::string doctype = ptest::make_zip_of(
      {{"word/document.xml", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><w:document/>"}});
  std::string e = error_of(doctype);
  EXPECT_NE(e.find("docx"), std::string::npos) << e;
  EXPECT_NE(e, "converted");
  EXPECT_NE(e, "docx: no document.xml");
}

// A main part without a body is no error: the conversion succeeds with no nodes and no tree.
TEST(DocxErrors, NoBodyIsAnEmptyDocument) {
  auto r = convert_docx(DocxOptions{},
                        source_of(ptest::make_zip_of(
                            {{"word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:background/></w:document>"}})));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->nodes.empty());
  EXPECT_FALSE(r->tree);
}

TEST(DocxErrors, MemberLimitRefusesThePackage) {
  Parts parts;
  parts.body = p("x");
  // The variable belongs to the whole process, so it is removed again before the check. Otherwise
  // the limit of one member would carry over into the tests that run later.
  setenv("VELLITH_OOXML_MAX_MEMBERS", "1", 1);
  std::string e = error_of(docx_of(parts));
  unsetenv("VELLITH_OOXML_MAX_MEMBERS");
  EXPECT_NE(e.find("VELLITH_OOXML_MAX_MEMBERS"), std::string::npos) << e;
}

// 9223372036854775807 is the largest int64 value. The 23-digit start is clamped to it, and a
// number too large for Roman numerals is written in digits, while 3 still gives III.
TEST(DocxHostile, HugeStartValuesSaturateAndFallBackToDigits) {
  struct Case {
    std::string start, format, want;
  } cases[] = {
      {"1000000000000", "upperRoman", "1000000000000."},
      {"9223372036854775807", "decimal", "9223372036854775807."},
      {"99999999999999999999999", "decimal", "9223372036854775807."},
      {"3", "upperRoman", "III."},
  };
  for (const auto& c : cases) {
    Parts parts;
    parts.numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"" + c.start +
                      "\"/><w:numFmt w:val=\"" + c.format +
                      "\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>"
                      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    // Two items are needed because only the second makes the counter step on from its start value,
    // which at the top of the range would turn negative if it wrapped.
    parts.body = dtest::listed("1", 0, "a") + dtest::listed("1", 0, "b");
    auto d = convert(parts);
    std::string o = outline(d);
    EXPECT_NE(o.find("[" + c.want + "] a"), std::string::npos) << c.start << "\n" << o;
    // The second item's counter never wraps past the top of the range.
    EXPECT_EQ(o.find("[-"), std::string::npos) << o;
  }
}

TEST(DocxHostile, HugeSpansAreRefusedByTheCellBudgetBeforeAllocating) {
  Parts parts;
  // The second row skips 2^64 - 1 columns, a value at which adding a single cell in 64-bit
  // arithmetic would wrap to zero. The table is dropped whole, and the paragraph after it shows
  // that conversion goes on.
  parts.body = "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"4000000000\"/></w:tcPr>" + p("wide") + "</w:tc><w:tc>" +
               p("b") +
               "</w:tc></w:tr><w:tr><w:trPr><w:gridBefore w:val=\"18446744073709551615\"/>"
               "</w:trPr><w:tc>" +
               p("c") + "</w:tc></w:tr></w:tbl>" + p("after");
  auto d = convert(parts);
  EXPECT_EQ(outline(d), "text after\n");
}

// The level is read from the number after the colon. Opening one section for each claimed level
// would practically never end; this single heading opens nine.
TEST(DocxHostile, HeadingLevelsFromStyleIdsAreCapped) {
  Parts parts;
  parts.body = dtest::styled("Heading:9000000000000000000", "Deep") + p("x");
  auto d = convert(parts);
  ASSERT_TRUE(d.tree);
  size_t sections = 0;
  for (const auto& n : d.tree->nodes)
    if (const auto* g = std::get_if<item::Group>(&n.item); g && g->label == "section") ++sections;
  EXPECT_EQ(sections, 9u);
}

// Each definition also has a level whose index equals its own number. Arrays sized by the highest
// index would add up to about 50 million entries over the 10,000 definitions.
TEST(DocxHostile, ManyNumberingInstancesStaySmall) {
  std::string numbering;
  for (int k = 0; k < 10000; ++k) {
    numbering += "<w:abstractNum w:abstractNumId=\"" + std::to_string(k) + "\">";
    numbering += "<w:lvl w:ilvl=\"" + std::to_string(k) + "\"><w:numFmt w:val=\"decimal\"/></w:lvl>";
    numbering += "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>";
    numbering += "</w:abstractNum>";
  }
  // Instance k + 1 points to definition k, so the item below, which uses instance 10000, depends
  // on the very last definition, 9999.
  for (int k = 0; k < 10000; ++k)
    numbering += "<w:num w:numId=\"" + std::to_string(k + 1) + "\"><w:abstractNumId w:val=\"" + std::to_string(k) +
                 "\"/></w:num>";
  Parts parts;
  parts.numbering = numbering;
  parts.body = dtest::listed("10000", 0, "last");
  auto d = convert(parts);
  EXPECT_NE(outline(d).find("[1.] last"), std::string::npos) << outline(d);
}

// The first loop opens 100 tables, each inside the first cell of the one before. The second closes
// them from the inside out, adding a second cell to each.
TEST(DocxHostile, DeeplyNestedTablesAreCut) {
  std::string body;
  for (int k = 0; k < 100; ++k) body += "<w:tbl><w:tr><w:tc>" + p("c" + std::to_string(k)) + "<w:p/>";
  for (int k = 0; k < 100; ++k) body += "</w:tc><w:tc>" + p("x") + "</w:tc></w:tr></w:tbl>";
  Parts parts;
  parts.body = body;
  auto d = convert(parts);
  ASSERT_TRUE(d.tree) << d.name;
  size_t tables = 0;
  for (const auto& n : d.tree->nodes)
    if (std::holds_alternative<item::Table>(n.item)) ++tables;
  // The bounds are loose on purpose of the check: at least one table must survive, and a count
  // above 65 means the nesting was not cut.
  EXPECT_GE(tables, 1u);
  EXPECT_LE(tables, 65u);
}

TEST(DocxHostile, PictureSizesComeFromTheHeaderWithoutDecoding) {
  // A PNG header claiming 20000 x 20000 pixels and no image data: decoding it would need 1.6 GB.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x06\0\0\0", 29);
  // The bytes above are given with their length, 29, because they contain zeros that would end a
  // plain C string. Nothing follows these last four, so the size can only come from the header.
  png += std::string(4, '\0');
  Parts parts;
  parts.members = {{"word/media/big.png", png}};
  // The id ties the embed attribute in the body to this member, whose target path is relative to
  // the word folder.
  parts.rels = {{"rI", "image", "media/big.png"}};
  parts.body =
      "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\"/><a:graphic><a:graphicData>"
      "<pic:pic><pic:blipFill><a:blip r:embed=\"rI\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>"
      "</wp:inline></w:drawing></w:r></w:p>";
  auto d = convert(parts);
  ASSERT_TRUE(d.tree) << d.name;
  // The pointer leads into the tree and is valid only while d lives.
  const item::Picture* pic = nullptr;
  for (const auto& n : d.tree->nodes)
    if (const auto* x = std::get_if<item::Picture>(&n.item)) pic = x;
  ASSERT_NE(pic, nullptr);
  ASSERT_TRUE(pic->image);
  EXPECT_EQ(pic->image->width, 20000u);
  EXPECT_EQ(pic->image->height, 20000u);
}

TEST(DocxHostile, AMainPartInflatingPastTheMemberLimitIsRefused) {
  // About 150 KB of deflate data that inflates to 150 MiB, with a recorded size of 1 KB.
  ptest::ZipMember doc{"word/document.xml", {}};
  doc.precompressed = ptest::deflate_zeros(150ull << 20);
  // The recorded size is far below the real one, so the limit has to hold on the bytes as they
  // inflate and not on what the package claims. A refused main part is then reported as if it were
  // absent.
  doc.recorded_size = 1024;
  std::string zip = ptest::make_zip({doc});
  EXPECT_EQ(error_of(zip), "docx: no document.xml");
}

// The whole string must be an optional sign and at least one digit. Twenty nines exceed int64, so
// the plain parser gives nothing, while the saturating one clamps to the nearest end of the range.
// Text that is no number gives nothing in both.
TEST(DocxHostile, NumbersAreSignAndDigitsOnly) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {{"12", 12},
               {"+7", 7},
               {"-3", -3},
               {"007", 7},
               {"0x10", std::nullopt},
               {"inf", std::nullopt},
               {"nan", std::nullopt},
               {"", std::nullopt},
               {"-", std::nullopt},
               {"1e3", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(docx::parse_decimal(c.in), c.want) << c.in;
  EXPECT_EQ(docx::parse_decimal_saturating("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(docx::parse_decimal_saturating("-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(docx::parse_decimal_saturating("inf"), std::nullopt);
}

}  // namespace
