// The presentation package: errors, slide size, the slide list and its gaps, aliases of the
// main part, comment authors, notes and comments, hidden slides, and the order of the flat nodes.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "../vellith-packages/cfb_writer.h"
#include "../vellith-packages/office_encryptor.h"
#include "support.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/converter.h"
#include "vellith/options.h"
#include "vellith/source.h"

using namespace vellith;
using ptx::Deck;
using ptx::para;
using ptx::shape;
using ptx::Slide;

namespace {

// The title placeholder type is what makes the outline print the line as "title" instead of
// "paragraph".
std::string title_shape(const std::string& text) { return shape(para(text), "<p:ph type=\"title\"/>"); }

// Collects the page nodes in document order. The pointers refer into d.nodes, so the document must
// outlive the result and its node list must not change meanwhile. Groups are not searched, only
// the top level.
std::vector<const node::PageInfo*> pages(const VellithDocument& d) {
  std::vector<const node::PageInfo*> out;
  for (const auto& n : d.nodes)
    if (const auto* p = n.get<node::PageInfo>()) out.push_back(p);
  return out;
}

// The kinds of the top-level flat nodes, one letter each: P page, G group, B break, N notes layer.
std::string node_kinds(const VellithDocument& d) {
  // A kind the chain does not know becomes '?' instead of being skipped, so an unexpected extra
  // node breaks an exact comparison with the returned string.
  std::string s;
  for (const auto& n : d.nodes) {
    if (n.get<node::PageInfo>())
      s += 'P';
    else if (n.get<node::Group>())
      s += 'G';
    else if (n.get<node::PageBreak>())
      s += 'B';
    else if (n.get<node::NotesNode>())
      s += 'N';
    else
      s += '?';
  }
  return s;
}

}  // namespace

TEST(PptxPackage, ErrorsOfTheContainer) {
  auto bad = ptx::convert_bytes("not a zip at all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(display(bad.error()), "pptx: bad zip");

  // This zip opens, but it has neither a package relationship nor a presentation part, so the
  // failure comes one step later than above and carries its own message.
  auto no_pres = ptx::convert_bytes(ptest::make_zip_of({{"[Content_Types].xml", "<Types/>"}}));
  ASSERT_FALSE(no_pres);
  EXPECT_EQ(display(no_pres.error()), "pptx: no presentation.xml");
}

TEST(PptxPackage, SlideSize) {
  // The slide size is taken only as a pair of whole numbers. With cx="100" and no cy, even the
  // valid cx is dropped and the default 9144000 by 6858000 is used; a fraction such as 10.5 does
  // the same. A sign is accepted, so -5 and +7 come through as -5 and 7. All values here are below
  // 2 to the 24th, so a float holds them exactly and EXPECT_EQ can compare them.
  struct Case {
    const char* what;
    std::string sld_sz;
    float w, h;
  } cases[] = {
      {"both given", "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>", 12192000.f, 6858000.f},
      {"none", "", 9144000.f, 6858000.f},
      {"fraction", "<p:sldSz cx=\"10.5\" cy=\"6858000\"/>", 9144000.f, 6858000.f},
      {"only cx", "<p:sldSz cx=\"100\"/>", 9144000.f, 6858000.f},
      {"signs", "<p:sldSz cx=\"-5\" cy=\"+7\"/>", -5.f, 7.f},
  };
  for (const auto& c : cases) {
    Deck deck;
    deck.sld_sz = c.sld_sz;
    deck.slides.push_back(Slide{title_shape("One")});
    auto d = ptx::convert(deck);
    auto p = pages(d);
    ASSERT_EQ(p.size(), 1u) << c.what << " " << d.name;
    EXPECT_EQ(p[0]->width, c.w) << c.what;
    EXPECT_EQ(p[0]->height, c.h) << c.what;
  }
}

// Page numbers and group names follow the position in the slide list, not the count of slides
// converted. The entry with the missing relationship is position 2, so the pages are 1 and 3, and
// the zero-based group names are slide-0 and slide-2.
TEST(PptxPackage, SlideListGapsAndOrderOfNodes) {
  Deck deck;
  deck.slides = {Slide{title_shape("First")}, Slide{title_shape("Second")}, Slide{title_shape("Third")}};
  // The second entry names a relationship the presentation does not have; a section list's
  // plain-id entry is no slide.
  deck.sld_ids =
      "<p:sldId id=\"256\" r:id=\"rS1\"/><p:sldId id=\"257\" r:id=\"rMissing\"/><p:sldId id=\"258\" r:id=\"rS3\"/>"
      "<p:extLst><p:ext><p14:sectionLst><p14:section><p14:sldIdLst><p14:sldId id=\"256\"/>"
      "</p14:sldIdLst></p14:section></p14:sectionLst></p:ext></p:extLst>";
  auto d = ptx::convert(deck);
  auto p = pages(d);
  ASSERT_EQ(p.size(), 2u) << d.name;
  EXPECT_EQ(p[0]->page_no, 1u);
  EXPECT_EQ(p[1]->page_no, 3u);
  // Each converted slide adds a page node and then its group, and one break closes the document.
  // The skipped entry adds nothing.
  EXPECT_EQ(node_kinds(d), "PGPGB");
  EXPECT_EQ(ptx::outline(d), "<chapter slide-0>\n  title First\n<chapter slide-2>\n  title Third\n");
  // In the sequence P G P G B, index 3 is the group of the second converted slide.
  const auto* g = d.nodes[3].get<node::Group>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "slide-2");
  ASSERT_EQ(g->children.size(), 1u);
  // In the flat nodes a shape's content sits inside a PagePlaced wrapper, so the heading has to be
  // reached through inner.
  const auto* placed = g->children[0].get<node::PagePlaced>();
  ASSERT_TRUE(placed);
  const auto* h = placed->inner->get<node::Heading>();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->text, "Third");
  EXPECT_EQ(h->level, 1);
}

TEST(PptxPackage, MalformedPresentationGivesAnEmptyDocument) {
  Deck deck;
  deck.slides.push_back(Slide{title_shape("One")});
  // The tags are never closed, so the main part is not well-formed. The expected result is a
  // document whose tree exists but holds no nodes, which is different from having no tree.
  deck.presentation = "<p:presentation><unclosed>";
  auto d = ptx::convert(deck);
  EXPECT_TRUE(d.nodes.empty()) << d.name;
  ASSERT_TRUE(d.tree);
  EXPECT_TRUE(d.tree->nodes.empty());
}

TEST(PptxPackage, UnreadableSlideLeavesNoTrace) {
  Deck deck;
  deck.slides = {Slide{title_shape("A")}, Slide{}, Slide{title_shape("C")}};
  // The broken part sits between two good slides to show that the loss stays local: no chapter
  // appears for it, and the third slide keeps the name slide-2.
  deck.slides[1].raw = "<p:sld><broken>";
  auto d = ptx::convert(deck);
  EXPECT_EQ(ptx::outline(d), "<chapter slide-0>\n  title A\n<chapter slide-2>\n  title C\n");
}

// The main part has to be found through the officeDocument relationship, because ppt/main.xml is
// not the usual name. Its own relationships then come from ppt/_rels/main.xml.rels. The package is
// put together by hand so that these names can be chosen.
TEST(PptxPackage, MainPartUnderAnotherNameAndItsCommentAuthors) {
  Deck deck;
  Slide s{title_shape("Moved")};
  s.comments = "<p:cm authorId=\"1\" idx=\"1\"><p:text>Hi</p:text></p:cm>";
  deck.slides.push_back(s);
  std::vector<std::pair<std::string, std::string>> m;
  std::string pres = std::string("<?xml version=\"1.0\"?><p:presentation ") + ptx::kNs +
                     "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rS1\"/></p:sldIdLst></p:presentation>";
  m.emplace_back("_rels/.rels", ptx::rels_part({{"rP", "officeDocument", "ppt/main.xml"}}));
  m.emplace_back("ppt/main.xml", pres);
  // Targets resolve against the folder of the part that owns them: people.xml becomes
  // ppt/people.xml, and slides/slide1.xml becomes ppt/slides/slide1.xml.
  m.emplace_back("ppt/_rels/main.xml.rels",
                 ptx::rels_part({{"rS1", "slide", "slides/slide1.xml"}, {"rA", "commentAuthors", "people.xml"}}));
  // Two authors share id 1. The expected text names "Reviewer (RV)", so the later entry replaces
  // the earlier one.
  m.emplace_back("ppt/people.xml", std::string("<p:cmAuthorLst ") + ptx::kNs +
                                       "><p:cmAuthor id=\"1\" name=\"Old\" initials=\"O\"/>"
                                       "<p:cmAuthor id=\"1\" name=\"Reviewer\" initials=\"RV\"/></p:cmAuthorLst>");
  m.emplace_back("ppt/slides/slide1.xml",
                 std::string("<p:sld ") + ptx::kNs + ">" + ptx::sp_tree(title_shape("Moved")) + "</p:sld>");
  m.emplace_back("ppt/slides/_rels/slide1.xml.rels", ptx::rels_part({{"rC", "comments", "../comments/comment1.xml"}}));
  m.emplace_back("ppt/comments/comment1.xml", std::string("<p:cmLst ") + ptx::kNs + ">" + s.comments + "</p:cmLst>");
  auto r = ptx::convert_bytes(ptest::make_zip_of(m));
  ASSERT_TRUE(r) << display(r.error());
  // The section name joins the one-based slide number and the comment's idx, giving
  // comment-slide1-1, while the chapter of the same slide counts from zero.
  EXPECT_EQ(ptx::outline(*r),
            "<chapter slide-0>\n  title Moved\n<comment_section comment-slide1-1> {notes}\n"
            "  text [author: Reviewer (RV)]: Hi {notes}\n");
}

// Notes come from the body placeholder of the notes page. Paragraphs are joined by a newline, and
// a line break inside a paragraph becomes a vertical tab. In the last case the first body
// placeholder has no text body, and the search ends there: "Later" in the second placeholder is
// not used.
TEST(PptxNotes, NotesTextAndLayer) {
  struct Case {
    const char* what;
    std::string notes;
    std::string expect;  // empty: no notes item
  } cases[] = {
      {"paragraphs and a line break",
       "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"n\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr>"
       "</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Intro</a:t></a:r></a:p><a:p><a:r><a:t>Ne</a:t>"
       "</a:r><a:br/><a:r><a:t>xt</a:t></a:r></a:p></p:txBody></p:sp>",
       "Intro\nNe\x0Bxt"},
      {"only spaces",
       "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"n\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"body\"/></p:nvPr>"
       "</p:nvSpPr><p:spPr/><p:txBody><a:p><a:r><a:t>   </a:t></a:r></a:p></p:txBody></p:sp>",
       ""},
      {"body placeholder without text body",
       "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"n\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"body\"/></p:nvPr>"
       "</p:nvSpPr><p:spPr/></p:sp>" +
           shape(para("Later"), "<p:ph type=\"body\"/>"),
       ""},
  };
  for (const auto& c : cases) {
    Deck deck;
    Slide s{title_shape("T")};
    s.notes = c.notes;
    deck.slides.push_back(s);
    auto d = ptx::convert(deck);
    ASSERT_TRUE(d.tree) << d.name;
    const ItemTree& t = *d.tree;
    // Kept optional so that a missing notes item can be told apart from one that exists with empty
    // text.
    std::optional<std::string> notes;
    for (const auto& n : t.nodes)
      if (n.content_layer == ContentLayer::Notes)
        if (const auto* x = std::get_if<item::Text>(&n.item)) {
          notes = x->text;
          ASSERT_TRUE(n.provenance);
          EXPECT_EQ(n.provenance->page_no, 1u);
          // The span covers the whole text; for the first case that is 5 + 1 + 2 + 1 + 2 = 11. The
          // sample is plain ASCII, so bytes and characters count the same here.
          EXPECT_EQ(n.provenance->charspan_end, x->text.size() - 0) << c.what;
        }
    if (c.expect.empty()) {
      EXPECT_FALSE(notes) << c.what;
    } else {
      ASSERT_TRUE(notes) << c.what;
      EXPECT_EQ(*notes, c.expect) << c.what;
    }
  }
}

TEST(PptxComments, DisplayTextAndNames) {
  // There is no idx here, and the expected section names therefore end in -0.
  const std::string cm = "<p:cm authorId=\"1\" dt=\"2024-03-01T10:00:00.000\"><p:text>Check</p:text></p:cm>";
  // The bracketed prefix is built from what is known. Author and time are each left out when
  // absent, and without both the bracket goes too. An authorId with no matching entry counts as no
  // author. A comment of spaces alone leaves not even its section behind.
  struct Case {
    const char* what;
    std::string authors;
    std::string comments;
    std::string expect;
  } cases[] = {
      {"known author", "<p:cmAuthor id=\"1\" name=\"Reviewer\" initials=\"RV\"/>", cm,
       "<comment_section comment-slide1-0> {notes}\n"
       "  text [author: Reviewer (RV), time: 2024-03-01T10:00:00.000]: Check {notes}\n"},
      {"no authors", "", cm,
       "<comment_section comment-slide1-0> {notes}\n  text [time: 2024-03-01T10:00:00.000]: Check {notes}\n"},
      {"no initials", "<p:cmAuthor id=\"1\" name=\"Reviewer\"/>", cm,
       "<comment_section comment-slide1-0> {notes}\n"
       "  text [author: Reviewer, time: 2024-03-01T10:00:00.000]: Check {notes}\n"},
      {"neither", "<p:cmAuthor id=\"9\" name=\"Other\"/>",
       "<p:cm authorId=\"1\" idx=\"7\"><p:text>Plain</p:text></p:cm>",
       "<comment_section comment-slide1-7> {notes}\n  text Plain {notes}\n"},
      {"empty text dropped", "", "<p:cm><p:text>  </p:text></p:cm>", ""},
  };
  for (const auto& c : cases) {
    Deck deck;
    deck.authors = c.authors;
    Slide s{title_shape("T")};
    s.comments = c.comments;
    deck.slides.push_back(s);
    auto d = ptx::convert(deck);
    EXPECT_EQ(ptx::outline(d), "<chapter slide-0>\n  title T\n" + c.expect) << c.what;
  }
}

// Layers have an order of precedence. On a hidden slide even the slide number is invisible, not
// furniture, while on a visible slide a hidden footer is still furniture. Notes and comments of a
// hidden slide stay in the notes layer.
TEST(PptxSlides, HiddenSlideHiddenShapeAndFurniture) {
  Deck deck;
  Slide hidden{title_shape("Secret") + shape(para("7"), "<p:ph type=\"sldNum\"/>")};
  hidden.root_attrs = " show=\"0\"";
  hidden.notes =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"n\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"body\"/></p:nvPr>"
      "</p:nvSpPr><p:spPr/><p:txBody><a:p><a:r><a:t>Say it</a:t></a:r></a:p></p:txBody></p:sp>";
  hidden.comments = "<p:cm idx=\"2\"><p:text>Note</p:text></p:cm>";
  Slide visible{title_shape("Open") + shape(para("Footer"), "<p:ph type=\"ftr\"/>", "", " hidden=\"1\"") +
                shape(para("Gone"), "", "", " hidden=\"true\"")};
  Slide odd{title_shape("Shown")};
  // This spelling does not hide the slide; compare show="0" above.
  odd.root_attrs = " show=\"False\"";
  deck.slides = {hidden, visible, odd};
  auto d = ptx::convert(deck);
  EXPECT_EQ(ptx::outline(d),
            "<chapter slide-0> {invisible}\n  title Secret {invisible}\n  paragraph 7 {invisible}\n"
            "  text Say it {notes}\n"
            "<comment_section comment-slide1-2> {notes}\n  text Note {notes}\n"
            "<chapter slide-1>\n  title Open\n  paragraph Footer {furniture}\n  paragraph Gone {invisible}\n"
            "<chapter slide-2>\n  title Shown\n");
  // The flat nodes follow: the hidden slide's title is wrapped in the invisible layer.
  const auto* g = d.nodes[1].get<node::Group>();
  ASSERT_TRUE(g);
  ASSERT_FALSE(g->children.empty());
  // NotesNode serves as the wrapper for other layers too, and mode holds the ContentLayer value
  // that tells them apart.
  const auto* w = g->children[0].get<node::NotesNode>();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->mode, static_cast<uint8_t>(ContentLayer::Invisible));
}

// Slides may be converted in parallel, but the result must not depend on the thread count.
// Comments on every third slide and two list levels make the slides differ in node count, so a
// mistake in joining them would change the output.
TEST(PptxSlides, OneThreadAndEightGiveTheSameDocument) {
  Deck deck;
  deck.layout_shapes = shape(para(""), "<p:ph type=\"body\" idx=\"1\"/>");
  deck.master_styles = "<p:bodyStyle><a:lvl1pPr><a:buChar char=\"-\"/></a:lvl1pPr></p:bodyStyle>";
  for (int k = 0; k < 40; ++k) {
    Slide s{title_shape("Slide " + std::to_string(k)) +
            shape(para("point a") + para("point b", "", " lvl=\"1\""), "<p:ph type=\"body\" idx=\"1\"/>")};
    if (k % 3 == 0) s.comments = "<p:cm idx=\"1\"><p:text>c" + std::to_string(k) + "</p:text></p:cm>";
    deck.slides.push_back(s);
  }
  // Packed once, so both runs read identical bytes.
  const std::string bytes = ptx::pptx_of(deck);
  auto json_in = [&](int threads) {
    // The arena caps the concurrency of TBB work started inside execute, which is why the
    // conversion runs within it.
    tbb::task_arena arena(threads);
    std::string out;
    arena.execute([&] {
      auto r = ptx::convert_bytes(bytes);
      out = r ? document_to_json(*r) : display(r.error());
    });
    return out;
  };
  const std::string one = json_in(1);
  // A failed conversion returns its error text, and two equal errors would pass the comparison
  // below. Finding the last slide first proves that the run produced a document.
  EXPECT_NE(one.find("Slide 39"), std::string::npos);
  EXPECT_EQ(one, json_in(8));
}

TEST(PptxPackage, EncryptedDeckConvertsWithItsPassword) {
  Deck deck;
  deck.slides = {Slide{title_shape("Locked")}};
  // The password is given as UTF-8 bytes, with a letter outside ASCII, so the test also covers how
  // such a password is encoded before the key is derived.
  const std::string file =
      ptest::encrypted_container(ptest::agile_encrypt(ptx::pptx_of(deck), "s\xC3\xA9same", {1000}));
  // The decryption stage is added to the set before the converter is constructed from it.
  ConverterStages stages;
  offcrypto::add_decryption_stage(stages);
  const Converter converter(stages);
  ConvertOptions o = default_convert_options();
  o.password = "s\xC3\xA9same";
  auto r = convert_entry(converter, o, from_bytes("locked.pptx", InputFormat::pptx, file));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(ptx::outline(r->document), "<chapter slide-0>\n  title Locked\n");
  // Same converter and same bytes, but no password: the call must return an error that asks for
  // one.
  auto none = convert_entry(converter, default_convert_options(), from_bytes("locked.pptx", InputFormat::pptx, file));
  ASSERT_FALSE(none);
  EXPECT_NE(display(none.error()).find("a password is required"), std::string::npos) << display(none.error());
}
