// In-cell pictures: the chain from value metadata to image parts, its dangling links, and the
// image cells of a table (marker texts, one placed picture per image, merged image cells).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vellith-graphics/metafile_builders.h"
#include "tests/vellith-packages/zip_writer.h"
#include "vellith/backend/images.h"
#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/sheets/xlsx_richdata.h"
#include "vellith/source.h"

namespace vellith {
namespace {

using namespace vellith::sheets;
using Members = std::vector<std::pair<std::string, std::string>>;
using Rows = std::vector<std::vector<std::string>>;

// Builds the smallest PNG that a header reader accepts: the signature, an IHDR chunk with the
// size, and IEND. There is no pixel data and the checksum fields hold zeros, so tests can rely on
// the format, the size and the raw bytes, but not on decoded pixels.
std::string png_header(uint32_t w, uint32_t h) {
  std::string s = "\x89PNG\r\n\x1A\n";
  // The explicit lengths matter: a plain literal would end at its first zero byte. The chunk
  // length 0x0D is 13, made of four bytes of width, four of height and the five bytes added after
  // the loop.
  s += std::string("\0\0\0\x0D", 4) + "IHDR";
  for (uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first, so a width of 4 becomes 00 00 00 04.
    s += static_cast<char>(v >> 24);
    s += static_cast<char>(v >> 16);
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
  }
  s += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  s += std::string("\0\0\0\0", 4) + "IEND" + std::string(4, '\0');
  return s;
}

const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char* kRichRel = "http://schemas.microsoft.com/office/2022/10/relationships/";
// Without the trailing slash this is the namespace bound to the r: prefix. The two constants above
// end in a slash because rels() appends the relation type to them.
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Writes a relationships part from (id, type, target) triples. Types that start with "rd", and
// richValueRel, get the rich-value prefix; others, such as sheetMetadata or image, get the
// standard one. Values go in unescaped, so they must not contain quotes, ampersands or angle
// brackets.
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
  std::string s =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& [id, type, target] : list)
    s += "<Relationship Id=\"" + id + "\" Type=\"" +
         (type.starts_with("rd") || type == "richValueRel" ? kRichRel : kRelType) + type + "\" Target=\"" + target +
         "\"/>";
  return s + "</Relationships>";
}

// Three rich values: 0 a local image with alt text "Logo", 1 a local image whose relation has
// no id, 2 a local image of a part that is not an image; value metadata 1 -> 0, 2 -> 0, 3 -> 2,
// 4 -> 1, and 5 whose rc comes after another rc.
Members rich_members(const std::string& sheet_rows, const std::string& sheet_tail = "") {
  // One chain in full: a cell with vm 3 takes the third bk of valueMetadata (counted from 1),
  // whose rc has t 2, the second metadata type, and v 1. That is the second future entry (counted
  // from 0), with rvb 2. Rich value 2 holds identifier 2, the third rel is rIdB, and rIdB leads to
  // notes.png.
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // Targets are relative to the folder of the part that owns the relations: "../media/image1.png"
  // in the list of xl/richData/richValueRel.xml means xl/media/image1.png. When a part is renamed
  // here, its target must change with it.
  return {
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"Pics\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "sheetMetadata", "metadata.xml"},
                                           {"rId3", "rdRichValue", "richData/rdrichvalue.xml"},
                                           {"rId4", "rdRichValueStructure", "richData/rdrichvaluestructure.xml"},
                                           {"rId5", "richValueRel", "richData/richValueRel.xml"}})},
      {"xl/metadata.xml",
       R"(<metadata xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
       R"(<metadataTypes><metadataType name="XLDAPR"/><metadataType name="XLRICHVALUE"/></metadataTypes>)"
       R"(<futureMetadata name="XLRICHVALUE"><bk><extLst><ext><rvb i="0"/></ext></extLst></bk>)"
       R"(<bk><extLst><ext><rvb i="2"/></ext></extLst></bk><bk/><bk><extLst><ext><rvb i="1"/></ext></extLst></bk>)"
       R"(</futureMetadata><valueMetadata>)"
       R"(<bk><rc t="2" v="0"/></bk><bk><rc t="2" v="0"/></bk><bk><rc t="2" v="1"/></bk><bk><rc t="2" v="3"/></bk>)"
       R"(<bk><rc t="1" v="0"/><rc t="2" v="0"/></bk><bk><rc t="02" v="0"/></bk><bk><rc t="2" v="2"/></bk>)"
       R"(</valueMetadata></metadata>)"},
      {"xl/richData/rdrichvaluestructure.xml",
       R"(<rvStructures xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
       R"(<s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/><k n="CalcOrigin" t="i"/>)"
       R"(<k n="Text" t="s"/></s><s t="_LocalImage"><k n="_rvRel:LocalImageIdentifier" t="i"/></s></rvStructures>)"},
      {"xl/richData/rdrichvalue.xml",
       R"(<rvData xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
       R"(<rv s="0"><v> +0 </v><v>5</v><v>Logo</v></rv><rv s="0"><v>1</v><v>5</v><v></v></rv>)"
       R"(<rv s="0"><v>2</v><v>5</v><v> spaced </v></rv><rv s="1"><v>0</v></rv></rvData>)"},
      {"xl/richData/richValueRel.xml",
       std::string(R"(<richValueRels xmlns="http://schemas.microsoft.com/office/spreadsheetml/2022/richvaluerel" )") +
           "xmlns:r=\"" + kRel + "\"><rel r:id=\"rIdA\"/><rel/><rel r:id=\"rIdB\"/></richValueRels>"},
      {"xl/richData/_rels/richValueRel.xml.rels",
       rels({{"rIdA", "image", "../media/image1.png"}, {"rIdB", "image", "../media/notes.png"}})},
      {"xl/media/image1.png", png_header(4, 3)},
      {"xl/media/notes.png", "not a picture at all"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheet_rows + "</sheetData>" + sheet_tail + "</worksheet>"},
  };
}

// Zips the members and opens the result. The bytes go into a static vector, so they live until the
// program ends and outlast the package whatever it refers to.
OoxmlPackage package_of(const Members& m) {
  static std::vector<std::string> keep;
  keep.push_back(ptest::make_zip_of(m));
  // The result is dereferenced without a check, so the members must form a package that opens.
  // Damage that a test wants to study belongs inside a part, not in the ZIP structure.
  return *open_zip_package(keep.back());
}

// The path is fixed, so each test that uses this helper has to keep its workbook at
// xl/workbook.xml.
std::vector<Relationship> workbook_rels(const OoxmlPackage& p) { return read_part_relationships(p, "xl/workbook.xml"); }

TEST(RichValues, ChainAndDanglingLinks) {
  // The sheet has no rows: the map is built from the workbook's relations and the rich-data parts
  // alone, with no cell referring to it.
  OoxmlPackage p = package_of(rich_members(""));
  RichImageMap map = read_rich_value_images(p, workbook_rels(p));
  // 1 and 2 lead to the same image (read once, equal pictures); 3 leads to a part that is no
  // picture (an entry without one); 4 to a relation without an id (nothing); 5's matching rc
  // is not its first; 6's type has a leading zero; 7 names a future entry without rvb.
  ASSERT_EQ(map.size(), 3u);
  // Together with the size check this fixes the keys as exactly 1, 2 and 3. It has to be an
  // ASSERT, since the lines below dereference the entries.
  ASSERT_TRUE(map.contains(1) && map.contains(2) && map.contains(3));
  ASSERT_TRUE(map[1]->picture);
  EXPECT_EQ(map[1]->picture->mimetype, "image/png");
  // The 4 is the width given to png_header(4, 3), so the size was read from the bytes of the image
  // part.
  EXPECT_EQ(map[1]->picture->width, 4u);
  // Structure 0 lists the identifier, CalcOrigin and Text, so the third v of the rich value is the
  // alt text. The identifier of this value is written " +0 " and still has to be read as 0.
  EXPECT_EQ(map[1]->text, std::optional<std::string>("Logo"));
  ASSERT_TRUE(map[2]->picture);
  EXPECT_EQ(map[2]->picture->data, map[1]->picture->data);
  EXPECT_FALSE(map[3]->picture);
  // Unlike the identifier, the text keeps its outer spaces. It is present although the entry has
  // no picture, so a caller can still show the alt text.
  EXPECT_EQ(map[3]->text, std::optional<std::string>(" spaced "));
}

// An enhanced metafile needs no raster header: it goes to the picture converter as it is.
TEST(RichValues, MetafilePartIsConverted) {
  // The metafile replaces the content of notes.png, the part that value metadata 3 leads to, which
  // is why the checks below look at key 3. The member keeps its .png name, so the bytes and the
  // extension disagree.
  test::Emf emf;
  emf.rec(43, {0, 0, 10, 10});
  test::MetaBytes bytes = emf.bytes();
  Members m = rich_members("");
  // The binding must be a reference; with a copy the package would keep the old text content.
  for (auto& [name, data] : m)
    if (name == "xl/media/notes.png") data.assign(bytes.begin(), bytes.end());
  OoxmlPackage p = package_of(m);
  RichImageMap map = read_rich_value_images(p, workbook_rels(p));
  ASSERT_TRUE(map.contains(3));
  ASSERT_TRUE(map[3]->picture);
  // The expected value comes from calling the converter directly with the same name and bytes. The
  // test therefore holds whatever format the converter picks, as long as the rich-value path
  // passes the part through unchanged.
  auto direct = normalize_embedded_image("xl/media/notes.png", Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(direct);
  EXPECT_EQ(map[3]->picture->mimetype, direct->mimetype);
  EXPECT_EQ(map[3]->picture->data, direct->data);
}

// Web images: the blip that is a direct child of each webImageSrd names the image; a deeper one
// is not found, and its rich value is skipped.
TEST(RichValues, WebImages) {
  Members m = rich_members("");
  // The workbook now has no richValueRel relation, and the web image part takes its place. The
  // four replaced parts have to agree with each other: structure 0 is the web image, both rich
  // values use it, and the metadata names them in order.
  for (auto& [name, data] : m) {
    if (name == "xl/_rels/workbook.xml.rels")
      data = rels({{"rId2", "sheetMetadata", "metadata.xml"},
                   {"rId3", "rdRichValue", "richData/rdrichvalue.xml"},
                   {"rId4", "rdRichValueStructure", "richData/rdrichvaluestructure.xml"},
                   {"rId6", "rdRichValueWebImage", "richData/rdRichValueWebImage.xml"}});
    // Here Text comes before the identifier, the reverse of the local image structure. A value
    // therefore has to be found through the position of its key, not at a fixed place.
    if (name == "xl/richData/rdrichvaluestructure.xml")
      data = R"(<rvStructures xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
             R"(<s t="_webimage"><k n="Text" t="s"/><k n="WebImageIdentifier" t="i"/></s></rvStructures>)";
    if (name == "xl/richData/rdrichvalue.xml")
      data = R"(<rvData xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
             R"(<rv s="0"><v>From the web</v><v>0</v></rv><rv s="0"><v>deep</v><v>1</v></rv></rvData>)";
    // With a single metadata type, XLRICHVALUE is number 1, so each rc has t 1 instead of 2. The
    // rvb also sits directly in bk, without the extLst and ext around it.
    if (name == "xl/metadata.xml")
      data = R"(<metadata xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
             R"(<metadataTypes><metadataType name="XLRICHVALUE"/></metadataTypes>)"
             R"(<futureMetadata name="XLRICHVALUE"><bk><rvb i="0"/></bk><bk><rvb i="1"/></bk></futureMetadata>)"
             R"(<valueMetadata><bk><rc t="1" v="0"/></bk><bk><rc t="1" v="1"/></bk></valueMetadata></metadata>)";
  }
  // Identifier 0 selects the first webImageSrd and 1 the second. In the first, an address with its
  // own relation id comes before the blip, so taking the first id found would lead to the
  // hyperlink.
  m.push_back(
      {"xl/richData/rdRichValueWebImage.xml",
       std::string(
           R"(<webImagesSrd xmlns="http://schemas.microsoft.com/office/spreadsheetml/2020/richdatawebimage" )") +
           "xmlns:r=\"" + kRel +
           "\"><webImageSrd><address r:id=\"rIdX\"/><blip r:id=\"rIdW\"/></webImageSrd>"
           "<webImageSrd><wrap><blip r:id=\"rIdW\"/></wrap></webImageSrd></webImagesSrd>"});
  m.push_back({"xl/richData/_rels/rdRichValueWebImage.xml.rels",
               rels({{"rIdW", "image", "../media/image1.png"}, {"rIdX", "hyperlink", "https://example.org/"}})});
  OoxmlPackage p = package_of(m);
  RichImageMap map = read_rich_value_images(p, workbook_rels(p));
  // Only key 1 remains. Value metadata 2 leads to the rich value "deep", whose identifier 1
  // selects the entry with the wrapped blip.
  ASSERT_EQ(map.size(), 1u);
  ASSERT_TRUE(map.contains(1));
  ASSERT_TRUE(map[1]->picture);
  EXPECT_EQ(map[1]->picture->width, 4u);
  EXPECT_EQ(map[1]->text, std::optional<std::string>("From the web"));
}

TEST(RichValues, MissingPartsGiveNothing) {
  // Each of these parts is one needed link: the metadata gives the keys, the structures say which
  // value is the identifier, and the relation list turns an identifier into a part. Losing one
  // must give an empty map, not entries without pictures.
  for (const char* drop : {"xl/metadata.xml", "xl/richData/rdrichvaluestructure.xml", "xl/richData/richValueRel.xml"}) {
    Members m = rich_members("");
    // Only the member goes; the workbook's relation to it stays, so the reader meets a link whose
    // target is absent.
    std::erase_if(m, [&](const auto& e) { return e.first == drop; });
    OoxmlPackage p = package_of(m);
    EXPECT_TRUE(read_rich_value_images(p, workbook_rels(p)).empty()) << drop;
  }
  // A part that is present but is not well-formed XML has to end the same way as an absent one.
  Members m = rich_members("");
  for (auto& [name, data] : m)
    if (name == "xl/richData/rdrichvalue.xml") data = "not xml <";
  OoxmlPackage p = package_of(m);
  EXPECT_TRUE(read_rich_value_images(p, workbook_rels(p)).empty());
}

// Follows the map through a whole conversion. Each image cell shows up twice in the result, as
// marker text in the table's rows and as a placed picture in the slot of the same row and column.
TEST(RichValues, ImageCellsInTables) {
  // A1 header, B1 header; A2 an image with alt text, B2 text; A3:B3 one merged image cell;
  // A4 a vm cell that is not an error (no image); A5 a vm that the map lacks.
  std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Pic</t></is></c>)"
                     R"(<c r="B1" t="inlineStr"><is><t>Name</t></is></c></row>)"
                     R"(<row r="2"><c r="A2" t="e" vm="1"><v>#VALUE!</v></c>)"
                     R"(<c r="B2" t="inlineStr"><is><t>logo</t></is></c></row>)"
                     R"(<row r="3"><c r="A3" t="e" vm="3"><v>#VALUE!</v></c></row>)"
                     R"(<row r="4"><c r="A4" vm="1"><v>7</v></c><c r="B4"><v>1</v></c></row>)"
                     R"(<row r="5"><c r="A5" t="e" vm="9"><v>#VALUE!</v></c><c r="B5"><v>2</v></c></row>)";
  auto out = xlsx_convert(from_bytes(
      "pics.xlsx", InputFormat::xlsx,
      ptest::make_zip_of(rich_members(rows, R"(<mergeCells count="1"><mergeCell ref="A3:B3"/></mergeCells>)"))));
  ASSERT_TRUE(out) << display(out.error());
  // Points into the converted document, so it is valid only as long as out is. The table sits two
  // levels down: the sheet's group holds placed items, and one of them wraps the table.
  const node::Table* table = nullptr;
  for (const auto& n : out->nodes)
    if (const auto* g = n.get<node::Group>())
      for (const auto& child : g->children)
        if (const auto* placed = child.get<node::Placed>())
          if (const auto* t = placed->inner->get<node::Table>()) table = t;
  ASSERT_TRUE(table);
  // The marker is followed by two spaces and the alt text. The third row shows three spaces
  // because the text " spaced " brings its own. A merged image repeats its text in both cells,
  // while A4 and A5 keep their plain values.
  EXPECT_EQ(table->table.rows, (Rows{{"Pic", "Name"},
                                     {"<!-- image -->  Logo", "logo"},
                                     {"<!-- image -->   spaced ", "<!-- image -->   spaced "},
                                     {"7", "1"},
                                     {"#VALUE!", "2"}}));
  ASSERT_TRUE(table->table.rich_cells);
  // Slots are indexed by row and then column, counted from 0 like the table's rows, so slots[1][0]
  // belongs to A2.
  const auto& slots = *table->table.rich_cells;
  ASSERT_EQ(slots.size(), 5u);
  ASSERT_EQ(slots[1][0].size(), 1u);
  const auto* placed = slots[1][0][0].get<node::Placed>();
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->page_no, 1u);  // the sheet's page
  // Left, top, right and bottom count columns and rows from 0, with right and bottom one past the
  // cell. A2 is column 0 and row 1, which gives 0, 1, 1, 2.
  EXPECT_EQ(std::vector<float>({placed->l, placed->t, placed->r, placed->b}), (std::vector<float>{0, 1, 1, 2}));
  const auto* pic = placed->inner->get<node::Picture>();
  ASSERT_TRUE(pic && pic->image);
  EXPECT_EQ(pic->image->width, 4u);
  // The merged image: one picture over both cells, none in the covered cell.
  ASSERT_EQ(slots[2][0].size(), 1u);
  EXPECT_TRUE(slots[2][1].empty());
  const auto* wide = slots[2][0][0].get<node::Placed>();
  ASSERT_TRUE(wide);
  // A3:B3 spans two columns in row index 2, so the right edge is 2 and the bottom edge 3.
  EXPECT_EQ(std::vector<float>({wide->l, wide->t, wide->r, wide->b}), (std::vector<float>{0, 2, 2, 3}));
  EXPECT_FALSE(wide->inner->get<node::Picture>()->image);  // the part is not a picture
  // The rows without image cells, which are the header, A4 and A5, still have slots, but nothing
  // is in them.
  for (std::size_t r : {0u, 3u, 4u})
    for (const auto& slot : slots[r]) EXPECT_TRUE(slot.empty()) << r;
}

TEST(RichValues, NoErrorCellNoImages) {
  // Metadata 1 does lead to an image, but the cell lacks t="e", so its value stays and no picture
  // is made.
  std::string rows = R"(<row r="1"><c r="A1" vm="1"><v>1</v></c><c r="B1"><v>2</v></c></row>)";
  auto out = xlsx_convert(from_bytes("pics.xlsx", InputFormat::xlsx, ptest::make_zip_of(rich_members(rows))));
  ASSERT_TRUE(out) << display(out.error());
  for (const auto& n : out->nodes)
    if (const auto* g = n.get<node::Group>())
      for (const auto& child : g->children)
        if (const auto* t = child.get<node::Placed>()->inner->get<node::Table>()) {
          EXPECT_EQ(t->table.rows, (Rows{{"1", "2"}}));
          // With no image cell in the table there is no slot grid at all, as opposed to a grid of
          // empty slots.
          EXPECT_FALSE(t->table.rich_cells);
        }
}

}  // namespace
}  // namespace vellith
