// Texts that a page break cut in two become one, with the second part's place kept.
#include <gtest/gtest.h>

#include "vellith-core/json.h"
#include "vellith-pdf/assembly/document_passes.h"

namespace as = vellith::pdf::assembly;
namespace node = vellith::node;
using vellith::DocNode;

namespace {

// A box packs four 16-bit numbers, lowest bits first, as box2 further down spells out; the default
// holds 32, 64, 128 and 256. A part needs a box for its place to be recorded when it is joined to
// another.
DocNode boxed(std::string text, vellith::PackedBox box = 0x0100'0080'0040'0020ull) {
  node::PagePlaced p;
  p.inner = DocNode(node::Paragraph{std::move(text)});
  p.box = box;
  return p;
}
DocNode marker(uint64_t page) { return node::PageInfo{page, 612, 792}; }
DocNode footer(std::string text) { return node::PageHeaderFooter{std::move(text), 0, true}; }

// The parser may hold a number as unsigned or signed; both are brought to int64_t so that they
// compare with plain literals.
int64_t num(const base::json::Value& v) { return v.is_u64() ? int64_t(v.as_u64()) : v.as_i64(); }

// Looks through either wrapper. A wrapped node passed in must hold a Paragraph, because the inner
// pointer is used without a check. The fallback string is also what joined() relies on to
// recognise a node that is not a text.
std::string text_of(const DocNode& n) {
  if (const auto* p = n.get<node::Paragraph>()) return p->text;
  if (const auto* pp = n.get<node::PagePlaced>()) return pp->inner->get<node::Paragraph>()->text;
  if (const auto* pl = n.get<node::Placed>()) return pl->inner->get<node::Paragraph>()->text;
  return "<not a text>";
}

// The text after a page break, as one string.
std::string joined(const char* first, const char* second) {
  std::vector<DocNode> nodes{marker(1), boxed(first), marker(2), boxed(second)};
  as::join_continued_texts(nodes, false);
  // A successful join removes the second text and puts its record behind the first, which leaves
  // the page marker as the last node. A text still in last place therefore means that nothing was
  // joined.
  if (text_of(nodes.back()) != "<not a text>") return "<not joined>";
  return text_of(nodes[1]);
}

// Both sides must agree. The first text has to be left open by an ASCII lower-case letter, a comma
// or a hyphen, and the second has to start with a lower-case letter. A first text that reads like
// a caption ("Table 2 shows,") is not continued. Blanks around the break shrink to one space, or
// to none where a hyphen is removed.
TEST(ContinuedTexts, LineEndRulesAtAPageBreak) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"the pro-", "cessing of data", "the processing of data"},
      {"inter\xC2\xAD", "national", "international"},
      {"pre-", "and post-processing", "pre- and post-processing"},
      {"pre-", "and, then", "pre- and, then"},
      {"COVID-", "related", "COVID-related"},
      {"an X-", "ray", "an X-ray"},
      {"non-", "linear", "nonlinear"},
      {"see (-", "x)", "see (x)"},  // a hyphen after a bracket goes
      {"a list,", "then more", "a list, then more"},
      {"it was   ", "   \xC3\xA9t\xC3\xA9 here", "it was \xC3\xA9t\xC3\xA9 here"},  // Unicode lower case
      {"Ends.", "next", "<not joined>"},
      {"Ends:", "next", "<not joined>"},
      {"ends;", "next", "<not joined>"},
      {"ends (x)", "next", "<not joined>"},
      {"version 2", "next", "<not joined>"},
      {"the ABC", "next", "<not joined>"},
      {"a", "next", "<not joined>"},                // one character
      {"the caf\xC3\xA9", "next", "<not joined>"},  // non-ASCII lower case does not leave it open
      {"Table 2 shows,", "that", "<not joined>"},
      {"it goes", "On", "<not joined>"},
      {"it goes", "2 more", "<not joined>"},
      {"it goes", "\"quoted\"", "<not joined>"},
      {"it goes", "(bracket)", "<not joined>"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.first, c.second), c.joined) << c.first << " | " << c.second;
}

TEST(ContinuedTexts, SteppedOverNodesStayInPlaceAndOthersStopTheSearch) {
  node::PagePlaced note;
  note.inner = DocNode(node::LabeledText{"footnote", "1 A note.", std::nullopt});
  node::PagePlaced pic;
  pic.inner = DocNode(node::Picture{});
  // Between the two halves stand a footer, a footnote, a page marker, a picture and a paragraph
  // that reads like a caption; the search has to pass them all to reach the last node.
  std::vector<DocNode> nodes{marker(1),
                             boxed("the pro-"),
                             footer("3"),
                             DocNode(std::move(note)),
                             marker(2),
                             DocNode(std::move(pic)),
                             boxed("Figure 3: Results"),
                             boxed("cessing of data")};
  as::join_continued_texts(nodes, false);
  // The count stays at eight because one node goes and one comes: the second half is removed and
  // its record is inserted right after the joined text. The nodes in between move back by one, so
  // the footer is now at index 3.
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(text_of(nodes[1]), "the processing of data");
  const auto* x = nodes[2].get<node::ExtraProvenance>();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->coord_origin, 2);
  EXPECT_EQ(x->page_offset, 1u);
  EXPECT_EQ(x->prev_span_end, 7u);  // "the pro" with nothing trailing
  // The hyphen is gone and no space replaces it, so the second part starts exactly where the first
  // ends. "the pro" is 7 characters and "the processing of data" is 22.
  EXPECT_EQ(x->charspan_start, 7u);
  EXPECT_EQ(x->charspan_end, 22u);
  EXPECT_TRUE(nodes[3].get<node::PageHeaderFooter>());
  EXPECT_EQ(text_of(nodes[7]), "Figure 3: Results");

  // The loop variable is a copy by design: the elements of an initializer list are const, and the
  // body moves from stop.
  for (DocNode stop : {DocNode(node::Caption{"Fig", std::nullopt}), DocNode(node::Heading{"2 Next", 2}),
                       DocNode(node::LabeledText{"note", "x", std::nullopt})}) {
    std::vector<DocNode> n2{marker(1), boxed("it goes"), marker(2), std::move(stop), boxed("on")};
    as::join_continued_texts(n2, false);
    EXPECT_EQ(n2.size(), 5u);
  }
}

TEST(ContinuedTexts, WithinAPageOnlyWhenAskedAndThenWithoutARecord) {
  std::vector<DocNode> nodes{marker(1), boxed("the left column ends in a"), boxed("sentence the right one ends.")};
  // With the flag off the list must come back unchanged, because the next call works on the same
  // nodes.
  as::join_continued_texts(nodes, false);
  EXPECT_EQ(nodes.size(), 3u);
  as::join_continued_texts(nodes, true);
  // What remains is the marker and the joined text. Both parts lie on one page, so no extra record
  // is added.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(text_of(nodes[1]), "the left column ends in a sentence the right one ends.");
}

TEST(ContinuedTexts, APartWithoutABoxJoinsWithoutARecord) {
  std::vector<DocNode> nodes{marker(1), boxed("it goes"), marker(2), DocNode(node::Paragraph{"on and on"})};
  as::join_continued_texts(nodes, false);
  // Marker, joined text, marker: the second part had no box, so there is no place to record
  // between the text and the next page's marker.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(text_of(nodes[1]), "it goes on and on");
  EXPECT_TRUE(nodes[2].get<node::PageInfo>());
  // The reverse case: here the first part has no box, and no page marker comes before it. The
  // texts still join, again without a record.
  std::vector<DocNode> bare{DocNode(node::Paragraph{"it goes"}), marker(2), boxed("on")};
  as::join_continued_texts(bare, false);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(text_of(bare[0]), "it goes on");
  // Lists with no pair to join, empty or with a single text, come back as they were.
  std::vector<DocNode> none, one{boxed("x")};
  as::join_continued_texts(none, false);
  as::join_continued_texts(one, true);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one.size(), 1u);
}

TEST(ContinuedTexts, AParagraphOverThreePagesGetsAProvenanceEntryOnEachPage) {
  const vellith::PackedBox box2 = vellith::PackedBox(10) | vellith::PackedBox(20) << 16 |
                                  vellith::PackedBox(300) << 32 | vellith::PackedBox(120) << 48;
  const vellith::PackedBox box3 = vellith::PackedBox(10) | vellith::PackedBox(30) << 16 |
                                  vellith::PackedBox(300) << 32 | vellith::PackedBox(90) << 48;
  auto doc = vellith::new_document("three");
  // The first two parts both end in "and", so the text is still open after the first join and the
  // same call goes on to page 3.
  doc.nodes = {marker(1),
               boxed("It begins on the first page and"),
               marker(2),
               footer("Running head"),
               boxed("goes on over the whole second page and", box2),
               marker(3),
               boxed("ends on the third.", box3)};
  as::join_continued_texts(doc.nodes, false);
  ASSERT_EQ(doc.nodes.size(), 7u);  // the text, its two records, the markers and the footer
  const auto* x2 = doc.nodes[2].get<node::ExtraProvenance>();
  const auto* x3 = doc.nodes[3].get<node::ExtraProvenance>();
  ASSERT_TRUE(x2 && x3);
  EXPECT_EQ(x2->page_offset, 1u);
  // The offset counts from the page where the text begins, not from the previous part, so the
  // third page has 2.
  EXPECT_EQ(x3->page_offset, 2u);
  EXPECT_EQ(x2->charspan_end, x3->prev_span_end);  // the page-2 part ends where page 3's begins
  // The parts are 31, 38 and 18 characters long, joined by single spaces: the second runs from 32
  // to 70 and the third from 71 to 89.
  EXPECT_EQ(x3->charspan_start, 71u);
  EXPECT_EQ(x3->charspan_end, 89u);

  // Written, the one text has a provenance entry on each of the three pages.
  auto json = base::json::parse(vellith::document_to_json(doc));
  ASSERT_TRUE(json);
  const auto& texts = json->find("texts")->as_array();
  // Points into the parsed json, which has to outlive it. It stays null if no text matches, hence
  // the assertion before it is used.
  const base::json::Value* para = nullptr;
  for (const auto& t : texts)
    if (t.find("text")->as_string().starts_with("It begins")) para = &t;
  ASSERT_TRUE(para);
  const auto& prov = para->find("prov")->as_array();
  ASSERT_EQ(prov.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(num(*prov[k].find("page_no")), int64_t(k + 1)) << k;
  // The spans leave out the joining spaces: the first ends at 31 and the second starts at 32, then
  // 70 and 71 in the same way.
  EXPECT_EQ(num(prov[0].find("charspan")->as_array()[1]), 31);
  EXPECT_EQ(num(prov[1].find("charspan")->as_array()[0]), 32);
  EXPECT_EQ(num(prov[1].find("charspan")->as_array()[1]), 70);
  EXPECT_EQ(num(prov[2].find("charspan")->as_array()[0]), 71);
}

}  // namespace
