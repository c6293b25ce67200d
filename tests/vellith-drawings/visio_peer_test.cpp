// Visio drawings made here as full packages (content types, root relationships, page sizes),
// with masters, groups, glued connectors and label shapes: the shape texts the reader gives are
// the ones vsd2text (libvisio) prints, word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../vellith-packages/corpus.h"
#include "../vellith-packages/zip_writer.h"
#include "vellith-core/document.h"
#include "vellith/backend/visio/visio.h"
#include "vellith/error.h"

using namespace vellith;

namespace {

const char* kNs =
    "xmlns=\"http://schemas.microsoft.com/office/visio/2012/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";

// Takes pairs of target and type suffix; type_base ends in a slash. Ids come from the position,
// r0, r1 and so on, and the parts that use them write those ids themselves, so the order of the
// list matters.
std::string rels(const std::vector<std::pair<std::string, std::string>>& list, const std::string& type_base) {
  std::string s =
      std::string(kDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t k = 0; k < list.size(); ++k)
    s += "<Relationship Id=\"r" + std::to_string(k) + "\" Type=\"" + type_base + list[k].second + "\" Target=\"" +
         list[k].first + "\"/>";
  return s + "</Relationships>";
}

std::string cell(const std::string& n, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return "<Cell N=\"" + n + "\" V=\"" + buf + "\"/>";
}

// A rectangle in the shape's own coordinates, starting at its lower left corner (0, 0). The last
// row returns there to close the outline.
std::string geometry(double w, double h) {
  return "<Section N=\"Geometry\" IX=\"0\"><Row T=\"MoveTo\" IX=\"1\">" + cell("X", 0) + cell("Y", 0) +
         "</Row><Row T=\"LineTo\" IX=\"2\">" + cell("X", w) + cell("Y", 0) + "</Row><Row T=\"LineTo\" IX=\"3\">" +
         cell("X", w) + cell("Y", h) + "</Row><Row T=\"LineTo\" IX=\"4\">" + cell("X", 0) + cell("Y", h) +
         "</Row><Row T=\"LineTo\" IX=\"5\">" + cell("X", 0) + cell("Y", 0) + "</Row></Section>";
}

// The local pin is half the size, so (x, y) is the centre. An empty text writes no Text element,
// which leaves room for the master's text on an instance. The extra attributes go into the start
// tag and bring their own leading space.
std::string box(int id, double x, double y, double w, double h, const std::string& text,
                const std::string& extra = {}) {
  return "<Shape ID=\"" + std::to_string(id) + "\" Type=\"Shape\"" + extra + ">" + cell("PinX", x) + cell("PinY", y) +
         cell("Width", w) + cell("Height", h) + cell("LocPinX", w / 2) + cell("LocPinY", h / 2) + geometry(w, h) +
         (text.empty() ? std::string() : "<Text>" + text + "</Text>") + "</Shape>";
}

// The Begin and End cells hold the true ends, the pin is their midpoint, and the geometry is a
// flat line of length w. From (2, 6.5) to (2, 4.5) the difference in x is 0, so the width is held
// at 0.01 instead of zero.
std::string connector(int id, double bx, double by, double ex, double ey, const std::string& text = {}) {
  const double w = std::max(ex - bx, 0.01);
  return "<Shape ID=\"" + std::to_string(id) + "\" Type=\"Shape\">" + cell("PinX", (bx + ex) / 2) +
         cell("PinY", (by + ey) / 2) + cell("Width", w) + cell("Height", 0) + cell("LocPinX", w / 2) +
         cell("LocPinY", 0) + cell("BeginX", bx) + cell("BeginY", by) + cell("EndX", ex) + cell("EndY", ey) +
         "<Section N=\"Geometry\" IX=\"0\"><Row T=\"MoveTo\" IX=\"1\">" + cell("X", 0) + cell("Y", 0) +
         "</Row><Row T=\"LineTo\" IX=\"2\">" + cell("X", w) + cell("Y", 0) + "</Row></Section>" +
         (text.empty() ? std::string() : "<Text>" + text + "</Text>") + "</Shape>";
}

// Ties one end of a connector, named by BeginX or EndX, to the shape whose ID is given in "to".
std::string glue(int connector, const std::string& from_cell, int to) {
  return "<Connect FromSheet=\"" + std::to_string(connector) + "\" FromCell=\"" + from_cell + "\" ToSheet=\"" +
         std::to_string(to) + "\"/>";
}

struct Page {
  std::string name, shapes, connects;
};

// Collects the parts in m while the content types, the page list and the relationships grow beside
// them; those are written after the loop and the master branch have added their entries. Page k
// has ID k and relationship id r followed by k, but its part is numbered from 1, so page 0 is
// page1.xml.
std::string vsdx(const std::vector<Page>& pages, const std::string& master_text = {}) {
  std::vector<std::pair<std::string, std::string>> m;
  std::string types =
      std::string(kDecl) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/visio/document.xml\" ContentType=\"application/vnd.ms-visio.drawing.main+xml\"/>"
      "<Override PartName=\"/visio/pages/pages.xml\" ContentType=\"application/vnd.ms-visio.pages+xml\"/>";
  const std::string vrel = "http://schemas.microsoft.com/visio/2010/relationships/";
  std::vector<std::pair<std::string, std::string>> doc_rels = {{"pages/pages.xml", "pages"}};
  std::string list = std::string(kDecl) + "<Pages " + kNs + ">";
  std::vector<std::pair<std::string, std::string>> page_rels;
  for (size_t k = 0; k < pages.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    list += "<Page ID=\"" + std::to_string(k) + "\" NameU=\"" + pages[k].name + "\" Name=\"" + pages[k].name +
            "\"><PageSheet>" + cell("PageWidth", 11) + cell("PageHeight", 8.5) + "</PageSheet><Rel r:id=\"r" +
            std::to_string(k) + "\"/></Page>";
    // Added in page order, so that rels() gives this entry the same id the Rel element above
    // already names.
    page_rels.emplace_back("page" + n + ".xml", "page");
    types +=
        "<Override PartName=\"/visio/pages/page" + n + ".xml\" ContentType=\"application/vnd.ms-visio.page+xml\"/>";
    m.emplace_back("visio/pages/page" + n + ".xml", std::string(kDecl) + "<PageContents " + kNs + "><Shapes>" +
                                                        pages[k].shapes + "</Shapes><Connects>" + pages[k].connects +
                                                        "</Connects></PageContents>");
  }
  // Instances refer to this master by its ID, 7. Its one shape is a 2 x 1 box pinned at (1, 0.5),
  // which puts its lower left corner at the origin. Without a text the package has no master
  // parts.
  if (!master_text.empty()) {
    doc_rels.emplace_back("masters/masters.xml", "masters");
    types +=
        "<Override PartName=\"/visio/masters/masters.xml\" ContentType=\"application/vnd.ms-visio.masters+xml\"/>"
        "<Override PartName=\"/visio/masters/master1.xml\" ContentType=\"application/vnd.ms-visio.master+xml\"/>";
    m.emplace_back("visio/masters/masters.xml", std::string(kDecl) + "<Masters " + kNs +
                                                    "><Master ID=\"7\" NameU=\"Box\" Name=\"Box\"><PageSheet/>"
                                                    "<Rel r:id=\"r0\"/></Master></Masters>");
    m.emplace_back("visio/masters/_rels/masters.xml.rels", rels({{"master1.xml", "master"}}, vrel));
    m.emplace_back("visio/masters/master1.xml", std::string(kDecl) + "<MasterContents " + kNs + "><Shapes>" +
                                                    box(1, 1, 0.5, 2, 1, master_text) + "</Shapes></MasterContents>");
  }
  m.emplace_back("[Content_Types].xml", types + "</Types>");
  m.emplace_back("_rels/.rels", rels({{"visio/document.xml", "document"}}, vrel));
  m.emplace_back("visio/document.xml", std::string(kDecl) + "<VisioDocument " + kNs + "/>");
  m.emplace_back("visio/_rels/document.xml.rels", rels(doc_rels, vrel));
  m.emplace_back("visio/pages/pages.xml", list + "</Pages>");
  m.emplace_back("visio/pages/_rels/pages.xml.rels", rels(page_rels, vrel));
  return ptest::make_zip_of(m);
}

// The words of the reader's shape texts: paragraphs and the Label column of connection tables.
std::vector<std::string> reader_words(const VellithDocument& d) {
  std::string text;
  for (const auto& n : d.nodes) {
    if (const auto* p = n.get<node::Paragraph>()) {
      text += p->text + "\n";
    } else if (const auto* t = n.get<node::Table>()) {
      // A table of fewer than three columns has no labels. From and To name the connected shapes,
      // whose texts are already taken from the paragraphs, so those columns are left out.
      if (t->table.rows.empty() || t->table.rows[0].size() < 3) continue;
      // Starts at 1 to pass over the header, whose words are not shape texts.
      for (size_t r = 1; r < t->table.rows.size(); ++r) text += t->table.rows[r][2] + "\n";
    }
  }
  auto w = ptest::letter_words(text);
  // Sorting makes the comparison independent of the order of the shapes, and std::includes in the
  // test needs both ranges sorted.
  std::sort(w.begin(), w.end());
  return w;
}

std::vector<std::string> peer_words(const std::string& bytes) {
  auto dir = ptest::scratch_folder("visio-peer");
  EXPECT_FALSE(dir.empty());
  const auto path = dir / "d.vsdx";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it.
  std::ofstream(path, std::ios::binary) << bytes;
  auto r = ptest::run({"vsd2text", path.string()});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.status, 0) << r.err;
  auto w = ptest::letter_words(r.out);
  std::sort(w.begin(), w.end());
  return w;
}

}  // namespace

TEST(VisioPeer, ShapeTextsMatchVsd2text) {
  if (!ptest::have_program("vsd2text")) GTEST_SKIP() << "vsd2text is not installed (scripts/setup)";
  // Box 1 stands above box 2 and box 3 lies to the right, with y growing upwards. Connector 4 runs
  // from the bottom of box 1, 7 - 0.5 = 6.5, to the top of box 2, 4 + 0.5 = 4.5.
  const std::string flow = box(1, 2, 7, 2, 1, "Start here") + box(2, 2, 4, 2, 1, "Check stock") +
                           box(3, 7, 4, 2, 1, "Order more") + connector(4, 2, 6.5, 2, 4.5) +
                           connector(5, 3, 4, 6, 4, "when low");
  const std::string flow_glue = glue(4, "BeginX", 1) + glue(4, "EndX", 2) + glue(5, "BeginX", 2) + glue(5, "EndX", 3);
  // Child pins are in the group's coordinates. The group's lower left corner is at (5 - 2, 5 - 1)
  // = (3, 4), so the child at (1, 1) is centred at (4, 5) on the page.
  const std::string group = "<Shape ID=\"10\" Type=\"Group\">" + cell("PinX", 5) + cell("PinY", 5) + cell("Width", 4) +
                            cell("Height", 2) + cell("LocPinX", 2) + cell("LocPinY", 1) + "<Shapes>" +
                            box(11, 1, 1, 1.5, 1, "Left part") + box(12, 3, 1, 1.5, 1, "Right part") +
                            "</Shapes></Shape>";
  // In the label case the "yes" box may end as a paragraph or in a connection table;
  // reader_words() picks it up from either, so the comparison does not depend on label snapping.
  struct Case {
    const char* what;
    std::vector<Page> pages;
    std::string master;
    bool master_text_inherited = false;  // vsd2text prints no text an instance takes from its master
  } cases[] = {
      {"glued flowchart with a connector text", {{"Flow", flow, flow_glue}}, ""},
      {"label shape beside a connector",
       {{"Labels",
         box(1, 1, 1, 1, 1, "A") + box(2, 6, 1, 1, 1, "B") + connector(3, 1.5, 1, 5.5, 1) +
             box(4, 5.2, 1.3, 0.4, 0.3, "yes"),
         glue(3, "BeginX", 1) + glue(3, "EndX", 2)}},
       ""},
      {"a group of two texts", {{"Group", group, ""}}, ""},
      {"master text on instances",
       {{"Masters", box(1, 2, 2, 2, 1, "", " Master=\"7\"") + box(2, 6, 2, 2, 1, "Own text", " Master=\"7\""), ""}},
       "Master words",
       true},
      {"two pages",
       {{"One", box(1, 2, 2, 2, 1, "first page"), ""}, {"Two", box(1, 2, 2, 2, 1, "second page"), ""}},
       ""},
  };
  for (const auto& c : cases) {
    const std::string bytes = vsdx(c.pages, c.master);
    auto r = visio_convert([&] {
      ConvertSource s;
      s.name = "d.vsdx";
      s.bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
      return s;
    }());
    ASSERT_TRUE(r) << c.what << ": " << display(r.error());
    auto peer = peer_words(bytes);
    // An empty range is included in whatever it is compared with, so without this check the master
    // case could pass with nothing compared.
    EXPECT_FALSE(peer.empty()) << c.what << ": vsd2text read nothing";
    auto ours = reader_words(*r);
    // The reader gives an instance its master's words and vsd2text leaves them out, so here the
    // peer's words need only be among ours. In the other cases the two lists must be equal,
    // repeats included.
    if (c.master_text_inherited)
      EXPECT_TRUE(std::includes(ours.begin(), ours.end(), peer.begin(), peer.end())) << c.what;
    else
      EXPECT_EQ(ours, peer) << c.what;
  }
}
