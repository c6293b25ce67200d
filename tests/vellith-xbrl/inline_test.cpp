// Inline reports: the byte sniff, the root test, fact values under formats, scales and signs,
// continuation chains, excluded text and escaped text blocks.
#include <gtest/gtest.h>

#include "tests/vellith-xbrl/support.h"

namespace {

using namespace vellith::xbrl;
using xtest::parse;

// Body text is inserted as it stands, so cases must bring well-formed markup. The default
// namespace is XHTML, which an unprefixed concept name then takes on.
std::string page(const std::string& body,
                 const std::string& html_attrs = " xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\"") {
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\"" + html_attrs +
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:us-gaap=\"urn:gaap\""
         " xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
         " xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body>" +
         body + "</body></html>";
}

// Works on raw bytes without parsing. The ix prefix must be declared on the first html tag outside
// comments, in lower case and near the start: 9000 spaces push it out of reach. Spaces around the
// equals sign, a closing quote of the other kind and stray leading bytes do no harm. The dots in
// the address are literal, so wwwXxbrl fails.
TEST(InlineDetection, ByteSniff) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"<html xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", true},
      {"<html xmlns:ix='http://www.xbrl.org/2013/inlineXBRL'>", true},
      {"<html xmlns:ix = \"http://www.xbrl.org/2008/inlineXBRL'>", true},
      {"<?xml version=\"1.0\"?><!DOCTYPE html><xhtml:html xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", true},
      {"<html><body xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", false},
      {"<html xmlns=\"http://www.xbrl.org/2013/inlineXBRL\">", false},
      {"<!-- <html xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\"> --><html>", false},
      {"<HTML XMLNS:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", false},
      {"<html xmlns:ix=\"http://wwwXxbrl.org/2013/inlineXBRL\">", false},
      {"<html " + std::string(9000, ' ') + "xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", false},
      {"\xff\xfe<html xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\">", true},
      {"", false},
  };
  // The failure message is cut to 90 bytes because one case is thousands of spaces long.
  for (const auto& c : cases) EXPECT_EQ(is_inline_xbrl(c.text), c.want) << c.text.substr(0, 90);
}

// Looser than the byte test in two ways: the root name may be in any case, and the inline
// namespace may be the default one. The name must still match in full, so htm and html5 fail.
TEST(InlineDetection, ParsedRoot) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"<HTML xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\"/>", true},
      {"<html xmlns=\"http://www.xbrl.org/2008/inlineXBRL\"/>", true},
      {"<htm xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\"/>", false},
      {"<html5 xmlns:ix=\"http://www.xbrl.org/2013/inlineXBRL\"/>", false},
      {"<html xmlns:ix=\"urn:other\"/>", false},
  };
  for (const auto& c : cases) {
    auto p = parse(c.text);
    EXPECT_EQ(is_inline_xbrl_root(p.doc, 0), c.want) << c.text;
  }
}

// Runs the whole inline reader on one element. With any count other than one it returns that count
// in angle brackets, which equals no expected value and shows up in the failure message.
std::string fact_value(const std::string& element) {
  auto p = parse(page(element));
  auto inst = read_inline_xbrl(p.source());
  if (inst.facts.size() != 1) return "<" + std::to_string(inst.facts.size()) + " facts>";
  return inst.facts[0].value;
}

// Without a format only plain digits with a point pass: a space or a minus fails, since the sign
// comes from its own attribute. An unreadable scale is ignored, and nil gives an empty value
// before the format is looked at. Cents are padded to two digits and appended, so 5 cents make
// 5.05 and 125 cents 5.125. A bare "hundred" counts as 100.
TEST(InlineValues, NumbersFormatsScalesAndSigns) {
  struct Case {
    const char* attrs;
    const char* text;
    const char* want;
  } cases[] = {
      {"format=\"ixt:num-dot-decimal\" scale=\"3\" sign=\"-\"", "1,234.50", "-1234500"},
      {"scale=\"-2\"", "0.05", "0.0005"},
      {"scale=\"-3\"", "5", "0.005"},
      {"scale=\"3\"", "1.5", "1500"},
      {"scale=\"3\"", "1.05", "1050.00"},
      {"scale=\"2\"", "12", "1200"},
      {"", "12 345", "(ixTransformValueError)"},
      {"", "007", "7"},
      {"", "12.", "12"},
      {"", ".5", "0.5"},
      {"", "-5", "(ixTransformValueError)"},
      {"scale=\"x\"", "5", "5"},
      {"scale=\"+1\"", "5", "50"},
      {"format=\"ixt:fixed-zero\" sign=\"-\"", "—", "-0"},
      {"format=\"ixt:numdotcomma\"", "1.234,5", "1234.5"},
      {"format=\"ixt:numspacedot\"",
       "1\xC2\xA0"
       "234.5",
       "1234.5"},
      {"format=\"ixt:numcommadot\"", "12a", "(ixTransformValueError)"},
      {"format=\"ixt:numwordsen\"", "Twenty-Five Thousand", "25000"},
      {"format=\"ixt:numwordsen\"", "None", "0"},
      {"format=\"ixt:numwordsen\"", "one hundred and five", "105"},
      {"format=\"ixt:numwordsen\"", "three thousand two hundred", "3200"},
      {"format=\"ixt:numwordsen\"", "hundred", "100"},
      {"format=\"ixt:numwordsen\"", "a dozen", "(ixTransformValueError)"},
      {"format=\"ixt:numunitdecimal\"", "5 dollars 5 cents", "5.05"},
      {"format=\"ixt:numunitdecimal\"", "5 dollars 75 cents", "5.75"},
      {"format=\"ixt:numunitdecimal\"", "5 dollars 125 cents", "5.125"},
      {"format=\"ixt:numunitdecimal\"", "1 2 3", "(ixTransformValueError)"},
      {"format=\"ixt:unknownformat\"", "5", "(ixTransformValueError)"},
      {"xsi:nil=\"true\" format=\"ixt:numwordsen\"", "junk", ""},
  };
  for (const auto& c : cases) {
    std::string e =
        std::string("<ix:nonFraction name=\"us-gaap:X\" unitRef=\"u\" ") + c.attrs + ">" + c.text + "</ix:nonFraction>";
    EXPECT_EQ(fact_value(e), c.want) << e;
  }
}

// A scale past a thousand places, or number words past the 64-bit range, are failed transforms:
// neither a gigabyte of zeros nor a wrapped total.
TEST(InlineValues, HostileScaleAndNumberWords) {
  // Scale 1000 is the last one accepted. One followed by nine hundreds is 100^9 = 10^18 and fits
  // in 64 bits; a tenth gives 10^20 and fails. In "eighteen billion billion" the first billion
  // uses up the eighteen, so the second counts as a single one: 18 + 1 = 19 billion.
  struct Case {
    const char* attrs;
    const char* text;
    const char* want;
  } cases[] = {
      {"scale=\"1000\"", "1", nullptr},
      {"scale=\"1001\"", "1", "(ixTransformValueError)"},
      {"scale=\"-1001\"", "1", "(ixTransformValueError)"},
      {"scale=\"999999999999\"", "1", "(ixTransformValueError)"},
      {"format=\"ixt:numwordsen\"", "one hundred hundred hundred hundred hundred hundred hundred hundred hundred",
       "1000000000000000000"},
      {"format=\"ixt:numwordsen\"",
       "one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred",
       "(ixTransformValueError)"},
      {"format=\"ixt:numwordsen\"", "eighteen billion billion", "19000000000"},
  };
  for (const auto& c : cases) {
    std::string e =
        std::string("<ix:nonFraction name=\"us-gaap:X\" unitRef=\"u\" ") + c.attrs + ">" + c.text + "</ix:nonFraction>";
    std::string v = fact_value(e);
    // A null want stands for the one long result, a 1 and a thousand zeros, which is built here
    // instead of being written in the table.
    if (c.want)
      EXPECT_EQ(v, c.want) << e;
    else
      EXPECT_EQ(v, "1" + std::string(1000, '0')) << e;
  }
}

// Dates become ISO texts: ordinal endings are dropped, a missing year gives the form --12-31, and
// year 24 is padded to 0024, not moved into a century. Unlike numeric facts, a text fact with an
// unknown format keeps its trimmed text.
TEST(InlineValues, TextualTransforms) {
  struct Case {
    const char* format;
    const char* text;
    const char* want;
  } cases[] = {
      {"ixt:date-monthname-day-year-en", "March 3rd, 2021", "2021-03-03"},
      {"ixt:date-monthname-day-year-en", "Marsh 3, 2021", "(ixTransformValueError)"},
      {"ixt:datemonthdayen", "Dec. 31", "--12-31"},
      {"ixt:datemonthdayen", "Dec 32", "(ixTransformValueError)"},
      {"ixt:datedaymonthyearen", "5 Sept 24", "0024-09-05"},
      {"ixt:datemonthdayyearen", "Ma 3 2021", "(ixTransformValueError)"},
      {"ixt:datemonthdayyearen", "Mayo 3 2021", "(ixTransformValueError)"},
      {"ixt:fixed-true", "anything", "true"},
      {"ixt:booleanfalse", "x", "false"},
      {"ixt:fixed-empty", "x", ""},
      {"ixt:boolballotbox", " \xE2\x98\x92 ", "true"},
      {"ixt:boolballotbox", "\xE2\x98\x90", "false"},
      {"ixt:boolballotbox", "X", "(ixTransformValueError)"},
      {"ixt:unknownformat", "  kept as is ", "kept as is"},
  };
  for (const auto& c : cases) {
    // The dei prefix is declared on the element because the page does not declare it.
    std::string e = std::string("<ix:nonNumeric name=\"dei:X\" xmlns:dei=\"urn:dei\" format=\"") + c.format + "\">" +
                    c.text + "</ix:nonNumeric>";
    EXPECT_EQ(fact_value(e), c.want) << e;
  }
  // A month matches by a leading part of its name of at least three letters, in any case, with a
  // closing dot allowed. So "ja" is too short and "mayy" too long.
  EXPECT_EQ(parse_month_name("janu"), 1);
  EXPECT_EQ(parse_month_name("SEPT."), 9);
  EXPECT_EQ(parse_month_name("ja"), std::nullopt);
  EXPECT_EQ(parse_month_name("mayy"), std::nullopt);
}

TEST(InlineFacts, ConceptsContinuationsAndEscapedBlocks) {
  auto p = parse(
      page("<ix:header><ix:references><link:schemaRef xlink:href=\"a.xsd\"/><link:schemaRef/>"
           "<ix:references><link:schemaRef xlink:href=\"b.xsd\"/></ix:references></ix:references>"
           "<ix:resources><xbrli:context id=\"c\"><xbrli:period><xbrli:instant>2024-01-01</xbrli:instant>"
           "</xbrli:period></xbrli:context><xbrli:unit id=\"u\"><xbrli:measure>xbrli:shares</xbrli:measure>"
           "</xbrli:unit></ix:resources></ix:header>"
           "<link:schemaRef xlink:href=\"outside.xsd\"/>"
           "<ix:nonNumeric name=\" us-gaap:Note \" contextRef=\"c\" unitRef=\"u\" continuedAt=\"k1\">Part one "
           "<ix:exclude>hidden </ix:exclude><ix:nonFraction name=\"us-gaap:Inner\" unitRef=\"u\" decimals=\"0\">"
           "7</ix:nonFraction></ix:nonNumeric>"
           "<ix:continuation id=\"k1\" continuedAt=\"k2\"> two</ix:continuation>"
           "<ix:continuation id=\"k2\" continuedAt=\"k1\"> three</ix:continuation>"
           "<ix:nonNumeric name=\"Plain\" escape=\"true\" contextRef=\"c\"><b class=\"a&amp;&quot;\">Net</b> income"
           "<br/><ix:exclude>no</ix:exclude><!-- c --><ix:nonFraction name=\"us-gaap:Inner\" unitRef=\"u\">8"
           "</ix:nonFraction> a&lt;b<param/></ix:nonNumeric>"
           "<ix:nonNumeric>no name</ix:nonNumeric>"
           "<nonFraction xmlns=\"urn:other\" name=\"us-gaap:Fake\">1</nonFraction>"));
  auto inst = read_inline_xbrl(p.source());
  // The inner references element is read twice, once as part of the outer one and once by itself,
  // so b.xsd appears twice. The reference without an href and the one outside the header are left
  // out.
  EXPECT_EQ(inst.schema_refs, (std::vector<std::string>{"a.xsd", "b.xsd", "b.xsd"}));
  EXPECT_EQ(inst.contexts["c"], "2024-01-01");
  EXPECT_EQ(inst.units["u"].text, "shares");
  // Nested facts count on their own and follow the fact that holds them: Note, Inner, Plain,
  // Inner. The fact without a name and the element from another namespace are skipped.
  ASSERT_EQ(inst.facts.size(), 4u);
  const auto& note = inst.facts[0];
  EXPECT_EQ(note.ns, "urn:gaap");
  EXPECT_EQ(note.prefix, "us-gaap");
  EXPECT_EQ(note.name, "Note");
  // Joined from "Part one ", the nested 7, " two" and " three", without the excluded text. The
  // second continuation points back to the first, so the chain has to end at one it has already
  // used.
  EXPECT_EQ(note.value, "Part one 7 two three");
  EXPECT_EQ(note.context_ref, "c");
  EXPECT_FALSE(note.unit_ref);  // only numeric facts carry units
  EXPECT_EQ(inst.facts[1].name, "Inner");
  EXPECT_EQ(inst.facts[1].value, "7");
  EXPECT_EQ(inst.facts[1].decimals, "0");
  const auto& block = inst.facts[2];
  EXPECT_FALSE(block.prefix);
  // A name without a prefix takes the page's default namespace, while its prefix stays unset.
  EXPECT_EQ(block.ns, "http://www.w3.org/1999/xhtml");
  // With escape set, the value is the markup itself. Inline tags vanish but their text stays,
  // excluded parts and comments go, and special characters are escaped again. The empty br closes
  // itself, while the empty param gets an end tag.
  EXPECT_EQ(block.value, "<b class=\"a&amp;&quot;\">Net</b> income<br/>8 a&lt;b<param></param>");
  EXPECT_EQ(inst.facts[3].value, "8");
}

TEST(InlineFacts, TokenLists) {
  EXPECT_EQ(split_token_list("a,  b"), (std::vector<std::string_view>{"a", "b"}));
  // Separators are commas and spaces, including a non-ASCII one, and a run of them yields no empty
  // tokens.
  EXPECT_TRUE(split_token_list(" ,\xE2\x80\x83, ").empty());
}

}  // namespace
