// The plain scan of worksheet rows against expat: the same events where it answers, no answer
// where the content leaves its form, and the same worksheet cells either way on whole, cut and
// mutated parts.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/vellith-sheets/sheet_dump.h"
#include "vellith/backend/sheets/plain_xml_scan.h"
#include "vellith/backend/sheets/xlsx.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"

namespace vellith::sheets {
namespace {

// One line per event: "<name a=v ...", ">name", and "text" for the text between two events.
struct EventLog {
  // Finished events in document order. Comparing two of these vectors compares two whole readings.
  std::vector<std::string> lines;
  // Text gathered since the last event. A parser may hand over one run of text in several calls,
  // so the pieces are joined here and the comparison does not depend on where they were cut.
  std::string text;
  // The element handlers call this before adding their own line, so text lands ahead of the tag
  // that ended it. The callers run it once more after the parse for text behind the last tag.
  // Empty text adds no line.
  void flush() {
    if (!text.empty()) lines.push_back("'" + text + "'");
    text.clear();
  }
};

// With '\x1F' as separator a namespace-aware expat names an element "uri\x1Fname". This keeps what
// follows the last separator, and returns a name without one unchanged.
std::string local(const char* name) {
  std::string n = name;
  std::size_t sep = n.rfind('\x1F');
  return sep == std::string::npos ? n : n.substr(sep + 1);
}

// The handlers have expat's own signatures, so the same functions serve both expat and
// scan_plain_content and a difference in the log comes from the events alone.
void XMLCALL log_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto& log = *static_cast<EventLog*>(ud);
  log.flush();
  std::string line = "<" + local(name);
  // The array holds name and value in turn and ends with a null name. Attribute names are logged
  // whole, namespace included, so a prefix resolved to the wrong namespace shows up as a different
  // line.
  for (int i = 0; atts[i]; i += 2) line += std::string(" ") + atts[i] + "=" + atts[i + 1];
  log.lines.push_back(line);
}
void XMLCALL log_end(void* ud, const XML_Char* name) {
  auto& log = *static_cast<EventLog*>(ud);
  log.flush();
  log.lines.push_back(">" + local(name));
}
void XMLCALL log_chars(void* ud, const XML_Char* data, int len) {
  // The data has no terminating null, so its length must be passed on.
  static_cast<EventLog*>(ud)->text.append(data, static_cast<std::size_t>(len));
}

const std::string kOpen = "<sheetData>";
// Declares prefixes x and z for one namespace and y for another.
const std::string kOpenWithPrefixes = R"(<sheetData xmlns:x="u1" xmlns:y="u2" xmlns:z="u1">)";
// Must match the declarations in kOpenWithPrefixes: the scan starts behind that tag and is told of
// its prefixes through this list. x and z share "u1" so that x:a and z:a are the same attribute.
const PlainScanPrefixes kPrefixes = {{"x", "u1"}, {"y", "u2"}, {"z", "u1"}};
// Callers find the start of the content at open.size(), so nothing may be put between the opening
// tag and the content.
std::string wrap(const std::string& content, const std::string& open = kOpen) {
  return open + content + "</sheetData>";
}

// The events inside sheetData as expat reports them; none when expat refuses the text.
std::optional<std::vector<std::string>> expat_events(const std::string& content, const std::string& open = kOpen) {
  EventLog log;
  XML_Parser p = XML_ParserCreateNS(nullptr, '\x1F');
  XML_SetUserData(p, &log);
  XML_SetElementHandler(p, log_start, log_end);
  XML_SetCharacterDataHandler(p, log_chars);
  std::string doc = wrap(content, open);
  // XML_TRUE marks the text as complete, which makes expat refuse an element left open at the end.
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  // Freed before the early return below, so a refused text does not leak the parser.
  XML_ParserFree(p);
  if (!ok) return std::nullopt;
  log.flush();
  // Drop the enclosing element's own two events.
  return std::vector<std::string>(log.lines.begin() + 1, log.lines.end() - 1);
}

std::optional<std::vector<std::string>> scan_events(const std::string& content, std::size_t* depth = nullptr,
                                                    const std::string& open = kOpen,
                                                    const PlainScanPrefixes* prefixes = nullptr) {
  EventLog log;
  std::string doc = wrap(content, open);
  // The scan begins right behind the opening tag, so unlike expat_events there are no events of
  // the enclosing element to drop.
  auto end = scan_plain_content(doc, open.size(), "sheetData", {&log, log_start, log_end, log_chars, prefixes});
  if (!end) return std::nullopt;
  // end_tag is the offset where the enclosing end tag starts. For empty content the text has 11 +
  // 12 = 23 bytes and the offset must be 11, the place where the scan began.
  EXPECT_EQ(end->end_tag, doc.size() - std::string("</sheetData>").size()) << content;
  if (depth) *depth = end->max_depth;
  // Text between the last child and the enclosing end tag is still waiting in the log, as with the
  // content that is nothing but blanks.
  log.flush();
  return log.lines;
}

TEST(PlainXmlScan, PlainContentGivesExpatsEvents) {
  // Forms near the edge of what the scan accepts: either quote character, blanks around "=" and
  // before ">", line breaks inside tags, ">" and "/" inside values, the five named entities in
  // text, and "]]" in text as long as ">" does not follow at once.
  const char* cases[] = {
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
      "<row\n r = '2' >\n\t<c r=\"B2\"\ts=\"3\"/></row >",
      "<row\r\n r=\"3\"\r\n/>",
      R"(<c t="inlineStr"><is><t>a &amp; b &lt;&gt;&quot;&apos; c</t></is></c>)",
      R"(<c r="A1" x="a>b/" y='"'/>)",
      R"(<v>] ]] > x]]</v><v>]</v>)",
      R"(<extLst><ext uri="{7}"><x14_a.b-c/></ext></extLst>)",
      "<v>\x7f\t\n</v>",
      "",
      "   \n  ",
      R"(<c r="A1"><v>1</v></c><c><v/></c><c t="e"><v>#N/A</v></c>)",
  };
  for (const char* c : cases) {
    auto want = expat_events(c);
    // Without this, a case that expat refuses would pass as soon as the scan gave no answer
    // either, since two empty optionals compare equal.
    ASSERT_TRUE(want) << c;
    EXPECT_EQ(scan_events(c), want) << c;
  }
  std::size_t depth = 0;
  ASSERT_TRUE(scan_events("<a><b/><b><c></c></b></a><a/>", &depth));
  // Depth is counted below the enclosing element: a is 1, b is 2, c is 3. The sibling a that
  // follows at depth 1 must not lower the maximum.
  EXPECT_EQ(depth, 3u);
  // Attributes of prefixes declared outside the content, named as expat names them.
  for (const char* c : {R"(<row x:a="1" y:a="2" a="3"><c x:dyDescent='0.2'/></row>)", R"(<row z:b_1.c-d="1"/>)"}) {
    auto want = expat_events(c, kOpenWithPrefixes);
    ASSERT_TRUE(want) << c;
    EXPECT_EQ(scan_events(c, nullptr, kOpenWithPrefixes, &kPrefixes), want) << c;
  }
}

TEST(PlainXmlScan, PrefixesOutsideTheFormAreLeftToExpat) {
  // No answer does not mean bad XML. The prefixed element and the xmlns:q declaration are
  // well-formed, while x:a beside z:a is a duplicate, because both prefixes stand for "u1".
  for (const char* c : {R"(<row x:a="1" z:a="2"/>)", R"(<row q:a="1"/>)", R"(<row x:="1"/>)", R"(<row x:1="1"/>)",
                        R"(<x:row/>)", R"(<row x:a:b="1"/>)", R"(<row x :a="1"/>)", R"(<row xmlns:q="u3" q:a="1"/>)"})
    EXPECT_FALSE(scan_events(c, nullptr, kOpenWithPrefixes, &kPrefixes)) << c;
  // Without the prefixes in force, a prefixed attribute is expat's.
  EXPECT_FALSE(scan_events(R"(<row x:a="1"/>)", nullptr, kOpenWithPrefixes));
}

TEST(PlainXmlScan, OtherFormsAreLeftToExpat) {
  // Well-formed and broken texts are mixed, since the scan leaves the verdict on both to expat.
  // Some forms need rewriting: expat turns "\r\n" in text into "\n" and a tab or line break in a
  // value into a space, so raw bytes would differ from its events. The last case is well-formed
  // too, but has 17 attributes on one element.
  const char* cases[] = {
      "<!-- note --><row/>",
      "<![CDATA[1]]>",
      "<?pi x?>",
      "<v>&#48;</v>",
      "<v>&#x41;</v>",
      "<v>&nbsp;</v>",
      "<v>&amp</v>",
      "<v>&amp<c/>;</v>",
      "<v>1\r\n</v>",
      "<c r=\"A\r1\"/>",
      "<c r=\"A\t1\"/>",
      "<c r=\"A\n1\"/>",
      "<c r=\"&amp;\"/>",
      "<c r=\"<\"/>",
      "<v>\xc3\xa9</v>",
      "<c r=\"\xc3\xa9\"/>",
      "<v>\x01</v>",
      "<x:c xmlns:x=\"u\"/>",
      "<c xmlns=\"u\"/>",
      "<c xml:space=\"preserve\"/>",
      "<c XMLns=\"u\"/>",
      "<c r=\"A1\" r=\"A2\"/>",
      "<c r=\"A1\"s=\"1\"/>",
      "<c r=A1/>",
      "<c r/>",
      "<c r=\"A1/>",
      "<row><c></row></c>",
      "<row>",
      "<v>]]></v>",
      "<c/ >",
      "< c/>",
      "<1c/>",
      "<-c/>",
      "<c\xc3\xa9/>",
      "</c>",
      "</sheetData x=\"1\">",
      "<c></c x=\"1\">",
      "<c></ c>",
      "<c a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' "
      "a15='' a16=''/>",
  };
  for (const char* c : cases) EXPECT_FALSE(scan_events(c)) << c;
  // The enclosing element's end tag must be its own, and the content must reach it.
  EventLog log;
  // "sheetDatum" shares its first eight letters with "sheetData", so a comparison that stops early
  // would accept it.
  EXPECT_FALSE(scan_plain_content("<sheetData><row/></sheetDatum>", kOpen.size(), "sheetData",
                                  {&log, log_start, log_end, log_chars}));
  EXPECT_FALSE(
      scan_plain_content("<sheetData><row/>", kOpen.size(), "sheetData", {&log, log_start, log_end, log_chars}));
  // The text ends on a bare "<", so looking at the character behind it would run past the end.
  EXPECT_FALSE(
      scan_plain_content("<sheetData><row/><", kOpen.size(), "sheetData", {&log, log_start, log_end, log_chars}));
}

// ----- whole worksheet parts, both ways -----

struct BothWays {
  // Cells with t="s" refer to these by position. kRows uses index 1 and also index 9, which is out
  // of range.
  std::vector<std::string> shared = {"zero", "one", "two"};
  // Selected by a cell's s attribute: 0 has no format, 1 is a date and 2 an elapsed time.
  std::shared_ptr<const StyleFormats> formats =
      std::make_shared<const StyleFormats>(StyleFormats{std::nullopt, "d-mmm-yy", "[h]:mm"});
  RichImageMap images;
  // Key 1 is the number that the vm attribute of D1 in kRows refers to.
  BothWays() {
    auto img = std::make_shared<RichImage>();
    img->text = "pic";
    images[1] = img;
  }
  // Both readings get the same strings, formats and images, so the streaming mode is the one thing
  // that differs.
  std::string read(const std::string& xml, SheetStreaming how) const {
    return dump_sheet(read_sheet_xml(xml, "S", shared, formats, &images, how));
  }
  // Both readings, which must agree; returns the plain one.
  std::string agree(const std::string& xml) const {
    std::string plain = read(xml, SheetStreaming::plain_rows);
    // A refused sheet is dumped as "none", so two refusals agree, while a refusal against a
    // reading fails. EXPECT rather than ASSERT lets the loops over variants carry on after a
    // mismatch.
    EXPECT_EQ(plain, read(xml, SheetStreaming::expat)) << xml;
    return plain;
  }
};

// Leaves worksheet open for the rows and a tail to follow. The x14ac prefix is declared here,
// outside sheetData, and used on a row in kRows, so reading those rows depends on declarations
// made by an ancestor.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          "\n"
                          R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                          R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">)"
                          R"(<dimension ref="A1:D4"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>)";

// Mixes cell types with positions that have to be counted: row 2 is left out, the last row has no
// number, and many cells have no reference. It also holds a phonetic run to be dropped, an entity,
// an unknown error text and a default-type cell whose value is not a number.
const std::string kRows =
    R"(<row r="1" spans="1:4" x14ac:dyDescent="0.25"><c r="A1" t="s"><v>1</v></c><c r="B1" s="1"><v>45356</v></c>)"
    R"(<c r="C1" t="b"><v>1</v></c><c r="D1" t="e" vm="1"><v>#VALUE!</v></c></row>)"
    "\n"
    R"(<row r="3"><c s="2"><v>1.5</v></c><c t="inlineStr"><is><r><t>in &amp; </t></r><rPh><t>x</t></rPh>)"
    R"(<t>line</t></is></c><c t="str"><f>A1</f><v> 2 </v></c><c t="d"><v>2024-03-05T00:00:00</v></c></row>)"
    R"(<row><c r="B4"><v>+7</v></c><c><v>x1</v></c><c t="s"><v>9</v></c><c t="e"><v>#BAD</v></c></row>)";

const std::string kTail = R"(<mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="C3:D4"/></mergeCells>)"
                          R"(<pageMargins left="0.7"/></worksheet>)";

// The tail has to close worksheet. Passing an empty one makes an unfinished part on purpose.
std::string sheet(const std::string& rows, const std::string& tail = kTail) {
  return kHead + "<sheetData>" + rows + "</sheetData>" + tail;
}

TEST(PlainXmlScan, WorksheetsReadTheSameBothWays) {
  BothWays both;
  std::string plain = both.agree(sheet(kRows));
  // These three checks pin real content, since agreement alone would also hold if both readings
  // refused the sheet. "in & line" joins the run and the plain text without the phonetic "x", and
  // image 3 is D1, column 3 of the first row.
  EXPECT_NE(plain.find("in & line"), std::string::npos) << plain;
  EXPECT_NE(plain.find("merge 2,2:3,3"), std::string::npos) << plain;
  EXPECT_NE(plain.find("image 3=pic"), std::string::npos) << plain;
  // Traps for finding the rows: a longer element name, the tag inside a comment, ">" inside a
  // value, a second sheetData, other namespaces. Other variants break after the rows, when cells
  // have already been read, and both readings must still end alike.
  const std::string variants[] = {
      sheet(kRows, ""),
      sheet(kRows, "<mergeCells><mergeCell ref=\"B2:A1\"/></mergeCells></worksheet>"),
      sheet(""),
      kHead + "<sheetData/>" + kTail,
      kHead + "<sheetData a=\">\" b='/'>" + kRows + "</sheetData >" + kTail,
      kHead + "<sheetDataX/><sheetData>" + kRows + "</sheetData>" + kTail,
      kHead + "<!-- <sheetData> --><sheetData>" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData><sheetData><row r=\"9\"><c><v>9</v></c></row></sheetData>" + kTail,
      kHead + "<x:sheetData xmlns:x=\"u\">" + kRows + "</x:sheetData>" + kTail,
      kHead + "<sheetData xmlns=\"other\">" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "<!-- c -->" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData><row r=\"8\"><c><v>8</v></c></row>" + kTail,
      kHead + "<row r=\"8\"><c><v>8</v></c></row><sheetData>" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData></worksheet>trailing",
      kHead + "<sheetData>" + kRows + "</sheetData><pageMargins a=\"1\" a=\"2\"/>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetDat></worksheet>",
      "<!DOCTYPE w>" + sheet(kRows),
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData><row><c t=\"inlineStr\"><is><t>"
      "\xe9</t></is></c></row></sheetData></worksheet>",
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><worksheet><sheetData>" + kRows + "</sheetData></worksheet>",
      "<worksheet><sheetData>" + kRows,
      "<sheetData>" + kRows + "</sheetData>",
      "<sheetData>",
      // Prefixes: declared on sheetData itself, never declared, and declared on an element that
      // closed before the rows (out of scope there), or redeclared on the way.
      kHead + "<sheetData xmlns:q=\"uq\"><row q:a=\"1\"><c><v>1</v></c></row></sheetData>" + kTail,
      kHead + "<sheetData><row undeclared:a=\"1\"><c><v>1</v></c></row></sheetData>" + kTail,
      kHead + "<sheetPr xmlns:q=\"uq\"/><sheetData><row q:a=\"1\"><c><v>1</v></c></row></sheetData>" + kTail,
      kHead + "<sheetPr xmlns:q=\"uq\"></sheetPr><sheetData><row q:a=\"1\" r=\"2\"/></sheetData>" + kTail,
      "<w xmlns:q=\"u1\" xmlns:p=\"u1\"><sheetData><row q:a=\"1\" p:a=\"2\"><c><v>1</v></c></row></sheetData></w>",
      "<w xmlns:q=\"u1\"><x xmlns:q=\"u2\" xmlns:p=\"u1\"><sheetData><row q:a=\"1\" p:a=\"2\"><c><v>1</v></c></row>"
      "</sheetData></x></w>",
  };
  for (const auto& v : variants) both.agree(v);
}

TEST(PlainXmlScan, CutAndMutatedPartsReadTheSameBothWays) {
  BothWays both;
  const std::string whole = sheet(kRows);
  // Runs from the empty text up to and including the uncut one.
  for (std::size_t n = 0; n <= whole.size(); ++n) both.agree(whole.substr(0, n));
  // Every byte replaced by markup characters, removed, and doubled.
  const std::string swaps = std::string("<>/&;=\"' \r\t]!?:#x1\xc3") + '\0';
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string m = whole;
    for (char c : swaps) {
      if (c == whole[i]) continue;
      // Each round overwrites the same position, so m differs from the whole in one byte at a
      // time.
      m[i] = c;
      both.agree(m);
    }
    both.agree(whole.substr(0, i) + whole.substr(i + 1));
    // Both halves contain byte i, so it appears twice: "abc" with i = 1 gives "ab" + "bc" =
    // "abbc".
    both.agree(whole.substr(0, i + 1) + whole.substr(i));
  }
}

// A worksheet's bytes with the package reader's checks made beside the parse, against the checks
// made first over the whole text and expat alone: the same cells and the same warning lines.
struct Checked {
  BothWays both;
  std::string read(const std::string& bytes, uint64_t limit) const {
    // Every capture must be closed by GetCapturedStderr before the next one starts. The dump is
    // therefore stored first, and the warnings are collected when the result is put together.
    testing::internal::CaptureStderr();
    std::string got = dump_sheet(
        read_sheet_part(bytes, "xl/worksheets/sheet1.xml", limit, "S", both.shared, both.formats, &both.images));
    return got + "|" + testing::internal::GetCapturedStderr();
  }
  // The order of checks decides the outcome: text that is not UTF-8 gives "none" without a
  // warning, nesting beyond the limit gives "none" with one, and what remains goes to expat. The
  // single return closes the capture on each path.
  std::string reference(const std::string& bytes, uint64_t limit) const {
    testing::internal::CaptureStderr();
    std::string got = "none";
    if (detail::valid_utf8(bytes)) {
      if (auto g = xml_depth_guard(bytes, "xl/worksheets/sheet1.xml", limit); !g)
        std::fputs(("vellith: " + g.error().text + "; part skipped\n").c_str(), stderr);
      else
        got = both.read(bytes, SheetStreaming::expat);
    }
    return got + "|" + testing::internal::GetCapturedStderr();
  }
  void agree(const std::string& bytes, uint64_t limit) const {
    EXPECT_EQ(read(bytes, limit), reference(bytes, limit)) << "limit " << limit << ": " << bytes;
  }
};

TEST(PlainXmlScan, PartChecksMadeBesideTheParseGiveTheSameVerdicts) {
  Checked checked;
  // t is the seventh level, counting worksheet, sheetData, row, c, is and r above it.
  const std::string deep_rows = "<row><c t=\"inlineStr\"><is><r><t>x</t></r></is></c></row>";
  const std::string parts[] = {
      sheet(kRows),
      sheet(deep_rows),
      kHead + "<a><b><c/></b></a><sheetData>" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData><a><b><c><d/></c></b></a>" + kTail,
      kHead + "<sheetData>" + kRows + "<!-- x --><row><c><is><r><t>y</t></r></is></c></row></sheetData>" + kTail,
      kHead + "<!-- <sheetData> --><sheetData>" + kRows + "</sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "</sheetData>" + kTail + "<?pi \xff?>",
      kHead + "<x a=\"\xc3\">" + "<sheetData>" + kRows + "</sheetData></x>" + kTail,
      kHead + "<sheetData>" + kRows + "<row><c t=\"inlineStr\"><is><t>\xe2\x82</t></is></c></row></sheetData>" + kTail,
      kHead + "<sheetData>" + kRows + "<row><c t=\"inlineStr\"><is><t>\xe2\x82\xac</t></is></c></row></sheetData>" +
          kTail,
      "<!DOCTYPE w>" + sheet(deep_rows),
      kHead + "<sheetData>" + kRows + "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/>",
      kHead + "<sheetData><row><c><v>1</v></c></row><bad attr></sheetData>" + kTail,
      // Bytes expat reads as Latin-1 that are not UTF-8, before, in and after the rows.
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet a=\"\xe9\"><sheetData>" + kRows +
          "</sheetData></worksheet>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData>" + kRows +
          "<row><c t=\"inlineStr\"><is><t>\xe9</t></is></c></row></sheetData></worksheet>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData>" + kRows +
          "</sheetData><x a=\"\xe9\"/></worksheet>",
  };
  // Limits 1 to 8 lie on both sides of the seven levels the rows need, and 512 is far above the
  // nesting of all these parts.
  for (const auto& part : parts)
    for (uint64_t limit : {1, 2, 3, 4, 5, 6, 7, 8, 512}) checked.agree(part, limit);
  // Cut at every byte and one byte changed at every place, under a limit the rows reach.
  const std::string whole = sheet(kRows + deep_rows);
  // Short cuts end before the seventh level opens and longer ones after it, so unfinished markup
  // and excess nesting meet in many combinations.
  for (std::size_t n = 0; n <= whole.size(); ++n) checked.agree(whole.substr(0, n), 6);
  for (std::size_t i = 0; i < whole.size(); ++i)
    for (char c : std::string("<>/\"!\xc3")) {
      if (c == whole[i]) continue;
      std::string m = whole;
      // The markup characters can shift the nesting. The text is plain ASCII, so a lone \xc3 makes
      // it invalid UTF-8 wherever it is put.
      m[i] = c;
      checked.agree(m, 6);
    }
}

}  // namespace
}  // namespace vellith::sheets
