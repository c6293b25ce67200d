// OpenDocument text: headings, paragraph roles, inline Markdown, lists with markers, notes and
// comment threads, hidden content, tables with spans, frames and pictures, in the flat node list
// and in the item tree.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "odf_test_util.h"

namespace vellith::odf::test {
namespace {

// Gives the converted document, or records a failure with the error's text and returns an empty
// document. The calling test runs on after a failure, so it should assert the number of nodes
// before it indexes them.
VellithDocument convert_ok(const std::string& bytes) {
  auto r = convert_bytes(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error()));
  return r ? std::move(*r) : new_document("");
}

// The node with its layer and comment wrappers taken off.
const DocNode& unwrap(const DocNode& n) {
  // Each wrapper is taken off by a further call, so the two kinds may be nested in either order.
  // The result refers into the node passed in and lives no longer than that node.
  if (const auto* c = n.get<node::Commented>()) return unwrap(*c->inner);
  if (const auto* l = n.get<node::NotesNode>()) return unwrap(*l->inner);
  return n;
}

// Looks through the wrappers first, so a commented, hidden or furniture node gives the text of
// what it holds. Tables, pictures, charts and comments give an empty string, the same as a
// paragraph without text.
std::string node_text(const DocNode& n0) {
  const DocNode& n = unwrap(n0);
  if (const auto* h = n.get<node::Heading>()) return h->text;
  if (const auto* p = n.get<node::Paragraph>()) return p->text;
  if (const auto* s = n.get<node::StyledParagraph>()) return s->text;
  if (const auto* l = n.get<node::ListItem>()) return l->text;
  return "";
}

// Returns the text items with this label in the order the tree stores them. Groups, tables and
// pictures are not text items and cannot match. The pointers lead into the tree's own node vector,
// so the document must outlive them and stay unchanged.
std::vector<const TreeNode*> tree_nodes_labelled(const ItemTree& t, std::string_view label) {
  std::vector<const TreeNode*> out;
  for (const auto& n : t.nodes)
    if (const auto* x = std::get_if<item::Text>(&n.item); x && x->label == label) out.push_back(&n);
  return out;
}

TEST(OdfText, HeadingsTitlesAndInlineMarkdown) {
  // T2 and S2 set nothing themselves, and the parents they name, Title and Subtitle, are not
  // defined here. The paragraph's role therefore has to come from the parent's name.
  const std::string styles =
      "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"700\"/></style:style>"
      "<style:style style:name=\"I\" style:family=\"text\"><style:text-properties "
      "fo:font-style=\"italic\"/></style:style>"
      "<style:style style:name=\"T2\" style:family=\"paragraph\" style:parent-style-name=\"Title\"/>"
      "<style:style style:name=\"S2\" style:family=\"paragraph\" style:parent-style-name=\"Subtitle\"/>";
  const std::string body =
      "<text:p text:style-name=\"T2\">Big title</text:p>"
      "<text:p text:style-name=\"S2\">Sub</text:p>"
      "<text:h text:outline-level=\"0\">Zero</text:h>"
      "<text:h text:outline-level=\"3\">Three</text:h>"
      "<text:h text:outline-level=\"abc\">Bad</text:h>"
      "<text:p>a_b &lt;c&gt;<text:s text:c=\"3\"/>d</text:p>"
      "<text:p><text:span text:style-name=\"B\"> Hello </text:span>world</text:p>"
      "<text:p><text:span text:style-name=\"I\">x<text:span text:style-name=\"B\">y</text:span>z</text:span></text:p>"
      "<text:p><text:a xlink:href=\"HTTPS://Example.ORG\">site</text:a> <text:a "
      "xlink:href=\"page2\">rel</text:a></text:p>";
  auto doc = convert_ok(flat_doc("text", body, styles));
  ASSERT_GE(doc.nodes.size(), 9u);
  const auto* title = doc.nodes[0].get<node::Heading>();
  ASSERT_TRUE(title);
  // The title takes level 1 in the flat list, so outline headings sit one deeper: outline level 3
  // becomes 4, and "abc", which reads as 1, becomes 2. The subtitle shares level 2 with the top
  // outline headings.
  EXPECT_EQ(title->level, 1);
  EXPECT_EQ(title->text, "Big title");
  EXPECT_EQ(doc.nodes[1].get<node::Heading>()->level, 2);
  EXPECT_EQ(doc.nodes[2].get<node::Heading>()->level, 2);  // outline level 0 reads as 1
  EXPECT_EQ(doc.nodes[3].get<node::Heading>()->level, 4);
  EXPECT_EQ(doc.nodes[4].get<node::Heading>()->level, 2);
  // The underscore is escaped for Markdown and the angle brackets stay entities, while the space
  // element with a count of 3 becomes three spaces.
  EXPECT_EQ(node_text(doc.nodes[5]), "a\\_b &lt;c&gt;   d");
  // The markers close up around the word and leave the span's edge spaces outside: the trailing
  // one stays before "world", and the leading one goes at the start of the paragraph.
  EXPECT_EQ(node_text(doc.nodes[6]), "**Hello** world");
  // The inner span adds bold to the italic it inherits, so the runs are *x*, ***y*** and *z*.
  // Written one after the other they give four asterisks on each side of y.
  EXPECT_EQ(node_text(doc.nodes[7]), "*x****y****z*");
  // The absolute target is normalised, with scheme and host in lower case and a slash for the
  // empty path. The relative target "page2" makes no link in the flat text, which keeps just the
  // words.
  EXPECT_EQ(node_text(doc.nodes[8]), "[site](https://example.org/) rel");

  ASSERT_TRUE(doc.tree);
  const ItemTree& t = *doc.tree;
  ASSERT_EQ(tree_nodes_labelled(t, "title").size(), 1u);
  auto headers = tree_nodes_labelled(t, "section_header");
  // The four headers are the subtitle and the three outline headings; the title has a label of its
  // own. Tree levels are one less than flat ones, so outline level 3 stays 3 here where the flat
  // heading has 4.
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(std::get<item::Text>(headers[0]->item).level, 1);  // the subtitle
  EXPECT_EQ(std::get<item::Text>(headers[2]->item).level, 3);
  // Runs of mixed formatting or links (a relative target stays on its run): inline groups of "text" items, directly
  // under the body.
  std::vector<std::size_t> group_sizes;
  for (const auto& n : t.nodes)
    if (const auto* g = std::get_if<item::Group>(&n.item); g && g->label == "inline") {
      group_sizes.push_back(n.children.size());
      EXPECT_FALSE(n.parent);
    }
  // The sizes belong to "Hello" with "world", then x, y and z, then the link, the blank and "rel".
  // The paragraph a_b has one uniform run and so gets no group.
  EXPECT_EQ(group_sizes, (std::vector<std::size_t>{2, 3, 3}));
}

// Outline levels past what a level byte holds are the deepest level in both forms, never wrapped
// round; a value that is not a number, or overflows, is level 1.
TEST(OdfText, OutlineLevelsClampToTheByte) {
  struct Case {
    std::string level;
    int flat, tree;
  };
  // The flat level is the outline level plus one and the tree level is the outline level itself,
  // each held to 255. So 254 gives 255 and 254, and 255 gives 255 in both. A plus sign is
  // accepted, -2 is raised to 1, and the long row of nines overflows and reads as 1, where 99999
  // still parses and is clamped.
  const std::vector<Case> cases = {
      {"1", 2, 1},       {"254", 255, 254},   {"255", 255, 255}, {"256", 255, 255}, {"257", 255, 255},
      {"300", 255, 255}, {"99999", 255, 255}, {"+3", 4, 3},      {"-2", 2, 1},      {"99999999999999999999999", 2, 1}};
  std::string body;
  for (const auto& c : cases) body += "<text:h text:outline-level=\"" + c.level + "\">L" + c.level + "</text:h>";
  auto doc = convert_ok(flat_doc("text", body));
  ASSERT_EQ(doc.nodes.size(), cases.size());
  // The body holds nothing but headings, so case i, flat node i and header i all belong together
  // once both sizes have been checked.
  auto headers = tree_nodes_labelled(*doc.tree, "section_header");
  ASSERT_EQ(headers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Names the outline level in a failure message, since the loop index says little.
    SCOPED_TRACE(cases[i].level);
    const auto* h = doc.nodes[i].get<node::Heading>();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->level, cases[i].flat);
    EXPECT_EQ(std::get<item::Text>(headers[i]->item).level, cases[i].tree);
  }
}

// Spaces, tabs and line breaks inside a paragraph are expanded; in the item tree the paragraphs
// of one list item or one note are joined by a line break (the flat list item joins them with
// spaces); rows under header rows, nested row groups and row lists all stay in the table, in
// both forms.
TEST(OdfText, SpacingJoinsAndGroupedRows) {
  // The four data rows reach the table by different ways: under header rows, in a row group, in a
  // group inside that group, and in a row list. A walk that looked at direct row children alone
  // would lose them all.
  const std::string body =
      "<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d<text:s/>e</text:p>"
      "<text:list><text:list-item><text:p>first para</text:p><text:p>second para</text:p></text:list-item>"
      "</text:list>"
      "<text:p>note<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>n one</text:p><text:p>n two</text:p></text:note-body></text:note></text:p>"
      "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>"
      "<table:table-header-rows><table:table-row><table:table-cell><text:p>H1</text:p></table:table-cell>"
      "<table:table-cell><text:p>H2</text:p></table:table-cell></table:table-row></table:table-header-rows>"
      "<table:table-row-group><table:table-row><table:table-cell><text:p>g1</text:p></table:table-cell>"
      "<table:table-cell><text:p>g2</text:p></table:table-cell></table:table-row>"
      "<table:table-row-group><table:table-row><table:table-cell><text:p>n1</text:p></table:table-cell>"
      "<table:table-cell><text:p>n2</text:p></table:table-cell></table:table-row></table:table-row-group>"
      "</table:table-row-group>"
      "<table:table-rows><table:table-row><table:table-cell><text:p>r1</text:p></table:table-cell>"
      "<table:table-cell><text:p>r2</text:p></table:table-cell></table:table-row></table:table-rows>"
      "</table:table>";
  auto doc = convert_ok(flat_doc("text", body));
  const TableRecord* table = nullptr;
  std::vector<std::string> texts;
  for (const auto& n : doc.nodes) {
    // Nodes without text are stored as empty strings too, so positions in texts match those in
    // doc.nodes.
    if (const auto* t = unwrap(n).get<node::Table>()) table = &t->table;
    texts.push_back(node_text(n));
  }
  ASSERT_GE(texts.size(), 2u);
  // A space element with a count gives that many spaces and one without a count gives one; the tab
  // and line break elements become the characters themselves.
  EXPECT_EQ(texts[0], "a   b\tc\nd e");
  EXPECT_EQ(texts[1], "first para second para");  // the flat list item joins its paragraphs with spaces
  ASSERT_TRUE(table);
  // The rows come out in document order, with the nesting of the groups flattened away.
  EXPECT_EQ(table->rows,
            (std::vector<std::vector<std::string>>{{"H1", "H2"}, {"g1", "g2"}, {"n1", "n2"}, {"r1", "r2"}}));

  // Collects the tree's texts by label, each list in stored order. Looking up a label that is
  // absent makes an empty list, hence the check before the first "text" entry is read.
  std::map<std::string, std::vector<std::string>> tree;
  for (const auto& n : doc.tree->nodes)
    if (const auto* x = std::get_if<item::Text>(&n.item)) tree[x->label].push_back(x->text);
  ASSERT_FALSE(tree["text"].empty());
  EXPECT_EQ(tree["text"][0], "a   b\tc\nd e");
  EXPECT_EQ(tree["list_item"], (std::vector<std::string>{"first para\nsecond para"}));
  EXPECT_EQ(tree["footnote"], (std::vector<std::string>{"n one\nn two"}));
  const item::Table* tt = nullptr;
  for (const auto& n : doc.tree->nodes)
    if (const auto* x = std::get_if<item::Table>(&n.item)) tt = x;
  ASSERT_TRUE(tt);
  // The tree builds its own table record, so its row count is checked apart from the flat one.
  EXPECT_EQ(tt->table.rows.size(), 4u);
}

TEST(OdfText, ListsWithMarkersNumberingAndContinuation) {
  // N3 starts at 3 with a plain dot, Par puts a roman number in brackets, and Bul is a bullet. The
  // three take different ways to a marker, in the flat list as well as in the tree.
  const std::string styles =
      "<text:list-style style:name=\"N3\"><text:list-level-style-number text:level=\"1\" text:start-value=\"3\" "
      "style:num-format=\"1\" style:num-suffix=\".\"/></text:list-style>"
      "<text:list-style style:name=\"Par\"><text:list-level-style-number text:level=\"1\" style:num-prefix=\"(\" "
      "style:num-suffix=\")\" style:num-format=\"i\"/></text:list-style>"
      "<text:list-style style:name=\"Bul\"><text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"-\"/>"
      "</text:list-style>";
  const std::string body =
      "<text:list text:style-name=\"N3\"><text:list-item><text:p>three</text:p></text:list-item>"
      "<text:list-item><text:p>four</text:p></text:list-item></text:list>"
      "<text:list text:style-name=\"Par\"><text:list-item><text:p>alpha</text:p></text:list-item>"
      "<text:list-item><text:p>beta</text:p></text:list-item></text:list>"
      "<text:list text:style-name=\"Bul\"><text:list-item><text:p>dot</text:p>"
      "<text:list><text:list-item><text:p>inner</text:p></text:list-item></text:list></text:list-item>"
      "<text:list-item><text:p/></text:list-item></text:list>"
      "<text:list text:style-name=\"Bul\"><text:list-item><text:p>one</text:p><text:p>two</text:p></text:list-item>"
      "</text:list>";
  auto doc = convert_ok(flat_doc("text", body, styles));
  std::vector<const node::ListItem*> items;
  for (const auto& n : doc.nodes)
    if (const auto* li = unwrap(n).get<node::ListItem>()) items.push_back(li);
  // The body has eight items, but the one that holds just an empty paragraph makes no node. Seven
  // remain: three, four, alpha, beta, dot, inner, and the joined "one two".
  ASSERT_EQ(items.size(), 7u);
  // The start value counts for the first item, which gets 3, and the next follows with 4. The flag
  // for a new list is set on the first item and not on the second.
  EXPECT_EQ(*items[0]->marker, "3.");
  EXPECT_TRUE(items[0]->enumerated);
  EXPECT_TRUE(items[0]->starts_new_list);
  EXPECT_EQ(items[1]->number, 4u);
  EXPECT_FALSE(items[1]->starts_new_list);
  // A suffix other than "." is written into the text, the style's marker kept as the source form.
  EXPECT_EQ(items[2]->text, "1) alpha");
  EXPECT_FALSE(items[2]->marker);
  ASSERT_TRUE(items[2]->override_);
  // The flat number is written in decimal even though the style asks for roman: the text gets "1)"
  // and the override keeps the prefix too, as "(1)". The tree's marker for the same item follows
  // the number format and is "(i)".
  EXPECT_EQ(items[2]->override_->marker, "(1)");
  // The second list element follows the first directly, yet it starts afresh (its first item has text).
  EXPECT_EQ(items[4]->text, "dot");
  EXPECT_FALSE(items[4]->enumerated);
  // Levels in flat items count from 0, so an item in a list nested once has level 1.
  EXPECT_EQ(items[5]->level, 1);
  EXPECT_EQ(items[6]->text, "one two");

  ASSERT_TRUE(doc.tree);
  const ItemTree& t = *doc.tree;
  auto lis = tree_nodes_labelled(t, "list_item");
  ASSERT_EQ(lis.size(), 7u);
  EXPECT_EQ(std::get<item::Text>(lis[0]->item).marker->marker, "3.");
  EXPECT_EQ(std::get<item::Text>(lis[1]->item).marker->marker, "4.");
  EXPECT_EQ(std::get<item::Text>(lis[2]->item).marker->marker, "(i)");
  // A bullet item has an empty marker in the tree, even though the style names "-" as its bullet
  // character.
  EXPECT_EQ(std::get<item::Text>(lis[4]->item).marker->marker, "");
  // The nested list hangs under the item that holds it.
  const TreeNode* inner = lis[5];
  // The way up from a nested item has two steps: its parent is the nested list's group, and that
  // group's parent is the item "dot".
  ASSERT_TRUE(inner->parent);
  const TreeNode& inner_group = t.nodes[*inner->parent];
  ASSERT_TRUE(inner_group.parent);
  EXPECT_EQ(&t.nodes[*inner_group.parent], lis[4]);
  // Two paragraphs of one item stay apart by a line break.
  EXPECT_EQ(std::get<item::Text>(lis[6]->item).text, "one\ntwo");
}

TEST(OdfText, NumberedParagraphsShareOneCounter) {
  // No list element is used here. The paragraphs become list items through the list style named by
  // their paragraph style, P1 at level 1 and P2 at level 2.
  const std::string styles =
      "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" text:start-value=\"3\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" "
      "style:num-suffix=\".\"/></text:list-style>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\" style:list-style-name=\"L\"/>"
      "<style:style style:name=\"P2\" style:family=\"paragraph\" style:list-style-name=\"L\" style:list-level=\"2\"/>";
  const std::string body =
      "<text:p text:style-name=\"P1\">a</text:p><text:p text:style-name=\"P1\"> </text:p>"
      "<text:p text:style-name=\"P2\">b</text:p><text:p text:style-name=\"P1\">c</text:p>";
  auto doc = convert_ok(flat_doc("text", body, styles));
  // The paragraph with just a blank makes no node and takes no number, so four paragraphs give
  // three items.
  ASSERT_EQ(doc.nodes.size(), 3u);
  EXPECT_EQ(doc.nodes[0].get<node::ListItem>()->number, 3u);
  EXPECT_TRUE(doc.nodes[0].get<node::ListItem>()->starts_new_list);
  // The second item is one level deeper but does not start a count of its own: a, b and c are
  // numbered 3, 4 and 5 from the one counter that began at the style's start value.
  EXPECT_EQ(doc.nodes[1].get<node::ListItem>()->number, 4u);
  EXPECT_EQ(doc.nodes[1].get<node::ListItem>()->level, 1);
  EXPECT_EQ(doc.nodes[2].get<node::ListItem>()->number, 5u);
  auto lis = tree_nodes_labelled(*doc.tree, "list_item");
  ASSERT_EQ(lis.size(), 3u);
  // The deeper item between them does not end the group, so a and c have the same parent.
  EXPECT_EQ(lis[0]->parent, lis[2]->parent);  // one list group
  EXPECT_EQ(std::get<item::Text>(lis[2]->item).marker->marker, "5.");
}

TEST(OdfText, NotesAndCommentThreads) {
  // Annotation B names A as its parent and so joins its thread. The other two annotations are
  // threads of their own, one with a date but no text and one outside any paragraph. The one
  // inside tracked changes must not appear at all.
  const std::string body =
      "<text:p>Body<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>first<text:s/>part</text:p><text:p>second</text:p></text:note-body></text:note> end"
      "<office:annotation office:name=\"A\"><dc:creator>Ann</dc:creator><meta:creator-initials "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\">AB</meta:creator-initials>"
      "<dc:date>2024-01-02T10:00:00</dc:date><text:p>x</text:p><text:p>y</text:p></office:annotation>"
      "<office:annotation office:name=\"B\" loext:parent-name=\"A\" "
      "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\">"
      "<text:p>reply</text:p></office:annotation></text:p>"
      "<text:p>Other<office:annotation><dc:date>2024-02-02</dc:date></office:annotation></text:p>"
      "<text:tracked-changes><text:changed-region><office:annotation><text:p>gone</text:p></office:annotation>"
      "</text:changed-region></text:tracked-changes>"
      "<office:annotation><text:p>loose</text:p></office:annotation>";
  auto doc = convert_ok(flat_doc("text", body));
  // Flat: the paragraph carries both comments of its thread; notes and comment groups follow.
  const auto* refs = doc.nodes[0].get<node::Commented>();
  ASSERT_TRUE(refs);
  // The indices count comments in document order, and the reply is listed beside the comment it
  // answers. Neither the comments nor the note leave any text in the paragraph, which reads "Body
  // end".
  EXPECT_EQ(refs->comments, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(node_text(doc.nodes[0]), "Body end");
  std::vector<const node::Comment*> comments;
  std::vector<std::string> notes;
  for (const auto& n : doc.nodes) {
    // Comments are nodes of their own, while a note is a paragraph inside a layer wrapper. The
    // note is therefore found by the wrapper's mode, and node_text takes the wrapper off.
    if (const auto* c = n.get<node::Comment>()) comments.push_back(c);
    if (const auto* l = n.get<node::NotesNode>(); l && l->mode == 0) notes.push_back(node_text(n));
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "first part\nsecond");
  // The four are A, its reply, the dated one and the loose one; "gone", from the tracked changes,
  // is not among them.
  ASSERT_EQ(comments.size(), 4u);
  // Author, initials and time go into a bracket before the text, and the comment's paragraphs are
  // joined by line breaks. The reply has none of these and gets no bracket; the comment without
  // text is the bracket alone, with no colon after it.
  EXPECT_EQ(comments[0]->text, "[author: Ann (AB), time: 2024-01-02T10:00:00]: x\ny");
  EXPECT_EQ(comments[0]->name, "comment-1");
  EXPECT_EQ(comments[1]->text, "reply");
  // The name belongs to the thread, not to the single comment, so the reply is also called
  // "comment-1".
  EXPECT_EQ(comments[1]->name, "comment-1");
  EXPECT_EQ(comments[2]->text, "[time: 2024-02-02]");
  EXPECT_EQ(comments[3]->text, "loose");

  const ItemTree& t = *doc.tree;
  auto footnotes = tree_nodes_labelled(t, "footnote");
  ASSERT_EQ(footnotes.size(), 1u);
  // In the tree the footnote is marked as a note body and put on the furniture layer, apart from
  // the running text. The paragraph keeps a reference to it with the position of the citation.
  EXPECT_TRUE(footnotes[0]->note_body);
  EXPECT_EQ(footnotes[0]->content_layer, ContentLayer::Furniture);
  const TreeNode* body_item = nullptr;
  for (const auto& n : t.nodes)
    if (const auto* x = std::get_if<item::Text>(&n.item); x && x->text == "Body end") body_item = &n;
  ASSERT_TRUE(body_item);
  ASSERT_EQ(body_item->notes.size(), 1u);
  EXPECT_EQ(body_item->notes[0].value, 4u);  // the citation sits after "Body"
  // The paragraph has one reference for the whole thread, leading to a group with both comments as
  // children. In the flat list the same paragraph names the two comments one by one.
  ASSERT_EQ(body_item->comments.size(), 1u);
  const TreeNode& group = t.nodes[body_item->comments[0]];
  EXPECT_EQ(std::get<item::Group>(group.item).name, "comment-1");
  EXPECT_EQ(group.content_layer, ContentLayer::Notes);
  EXPECT_EQ(group.children.size(), 2u);
  // The annotation outside any paragraph becomes a root comment group at the end.
  const TreeNode& last_root = t.nodes[t.roots.back()];
  EXPECT_EQ(std::get<item::Group>(last_root.item).name, "comment-3");
}

TEST(OdfText, HiddenContentIsCutOrMarkedInvisible) {
  // H2 is hidden through its parent alone, and V undoes the inherited "none" with its own "true".
  const std::string styles =
      "<style:style style:name=\"H\" style:family=\"paragraph\"><style:text-properties text:display=\"none\"/>"
      "</style:style>"
      "<style:style style:name=\"H2\" style:family=\"paragraph\" style:parent-style-name=\"H\"/>"
      "<style:style style:name=\"V\" style:family=\"paragraph\" style:parent-style-name=\"H\">"
      "<style:text-properties text:display=\"true\"/></style:style>";
  // Hidden content is treated by where it stands: a span inside a paragraph or a paragraph inside
  // a cell is cut out, while a paragraph at the top level or in a hidden section is kept and
  // marked.
  const std::string body =
      "<text:p>keep<text:span text:style-name=\"H\"> secret</text:span> this</text:p>"
      "<text:p text:style-name=\"H2\">hidden top</text:p>"
      "<text:p text:style-name=\"V\">visible</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p text:style-name=\"H\">cut</text:p><text:p>cell</text:p>"
      "</table:table-cell></table:table-row></table:table>"
      "<text:section text:display=\"none\"><text:p>in section</text:p></text:section>";
  auto doc = convert_ok(flat_doc("text", body, styles));
  ASSERT_EQ(doc.nodes.size(), 5u);
  // Just the span's text is gone; the single space that is left comes from the " this" after it.
  EXPECT_EQ(node_text(doc.nodes[0]), "keep this");
  const auto* hidden = doc.nodes[1].get<node::NotesNode>();
  ASSERT_TRUE(hidden);
  // Mode 2 marks the invisible layer in the flat list, where page headers and footnotes have mode
  // 0. The text stays in the document, so a reader can tell hidden from absent.
  EXPECT_EQ(hidden->mode, 2);
  EXPECT_FALSE(doc.nodes[2].get<node::NotesNode>());
  const auto* table = doc.nodes[3].get<node::Table>();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->table.rows[0][0], "cell");
  EXPECT_EQ(doc.nodes[4].get<node::NotesNode>()->mode, 2);
  int invisible = 0;
  for (const auto& n : doc.tree->nodes)
    if (n.content_layer == ContentLayer::Invisible) ++invisible;
  // The two are the paragraph styled H2 and the one in the hidden section. The span and the cell
  // paragraph were cut, so nothing is left of them to mark.
  EXPECT_EQ(invisible, 2);
}

TEST(OdfText, TableSpansInBothForms) {
  // The first row has one cell across two columns, with the covered cell that goes with it. The
  // second row element stands for two rows, and its last cell asks for a span of five rows, more
  // than the table has.
  const std::string body =
      "<table:table><table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
      "<text:p>wide</text:p></table:table-cell><table:covered-table-cell/>"
      "<table:table-cell office:value-type=\"string\"><text:p>c</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"4.0\"/><table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
      "<table:table-cell table:number-rows-spanned=\"5\" office:value-type=\"string\"><text:p>tall</text:p>"
      "</table:table-cell></table:table-row></table:table>";
  auto doc = convert_ok(flat_doc("text", body));
  ASSERT_EQ(doc.nodes.size(), 1u);
  const TableRecord& t = doc.nodes[0].get<node::Table>()->table;
  // The item walk keeps one grid row per row element.
  ASSERT_EQ(t.rows.size(), 2u);
  // The text of a wide cell is repeated in the column it covers, so each row keeps three entries
  // and the columns stay in line.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"wide", "wide", "c"}));
  // The float cell has no paragraph, so its text comes from the value attribute, and 4.0 is
  // written as "4".
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"4", "x", "tall"}));
  // The span flags tell a repeated text from a cell of its own: column 1 of the first row carries
  // on the cell to its left, while "tall" begins in row 1 and carries on nothing from above.
  EXPECT_EQ(t.spans->continues_left[0][1], 1);
  EXPECT_EQ(t.spans->continues_up[1][2], 0);

  const item::Table* tt = nullptr;
  for (const auto& n : doc.tree->nodes)
    if (const auto* x = std::get_if<item::Table>(&n.item)) tt = x;
  ASSERT_TRUE(tt);
  // The tree expands the repeated row, and a span past the table's end is clipped to it.
  ASSERT_EQ(tt->table.rows.size(), 3u);
  ASSERT_TRUE(tt->table.explicit_cells);
  const auto& cells = *tt->table.explicit_cells;
  // The first row gives two cells, since the covered one is no cell of its own, and the two
  // expanded rows give three each: 2 + 3 + 3 = 8.
  ASSERT_EQ(cells.size(), 8u);
  EXPECT_EQ(cells[0].col_span, 2u);
  // The first row counts as the column header although the table has no header rows element.
  EXPECT_TRUE(cells[0].column_header);
  // The second cell starts at column 2, because "wide" takes up columns 0 and 1.
  EXPECT_EQ(cells[1].start_col, 2u);
  EXPECT_EQ(cells[4].text, "tall");
  // "tall" starts in row 1 of three rows, so its span of five is cut to the two rows that are
  // left. The repeated row has its own copy of the cell, which starts in row 2.
  EXPECT_EQ(cells[4].row_span, 2u);
  EXPECT_EQ(cells[7].start_row, 2u);
}

TEST(OdfText, OverWideTableKeepsTheColumnsTheLimitAllows) {
  // The limit is read from the environment, so it must be set before the conversion starts. With
  // two rows and room for 4 cells, 4 / 2 = 2 of the six columns are kept.
  setenv("VELLITH_MAX_TABLE_CELLS", "4", 1);
  std::string row = "<table:table-row>";
  for (int i = 0; i < 6; ++i) row += "<table:table-cell><text:p>v</text:p></table:table-cell>";
  row += "</table:table-row>";
  auto doc = convert_ok(flat_doc("text", "<table:table>" + row + row + "</table:table>"));
  // The variable is removed before the assertions, because a failed ASSERT leaves the test at once
  // and the limit would then hold for later tests in the same process.
  unsetenv("VELLITH_MAX_TABLE_CELLS");
  ASSERT_EQ(doc.nodes.size(), 1u);
  EXPECT_EQ(doc.nodes[0].get<node::Table>()->table.rows[0].size(), 2u);
}

TEST(OdfText, PackagedDocumentWithPicturesChartsAndFurniture) {
  const std::string png = *base::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  // The first frame has an empty title and a description, and its target begins with "./", which
  // the name of the zip member does not have. The third frame offers both a chart object and a
  // replacement picture for it.
  const std::string body =
      "<text:p><draw:frame svg:width=\"2.54cm\" svg:height=\"1in\"><draw:image xlink:href=\"./Pictures/a.PNG\"/>"
      "<svg:title></svg:title><svg:desc>A dot</svg:desc></draw:frame>caption</text:p>"
      "<text:p><draw:frame><draw:image xlink:href=\"Pictures/v.svg\" "
      "draw:mime-type=\"image/svg+xml\"/></draw:frame></text:p>"
      "<text:p><draw:frame><draw:object xlink:href=\"./Object 1\"/><draw:image "
      "xlink:href=\"./ObjectReplacements/Object 1\"/>"
      "</draw:frame></text:p>";
  // The chart and its series name different classes here, area and line, to show which one
  // decides.
  const std::string chart =
      "<?xml version=\"1.0\"?><office:document-content " + kNs +
      "><office:body><office:chart><chart:chart chart:class=\"chart:area\"><chart:plot-area><chart:series "
      "chart:class=\"chart:line\"/></chart:plot-area><table:table><table:table-rows><table:table-row><table:table-cell>"
      "<text:p>k</text:p></table:table-cell><table:table-cell><text:p>v</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell><text:p>a</text:p></table:table-cell><table:table-cell "
      "office:value-type=\"float\" "
      "office:value=\"1\"><text:p>1</text:p></table:table-cell></table:table-row></table:table-rows></table:table>"
      "</chart:chart></office:chart></office:body></office:document-content>";
  // The page style has one header with text, a left header that is not displayed and a footer with
  // nothing but a blank, so a single furniture paragraph is expected.
  const std::string styles =
      "<?xml version=\"1.0\"?><office:document-styles " + kNs +
      "><office:master-styles><style:master-page style:name=\"Standard\"><style:header><text:p>Head</text:p>"
      "</style:header><style:header-left style:display=\"false\"><text:p>Left</text:p></style:header-left>"
      "<style:footer><text:p> </text:p></style:footer></style:master-page></office:master-styles>"
      "</office:document-styles>";
  // The replacement for Object 1 is not a picture, so the third frame can give a chart only if the
  // object itself is read. There is no member for Pictures/v.svg, and its frame adds no node.
  auto zip = zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml", content_doc("text", body)},
                     {"styles.xml", styles},
                     {"Pictures/a.PNG", png},
                     {"Object 1/content.xml", chart},
                     {"ObjectReplacements/Object 1", "not an image"}});
  auto doc = convert_ok(zip);
  ASSERT_GE(doc.nodes.size(), 4u);
  const auto* pic = doc.nodes[0].get<node::Picture>();
  ASSERT_TRUE(pic);
  ASSERT_TRUE(pic->image);
  EXPECT_EQ(pic->image->width, 1u);
  ASSERT_TRUE(pic->image->display_size);
  // Display sizes are in inches: 2.54 cm is 1.0 and 1in is taken as it is. The tolerance allows
  // for rounding in the conversion of units.
  EXPECT_NEAR(pic->image->display_size->first, 1.0, 1e-5);
  EXPECT_NEAR(pic->image->display_size->second, 1.0, 1e-5);
  ASSERT_TRUE(pic->description);
  EXPECT_EQ(pic->description->text, "A dot");
  // The run reader reads through the frame, so its description is part of the paragraph text.
  EXPECT_EQ(node_text(doc.nodes[1]), "A dotcaption");
  const auto* chart_node = doc.nodes[2].get<node::ChartPicture>();
  ASSERT_TRUE(chart_node);
  // The series' class decides over the chart's, so an area chart with a line series is a line
  // chart.
  EXPECT_EQ(chart_node->class_name, "line_chart");
  ASSERT_TRUE(chart_node->chart);
  EXPECT_EQ(chart_node->chart->rows[1], (std::vector<std::string>{"a", "1"}));
  const auto* head = doc.nodes[3].get<node::NotesNode>();
  ASSERT_TRUE(head);
  // Page headers follow the body as furniture, with the same mode that footnotes have.
  EXPECT_EQ(head->mode, 0);
  EXPECT_EQ(node_text(doc.nodes[3]), "Head");
  EXPECT_EQ(doc.nodes.size(), 4u);  // the hidden left header and the blank footer add nothing

  const ItemTree& t = *doc.tree;
  int pictures = 0, charts = 0;
  bool header_group = false;
  for (const auto& n : t.nodes) {
    // A chart is also a picture item in the tree, told apart by the chart data it holds, so the
    // two kinds are counted separately.
    if (const auto* p = std::get_if<item::Picture>(&n.item)) (p->chart ? charts : pictures)++;
    if (const auto* g = std::get_if<item::Group>(&n.item); g && g->name == "page header") {
      header_group = true;
      EXPECT_EQ(n.content_layer, ContentLayer::Furniture);
    }
  }
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(charts, 1);
  EXPECT_TRUE(header_group);
}

TEST(OdfText, ChartObjectsPicturesAndTheImageBudget) {
  const std::string png = *base::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  // Here chart and series agree on area, a kind without a class name of its own, and the result is
  // "other_chart". The table has its row directly inside it, without a row list.
  const std::string area_chart =
      "<?xml version=\"1.0\"?><office:document-content " + kNs +
      "><office:body><office:chart><chart:chart chart:class=\"chart:area\"><chart:plot-area><chart:series "
      "chart:class=\"area\"/></chart:plot-area><table:table><table:table-row><table:table-cell><text:p>q</text:p>"
      "</table:table-cell></table:table-row></table:table></chart:chart></office:chart></office:body>"
      "</office:document-content>";
  // Object 1 is named once with "./" and once without, and both must find the same member. The
  // last paragraph asks for a member the zip does not have and for a picture on the web.
  const std::string body =
      "<text:p><draw:frame><draw:object xlink:href=\"./Object 1\"/></draw:frame></text:p>"
      "<text:p><draw:frame><draw:object xlink:href=\"Object 1\"/></draw:frame></text:p>"
      "<text:p><draw:frame><draw:object xlink:href=\"./Object 2\"/><draw:image xlink:href=\"Pictures/b.png\"/>"
      "</draw:frame></text:p>"
      "<text:p><draw:frame><draw:image xlink:href=\"./#Pictures/c.png\"/></draw:frame></text:p>"
      "<text:p><draw:frame><draw:image xlink:href=\"Pictures/missing.png\"/></draw:frame>"
      "<draw:frame><draw:image xlink:href=\"https://example.org/x.png\"/></draw:frame></text:p>";
  auto zip = zip_of({{"content.xml", content_doc("text", body)},
                     {"Object 1/content.xml", area_chart},
                     {"Object 2/content.xml", "<broken"},
                     {"Pictures/b.png", png},
                     {"Pictures/c.png", png}});
  ConvertSource src = from_bytes("doc.odt", InputFormat::odt, std::string_view(zip));
  ImageLimits limits;
  limits.max_images = 1;  // the second picture asked for is refused by the budget
  // Keeps what the conversion writes to the error stream out of the test's output. The captured
  // text is dropped unchecked, and the capture ends before the first assertion, so a failure there
  // cannot leave it running.
  testing::internal::CaptureStderr();
  auto r = odf_convert(src, limits, 255);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  // Two charts and two pictures. The absent member and the web address leave no node at all, while
  // a picture refused by the budget keeps its node without an image.
  ASSERT_EQ(r->nodes.size(), 4u);
  EXPECT_EQ(r->nodes[0].get<node::ChartPicture>()->class_name, "other_chart");
  EXPECT_EQ(r->nodes[1].get<node::ChartPicture>()->class_name, "other_chart");
  // Object 2 gives no chart, so the frame falls back on its picture; the next one is over budget.
  const auto* b = r->nodes[2].get<node::Picture>();
  ASSERT_TRUE(b);
  // The budget of one is still unspent here, so the two charts before this picture did not count
  // against it.
  EXPECT_TRUE(b->image);
  const auto* c = r->nodes[3].get<node::Picture>();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->image);  // "./#Pictures/c.png" names the member, whose picture was refused
  std::size_t tree_pictures = 0;
  for (const auto& n : r->tree->nodes)
    if (const auto* p = std::get_if<item::Picture>(&n.item); p && !p->chart) ++tree_pictures;
  EXPECT_EQ(tree_pictures, 1u);  // the tree makes no picture without an image
}

TEST(OdfText, CommentsInTableCellsAndFootnotes) {
  // The first cell has a single paragraph and the second has two, which decides whether a cell is
  // kept as plain text or as items of its own. The footnote has a comment inside its body.
  const std::string body =
      "<table:table><table:table-row><table:table-cell office:value-type=\"string\"><text:p>plain<office:annotation>"
      "<text:p>on cell</text:p></office:annotation></text:p></table:table-cell><table:table-cell><text:p>rich "
      "a</text:p>"
      "<text:p>rich b<office:annotation><text:p>on rich</text:p></office:annotation></text:p></table:table-cell>"
      "</table:table-row></table:table>"
      "<text:p>cited<text:note><text:note-body><text:p>fn<office:annotation><text:p>on note</text:p>"
      "</office:annotation></text:p></text:note-body></text:note></text:p>";
  auto r = convert_bytes(flat_doc("text", body));
  ASSERT_TRUE(r) << display(r.error());
  const ItemTree& t = *r->tree;
  // Finds the comment by its text and goes up two steps, to the comment group and then to what the
  // group hangs under, which it names by kind, with label and text for a text item. "root" means
  // the group has no parent and "missing" that no text item has this text, so a failed check shows
  // where the comment went.
  auto parent_label = [&](const std::string& comment_text) -> std::string {
    for (const auto& n : t.nodes)
      if (const auto* x = std::get_if<item::Text>(&n.item); x && x->text == comment_text) {
        const TreeNode& group = t.nodes[*n.parent];
        EXPECT_EQ(group.content_layer, ContentLayer::Notes);
        if (!group.parent) return "root";
        const auto& above = t.nodes[*group.parent].item;
        if (std::holds_alternative<item::Table>(above)) return "table";
        if (const auto* at = std::get_if<item::Text>(&above)) return at->label + ":" + at->text;
        return "group";
      }
    return "missing";
  };
  EXPECT_EQ(parent_label("on cell"), "table");        // a plain cell's comment hangs under the table item
  EXPECT_EQ(parent_label("on rich"), "text:rich b");  // a rich cell's paragraphs carry their own
  // The comment hangs under the footnote it was written in, not under the paragraph that cites the
  // note.
  EXPECT_EQ(parent_label("on note"), "footnote:fn");
}

}  // namespace
}  // namespace vellith::odf::test
