// The fact graph: cells and links of facts, concepts, the presentation walk and calculation
// weights, and the weight texts.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vellith-xbrl/support.h"

namespace {

using namespace vellith;
using namespace vellith::xbrl;
using Lines = std::vector<std::string>;

// The defaults describe a complete numeric fact. A null context, unit or decimals leaves that
// field unset, which is not the same as an empty text, and a null prefix also empties the
// namespace.
XbrlFact fact(const char* prefix, const char* name, const char* value, const char* context = "c",
              const char* unit = "u", const char* decimals = "-6") {
  XbrlFact f;
  f.ns = prefix ? std::string("urn:") + prefix : "";
  if (prefix) f.prefix = prefix;
  f.name = name;
  f.value = value;
  if (context) f.context_ref = context;
  if (unit) f.unit_ref = unit;
  if (decimals) f.decimals = decimals;
  return f;
}

Lines cells(const FactGraph& g) {
  Lines out;
  for (const auto& c : g.cells)
    out.push_back(std::to_string(c.cell_id) + " " + c.label + " " + c.text + " | " + c.orig);
  return out;
}

Lines links(const FactGraph& g) {
  Lines out;
  for (const auto& l : g.links)
    out.push_back(l.label + " " + std::to_string(l.source_cell_id) + ">" + std::to_string(l.target_cell_id));
  return out;
}

// Supplies the contexts and units that the facts refer to by id. A fact naming another id, such as
// "nope", stays unresolved.
XbrlInstance one(std::vector<XbrlFact> facts) {
  XbrlInstance i;
  i.facts = std::move(facts);
  i.contexts["c"] = "2023-01-01 - 2023-12-31";
  i.contexts["c2"] = "2022-12-31";
  i.units["u"] = UnitText{"USD", true};
  i.units["sh"] = UnitText{"shares", false};
  return i;
}

// A fact takes five cells in fixed order, its key linked to the four others. The concept's key
// comes after the cells of the facts and points to the fact's key.
TEST(FactGraph, OneFactWithoutTaxonomy) {
  auto g = build_fact_graph(one({fact("us-gaap", "Revenues", "1000")}), TaxonomyModel{});
  EXPECT_EQ(cells(g), (Lines{"0 key Revenues | us-gaap:Revenues", "1 value value: 1000 | value",
                             "2 value period: 2023-01-01 - 2023-12-31 | period", "3 value currency: USD | unit",
                             "4 value decimals: -6 | decimals", "5 key Revenues | us-gaap:Revenues"}));
  EXPECT_EQ(links(g), (Lines{"to_value 0>1", "to_value 0>2", "to_value 0>3", "to_value 0>4", "to_child 5>0"}));
}

TEST(FactGraph, UnitsOtherThanCurrenciesAreNotCurrencies) {
  auto g = build_fact_graph(
      one({fact("dei", "Shares", "5", "c", "sh"), fact("dei", "Missing", "6", "nope", "nope", nullptr)}),
      TaxonomyModel{});
  EXPECT_EQ(g.cells[3].text, "unit: shares");
  EXPECT_EQ(g.cells[3].orig, "unit");
  EXPECT_EQ(g.cells[6].text, "value: 6");
  // The second fact starts at cell 5. Its context and unit are unknown and its decimals unset, yet
  // cells 7 to 9 are still made, with empty texts, so every fact keeps the same five places.
  EXPECT_EQ(g.cells[7].text, "");
  EXPECT_EQ(g.cells[8].text, "");
  EXPECT_EQ(g.cells[9].text, "");
}

// Empty has no value and Text has no unit, so neither gets cells. The two facts on A share one
// concept: 2 * 5 + 1 = 11 cells, with links from cell 10 to the keys at 0 and 5.
TEST(FactGraph, FactsOfOneConceptAndSkippedFacts) {
  auto g = build_fact_graph(one({fact("us", "A", "1"), fact("us", "A", "2", "c2"), fact("us", "Empty", ""),
                                 fact("us", "Text", "words", "c", nullptr)}),
                            TaxonomyModel{});
  ASSERT_EQ(g.cells.size(), 11u);
  EXPECT_EQ(g.cells[10].text, "A");
  Lines l = links(g);
  EXPECT_EQ(Lines(l.end() - 2, l.end()), (Lines{"to_child 10>0", "to_child 10>5"}));
}

TaxonomyArc parent_child(const char* from, const char* to, double order = 1) {
  TaxonomyArc a;
  a.from = from;
  a.to = to;
  a.order = order;
  return a;
}

// From each fact's concept the walk climbs to its parents: C brings in B and then A, although the
// arc to B is listed later. D then finds B already at cell 11 and only links to it.
TEST(FactGraph, PresentationChainsAndCycles) {
  TaxonomyModel t;
  t.presentation_arcs = {parent_child("us:B", "us:C"), parent_child("us:A", "us:B"), parent_child("us:B", "us:D")};
  auto g = build_fact_graph(one({fact("us", "C", "1"), fact("us", "D", "2")}), t);
  Lines c = cells(g);
  EXPECT_EQ(c[10], "10 key C | us:C");
  EXPECT_EQ(c[11], "11 key B | us:B");
  EXPECT_EQ(c[12], "12 key A | us:A");
  EXPECT_EQ(c[13], "13 key D | us:D");
  Lines l = links(g);
  // The first eight links are skipped: four from each fact's key to its values.
  EXPECT_EQ(Lines(l.begin() + 8, l.end()),
            (Lines{"to_child 10>0", "to_child 11>10", "to_child 12>11", "to_child 13>5", "to_child 11>13"}));

  TaxonomyModel cycle;
  cycle.presentation_arcs = {parent_child("us:A", "us:B"), parent_child("us:B", "us:A")};
  auto gc = build_fact_graph(one({fact("us", "A", "1")}), cycle);
  // Five fact cells plus A and B. The walk must stop on meeting A again, or it would circle
  // forever.
  EXPECT_EQ(gc.cells.size(), 7u);
}

TEST(FactGraph, CalculationWeightsWithoutFacts) {
  TaxonomyModel t;
  auto calc = [](const char* from, const char* to, std::optional<std::string> w, const char* role = "r") {
    TaxonomyArc a;
    a.role = role;
    a.from = from;
    a.to = to;
    a.weight = std::move(w);
    return a;
  };
  // Weights are trimmed before parsing, and a missing or unreadable one counts as 1.0. The second
  // role repeats the pair Total and Part: that adds another weight cell under Part, but no new key
  // and no second link between the two.
  t.calculation_arcs = {calc("us:Total", "us:Part", " -1 "), calc("us:Total", "Other", std::nullopt),
                        calc("us:Total", "us:Part", "abc", "r2"), calc("us:Total", "Tiny", "0.00001")};
  auto g = build_fact_graph(XbrlInstance{}, t);
  EXPECT_EQ(cells(g), (Lines{"0 key Total | us:Total", "1 key Part | us:Part", "2 value weight: -1.0 | weight",
                             "3 key Other | Other", "4 value weight: 1.0 | weight", "5 value weight: 1.0 | weight",
                             "6 key Tiny | Tiny", "7 value weight: 1e-5 | weight"}));
  EXPECT_EQ(links(g), (Lines{"to_child 0>1", "to_value 1>2", "to_child 0>3", "to_value 3>4", "to_value 1>5",
                             "to_child 0>6", "to_value 6>7"}));
}

// Whole numbers keep a ".0". Plain notation runs from 0.0001 up to just below 1e16, where
// 9999999999999998 is the last double; outside that range the exponent form has neither plus sign
// nor padding.
TEST(FactGraph, WeightTexts) {
  struct Case {
    double w;
    const char* want;
  } cases[] = {{1, "1.0"},
               {-1, "-1.0"},
               {0.5, "0.5"},
               {0, "0.0"},
               {1e16, "1e16"},
               {2.5e-5, "2.5e-5"},
               {-3e20, "-3e20"},
               {1e-4, "0.0001"},
               {123456789.25, "123456789.25"},
               {std::nan(""), "NaN"},
               {INFINITY, "inf"},
               {-INFINITY, "-inf"},
               {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& c : cases) EXPECT_EQ(format_weight(c.w), c.want) << c.want;
}

}  // namespace
