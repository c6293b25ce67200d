// The XBRL entry: titles, text blocks, the key-value item, inline reports and their fallback,
// the item-tree merge, hostile input, and the probe and xmlstarlet on the same files.
#include <gtest/gtest.h>

#include "tests/support/corpus.h"
#include "tests/vellith-packages/zip_writer.h"
#include "tests/vellith-xbrl/support.h"
#include "vellith-core/json.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace {

using namespace vellith;
using namespace vellith::xbrl;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Returns the raw outcome, so tests of failing input can look at the error. The name matters: it
// is the title when no cover fact gives one, and it starts the warning text. The path is what lets
// schema references beside the instance be found; without it the taxonomy stays unread.
ReaderOutcome run(std::string_view bytes, std::optional<fs::path> path = std::nullopt, const char* name = "r.xbrl") {
  ConvertSource s = from_bytes(name, InputFormat::xml_xbrl, bytes);
  s.path = std::move(path);
  return xbrl_convert(s, std::nullopt);
}

// For tests in which the conversion has to succeed. A failure becomes an exception carrying the
// reader's message, which GoogleTest reports as a failed test.
VellithDocument convert(std::string_view bytes, std::optional<fs::path> path = std::nullopt) {
  auto d = run(bytes, std::move(path));
  if (!d) throw std::runtime_error(display(d.error()));
  return std::move(*d);
}

// Reduces the flat nodes to short lines that can be compared as a list. Plain and styled
// paragraphs both become "p", and a key-value region shows only its cell count. Node kinds not
// named here leave no line, so a matching list does not prove that nothing else was produced.
Lines flat(const VellithDocument& d) {
  Lines out;
  for (const auto& n : d.nodes) {
    if (auto* h = n.get<node::Heading>())
      out.push_back("h" + std::to_string(h->level) + " " + h->text);
    else if (auto* p = n.get<node::Paragraph>())
      out.push_back("p " + p->text);
    else if (auto* s = n.get<node::StyledParagraph>())
      out.push_back("p " + s->text);
    else if (auto* k = n.get<node::KeyValueRegion>())
      out.push_back("kv " + std::to_string(k->cells.size()));
    else if (n.get<node::Table>())
      out.push_back("table");
  }
  return out;
}

// The leading space is needed because the text is spliced in among the attributes of the root tag.
// The namespace urn:gaap has to match the targetNamespace of the schemas written below, or their
// elements would not belong to these facts.
const char* kUs = " xmlns:us-gaap=\"urn:gaap\" xmlns:dei=\"urn:dei\"";

// The title joins document type, registrant name and period end. In the second case the missing
// name leaves its slot empty, hence two spaces before the date. In the third, the later
// DocumentType wins although its namespace differs, so 10-K replaces 10-Q, while the blank one
// after it changes nothing.
TEST(XbrlTitle, CoverFacts) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"", "r.xbrl"},
      {"<dei:DocumentType>10-K</dei:DocumentType><dei:DocumentPeriodEndDate>2023-12-31</dei:DocumentPeriodEndDate>",
       "10-K  2023-12-31"},
      {"<dei:DocumentType>10-Q</dei:DocumentType><dei:EntityRegistrantName>Acme_Co</dei:EntityRegistrantName>"
       "<other:DocumentType xmlns:other=\"urn:o\">10-K</other:DocumentType><dei:DocumentType> </dei:DocumentType>",
       "10-K Acme_Co"},
  };
  for (const auto& c : cases) {
    auto d = convert(xtest::instance(c.body, kUs));
    ASSERT_FALSE(d.nodes.empty());
    auto* h = d.nodes[0].get<node::Heading>();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->level, 1);
    std::string escaped = c.want;
    // The flat heading carries Markdown escapes and the tree title the raw text, so the underscore
    // differs between the two checks.
    if (escaped == "10-K Acme_Co") escaped = "10-K Acme\\_Co";
    EXPECT_EQ(h->text, escaped);
    ASSERT_TRUE(d.tree);
    // The title is the first root of the tree, as it is the first flat node.
    auto* t = std::get_if<item::Text>(&d.tree->nodes[d.tree->roots[0]].item);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->label, "title");
    EXPECT_EQ(t->text, c.want);
  }
  // No fact and no taxonomy: the title alone, no key-value item.
  auto empty = convert(xtest::instance("", kUs));
  EXPECT_EQ(flat(empty), Lines{"h1 r.xbrl"});
  // A key-value item would show up as a second root.
  EXPECT_EQ(empty.tree->roots.size(), 1u);
}

// A declared type decides first: PolicyNote is a block by type alone, while TypedTextBlock is not
// one in spite of its name, and Typed is not one in spite of its markup. Undeclared facts are
// judged by the TextBlock ending of the name, then by markup in the value. Words has neither and
// yields nothing.
TEST(XbrlTextBlocks, WhichFactsAreHtml) {
  fs::path d = xtest::scratch("blocks");
  // The schema lies beside r.xbrl because the instance refers to it by the relative name t.xsd.
  xtest::write(d / "t.xsd",
               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:gaap\" "
               "xmlns:us-gaap=\"urn:gaap\"><xs:element name=\"PolicyNote\" type=\"nonnum:textBlockItemType\"/>"
               "<xs:element name=\"Typed\" type=\"xbrli:stringItemType\"/>"
               "<xs:element name=\"TypedTextBlock\" type=\"xbrli:stringItemType\"/></xs:schema>");
  std::string body =
      "<link:schemaRef xlink:type=\"simple\" xlink:href=\"t.xsd\"/>"
      "<us-gaap:PolicyNote contextRef=\"c\">&lt;p&gt;Policy\n     text&lt;/p&gt;</us-gaap:PolicyNote>"
      "<us-gaap:Typed contextRef=\"c\">&lt;p&gt;not html&lt;/p&gt;</us-gaap:Typed>"
      "<us-gaap:TypedTextBlock contextRef=\"c\">&lt;p&gt;still not&lt;/p&gt;</us-gaap:TypedTextBlock>"
      "<us-gaap:UnknownTextBlock contextRef=\"c\">plain words</us-gaap:UnknownTextBlock>"
      "<us-gaap:Unknown contextRef=\"c\">&lt;p&gt;Escaped&lt;/p&gt;</us-gaap:Unknown>"
      "<us-gaap:Words contextRef=\"c\">no markup</us-gaap:Words>";
  xtest::write(d / "r.xbrl", xtest::instance(body, kUs));
  auto doc = convert(xtest::instance(body, kUs), d / "r.xbrl");
  // The line break and indent inside the first note collapse to one space. There is no "kv" line,
  // since none of these facts has a unit and such facts get no cells.
  EXPECT_EQ(flat(doc), (Lines{"h1 r.xbrl", "p Policy text", "p plain words", "p Escaped"}));
  // Without a path no taxonomy is read: the typed facts are judged by name and value alone.
  auto bare = convert(xtest::instance(body, kUs));
  EXPECT_EQ(flat(bare),
            (Lines{"h1 r.xbrl", "p Policy text", "p not html", "p still not", "p plain words", "p Escaped"}));
}

// Has one cover fact, two numeric facts with different units, and two text blocks whose table
// cells hold lists. Those lists make rich cells in two separate tables, which the merge has to
// renumber apart.
std::string graph_instance() {
  return xtest::instance(
      "<xbrli:context id=\"c\"><xbrli:entity/><xbrli:period><xbrli:startDate>2023-01-01</xbrli:startDate>"
      "<xbrli:endDate>2023-12-31</xbrli:endDate></xbrli:period></xbrli:context>"
      "<xbrli:unit id=\"usd\"><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unit>"
      "<xbrli:unit id=\"sh\"><xbrli:measure>xbrli:shares</xbrli:measure></xbrli:unit>"
      "<dei:DocumentType contextRef=\"c\">10-K</dei:DocumentType>"
      "<us-gaap:Revenues contextRef=\"c\" unitRef=\"usd\" decimals=\"-6\">1000</us-gaap:Revenues>"
      "<us-gaap:Shares contextRef=\"c\" unitRef=\"sh\" decimals=\"0\">42</us-gaap:Shares>"
      "<us-gaap:NoteTextBlock contextRef=\"c\">&lt;p&gt;A &lt;b&gt;note&lt;/b&gt;&lt;/p&gt;"
      "&lt;table&gt;&lt;tr&gt;&lt;td&gt;&lt;ul&gt;&lt;li&gt;x&lt;/li&gt;&lt;li&gt;y&lt;/li&gt;&lt;/ul&gt;"
      "&lt;/td&gt;&lt;td&gt;2&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;</us-gaap:NoteTextBlock>"
      "<us-gaap:OtherTextBlock contextRef=\"c\">&lt;table&gt;&lt;tr&gt;&lt;td&gt;&lt;ul&gt;&lt;li&gt;z&lt;/li&gt;"
      "&lt;/ul&gt;&lt;p&gt;w&lt;/p&gt;&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;</us-gaap:OtherTextBlock>",
      kUs);
}

TEST(XbrlDocument, GraphAndTreeOrder) {
  auto d = convert(graph_instance());
  Lines f = flat(d);
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f.front(), "h1 10-K");
  // Each of the two numeric facts takes five cells (key, value, period, unit, decimals), and each
  // of their two concepts takes one key: 2 * 5 + 2 = 12. The cover fact and the text blocks have
  // no unit and add none.
  EXPECT_EQ(f.back(), "kv 12");
  ASSERT_TRUE(d.tree);
  const auto& tree = *d.tree;
  auto* kv = std::get_if<item::KeyValue>(&tree.nodes[tree.roots.back()].item);
  ASSERT_TRUE(kv);
  // The unit is the fourth cell of a fact, so Revenues has it at 3 and Shares, whose cells start
  // at 5, at 8.
  EXPECT_EQ(kv->cells[3].text, "currency: USD");
  EXPECT_EQ(kv->cells[8].text, "unit: shares");
  // Every rich cell of the joined tree refers to a group inside its own table.
  size_t rich = 0;
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i)
    if (auto* t = std::get_if<item::Table>(&tree.nodes[i].item))
      for (const auto& r : t->rich_cells) {
        ++rich;
        // Has to stop the test on failure, because the next lines use the reference as an index.
        ASSERT_LT(r.node, tree.nodes.size());
        EXPECT_TRUE(std::holds_alternative<item::Group>(tree.nodes[r.node].item));
        // A reference shifted by the wrong amount could still land on a group, but on one of
        // another table. Only the parent check tells these apart.
        EXPECT_EQ(tree.nodes[r.node].parent, i);
      }
  // Without this count the loop would also pass on a tree with no rich cells.
  EXPECT_GT(rich, 0u);
  std::string json = document_to_json(d);
  EXPECT_NE(json.find("\"key_value_items\""), std::string::npos);
  EXPECT_NE(json.find("key_value_region"), std::string::npos);
}

// Block trees built by hand: the second block's table holds two groups whose ordinals move by one
// in the joined tree; each reference must stay on its own group, and the flat copy unchanged.
TEST(XbrlMerge, ReferencesStayOnTheirGroups) {
  // This block holds nothing but a group. It is there to move every index of the second block when
  // the two are joined.
  ItemTree first;
  add_tree_node(first, std::nullopt, ContentLayer::Body, item::Group{"list", "list"});
  ItemTree second;
  item::Table table;
  table.table.rows = {{"a", "b"}};
  NodeIndex t = add_tree_node(second, std::nullopt, ContentLayer::Body, std::move(table));
  NodeIndex ga = add_tree_node(second, t, ContentLayer::Body, item::Group{"rich_cell", "a"});
  NodeIndex gb = add_tree_node(second, t, ContentLayer::Body, item::Group{"rich_cell", "b"});
  // The references can be set only now, as they need the indices of groups added after the table.
  // The table was moved into the tree, so it is reached through its node.
  std::get<item::Table>(second.nodes[t].item).rich_cells = {{0, 0, ga}, {0, 1, gb}};
  // The flat list carries its own copy of the same table, which the merge receives along with the
  // trees.
  std::vector<DocNode> flat_nodes;
  TableRecord rec;
  rec.rows = {{"a", "b"}};
  flat_nodes.push_back(node::Table{rec});
  std::vector<ItemTree> blocks;
  blocks.push_back(std::move(first));
  blocks.push_back(std::move(second));
  ItemTree joined = merge_text_blocks("T", std::move(blocks), nullptr, flat_nodes);
  // One title, one list group, one table and two cell groups.
  ASSERT_EQ(joined.nodes.size(), 5u);
  // The title is node 0 and the list group node 1, so the table, node 0 in its own tree, is now
  // node 2.
  const auto& refs = std::get<item::Table>(joined.nodes[2].item).rich_cells;
  ASSERT_EQ(refs.size(), 2u);
  // The reference was 1 in its own tree and has to become 3. Left at 1 it would name the "list"
  // group of the first block.
  EXPECT_EQ(std::get<item::Group>(joined.nodes[refs[0].node].item).name, "a");
  EXPECT_EQ(std::get<item::Group>(joined.nodes[refs[1].node].item).name, "b");
  EXPECT_EQ(flat_nodes[0].get<node::Table>()->table.rows, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  // The positions list the nodes that are groups, in order: the list at 1, then a at 3 and b at 4.
  // Cell a has thus gone from group 0 of its block to group 1 of the whole.
  EXPECT_EQ(group_node_positions(joined), (std::vector<NodeIndex>{1, 3, 4}));
}

// A text block nested past the HTML reader's limit has no tree of its own; the report keeps its
// tree, with that block as one text item.
TEST(XbrlMerge, TreelessBlockKeepsTheReportTree) {
  // The markup is escaped because it travels as the text of an XML element; the XML nesting itself
  // stays shallow.
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "&lt;div&gt;";
  deep += "deep words";
  // The HTML reader alone reads this block without a tree.
  std::string html;
  for (int i = 0; i < 2100; ++i) html += "<div>";
  EmptyImageResolver none;
  // Checks the premise of the test with the same nesting. If the reader's limit ever rises above
  // 2100 levels, this line fails, instead of the test passing without reaching the case it is for.
  ASSERT_FALSE(html_convert("text_block", html + "deep words", none, HtmlSwitches{false, true}).tree);
  auto d =
      convert(xtest::instance("<us-gaap:ATextBlock>&lt;p&gt;first&lt;/p&gt;</us-gaap:ATextBlock>"
                              "<us-gaap:BTextBlock>" +
                                  deep + "</us-gaap:BTextBlock>",
                              kUs));
  ASSERT_TRUE(d.tree);
  bool found = false;
  // Looks through every text item for a substring, so the test does not depend on where the
  // block's item stands in the tree.
  for (const auto& n : d.tree->nodes)
    if (auto* t = std::get_if<item::Text>(&n.item)) found = found || t->text.find("deep words") != std::string::npos;
  EXPECT_TRUE(found);
}

// Context and unit sit in a hidden header, and the body has one fact. The tests of malformed input
// search this page for "<p>Revenue" and replace the tag, so that text must stay; without it the
// replace call would throw.
const char* kInlinePage =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\" "
    "xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" xmlns:us-gaap=\"urn:gaap\" "
    "xmlns:iso4217=\"http://www.xbrl.org/2003/iso4217\"><head><title>Report</title></head><body>"
    "<div style=\"display:none\"><ix:header><ix:resources><xbrli:context id=\"c\"><xbrli:period>"
    "<xbrli:instant>2024-03-31</xbrli:instant></xbrli:period></xbrli:context><xbrli:unit id=\"u\">"
    "<xbrli:measure>iso4217:EUR</xbrli:measure></xbrli:unit></ix:resources></ix:header></div>"
    "<h1>Annual report</h1><p>Revenue was <ix:nonFraction name=\"us-gaap:Revenues\" contextRef=\"c\" unitRef=\"u\" "
    "decimals=\"-3\" scale=\"3\" format=\"ixt:num-dot-decimal\">1,250</ix:nonFraction> thousand.</p></body></html>";

TEST(XbrlInline, WellFormedReport) {
  testing::internal::CaptureStderr();
  auto d = convert(kInlinePage);
  std::string err = testing::internal::GetCapturedStderr();
  // The HTML fallback would also deliver the heading, so the absence of a warning is what shows
  // that the page was read as XBRL.
  EXPECT_EQ(err.find("warning"), std::string::npos);
  ASSERT_FALSE(d.nodes.empty());
  auto* kv = d.nodes.back().get<node::KeyValueRegion>();
  ASSERT_TRUE(kv);
  // The format drops the comma, giving 1250, and scale 3 appends three zeros. Cell 0 is the fact's
  // key, so value, period and currency follow at 1 to 3.
  EXPECT_EQ(kv->cells[1].text, "value: 1250000");
  EXPECT_EQ(kv->cells[2].text, "period: 2024-03-31");
  EXPECT_EQ(kv->cells[3].text, "currency: EUR");
  ASSERT_TRUE(d.tree);
  EXPECT_TRUE(std::holds_alternative<item::KeyValue>(d.tree->nodes[d.tree->roots.back()].item));
  std::string json = document_to_json(d);
  EXPECT_NE(json.find("Annual report"), std::string::npos);
}

TEST(XbrlInline, MalformedReportFallsBackToHtml) {
  std::string broken = kInlinePage;
  // Three characters, the p tag, give way to a p tag and an unclosed br. HTML allows that, while
  // XML parsing fails on it.
  broken.replace(broken.find("<p>Revenue"), 3, "<p><br>");
  testing::internal::CaptureStderr();
  auto d = convert(broken);
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 is a test for the start of the text. What follows the
  // colon is the parser's reason, which is left open here.
  EXPECT_EQ(err.rfind("warning: r.xbrl: the iXBRL report is converted as HTML, without its XBRL facts: ", 0), 0u)
      << err;
  // One line break means one warning, with its reason on the same line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  for (const auto& n : d.nodes) EXPECT_FALSE(n.get<node::KeyValueRegion>());
  EXPECT_NE(document_to_json(d).find("Annual report"), std::string::npos);

  // The same error in a plain instance fails the conversion.
  auto plain = run(xtest::instance("<us-gaap:A><br></us-gaap:A>", kUs));
  // Only inline reports have HTML to fall back on, so here the error reaches the caller.
  ASSERT_FALSE(plain);
  EXPECT_NE(display(plain.error()).find("xbrl"), std::string::npos);
}

TEST(XbrlHostile, EntitiesNeverExpand) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a0 \"lol\">";
  // Each entity refers three times to the one before it, so a9 would grow to 3^9 = 19683 copies of
  // "lol", about 59 KB. That is small enough to expand without trouble, so the failure expected
  // below cannot come from running out of memory.
  for (int i = 1; i < 10; ++i)
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + std::string("&a") + std::to_string(i - 1) + ";&a" +
            std::to_string(i - 1) + ";&a" + std::to_string(i - 1) + ";\">";
  bomb += "]>" + xtest::instance("<us-gaap:A>&a9;</us-gaap:A>", kUs);
  EXPECT_FALSE(run(bomb));
  std::string external = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                         xtest::instance("<us-gaap:ATextBlock>&e;</us-gaap:ATextBlock>", kUs);
  auto r = run(external);
  // Refusing the document and converting it without the entity are both accepted. In either case
  // the text of the named file must not appear, neither in the output nor quoted in the error
  // message; "root:" is how that file usually begins.
  if (r)
    EXPECT_EQ(document_to_json(*r).find("root:"), std::string::npos);
  else
    EXPECT_EQ(display(r.error()).find("root:"), std::string::npos);
}

// The probe on files: a folder taxonomy beside the instance, and a package made by `zip` with a
// META-INF/catalog.xml; fact texts agree with xmlstarlet's reading of the same elements.
TEST(XbrlProbe, FolderTaxonomyPackageAndXmlstarlet) {
  using vellith::test::shell_output;
  // The shell prints nothing for a command it cannot find, so an empty answer means the tool is
  // missing.
  if (shell_output("command -v zip").empty() || shell_output("command -v xmlstarlet").empty())
    GTEST_SKIP() << "zip or xmlstarlet is not installed";
  fs::path d = xtest::scratch("probe");
  // The schema tag is left open on purpose: each schema adds its own target namespace and closes
  // it.
  const std::string xs =
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:link=\"http://www.xbrl.org/2003/linkbase\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";
  // The import names an absolute address, which only the catalog in the package maps to a file.
  xtest::write(d / "local.xsd",
               xs + "targetNamespace=\"urn:gaap\" xmlns:us-gaap=\"urn:gaap\">"
                    "<xs:import schemaLocation=\"http://taxonomy.example/base/base.xsd\"/>"
                    "<xs:element name=\"Revenues\" id=\"rev\" type=\"xbrli:monetaryItemType\"/>"
                    "<xs:element name=\"Cost\" id=\"cost\" type=\"xbrli:monetaryItemType\"/></xs:schema>");
  fs::path pkg = d / "pkg";
  // The rewrite prefix is relative to META-INF, so base.xsd under the mapped address leads to
  // base/files/base.xsd.
  xtest::write(pkg / "base/META-INF/catalog.xml",
               "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\"><rewriteURI "
               "uriStartString=\"http://taxonomy.example/base/\" rewritePrefix=\"../files/\"/></catalog>");
  xtest::write(pkg / "base/files/base.xsd",
               xs + "targetNamespace=\"urn:gaap\" xmlns:us-gaap=\"urn:gaap\"><xs:annotation><xs:appinfo>"
                    "<link:linkbaseRef xlink:href=\"calc.xml\"/></xs:appinfo></xs:annotation></xs:schema>");
  // The fragments do not match the ids in local.xsd, which are rev and cost, and the path of the
  // first locator leads to a file that the test never writes. The arc must connect Revenues and
  // Cost all the same.
  xtest::write(
      pkg / "base/files/calc.xml",
      "<link:linkbase xmlns:link=\"http://www.xbrl.org/2003/linkbase\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
      "<link:calculationLink xlink:role=\"r\"><link:loc xlink:href=\"http://taxonomy.example/base/../../"
      "nowhere.xsd#us-gaap_Revenues\" xlink:label=\"r\"/><link:loc xlink:href=\"#us-gaap_Cost\" "
      "xlink:label=\"c\"/><link:calculationArc xlink:arcrole=\"http://www.xbrl.org/2003/arcrole/summation-item\" "
      "xlink:from=\"r\" xlink:to=\"c\" weight=\"-1\"/></link:calculationLink></link:linkbase>");
  ASSERT_EQ(std::system(("cd '" + pkg.string() + "' && zip -qr ../package.zip base").c_str()), 0);
  // With the folder gone, only the zip archive can supply the base schema and its linkbase.
  fs::remove_all(pkg);
  const fs::path file = d / "report.xml";
  xtest::write(file, xtest::instance(
                         "<link:schemaRef xlink:type=\"simple\" xlink:href=\"local.xsd\"/>"
                         "<xbrli:context id=\"c\"><xbrli:period><xbrli:instant>2024-12-31</xbrli:instant>"
                         "</xbrli:period></xbrli:context>"
                         "<xbrli:unit id=\"u\"><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unit>"
                         "<us-gaap:Revenues contextRef=\"c\" unitRef=\"u\" decimals=\"0\">\n  5000\n</us-gaap:Revenues>"
                         "<us-gaap:Cost contextRef=\"c\" unitRef=\"u\" decimals=\"0\">1200</us-gaap:Cost>",
                         kUs));
  const std::string probe = std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe";
  // Runs the probe and returns the JSON it wrote. The output is named after the input's file name
  // alone, so both files called report.xml share one output path. An output that was never written
  // reads as an empty string, and checks for expected text then fail.
  auto probe_json = [&](const fs::path& in, const char* format, const std::string& extra = "") {
    const fs::path out = d / (in.filename().string() + ".json");
    shell_output("'" + probe + "' convert '" + in.string() + "' --format " + format + extra + " --json '" +
                 out.string() + "' 2>&1");
    std::ifstream f(out);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  std::string json = probe_json(file, "xml");
  for (const char* name : {"Revenues", "Cost"}) {
    // Matching by local name saves declaring namespaces to xmlstarlet, and normalize-space strips
    // the line breaks around 5000, as the reader does.
    std::string v = shell_output("xmlstarlet sel -t -v \"normalize-space(//*[local-name()='" + std::string(name) +
                                 "'])\" '" + file.string() + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    // With an empty answer the search below would look for a value without text.
    ASSERT_FALSE(v.empty());
    EXPECT_NE(json.find("\"value: " + v + "\""), std::string::npos) << name << "\n" << json.substr(0, 2000);
  }
  // The weight appears only if the whole chain holds: report, local.xsd, catalog, base.xsd,
  // calc.xml.
  EXPECT_NE(json.find("\"weight: -1.0\""), std::string::npos) << json.substr(0, 3000);
  EXPECT_NE(json.find("\"currency: USD\""), std::string::npos);
  EXPECT_NE(json.find("\"period: 2024-12-31\""), std::string::npos);

  // The taxonomy folder can be named apart from the instance's own (`xbrl_path`).
  const fs::path elsewhere = xtest::scratch("probe-elsewhere") / "report.xml";
  fs::copy_file(file, elsewhere);
  // Only the report was copied, so no schema lies beside it and the weight is gone. Naming the
  // first folder as the option brings it back.
  EXPECT_EQ(probe_json(elsewhere, "xml").find("\"weight: -1.0\""), std::string::npos);
  EXPECT_NE(probe_json(elsewhere, "xml", " --opt xbrl_path='" + d.string() + "'").find("\"weight: -1.0\""),
            std::string::npos);

  // An inline report given as HTML goes to this reader.
  const fs::path page = d / "page.html";
  xtest::write(page, kInlinePage);
  std::string html_json = probe_json(page, "html");
  EXPECT_NE(html_json.find("\"value: 1250000\""), std::string::npos) << html_json.substr(0, 2000);

  // A report that is not well-formed XML: the warning, then the page as HTML.
  std::string broken = kInlinePage;
  broken.replace(broken.find("<p>Revenue"), 3, "<p><br>");
  const fs::path bad = d / "broken.html";
  xtest::write(bad, broken);
  // Called directly because probe_json drops what the probe prints, and the warning is the point
  // here; standard error is merged into the captured output.
  std::string said = shell_output("'" + probe + "' convert '" + bad.string() + "' --format html --json '" +
                                  (d / "broken.json").string() + "' 2>&1");
  EXPECT_NE(said.find("warning: broken.html: the iXBRL report is converted as HTML, without its XBRL facts: "),
            std::string::npos)
      << said;
  std::ifstream bj(d / "broken.json");
  std::string broken_json(std::istreambuf_iterator<char>(bj), {});
  EXPECT_NE(broken_json.find("Annual report"), std::string::npos);
  // The fallback keeps the page text but none of the facts.
  EXPECT_EQ(broken_json.find("key_value_region"), std::string::npos);
}

}  // namespace
