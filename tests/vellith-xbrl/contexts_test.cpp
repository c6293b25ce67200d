// Contexts, periods, units and the facts of a plain instance.
#include <gtest/gtest.h>

#include "tests/vellith-xbrl/support.h"

namespace {

using namespace vellith::xbrl;
using xtest::instance;
using xtest::parse;

// Each case wraps a period body in context c and checks the text made from it. An instant wins and
// is cut at its T, so 2023-12-31T00:00:00 gives 2023-12-31, and T12:00, with nothing before the T,
// gives an empty text. Start and end dates are joined by a hyphen with spaces, but only when both
// are there.
TEST(XbrlContexts, PeriodTexts) {
  struct Case {
    const char* period;
    const char* want;
  } cases[] = {
      {"<xbrli:instant>2023-12-31</xbrli:instant>", "2023-12-31"},
      {"<xbrli:instant>2023-12-31T00:00:00</xbrli:instant>", "2023-12-31"},
      {"<xbrli:startDate>2023-01-01</xbrli:startDate><xbrli:endDate>2023-12-31T23:59:59</xbrli:endDate>",
       "2023-01-01 - 2023-12-31"},
      {"<xbrli:forever/>", ""},
      {"<xbrli:startDate>2023-01-01</xbrli:startDate>", ""},
      // an instant without text falls back to the start and end dates
      {"<xbrli:instant/><xbrli:startDate>2022-01-01</xbrli:startDate><xbrli:endDate>2022-06-30</xbrli:endDate>",
       "2022-01-01 - 2022-06-30"},
      {"<xbrli:instant>T12:00</xbrli:instant>", ""},
  };
  for (const auto& c : cases) {
    auto p = parse(instance(std::string("<xbrli:context id=\"c\"><xbrli:entity/><xbrli:period>") + c.period +
                            "</xbrli:period></xbrli:context>"));
    // Index 0 is the root element, the starting point for the direct children that are searched.
    auto m = context_period_map(p.doc, 0);
    // Presence is checked apart from the text, because an empty text is a valid result here:
    // forever and a lone start date keep their context in the map with no text.
    ASSERT_TRUE(m.contains("c")) << c.period;
    EXPECT_EQ(m["c"], c.want) << c.period;
  }
}

// Of these six contexts only the id twice survives. The others fail one rule each: no id, no
// period, a period nested inside the entity instead of directly under the context, or names from a
// foreign namespace.
TEST(XbrlContexts, WhichContextsCount) {
  auto p = parse(
      instance("<xbrli:context><xbrli:period><xbrli:instant>2020-01-01</xbrli:instant></xbrli:period></xbrli:context>"
               "<xbrli:context id=\"noperiod\"><xbrli:entity/></xbrli:context>"
               "<xbrli:context id=\"deep\"><xbrli:entity><xbrli:period><xbrli:instant>2020-01-01</xbrli:instant>"
               "</xbrli:period></xbrli:entity></xbrli:context>"
               "<context xmlns=\"urn:other\" id=\"other\"><period><instant>2020-01-01</instant></period></context>"
               "<xbrli:context id=\"twice\"><xbrli:period><xbrli:instant>2020-01-01</xbrli:instant></xbrli:period>"
               "</xbrli:context>"
               "<xbrli:context id=\"twice\"><xbrli:period><xbrli:instant>2021-01-01</xbrli:instant></xbrli:period>"
               "</xbrli:context>"));
  auto m = context_period_map(p.doc, 0);
  EXPECT_EQ(m.size(), 1u);
  // A repeated id keeps its last period, so 2021-01-01 replaces 2020-01-01.
  EXPECT_EQ(m["twice"], "2021-01-01");
}

// A unit text is built from the local names of its measures, ordered by namespace and then name,
// so x:b and x:a come out as "a b". A divide puts numerator and denominator around a slash;
// without a denominator the numerator stands alone, and without a numerator the unit is dropped.
// Only a single iso4217 measure outside a divide is a currency, which is why the lone USD
// numerator has the flag off.
TEST(XbrlUnits, UnitTextsAndCurrencies) {
  struct Case {
    const char* unit;
    const char* want;  // nullptr: not in the map
    bool currency;
  } cases[] = {
      {"<xbrli:measure>iso4217:USD</xbrli:measure>", "USD", true},
      {"<xbrli:measure xmlns:x=\"urn:x\">x:b</xbrli:measure><xbrli:measure xmlns:x=\"urn:x\">x:a</xbrli:measure>",
       "a b", false},
      {"<xbrli:measure>xbrli:shares</xbrli:measure>", "shares", false},
      {"<xbrli:measure>xbrli:pure</xbrli:measure>", "pure", false},
      // an undeclared prefix has the empty namespace and sorts first
      {"<xbrli:measure>iso4217:EUR</xbrli:measure><xbrli:measure>zz:later</xbrli:measure>", "later EUR", false},
      {"<xbrli:divide><xbrli:unitNumerator><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unitNumerator>"
       "<xbrli:unitDenominator><xbrli:measure>xbrli:shares</xbrli:measure></xbrli:unitDenominator></xbrli:divide>",
       "USD / shares", false},
      {"<xbrli:divide><xbrli:unitNumerator><xbrli:measure>iso4217:USD</xbrli:measure></xbrli:unitNumerator>"
       "</xbrli:divide>",
       "USD", false},
      {"<xbrli:divide><xbrli:unitNumerator/><xbrli:unitDenominator><xbrli:measure>xbrli:shares</xbrli:measure>"
       "</xbrli:unitDenominator></xbrli:divide>",
       nullptr, false},
      {"<xbrli:measure/>", nullptr, false},
      {"<measure xmlns=\"urn:other\">USD</measure>", nullptr, false},
  };
  for (const auto& c : cases) {
    auto p = parse(instance(std::string("<xbrli:unit id=\"u\">") + c.unit + "</xbrli:unit>"));
    // The map belongs to the caller and is filled in place from a list of elements, here the
    // children of the root.
    UnitTexts units;
    add_unit_texts(p.doc, units, p.doc.child_elements(0));
    // A null want means the unit must be absent, not present with an empty text. The continue
    // keeps the null pointer out of the string comparison below.
    if (!c.want) {
      EXPECT_FALSE(units.contains("u")) << c.unit;
      continue;
    }
    ASSERT_TRUE(units.contains("u")) << c.unit;
    EXPECT_EQ(units["u"].text, c.want) << c.unit;
    EXPECT_EQ(units["u"].currency, c.currency) << c.unit;
  }
}

// Four children of the root are facts: Revenues, Bare, NoNs and Tuple. Schema references,
// contexts, comments and processing instructions are passed over, and Inner is missing because it
// sits one level too deep.
TEST(XbrlFacts, DirectChildrenOnlyWithPrefixesAndAttributes) {
  auto p =
      parse(instance("<link:schemaRef xlink:type=\"simple\" xlink:href=\"a.xsd\"/><link:schemaRef href=\"plain.xsd\"/>"
                     "<xbrli:context id=\"c\"/>"
                     "<us-gaap:Revenues contextRef=\"c\" unitRef=\"u\" decimals=\"-6\">  1000 \n</us-gaap:Revenues>"
                     "<Bare xmlns=\"urn:default\">x</Bare>"
                     "<NoNs>text</NoNs>"
                     "<us-gaap:Tuple><us-gaap:Inner>5</us-gaap:Inner></us-gaap:Tuple>"
                     "<!-- c --><?pi x?>",
                     " xmlns:us-gaap=\"http://fasb.org/us-gaap/2023\""));
  // Only an href in the xlink namespace counts, so plain.xsd is not collected.
  EXPECT_EQ(collect_schema_refs(p.doc, 0), std::vector<std::string>{"a.xsd"});
  auto facts = collect_facts(p.source(), 0);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(facts[0].ns, "http://fasb.org/us-gaap/2023");
  EXPECT_EQ(facts[0].name, "Revenues");
  // The spaces and the line break around 1000 are trimmed.
  EXPECT_EQ(facts[0].value, "1000");
  EXPECT_EQ(facts[0].prefix, "us-gaap");
  EXPECT_EQ(facts[0].context_ref, "c");
  EXPECT_EQ(facts[0].unit_ref, "u");
  EXPECT_EQ(facts[0].decimals, "-6");
  EXPECT_TRUE(facts[0].numeric());
  EXPECT_EQ(facts[1].ns, "urn:default");
  // The prefix is optional: a default namespace sets ns but leaves the prefix unset, which differs
  // from an empty prefix.
  EXPECT_FALSE(facts[1].prefix);
  EXPECT_EQ(facts[2].ns, "");
  EXPECT_FALSE(facts[2].prefix);
  EXPECT_EQ(facts[3].name, "Tuple");
  EXPECT_EQ(facts[3].value, "");  // its first child is an element
  EXPECT_FALSE(facts[3].numeric());
}

}  // namespace
