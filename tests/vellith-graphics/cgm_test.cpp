// Computer Graphics Metafiles: binary commands built by hand, clear-text statements, the two
// refusals, and files plotutils' graph writes in both encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vellith/backend/cgm/cgm.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// One binary command: the header word (class, id, length) and its parameters, padded to even.
std::string command(int cls, int id, const std::string& params) {
  std::string out;
  if (params.size() < 31) {
    // The header packs the class into the top four bits, the id into the next seven and the
    // parameter length into the low five. For text("alpha") there are 12 parameter bytes, so class
    // 4 and id 4 give 0x408C.
    unsigned head = (cls << 12) | (id << 5) | static_cast<unsigned>(params.size());
    out += char(head >> 8);
    out += char(head & 0xFF);
    out += params;
    // The length in the header leaves this byte out, so a reader has to step over it to find the
    // next command.
    if (params.size() % 2) out += '\0';
    return out;
  }
  // A length field of 31 marks the long form, which is why the short form above stops at 30 bytes.
  unsigned head = (cls << 12) | (id << 5) | 31;
  out += char(head >> 8);
  out += char(head & 0xFF);
  // Long form: partitions of at most 20 bytes, each flagged when another follows.
  for (std::size_t at = 0; at < params.size(); at += 20) {
    // The 77 parameter bytes of a 70-letter text split into 20, 20, 20 and 17. The first three
    // partition words are 0x8014, the last is 0x0011 with the flag clear.
    std::size_t n = std::min<std::size_t>(20, params.size() - at);
    unsigned word = static_cast<unsigned>(n) | (at + n < params.size() ? 0x8000 : 0);
    out += char(word >> 8);
    out += char(word & 0xFF);
    out += params.substr(at, n);
    // Twenty is even, so only the last partition can need a padding byte.
    if (n % 2) out += '\0';
  }
  return out;
}

// A string is one length byte and then its characters. A first byte of 0xFF opens the long string
// form instead, so this helper suits strings of up to 254 bytes.
std::string str(const std::string& s) { return std::string(1, char(s.size())) + s; }
// High byte first, as the command headers are: u16(200) gives 00 C8.
std::string u16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

std::string begin_metafile(const std::string& name) { return command(0, 1, str(name)); }
std::string begin_picture(const std::string& name) { return command(0, 3, str(name)); }
std::string end_metafile() { return command(0, 2, ""); }
// TEXT with a point of two 16-bit VDC integers.
std::string text(const std::string& s, bool final = true) {
  // The point takes 4 bytes, the flag 2 and the string's length byte 1, so a text of 24 characters
  // or more reaches 31 bytes and takes the long form of command().
  return command(4, 4, u16(10) + u16(20) + u16(final ? 1 : 0) + str(s));
}
// An append carries no point, so its flag stands at the very start of the parameters.
std::string append_text(const std::string& s, bool final = true) { return command(4, 6, u16(final ? 1 : 0) + str(s)); }

ReaderOutcome read(const std::string& bytes) { return cgm_convert(from_bytes("drawing.cgm", InputFormat::cgm, bytes)); }

// The document's nodes as "h:" headings and "p:" paragraphs.
std::vector<std::string> nodes(const VellithDocument& d) {
  // A node of another kind becomes "?" instead of being dropped, so an unexpected node makes the
  // comparison with the wanted list fail.
  std::vector<std::string> out;
  for (const auto& n : d.nodes) {
    if (auto* h = n.get<node::Heading>())
      out.push_back("h" + std::to_string(h->level) + ":" + h->text);
    else if (auto* p = n.get<node::Paragraph>())
      out.push_back("p:" + p->text);
    else
      out.push_back("?");
  }
  return out;
}

std::vector<std::string> read_nodes(const std::string& bytes) {
  // The check is an EXPECT because ASSERT macros need a function that returns void. On failure the
  // error text is reported and an empty list goes back, so the error value is not dereferenced.
  auto r = read(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? nodes(*r) : std::vector<std::string>{};
}

using V = std::vector<std::string>;

}  // namespace

// The title loses its outer blanks, runs of blanks and line breaks inside a text become one space,
// and commands after END METAFILE add nothing. With two named pictures, each name becomes a level
// 2 heading before its texts.
TEST(Cgm, BinaryNamesPicturesAndTexts) {
  auto r = read(begin_metafile("  Plot one ") + begin_picture("First") + text("alpha") + begin_picture("Second") +
                text("beta  gamma\n delta") + end_metafile() + text("after the end"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->metadata.title, "Plot one");
  EXPECT_EQ(r->name, "drawing.cgm");
  EXPECT_EQ(nodes(*r), (V{"h2:First", "p:alpha", "h2:Second", "p:beta gamma delta"}));
}

TEST(Cgm, BinaryTextCases) {
  struct Case {
    const char* what;
    std::string bytes;
    V want;
  };
  std::string vdc_real = command(1, 3, u16(1));
  // Floating point of 12 and 52 bits: 8-byte reals, so a point is 16 bytes.
  std::string real64 = command(3, 2, u16(0) + u16(12) + u16(52));
  // The 0xFF byte announces a 16-bit length, here 200, while only nine characters follow. The
  // reader has to stop at the end of the parameters and not trust the stated length.
  std::string long_string = std::string(1, '\xFF') + u16(200) + "cut short";
  // Most cases turn on the size of the point, since a wrong size makes the reader take the flag
  // and the string from the wrong bytes. Two coordinates take 4 bytes at 16 bits, 8 at 32 bits or
  // as default reals, and 16 as 64-bit reals. With integer precision 8 the parameter of the VDC
  // precision command shrinks to one byte, but the final flag stays two bytes wide. In the last
  // case the header 0x409E promises 30 bytes and one follows.
  const Case cases[] = {
      {"one named picture has no heading", begin_picture("Only") + text("x"), {"p:x"}},
      {"text before any picture lands in an unnamed one",
       text("early") + begin_picture("P") + text("late"),
       {"p:early", "h2:P", "p:late"}},
      {"appended text after a not-final text joins it", text("con", false) + append_text("tinued"), {"p:continued"}},
      {"appended text after a final text is its own", text("one") + append_text("two"), {"p:one", "p:two"}},
      {"restricted text skips four values",
       command(4, 5, u16(1) + u16(2) + u16(3) + u16(4) + u16(1) + str("rt")),
       {"p:rt"}},
      {"a real point of 16 bytes is skipped",
       vdc_real + real64 + command(4, 4, std::string(16, '\x7F') + u16(1) + str("real")),
       {"p:real"}},
      {"reals of 4 bytes by default",
       vdc_real + command(4, 4, std::string(8, '\x01') + u16(1) + str("four")),
       {"p:four"}},
      {"32-bit VDC integers",
       command(3, 1, u16(32)) + command(4, 4, std::string(8, '\0') + u16(1) + str("wide")),
       {"p:wide"}},
      {"integer precision 8 then VDC integer precision of one byte",
       command(1, 4, u16(8)) + command(3, 1, std::string(1, 16)) +
           command(4, 4, std::string(4, '\0') + u16(1) + str("i8")),
       {"p:i8"}},
      {"a long-form string is cut at the parameters' end", command(4, 6, u16(1) + long_string), {"p:cut short"}},
      {"a text element too short for its flag is ignored", command(4, 4, u16(1) + u16(2)) + text("next"), {"p:next"}},
      {"underscore and less-than are escaped", text("a_b <c> & d"), {"p:a\\_b &lt;c&gt; &amp; d"}},
      {"strings that are not UTF-8 are Latin-1", text("caf\xE9"), {"p:caf\xC3\xA9"}},
      {"UTF-8 strings stay", text("caf\xC3\xA9"), {"p:caf\xC3\xA9"}},
      {"blank texts give nothing", text("  \t ") + text("x"), {"p:x"}},
      {"a truncated command ends the reading", text("kept") + std::string("\x40\x9E\x00", 3), {"p:kept"}},
  };
  for (const Case& c : cases) {
    // The checks do not stop at a failing case, so the trace is what tells which case a failure
    // belongs to.
    SCOPED_TRACE(c.what);
    // Every binary file starts with BEGIN METAFILE, which is what tells the encoding.
    EXPECT_EQ(read_nodes(begin_metafile("m") + c.bytes), c.want);
  }
}

TEST(Cgm, LongFormCommandsAreJoinedFromTheirPartitions) {
  // Seventy letters give 77 parameter bytes and so four partitions. A partition word left in the
  // data would show up as stray characters inside the paragraph.
  std::string long_text(70, 'w');
  EXPECT_EQ(read_nodes(begin_metafile("m") + text(long_text)), V{"p:" + long_text});
}

TEST(Cgm, ClearTextCases) {
  struct Case {
    const char* what;
    std::string text;
    V want;
  };
  // The flag and the keywords match in either case, and a flag counts only as a whole word outside
  // comments: after "notfinalx" or "%notfinal%" the append still starts its own paragraph. The
  // last statement may lack its terminator, as the slash and the unclosed literal cases show.
  const Case cases[] = {
      {"blanks, a comment and a lower-case keyword",
       "  \n% a comment %  begmf 'm'; text 1,2 final 'hello';",
       {"p:hello"}},
      {"notfinal joins the append", "BEGMF 'm'; TEXT (1,2) NOTFINAL 'one'; APNDTEXT FINAL 'two';", {"p:onetwo"}},
      {"an append after a final text is its own",
       "BEGMF 'm'; TEXT (1,2) FINAL 'one'; APNDTEXT FINAL 'two';",
       {"p:one", "p:two"}},
      {"doubled quotes",
       "BEGMF; TEXT 1 2 final \"say \"\"hi\"\"\"; TEXT 1 2 final 'it''s';",
       {"p:say \"hi\"", "p:it's"}},
      {"the last literal is the text", "BEGMF; RESTRTEXT 1 2 (0,0) final 'a' 'b';", {"p:b"}},
      {"two named pictures get headings",
       "BEGMF 'm'; BEGPIC 'One'; TEXT 0 0 final 'x'; BEGPIC 'Two'; TEXT 0 0 final 'y'; ENDMF; TEXT 0 0 final 'z';",
       {"h2:One", "p:x", "h2:Two", "p:y"}},
      {"slash ends a statement too", "BEGMF 'm' / TEXT 0 0 final 'a'/TEXT 0 0 final 'b'", {"p:a", "p:b"}},
      {"a word holding notfinal is not the flag", "BEGMF; TEXT 0 0 notfinalx 'a'; APNDTEXT final 'b';", {"p:a", "p:b"}},
      {"a comment inside a statement", "BEGMF; TEXT 0 0 %notfinal% final 'a'; APNDTEXT final 'b';", {"p:a", "p:b"}},
      {"an unclosed literal runs to the end", "BEGMF; TEXT 0 0 final 'open", {"p:open"}},
      {"Latin-1 file", "BEGMF; TEXT 0 0 final 'na\xEFve';", {"p:na\xC3\xAFve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_nodes(c.text), c.want);
  }
  auto r = read("BEGMF '  Clear name ';");
  // A metafile with a name and no text is still a success, with the trimmed title and no nodes.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->metadata.title, "Clear name");
  EXPECT_TRUE(r->nodes.empty());
}

TEST(Cgm, ClearTextRecognition) {
  EXPECT_TRUE(is_cgm_clear_text("BEGMF"));
  // "%x%%y%" is two comments back to back, not one comment with a doubled percent sign. Blanks and
  // closed comments may precede the keyword, but a vertical tab may not.
  EXPECT_TRUE(is_cgm_clear_text(" \r\n\t\f%x%%y%BegMf 'a';"));
  EXPECT_FALSE(is_cgm_clear_text("% never closed BEGMF"));
  EXPECT_FALSE(is_cgm_clear_text("%closed at the end%"));
  EXPECT_FALSE(is_cgm_clear_text("\vBEGMF"));
  EXPECT_FALSE(is_cgm_clear_text("BEGM"));
}

TEST(Cgm, Refusals) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  // The bytes 00 40 are a well-formed command, class 0 and id 2 with no parameters, which is what
  // end_metafile() builds. It is refused because a binary file has to open with BEGIN METAFILE.
  // The explicit lengths keep the NUL bytes in the strings.
  const Case cases[] = {
      {"% unclosed comment BEGMF", "cgm: not a binary or clear-text Computer Graphics Metafile"},
      {"0 not clear text",
       "cgm: a character-encoded metafile (ISO 8632-2) \u2014 only the binary and clear-text "
       "encodings are read"},
      {std::string("\x00\x40", 2), "cgm: not a binary or clear-text Computer Graphics Metafile"},
      {"", "cgm: not a binary or clear-text Computer Graphics Metafile"},
      {std::string(1, '\0'), "cgm: not a binary or clear-text Computer Graphics Metafile"},
  };
  for (const Case& c : cases) {
    auto r = read(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.message);
  }
  // Through the converter the refusal reads as a parse error.
  auto through =
      convert_file(Converter{}, file_bytes("x.cgm", "plain words", InputFormat::cgm), default_convert_options());
  ASSERT_FALSE(through.has_value());
  // The reader's own error text has no "parse error: " prefix; display() of the converter's error
  // shows it.
  EXPECT_EQ(display(through.error()), "parse error: cgm: not a binary or clear-text Computer Graphics Metafile");
}

// plotutils' graph writes the same plot in both encodings; both give its labels, in the same order.
TEST(Cgm, PlotutilsFilesInBothEncodings) {
  std::filesystem::path dir =
      std::filesystem::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") / "cgm-plotutils";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the points are on disk before
  // graph reads them.
  std::ofstream(dir / "points.txt") << "0 0\n1 1\n2 4\n3 9\n";
  std::vector<std::vector<std::string>> results;
  for (std::string encoding : {"binary", "clear_text"}) {
    std::filesystem::path out = dir / (encoding + ".cgm");
    // The variable is set for this one command only. The single quotes keep the shell from taking
    // the < and > of the label as redirections.
    std::string cmd = "CGM_ENCODING=" + encoding + " graph -T cgm -L 'Squares of n' -X 'n_value <x>' -Y 'Square' '" +
                      (dir / "points.txt").string() + "' > '" + out.string() + "'";
    // A missing graph program fails the test here; there is no skip.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = read(ss.str());
    ASSERT_TRUE(r.has_value()) << encoding << ": " << r.error().text;
    EXPECT_EQ(r->metadata.title, "CGM plot") << encoding;
    results.push_back(nodes(*r));
    const auto& got = results.back();
    // The labels are searched for anywhere in the list, since other texts of the plot may stand
    // between them. The expected forms carry the escapes for the underscore and the angle
    // brackets.
    for (const char* label : {"p:Squares of n", "p:n\\_value &lt;x&gt;", "p:Square"})
      EXPECT_NE(std::find(got.begin(), got.end(), label), got.end()) << encoding << " lacks " << label;
  }
  // The asserts in the loop guarantee two entries here. Comparing the whole lists also checks the
  // order and the texts that are not named above.
  EXPECT_EQ(results[0], results[1]);
  std::filesystem::remove_all(dir);
}
