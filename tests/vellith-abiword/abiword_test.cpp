// AbiWord input: the plain and gzip forms and their errors, sections, paragraphs with inline
// formatting and links, headings, list numbering, tables from attach properties, embedded images,
// and the property and run helpers, as tables of small documents.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "vellith-core/document.h"
#include "vellith/backend/abiword/abiword.h"
#include "vellith/error.h"
#include "vellith/source.h"

using namespace vellith;

namespace {

ReaderOutcome convert(const std::string& bytes) {
  return abiword_convert(from_bytes("t.abw", InputFormat::abiword, bytes));
}

std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE abiword PUBLIC \"-//ABISOURCE//DTD AWML 1.0 Strict//EN\" "
         "\"http://www.abisource.com/awml.dtd\">\n<abiword xmlns=\"http://www.abisource.com/awml.dtd\">" +
         body + "</abiword>";
}

std::string section(const std::string& body) { return doc("<section>" + body + "</section>"); }

// The nodes as short lines: "H<level> text", "P text", "S text" (formatted), "L<e|b><n><level><+> text",
// "T a|b/c|d", "IMG mime WxH" or "IMG none".
std::vector<std::string> flat(const std::string& bytes) {
  auto d = convert(bytes);
  EXPECT_TRUE(d.has_value()) << (d ? "" : display(d.error()));
  std::vector<std::string> out;
  if (!d) return out;
  for (const auto& n : d->nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back("P " + p->text);
    if (auto* s = n.get<node::StyledParagraph>()) out.push_back("S " + s->text);
    if (auto* l = n.get<node::ListItem>())
      out.push_back(std::string("L") + (l->enumerated ? "e" : "b") + std::to_string(l->number) +
                    std::to_string(l->level) + (l->starts_new_list ? "+" : "") + " " + l->text);
    if (auto* t = n.get<node::Table>()) {
      std::string s = "T ";
      for (std::size_t r = 0; r < t->table.rows.size(); ++r) {
        if (r) s += "/";
        for (std::size_t c = 0; c < t->table.rows[r].size(); ++c) s += (c ? "|" : "") + t->table.rows[r][c];
      }
      out.push_back(s);
    }
    if (auto* p = n.get<node::Picture>())
      out.push_back(p->image ? "IMG " + p->image->mimetype + " " + std::to_string(p->image->width) + "x" +
                                   std::to_string(p->image->height)
                             : "IMG none");
  }
  return out;
}

using Lines = std::vector<std::string>;

struct Case {
  const char* what;
  std::string abw;
  Lines want;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(flat(c.abw), c.want) << c.what;
}

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string error_of(const std::string& bytes) {
  auto d = convert(bytes);
  return d ? std::string("(converted)") : display(d.error());
}

TEST(AbiwordEntry, FormsAndErrors) {
  EXPECT_EQ(flat(gzip(section("<p>Zipped words</p>"))), Lines{"P Zipped words"});
  EXPECT_EQ(flat(section("<p>Plain words</p>")), Lines{"P Plain words"});
  EXPECT_EQ(error_of("<doc/>"), "parse error: abw: not an AbiWord document (no <abiword> root)");
  EXPECT_EQ(error_of("<document><section/></document>"),
            "parse error: abw: not an AbiWord document (no <abiword> root)");
  EXPECT_TRUE(error_of(gzip("<abiword><section><p>\xFF\xFE</p></section></abiword>")).find("abw: gzip") !=
              std::string::npos);
  EXPECT_TRUE(error_of(std::string("\x1F\x8B\x08\x00garbage", 11)).find("abw: gzip") != std::string::npos);
  EXPECT_TRUE(error_of("<abiword><section><p>open</section></abiword>").find("abw") != std::string::npos);
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<x>";
  for (int i = 0; i < 2000; ++i) deep += "</x>";
  EXPECT_TRUE(error_of(section(deep)).starts_with("parse error: abw: XML nested deeper than"))
      << error_of(section(deep));
}

TEST(AbiwordEntry, GzipOutputIsCappedAtThePartLimit) {
  // A small stream that inflates past the cap stops at the cap with the limit's message.
  std::string big = doc("<section><p>" + std::string(300000, 'a') + "</p></section>");
  ASSERT_EQ(setenv("VELLITH_MAX_PART_BYTES", "100000", 1), 0);
  std::string message = error_of(gzip(big));
  unsetenv("VELLITH_MAX_PART_BYTES");
  EXPECT_TRUE(message.find("abw: gzip") != std::string::npos) << message;
  EXPECT_TRUE(message.find("VELLITH_MAX_PART_BYTES") != std::string::npos) << message;
  EXPECT_EQ(flat(gzip(big)).size(), 1u);
}

// A gzip stream of about 2 MB that inflates to 2 GiB of spaces inside a paragraph. Each 1 MiB
// of spaces is compressed after a full flush, which starts the compressor afresh, so one
// compressed block stands for every chunk and the stream is made without compressing 2 GiB.
std::string gzip_bomb() {
  const std::string head = "<abiword><section><p>", tail = "</p></section></abiword>";
  const std::string chunk(1 << 20, ' ');
  constexpr int kChunks = 2048;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> buffer(1 << 16);
  auto compress = [&](const std::string& in, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  out += compress(head, Z_FULL_FLUSH);
  const std::string block = compress(chunk, Z_FULL_FLUSH);
  for (int i = 0; i < kChunks; ++i) out += block;
  out += compress(tail, Z_FINISH);
  deflateEnd(&z);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  const uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  for (int i = 0; i < kChunks; ++i) crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk.size()));
  crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())),
                      static_cast<z_off_t>(tail.size()));
  const std::uint64_t total = head.size() + std::uint64_t{kChunks} * chunk.size() + tail.size();
  for (std::uint64_t v : {std::uint64_t{crc}, total})
    for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
  return out;
}

TEST(AbiwordHostile, GzipBombStopsAtThePartLimit) {
  std::string bomb = gzip_bomb();
  ASSERT_LT(bomb.size(), 8u << 20);
  ASSERT_EQ(setenv("VELLITH_MAX_PART_BYTES", "67108864", 1), 0);
  std::string message = error_of(bomb);
  unsetenv("VELLITH_MAX_PART_BYTES");
  EXPECT_TRUE(message.find("abw: gzip") != std::string::npos) << message;
  EXPECT_TRUE(message.find("VELLITH_MAX_PART_BYTES") != std::string::npos) << message;
}

TEST(AbiwordSections, HeadersAndFootersAreLeftOut) {
  run_cases({
      {"header section", doc("<section type=\"header\"><p>H</p></section><section><p>Body</p></section>"), {"P Body"}},
      {"longer footer type",
       doc("<section type=\"footer-first\"><p>F</p></section><section><p>B</p></section>"),
       {"P B"}},
      {"a head section is read", doc("<section type=\"head\"><p>Read</p></section>"), {"P Read"}},
      {"other containers are walked", section("<frame><p>In a frame</p></frame>"), {"P In a frame"}},
  });
}

TEST(AbiwordParagraphs, RunsHeadingsAndLinks) {
  run_cases({
      {"bold and italic runs",
       section("<p>a <c props=\"font-weight:bold\">b</c> <c props=\"font-style:italic\">i</c></p>"),
       {"S a **b** *i*"}},
      {"bold italic struck",
       section("<p><c props=\"font-weight:bold; font-style:italic; text-decoration:line-through\">x</c></p>"),
       {"S ~~***x***~~"}},
      {"a space after the colon is not bold", section("<p><c props=\"font-weight: bold\">x</c></p>"), {"P x"}},
      {"underline and scripts do not show in the text",
       section("<p>H<c props=\"text-position:subscript\">2</c>O<c props=\"text-decoration:underline\">u</c></p>"),
       {"S H2Ou"}},
      {"escapes", section("<p>a_b &lt;c&gt;</p>"), {"P a\\_b &lt;c&gt;"}},
      {"line break", section("<p>one<br/>two</p>"), {"S one\ntwo"}},
      {"link",
       section("<p>See <a xlink:href=\"http://a.example/x\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
               "<c props=\"font-weight:bold\">here</c></a>.</p>"),
       {"S See [**here**](http://a.example/x)."}},
      {"bookmark link is its text", section("<p><a href=\"#top\">Up</a></p>"), {"P Up"}},
      {"title", section("<p style=\"Title\">Doc</p>"), {"H1 Doc"}},
      {"heading 3", section("<p style=\"Heading 3\">Three</p>"), {"H4 Three"}},
      {"heading 9 stops at level 5", section("<p style=\"Heading 9\">Nine</p>"), {"H6 Nine"}},
      {"heading with a sign", section("<p style=\"heading +2\">Two</p>"), {"H3 Two"}},
      {"heading without a number",
       section("<p style=\"Heading \">No</p><p style=\"Heading x\">No</p>"),
       {"P No", "P No"}},
      {"empty paragraph gives nothing", section("<p>  </p><p><c props=\"font-weight:bold\"> </c></p>"), {}},
      {"markers go around the words, spaces outside",
       section("<p>a<c props=\"font-weight:bold\"> b </c>c</p>"),
       {"S a **b** c"}},
      {"a relative link is its text", section("<p><a href=\"other.abw\">there</a></p>"), {"P there"}},
      {"a script link is its text", section("<p><a href=\"javascript:alert(1)\">x</a></p>"), {"P x"}},
      {"a local file link is its text", section("<p><a href=\"FILE:///etc/passwd\">x</a></p>"), {"P x"}},
      {"a mail link", section("<p><a href=\"mailto:a@b.example\">mail</a></p>"), {"P [mail](mailto:a@b.example)"}},
      {"footnote text is read in place", section("<p>Body<foot><p>note</p></foot></p>"), {"S Bodynote"}},
      {"fields other than list labels are read in place",
       section("<p>Page <field type=\"page_number\">3</field></p>"),
       {"S Page 3"}},
  });
}

std::string item(const std::string& id, const std::string& style, const std::string& text,
                 const std::string& level = "1") {
  return "<p style=\"" + style + "\" listid=\"" + id + "\" level=\"" + level +
         "\"><c><field type=\"list_label\"/></c><c>\t</c>" + text + "</p>";
}

TEST(AbiwordLists, NumbersAndContinuity) {
  run_cases({
      {"numbered items, a plain paragraph between",
       section(item("1", "Numbered List", "one") + item("1", "Numbered List", "two") + "<p>plain</p>" +
               item("1", "Numbered List", "three")),
       {"Le11+ one", "Le21 two", "P plain", "Le31+ three"}},
      {"bullets are not enumerated and leave the counters",
       section(item("2", "Bullet List", "dot") + item("1", "Numbered List", "n")),
       {"Lb01+ dot", "Le11+ n"}},
      {"tabs after the label are dropped",
       section("<p listid=\"3\" style=\"Numbered List\"><field type=\"list_label\"/>\t\tword</p>"),
       {"Le10+ word"}},
      {"a list id without a label is a paragraph", section("<p listid=\"4\">text</p>"), {"P text"}},
      {"a table ends the list",
       section(
           item("5", "Numbered List", "a") +
           "<table><cell props=\"left-attach:0; right-attach:1; top-attach:0; bot-attach:1\"><p>c</p></cell></table>" +
           item("5", "Numbered List", "b")),
       {"Le11+ a", "T c", "Le21+ b"}},
      {"sections keep the counters",
       doc("<section>" + item("6", "Numbered List", "x") + "</section><section>" + item("6", "Numbered List", "y") +
           "</section>"),
       {"Le11+ x", "Le21 y"}},
  });
}

std::string cell(int l, int r, int t, int b, const std::string& body) {
  return "<cell props=\"left-attach:" + std::to_string(l) + "; right-attach:" + std::to_string(r) +
         "; top-attach:" + std::to_string(t) + "; bot-attach:" + std::to_string(b) + "\">" + body + "</cell>";
}

TEST(AbiwordTables, GridFromAttachProperties) {
  run_cases({
      {"spanning first row",
       section("<table>" + cell(0, 2, 0, 1, "<p>wide</p>") + cell(0, 1, 1, 2, "<p>low</p>") + "</table>"),
       {"T wide|wide/low|"}},
      {"cell paragraphs joined, empty ones skipped",
       section("<table>" + cell(0, 1, 0, 1, "<p></p><p>a</p><p>b</p>") + "</table>"),
       {"T a b"}},
      {"a missing attach drops the table",
       section("<table>" + cell(0, 1, 0, 1, "<p>a</p>") +
               "<cell props=\"left-attach:1; right-attach:2; top-attach:0\"><p>b</p></cell></table><p>after</p>"),
       {"P after"}},
      {"no cells", section("<table></table>"), {}},
      {"an image in a cell is no picture",
       section("<table>" + cell(0, 1, 0, 1, "<p><image dataid=\"x\"/>t</p>") + "</table>"),
       {"T t"}},
  });
  EXPECT_EQ(abiword::prop_number("left-attach: 3 ; right-attach:x; right-attach:+4", "right-attach"), 4u);
  EXPECT_EQ(abiword::prop_number("a:1", "b"), std::nullopt);
  EXPECT_EQ(abiword::prop_number("a:-1", "a"), std::nullopt);
  EXPECT_EQ(abiword::prop_number("a:99999999999999999999", "a"), std::nullopt);
}

TEST(AbiwordTables, HugeAttachValuesDoNotAllocateTheirGrid) {
  auto d = convert(section("<table>" + cell(0, 100000000, 0, 100000000, "<p>x</p>") + "</table><p>after</p>"));
  ASSERT_TRUE(d) << display(d.error());
  ASSERT_EQ(d->nodes.size(), 1u);
  EXPECT_TRUE(d->nodes[0].get<node::Paragraph>());
}

TEST(AbiwordImages, DataItemsBecomePictures) {
  const std::string png =
      base::base64_encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x07\0\0\0\x05\x08\x06\0\0\0\0\0\0\0", 33));
  auto with_data = [&](const std::string& body, const std::string& attrs) {
    return doc("<section>" + body + "</section><data><d name=\"pic\" " + attrs + ">\n" + png.substr(0, 10) + "\n " +
               png.substr(10) + "</d></data>");
  };
  run_cases({
      {"image before its paragraph",
       with_data("<p>x<image dataid=\"pic\"/>y</p>", "mime-type=\"image/png\" base64=\"yes\""),
       {"IMG image/png 7x5", "S xy"}},
      {"image alone",
       with_data("<p><image dataid=\"pic\"/></p>", "mime-type=\"image/png\" base64=\"yes\""),
       {"IMG image/png 7x5"}},
      {"unknown data id",
       with_data("<p><image dataid=\"nope\"/>t</p>", "mime-type=\"image/png\" base64=\"yes\""),
       {"IMG none", "P t"}},
      {"not base64",
       with_data("<p><image dataid=\"pic\"/></p>", "mime-type=\"image/png\" base64=\"no\""),
       {"IMG none"}},
      {"not an image",
       with_data("<p><image dataid=\"pic\"/></p>", "mime-type=\"text/plain\" base64=\"yes\""),
       {"IMG none"}},
      {"an image outside a paragraph",
       with_data("<image dataid=\"pic\"/><p>t</p>", "mime-type=\"image/png\" base64=\"yes\""),
       {"P t"}},
  });
}

TEST(AbiwordRuns, RenderingAndCellCursor) {
  std::vector<abiword::Run> runs(3);
  runs[0].text = " a_";
  runs[1].text = "b";
  runs[1].bold = runs[1].italic = true;
  runs[2].text = "c ";
  runs[2].link = "file:///etc/passwd";
  EXPECT_EQ(abiword::render_runs(runs), "a\\_***b***c");
  auto tree = detail::parse_xml_document("<cell><p/><p>second</p><x/><p>third</p></cell>");
  ASSERT_TRUE(tree);
  abiword::ParagraphCursor cursor(*tree, 0);
  EXPECT_EQ(cursor.next_paragraph_text(), std::optional<std::string>("second"));
  EXPECT_EQ(cursor.next_paragraph_text(), std::optional<std::string>("third"));
  EXPECT_EQ(cursor.next_paragraph_text(), std::nullopt);
}

}  // namespace
