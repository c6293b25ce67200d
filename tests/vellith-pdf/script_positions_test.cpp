// Sub- and superscripts in a converted document: the rewrite of placed paragraphs and footnotes
// into baseline, sub and super parts against small hand-made pages, the alignment blocks against
// Python's difflib on the same sequences, the pipeline pass switch, and a page typeset by pdflatex
// through the whole PDF road.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "pdf_builder.h"
#include "tests/support/latex_page.h"
#include "vellith-core/json.h"
#include "vellith-pdf/assembly/script_positions.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/text/script_position.h"
#include "vellith/converter.h"

namespace pdf = vellith::pdf;
namespace node = vellith::node;
using vellith::DocNode;

namespace {

// One Helvetica page (612 x 792) and its text as one placed body node with a box around the
// line drawn at y = 700 (top-left 80..100).
std::vector<DocNode> one_node(DocNode inner, float l = 60, float t = 80, float r = 400, float b = 100) {
  node::Placed p;
  p.inner = std::move(inner);
  p.page_no = 1;
  p.l = l, p.t = t, p.r = r, p.b = b;
  std::vector<DocNode> nodes;
  nodes.push_back(node::PageInfo{1, 612, 792});
  nodes.push_back(std::move(p));
  return nodes;
}

std::vector<DocNode> paragraph(const std::string& escaped) { return one_node(node::Paragraph{escaped}); }

const node::InlineParagraph* parts_of(const std::vector<DocNode>& nodes, size_t i = 1) {
  const auto* p = nodes[i].get<node::Placed>();
  return p && p->inner.get() ? p->inner->get<node::InlineParagraph>() : nullptr;
}

// "text/script" for each part, joined by "|", then the rebuilt text after " => ".
std::string describe(const node::InlineParagraph& ip) {
  std::string s;
  for (const auto& r : ip.runs) s += (s.empty() ? "" : "|") + r.text + "/" + std::to_string(r.script);
  const DocNode* inner = ip.inner.get();
  if (const auto* p = inner->get<node::Paragraph>()) s += " => " + p->text;
  if (const auto* lt = inner->get<node::LabeledText>()) s += " => [" + lt->label + "] " + lt->text;
  return s;
}

std::string rewrite(const std::string& content, const std::string& escaped) {
  auto nodes = paragraph(escaped);
  pdf::script_positions(nodes, pdftest::simple_page(content));
  const auto* ip = parts_of(nodes);
  if (!ip) {
    const auto* p = nodes[1].get<node::Placed>()->inner->get<node::Paragraph>();
    return p && p->text == escaped ? "unchanged" : "changed but not into parts";
  }
  return describe(*ip);
}

}  // namespace

TEST(ScriptPositions, BodyTextsBecomeParts) {
  struct Case {
    const char* what;
    std::string content, text, want;
  } cases[] = {
      {"a raised, smaller digit touching the c", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET",
       "E = mc2", "E = mc/0|2/2 => E = mc2"},
      {"a lowered digit inside a formula",
       "BT /F1 10 Tf 72 700 Td (H) Tj /F1 7 Tf -2 Ts (2) Tj /F1 10 Tf 0 Ts (O) Tj ET", "H2O", "H/0|2/1|O/0 => H2O"},
      {"a space in the text between a letter and the raised digit that touches it",
       "BT /F1 10 Tf 72 700 Td (x) Tj /F1 7 Tf 4 Ts (2) Tj ET", "x 2", "x/0|2/2 => x2"},
      {"a space in the text and on the page before a raised digit",
       "BT /F1 10 Tf 72 700 Td (x ) Tj /F1 7 Tf 4 Ts (2) Tj ET", "x 2", "x /0|2/2 => x 2"},
      {"a raised asterisk glued to the end of a word", "BT /F1 10 Tf 72 700 Td (word) Tj /F1 7 Tf 4 Ts (*) Tj ET",
       "word*", "word/0|*/2 => word*"},
      {"a raised dagger glued to the end of a word", "BT /F1 10 Tf 72 700 Td (word) Tj /F1 7 Tf 4 Ts (\\206) Tj ET",
       "word\xE2\x80\xA0", "word/0|\xE2\x80\xA0/2 => word\xE2\x80\xA0"},
      {"leading and trailing white space goes", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET",
       "  E = mc2 ", "E = mc/0|2/2 => E = mc2"},
      {"escaped text is matched unescaped and escaped again",
       "BT /F1 10 Tf 72 700 Td (x_i < c) Tj /F1 7 Tf 4 Ts (2) Tj ET", "x\\_i &lt; c2",
       "x_i < c/0|2/2 => x\\_i &lt; c2"},
      {"a character with no glyph between two raised ones takes their mark",
       "BT /F1 10 Tf 72 700 Td (abcde) Tj /F1 7 Tf 4 Ts (123) Tj ET", "abcde12q3", "abcde/0|12q3/2 => abcde12q3"},
      {"a raised letter glued to letters on both sides",
       "BT /F1 10 Tf 72 700 Td (wo) Tj /F1 7 Tf 4 Ts (r) Tj "
       "/F1 10 Tf 0 Ts (d) Tj ET",
       "word", "unchanged"},
      {"a raised comma alone", "BT /F1 10 Tf 72 700 Td (word) Tj /F1 7 Tf 4 Ts (,) Tj ET", "word,", "unchanged"},
      {"one baseline level", "BT /F1 10 Tf 72 700 Td (E = mc2) Tj ET", "E = mc2", "unchanged"},
      {"display math between $$", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET", " $$E = mc2$$ ",
       "unchanged"},
      {"a text holding a Markdown link", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET", "[E = mc2](x)",
       "unchanged"},
      {"fewer than 80 % of the characters on the page", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET",
       "E = mc2 and words not on the page", "unchanged"},
      {"an empty text", "BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET", " ", "unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.content, c.text), c.want) << c.what;
}

TEST(ScriptPositions, PartsCarryTheirOwnBoxesAndSpans) {
  auto nodes = paragraph("E = mc2");
  pdf::script_positions(nodes, pdftest::simple_page("BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET"));
  const auto* ip = parts_of(nodes);
  ASSERT_TRUE(ip);
  ASSERT_EQ(ip->runs.size(), 2u);
  const auto& base = ip->runs[0].boxes;
  const auto& sup = ip->runs[1].boxes;
  ASSERT_EQ(base.size(), 1u);
  ASSERT_EQ(sup.size(), 1u);
  EXPECT_EQ(base[0].page_no, 1u);
  EXPECT_EQ(base[0].charspan_start, 0u);
  EXPECT_EQ(base[0].charspan_end, 6u);  // characters of "E = mc"
  EXPECT_EQ(sup[0].charspan_end, 1u);
  // Bottom-left origin, top above bottom, the digit right of and above the base text's bottom.
  EXPECT_GT(base[0].t, base[0].b);
  EXPECT_GT(sup[0].t, sup[0].b);
  EXPECT_NEAR(base[0].l, 72, 1);
  EXPECT_GE(sup[0].l, base[0].r - 0.5);
  EXPECT_GT(sup[0].b, base[0].b + 3);
  EXPECT_FALSE(ip->runs[0].hyperlink);
  // The placed node keeps its own box.
  const auto* pl = nodes[1].get<node::Placed>();
  EXPECT_EQ(pl->l, 60);
  EXPECT_EQ(pl->b, 100);
}

TEST(ScriptPositions, FootnotesKeepTheirLabelAndLink) {
  const std::string page = pdftest::simple_page("BT /F1 7 Tf 72 704 Td (3) Tj /F1 10 Tf -4 Ts ( See the notes) Tj ET");
  struct Case {
    std::optional<std::string> link;
    std::string want, want_link;
  } cases[] = {
      {std::string("https://example.org/n"),
       "3/2| See the notes/0 => [footnote] 3 [See the notes](https://example.org/n)", "https://example.org/n"},
      {std::nullopt, "3/2| See the notes/0 => [footnote] 3 See the notes", ""},
      // A target the link rules refuse stays plain text.
      {std::string("javascript:alert(1)"), "3/2| See the notes/0 => [footnote] 3 See the notes", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    auto nodes = one_node(node::LabeledText{"footnote", "3 See the notes", c.link});
    pdf::script_positions(nodes, page);
    const auto* ip = parts_of(nodes);
    ASSERT_TRUE(ip) << c.want;
    EXPECT_EQ(describe(*ip), c.want);
    ASSERT_EQ(ip->runs.size(), 2u);
    EXPECT_FALSE(ip->runs[0].hyperlink) << "the marker part has no link";
    EXPECT_EQ(ip->runs[1].hyperlink.value_or(""), c.want_link);
    EXPECT_FALSE(ip->inner->get<node::LabeledText>()->hyperlink);
  }
  // Another label is not a body text the pass rewrites.
  auto caption = one_node(node::LabeledText{"caption", "3 See the notes", std::nullopt});
  pdf::script_positions(caption, page);
  EXPECT_FALSE(parts_of(caption));
}

TEST(ScriptPositions, NodesThePassLeavesAlone) {
  const std::string page = pdftest::simple_page("BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET");
  // Not a PDF: nothing changes.
  auto nodes = paragraph("E = mc2");
  pdf::script_positions(nodes, "not a pdf");
  EXPECT_FALSE(parts_of(nodes));
  // Before the first page marker, on a page of no width, on a page past the document's end.
  auto before = paragraph("E = mc2");
  std::swap(before[0], before[1]);
  pdf::script_positions(before, page);
  EXPECT_FALSE(parts_of(before, 0));
  auto no_width = paragraph("E = mc2");
  no_width[0] = node::PageInfo{1, 0, 792};
  pdf::script_positions(no_width, page);
  EXPECT_FALSE(parts_of(no_width));
  auto past_end = paragraph("E = mc2");
  past_end[0] = node::PageInfo{2, 612, 792};
  pdf::script_positions(past_end, page);
  EXPECT_FALSE(parts_of(past_end));
  // A box that holds none of the line's glyphs.
  auto elsewhere = one_node(node::Paragraph{"E = mc2"}, 60, 400, 400, 420);
  pdf::script_positions(elsewhere, page);
  EXPECT_FALSE(parts_of(elsewhere));
  // A bare paragraph without a place, and a heading.
  std::vector<DocNode> bare{node::PageInfo{1, 612, 792}, node::Paragraph{"E = mc2"}};
  pdf::script_positions(bare, page);
  EXPECT_TRUE(bare[1].get<node::Paragraph>());
  auto heading = one_node(node::Heading{"E = mc2", 2});
  pdf::script_positions(heading, page);
  EXPECT_TRUE(heading[1].get<node::Placed>()->inner->get<node::Heading>());
  // The second of two nodes on one page is rewritten from the same page's glyphs.
  auto two = paragraph("E = mc2");
  two.push_back(two[1]);
  pdf::script_positions(two, page);
  EXPECT_TRUE(parts_of(two, 1));
  EXPECT_TRUE(parts_of(two, 2));
}

TEST(ScriptPositions, RotatedPagesGiveDisplayBoxes) {
  for (int rot : {0, 90, 180, 270}) {
    pdftest::PdfBuilder b;
    int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.add_page("BT /F1 10 Tf 72 700 Td (E) Tj ET", "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>",
               "/MediaBox [0 0 612 792] /Rotate " + std::to_string(rot));
    auto doc = pdf::open_pdf_document(b.build(), std::nullopt);
    ASSERT_TRUE(doc);
    auto g = pdf::page_script_glyphs(*doc, 0);
    ASSERT_EQ(g.size(), 1u);
    const auto& s = g[0];
    const float W = 612, H = 792;
    struct Want {
      float l, t, r, b;
    } want = rot == 90    ? Want{s.y0, s.x0, s.y1, s.x1}
             : rot == 180 ? Want{W - s.x1, s.y0, W - s.x0, s.y1}
             : rot == 270 ? Want{H - s.y1, W - s.x1, H - s.y0, W - s.x0}
                          : Want{s.x0, H - s.y1, s.x1, H - s.y0};
    EXPECT_EQ(s.left, want.l) << rot;
    EXPECT_EQ(s.top, want.t) << rot;
    EXPECT_EQ(s.right, want.r) << rot;
    EXPECT_EQ(s.bottom, want.b) << rot;
    EXPECT_LT(s.left, s.right) << rot;
    EXPECT_LT(s.top, s.bottom) << rot;
    EXPECT_TRUE(pdf::page_script_glyphs(*doc, 1).empty());
  }
}

TEST(ScriptPositions, MatchingBlocksAgreeWithDifflib) {
  // Expected blocks from Python's difflib.SequenceMatcher(None, a, b, autojunk=False).
  struct Case {
    std::string a, b;
    std::vector<pdf::MatchBlock> want;
  } cases[] = {
      {"abxcd", "abcd", {{0, 0, 2}, {3, 2, 2}}},
      {"Emc2", "Emc2", {{0, 0, 4}}},
      {"qabxcd", "abycdf", {{1, 0, 2}, {4, 3, 2}}},
      {"abcabc", "cbacba", {{0, 2, 1}, {1, 4, 1}, {3, 5, 1}}},
      {"aaaa", "aa", {{0, 0, 2}}},
      {"private", "primate", {{0, 0, 3}, {4, 4, 3}}},
      {"xyz", "abc", {}},
      {"ab", "ba", {{0, 1, 1}}},
      {"the cat sat", "a cat sat on", {{3, 1, 8}}},
      {"", "", {}},
  };
  auto seq = [](const std::string& s) { return std::vector<uint32_t>(s.begin(), s.end()); };
  for (const auto& c : cases) EXPECT_EQ(pdf::script_matching_blocks(seq(c.a), seq(c.b)), c.want) << c.a << " / " << c.b;
  // Past the limit only identical sequences are aligned.
  EXPECT_TRUE(pdf::script_matching_blocks(seq("abxcd"), seq("abcd"), 4).empty());
  EXPECT_EQ(pdf::script_matching_blocks(seq("abcdef"), seq("abcdef"), 4), (std::vector<pdf::MatchBlock>{{0, 0, 6}}));
}

TEST(ScriptPositions, PassRunsOnlyWhenSwitchedOn) {
  const std::string page = pdftest::simple_page("BT /F1 10 Tf 72 700 Td (E = mc) Tj /F1 7 Tf 4 Ts (2) Tj ET");
  auto off = paragraph("E = mc2");
  pdf::assembly::apply_script_positions(false, off, page);
  EXPECT_FALSE(parts_of(off));
  pdf::set_stage_timing_for_testing(true);
  auto on = paragraph("E = mc2");
  pdf::assembly::apply_script_positions(true, on, page);
  pdf::set_stage_timing_for_testing(false);
  EXPECT_TRUE(parts_of(on));
  bool timed = false;
  for (const auto& t : pdf::stage_timings_snapshot()) timed |= t.key == "script_position" && t.count >= 1;
  EXPECT_TRUE(timed);
}

// A page typeset by pdflatex: a superscript and a subscript in running text and a footnote, read
// through the whole PDF road with the text layer alone and the script-position switch on.
TEST(ScriptPositions, TypesetPageThroughTheConverter) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "script_positions_latex";
  const std::string latex = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
Einstein wrote E = mc\textsuperscript{2} and water is H\textsubscript{2}O here.

A second paragraph ends with a note.\footnote{The note itself, set in small type.}
\end{document}
)";
  vellith::test::TypesetPage page;
  std::string err = vellith::test::typeset_page(dir, latex, 1.0, page);
  if (!err.empty()) GTEST_SKIP() << err;

  auto convert = [&](bool on) {
    vellith::ConverterStages stages;
    pdf::pipeline::add_pdf_stages(stages);
    const vellith::Converter converter(std::move(stages));
    auto o = vellith::default_convert_options();
    o.text_layer_only = 1;
    o.script_positions = on;
    return vellith::convert_file(converter, vellith::file_bytes("paper.pdf", page.pdf, vellith::InputFormat::pdf), o);
  };
  auto res = convert(true);
  ASSERT_TRUE(res) << vellith::display(res.error());
  std::vector<std::string> scripted;  // "text/script" of every part with a script
  std::string body;
  for (const auto& n : res->document.nodes) {
    const auto* pl = n.get<node::Placed>();
    const auto* ip = pl && pl->inner.get() ? pl->inner->get<node::InlineParagraph>() : nullptr;
    if (!ip) continue;
    for (const auto& r : ip->runs) {
      if (r.script) scripted.push_back(base::utf8::replace_invalid(r.text) + "/" + std::to_string(r.script));
      if (r.script == 0 && r.text.find("Einstein") != std::string::npos) body = describe(*ip);
    }
  }
  EXPECT_NE(std::find(scripted.begin(), scripted.end(), "2/2"), scripted.end()) << "mc squared";
  EXPECT_NE(std::find(scripted.begin(), scripted.end(), "2/1"), scripted.end()) << "water";
  EXPECT_NE(std::find(scripted.begin(), scripted.end(), "1/2"), scripted.end()) << "the footnote mark";
  EXPECT_NE(body.find("E = mc/0|2/2| and water is H/0|2/1|O here."), std::string::npos) << body;
  // The rebuilt text reads as before.
  EXPECT_NE(body.find("=> Einstein wrote E = mc2 and water is H2O here."), std::string::npos) << body;
  // The document JSON carries the formatting of each part.
  std::string json = vellith::document_to_json(res->document);
  EXPECT_NE(json.find("\"script\": \"super\""), std::string::npos);
  EXPECT_NE(json.find("\"script\": \"sub\""), std::string::npos);

  // Off, no node is rewritten.
  auto plain = convert(false);
  ASSERT_TRUE(plain) << vellith::display(plain.error());
  for (const auto& n : plain->document.nodes) {
    const auto* pl = n.get<node::Placed>();
    EXPECT_FALSE(pl && pl->inner.get() && pl->inner->get<node::InlineParagraph>());
  }
}

// Baselines and sizes that a damaged file turns into NaN or infinities must not upset the sorts
// of the pass (a comparison sort over NaN may read outside its range).
TEST(ScriptPositions, NonFiniteGlyphsNeitherCrashNorMark) {
  std::vector<pdf::ScriptGlyph> glyphs;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 400; ++i) {
    pdf::ScriptGlyph g;
    g.code_point = 'a' + i % 26;
    g.x0 = static_cast<float>(i * 5);
    g.x1 = g.x0 + 5;
    g.baseline = i % 3 == 0 ? nan : i % 7 == 0 ? -nan : i % 11 == 0 ? inf : 700.0f + static_cast<float>(i % 2);
    g.size = i % 5 == 0 ? nan : 10;
    glyphs.push_back(g);
  }
  auto marks = pdf::script_position_pass(glyphs);
  ASSERT_EQ(marks.size(), glyphs.size());
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!std::isfinite(glyphs[i].baseline) || !std::isfinite(glyphs[i].size)) {
      EXPECT_EQ(marks[i], 0) << i;
    }
  }
}
