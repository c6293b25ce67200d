// Visio drawings: package errors, masters and deleted shapes, text lines, background pages,
// label snapping, containment and frames, glue and the connection table, a page of many shapes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../vellith-packages/zip_writer.h"
#include "vellith-core/document.h"
#include "vellith/backend/visio/visio.h"
#include "vellith/error.h"

using namespace vellith;

namespace {

const char* kNs =
    "xmlns=\"http://schemas.microsoft.com/office/visio/2012/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::string rels(const std::vector<std::pair<std::string, std::string>>& list, const std::string& type) {
  std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : list)
    s += "<Relationship Id=\"" + id + "\" Type=\"http://schemas.microsoft.com/visio/2010/relationships/" + type +
         "\" Target=\"" + target + "\"/>";
  return s + "</Relationships>";
}

std::string cell(const std::string& n, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return "<Cell N=\"" + n + "\" V=\"" + buf + "\"/>";
}

// A box centred at (x, y) of the given size.
std::string box(const std::string& id, double x, double y, double w, double h, const std::string& text,
                const std::string& extra = {}) {
  // The local pin is half the size, so a 2 x 2 box at (0, 0) covers -1 to 1 both ways. An empty
  // text leaves the Text element out, which lets a master's text apply when extra names one.
  return "<Shape ID=\"" + id + "\" Type=\"Shape\"" + extra + ">" + cell("PinX", x) + cell("PinY", y) +
         cell("Width", w) + cell("Height", h) + cell("LocPinX", w / 2) + cell("LocPinY", h / 2) +
         (text.empty() ? std::string() : "<Text>" + text + "</Text>") + "</Shape>";
}

// Written with Begin and End cells and without pin or size, unlike box(); the glue below refers to
// these shapes as connectors.
std::string line(const std::string& id, double bx, double by, double ex, double ey, const std::string& text = {}) {
  return "<Shape ID=\"" + id + "\" Type=\"Shape\">" + cell("BeginX", bx) + cell("BeginY", by) + cell("EndX", ex) +
         cell("EndY", ey) + (text.empty() ? std::string() : "<Text>" + text + "</Text>") + "</Shape>";
}

std::string glue(const std::string& connector, const std::string& from_cell, const std::string& to) {
  return "<Connect FromSheet=\"" + connector + "\" FromCell=\"" + from_cell + "\" ToSheet=\"" + to + "\"/>";
}

// The default attrs give the heading "# Sheet". A third value replaces them whole, so a case that
// sets Background must also bring a name if it wants one, and the leading space.
struct Page {
  std::string shapes, connects, attrs = " Name=\"Sheet\"";
};

// A smaller package than a complete drawing: it has no content types and no root relationships,
// and the tests expect the reader to do without them. The rP ids in the page list must match those
// in the relationships part. A masters text adds master 7 with one shape that holds it.
std::string vsdx(const std::vector<Page>& pages, const std::string& masters = {}) {
  std::vector<std::pair<std::string, std::string>> m;
  std::string list = std::string("<Pages ") + kNs + ">";
  std::vector<std::pair<std::string, std::string>> page_rels;
  for (size_t k = 0; k < pages.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    list += "<Page ID=\"" + n + "\"" + pages[k].attrs + "><PageSheet/><Rel r:id=\"rP" + n + "\"/></Page>";
    page_rels.emplace_back("rP" + n, "page" + n + ".xml");
    m.emplace_back("visio/pages/page" + n + ".xml", std::string("<PageContents ") + kNs + "><Shapes>" +
                                                        pages[k].shapes + "</Shapes><Connects>" + pages[k].connects +
                                                        "</Connects></PageContents>");
  }
  m.emplace_back("visio/pages/pages.xml", list + "</Pages>");
  m.emplace_back("visio/pages/_rels/pages.xml.rels", rels(page_rels, "page"));
  m.emplace_back("visio/document.xml", std::string("<VisioDocument ") + kNs + "/>");
  if (!masters.empty()) {
    m.emplace_back("visio/masters/masters.xml", std::string("<Masters ") + kNs +
                                                    "><Master ID=\"7\" NameU=\"Box\"><PageSheet/><Rel r:id=\"rM1\"/>"
                                                    "</Master></Masters>");
    m.emplace_back("visio/masters/_rels/masters.xml.rels", rels({{"rM1", "master1.xml"}}, "master"));
    m.emplace_back("visio/masters/master1.xml", std::string("<MasterContents ") + kNs + "><Shapes><Shape ID=\"1\">" +
                                                    "<Cell N=\"Width\" V=\"1\"/><Text>" + masters +
                                                    "</Text></Shape></Shapes></MasterContents>");
  }
  return ptest::make_zip_of(m);
}

ReaderOutcome convert(const std::string& bytes) {
  ConvertSource s;
  s.name = "d.vsdx";
  s.bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  return visio_convert(s);
}

// One line per node: "# heading", "text", or "| a | b |" per table row.
std::string lines(const VellithDocument& d) {
  std::string out;
  for (const auto& n : d.nodes) {
    if (const auto* h = n.get<node::Heading>()) {
      out += "# " + h->text + "\n";
    } else if (const auto* p = n.get<node::Paragraph>()) {
      out += p->text + "\n";
    } else if (const auto* t = n.get<node::Table>()) {
      for (const auto& r : t->table.rows) {
        out += "|";
        // An empty cell leaves two spaces between its bars, and the expected tables for connectors
        // with a missing end rely on that.
        for (const auto& c : r) out += " " + c + " |";
        out += "\n";
      }
    }
  }
  return out;
}

// Returns a failure as text, so that a case shows the error in its comparison instead of
// dereferencing a missing document.
std::string page_lines(const Page& p, const std::string& masters = {}) {
  auto r = convert(vsdx({p}, masters));
  if (!r) return "error: " + display(r.error());
  return lines(*r);
}

}  // namespace

// A bad zip and a missing page list have errors of their own. A drawing that can be read but has
// no text to give ends in a third, and a background page counts as such even when its box has
// text.
TEST(Visio, PackageErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"not a zip", "plain bytes", "visio: bad zip"},
      {"no pages part", ptest::make_zip_of({{"visio/document.xml", "<VisioDocument/>"}}), "visio: no pages.xml"},
      {"only a background page", vsdx({Page{box("1", 1, 1, 1, 1, "bg"), "", " Name=\"B\" Background=\"1\""}}),
       "visio: no convertible page content"},
      {"no text anywhere", vsdx({Page{box("1", 1, 1, 1, 1, "")}}), "visio: no convertible page content"},
  };
  for (const auto& c : cases) {
    auto r = convert(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(display(r.error()), c.error) << c.what;
  }
  auto bad = convert(ptest::make_zip_of({{"visio/pages/pages.xml", "<Pages><Page>"}}));
  ASSERT_FALSE(bad);
  // Searching at position 0 makes rfind a prefix test, which leaves the parser's own message after
  // the colon open.
  EXPECT_EQ(display(bad.error()).rfind("visio: pages.xml: ", 0), 0u) << display(bad.error());
}

// The bytes E2 80 A8 are U+2028, a line separator; the space after them ends the hex escape, which
// would otherwise take in the f of "four". Shapes are read by falling y, since y grows upwards,
// and then by rising x. The packages here all contain the master, but its text shows only on the
// shape that names master 7.
TEST(Visio, TextsMastersAndPages) {
  struct Case {
    const char* what;
    Page page;
    std::string expect;
  } cases[] = {
      {"lines trimmed, blank ones dropped", Page{box("1", 1, 1, 1, 1, "  one \r\n\r\n two\rthree\xE2\x80\xA8 four ")},
       "# Sheet\none\ntwo\nthree\nfour\n"},
      {"deleted shape and master text",
       Page{box("1", 1, 5, 1, 1, "gone", " Del=\"1\"") + box("2", 1, 1, 1, 1, "", " Master=\"7\"")},
       "# Sheet\nFrom the master\n"},
      {"reading order: top first, then left",
       Page{box("1", 5, 1, 1, 1, "low right") + box("2", 1, 1, 1, 1, "low left") + box("3", 3, 9, 1, 1, "high")},
       "# Sheet\nhigh\nlow left\nlow right\n"},
      {"a name from NameU, Background other than 1",
       Page{box("1", 1, 1, 1, 1, "t"), "", " NameU=\"Uni\" Background=\"0\""}, "# Uni\nt\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_lines(c.page, "From the master"), c.expect) << c.what;
}

// The connector runs from (1, 0) to (9, 0). A label pinned 0.5 from its end is still taken, one
// 0.7 away stays a paragraph. A label leaves the texts and joins the connector's row, begin labels
// before end labels, parted by spaces. The Label column is missing when there is nothing to put in
// it. An end glued to an absent shape is named by its ID, and an end without glue stays blank.
TEST(Visio, LabelsGlueAndConnectionTable) {
  // Boxes A and B, a connector from A to B; a small label box near the connector's end.
  const std::string ab = box("1", 0, 0, 2, 2, "A") + box("2", 10.5, 0, 2, 2, "B") + line("3", 1, 0, 9, 0);
  const std::string glued = glue("3", "BeginX", "1") + glue("3", "EndX", "2");
  struct Case {
    const char* what;
    Page page;
    std::string expect;
  } cases[] = {
      {"label 0.5 from the end", Page{ab + box("4", 9, 0.5, 0.4, 1.0, "yes"), glued},
       "# Sheet\nA\nB\n| From | To | Label |\n| A | B | yes |\n"},
      {"label 0.7 away stays a text", Page{ab + box("4", 9, 0.7, 0.4, 1.0, "far"), glued},
       "# Sheet\nfar\nA\nB\n| From | To |\n| A | B |\n"},
      {"begin labels in page order, then the end label",
       Page{ab + box("4", 1.2, 0.2, 0.3, 0.3, "b1") + box("5", 1.3, -0.2, 0.3, 0.3, "b2") +
                box("6", 9, 0.1, 0.3, 0.3, "e1"),
            glued},
       "# Sheet\nA\nB\n| From | To | Label |\n| A | B | b1 b2 e1 |\n"},
      {"glued only at the end", Page{ab, glue("3", "EndX", "2")}, "# Sheet\nA\nB\n| From | To |\n|  | B |\n"},
      {"glued to an unknown shape", Page{ab, glue("3", "BeginX", "99")},
       "# Sheet\nA\nB\n| From | To |\n| Shape 99 |  |\n"},
      {"unglued connector gives no row, its text is lost",
       Page{box("1", 0, 0, 2, 2, "A") + line("3", 1, 0, 9, 0, "lost")}, "# Sheet\nA\n"},
      {"connector text goes first in the label",
       Page{ab + line("5", 1, 1, 9, 1, "own"), glue("5", "BeginX", "1") + glue("5", "EndX", "2")},
       "# Sheet\nA\nB\n| From | To | Label |\n| A | B | own |\n"},
  };
  // In the last case connector 3 is on the page as well but has no glue there, so the table has a
  // row for connector 5 alone.
  for (const auto& c : cases) EXPECT_EQ(page_lines(c.page), c.expect) << c.what;
}

TEST(Visio, ContainmentFramesAndEndpointNames) {
  // A (area 16) holds B (area 4) which holds C (area 1); three shapes elsewhere keep A from being a frame.
  const std::string abc = box("1", 0, 0, 4, 4, "A") + box("2", 0.5, 0.5, 2, 2, "B") + box("3", 0.6, 0.6, 1, 1, "C") +
                          box("4", 20, 0, 1, 1, "x") + box("5", 22, 0, 1, 1, "y") + box("6", 24, 0, 1, 1, "z");
  // By pin height alone C (0.6) would come before B (0.5) and A (0). Containment overrides that,
  // and a shape is listed before those it holds.
  EXPECT_EQ(page_lines(Page{abc}), "# Sheet\nA\nB\nC\nx\ny\nz\n");
  // A connector glued to C, which has text of its own, and to an empty shape inside A.
  const std::string with_empty = abc + box("7", -1, -1, 1, 1, "") + line("8", 30, 0, 31, 0);
  // Shape 7 covers -1.5 to -0.5 both ways, inside A but outside B. It has no text, so its end of
  // the connection takes the text of A around it. The glue alone decides the ends, as the
  // connector itself lies far off at x = 30.
  EXPECT_EQ(page_lines(Page{with_empty, glue("8", "BeginX", "3") + glue("8", "EndX", "7")}),
            "# Sheet\nA\nB\nC\nx\ny\nz\n| From | To |\n| C | A |\n");
  // A big rectangle holding most shapes is a frame: nothing nests into it, and an empty shape
  // glued to it keeps its own name.
  const std::string framed = box("1", 5, 5, 20, 20, "Frame") + box("2", 2, 2, 1, 1, "p") + box("3", 4, 4, 1, 1, "q") +
                             box("4", 6, 6, 1, 1, "") + line("9", 50, 0, 51, 0);
  // Frame covers -5 to 15 and holds the other boxes, yet shape 4 is named by its ID and not as
  // "Frame". The texts stay in plain reading order, q at y = 4 before p at y = 2.
  EXPECT_EQ(page_lines(Page{framed, glue("9", "EndX", "4")}), "# Sheet\nFrame\nq\np\n| From | To |\n|  | Shape 4 |\n");
}

TEST(Visio, ManyShapesOnOnePageAreCapped) {
  std::string shapes;
  // Integer division lays the boxes out in 250 rows of 200, one unit apart and half a unit wide,
  // so none overlaps or contains another and nesting plays no part in the count.
  for (int k = 0; k < 50'000; ++k) shapes += box(std::to_string(k), k % 200, k / 200, 0.5, 0.5, "s");
  // The warning goes to stderr, so the capture must start before the conversion. It is ended
  // before the assertion, which could leave the test early.
  testing::internal::CaptureStderr();
  auto r = convert(vsdx({Page{shapes}}));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_NE(err.find("shapes beyond the first 5000 dropped"), std::string::npos) << err;
  size_t paragraphs = 0;
  for (const auto& n : r->nodes)
    if (n.get<node::Paragraph>()) ++paragraphs;
  EXPECT_EQ(paragraphs, visio::kMaxShapesPerPage);
}

TEST(Visio, PackageLimitsApply) {
  // The package has four members: the page, the page list, its relationships and the document.
  // That is over the limit of 2, and the error must name the setting that stopped it.
  setenv("VELLITH_OOXML_MAX_MEMBERS", "2", 1);
  auto r = convert(vsdx({Page{box("1", 1, 1, 1, 1, "t")}}));
  // Cleared before the assertion, because a failing ASSERT returns at once and would leave the
  // limit set for later tests in the same process.
  unsetenv("VELLITH_OOXML_MAX_MEMBERS");
  ASSERT_FALSE(r);
  EXPECT_NE(display(r.error()).find("VELLITH_OOXML_MAX_MEMBERS"), std::string::npos) << display(r.error());
}

TEST(Visio, ShapeTextForms) {
  // CR LF, LF, CR and U+2028 all break lines here; lines are trimmed and blank ones dropped. The
  // second function keeps no lines: a run of spaces, tabs and breaks becomes one space, and the
  // ends are cut off.
  EXPECT_EQ(visio::normalize_shape_text(" a \r\n\n b\r c\xE2\x80\xA8"), "a\nb\nc");
  EXPECT_EQ(visio::collapse_shape_whitespace("  a\n b\t\tc  "), "a b c");
}
