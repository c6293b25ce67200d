// The taxonomy: href resolution, relationship resolution, folder taxonomies and taxonomy packages
// made with a real ZIP writer, and the bounds a hostile package meets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "tests/vellith-packages/zip_writer.h"
#include "tests/vellith-xbrl/support.h"

namespace {

using namespace vellith::xbrl;
namespace fs = std::filesystem;

TEST(TaxonomyHrefs, Resolution) {
  struct Case {
    const char* base;
    const char* href;
    const char* want;
  } cases[] = {
      {"http://H/a/b/x.xsd", "https://G/y.xsd", "https://G/y.xsd"},
      // schemes compare without letter case: an upper-case scheme is a web address too
      {"http://H/a/b/x.xsd", "HTTP://G/y.xsd", "http://G/y.xsd"},
      {"", "Https://G/y.xsd", "https://G/y.xsd"},
      {"http://H/a/b/schema.xsd", "../c/link.xml", "http://H/a/c/link.xml"},
      {"http://H", "x.xsd", "http://H/x.xsd"},
      {"x.xsd", "y.xsd", "y.xsd"},
      {"/abs/x.xsd", "y.xsd", "abs/y.xsd"},
      {"pkg/dir/entry.xsd", "sub/x.xsd", "pkg/dir/sub/x.xsd"},
      {"", "a/./b.xsd", "a/b.xsd"},
      {"", "./a/../taxonomy.xsd", "taxonomy.xsd"},
      {"a/b.xsd", "c\\d.xsd", "a/c\\d.xsd"},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed base and href tell which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(resolve_taxonomy_href(c.base, c.href), c.want) << c.base << " " << c.href;
  // The first two ".." cancel "b" and "a"; the third has nothing left to cancel and is kept,
  // giving "../c". Dropping it would turn a path that climbs out of its root into one that seems
  // to stay inside.
  EXPECT_EQ(normalize_slash_path("a/b/../../../c"), "../c");
  EXPECT_EQ(normalize_slash_path("./a//b/."), "a/b");
  EXPECT_EQ(normalize_slash_path("../../x"), "../../x");
  // Empty and "." segments vanish, so a path made only of them becomes the empty string, not "/"
  // or ".".
  EXPECT_EQ(normalize_slash_path("/./"), "");
}

// The defaults put arcs with the same ends into one competing set: same role, priority 0, not
// prohibited. A test then names only the value it varies.
TaxonomyArc arc(const char* from, const char* to, double order, int64_t priority = 0, bool prohibited = false,
                const char* role = "r") {
  TaxonomyArc a;
  a.role = role;
  a.from = from;
  a.to = to;
  a.order = order;
  a.priority = priority;
  a.prohibited = prohibited;
  return a;
}

// Renders each surviving arc as from>to@priority/index. The index comes from subtracting
// arcs.data(), so resolve_arc_set must return pointers into the given vector and not into a copy.
// It tells apart two arcs whose other fields are equal.
std::vector<std::string> resolved(const std::vector<TaxonomyArc>& arcs) {
  std::vector<std::string> out;
  for (const TaxonomyArc* a : resolve_arc_set(arcs))
    out.push_back(a->from + ">" + a->to + "@" + std::to_string(a->priority) + "/" + std::to_string(a - arcs.data()));
  return out;
}

TEST(TaxonomyArcs, OverridesProhibitionsAndOrder) {
  using V = std::vector<std::string>;
  // The higher priority wins, so the arc at index 1 survives and the one at index 0 is dropped.
  EXPECT_EQ(resolved({arc("A", "B", 1, 0), arc("A", "B", 1, 1)}), V{"A>B@1/1"});
  // At equal priority a prohibition removes the arc, and the next check shows that it does so
  // whichever of the two comes first.
  EXPECT_EQ(resolved({arc("A", "B", 1, 0), arc("A", "B", 1, 0, true)}), V{});
  EXPECT_EQ(resolved({arc("A", "B", 1, 0, true), arc("A", "B", 1, 0)}), V{});
  // A prohibition of priority 0 is too weak to remove an arc of priority 1.
  EXPECT_EQ(resolved({arc("A", "B", 1, 1), arc("A", "B", 1, 0, true)}), V{"A>B@1/0"});
  // The result is sorted by order, not by input position: 1, 1, 2, 3. The two arcs of order 1 keep
  // their input sequence, so index 1 comes before index 2.
  EXPECT_EQ(resolved({arc("A", "B", 2), arc("C", "D", 1), arc("E", "F", 1), arc("G", "H", 3)}),
            (V{"C>D@0/1", "E>F@0/2", "A>B@0/0", "G>H@0/3"}));
  // Arcs with the same ends but different roles do not compete, so both stay.
  EXPECT_EQ(resolved({arc("A", "B", 1, 0, false, "r1"), arc("A", "B", 1, 0, false, "r2")}), (V{"A>B@0/0", "A>B@0/1"}));
  // An unreadable order sorts last and keeps the sort sound.
  EXPECT_EQ(resolved({arc("N", "M", std::nan("")), arc("A", "B", 2), arc("C", "D", 1), arc("X", "Y", std::nan(""))}),
            (V{"C>D@0/2", "A>B@0/1", "N>M@0/0", "X>Y@0/3"}));
}

TEST(TaxonomyArcs, AttributeNumbers) {
  // Space around a number is accepted, but the rest must be a whole number text: a lone point and
  // an exponent without digits give no value.
  EXPECT_EQ(parse_xbrl_double(" 2.5 "), 2.5);
  EXPECT_FALSE(parse_xbrl_double("abc"));
  EXPECT_FALSE(parse_xbrl_double("."));
  EXPECT_FALSE(parse_xbrl_double("1e"));
  EXPECT_EQ(parse_xbrl_double("-1E3"), -1000.0);
  EXPECT_TRUE(std::isinf(*parse_xbrl_double("-Infinity")));
  // NaN is not equal to itself, so EXPECT_EQ could not check this value.
  EXPECT_TRUE(std::isnan(*parse_xbrl_double("NaN")));
  EXPECT_EQ(parse_xbrl_i64("+3"), 3);
  EXPECT_EQ(parse_xbrl_i64("-2"), -2);
  EXPECT_FALSE(parse_xbrl_i64("2x"));
  EXPECT_FALSE(parse_xbrl_i64("-"));
  // This is one more than the largest int64_t, and it must be refused rather than wrapped or
  // clamped. The same digits with a minus sign are exactly INT64_MIN and are accepted.
  EXPECT_FALSE(parse_xbrl_i64("9223372036854775808"));
  EXPECT_EQ(parse_xbrl_i64("-9223372036854775808"), INT64_MIN);
}

// The start tag is left open on purpose: schema() appends further declarations and then the
// closing ">".
const char* kSchemaHead =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:xbrli=\"http://www.xbrl.org/2003/instance\"";

// tns_decl must start with a space, because it is joined straight onto the last attribute of
// kSchemaHead.
std::string schema(const std::string& tns_decl, const std::string& body) {
  return std::string(kSchemaHead) + tns_decl + ">" + body + "</xs:schema>";
}

std::string linkbase(const std::string& links) {
  return "<link:linkbase xmlns:link=\"http://www.xbrl.org/2003/linkbase\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\">" +
         links + "</link:linkbase>";
}

// Arcs name the label, not the href, so several locators may share one label. The part of the href
// after "#" is the id of a schema element, which can differ from its name.
std::string loc(const std::string& href, const std::string& label) {
  return "<link:loc xlink:type=\"locator\" xlink:href=\"" + href + "\" xlink:label=\"" + label + "\"/>";
}

// Each arc is written as link:arc whatever its relation, so the arcrole is the only thing that
// tells a calculation arc from a presentation arc. Only its last segment is passed in.
std::string arc_el(const std::string& arcrole, const std::string& from, const std::string& to,
                   const std::string& extra = "") {
  return "<link:arc xlink:arcrole=\"http://www.xbrl.org/2003/arcrole/" + arcrole + "\" xlink:from=\"" + from +
         "\" xlink:to=\"" + to + "\" " + extra + "/>";
}

// Builds two schemas and a linkbase that refer to each other, then checks the concepts and arcs
// read from them. main.xsd imports itself and other.xsd, which imports main.xsd back, so the load
// ends only if visited documents are remembered.
TEST(TaxonomyLoader, FolderTaxonomy) {
  fs::path d = xtest::scratch("folder");
  // The schema mixes usable declarations with ones that must yield no concept: an element without
  // a name and one nested in a complex type. The prefix "nonnum" is never declared, yet the type
  // name is still expected to be the part after the colon.
  xtest::write(d / "tax/main.xsd",
               schema(" targetNamespace=\"urn:us\" xmlns:us=\"urn:us\"",
                      "<xs:import schemaLocation=\"other.xsd\"/><xs:import schemaLocation=\"main.xsd\"/>"
                      "<xs:element name=\"Assets\" id=\"us_Assets\" type=\"xbrli:monetaryItemType\"/>"
                      "<xs:element name=\"Cash\" id=\"cash\" type=\"xbrli:monetaryItemType\"/>"
                      "<xs:element name=\"Note\" id=\"note\" type=\"nonnum:textBlockItemType\"/>"
                      "<xs:element id=\"nameless\"/>"
                      "<xs:complexType><xs:element name=\"Nested\"/></xs:complexType>"
                      "<xs:annotation><xs:appinfo><link:linkbaseRef xlink:href=\"pre.xml\" xlink:role=\"x\"/>"
                      "<link:linkbase>"
                      "<link:calculationLink xlink:role=\"calc\">" +
                          loc("main.xsd#us_Assets", "a") + loc("main.xsd#cash", "c") +
                          arc_el("summation-item", "a", "c", "weight=\" -1 \" order=\"2.5\"") +
                          "</link:calculationLink></link:linkbase></xs:appinfo></xs:annotation>"));
  // The target namespace is bound only as the default namespace, so the concept from this schema
  // has no prefix to report.
  xtest::write(d / "tax/other.xsd",
               schema(" targetNamespace=\"urn:def\" xmlns=\"urn:def\"",
                      "<xs:import schemaLocation=\"main.xsd\"/><xs:element name=\"Plain\" id=\"plain\"/>"));
  // Besides good arcs, this linkbase holds an arc to a label without a locator, an arc of an
  // unknown arcrole and a parent-child arc inside a definition link; none of these may reach the
  // model. The locator to x.xsd points at a file that does not exist, so its concept can only be
  // named from the fragment.
  xtest::write(d / "tax/pre.xml",
               linkbase("<link:presentationLink xlink:role=\"pres\">" + loc("main.xsd#cash", "c") +
                        loc("main.xsd#us_Assets", "a") + loc("other.xsd#plain", "p") + loc("x.xsd#ifrs_Thing", "t") +
                        loc("main.xsd#cash", "dup") + loc("main.xsd#us_Assets", "dup") +
                        arc_el("parent-child", "a", "c", "order=\"abc\" priority=\"+3\" use=\"Prohibited\"") +
                        arc_el("parent-child", "p", "t", "priority=\"2x\" use=\"prohibited\"") +
                        arc_el("parent-child", "a", "dup") + arc_el("summation-item", "a", "p") +
                        arc_el("parent-child", "a", "missing") + arc_el("other", "a", "c") +
                        "</link:presentationLink>" + "<link:definitionLink>" + loc("main.xsd#cash", "c") +
                        arc_el("parent-child", "c", "c") + "</link:definitionLink>"));
  // Both entries fold to tax/main.xsd. Reading the file twice would double its arcs and break the
  // counts below.
  auto m = load_taxonomy(d, {"./tax/../tax/main.xsd", "tax/main.xsd"});
  const TaxonomyConcept* assets = find_concept(m, "urn:us", "Assets");
  ASSERT_TRUE(assets);
  EXPECT_EQ(assets->prefix, "us");
  EXPECT_EQ(assets->type_name, "monetaryItemType");
  EXPECT_EQ(find_concept(m, "urn:us", "Note")->type_name, "textBlockItemType");
  ASSERT_TRUE(find_concept(m, "urn:def", "Plain"));
  EXPECT_FALSE(find_concept(m, "urn:def", "Plain")->prefix);
  // Only elements directly under the schema root become concepts.
  EXPECT_FALSE(find_concept(m, "urn:us", "Nested"));
  // The linkbase reference is followed when met, before the linkbase embedded after it.
  ASSERT_EQ(m.calculation_arcs.size(), 2u);
  EXPECT_EQ(m.calculation_arcs[0].to, "Plain");  // a summation arc inside a presentation link
  EXPECT_EQ(m.calculation_arcs[0].role, "pres");
  // Arc ends are written as prefix and element name. The id "cash" leads to "us:Cash", so the id
  // serves only for the lookup.
  EXPECT_EQ(m.calculation_arcs[1].from, "us:Assets");
  EXPECT_EQ(m.calculation_arcs[1].to, "us:Cash");
  // The weight keeps its text, spaces included, while the order is already parsed to a number.
  EXPECT_EQ(m.calculation_arcs[1].weight, " -1 ");
  EXPECT_EQ(m.calculation_arcs[1].order, 2.5);
  EXPECT_EQ(m.calculation_arcs[1].role, "calc");
  // Five parent-child arcs were written; the one to "missing" and the one in the definition link
  // are left out, leaving three.
  ASSERT_EQ(m.presentation_arcs.size(), 3u);
  // The order "abc" falls back to 1.0, and the priority "+3" is read as 3. The use value is
  // matched with letter case, so "Prohibited" does not prohibit.
  EXPECT_EQ(m.presentation_arcs[0].order, 1.0);
  EXPECT_EQ(m.presentation_arcs[0].priority, 3);
  EXPECT_FALSE(m.presentation_arcs[0].prohibited);
  // Without a schema to look in, the fragment "ifrs_Thing" is turned into a name by making the
  // underscore a colon.
  EXPECT_EQ(m.presentation_arcs[1].to, "ifrs:Thing");
  // "2x" is not a whole integer, so the priority falls back to 0, while the lower-case
  // "prohibited" beside it takes effect.
  EXPECT_EQ(m.presentation_arcs[1].priority, 0);
  EXPECT_TRUE(m.presentation_arcs[1].prohibited);
  EXPECT_EQ(m.presentation_arcs[2].to, "us:Assets");  // the last locator of a label wins
}

TEST(TaxonomyLoader, LocalPathsStayInTheFolder) {
  fs::path root = xtest::scratch("confine");
  fs::path d = root / "filing";
  // The file outside the folder is a valid schema with one concept, so an empty model below means
  // the path was refused, not that the file failed to parse.
  const std::string s = schema(" targetNamespace=\"urn:x\" xmlns:x=\"urn:x\"", "<xs:element name=\"Out\"/>");
  xtest::write(root / "outside.xsd", s);
  xtest::write(d / "in.xsd", schema(" targetNamespace=\"urn:x\" xmlns:x=\"urn:x\"", "<xs:element name=\"In\"/>"));
  // The link's own path lies inside the folder and only its target lies outside, so comparing path
  // text would not catch it; the target has to be resolved.
  fs::create_symlink(root / "outside.xsd", d / "link.xsd");
  // The ways out tried here are a climb, an absolute path, a drive letter, a climb hidden behind a
  // subfolder, the symbolic link and a file URL.
  for (const std::string& href :
       std::vector<std::string>{"../outside.xsd", "/" + (root / "outside.xsd").string(), "C:/outside.xsd",
                                "sub/../../outside.xsd", "link.xsd", "file:///" + (root / "outside.xsd").string()}) {
    auto m = load_taxonomy(d, {href});
    EXPECT_TRUE(m.concepts.empty()) << href;
  }
  // The control case: a plain file in the folder loads, so the empty models above are not the
  // result of a loader that reads nothing.
  EXPECT_EQ(load_taxonomy(d, {"in.xsd"}).concepts.size(), 1u);
  // Without a folder a local path has no root to be read from, so it yields nothing.
  EXPECT_TRUE(load_taxonomy(std::nullopt, {"in.xsd"}).concepts.empty());
  // A file past the document bound is skipped.
  TaxonomyLimits small;
  // The opening tag of the schema alone is longer than 64 bytes, so in.xsd, which loaded before,
  // is now over the bound.
  small.max_document_bytes = 64;
  EXPECT_TRUE(load_taxonomy(d, {"in.xsd"}, small).concepts.empty());
}

std::string catalog(const std::string& rules) {
  return "<?xml version=\"1.0\"?><catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">" + rules +
         "</catalog>";
}

// The prefix is relative to the folder of the catalog, so "../" in META-INF/catalog.xml means the
// package root.
std::string rewrite(const std::string& start, const std::string& prefix) {
  return "<rewriteURI uriStartString=\"" + start + "\" rewritePrefix=\"" + prefix + "\"/>";
}

// The element name marks the file, so the concepts of a loaded model show which package member
// answered.
std::string named_schema(const std::string& name) {
  return schema(" targetNamespace=\"urn:p\" xmlns:p=\"urn:p\"", "<xs:element name=\"" + name + "\"/>");
}

// The names are sorted so that a comparison does not depend on the order in which the model holds
// its concepts.
std::vector<std::string> concept_names(const TaxonomyModel& m) {
  std::vector<std::string> out;
  for (const auto& [k, c] : m.concepts) out.push_back(c.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TaxonomyPackages, CatalogRulesAndOrder) {
  fs::path d = xtest::scratch("packages");
  using ptest::make_zip_of;
  // B.zip sorts before a.zip; its rule maps into members under acme/taxonomy/.
  xtest::write(
      d / "B.zip",
      make_zip_of({{"acme/META-INF/catalog.xml", catalog(rewrite("http://ex.com/t/", "../taxonomy/") +
                                                         "<nested><rewriteURI uriStartString=\"http://ex.com/\" "
                                                         "rewritePrefix=\"../alt/\"/></nested><rewriteURI/>")},
                   {"acme/taxonomy/a.xsd", named_schema("FromB")},
                   {"acme/alt/only/c.xsd", named_schema("Longer")}}));
  xtest::write(d / "a.zip", make_zip_of({{"META-INF/catalog.xml", catalog(rewrite("http://ex.com/t/", "../"))},
                                         {"a.xsd", named_schema("FromA")},
                                         {"b/b.xsd", named_schema("OnlyA")}}));
  xtest::write(d / "taxonomy.ZIP", make_zip_of({{"META-INF/catalog.xml", catalog(rewrite("https://ex.com/", "../"))},
                                                {"s.xsd", named_schema("Secure")}}));
  // Has the extension but is no archive: it must be listed as a package file and then dropped when
  // opened.
  xtest::write(d / "notzip.zip", "PK not really");
  fs::create_directories(d / "folder.zip");
  xtest::write(d / "sub/deep.zip", make_zip_of({{"META-INF/catalog.xml", catalog(rewrite("http://deep/", "../"))},
                                                {"d.xsd", named_schema("Deep")}}));
  // std::filesystem treats ".zip" as a bare stem with no extension, so this file is not a package
  // although its content is a good one.
  xtest::write(d / ".zip", make_zip_of({{"META-INF/catalog.xml", catalog(rewrite("http://dot/", "../"))},
                                        {"d.xsd", named_schema("Dot")}}));
  TaxonomyBudget budget;
  auto files = list_package_files(d);
  // Counted are B.zip, a.zip, notzip.zip and taxonomy.ZIP. The folder named folder.zip, the
  // archive in a subfolder and ".zip" are left out.
  ASSERT_EQ(files.size(), 4u);
  // Names sort by byte value, where upper-case "B" comes before lower-case "a". This order decides
  // which package answers first.
  EXPECT_EQ(files[0].filename(), "B.zip");
  EXPECT_EQ(files[1].filename(), "a.zip");
  auto packages = load_taxonomy_packages(d, budget);
  ASSERT_EQ(packages.size(), 3u);  // the broken archive is skipped
  // The catalog holds three rewriteURI elements: the nested one counts, and the one without
  // attributes is dropped.
  ASSERT_EQ(packages[0].rules.size(), 2u);
  // "../taxonomy/" is resolved against acme/META-INF, giving "acme/taxonomy" without the trailing
  // slash. In a.zip "../" leads to the archive root, which is the empty prefix.
  EXPECT_EQ(packages[0].rules[0].target_prefix, "acme/taxonomy");
  EXPECT_EQ(packages[1].rules[0].target_prefix, "");

  // Both B.zip and a.zip hold this address; the package listed first wins.
  EXPECT_EQ(concept_names(load_taxonomy(d, {"http://ex.com/t/a.xsd"})), std::vector<std::string>{"FromB"});
  // The earlier rule's member is missing: the later, longer rule and then the next package are tried.
  EXPECT_EQ(concept_names(load_taxonomy(d, {"http://ex.com/only/c.xsd"})), std::vector<std::string>{"Longer"});
  // B.zip is tried at acme/taxonomy/b/b.xsd and acme/alt/t/b/b.xsd, and neither exists; a.zip then
  // maps the same address to b/b.xsd and has it.
  EXPECT_EQ(concept_names(load_taxonomy(d, {"http://ex.com/t/b/b.xsd"})), std::vector<std::string>{"OnlyA"});
  EXPECT_EQ(concept_names(load_taxonomy(d, {"HTTPS://ex.com/s.xsd"})), std::vector<std::string>{"Secure"});
  // http and https are different addresses here: the only package holding s.xsd at that place has
  // a rule for https.
  EXPECT_TRUE(load_taxonomy(d, {"http://ex.com/s.xsd"}).concepts.empty());
  EXPECT_TRUE(load_taxonomy(d, {"http://deep/d.xsd"}).concepts.empty());
  EXPECT_TRUE(load_taxonomy(d, {"http://dot/d.xsd"}).concepts.empty());
}

// A member whose header records 1 KiB but which inflates to 10 GiB is read to the document bound
// plus one byte, then skipped; the load stays fast and the rest of the package is read.
TEST(TaxonomyPackages, InflationBombIsSkipped) {
  fs::path d = xtest::scratch("bomb");
  ptest::ZipMember bomb;
  bomb.name = "bomb.xsd";
  bomb.precompressed = ptest::deflate_zeros(10ull << 30);
  // The recorded size would pass a check of the header, so only counting the bytes as they are
  // inflated can stop this member.
  bomb.recorded_size = 1024;
  ptest::ZipMember cat{"META-INF/catalog.xml", catalog(rewrite("http://ex.com/", "../"))};
  ptest::ZipMember good{"good.xsd", named_schema("Good")};
  xtest::write(d / "p.zip", ptest::make_zip({cat, bomb, good}));
  auto start = std::chrono::steady_clock::now();
  // The good schema is asked for after the bomb, which shows that a skipped member does not end
  // the load.
  auto m = load_taxonomy(d, {"http://ex.com/bomb.xsd", "http://ex.com/good.xsd"});
  EXPECT_EQ(concept_names(m), std::vector<std::string>{"Good"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  fs::remove_all(d);  // ten megabytes of archive

  // The same archive read directly: the member is refused once the cap is passed (the inflater
  // stops within one output chunk of it).
  std::string bytes = ptest::make_zip({bomb});
  auto zip = vellith::ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  TaxonomyBudget budget;
  EXPECT_FALSE(read_taxonomy_member(*zip, "bomb.xsd", budget));
  // Bytes inflated for a refused member still count against the budget. The total must lie above
  // the document bound but at most 1 MiB beyond it.
  EXPECT_GT(budget.used, budget.limits.max_document_bytes);
  EXPECT_LE(budget.used, budget.limits.max_document_bytes + (1 << 20));
}

TEST(TaxonomyPackages, DeclaredSizeBoundAndLoadBudget) {
  ptest::ZipMember exact{"exact.bin", std::string(64, 'x')};
  ptest::ZipMember over{"over.bin", std::string(65, 'x')};
  std::string bytes = ptest::make_zip({exact, over});
  auto zip = vellith::ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  TaxonomyBudget budget;
  budget.limits.max_document_bytes = 64;
  // The bound is inclusive: 64 bytes pass at a limit of 64, and 65 do not.
  EXPECT_TRUE(read_taxonomy_member(*zip, "exact.bin", budget));
  EXPECT_FALSE(read_taxonomy_member(*zip, "over.bin", budget));
  EXPECT_FALSE(read_taxonomy_member(*zip, "missing", budget));
  // Once the load's total is spent nothing more is read.
  TaxonomyBudget spent;
  spent.limits.max_load_bytes = 10;
  EXPECT_FALSE(read_taxonomy_member(*zip, "exact.bin", spent));

  fs::path d = xtest::scratch("caps");
  // The three packages share one rule, and each holds only the schema of its own letter, so the
  // names found show which packages were opened.
  for (char c : std::string("abc"))
    xtest::write(d / (std::string(1, c) + ".zip"),
                 ptest::make_zip_of({{"META-INF/catalog.xml", catalog(rewrite("http://ex.com/", "../"))},
                                     {std::string(1, c) + ".xsd", named_schema(std::string(1, c))}}));
  TaxonomyLimits two;
  // a.zip and b.zip come first in name order, so c.zip is never consulted and c.xsd is not found.
  two.max_packages = 2;
  EXPECT_EQ(concept_names(load_taxonomy(d, {"http://ex.com/a.xsd", "http://ex.com/b.xsd", "http://ex.com/c.xsd"}, two)),
            (std::vector<std::string>{"a", "b"}));
  TaxonomyLimits tiny;
  // The fixed headers of a ZIP with two members already take 2*30 + 2*46 + 22 = 174 bytes, so each
  // of the three packages is over this bound.
  tiny.max_package_bytes = 100;
  EXPECT_TRUE(load_taxonomy(d, {"http://ex.com/a.xsd"}, tiny).concepts.empty());
}

// The catalog is otherwise valid and a.xsd exists, so the DOCTYPE alone is what leaves the address
// without a rule.
TEST(TaxonomyPackages, CatalogWithDoctypeIsRefused) {
  fs::path d = xtest::scratch("doctype");
  xtest::write(d / "p.zip", ptest::make_zip_of({{"META-INF/catalog.xml", "<!DOCTYPE catalog SYSTEM \"catalog.dtd\">" +
                                                                             catalog(rewrite("http://ex.com/", "../"))},
                                                {"a.xsd", named_schema("A")}}));
  EXPECT_TRUE(load_taxonomy(d, {"http://ex.com/a.xsd"}).concepts.empty());
}

}  // namespace
