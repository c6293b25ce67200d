// AFP print files built field by field: splitting, page walk, PTOCA text, the page range and
// every refusal of the reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/corpus.h"

#include "vellith/backend/afp/afp.h"
#include "vellith/converter.h"
#include "vellith/options.h"

using namespace vellith;

namespace {

// One structured field: X'5A', length, identifier, flags, reserved, then the data.
std::string field(std::uint32_t id, const std::string& data, std::uint8_t flags = 0) {
  std::size_t len = 8 + data.size();
  std::string f;
  f += '\x5A';
  f += char(len >> 8);
  f += char(len & 0xFF);
  f += char(id >> 16);
  f += char((id >> 8) & 0xFF);
  f += char(id & 0xFF);
  f += char(flags);
  f += std::string(2, '\0');
  return f + data;
}

constexpr std::uint32_t kBeginPage = 0xD3A8AF, kEndPage = 0xD3A9AF, kText = 0xD3EE9B, kEndText = 0xD3A99B,
                        kImage = 0xD3EEFB, kBeginDocument = 0xD3A8A8;

// cp500 of plain ASCII letters, digits and space.
std::string cp500(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ')
      out += '\x40';
    else if (c >= 'a' && c <= 'i')
      out += char(0x81 + (c - 'a'));
    else if (c >= 'j' && c <= 'r')
      out += char(0x91 + (c - 'j'));
    else if (c >= 's' && c <= 'z')
      out += char(0xA2 + (c - 's'));
    else if (c >= 'A' && c <= 'I')
      out += char(0xC1 + (c - 'A'));
    else if (c >= 'J' && c <= 'R')
      out += char(0xD1 + (c - 'J'));
    else if (c >= 'S' && c <= 'Z')
      out += char(0xE2 + (c - 'S'));
    else if (c >= '0' && c <= '9')
      out += char(0xF0 + (c - '0'));
  }
  return out;
}
// PTOCA control sequences: an escape and an unchained sequence, or a chained one.
std::string trn(const std::string& text, bool chain = false) {
  std::string s = std::string(1, char(2 + text.size())) + (chain ? "\xDB" : "\xDA") + cp500(text);
  return s;
}
std::string esc() { return "\x2B\xD3"; }
std::string amb(std::uint16_t baseline, bool chain = false) {
  return std::string("\x04") + (chain ? "\xD3" : "\xD2") + char(baseline >> 8) + char(baseline & 0xFF);
}
std::string bln(bool chain = false) { return std::string("\x02") + (chain ? "\xD9" : "\xD8"); }

std::string page(const std::string& ptoca) {
  return field(kBeginPage, "") + field(kText, ptoca) + field(kEndText, "") + field(kEndPage, "");
}

ReaderOutcome read(const std::string& b, std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {}) {
  return afp_convert(range, from_bytes("print.afp", InputFormat::afp, b));
}

// Lines of each page's chapter group.
std::vector<std::vector<std::string>> lines(const VellithDocument& d) {
  std::vector<std::vector<std::string>> out;
  for (const auto& n : d.nodes)
    if (auto* g = n.get<node::Group>()) {
      out.emplace_back();
      for (const auto& c : g->children)
        if (auto* p = c.get<node::Placed>())
          if (auto* t = p->inner->get<node::Paragraph>()) out.back().push_back(t->text);
    }
  return out;
}

}  // namespace

TEST(Afp, PagesAndText) {
  // Two baselines of one value: no break; Begin Line then the same value again breaks.
  std::string ptoca = esc() + amb(100, true) + trn("Hello", true) + amb(100, true) + trn(" world") + esc() + bln(true) +
                      trn("x", true) + amb(100) + esc() + trn("Second line");
  std::string doc = field(kBeginDocument, "DOC") + page(ptoca) + field(kImage, "pix") + field(kImage, "pix") +
                    page(esc() + trn("Page two"));
  testing::internal::CaptureStderr();
  auto r = read(doc);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(lines(*r), (std::vector<std::vector<std::string>>{{"Hello world", "x", "Second line"}, {"Page two"}}));
  EXPECT_EQ(err,
            "vellith: skipped 2 AFP image data (IOCA) structured field(s): the AFP backend extracts PTOCA text and "
            "page boundaries but does not render image data (IOCA)\n");
  int breaks = 0;
  std::vector<std::uint64_t> numbers;
  for (const auto& n : r->nodes) {
    breaks += n.get<node::PageBreak>() != nullptr;
    if (auto* p = n.get<node::PageInfo>()) numbers.push_back(p->page_no);
    if (auto* g = n.get<node::Group>()) {
      EXPECT_EQ(g->label, "chapter");
      EXPECT_EQ(g->name, "page-" + std::to_string(numbers.back()));
      for (const auto& c : g->children) {
        const auto* p = c.get<node::Placed>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->page_no, numbers.back());
        EXPECT_EQ(p->charspan_end, p->inner->get<node::Paragraph>()->text.size());
      }
    }
  }
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2}));
}

TEST(Afp, TextAcrossFieldsAndPageRange) {
  // A control sequence split over two Presentation Text Data fields of one object.
  std::string seq = esc() + trn("joined");
  std::string split = field(kBeginPage, "") + field(kText, seq.substr(0, 3)) + field(kText, seq.substr(3)) +
                      field(kText, "") + field(kEndPage, "");
  auto r = read(split);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(lines(*r), (std::vector<std::vector<std::string>>{{"joined"}}));
  // Text outside a page is ignored; four pages, range 2-3.
  std::string four = field(kText, esc() + trn("outside"));
  for (int i = 1; i <= 4; ++i) four += page(esc() + trn("p" + std::to_string(i)));
  auto two = read(four, std::pair{2ull, 3ull});
  ASSERT_TRUE(two);
  EXPECT_EQ(lines(*two), (std::vector<std::vector<std::string>>{{"p2"}, {"p3"}}));
  EXPECT_TRUE(two->nodes.front().get<node::PageInfo>());
  int breaks = 0;
  for (const auto& n : two->nodes) breaks += n.get<node::PageBreak>() != nullptr;
  EXPECT_EQ(breaks, 1);
  // A lone field that is not a page: no nodes; a page without text: an empty group.
  auto lone = read(field(kBeginDocument, "\x01"));
  ASSERT_TRUE(lone);
  EXPECT_TRUE(lone->nodes.empty());
  auto empty = read(field(kBeginPage, "") + field(kEndPage, ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(lines(*empty), (std::vector<std::vector<std::string>>{{}}));
}

TEST(Afp, ControlCharactersAndPadding) {
  // X'25' is a line feed and stays; X'15' (NL) and X'0D' (CR) vanish.
  std::string raw = esc() + "\x07\xDA" + cp500("ab") + "\x25\x15\x0D";
  auto r = read(page(raw));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(lines(*r), (std::vector<std::vector<std::string>>{{"ab"}}));
  // Padding flag with a last byte of 5: the last five bytes are dropped.
  std::string padded = field(kText, esc() + trn("kept") + "\x11\x22\x33\x44\x05", 0x08);
  auto p = read(field(kBeginPage, "") + padded + field(kEndPage, ""));
  ASSERT_TRUE(p) << display(p.error());
  EXPECT_EQ(lines(*p), (std::vector<std::vector<std::string>>{{"kept"}}));
  // Last byte 0: the padding length is the two bytes before it (here 4, itself included).
  auto q =
      read(field(kBeginPage, "") + field(kText, esc() + trn("also") + "\x09" + std::string("\x00\x04\x00", 3), 0x08) +
           field(kEndPage, ""));
  ASSERT_TRUE(q) << display(q.error());
  EXPECT_EQ(lines(*q), (std::vector<std::vector<std::string>>{{"also"}}));
}

TEST(Afp, Refusals) {
  std::string big = field(kBeginDocument, "");
  big[1] = '\x80';
  big[2] = '\x00';
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  std::string truncated = field(kBeginDocument, "") + "\x5A\x00";
  std::string not5a = field(kBeginDocument, "") + "\x41" + std::string(9, '\0');
  std::string short_len = field(kBeginDocument, "") + field(kBeginDocument, "");
  short_len[10] = 0;
  short_len[11] = 7;
  std::string past = field(kBeginDocument, "abc");
  past[2] = 20;
  std::string ext0 = field(kBeginDocument, std::string("\0", 1), 0x80);
  std::string ext_none = field(kBeginDocument, "", 0x80);
  std::string pad_bad = field(kBeginDocument, "ab\x09", 0x08);
  const std::vector<Case> cases = {
      {"plain text", "just a line of text\n",
       "parse error: afp: the input does not start with a valid MO:DCA structured field"},
      {"length 0x8000 passes the entry, fails the splitter", big,
       "parse error: afp: AFP structured field at byte 0 declares invalid length 32768; the maximum is 32767."},
      {"truncated introducer", truncated,
       "parse error: afp: AFP input ends with a truncated structured-field introducer at byte 9."},
      {"not X'5A'", not5a, "parse error: afp: Expected AFP structured-field introducer X'5A' at byte 9, found X'41'."},
      {"length 7", short_len,
       "parse error: afp: AFP structured field at byte 9 declares invalid length 7; the minimum is 8."},
      {"past the end", past, "parse error: afp: AFP structured field at byte 0 declares 20 bytes, but only 11 remain."},
      {"extension length 0", ext0,
       "parse error: afp: AFP structured field at byte 0 has invalid introducer extension length 0."},
      {"extension without its length", ext_none,
       "parse error: afp: AFP structured field at byte 0 flags an introducer extension but does not contain its "
       "length."},
      {"padding longer than the data", pad_bad,
       "parse error: afp: AFP structured field at byte 0 has invalid padding length 9."},
      {"begin page twice", field(kBeginPage, "") + field(kBeginPage, ""),
       "parse error: afp: AFP Begin Page at byte 9 occurs before the preceding page ends."},
      {"end page first", field(kBeginDocument, "") + field(kEndPage, ""),
       "parse error: afp: AFP End Page at byte 9 has no matching Begin Page."},
      {"page never ended", field(kBeginPage, ""), "parse error: afp: AFP page 1 has no matching End Page."},
      {"chained length 1", page(esc() + "\x02\xDB" + "\x01\xDA"),
       "parse error: afp: PTOCA control sequence at byte 4 declares invalid length 1; the minimum is 2."},
      {"transparent data past the object", page(esc() + "\x09\xDA" + "ab"),
       "parse error: afp: PTOCA control sequence at byte 0 declares 9 bytes, but the presentation-text object ends "
       "first."},
      {"header cut", page(esc() + "\x03\xDB" + "xy"),
       "parse error: afp: PTOCA data ends inside a control-sequence header at byte 5."},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = read(c.bytes);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(display(r.error()), c.error) << c.name;
    EXPECT_TRUE(err.empty()) << c.name << ": " << err;
  }
  // Through the front: the afp format reaches this reader.
  auto front = convert_file(Converter{}, file_bytes("x.afp", std::string("hello\n"), InputFormat::afp),
                            default_convert_options());
  ASSERT_FALSE(front);
  EXPECT_EQ(display(front.error()), "parse error: afp: the input does not start with a valid MO:DCA structured field");
}

// A print file fop writes from a hand-written formatting-objects file: two blocks on the first
// page, one after a page break; fop's own text objects, fonts and page setup, not ours.
TEST(AfpCorpus, FopPrintFileGivesItsParagraphsPerPage) {
  if (vellith::test::shell_output("command -v fop 2>/dev/null").empty()) GTEST_SKIP() << "fop is not installed";
  std::string dir = (std::filesystem::temp_directory_path() / "vellith-afp-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  const std::filesystem::path fo = std::filesystem::path(dir) / "print.fo",
                              afp = std::filesystem::path(dir) / "print.afp";
  std::ofstream(fo) << R"(<?xml version="1.0" encoding="UTF-8"?>
<fo:root xmlns:fo="http://www.w3.org/1999/XSL/Format">
  <fo:layout-master-set>
    <fo:simple-page-master master-name="A4" page-height="29.7cm" page-width="21cm" margin="2cm">
      <fo:region-body/>
    </fo:simple-page-master>
  </fo:layout-master-set>
  <fo:page-sequence master-reference="A4">
    <fo:flow flow-name="xsl-region-body">
      <fo:block>First paragraph of the print file</fo:block>
      <fo:block space-before="12pt">Second paragraph with numbers 12345</fo:block>
      <fo:block break-before="page">Text on the second page</fo:block>
    </fo:flow>
  </fo:page-sequence>
</fo:root>
)";
  const bool made = vellith::test::run_program({"sh", "-c", "fop -q -fo \"$0\" -afp \"$1\" > /dev/null 2>&1", fo, afp});
  const std::string bytes = made ? vellith::test::read_file(afp) : std::string();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(made && !bytes.empty()) << "fop could not write the print file";
  auto r = read(bytes);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(lines(*r), (std::vector<std::vector<std::string>>{
                           {"First paragraph of the print file", "Second paragraph with numbers 12345"},
                           {"Text on the second page"}}));
}
