// Small PowerPoint packages written by the tests: a presentation, slides with their
// relationships, one layout and one master, notes, comments and further members.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "../vellith-docx/support.h"
#include "../vellith-packages/zip_writer.h"
#include "vellith-core/document.h"
#include "vellith/backend/pptx/pptx.h"
#include "vellith/error.h"

namespace ptx {

// These declarations follow a tag name, so callers write the space before them, as in "<p:sld ".
// They end in a quote, so whatever is added behind them brings its own space. As a plain char
// pointer this can't be added to a string literal, which is why the callers wrap the left side in
// std::string.
inline constexpr const char* kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\" "
    "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"";

// Ends in a slash so that Rel::type can be appended directly: "slide" gives
// ".../relationships/slide".
inline const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// An aggregate, so {"rA", "commentAuthors", "commentAuthors.xml"} fills the three strings and
// leaves `external` false.
struct Rel {
  std::string id, type, target;  // type: the suffix after the relationships namespace
  bool external = false;
};

struct Slide {
  std::string shapes;      // the children of spTree
  // Pasted straight behind the namespace declarations, so it must start with a space.
  std::string root_attrs;  // on p:sld, e.g. show="0"
  std::string notes;       // the children of the notes slide's spTree (none when empty)
  std::string comments;    // the children of p:cmLst (none when empty)
  // Ids here must differ from rL, rN and rC, which pptx_of adds for the layout, notes and
  // comments.
  std::vector<Rel> rels;   // further relationships of the slide
  // When false only the slide's relationship to the layout is dropped; the layout and master parts
  // are still written.
  bool layout = true;
  // When set, `shapes` and `root_attrs` have no effect, but the relationships, notes and comments
  // are still written.
  std::string raw;  // the whole slide part in place of the one made from `shapes`
};

struct Deck {
  std::vector<Slide> slides;
  // A whole element in EMU, 914400 to the inch: 9144000 by 6858000 is 10 by 7.5 inches. An empty
  // string leaves the size out.
  std::string sld_sz = "<p:sldSz cx=\"9144000\" cy=\"6858000\"/>";
  std::string layout_shapes;  // children of the layout's spTree
  std::string master_shapes;  // children of the master's spTree
  std::string master_styles;  // children of p:txStyles
  std::string authors;        // children of p:cmAuthorLst (no part when empty)
  // Entries refer to slides by the relationship ids rS1, rS2 and so on, numbered in the order of
  // `slides`; listing rS2 before rS1 reverses two slides.
  std::string sld_ids;        // in place of the generated slide list when not empty
  // When set, `sld_sz` and `sld_ids` are ignored, while the presentation's relationships part is
  // still generated.
  std::string presentation;   // the whole presentation part in place of the generated one
  // Generated overrides cover the slides alone; other XML parts fall under the default for the xml
  // extension unless an entry is added here.
  std::string content_types;  // further Override/Default entries
  // Path and content of extra parts, appended after the generated ones without a check for a path
  // already used.
  std::vector<std::pair<std::string, std::string>> members;
};

// Values are pasted in as they are, so a target with & or a quote must arrive escaped. An empty
// list still gives a well-formed part.
inline std::string rels_part(const std::vector<Rel>& rels) {
  std::string s =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : rels)
    s += "<Relationship Id=\"" + r.id + "\" Type=\"" + kRelType + r.type + "\" Target=\"" + r.target + "\"" +
         (r.external ? " TargetMode=\"External\"" : "") + "/>";
  return s + "</Relationships>";
}

// The group properties come first because the schema wants them ahead of the shapes. The tree
// itself takes shape id 1.
inline std::string sp_tree(const std::string& inner) {
  return "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
         "<p:grpSpPr/>" +
         inner + "</p:spTree></p:cSld>";
}

// Offsets and sizes are in EMU, so x = 914400 lies one inch from the left edge. The result is
// meant for the `pos` argument of shape().
inline std::string xfrm(long x, long y, long cx, long cy) {
  return "<a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></a:xfrm>";
}

// A paragraph of one run; `ppr` is the inside of a:pPr (with its attributes given in `ppr_attrs`).
inline std::string para(const std::string& text, const std::string& ppr = {}, const std::string& ppr_attrs = {}) {
  std::string s = "<a:p>";
  // `ppr_attrs` follows the tag name directly and needs its own leading space, e.g. " lvl=\"1\"".
  if (!ppr.empty() || !ppr_attrs.empty()) s += "<a:pPr" + ppr_attrs + ">" + ppr + "</a:pPr>";
  // Empty text gives a paragraph without a run, not a run with empty text. The text is pasted as
  // XML, so & is written &amp;.
  if (!text.empty()) s += "<a:r><a:rPr lang=\"en-US\"/><a:t>" + text + "</a:t></a:r>";
  return s + "</a:p>";
}

// A text shape: `ph` is the inside of p:nvPr (e.g. <p:ph type="title"/>), `pos` an xfrm or empty.
inline std::string shape(const std::string& paragraphs, const std::string& ph = {}, const std::string& pos = {},
                         const std::string& cnvpr_extra = {}, const std::string& lst_style = {}) {
  // Each shape gets id 2 and name "s", so tests can't tell shapes apart by these. `cnvpr_extra`
  // needs a leading space; an empty `pos` leaves the shape without a position of its own.
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"" + cnvpr_extra + "/><p:cNvSpPr/><p:nvPr>" + ph +
         "</p:nvPr></p:nvSpPr><p:spPr>" + pos + "</p:spPr><p:txBody><a:bodyPr/><a:lstStyle>" + lst_style +
         "</a:lstStyle>" + paragraphs + "</p:txBody></p:sp>";
}

// The slide loop writes the slide parts and also gathers the overrides, ids and presentation
// relationships, which the package-level parts after it consume.
inline std::string pptx_of(const Deck& deck) {
  std::vector<std::pair<std::string, std::string>> m;
  std::string overrides;
  std::vector<Rel> pres_rels;
  std::string ids;
  for (size_t k = 0; k < deck.slides.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    const Slide& s = deck.slides[k];
    overrides += "<Override PartName=\"/ppt/slides/slide" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
    pres_rels.push_back({"rS" + n, "slide", "slides/slide" + n + ".xml"});
    // Slide ids start at 256, the lowest the format allows: k = 0 gives 255 + 0 + 1.
    ids += "<p:sldId id=\"" + std::to_string(255 + k + 1) + "\" r:id=\"rS" + n + "\"/>";
    // A copy, since the deck is const and the generated relationships are added to the test's own.
    std::vector<Rel> rels = s.rels;
    if (s.layout) rels.insert(rels.begin(), {"rL", "slideLayout", "../slideLayouts/slideLayout1.xml"});
    if (!s.notes.empty()) {
      rels.push_back({"rN", "notesSlide", "../notesSlides/notesSlide" + n + ".xml"});
      m.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml",
                     std::string("<?xml version=\"1.0\"?><p:notes ") + kNs + ">" + sp_tree(s.notes) + "</p:notes>");
    }
    if (!s.comments.empty()) {
      rels.push_back({"rC", "comments", "../comments/comment" + n + ".xml"});
      m.emplace_back("ppt/comments/comment" + n + ".xml",
                     std::string("<?xml version=\"1.0\"?><p:cmLst ") + kNs + ">" + s.comments + "</p:cmLst>");
    }
    m.emplace_back("ppt/slides/slide" + n + ".xml", s.raw.empty()
                                                        ? std::string("<?xml version=\"1.0\"?><p:sld ") + kNs +
                                                              s.root_attrs + ">" + sp_tree(s.shapes) + "</p:sld>"
                                                        : s.raw);
    m.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", rels_part(rels));
  }
  m.emplace_back("ppt/slideLayouts/slideLayout1.xml", std::string("<?xml version=\"1.0\"?><p:sldLayout ") + kNs + ">" +
                                                          sp_tree(deck.layout_shapes) + "</p:sldLayout>");
  m.emplace_back("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                 rels_part({{"rM", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
  m.emplace_back("ppt/slideMasters/slideMaster1.xml", std::string("<?xml version=\"1.0\"?><p:sldMaster ") + kNs + ">" +
                                                          sp_tree(deck.master_shapes) + "<p:txStyles>" +
                                                          deck.master_styles + "</p:txStyles></p:sldMaster>");
  // Has to run before the presentation's relationships are written, as it adds one to them.
  if (!deck.authors.empty()) {
    pres_rels.push_back({"rA", "commentAuthors", "commentAuthors.xml"});
    m.emplace_back("ppt/commentAuthors.xml", std::string("<?xml version=\"1.0\"?><p:cmAuthorLst ") + kNs + ">" +
                                                 deck.authors + "</p:cmAuthorLst>");
  }
  m.emplace_back("[Content_Types].xml",
                 "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                 "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                 "<Default Extension=\"emf\" ContentType=\"image/x-emf\"/>" +
                     overrides + deck.content_types + "</Types>");
  m.emplace_back("_rels/.rels", rels_part({{"rP", "officeDocument", "ppt/presentation.xml"}}));
  m.emplace_back("ppt/presentation.xml", deck.presentation.empty()
                                             ? std::string("<?xml version=\"1.0\"?><p:presentation ") + kNs +
                                                   "><p:sldIdLst>" + (deck.sld_ids.empty() ? ids : deck.sld_ids) +
                                                   "</p:sldIdLst>" + deck.sld_sz + "</p:presentation>"
                                             : deck.presentation);
  m.emplace_back("ppt/_rels/presentation.xml.rels", rels_part(pres_rels));
  for (const auto& x : deck.members) m.push_back(x);
  return ptest::make_zip_of(m);
}

// Calls the PowerPoint reader directly, with no format detection, and keeps the outcome so that
// tests can pass damaged bytes and look at the error.
inline vellith::ReaderOutcome convert_bytes(const std::string& bytes) {
  vellith::ConvertSource s;
  s.name = "t.pptx";
  s.extension = "pptx";
  s.bytes = std::make_shared<const vellith::Bytes>(bytes.begin(), bytes.end());
  return vellith::pptx_convert(s);
}

// A failed conversion becomes a document made from the error text, so a comparison shows the
// reason and no empty outcome is dereferenced.
inline vellith::VellithDocument convert(const Deck& deck) {
  auto r = convert_bytes(pptx_of(deck));
  if (!r) return vellith::new_document("failed: " + vellith::display(r.error()));
  return std::move(*r);
}

using dtest::outline;

}  // namespace ptx
