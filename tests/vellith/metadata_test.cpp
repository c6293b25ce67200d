/*
 * Checks what the metadata pass extracts from each family of formats. Small packages are assembled
 * in memory, handed to extract_metadata, and the resulting fields compared. Well-known values land
 * in named members, while the rest goes into the properties map under lower-case keys with
 * underscores. A part that cannot be read costs its own fields and leaves those of the other parts
 * alone. The last test covers the text helpers for dates, Windows tags and name lists directly.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/image_meta.h"
#include "vellith/metadata.h"

using namespace vellith;

namespace {
// Holds awkward values on purpose: a repeated creator, mixed separators with an empty piece
// between them, and a description of blanks.
const char* kCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:title>Quarterly report</dc:title><dc:subject>Sales</dc:subject>"
    "<dc:creator>Ann; Bob, Cy</dc:creator><dc:creator>Dee</dc:creator>"
    "<cp:keywords>q1, sales;  ; north</cp:keywords><dc:description>   </dc:description>"
    "<dc:language>en-GB</dc:language><cp:lastModifiedBy>Eve</cp:lastModifiedBy>"
    "<cp:revision>7</cp:revision><cp:lastPrinted>2020-02-02T00:00:00Z</cp:lastPrinted>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-02T03:04:05Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2020-01-03T00:00:00Z</dcterms:modified>"
    "</cp:coreProperties>";
// The lower-case words element does not match a known property name and must leave no trace in the
// result.
const char* kApp =
    "<?xml version=\"1.0\"?><Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "extended-properties\"><Application>Microsoft Office Word</Application><Pages>3</Pages>"
    "<Company>Acme</Company><words>9</words></Properties>";

DocumentMetadata office(const std::vector<std::pair<std::string, std::string>>& parts,
                        InputFormat f = InputFormat::docx) {
  return extract_metadata(from_bytes("a.docx", f, vtest::make_zip(parts)), std::nullopt);
}
}  // namespace

TEST(MetadataPass, OfficeCoreAndAppProperties) {
  DocumentMetadata m =
      office({{"word/document.xml", "<w/>"}, {"docProps/core.xml", kCore}, {"docProps/app.xml", kApp}});
  EXPECT_EQ(m.title, "Quarterly report");
  EXPECT_EQ(m.subject, "Sales");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Dee"}));  // the second creator replaces the list
  // Commas and semicolons both separate keywords, and the blank piece in "sales;  ; north" is
  // dropped.
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"q1", "sales", "north"}));
  // A value made of white space counts as missing, not as an empty text.
  EXPECT_FALSE(m.description);
  EXPECT_EQ(m.language, "en-GB");
  EXPECT_EQ(m.last_modified_by, "Eve");
  EXPECT_EQ(m.created, "2020-01-02T03:04:05Z");
  EXPECT_EQ(m.modified, "2020-01-03T00:00:00Z");
  EXPECT_EQ(m.creator_tool, "Microsoft Office Word");
  // Compares the whole map, so an unexpected key fails too; this is what shows that the lower-case
  // words element was ignored.
  EXPECT_EQ(m.properties,
            (std::map<std::string, std::string>{
                {"company", "Acme"}, {"last_printed", "2020-02-02T00:00:00Z"}, {"pages", "3"}, {"revision", "7"}}));
}

TEST(MetadataPass, OfficeFailuresKeepWhatWasRead) {
  // Broken app.xml keeps core.xml's fields; broken core.xml still reads app.xml.
  DocumentMetadata a = office({{"docProps/core.xml", kCore}, {"docProps/app.xml", "<Properties><Pages>"}});
  EXPECT_EQ(a.title, "Quarterly report");
  EXPECT_FALSE(a.creator_tool);
  DocumentMetadata b = office({{"docProps/core.xml", "<cp:coreProperties>"}, {"docProps/app.xml", kApp}});
  EXPECT_FALSE(b.title);
  EXPECT_EQ(b.creator_tool, "Microsoft Office Word");
  EXPECT_TRUE(extract_metadata(from_bytes("a.docx", InputFormat::docx, "not a zip"), std::nullopt).empty());
  // A part nested deeper than the limit is skipped with its line.
  std::string deep = "<cp:coreProperties xmlns:cp=\"x\" xmlns:dc=\"y\"><dc:title>T</dc:title>";
  // 600 levels inside the root exceed the limit of 512. The title stands before the deep part, yet
  // the result is empty, because the depth is checked before any field is taken.
  for (int i = 0; i < 600; ++i) deep += "<a>";
  // Capture must begin before the call, since the skipped part is reported on stderr and not in
  // the returned value.
  testing::internal::CaptureStderr();
  DocumentMetadata c = office({{"docProps/core.xml", deep}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tvellith: parse error: docProps/core.xml: XML nested deeper than 512 elements (VELLITH_MAX_XML_DEPTH); "
            "part skipped\n");
  EXPECT_TRUE(c.empty());
}

TEST(MetadataPass, OdfMeta) {
  const char* meta =
      "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:meta><meta:generator>LibreOffice/7.4</meta:generator><dc:title>Plan</dc:title>"
      "<meta:initial-creator>Ann</meta:initial-creator><dc:creator>Bob</dc:creator>"
      "<meta:keyword>a</meta:keyword><meta:keyword>b</meta:keyword><dc:date>2021-05-06T07:08:09</dc:date>"
      "<meta:editing-cycles>4</meta:editing-cycles>"
      "<meta:document-statistic meta:page-count=\"3\" meta:word-count=\"120\" "
      "meta:non-whitespace-character-count=\"600\"/>"
      "<meta:user-defined meta:name=\"Project Code\">X-1</meta:user-defined>"
      "</office:meta></office:document-meta>";
  DocumentMetadata m = extract_metadata(
      from_bytes("p.odt", InputFormat::odt,
                 vtest::make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"meta.xml", meta}})),
      std::nullopt);
  EXPECT_EQ(m.title, "Plan");
  EXPECT_EQ(m.creator_tool, "LibreOffice/7.4");
  // In ODF the initial creator is the author, while dc:creator names whoever changed the document
  // last.
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(m.last_modified_by, "Bob");
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.modified, "2021-05-06T07:08:09");
  // Statistic names lose their "-count" ending: page-count becomes pages and word-count becomes
  // words, but the longer name below keeps its singular with underscores for hyphens.
  EXPECT_EQ(m.properties.at("pages"), "3");
  EXPECT_EQ(m.properties.at("words"), "120");
  EXPECT_EQ(m.properties.at("non_whitespace_character"), "600");
  EXPECT_EQ(m.properties.at("editing_cycles"), "4");
  // The user's own property name is turned into a key: "Project Code" becomes project_code.
  EXPECT_EQ(m.properties.at("project_code"), "X-1");
  // A flat ODF document is read as a whole.
  DocumentMetadata flat = extract_metadata(from_bytes("p.fodt", InputFormat::odt, meta), std::nullopt);
  EXPECT_EQ(flat.title, "Plan");
}

TEST(MetadataPass, EpubPackage) {
  // The container names the package file, so the OPF is found through full-path and not by a fixed
  // location.
  const char* container =
      "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
      "<rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
  const char* opf =
      "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata>"
      "<dc:title>First</dc:title><dc:title>Second</dc:title><dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator>"
      "<dc:contributor>A</dc:contributor><dc:contributor>B</dc:contributor><dc:subject>x</dc:subject>"
      "<dc:publisher>P1</dc:publisher><dc:publisher>P2</dc:publisher>"
      "<meta property=\"dcterms:modified\">2022-01-01T00:00:00Z</meta>"
      "<meta name=\"generator\" content=\" calibre \"/></metadata></package>";
  DocumentMetadata m = extract_metadata(from_bytes("b.epub", InputFormat::epub,
                                                   vtest::make_zip({{"mimetype", "application/epub+zip"},
                                                                    {"META-INF/container.xml", container},
                                                                    {"OEBPS/content.opf", opf}})),
                                        std::nullopt);
  // Repeated elements follow different rules: the first title stays, creators accumulate, the last
  // publisher wins, and contributors are joined with a comma.
  EXPECT_EQ(m.title, "First");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"x"}));
  EXPECT_EQ(m.publisher, "P2");
  EXPECT_EQ(m.modified, "2022-01-01T00:00:00Z");
  EXPECT_EQ(m.creator_tool, "calibre");
  EXPECT_EQ(m.properties.at("contributors"), "A, B");
}

TEST(MetadataPass, ImagesAndOtherFormats) {
  std::string png = "\x89PNG\r\n\x1A\n";
  // A chunk length of 13, the name IHDR and 13 data bytes make 21 in all; the explicit length is
  // needed because of the zeros. The sizes are big-endian: 0x0280 is 640 and 0x01E0 is 480.
  png += std::string("\0\0\0\x0DIHDR\0\0\x02\x80\0\0\x01\xE0\x08\x02\0\0\0", 21);
  // The checksum field is left as zeros, so the size has to be read without verifying it.
  png += std::string(4, '\0');
  DocumentMetadata m = extract_metadata(from_bytes("p.png", InputFormat::image, png), std::nullopt);
  EXPECT_EQ(m.properties, (std::map<std::string, std::string>{{"image_size", "640x480"}}));
  EXPECT_TRUE(m.exif.empty());
  // These formats have no metadata branch that applies to such bytes, and the result is empty
  // rather than an error.
  for (auto f : {InputFormat::csv, InputFormat::html, InputFormat::djvu})
    EXPECT_TRUE(extract_metadata(from_bytes("x", f, "a,b"), std::nullopt).empty());
}

TEST(MetadataHelpers, ExifDatesXpTagsAndNameLists) {
  EXPECT_EQ(normalize_exif_datetime(" 2021:03:04 05:06:07 "), "2021-03-04T05:06:07");
  // A date without a time does not fit the pattern and is returned unchanged.
  EXPECT_EQ(normalize_exif_datetime("2021:03:04"), "2021:03:04");
  // Decoding stops at the first zero unit, so the x behind it is lost.
  EXPECT_EQ(decode_xp_tag(std::string("B\0o\0b\0\0\0x\0", 10)), "Bob");
  // The two bytes form 0xD83D, half of a surrogate pair, which becomes the replacement character
  // U+FFFD in UTF-8.
  EXPECT_EQ(decode_xp_tag(std::string("\x3D\xD8", 2)), "\xEF\xBF\xBD");
  // Three bytes hold one whole unit; the odd last byte is ignored.
  EXPECT_EQ(decode_xp_tag(std::string("A\0B", 3)), "A");
  EXPECT_EQ(name_list(" a ;b,, c "), (std::vector<std::string>{"a", "b", "c"}));
}
