// WebVTT: the cue parser's grammar, timestamps and tags, and the reader's header, blocks,
// ordering, track items and flat nodes, by hand-written files.
#include <gtest/gtest.h>

#include "vellith/backend/webvtt/webvtt.h"
#include "vellith/converter.h"
#include "vellith/options.h"

using namespace vellith;

namespace {

// EXPECT_TRUE is used because ASSERT_TRUE needs a function returning void. A failed conversion is
// therefore reported here, and the caller goes on with an empty document.
VellithDocument vtt_doc(std::string_view text) {
  ConvertSource s;
  s.name = "cues";
  s.bytes = std::make_shared<const Bytes>(text.begin(), text.end());
  auto r = webvtt_convert(s);
  EXPECT_TRUE(r);
  return r ? std::move(*r) : VellithDocument{};
}

// "text|voice|start-end|id" per text item, groups as "[", "]".
std::string items(const VellithDocument& d) {
  std::string out;
  if (!d.tree) return out;
  const ItemTree& t = *d.tree;
  // The lambda takes itself as a parameter because its own name cannot be used inside its body
  // while its type is still being deduced.
  auto one = [&](NodeIndex n, auto& self) -> void {
    const TreeNode& tn = t.nodes[n];
    if (const auto* x = std::get_if<item::Text>(&tn.item)) {
      out += x->label + ":" + x->text;
      if (x->formatting)
        out += std::string("{") + (x->formatting->bold ? "b" : "") + (x->formatting->italic ? "i" : "") +
               (x->formatting->underline ? "u" : "") + "}";
      if (tn.track_source) {
        char times[64];
        // %g drops trailing zeros, so a cue from 0.0 to 1.0 seconds prints as "0-1".
        std::snprintf(times, sizeof times, "%g-%g", tn.track_source->start_time, tn.track_source->end_time);
        out += "|" + tn.track_source->voice.value_or("") + "|" + times + "|" + tn.track_source->identifier.value_or("");
      }
      out += "\n";
    } else if (std::holds_alternative<item::Group>(tn.item)) {
      out += "[\n";
      for (NodeIndex c : tn.children) self(c, self);
      out += "]\n";
    } else if (std::holds_alternative<item::Track>(tn.item)) {
      // A track adds no line or brackets of its own, so its cues print at the outer level.
      for (NodeIndex c : tn.children) self(c, self);
    }
  };
  for (NodeIndex r : t.roots) one(r, one);
  return out;
}

// Only headings and the paragraphs directly inside tracks are written; a node of another kind
// leaves no trace in the result.
std::string flat(const VellithDocument& d) {
  std::string out;
  for (const auto& n : d.nodes) {
    if (auto* h = n.get<node::Heading>()) out += "h:" + h->text + "\n";
    if (auto* tr = n.get<node::Track>())
      for (const auto& c : tr->children)
        if (auto* p = c.get<node::Paragraph>()) out += "t:" + p->text + "\n";
  }
  return out;
}

TEST(WebvttTimestamp, Values) {
  struct Case {
    std::string in;
    std::optional<double> want;
  };
  // Hours may be left out, but when present need at least two digits: 01:02:03.004 is 3600 + 120 +
  // 3.004 = 3723.004 seconds, and 100 hours give 360000. Seconds stop below 60, and the fraction
  // is exactly three digits after a dot.
  const std::vector<Case> cases = {
      {"00:01.500", 1.5},
      {"01:02:03.004", 3723.004},
      {"100:00:00.000", 360000},
      {"1:02:03.004", std::nullopt},
      {"00:60.000", std::nullopt},
      {"00:01.5", std::nullopt},
      {"00:01,500", std::nullopt},
      {"00:01.5000", std::nullopt},
      {"-1:00:00.000", std::nullopt},
      {"00:00:00:00.000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vtt::parse_cue_timestamp(c.in), c.want) << c.in;
}

TEST(WebvttCue, Blocks) {
  // The identifier keeps its surrounding spaces, and settings after the end time do not stop the
  // timing line from being read.
  auto id = vtt::parse_cue_block("  intro \n00:00.000 --> 00:02.000 align:start position:10%\nHi");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->identifier, "  intro ");
  EXPECT_EQ(id->end, 2.0);
  auto no_id = vtt::parse_cue_block("00:00.000 --> 00:01.000\nx");
  ASSERT_TRUE(no_id);
  EXPECT_FALSE(no_id->identifier);
  // An end time equal to the start is refused just like an earlier one, so an accepted cue has a
  // positive length.
  for (std::string_view bad : {"00:00.000 --> 00:01.000 --> 00:02.000\nx", "no timing\nx", "just one line",
                               "00:01.000 --> 00:01.000\nx", "00:02.000 --> 00:01.000\nx"})
    EXPECT_FALSE(vtt::parse_cue_block(bad)) << bad;
  // The timing is valid, so the cue itself is accepted; only its text is lost, because the
  // reference decodes to a line feed.
  auto lf = vtt::parse_cue_block("00:00.000 --> 00:01.000\na&#10;b");
  ASSERT_TRUE(lf);
  EXPECT_TRUE(lf->runs.empty());
}

TEST(WebvttReader, HeaderAndTitle) {
  // The title is whatever follows the six letters of the signature, less the blanks around it. No
  // separator is required, so "WEBVTTfoo" gives "foo", and an empty rest gives no heading.
  EXPECT_EQ(flat(vtt_doc("WEBVTT - Lecture 1\n\n00:00.000 --> 00:01.000\nHi\n")), "h:- Lecture 1\nt:Hi\n");
  EXPECT_EQ(flat(vtt_doc("WEBVTTfoo\n")), "h:foo\n");
  EXPECT_EQ(flat(vtt_doc("WEBVTT\n")), "");
  // An empty file still converts and has a tree, though one without nodes.
  auto empty = vtt_doc("");
  EXPECT_TRUE(empty.nodes.empty());
  ASSERT_TRUE(empty.tree);
  EXPECT_TRUE(empty.tree->nodes.empty());
  // The first line is always the header, and the lines after it up to a blank line with it.
  EXPECT_EQ(flat(vtt_doc("00:00.000 --> 00:01.000\nlost\n\n00:02.000 --> 00:03.000\nkept\n")), "t:kept\n");
}

TEST(WebvttReader, BlocksNotesAndOrder) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Expected texts are Markdown, so a decoded "<" appears as "&lt;" again, and the arrow of a
  // timing line swallowed as cue text ends in "&gt;". Cues with equal start times keep their file
  // order: the two starting at 1 s stay first, second, ahead of the one at 5 s.
  const std::vector<Case> cases = {
      {"two cues without a blank line are one", "WEBVTT\n\n00:00.000 --> 00:01.000\na\n00:01.000 --> 00:02.000\nb\n",
       "t:a\nt:00:01.000 --&gt; 00:02.000\nt:b\n"},
      {"space-only line before a timing line separates",
       "WEBVTT\n\n00:00.000 --> 00:01.000\na\n   \n00:01.000 --> 00:02.000\nb\n", "t:a\nt:b\n"},
      {"NOTE, STYLE and REGION blocks",
       "WEBVTT\n\nNOTE a comment\nmore\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r\n\n00:00.000 --> "
       "00:01.000\nx\n",
       "t:x\n"},
      {"NOTE inside cue text stays", "WEBVTT\n\n00:00.000 --> 00:01.000\nNOTE this\n", "t:NOTE this\n"},
      {"NOTES is no keyword", "WEBVTT\n\nNOTES\n00:00.000 --> 00:01.000\nx\n", "t:x\n"},
      {"NOTE block ends before a timing line", "WEBVTT\n\nNOTE c\n00:00.000 --> 00:01.000\nx\n", "t:x\n"},
      {"sorted by start, stable",
       "WEBVTT\n\n00:05.000 --> 00:06.000\nlate\n\n00:01.000 --> 00:02.000\nfirst\n\n00:01.000 --> 00:03.000\nsecond\n",
       "t:first\nt:second\nt:late\n"},
      {"two text lines", "WEBVTT\n\n00:00.000 --> 00:01.000\none\ntwo\n", "t:one\nt:two\n"},
      {"CRLF line ends", "WEBVTT\r\n\r\n00:00.000 --> 00:01.000\r\nx\r\n", "t:x\n"},
      {"references", "WEBVTT\n\n00:00.000 --> 00:01.000\n&lt;b&gt; &amp; &#x110000; &notit;\n",
       "t:&lt;b&gt; &amp; \uFFFD \u00ACit;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(vtt_doc(c.in)), c.want) << c.name;
}

TEST(WebvttReader, TagsAndItems) {
  struct Case {
    const char* name;
    std::string cue, want;
  };
  // A cue with one piece of text gives a bare item, and one with several gives a bracketed group.
  // Dropped tags let the texts on both sides join, as in "a<1x>b", but a closing tag splits them
  // even when it closes nothing: "<b>a</i>b</b>" gives two bold pieces. An inner voice tag without
  // a name replaces the outer voice with none.
  const std::vector<Case> cases = {
      {"voice", "<v Roger>Hi</v>", "text:Hi|Roger|0-1|\n"},
      {"voice without annotation clears", "<v Roger><v>x</v></v>", "text:x||0-1|\n"},
      {"bold and nested italic", "<b>bold <i>both</i></b>", "[\ntext:bold {b}||0-1|\ntext:both{bi}||0-1|\n]\n"},
      {"ruby text dropped", "<ruby>漢<rt>kan</rt></ruby>", "text:漢||0-1|\n"},
      {"classes", "<c.yellow.bg>plain</c>", "text:plain||0-1|\n"},
      {"malformed class dropped", "<c.>x</c>", "text:x||0-1|\n"},
      {"lone <", "a < b", "text:a < b||0-1|\n"},
      {"digit tag dropped", "a<1x>b", "text:ab||0-1|\n"},
      {"upper-case tag dropped", "<B>x</B>", "text:x||0-1|\n"},
      {"timestamp tag", "a<00:00.500>b", "text:ab||0-1|\n"},
      {"lang closes c", "<c>a</lang>b", "[\ntext:a||0-1|\ntext:b||0-1|\n]\n"},
      {"mismatched close ignored", "<b>a</i>b</b>", "[\ntext:a{b}||0-1|\ntext:b{b}||0-1|\n]\n"},
      {"rt outside ruby", "<rt>x</rt>", "text:x||0-1|\n"},
  };
  for (const auto& c : cases) {
    auto d = vtt_doc("WEBVTT\n\n00:00.000 --> 00:01.000\n" + c.cue + "\n");
    EXPECT_EQ(items(d), c.want) << c.name;
  }
  auto id = vtt_doc("WEBVTT\n\nc1\n00:00.000 --> 00:01.000\nx\n");
  EXPECT_EQ(items(id), "text:x||0-1|c1\n");
  // In the flat text the space at the end of the bold run moves behind the closing stars, as
  // emphasis in Markdown cannot close after a space. The underscore is escaped so that it stays
  // literal.
  auto md = vtt_doc("WEBVTT\n\n00:00.000 --> 00:01.000\n<b>bold <i>both</i></b> a_b\n");
  EXPECT_EQ(flat(md), "t:**bold** ***both*** a\\_b\n");
}

TEST(WebvttReader, DeepSpans) {
  // The hundred spans are never closed, so the bold tag sits at their full depth; there its text
  // is kept but the formatting is not.
  std::string cue;
  for (int i = 0; i < 100; ++i) cue += "<c>";
  cue += "<b>x</b>";
  auto d = vtt_doc("WEBVTT\n\n00:00.000 --> 00:01.000\n" + cue + "\n");
  EXPECT_EQ(items(d), "text:x||0-1|\n");
}

TEST(WebvttReader, Registered) {
  std::string src = "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n";
  // This goes through the general converter instead of calling the reader directly, so it fails if
  // the format is not linked to the reader.
  auto r = convert_file(Converter{}, file_bytes("a.vtt", src, InputFormat::vtt), default_convert_options());
  ASSERT_TRUE(r);
  EXPECT_EQ(flat(r->document), "t:hello\n");
}

}  // namespace
