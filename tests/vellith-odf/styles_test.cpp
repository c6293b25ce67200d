// The ODF style model: text properties through parent chains, hidden styles, list styles and
// their markers, and the list continuation between sibling list elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odf_test_util.h"

namespace vellith::odf::test {
namespace {

// Parses one or two style fragments, each wrapped in a root element with the kNs namespaces, and
// reads both into the same context. The second is read last, so its definitions meet those of the
// first already in place. A fragment that does not parse fails the test but is not read, so the
// function still returns a context, without those styles.
OdfContext context_of(const std::string& styles_xml, const std::string& second = "") {
  OdfContext ctx;
  auto d =
      detail::parse_xml_document("<office:document-styles " + kNs + ">" + styles_xml + "</office:document-styles>");
  EXPECT_TRUE(d);
  if (d) read_styles(ctx, *d);
  if (!second.empty()) {
    auto e = detail::parse_xml_document("<office:document-styles " + kNs + ">" + second + "</office:document-styles>");
    EXPECT_TRUE(e);
    if (e) read_styles(ctx, *e);
  }
  return ctx;
}

// An empty parent leaves the attribute out, and empty props leave out the whole text-properties
// element, so a style can be built that says nothing of its own. The arguments are pasted in
// unescaped and must already be valid XML.
std::string text_style(const std::string& name, const std::string& props, const std::string& parent = "") {
  return "<style:style style:name=\"" + name + "\" style:family=\"text\"" +
         (parent.empty() ? "" : " style:parent-style-name=\"" + parent + "\"") + ">" +
         (props.empty() ? "" : "<style:text-properties " + props + "/>") + "</style:style>";
}

TEST(OdfStyles, FontWeightsAndInheritedProperties) {
  struct Case {
    std::string props;
    bool bold;
  };
  // Numeric weights turn bold somewhere above 500 and no later than 600; the words "bold" and
  // "normal" are read as well.
  const std::vector<Case> cases = {{"fo:font-weight=\"700\"", true},
                                   {"fo:font-weight=\"600\"", true},
                                   {"fo:font-weight=\"500\"", false},
                                   {"fo:font-weight=\"bold\"", true},
                                   {"fo:font-weight=\"normal\"", false}};
  for (const auto& c : cases) {
    // A fresh context for each case lets the name S be used again without an earlier definition
    // showing through.
    auto ctx = context_of(text_style("S", c.props));
    EXPECT_EQ(effective_text_style(ctx, "S", {}).bold, c.bold) << c.props;
  }
  // A style without text properties leaves its parent's values showing.
  auto ctx = context_of(text_style("P",
                                   "fo:font-weight=\"bold\" fo:font-style=\"oblique\" "
                                   "style:text-line-through-style=\"solid\" style:text-position=\"super 58%\"") +
                        text_style("C", "", "P") + text_style("N", "style:text-underline-style=\"none\"", "P") +
                        text_style("Lowered", "style:text-position=\"-33% 58%\""));
  // C has no text-properties element, so all its values come from P: "oblique" counts as italic, a
  // "solid" line-through style as strikethrough and "super 58%" as superscript.
  auto c = effective_text_style(ctx, "C", {});
  EXPECT_TRUE(c.bold);
  EXPECT_TRUE(c.italic);
  EXPECT_TRUE(c.strikethrough);
  EXPECT_EQ(c.script, ScriptPosition::Super);
  EXPECT_FALSE(effective_text_style(ctx, "N", {}).underline);
  // Lowered has a numeric offset, -33%, in place of a keyword, and it reads as Baseline.
  EXPECT_EQ(effective_text_style(ctx, "Lowered", {}).script, ScriptPosition::Baseline);
  // The older vocabulary: a properties element and text-crossing-out.
  auto old = context_of(
      "<style:style style:name=\"O\"><style:properties style:text-crossing-out=\"single-line\" "
      "style:text-underline=\"single\"/></style:style>");
  // Style O names no family, yet it is found by its name alone.
  EXPECT_TRUE(effective_text_style(old, "O", {}).strikethrough);
  EXPECT_TRUE(effective_text_style(old, "O", {}).underline);
}

TEST(OdfStyles, HiddenChainsCyclesAndRedefinitions) {
  // P2 has no properties and can be hidden through P1 alone, while P3 sets its own display value
  // against P1's "none". Self is its own parent, and X and Y are each other's, so the walk up the
  // parents has to end on a cycle.
  const std::string styles =
      "<style:style style:name=\"P1\"><style:text-properties text:display=\"none\"/></style:style>"
      "<style:style style:name=\"P2\" style:parent-style-name=\"P1\"/>"
      "<style:style style:name=\"P3\" style:parent-style-name=\"P1\"><style:text-properties text:display=\"true\"/>"
      "</style:style>"
      "<style:style style:name=\"Self\" style:parent-style-name=\"Self\"/>"
      "<style:style style:name=\"X\" style:parent-style-name=\"Y\"/><style:style style:name=\"Y\" "
      "style:parent-style-name=\"X\"/>";
  // The second fragment defines an unrelated style; the styles of the first must still be there
  // after it is read.
  auto ctx = context_of(styles, text_style("Re", "fo:font-weight=\"bold\""));
  auto d = detail::parse_xml_document("<text:p " + kNs + " text:style-name=\"P2\"/>");
  ASSERT_TRUE(d);
  EXPECT_TRUE(is_hidden_element(ctx, *d, 0));
  // P3's own "true" wins over the inherited "none". The two cycles end without finding a display
  // value, and a style that is not defined hides nothing.
  for (std::string name : {"P3", "Self", "X", "Missing"}) {
    auto e = detail::parse_xml_document("<text:p " + kNs + " text:style-name=\"" + name + "\"/>");
    EXPECT_FALSE(is_hidden_element(ctx, *e, 0)) << name;
  }
  // Only the text vocabulary's elements are hidden by their style.
  auto other = detail::parse_xml_document("<table:table-cell " + kNs + " table:style-name=\"P1\"/>");
  EXPECT_FALSE(is_hidden_element(ctx, *other, 0));
  // A later definition of a name replaces the earlier one (styles.xml after content.xml).
  auto both = context_of(text_style("Re", "fo:font-weight=\"normal\""), text_style("Re", "fo:font-weight=\"bold\""));
  EXPECT_TRUE(effective_text_style(both, "Re", {}).bold);
}

TEST(OdfStyles, ListStylesAndMarkers) {
  const std::string styles =
      "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" style:num-format=\"i\" "
      "style:num-prefix=\"(\" style:num-suffix=\")\"/><text:list-level-style-number text:level=\"2\" "
      "style:num-format=\"1\" text:start-value=\"0\"/><text:list-level-style-bullet text:level=\"3\"/>"
      "</text:list-style><text:list-style style:name=\"X\"><text:list-level-style-number text:level=\"x\" "
      "style:num-format=\"A\"/></text:list-style>"
      "<style:style style:name=\"Para\" style:list-style-name=\"L\" style:list-level=\"3\"/>"
      "<style:style style:name=\"Zero\" style:list-style-name=\"L\" style:list-level=\"0\"/>"
      "<style:style style:name=\"Hide\" style:parent-style-name=\"Para\" style:list-style-name=\"\"/>";
  auto ctx = context_of(styles);
  // The marker is prefix, formatted number and suffix: 4 in format "i" is "iv", which gives
  // "(iv)". Level 2 names no suffix and still gets a dot, and a null level style formats as a
  // plain decimal with a dot.
  EXPECT_EQ(format_odf_list_marker(4, list_level_style(ctx, "L", 1)), "(iv)");
  EXPECT_EQ(format_odf_list_marker(4, list_level_style(ctx, "L", 2)), "4.");
  EXPECT_EQ(format_odf_list_marker(4, nullptr), "4.");
  EXPECT_EQ(list_level_style(ctx, "L", 2)->start, 1);  // start values below 2 read as 1
  EXPECT_FALSE(list_level_style(ctx, "L", 3)->numbered);
  EXPECT_EQ(list_level_style(ctx, "L", 1)->num_format, "i");
  // An unparsable level attribute is level 1.
  EXPECT_EQ(format_odf_list_marker(2, list_level_style(ctx, "X", 1)), "B.");
  // Level 4 is not defined in L, and the lookup gives null, not the nearest defined level. Callers
  // have to allow for that, as format_odf_list_marker does.
  EXPECT_FALSE(list_level_style(ctx, "L", 4));
  EXPECT_EQ(paragraph_list_style(ctx, "Para"), (std::pair<std::string, std::int64_t>{"L", 3}));
  // A list level of 0 is raised to 1, the lowest level, and the list name is kept.
  EXPECT_EQ(paragraph_list_style(ctx, "Zero"), (std::pair<std::string, std::int64_t>{"L", 1}));
  EXPECT_FALSE(paragraph_list_style(ctx, "Hide"));  // an empty name in the nearest style hides the parent's
}

TEST(OdfLists, ContinuationAcrossSiblingListsOnlyWithoutAnythingBetween) {
  const std::string styles =
      "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" style:num-suffix=\".\"/>"
      "</text:list-style>";
  const std::string first =
      "<text:list text:style-name=\"N\"><text:list-item><text:p>a</text:p></text:list-item><text:list-item>"
      "<text:p>b</text:p></text:list-item></text:list>";
  // The first item here has no paragraph of its own, just a nested list. That shape lets the list
  // carry on from the sibling before it; a list whose first item has text starts afresh.
  const std::string resumed =
      "<text:list text:style-name=\"N\"><text:list-item><text:list><text:list-item><text:p>inner</text:p>"
      "</text:list-item></text:list></text:list-item><text:list-item><text:p>c</text:p></text:list-item></text:list>";
  // Reduces the flat nodes to pairs of text and number, with 0 for an item that is not enumerated.
  // Items inside a comment or layer wrapper are not looked into.
  auto numbers = [](const VellithDocument& doc) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& n : doc.nodes)
      if (const auto* li = n.get<node::ListItem>()) out.emplace_back(li->text, li->enumerated ? li->number : 0);
    return out;
  };
  // The blank between the two lists is not content and does not part them. The resumed list's
  // first item takes no number, so after a = 1 and b = 2 comes c = 3, while "inner" counts from 1
  // at its own level.
  auto joined = convert_bytes(flat_doc("text", first + " " + resumed, styles));
  ASSERT_TRUE(joined);
  using V = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(numbers(*joined), (V{{"a", 1}, {"b", 2}, {"inner", 1}, {"c", 3}}));
  // In the tree the resumed list continues the first list's group: one group holds a, b and c.
  std::vector<std::optional<NodeIndex>> parents;
  // Leaves out "inner", which belongs to the nested list, so that the parents are those of a, b
  // and c in that order.
  for (const auto& n : joined->tree->nodes)
    if (const auto* t = std::get_if<item::Text>(&n.item); t && t->label == "list_item" && t->text != "inner")
      parents.push_back(n.parent);
  ASSERT_EQ(parents.size(), 3u);
  EXPECT_EQ(parents[0], parents[2]);
  // With a paragraph between them the second list is a new one, and c goes back to 1.
  auto apart = convert_bytes(flat_doc("text", first + "<text:p>between</text:p>" + resumed, styles));
  ASSERT_TRUE(apart);
  EXPECT_EQ(numbers(*apart), (V{{"a", 1}, {"b", 2}, {"inner", 1}, {"c", 1}}));
}

}  // namespace
}  // namespace vellith::odf::test
