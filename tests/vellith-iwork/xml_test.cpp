// The XML form: the index member and its limits, namespaced accessors, media and geometry,
// style tables and paragraph runs, tables and cell texts, cell value texts, and the Pages
// reader on whole packages written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;

namespace {

// Each test fragment uses these prefixes without declaring them, because doc_xml puts this string
// on the root element. The accessors compare the full URI, so a typing slip here would make nearly
// every lookup below come back empty.
const char* kNs =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\" "
    "xmlns:sl=\"http://developer.apple.com/namespaces/sl\"";

// The root element is node 0 and the first element of the body is node 1. Several tests lean on
// this numbering: they search from 0, or pass 1 to mean the fragment itself.
std::string doc_xml(const std::string& body) {
  return std::string("<sl:document ") + kNs + ">" + body + "</sl:document>";
}

// A fragment that does not parse is reported with its text and then replaced by an empty document.
// EXPECT is used because ASSERT returns without a value, which a function returning a document
// cannot do.
XmlDocument parse(const std::string& body) {
  auto d = detail::parse_xml_document(doc_xml(body));
  EXPECT_TRUE(d.has_value()) << body;
  return d ? std::move(*d) : XmlDocument{};
}

// The first element with that local name in the sf namespace.
NodeId first(const XmlDocument& d, std::string_view local) { return find_sf_in_subtree(d, 0, local).value_or(0); }

// The archive is built in memory and goes through open_zip_package, so tests read members the same
// way as from a package on disk.
OoxmlPackage package_of(const std::vector<std::pair<std::string, std::string>>& members) {
  auto p = open_zip_package(ptest::make_zip_of(members));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// The brackets make run boundaries visible: runs "a " and "b" give "[a ][b]", while one run "a b"
// gives "[a b]". No runs at all give an empty string.
std::string runs_text(const std::vector<IworkRun>& runs) {
  std::string s;
  for (const auto& r : runs) s += "[" + r.text + "]";
  return s;
}

// ---- access

TEST(IworkXmlAccess, ReadingTheIndexMember) {
  // The length matches the caps set further down. The content is valid UTF-8 but not XML, which is
  // enough because the reader hands back text and does not parse it.
  const std::string big(300, 'a');
  // Both gzip members hold good data and differ only in the case of their suffix. Only the
  // lower-case ".gz" is unpacked. The ".GZ" member is returned as raw bytes, and since a gzip
  // stream starts with 1f 8b, where 8b cannot begin a UTF-8 character, it fails the encoding
  // check.
  auto package = package_of({{"index.xml", "<a/>"},
                             {"index.xml.gz", ptest::gzip_member("<b/>")},
                             {"index.xml.GZ", ptest::gzip_member("<c/>")},
                             {"bad.xml", "\xff\xfe"},
                             {"big.xml", big}});
  EXPECT_EQ(read_iwork_xml_part(package, "index.xml", "Pages").value(), "<a/>");
  EXPECT_EQ(read_iwork_xml_part(package, "index.xml.gz", "Pages").value(), "<b/>");
  struct Case {
    const char* member;
    std::string error;
  };
  // The application name passed by the caller shows up only in the message for a member that could
  // not be read. The encoding message names just the member, so "Keynote" is absent from the first
  // two.
  for (const auto& c : std::vector<Case>{
           {"index.xml.GZ", "parse error: iwork: 'index.xml.GZ' is not UTF-8"},
           {"bad.xml", "parse error: iwork: 'bad.xml' is not UTF-8"},
           {"missing.xml", "parse error: iwork: could not read 'missing.xml' from the Keynote document"}}) {
    auto r = read_iwork_xml_part(package, c.member, "Keynote");
    ASSERT_FALSE(r) << c.member;
    EXPECT_EQ(display(r.error()), c.error);
  }
  // The cap admits a member of exactly its size and refuses one byte more.
  setenv("VELLITH_MAX_PART_BYTES", "300", 1);
  EXPECT_TRUE(read_iwork_xml_part(package, "big.xml", "Pages"));
  // The package was opened before either cap was set, so the limit has to be looked up when a
  // member is read, not when the archive is opened. A member over the cap gets the same message as
  // a missing one.
  setenv("VELLITH_MAX_PART_BYTES", "299", 1);
  auto refused = read_iwork_xml_part(package, "big.xml", "Pages");
  // The variable is cleared before the assertion, since a failing ASSERT leaves the test at once
  // and the 299-byte cap would then stay in force for later tests in this process.
  unsetenv("VELLITH_MAX_PART_BYTES");
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "parse error: iwork: could not read 'big.xml' from the Pages document");
}

TEST(IworkXmlAccess, UnsignedAttributes) {
  struct Case {
    const char* value;
    std::optional<uint64_t> parsed;
  };
  // Outer blanks and one leading plus are accepted, then digits up to 2^64 - 1. One more than that
  // is refused, not wrapped to 0. A minus sign is refused even for "-0", and so are a fraction, a
  // lone plus and a blank between digits.
  for (const auto& c : std::vector<Case>{{" 12 ", 12},
                                         {"+7", 7},
                                         {"0", 0},
                                         {"18446744073709551615", UINT64_MAX},
                                         {"18446744073709551616", std::nullopt},
                                         {"-0", std::nullopt},
                                         {"1.0", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"1 2", std::nullopt}}) {
    auto d = parse(std::string("<sf:grid sf:numcols=\"") + c.value + "\"/>");
    // Comparing whole optionals checks presence and value together, so a rejected value has to
    // come back as nullopt and not as 0.
    EXPECT_EQ(sf_attr_usize(d, first(d, "grid"), "numcols"), c.parsed) << c.value;
  }
  auto d = parse("<sf:grid numcols=\"3\"/>");  // an attribute in no namespace is not sf:numcols
  EXPECT_FALSE(sf_attr_usize(d, first(d, "grid"), "numcols"));
}

TEST(IworkXmlAccess, FloatAttributes) {
  struct Case {
    const char* value;
    std::optional<double> parsed;
  };
  // Decimal and exponent forms are accepted with either side of the point left out, as are the
  // infinity words in these spellings. Hexadecimal, an exponent without digits and a decimal comma
  // are refused, so a plain strtod call would not do: it reads "0x10" as 16 and stops early in
  // "1e" and "1,5".
  for (const auto& c : std::vector<Case>{{" 1e3 ", 1000.0},
                                         {"-0.5", -0.5},
                                         {".5", 0.5},
                                         {"5.", 5.0},
                                         {"+2E-1", 0.2},
                                         {"INF", HUGE_VAL},
                                         {"-Infinity", -HUGE_VAL},
                                         {"0x10", std::nullopt},
                                         {"1e", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"", std::nullopt},
                                         {"1,5", std::nullopt}}) {
    auto d = parse(std::string("<sf:n sf:v=\"") + c.value + "\"/>");
    EXPECT_EQ(sf_attr_f64(d, first(d, "n"), "v"), c.parsed) << c.value;
  }
  // NaN needs a test of its own because it is unequal to itself, so a row in the table above could
  // never pass.
  auto d = parse("<sf:n sf:v=\"NaN\"/>");
  auto v = sf_attr_f64(d, first(d, "n"), "v");
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::isnan(*v));
}

TEST(IworkXmlAccess, NamespacesAreWholeUris) {
  // The second URI begins with the whole of the first, so a prefix comparison would wrongly accept
  // y:image. The third element has no prefix, and as no default namespace is declared it belongs
  // to none.
  auto d = detail::parse_xml_document(
      "<r xmlns:x=\"http://developer.apple.com/namespaces/sf\" xmlns:y=\"http://developer.apple.com/namespaces/sf2\">"
      "<x:image/><y:image/><image/></r>");
  ASSERT_TRUE(d);
  std::vector<bool> media;
  // Counting starts at 1 to leave out the root, so the vector holds one flag for each of the three
  // image elements in document order.
  for (NodeId i = 1; i < d->nodes.size(); ++i) media.push_back(is_sf_media_element(*d, i));
  EXPECT_EQ(media, (std::vector<bool>{true, false, false}));
}

TEST(IworkXmlAccess, DataMembers) {
  auto package = package_of({{"Data/a.png", "A"}, {"Data/b.png", "B"}});
  struct Case {
    const char* what;
    std::string xml;
    // An absent path means the reader should return nothing at all. A path with absent data means
    // the XML names a member which the package does not hold; the caller still gets the path.
    std::optional<std::string> path, data;
  };
  const std::vector<Case> cases = {
      {"sf:path", "<sf:media><sf:data sf:path=\"Data/a.png\"/></sf:media>", "Data/a.png", "A"},
      {"plain path only", "<sf:media><sf:data path=\"Data/b.png\"/></sf:media>", "Data/b.png", "B"},
      {"empty sf:path does not fall back, the next data is used",
       "<sf:media><sf:data sf:path=\"\" path=\"Data/a.png\"/><sf:data sf:path=\"Data/b.png\"/></sf:media>",
       "Data/b.png", "B"},
      {"missing member keeps the path", "<sf:media><sf:data sf:path=\"Data/none.png\"/></sf:media>", "Data/none.png",
       std::nullopt},
      {"no data", "<sf:media><sf:other/></sf:media>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    auto m = read_sf_data_member(d, first(d, "media"), package);
    // ASSERT is needed here because the lines below dereference both optionals on the strength of
    // this agreement.
    ASSERT_EQ(m.has_value(), c.path.has_value()) << c.what;
    if (!m) continue;
    EXPECT_EQ(m->path, *c.path) << c.what;
    EXPECT_EQ(m->data.has_value(), c.data.has_value()) << c.what;
    // The presence check above only records a failure and goes on, so both sides are tested again
    // before they are dereferenced.
    if (m->data && c.data) {
      EXPECT_EQ(std::string(m->data->begin(), m->data->end()), *c.data) << c.what;
    }
  }
}

TEST(IworkXmlAccess, Geometry) {
  struct Case {
    const char* what;
    std::string xml;
    std::optional<std::vector<double>> g;
  };
  // A position needs both coordinates, otherwise there is no geometry. The size is optional and
  // its two parts fall back to 0 separately: with width "x" and height "4" the result is 1, 2, 0,
  // 4.
  const std::vector<Case> cases = {
      {"whole", "<sf:geometry><sf:position sfa:x=\"1\" sfa:y=\"2\"/><sf:size sfa:w=\"3\" sfa:h=\"4\"/></sf:geometry>",
       std::vector<double>{1, 2, 3, 4}},
      {"no size", "<sf:geometry><sf:position sfa:x=\"1\" sfa:y=\"2\"/></sf:geometry>", std::vector<double>{1, 2, 0, 0}},
      {"bad width",
       "<sf:geometry><sf:position sfa:x=\"1\" sfa:y=\"2\"/><sf:size sfa:w=\"x\" sfa:h=\"4\"/></sf:geometry>",
       std::vector<double>{1, 2, 0, 4}},
      {"no y", "<sf:geometry><sf:position sfa:x=\"1\"/></sf:geometry>", std::nullopt},
      {"no position", "<sf:geometry><sf:size sfa:w=\"3\" sfa:h=\"4\"/></sf:geometry>", std::nullopt},
      {"no geometry", "<sf:other/>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    // The search starts at the document root, so the geometry element has to be found below the
    // node that is passed in.
    auto g = sf_geometry(d, 0);
    ASSERT_EQ(g.has_value(), c.g.has_value()) << c.what;
    if (g) {
      EXPECT_EQ((std::vector<double>{g->x, g->y, g->w, g->h}), *c.g) << c.what;
    }
  }
}

// ---- text and styles

const char* kStyles =
    "<sf:characterstyle sf:ident=\"b\"><sf:property-map><sf:bold><sf:number sfa:number=\"1\"/></sf:bold>"
    "</sf:property-map></sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"b\"><sf:property-map><sf:italic><sf:number sfa:number=\"1\"/></sf:italic>"
    "</sf:property-map></sf:characterstyle>"
    "<sf:characterstyle sfa:ID=\"i\"><sf:property-map><sf:bold><sf:number sfa:number=\"0\"/></sf:bold>"
    "<sf:italic><x/><sf:number sfa:number=\"1\"/></sf:italic></sf:property-map></sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"off\"><sf:property-map><sf:bold><sf:number sfa:number=\"0\"/></sf:bold>"
    "</sf:property-map></sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"sup\"><sf:superscript><sf:number sfa:number=\"1\"/></sf:superscript>"
    "</sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"sub\"><sf:superscript><sf:number sfa:number=\" 2.7 \"/></sf:superscript>"
    "</sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"s3\"><sf:superscript><sf:number sfa:number=\"3\"/></sf:superscript>"
    "</sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"sneg\"><sf:superscript><sf:number sfa:number=\"-1\"/></sf:superscript>"
    "</sf:characterstyle>"
    "<sf:characterstyle sf:ident=\"strike\"><sf:strikethru><sf:number sfa:number=\"2\"/></sf:strikethru>"
    "<sf:underline><sf:number sfa:number=\"1\"/></sf:underline></sf:characterstyle>";

TEST(IworkXmlStyles, CharacterStyles) {
  auto d = parse(kStyles);
  // The table is keyed by sf:ident or sfa:ID. The first definition of a key wins, so "b" stays
  // bold and does not turn italic from its second definition.
  auto styles = collect_character_styles(d, 0, "characterstyle");
  struct Case {
    const char* key;
    std::optional<CharFormat> format;
  };
  // Superscript number 1 gives script value 2, and number 2 gives script value 1. The text " 2.7 "
  // is trimmed and cut to 2; rounding would make it 3, which sets nothing, as "s3" shows. Any
  // number other than these two leaves the script at 0. A strikethru of 2 still counts as on.
  for (const auto& c : std::vector<Case>{{"b", CharFormat{true, false, false, false, 0}},
                                         {"i", CharFormat{false, true, false, false, 0}},
                                         {"off", std::nullopt},
                                         {"sup", CharFormat{false, false, false, false, 2}},
                                         {"sub", CharFormat{false, false, false, false, 1}},
                                         {"s3", std::nullopt},
                                         {"sneg", std::nullopt},
                                         {"strike", CharFormat{false, false, true, true, 0}}}) {
    // A style that sets nothing must stay in the table with an empty format. Spans treat that
    // entry differently from a key that is missing: the first clears the inherited format, the
    // second leaves it alone.
    ASSERT_TRUE(styles.contains(c.key)) << c.key;
    EXPECT_EQ(styles.at(c.key), c.format) << c.key;
  }
}

TEST(IworkXmlStyles, ParagraphAndListStyles) {
  auto d = parse(
      "<sf:paragraphstyle sf:ident=\"h2\" sf:name=\"Heading 2\"/><sf:paragraphstyle sfa:ID=\"h2\" sf:name=\"Body\"/>"
      "<sf:paragraphstyle sf:name=\"keyless\"/><sf:paragraphstyle sfa:ID=\"anon\"/>"
      "<sf:liststyle sf:ident=\"L\">"
      "<sf:list-label-typeinfo sf:type=\"none\"/>"
      "<sf:list-label-typeinfo><sf:text-label sf:type=\"text\" sf:format=\"•\"/></sf:list-label-typeinfo>"
      "<sf:list-label-typeinfo><sf:text-label sf:type=\"0\"/></sf:list-label-typeinfo>"
      "<sf:list-label-typeinfo/>"
      "<sf:list-label-typeinfo><sf:text-label/></sf:list-label-typeinfo>"
      "</sf:liststyle><sf:liststyle sf:ident=\"L\"><sf:list-label-typeinfo sf:type=\"none\"/></sf:liststyle>");
  auto paragraphs = collect_paragraph_styles(d, 0);
  // Four elements leave two entries. The second "h2" does not replace the first, and the style
  // without a key is dropped. A style with a key but no name is kept, with nullopt as its name.
  EXPECT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs.at("h2"), "Heading 2");
  EXPECT_EQ(paragraphs.at("anon"), std::nullopt);
  auto lists = collect_list_styles(d, 0);
  ASSERT_EQ(lists.size(), 1u);
  // One kind per list-label-typeinfo, in order: type "none" gives 0, a text label of type "text"
  // gives 2, and type "0" gives 3. An entry with no label, or with a label lacking a type, falls
  // back to 2. The later style with the same key is ignored, otherwise the list would be just {0}.
  EXPECT_EQ(lists.at("L").kinds, (std::vector<uint64_t>{0, 2, 3, 2, 2}));
  // Labels run parallel to the kinds, and an entry without sf:format holds an empty string to keep
  // the positions aligned.
  EXPECT_EQ(lists.at("L").labels, (std::vector<std::string>{"", "•", "", "", ""}));
}

TEST(IworkXmlStyles, ParagraphRuns) {
  struct Case {
    const char* what;
    std::string xml;
    std::string runs;
  };
  // Each text node becomes a run of its own, which is why a comment or an empty element splits "a"
  // from "b" while a removed object replacement character does not. Blanks go only at the outer
  // ends of the paragraph: "  a " becomes "a " and " c  " becomes " c", so the words next to the
  // span stay apart.
  const std::vector<Case> cases = {
      {"plain, trimmed at the ends", "<sf:p>  a <sf:span>b</sf:span> c  </sf:p>", "[a ][b][ c]"},
      {"whitespace only", "<sf:p>   <sf:span> </sf:span></sf:p>", ""},
      {"ghost text dropped",
       "<sf:p>a<sf:ghost-text>ghost</sf:ghost-text><sf:ghost-text-ref>g</sf:ghost-text-ref></sf:p>", "[a]"},
      {"other namespaces walked through", "<sf:p>a<x:y xmlns:x=\"urn:x\">b</x:y></sf:p>", "[a][b]"},
      {"object replacement removed",
       "<sf:p>a\xEF\xBF\xBC"
       "b</sf:p>",
       "[ab]"},
      {"comments dropped", "<sf:p>a<!-- no -->b</sf:p>", "[a][b]"},
      {"empty elements add nothing", "<sf:p>a<sf:br/><sf:tab/>b</sf:p>", "[a][b]"},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    // The style table is empty here, so these cases depend on text handling alone.
    EXPECT_EQ(runs_text(sf_paragraph_runs(d, first(d, "p"), {})), c.runs) << c.what;
  }
}

TEST(IworkXmlStyles, SpansAndLinks) {
  auto d = parse(std::string(kStyles) +
                 "<sf:p><sf:span sf:style=\"b\">B<sf:span sf:style=\"off\">plain</sf:span>"
                 "<sf:span sf:style=\"unknown\">still</sf:span></sf:span>"
                 "<sf:link sf:href=\"https://Example.COM/x\">L<sf:link sf:href=\"\">none</sf:link>"
                 "<sf:link>kept</sf:link></sf:link><sf:link href=\"javascript:alert(1)\">js</sf:link></sf:p>");
  auto styles = collect_character_styles(d, 0, "characterstyle");
  auto runs = sf_paragraph_runs(d, first(d, "p"), styles);
  // The runs in order are B, plain, still, L, none, kept and js. The count is asserted first
  // because the checks below index up to 6.
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_TRUE(runs[0].format && runs[0].format->bold);
  EXPECT_FALSE(runs[1].format);  // a style that sets nothing removes the inherited bold
  // An unknown style key changes nothing, so this span keeps the bold of the span around it.
  EXPECT_TRUE(runs[2].format && runs[2].format->bold);
  // The host is lowered to example.com while the rest of the address stays as written.
  EXPECT_EQ(runs[3].link, "https://example.com/x");
  // An empty sf:href clears the link inherited from the outer element, whereas the next link, with
  // no href at all, keeps it.
  EXPECT_FALSE(runs[4].link);
  EXPECT_EQ(runs[5].link, "https://example.com/x");
  // A javascript: target is never a link; the text stays.
  EXPECT_EQ(runs[6].text, "js");
  EXPECT_FALSE(runs[6].link);
}

TEST(IworkTextRules, HeadingRoles) {
  struct Case {
    std::optional<std::string> name;
    uint8_t kind, level;
  };
  // Kind 1 is the title, 2 a heading and 0 neither. Names are trimmed and matched without regard
  // to ASCII case, and the blank before the number may be missing. A heading without a number gets
  // level 1. Levels stop at 6, even when the number is too long for an integer, but 0 is not
  // raised to 1. Extra letters, as in "Headings" or "Heading 2a", spoil the match.
  for (const auto& c : std::vector<Case>{{std::nullopt, 0, 0},
                                         {"  ", 0, 0},
                                         {"Title", 1, 0},
                                         {"Subtitle", 2, 2},
                                         {"subheading", 2, 2},
                                         {"Heading", 2, 1},
                                         {" HEADING 3 ", 2, 3},
                                         {"heading3", 2, 3},
                                         {"Heading 9", 2, 6},
                                         {"Heading 0", 2, 0},
                                         {"Heading 99999999999999999999999", 2, 6},
                                         {"Headings", 0, 0},
                                         {"Heading 2a", 0, 0},
                                         {"Body", 0, 0},
                                         {"ΤΊΤΛΟΣ", 0, 0}}) {
    auto [kind, level] = heading_role_from_style_name(c.name);
    EXPECT_EQ(kind, c.kind) << c.name.value_or("(none)");
    EXPECT_EQ(level, c.level) << c.name.value_or("(none)");
  }
}

TEST(IworkTextRules, ListLabelsAndRunFinishing) {
  // There are four kinds but only three labels, on purpose. Kind 3 at level 0 is ordered with no
  // marker, and kind 0 at level 1 gives no label. Kind 2 has an empty label and falls back to "-".
  // Level 3 lies past the labels and must fall back in the same way, without reading beyond the
  // vector. Level 4 lies past the kinds and gives nothing.
  ListStyle style{{3, 0, 2, 5}, {"", "", ""}};
  auto m0 = list_label_for_level(style, 0);
  ASSERT_TRUE(m0);
  EXPECT_TRUE(m0->ordered);
  EXPECT_EQ(m0->marker, "");
  EXPECT_FALSE(list_label_for_level(style, 1));
  EXPECT_EQ(list_label_for_level(style, 2)->marker, "-");
  EXPECT_EQ(list_label_for_level(style, 3)->marker, "-");
  EXPECT_EQ(list_label_for_level(style, 3)->level, 3u);
  EXPECT_FALSE(list_label_for_level(style, 4));

  // Blank and empty runs are dropped at both ends, then the outer blanks of what remains are
  // trimmed: "  a " turns into "a ". The blank before "b" is inside the paragraph and survives.
  auto finished = finish_runs({{" ", {}, {}}, {"", {}, {}}, {"  a ", {}, {}}, {"b", {}, {}}, {"  ", {}, {}}});
  EXPECT_EQ(runs_text(finished), "[a ][b]");
  EXPECT_TRUE(finish_runs({{" \t", {}, {}}}).empty());
}

// ---- tables and cells

TEST(IworkXmlTables, CellTexts) {
  struct Case {
    const char* what;
    std::string xml;
    // An absent text means the cell shows nothing, which covers unreadable values as well as empty
    // cells.
    std::optional<std::string> text;
  };
  // A text attribute wins over the element's content even when it is blank. In a formula the first
  // recognised result child decides: sf:x is passed over, but a number result without a value ends
  // the search, so the bool after it is not used. A pop-up shows the cell whose ID matches its
  // reference, and a pop-up is not accepted as that target, which keeps a self-reference from
  // looping.
  const std::vector<Case> cases = {
      {"number", "<sf:n sf:v=\"1e3\"/>", "1000"},
      {"fraction", "<sf:n sf:v=\"0.1\"/>", "0.1"},
      {"nan", "<sf:n sf:v=\"nan\"/>", "nan"},
      {"date zero", "<sf:d sf:cell-date=\"0\"/>", "2001-01-01 00:00:00"},
      {"date before", "<sf:d sf:cell-date=\"-0.5\"/>", "2000-12-31 23:59:59"},
      {"date as text", "<sf:d sf:cell-date=\"2001-01-01\"/>", std::nullopt},
      {"true", "<sf:b sf:v=\"1\"/>", "True"},
      {"false", "<sf:cb sf:v=\"0\"/>", "False"},
      {"bool without value", "<sf:b/>", std::nullopt},
      {"text by attribute", "<sf:t><sf:ct sfa:s=\" hi \"/></sf:t>", "hi"},
      {"blank attribute", "<sf:t><sf:ct sfa:s=\"  \">ignored</sf:ct></sf:t>", std::nullopt},
      {"text by content", "<sf:t><sf:ct> a <sf:s>b</sf:s> </sf:ct></sf:t>", "a b"},
      {"formula number", "<sf:f><sf:r><sf:x/><sf:rn sf:v=\"2.5\"/></sf:r></sf:f>", "2.5"},
      {"formula text", "<sf:f><sf:r><sf:rt><sf:ct sfa:s=\"t\"/></sf:rt></sf:r></sf:f>", "t"},
      {"formula bad number stops", "<sf:f><sf:r><sf:rn/><sf:rb sf:v=\"1\"/></sf:r></sf:f>", std::nullopt},
      {"formula bool", "<sf:f><sf:r><sf:rb sf:v=\"1\"/></sf:r></sf:f>", "True"},
      {"formula date", "<sf:f><sf:r><sf:rd sf:cell-date=\"86400\"/></sf:r></sf:f>", "2001-01-02 00:00:00"},
      {"pop-up",
       "<sf:pm><sf:proxied-cell-ref sfa:IDREF=\"c2\"/><sf:menu><sf:t sfa:ID=\"c1\"><sf:ct sfa:s=\"one\"/></sf:t>"
       "<sf:t sfa:ID=\"c2\"><sf:ct sfa:s=\"two\"/></sf:t></sf:menu></sf:pm>",
       "two"},
      {"pop-up without a match", "<sf:pm><sf:proxied-cell-ref sfa:IDREF=\"zz\"/><sf:t sfa:ID=\"c1\"/></sf:pm>",
       std::nullopt},
      {"pop-up never leads to a pop-up",
       "<sf:pm><sf:proxied-cell-ref sfa:IDREF=\"p\"/><sf:pm sfa:ID=\"p\"><sf:proxied-cell-ref sfa:IDREF=\"p\"/></sf:pm>"
       "</sf:pm>",
       std::nullopt},
      {"empty cell", "<sf:e/>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    // Node 1 is the cell, being the first element under the wrapping root.
    EXPECT_EQ(sf_cell_text(d, 1), c.text) << c.what;
  }
}

// The row and column counts are free text, independent of the cells, so a case can declare a size
// that does not fit its content. A null headers argument leaves the attribute out altogether,
// which differs from writing "0".
std::string table_xml(const char* rows, const char* cols, const std::string& cells, const char* headers = nullptr) {
  std::string h = headers ? std::string(" sf:num-header-rows=\"") + headers + "\"" : "";
  return "<sf:tabular-model" + h + "><sf:grid sf:numrows=\"" + rows + "\" sf:numcols=\"" + cols + "\"><sf:datasource>" +
         cells + "</sf:datasource></sf:grid></sf:tabular-model>";
}

// The cells are named c1 to cn in document order, so an expected grid shows directly where each
// one landed.
std::string text_cells(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "<sf:t><sf:ct sfa:s=\"c" + std::to_string(i) + "\"/></sf:t>";
  return s;
}

TEST(IworkXmlTables, Grids) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string xml;
    std::optional<Rows> rows;
  };
  // Cells fill the grid row by row. A 2 x 3 grid has six places, so a seventh cell is dropped, and
  // with four cells the last two places become empty strings. The huge size multiplies to 10^18,
  // which still fits in 64 bits, so it has to be refused by the table limit and not by an overflow
  // check. A grid with no text in any cell is no table.
  const std::vector<Case> cases = {
      {"seven cells in 2 x 3", table_xml("2", "3", text_cells(7)), Rows{{"c1", "c2", "c3"}, {"c4", "c5", "c6"}}},
      {"four cells in 2 x 3", table_xml("2", "3", text_cells(4)), Rows{{"c1", "c2", "c3"}, {"c4", "", ""}}},
      {"all empty", table_xml("1", "2", "<sf:e/><sf:t><sf:ct sfa:s=\" \"/></sf:t>"), std::nullopt},
      {"no rows", table_xml("0", "3", text_cells(3)), std::nullopt},
      {"no column count",
       "<sf:tabular-model><sf:grid sf:numrows=\"1\"><sf:datasource>" + text_cells(1) +
           "</sf:datasource></sf:grid></sf:tabular-model>",
       std::nullopt},
      {"no datasource", "<sf:tabular-model><sf:grid sf:numrows=\"1\" sf:numcols=\"1\"/></sf:tabular-model>",
       std::nullopt},
      {"a declared size beyond the table limit", table_xml("1000000000", "1000000000", text_cells(1)), std::nullopt},
      {"text between cells is not a cell", table_xml("1", "2", "x<sf:t><sf:ct sfa:s=\"a\"/></sf:t> y <sf:e/>"),
       Rows{{"a", ""}}},
  };
  for (const auto& c : cases) {
    auto d = parse(c.xml);
    auto t = read_sf_table(d, first(d, "tabular-model"));
    ASSERT_EQ(t.has_value(), c.rows.has_value()) << c.what;
    if (t) {
      EXPECT_EQ(t->rows, *c.rows) << c.what;
    }
  }
  auto d = parse(table_xml("2", "2", text_cells(4), "1"));
  auto t = read_sf_table(d, first(d, "tabular-model"));
  ASSERT_TRUE(t && t->explicit_cells);
  std::vector<bool> headers;
  for (const auto& c : *t->explicit_cells) headers.push_back(c.column_header);
  // One header row in a 2 x 2 grid marks the first two cells, since explicit cells are listed row
  // by row.
  EXPECT_EQ(headers, (std::vector<bool>{true, true, false, false}));
  auto plain = parse(table_xml("2", "2", text_cells(4)));
  auto plain_table = read_sf_table(plain, first(plain, "tabular-model"));
  ASSERT_TRUE(plain_table && plain_table->explicit_cells);
  for (const auto& c : *plain_table->explicit_cells) EXPECT_FALSE(c.column_header);
}

TEST(IworkCellValues, Texts) {
  struct Case {
    double seconds;
    std::optional<std::string> date, duration;
  };
  // Values are seconds from the start of 2001. Dates round down to the second and exist only for
  // years 1 to 9999, so one second past either end gives none while the duration still works.
  // Durations keep a time of day that is not negative and let the day count go below zero: -129600
  // is -2 days plus 43200 seconds, hence "-2 days, 12:00:00". Day counts stop at 999999999 on
  // either side.
  const std::vector<Case> cases = {
      {0, "2001-01-01 00:00:00", "0:00:00"},
      {-0.5, "2000-12-31 23:59:59", "-1 day, 23:59:59.500000"},
      {90, "2001-01-01 00:01:30", "0:01:30"},
      {129600, "2001-01-02 12:00:00", "1 day, 12:00:00"},
      {-129600, "2000-12-30 12:00:00", "-2 days, 12:00:00"},
      {0.25, "2001-01-01 00:00:00", "0:00:00.250000"},
      {86400 * 59 + 1, "2001-03-01 00:00:01", "59 days, 0:00:01"},
      {-63113904000.0, "0001-01-01 00:00:00", "-730485 days, 0:00:00"},
      {-63113904001.0, std::nullopt, "-730486 days, 23:59:59"},
      {252423993599.0, "9999-12-31 23:59:59", "2921573 days, 23:59:59"},
      {252423993600.0, std::nullopt, "2921574 days, 0:00:00"},
      // Far beyond 64-bit microseconds: refused before any integer conversion.
      {8.64e13, std::nullopt, std::nullopt},
      {1e300, std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt},
      {-86400.0 * 999999999.5, std::nullopt, std::nullopt},  // day -1000000000
      // Near the end of the range microseconds are 16384 apart as floats.
      {86400.0 * 999999999.5, std::nullopt, "999999999 days, 11:59:59.995904"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_date_text(c.seconds), c.date) << c.seconds;
    EXPECT_EQ(cell_duration_text(c.seconds), c.duration) << c.seconds;
  }
  // Comment times carry milliseconds, and a half goes to the earlier one: 1234.5 ms shows as .234,
  // and -1.5 ms becomes -2 ms, shown as .998 of the second before.
  EXPECT_EQ(format_comment_time(1.2345), "2001-01-01T00:00:01.234+00:00");
  EXPECT_EQ(format_comment_time(-0.0015), "2000-12-31T23:59:59.998+00:00");
  // Numbers are written out in full without an exponent, and negative zero keeps its sign.
  EXPECT_EQ(cell_number_text(-0.0), "-0");
  EXPECT_EQ(cell_number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(cell_number_text(1.5e-7), "0.00000015");
  EXPECT_EQ(cell_number_text(-HUGE_VAL), "-inf");
  // The value is true only when it is greater than zero. NaN and -1 are therefore false, and 0.001
  // is true, which a conversion to an integer first would lose.
  EXPECT_EQ(cell_bool_text(std::nan("")), "False");
  EXPECT_EQ(cell_bool_text(-1), "False");
  EXPECT_EQ(cell_bool_text(0.001), "True");
}

}  // namespace
