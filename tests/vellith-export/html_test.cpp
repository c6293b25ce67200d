// The HTML exporter: page frame, walk, items, tables, regions and metadata blocks, on small
// document values and on typed documents through the document JSON writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellith-core/detail/export_text.h"
#include "vellith-core/html_export.h"

namespace vellith {
namespace {

// Bad JSON in a test is reported with its text, and a default value is returned so the caller can
// go on. ASSERT is not possible here because the function returns a value.
Json parse(std::string_view text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// A document value: `body` holds the body's child references, the rest are collections.
Json value_of(std::string_view collections, std::string_view body_children) {
  // The pieces are pasted in as raw JSON, and a comma is written before `collections`, so that
  // argument must hold at least one member or the result will not parse.
  return parse(std::string("{\"name\":\"doc\",\"body\":{\"self_ref\":\"#/body\",\"children\":[") +
               std::string(body_children) + "]}," + std::string(collections) + "}");
}

// Cuts out what lies between the page frame's opening and closing, so tests can compare the
// content alone. The closing is searched from the end, so similar text inside the content does not
// cut it short.
std::string body_of(const std::string& page) {
  const std::string open = "<div class='page'>\n", close = "\n</div>\n</body>";
  auto a = page.find(open);
  auto b = page.rfind(close);
  // On an empty page the two newlines are separate and the cut has length 0. If both searches
  // matched the same newline, `b` would be one less than the start and the unsigned length would
  // wrap, so that is reported as no body. The returned text cannot be mistaken for an empty body.
  if (a == std::string::npos || b == std::string::npos || b < a + open.size()) return "<<no body>>";
  return page.substr(a + open.size(), b - a - open.size());
}

std::string render(const Json& root, HtmlExportOptions o = {}, bool descriptions = false,
                   const std::optional<HtmlRoundTripMarks>& marks = std::nullopt) {
  // The empty second argument means no typed tables, so table data must be written out in the JSON
  // itself. Files produced for images are dropped here; tests that need them call
  // export_html_value directly.
  return body_of(export_html_value(root, {}, o, descriptions, marks).html);
}

std::string texts(std::string_view items) { return "\"texts\":[" + std::string(items) + "]"; }

TEST(HtmlPage, FrameTitleAndStyleSheet) {
  // An empty name makes the title fall back to "Vellith Document"; the name set further down
  // replaces it, escaped.
  auto d = new_document("");
  const std::string page = export_html(d, std::nullopt);
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\"/>\n"
                       "<title>Vellith Document</title>\n"
                       "<meta name=\"generator\" content=\"Vellith HTML Serializer\"/>\n<style>\n"));
  EXPECT_TRUE(page.ends_with("</style>\n</head>\n<body>\n<div class='page'>\n\n</div>\n</body>\n</html>"));
  const auto a = page.find("<style>"), b = page.find("</style>");
  // The 8 is the length of "</style>", so the count covers both tags and what is between them. Any
  // edit to the style sheet that changes its length must change this number too.
  EXPECT_EQ(b + 8 - a, 3744u);
  d.name = "a & b";
  EXPECT_NE(export_html(d, std::nullopt).find("<title>a &amp; b</title>"), std::string::npos);
}

TEST(HtmlPage, TypedDocumentThroughTheJsonWriter) {
  auto d = new_document("t");
  push_node(d, node::Heading{"Title", 1});
  push_node(d, node::Heading{"Part", 2});
  // Covers two steps whose order matters: the "<" is escaped first and the newline then becomes
  // <br>. The other way round, the tag itself would be escaped.
  push_node(d, node::Paragraph{"a < b\nc"});
  node::ListItem li;
  li.text = "one";
  li.enumerated = true;
  li.number = 1;
  push_node(d, li);
  node::CodeBlock code{"x = 1", std::string("Python"), std::nullopt, std::nullopt};
  push_node(d, code);
  const std::string body = body_of(export_html(d, std::nullopt));
  EXPECT_NE(body.find("<h1>Title</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("<h2>Part</h2>"), std::string::npos) << body;
  EXPECT_NE(body.find("<p>a &lt; b<br>c</p>"), std::string::npos) << body;
  // The writer gives the item its marker "1.", which the list-style declaration carries.
  EXPECT_NE(body.find("<ol>\n<li style=\"list-style-type: '1. ';\">one</li>\n</ol>"), std::string::npos) << body;
  // The language is stored as "Python" but the class name is written in lower case.
  EXPECT_NE(body.find("<pre><code class=\"language-python\">x = 1</code></pre>"), std::string::npos) << body;
}

TEST(HtmlWalk, ReferencesResolve) {
  const Json root = value_of(texts(R"({"self_ref":"#/texts/0","label":"paragraph","text":"a"})"), "");
  EXPECT_NE(resolve_item_ref(root, "#/texts/0"), nullptr);
  // A plus sign before the index is accepted, while a minus is refused even for zero.
  EXPECT_NE(resolve_item_ref(root, "#/texts/+0"), nullptr);
  EXPECT_NE(resolve_item_ref(root, "#/body"), nullptr);
  // The array has one text, so index 1 is just past its end. The long number does not fit an index
  // type and must fail to resolve instead of wrapping round to a valid position.
  for (const char* bad : {"#/texts/-0", "#/texts/", "#/texts/0a", "#/texts/1", "#/texts/+", "#/nope/0", "texts/0",
                          "#/texts/99999999999999999999999"})
    EXPECT_EQ(resolve_item_ref(root, bad), nullptr) << bad;
  // The body is an item that can be walked, but it is not an entry of a collection, so the two
  // lookups differ on this reference.
  EXPECT_EQ(resolve_collection_ref(root, "#/body"), nullptr);
}

TEST(HtmlWalk, CaptionsOnceDuplicatesOnceAndLayers) {
  // The picture takes "Cap" as its caption, so the body's own reference to that text writes
  // nothing more. The first group names "p" twice and it comes out once. The second group is
  // furniture, yet its paragraph has no layer of its own and still appears: a group's layer is not
  // handed down to its children.
  const Json root =
      value_of(texts(R"({"self_ref":"#/texts/0","label":"caption","text":"Cap"},
               {"self_ref":"#/texts/1","label":"paragraph","text":"p"},
               {"self_ref":"#/texts/2","label":"paragraph","text":"under furniture"})") +
                   R"(,"pictures":[{"self_ref":"#/pictures/0","captions":[{"$ref":"#/texts/0"}],"children":[]}],
             "groups":[{"self_ref":"#/groups/0","label":"unspecified","children":[{"$ref":"#/texts/1"},{"$ref":"#/texts/1"}]},
                       {"self_ref":"#/groups/1","label":"unspecified","content_layer":"furniture","children":[{"$ref":"#/texts/2"}]}])",
               R"({"$ref":"#/pictures/0"},{"$ref":"#/texts/0"},{"$ref":"#/groups/0"},{"$ref":"#/groups/1"})");
  EXPECT_EQ(render(root),
            "<figure><figcaption><div class=\"caption\">Cap</div></figcaption></figure>\n<p>p</p>\n"
            "<p>under furniture</p>");
}

TEST(HtmlWalk, PictureChildrenOutsideCaptionsAreNotCollected) {
  // The path is group, picture, paragraph. The picture has neither a caption nor an image to show,
  // and the walk does not write the text below it, so the whole body is empty.
  const Json root = value_of(texts(R"({"self_ref":"#/texts/0","label":"paragraph","text":"inside"})") +
                                 R"(,"pictures":[{"self_ref":"#/pictures/0","children":[{"$ref":"#/texts/0"}]}],
                "groups":[{"self_ref":"#/groups/0","label":"unspecified","children":[{"$ref":"#/pictures/0"}]}])",
                             R"({"$ref":"#/groups/0"})");
  EXPECT_EQ(render(root), "");
}

TEST(HtmlItems, TableOfTextItems) {
  struct Case {
    const char* name;
    const char* item;
    std::string want;
  };
  // A section header of level n becomes h(n+1), because h1 is left to the title: level 1 gives h2,
  // level 7 is held at h6, and a missing level counts as 1. With formatting, outer spaces stay
  // outside the tags. A refused link keeps its text, and a formula that cannot be converted is
  // shown as its escaped source.
  const std::vector<Case> cases = {
      {"header level 1", R"("label":"section_header","level":1,"text":"h")", "<h2>h</h2>"},
      {"header level 7", R"("label":"section_header","level":7,"text":"h")", "<h6>h</h6>"},
      {"header no level", R"("label":"section_header","text":"h")", "<h2>h</h2>"},
      {"code upper language", R"("label":"code","code_language":"Rust","text":"a<b")",
       "<pre><code class=\"language-rust\">a&lt;b</code></pre>"},
      {"code unknown", R"("label":"code","code_language":"unknown","text":"x")", "<pre><code>x</code></pre>"},
      {"formula empty", R"("label":"formula","text":"")",
       "<div class=\"formula-not-decoded\">Formula not decoded</div>"},
      {"formula as MathML", R"("label":"formula","text":"a<b")",
       "<div><math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"block\"><mrow><mi>a</mi><mo>&#x0003C;</mo>"
       "<mi>b</mi></mrow><annotation encoding=\"TeX\">a&lt;b</annotation></math></div>"},
      {"formula the converter cannot read", R"("label":"formula","text":"a<b^")", "<pre>a&lt;b^</pre>"},
      {"bold italic", R"("label":"paragraph","text":" x ","formatting":{"bold":true,"italic":true})",
       "<p> <em><strong>x</strong></em> </p>"},
      {"link", R"("label":"paragraph","text":"x","hyperlink":"https://e.org")",
       "<p><a href=\"https://e.org\">x</a></p>"},
      {"unsafe link", R"j("label":"paragraph","text":"x","hyperlink":"javascript:alert(1)")j", "<p>x</p>"},
      {"list item marker", R"("label":"list_item","text":"x","marker":"•")",
       "<li style=\"list-style-type: '• ';\">x</li>"},
      {"list item apostrophe", R"("label":"list_item","text":"x","marker":"a'")",
       "<li style=\"list-style-type: 'a\\' ';\">x</li>"},
      {"furniture text", R"("label":"paragraph","text":"x","content_layer":"furniture")", ""},
  };
  // Each item is put into a document of its own as the only child of the body, so nothing from one
  // case, such as an item already visited, can affect the next.
  for (const auto& c : cases) {
    const Json root =
        value_of(texts(std::string("{\"self_ref\":\"#/texts/0\",") + c.item + "}"), R"({"$ref":"#/texts/0"})");
    EXPECT_EQ(render(root), c.want) << c.name;
  }
}

TEST(HtmlItems, ListsAndInlineGroups) {
  // The two list items disagree on `enumerated` but share one <ol>, and without a marker they get
  // no style. The paragraph has no text of its own and takes the inline group as its content.
  // Inside that group the usual blocks shrink: code loses its <pre>, the formula uses a span where
  // a block would use a div, and "w" gets no <p>.
  const Json root = value_of(
      texts(R"({"self_ref":"#/texts/0","label":"list_item","text":"a","enumerated":true},
               {"self_ref":"#/texts/1","label":"list_item","text":"b","enumerated":false},
               {"self_ref":"#/texts/2","label":"paragraph","text":"","children":[{"$ref":"#/groups/1"}]},
               {"self_ref":"#/texts/3","label":"code","text":"c"},
               {"self_ref":"#/texts/4","label":"formula","text":""},
               {"self_ref":"#/texts/5","label":"paragraph","text":"w"})") +
          R"(,"groups":[{"self_ref":"#/groups/0","label":"list","children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/1"}]},
                        {"self_ref":"#/groups/1","label":"inline","children":[{"$ref":"#/texts/5"},{"$ref":"#/texts/3"},{"$ref":"#/texts/4"}]}])",
      R"({"$ref":"#/groups/0"},{"$ref":"#/texts/2"})");
  EXPECT_EQ(render(root),
            "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"
            "<p><span class='inline-group'>w<code>c</code>"
            "<span class=\"formula-not-decoded\">Formula not decoded</span></span></p>");
}

TEST(HtmlItems, CaptionDirection) {
  // The table has no data, so the output holds only the caption and its direction attribute. The
  // text is pasted into JSON unescaped, so it must not contain quotes or backslashes.
  auto caption_of = [](const std::string& text) {
    const Json root = value_of(texts("{\"self_ref\":\"#/texts/0\",\"label\":\"caption\",\"text\":\"" + text + "\"}") +
                                   R"(,"tables":[{"self_ref":"#/tables/0","captions":[{"$ref":"#/texts/0"}]}])",
                               R"({"$ref":"#/tables/0"})");
    return render(root);
  };
  EXPECT_EQ(caption_of("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"),
            "<table><caption><div class=\"caption\" dir=\"rtl\">\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</div>"
            "</caption></table>");
  // The first letter does not decide: one Latin letter against eight Hebrew ones gives "rtl". Two
  // against two gives "ltr", and so does empty text.
  EXPECT_EQ(text_direction("a \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"), "rtl");
  EXPECT_EQ(text_direction("ab\xD7\xA9\xD7\x9C"), "ltr");
  EXPECT_EQ(text_direction(""), "ltr");
}

TEST(HtmlItems, ImageModes) {
  // Three kinds of source: image data of a type with a known extension, image data of a less usual
  // type with a space inside the base64, and a plain path with a space in its name.
  const std::string pics =
      R"("pictures":[{"self_ref":"#/pictures/0","image":{"uri":"data:image/jpeg;base64,YWJj"}},
                     {"self_ref":"#/pictures/1","image":{"uri":"data:image/x-icon;base64,YW Jj"}},
                     {"self_ref":"#/pictures/2","image":{"uri":"pics/a b.png"}}])";
  const Json root = value_of(pics, R"({"$ref":"#/pictures/0"},{"$ref":"#/pictures/1"},{"$ref":"#/pictures/2"})");
  // With default options pictures without captions leave nothing behind, not even an empty figure.
  EXPECT_EQ(render(root), "");
  HtmlExportOptions o;
  // Embedded mode copies data URIs as they stand, including the space, and leaves out the third
  // picture, whose URI is a path and carries no data.
  o.image_mode = ImageMode::Embedded;
  EXPECT_EQ(render(root, o),
            "<figure><img src=\"data:image/jpeg;base64,YWJj\"></figure>\n"
            "<figure><img src=\"data:image/x-icon;base64,YW Jj\"></figure>");
  // Referenced mode turns each data URI into a numbered file: jpeg is named ".jpg" and x-icon
  // falls to ".png". The path is kept as a reference with its space written as %20, and makes no
  // file.
  o.image_mode = ImageMode::Referenced;
  auto out = export_html_value(root, {}, o, false, std::nullopt);
  EXPECT_EQ(body_of(out.html),
            "<figure><img src=\"artifacts/image_000000.jpg\"></figure>\n"
            "<figure><img src=\"artifacts/image_000001.png\"></figure>\n"
            "<figure><img src=\"pics/a%20b.png\"></figure>");
  // Three pictures give two files, since the one that is already a path has no bytes to write.
  // "YWJj" is base64 for "abc", which shows that the decoded bytes are returned and not the URI
  // text.
  ASSERT_EQ(out.artifacts.size(), 2u);
  EXPECT_EQ(std::string(out.artifacts[0].bytes.begin(), out.artifacts[0].bytes.end()), "abc");
  EXPECT_EQ(out.artifacts[1].path, "artifacts/image_000001.png");
}

TEST(HtmlItems, RoundTripMarksAreTheCallers) {
  // The first string is put before a picture's reference to form its image source, so
  // "#/pictures/0" becomes "data:x-test,lib/#/pictures/0". The second one, at the start of a code
  // text, makes the rest pass through unescaped, and it stays in the output itself.
  const HtmlRoundTripMarks marks{"data:x-test,lib/", "@@RAW@@"};
  const Json root = value_of(texts(R"({"self_ref":"#/texts/0","label":"code","text":"@@RAW@@<b>x</b>"},
                                      {"self_ref":"#/texts/1","label":"code","text":"#_#_VELLITH_DOC_MD_HTML_EXPORT_START_#_#<b>"})") +
                                 R"(,"pictures":[{"self_ref":"#/pictures/0"}])",
                             R"({"$ref":"#/texts/0"},{"$ref":"#/texts/1"},{"$ref":"#/pictures/0"})");
  // Only the marker the caller passes opens raw HTML; a fixed text does not.
  EXPECT_EQ(render(root, {}, false, marks),
            "<pre><code>@@RAW@@<b>x</b></code></pre>\n"
            "<pre><code>#_#_VELLITH_DOC_MD_HTML_EXPORT_START_#_#&lt;b&gt;</code></pre>\n"
            "<figure><img src=\"data:x-test,lib/#/pictures/0\"></figure>");
  // The same document without marks must escape the tags, so the raw path depends on the call and
  // not on anything in the document.
  EXPECT_EQ(render(root).find("<b>x</b>"), std::string::npos);
}

TEST(HtmlTables, GridsSpansAndRichCells) {
  // The first table mixes placement rules. "wide" covers both columns of row 0, and `row_section`
  // turns an ordinary cell into a <th> whose text is trimmed before its inner newline becomes
  // <br>. The "lost" cell has no end row, so it is not placed and its slot is filled with an empty
  // <td>.
  const std::string tables = R"("tables":[{"self_ref":"#/tables/0","data":{"num_rows":2,"num_cols":2,"table_cells":[
      {"text":"wide","start_row_offset_idx":0,"end_row_offset_idx":1,"start_col_offset_idx":0,"end_col_offset_idx":2,"col_span":2,"column_header":true},
      {"text":" x\ny ","start_row_offset_idx":1,"end_row_offset_idx":2,"start_col_offset_idx":0,"end_col_offset_idx":1,"row_section":true},
      {"text":"lost","start_row_offset_idx":1,"start_col_offset_idx":1,"end_col_offset_idx":2}]}},
    {"self_ref":"#/tables/1","data":{"num_rows":1,"num_cols":1,"table_cells":[
      {"ref":{"$ref":"#/groups/0"},"start_row_offset_idx":0,"end_row_offset_idx":1,"start_col_offset_idx":0,"end_col_offset_idx":1}]}},
    {"self_ref":"#/tables/2","captions":[{"$ref":"#/texts/1"}],"data":{"table_cells":[]}}])";
  // The body lists group 0 after the table whose cell refers to it. The cell writes the group's
  // content first, so the later reference adds nothing. Table 2 has a caption but no cells and
  // gets no <tbody>.
  const Json root =
      value_of(tables + "," + texts(R"({"self_ref":"#/texts/0","label":"paragraph","text":"in cell"},
                                          {"self_ref":"#/texts/1","label":"caption","text":"only caption"})") +
                   R"(,"groups":[{"self_ref":"#/groups/0","label":"unspecified","children":[{"$ref":"#/texts/0"}]}])",
               R"({"$ref":"#/tables/0"},{"$ref":"#/tables/1"},{"$ref":"#/groups/0"},{"$ref":"#/tables/2"})");
  EXPECT_EQ(render(root),
            "<table><tbody><tr><th colspan=\"2\">wide</th></tr><tr><th>x<br>y</th><td></td></tr></tbody></table>\n"
            "<table><tbody><tr><td><p>in cell</p></td></tr></tbody></table>\n"
            "<table><caption><div class=\"caption\">only caption</div></caption></table>");
}

// Checks the shortcut for typed tables: their grids go into a side list and the JSON keeps only an
// index into it, so the value and the list must be handed to the exporter together.
TEST(HtmlTables, TypedSideList) {
  auto d = new_document("t");
  TableRecord a, b;
  a.rows = {{"h"}, {"v"}};
  b.rows = {{"k"}};
  push_node(d, node::Table{a});
  push_node(d, node::Table{b});
  std::vector<TableGrid> typed;
  const Json value = build_document_value(build_document_json(d), &typed);
  ASSERT_EQ(typed.size(), 2u);
  // The second table's data is just its position in the list, 1, with no cells beside it.
  EXPECT_EQ(base::json::write(*value.find("tables")->as_array()[1].find("data")), "{\"_typed_table\":1}");
  // Collections this document does not use are absent from the value, so code reading it must
  // allow for a missing key.
  EXPECT_FALSE(value.find("tracks"));
  EXPECT_FALSE(value.find("field_regions"));
  // With no side list to fill, the cells are written into the JSON, which is the form a value
  // needs when it travels alone.
  const Json full = build_document_value(build_document_json(d), nullptr);
  EXPECT_TRUE(full.find("tables")->as_array()[0].find("data")->find("table_cells"));
  // The exporter gives the first row of a typed table as header cells. The second table has one
  // row, so it consists of a header only.
  const std::string body = body_of(export_html(d, std::nullopt));
  EXPECT_EQ(body,
            "<table><tbody><tr><th>h</th></tr><tr><td>v</td></tr></tbody></table>\n"
            "<table><tbody><tr><th>k</th></tr></tbody></table>");
}

TEST(HtmlRegions, KeyValueGraphs) {
  auto region = [](const std::string& graph) {
    const Json root = value_of("\"key_value_items\":[{\"self_ref\":\"#/key_value_items/0\",\"graph\":" + graph + "}]",
                               R"({"$ref":"#/key_value_items/0"})");
    return render(root);
  };
  // A "to_value" link joins a key and its value in one list entry. The second link points to cell
  // 9, which does not exist, and is passed over without disturbing the first.
  EXPECT_EQ(region(R"({"cells":[{"cell_id":0,"text":"Name"},{"cell_id":1,"text":"John \"J\""}],
                      "links":[{"label":"to_value","source_cell_id":0,"target_cell_id":1},
                               {"label":"to_value","source_cell_id":0,"target_cell_id":9}]})"),
            "<div class=\"key-value-region\">\n<ul class=\"key-value-region\">\n"
            "<li><strong>Name</strong>: John &quot;J&quot;</li>\n\n</ul>\n</div>");
  EXPECT_EQ(region(R"({"cells":[{"cell_id":0,"text":"A"},{"cell_id":1,"text":"B"},{"cell_id":2,"text":"C"}],
                      "links":[{"label":"to_child","source_cell_id":0,"target_cell_id":1},
                               {"label":"to_child","source_cell_id":1,"target_cell_id":2}]})"),
            "<div class=\"key-value-region\">\n<ul class=\"key-value-region\">\n"
            "<li>A</li>\n<ul>\n<li>B</li>\n<ul>\n\n</ul>\n</ul>\n</ul>\n</div>");
  // Each of the two cells is the other's child, so neither can be the top of a nested list, and
  // following the links would not end. The region is written as a flat <dl> from its value link
  // instead.
  EXPECT_EQ(region(R"({"cells":[{"cell_id":0,"text":"A"},{"cell_id":1,"text":"B"}],
                      "links":[{"label":"to_child","source_cell_id":0,"target_cell_id":1},
                               {"label":"to_child","source_cell_id":1,"target_cell_id":0},
                               {"label":"to_value","source_cell_id":0,"target_cell_id":1}]})"),
            "<div class=\"key-value-region\">\n<dl class=\"key-value-region\">\n<dt>A</dt>\n<dd>B</dd>\n</dl>\n</div>");
}

TEST(HtmlMeta, Blocks) {
  // Hangs a metadata object on a paragraph with the text "t". The flag is passed on to the
  // exporter and decides whether descriptions made from alt text are shown.
  auto meta_of = [](const std::string& meta, bool descriptions = false) {
    const Json root =
        value_of(texts("{\"self_ref\":\"#/texts/0\",\"label\":\"paragraph\",\"text\":\"t\",\"meta\":" + meta + "}"),
                 R"({"$ref":"#/texts/0"})");
    return render(root, {}, descriptions);
  };
  // Builds the expected markup of one field. The name appears both in an attribute and as the
  // label, and is inserted as given, so a caller must pass it already escaped.
  auto field = [](const std::string& name, const std::string& value) {
    return "<div class=\"vellith-meta-field\" data-meta-name=\"" + name +
           "\"><span class=\"vellith-meta-field-label\">" + name +
           ":</span> <span class=\"vellith-meta-field-value\">" + value + "</span></div>";
  };
  auto block = [](const std::string& fields) {
    return "<p>t</p>\n<details class=\"vellith-meta\"><summary>Meta</summary>" + fields + "</details>";
  };
  // An empty summary object still produces its field, with an empty value.
  EXPECT_EQ(meta_of(R"({"summary":{}})"), block(field("summary", "")));
  // The summary comes before the other names, which are sorted: "alpha" precedes "zeta" although
  // it is stored after it. A null entry is dropped.
  EXPECT_EQ(meta_of(R"({"zeta":1,"alpha":3,"nil":null,"summary":{"text":"s"}})"),
            block(field("summary", "s") + field("alpha", "3") + field("zeta", "1")));
  // The prediction with the highest confidence wins, not the first: 0.7 beats 0.2. Its class name
  // is made readable, so "pie_chart" becomes "Pie chart".
  EXPECT_EQ(meta_of(R"({"classification":{"predictions":[{"class_name":"bar_chart","confidence":0.2},
                                                         {"class_name":"pie_chart","confidence":0.7}]}})"),
            block(field("classification", "Pie chart")));
  // Label and position are added in brackets when a mention has them; the second mention has
  // neither and is written as its bare text.
  EXPECT_EQ(meta_of(R"({"entities":{"mentions":[{"text":"Ann","label":"PERSON","charspan":[3,7]},{"text":"x"}]}})"),
            block(field("entities", "Ann (PERSON, [3,7]), x")));
  EXPECT_EQ(meta_of(R"({"k\"q":"v"})"), block(field("k&quot;q", "v")));
  // The description is the only entry, so when the flag hides it the whole <details> block
  // disappears too, not just the field. The next check turns the flag on for the same data.
  EXPECT_EQ(meta_of(R"({"description":{"text":"d","created_by":"alt_text"}})"), "<p>t</p>");
  EXPECT_EQ(meta_of(R"({"description":{"text":"d","created_by":"alt_text"}})", true), block(field("description", "d")));
}

// With the flag on, the description appears twice: as the alt attribute, where its quotes are
// escaped, and as a metadata field, where they are left as they are. The block sits inside the
// figure, whereas a paragraph's block follows the paragraph.
TEST(HtmlMeta, PictureAltTextFollowsTheFlag) {
  const Json root = value_of(
      R"("pictures":[{"self_ref":"#/pictures/0","image":{"uri":"data:image/png;base64,YWJj"},
                      "meta":{"description":{"text":"a \"cat\"","created_by":"alt_text"}}}])",
      R"({"$ref":"#/pictures/0"})");
  HtmlExportOptions o;
  o.image_mode = ImageMode::Embedded;
  EXPECT_EQ(render(root, o, false), "<figure><img src=\"data:image/png;base64,YWJj\"></figure>");
  EXPECT_EQ(render(root, o, true),
            "<figure><img src=\"data:image/png;base64,YWJj\" alt=\"a &quot;cat&quot;\">"
            "<details class=\"vellith-meta\"><summary>Meta</summary><div class=\"vellith-meta-field\" "
            "data-meta-name=\"description\"><span class=\"vellith-meta-field-label\">description:</span> "
            "<span class=\"vellith-meta-field-value\">a \"cat\"</span></div></details></figure>");
}

TEST(HtmlWalk, DeepNestingRendersEveryItemInOrder) {
  // A chain of groups 100,000 deep with a paragraph at each level.
  constexpr int kDepth = 100000;
  std::string groups, text_items;
  for (int i = 0; i < kDepth; ++i) {
    if (i) {
      groups += ",";
      text_items += ",";
    }
    // A group names its paragraph before the next group, so document order is p0, p1, p2 and so
    // on. The last group has no further group, which ends the chain.
    groups += "{\"self_ref\":\"#/groups/" + std::to_string(i) +
              "\",\"label\":\"unspecified\",\"children\":[{\"$ref\":\"#/texts/" + std::to_string(i) + "\"}" +
              (i + 1 < kDepth ? ",{\"$ref\":\"#/groups/" + std::to_string(i + 1) + "\"}" : std::string()) + "]}";
    text_items += "{\"self_ref\":\"#/texts/" + std::to_string(i) + "\",\"label\":\"paragraph\",\"text\":\"p" +
                  std::to_string(i) + "\"}";
  }
  base::json::ParseOptions po;
  // The groups lie side by side in one array and are nested only through references, so the JSON
  // itself is shallow and 16 levels are enough to parse it.
  po.max_depth = 16;
  auto v =
      base::json::parse("{\"body\":{\"self_ref\":\"#/body\",\"children\":[{\"$ref\":\"#/groups/0\"}]},\"groups\":[" +
                            groups + "],\"texts\":[" + text_items + "]}",
                        po);
  ASSERT_TRUE(v.has_value());
  const std::string body = render(*v);
  std::size_t pos = 0, found = 0;
  // The search resumes after the previous match, which checks the order and keeps the total work
  // to about one pass over the body. The closing tag in `want` keeps "p1" from matching "p10".
  // Stopping at the first miss avoids scanning the whole rest again for every later paragraph.
  for (int i = 0; i < kDepth; ++i) {
    const std::string want = "<p>p" + std::to_string(i) + "</p>";
    const auto at = body.find(want, pos);
    if (at == std::string::npos) break;
    pos = at + want.size();
    ++found;
  }
  EXPECT_EQ(found, static_cast<std::size_t>(kDepth));
}

// The same depth as above, but starting from a typed tree, so the steps that turn the tree into a
// document value must cope with the nesting as well as the walk.
TEST(HtmlWalk, ItemTree100000DeepIsExported) {
  auto d = new_document("deep");
  ItemTree tree;
  std::optional<NodeIndex> parent;
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) {
    // The first pass has no parent and makes a top-level group; later ones hang on the group
    // before. The text is added before the next group, which puts it first among the children.
    const NodeIndex g = add_tree_node(tree, parent, ContentLayer::Body, item::Group{"unspecified", "group"});
    add_tree_node(tree, g, ContentLayer::Body, item::Text{"paragraph", "t" + std::to_string(i)});
    parent = g;
  }
  d.tree = std::move(tree);
  const std::string body = body_of(export_html(d, std::nullopt));
  EXPECT_TRUE(body.starts_with("<p>t0</p>\n<p>t1</p>")) << body.substr(0, 200);
  EXPECT_TRUE(body.ends_with("<p>t99999</p>")) << body.substr(body.size() > 200 ? body.size() - 200 : 0);
  // Each paragraph once.
  std::size_t count = 0;
  // The start and end checks alone would not notice a paragraph lost or repeated in the middle;
  // the total does.
  for (std::size_t at = body.find("<p>"); at != std::string::npos; at = body.find("<p>", at + 1)) ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(kDepth));
}

// The page value keeps only what the walk reads; every item kind of the tree and every layer
// must give the page the full document value gives.
TEST(HtmlWalk, PageValueRendersAsTheFullValue) {
  auto d = new_document("tree");
  ItemTree tree;
  const auto body = ContentLayer::Body;
  add_tree_node(tree, std::nullopt, body, item::Text{"title", "T & t"});
  item::Text header{"section_header", "Part"};
  // Level 3 is rendered as <h4>, which the loop below looks for.
  header.level = 3;
  const NodeIndex section = add_tree_node(tree, std::nullopt, body, header);
  item::Text styled{"paragraph", "bold <link>"};
  styled.formatting = TextFormatting{true, false, true, false, ScriptPosition::Super};
  styled.hyperlink = "https://example.org/?a=1&b=2";
  // Differs from the displayed text on purpose, so a page that used it in place of `text` would
  // not match.
  styled.orig = "other text";
  add_tree_node(tree, section, body, styled);
  const NodeIndex list = add_tree_node(tree, section, body, item::Group{"list", "list"});
  // The paragraph under each list item makes the items containers, so the comparison also covers
  // content nested in a list.
  for (const char* m : {"1.", "2."}) {
    item::Text li{"list_item", std::string("item ") + m};
    li.marker = ListMarker{m, true};
    const NodeIndex at = add_tree_node(tree, list, body, li);
    add_tree_node(tree, at, body, item::Text{"paragraph", "under"});
  }
  const NodeIndex inline_group = add_tree_node(tree, section, body, item::Group{"inline", "group"});
  add_tree_node(tree, inline_group, body, item::Text{"text", "run one"});
  item::Text link{"text", "run two"};
  link.hyperlink = "https://example.org";
  add_tree_node(tree, inline_group, body, link);
  item::Code code;
  code.text = "x < 1";
  code.language = "Python";
  const NodeIndex code_at = add_tree_node(tree, section, body, code);
  const NodeIndex caption = add_tree_node(tree, code_at, body, item::Text{"caption", "The code"});
  const NodeIndex note = add_tree_node(tree, code_at, body, item::Text{"footnote", "A note"});
  // Captions and footnotes are stored as node indices, so the nodes must be added to the tree
  // before they can be listed. Both are also children of the code item, which gives the walk two
  // ways to reach them.
  std::get<item::Code>(tree.nodes[code_at].item).captions.push_back(caption);
  tree.nodes[code_at].footnotes.push_back(note);
  // A removed node that the section still lists as a footnote: both ways of building the value
  // must treat the leftover index alike.
  const NodeIndex gone = add_tree_node(tree, section, body, item::Text{"paragraph", "removed"});
  tree.nodes[gone].removed = true;
  tree.nodes[section].footnotes.push_back(gone);
  add_tree_node(tree, std::nullopt, ContentLayer::Furniture, item::Text{"page_header", "Header"});
  item::Text formula{"formula", "x^2"};
  add_tree_node(tree, section, body, formula);
  d.tree = std::move(tree);

  // The page header is the tree's only furniture, so the two passes cover the page without it and
  // with it.
  for (bool furniture : {false, true}) {
    HtmlExportOptions o;
    o.include_furniture = furniture;
    std::vector<TableGrid> typed;
    // Builds the full value by hand and exports it as the reference. The typed tables filled here
    // go along with it, since the value refers to them by index.
    const Json full = build_document_value(build_document_json(d), &typed);
    const std::string want = export_html_value(full, typed, o, false, std::nullopt).html;
    // Guards the comparison that follows: two pages that were both empty would also be equal.
    EXPECT_NE(want.find("<h4>Part</h4>"), std::string::npos);
    EXPECT_EQ(export_html_document(d, o, std::nullopt).html, want) << "furniture " << furniture;
    // The list is filled again by the next call, so what the first build left must be removed or
    // the indices could point at old tables.
    typed.clear();
    const Json page = build_page_value(build_document_json(d), &typed);
    // The reduced value has no "prov" on its texts, which shows that the smaller form was really
    // built and not the full one under another name.
    EXPECT_FALSE(page.find("texts")->as_array()[0].find("prov"));
  }
}

// Escaping copies the bytes between escaped ones whole: escapes at either end, next to each
// other, quotes only in attribute mode, and UTF-8 passed through.
TEST(HtmlPage, EscapingAndLineBreaks) {
  struct Case {
    // The columns are the input, the result in running text and the result inside an attribute.
    // They are string views because one case holds a zero byte, which would end a C string: its
    // lengths are given by hand, 4 bytes in and 7 out once "<" becomes "&lt;".
    std::string_view in, text, attribute;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"<", "&lt;", "&lt;"},
      {"a&b", "a&amp;b", "a&amp;b"},
      {"<>&", "&lt;&gt;&amp;", "&lt;&gt;&amp;"},
      {"\"q\" 'x'", "\"q\" 'x'", "&quot;q&quot; &#x27;x&#x27;"},
      {">start and end<", "&gt;start and end&lt;", "&gt;start and end&lt;"},
      {"caf\xc3\xa9 < \xe2\x82\xac", "caf\xc3\xa9 &lt; \xe2\x82\xac", "caf\xc3\xa9 &lt; \xe2\x82\xac"},
      {std::string_view("a\0<b", 4), std::string_view("a\0&lt;b", 7), std::string_view("a\0&lt;b", 7)},
  };
  for (const Case& c : cases) {
    // The flag selects attribute mode, the only one in which the two kinds of quotes are replaced.
    EXPECT_EQ(escape_html(c.in, false), c.text) << c.in;
    EXPECT_EQ(escape_html(c.in, true), c.attribute) << c.in;
  }
  // Newlines at either end and next to one another each give their own <br>; none are merged or
  // trimmed.
  const std::pair<std::string, std::string> breaks[] = {
      {"", ""}, {"a", "a"}, {"\n", "<br>"}, {"a\nb", "a<br>b"}, {"\n\na\n", "<br><br>a<br>"}};
  for (const auto& [in, want] : breaks) EXPECT_EQ(detail::newlines_to_br(in), want) << in;
}

}  // namespace
}  // namespace vellith
