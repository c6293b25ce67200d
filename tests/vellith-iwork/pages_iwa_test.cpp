// The archive form of Pages, on packages of archives written here: the body storage's text,
// paragraph styles as heading roles, character styles, links, list styles and levels, inline
// pictures through wrappers, the drawables container, headers and footers, footnotes and
// comment threads; the style tables, drawables and frames on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith-core/png_write.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;
using namespace iwtest;

namespace {

// Wraps a reference message in a length-delimited field, the way one object points to another by
// identifier. Nothing checks that the target exists, so tests can also build dangling references.
std::string ref(uint32_t field, uint64_t id) { return field_bytes(field, reference(id)); }

// A table of (index, reference) entries in field `field`.
std::string ref_table(uint32_t field, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  // Entries are written in the order given, without sorting or removing duplicates, so a test can
  // feed the reader tables that are out of order or repeat an index.
  std::string t;
  for (auto [at, id] : entries) t += field_bytes(1, field_varint(1, at) + ref(2, id));
  return field_bytes(field, t);
}

// Same layout as ref_table, but field 2 of an entry is a plain number instead of a reference. The
// paragraph levels use it.
std::string value_table(uint32_t field, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  std::string t;
  for (auto [at, v] : entries) t += field_bytes(1, field_varint(1, at) + field_varint(2, v));
  return field_bytes(field, t);
}

// The name sits two messages deep, field 1 inside field 1.
std::string paragraph_style(const std::string& name) { return field_bytes(1, field_bytes(1, name)); }
std::string char_style(const std::string& props) { return field_bytes(11, props); }
// Kinds and labels are repeated fields, one entry per list level. With no kinds given the style
// says nothing about its levels, and the reader turns to the parent.
std::string list_style(const std::vector<uint64_t>& kinds, const std::vector<std::string>& labels,
                       std::optional<uint64_t> parent = {}) {
  std::string s;
  if (parent) s += field_bytes(1, field_bytes(3, field_varint(1, *parent)));
  for (auto k : kinds) s += field_varint(11, k);
  for (const auto& l : labels) s += field_bytes(16, l);
  return s;
}

// Objects: identifier -> (type, payload); written as one stored chunk stream.
using Objects = std::map<uint64_t, Message>;

std::string iwa(const Objects& objects) {
  std::string stream;
  for (const auto& [id, m] : objects) stream += archive(id, {m});
  return stored_chunk(stream);
}

// Skips the chunk framing and the ZIP and parses the bare archive stream. The bytes are moved
// under keep before they are read, so the stream and the parsed objects belong to the caller and
// outlive this function; the local string would not.
ObjectIndex index_of(const Objects& objects, IwaObjects& keep) {
  std::string stream;
  for (const auto& [id, m] : objects) stream += archive(id, {m});
  keep.streams.push_back(stream);
  read_iwa_objects(keep.streams.back(), false, keep.objects);
  return index_iwa_objects(keep.objects);
}

std::string png_bytes() {
  // 3 wide, 2 high and 3 channels make 18 bytes, all of value 10. The odd size makes this picture
  // recognisable as "3x2" in the expected output.
  std::vector<uint8_t> pixels(3 * 2 * 3, 10);
  auto png = encode_png_pixels(3, 2, 3, pixels);
  return std::string(png->begin(), png->end());
}

// Turns a node into one line so that whole documents can be compared as string lists. Wrapping
// nodes print their own prefix and then describe the node inside. A list item that is not
// enumerated must have a marker, because it is dereferenced. Unhandled kinds give "other" and so
// still show up in a comparison.
std::string describe(const DocNode& n) {
  if (auto* h = n.get<node::Heading>()) return "heading" + std::to_string(h->level) + " " + h->text;
  if (auto* p = n.get<node::Paragraph>()) return "text " + p->text;
  if (auto* p = n.get<node::StyledParagraph>()) return "styled " + p->text;
  if (auto* l = n.get<node::ListItem>())
    return "item" + std::to_string(l->level) + (l->enumerated ? " #" + std::to_string(l->number) : " " + *l->marker) +
           " " + l->text;
  if (auto* p = n.get<node::Picture>())
    return p->image ? "picture " + std::to_string(p->image->width) + "x" + std::to_string(p->image->height)
                    : "picture none";
  if (auto* c = n.get<node::Commented>()) {
    std::string s = "annotated";
    for (auto k : c->comments) s += " " + std::to_string(k);
    return s + ": " + describe(*c->inner);
  }
  if (auto* f = n.get<node::NotesNode>()) return "furniture: " + describe(*f->inner);
  if (auto* c = n.get<node::Comment>()) return "comment " + c->text;
  return "other";
}

Objects a_document() {
  // Body text: four paragraphs (from 0, 13, 36 and 43) and an attachment character at 41.
  const std::string text = "Survey_notes\nWe measured the river.\nDepth\xEF\xBF\xBC\nWidth";
  // Table indexes count characters from the start of the storage, not bytes; the attachment
  // character is one position but three bytes in UTF-8. An entry holds from its index until the
  // next entry of the same table.
  Objects o;
  o[1] = {10000, ref(4, 2) + ref(20, 90)};
  // The text comes in two pieces cut inside "measured" and must be joined without a gap. The bold
  // style runs from 16 to 24, exactly "measured", and the link from 29 to 34, "river"; object 99
  // does not exist, but its entry still ends the link. The level entry at 42 applies to the
  // paragraph starting at 43. The comment anchor at 20 falls in the second paragraph.
  o[2] = {2001, field_bytes(3, text.substr(0, 20)) + field_bytes(3, text.substr(20)) +
                    ref_table(5, {{0, 10}, {13, 11}}) + value_table(6, {{36, 0}, {42, 1}}) + ref_table(7, {{36, 12}}) +
                    ref_table(8, {{16, 13}, {24, 14}}) + ref_table(11, {{29, 15}, {34, 99}}) +
                    ref_table(9, {{40, 20}}) + ref_table(23, {{20, 30}}) + ref_table(17, {{0, 40}}) +
                    ref_table(16, {{35, 50}, {35, 51}})};
  o[10] = {2022, paragraph_style("Title")};
  o[11] = {2022, paragraph_style("Body")};
  // This style has a label but no kinds, so both come from parent 16 and "ignored" must not
  // appear. Level 0 then takes "•" and level 1 takes "◦".
  o[12] = {2023, list_style({}, {"ignored"}, 16)};
  o[16] = {2023, list_style({2, 2}, {"•", "◦"})};
  o[13] = {2021, char_style(field_varint(1, 1))};
  o[14] = {2021, char_style(field_varint(1, 0))};
  o[15] = {2032, field_bytes(2, "https://example.org/river")};
  // A wrapper around image 21. The image names data 70 first and 71 second; 70 leads to a file
  // that is not in the package, so the picture has to come from 71.
  o[20] = {2003, ref(1, 21)};
  o[21] = {3005, ref(15, 70) + ref(13, 71)};
  o[30] = {2013, ref(1, 31)};
  // The spaces around the text are trimmed. Comment 31 has reply 32, which points back to 31, so
  // the thread reader must stop at a comment it has already seen.
  o[31] = {3056, field_bytes(1, " Check the units ") + ref(3, 33) + ref(4, 32)};
  o[32] = {3056, field_bytes(1, "Done") + ref(4, 31)};
  o[33] = {212, field_bytes(1, "Ann")};
  // Two groups of headers and footers share storage 60, and its text is expected only once.
  o[40] = {10011, ref(23, 41) + ref(24, 42)};
  o[41] = {10143, ref(1, 60) + ref(2, 61)};
  o[42] = {10143, ref(1, 60)};
  o[50] = {2008, ref(2, 62)};
  // Storage 999 does not exist, so this second footnote at index 35 adds nothing.
  o[51] = {2008, ref(2, 999)};
  o[60] = {2001, field_bytes(3, "Running head")};
  o[61] = {2001, field_bytes(3, "Page foot")};
  o[62] = {2001, field_bytes(3, "A footnote.")};
  // For data 71 the name in field 4 is used over the one in field 3. Only figure.png is put into
  // the package, so taking "old.png" would lose the picture.
  o[80] = {11006, field_bytes(4, field_varint(1, 70) + field_bytes(3, "missing.png")) +
                      field_bytes(4, field_varint(1, 71) + field_bytes(4, "figure.png") + field_bytes(3, "old.png"))};
  // The drawables container names the inline picture again and a floating one.
  o[90] = {5, ref(1, 21) + ref(2, 91)};
  // Uses the same image data as 21 but is a different object. Repeats are recognised by object,
  // not by data, so this picture does appear a second time.
  o[91] = {3005, ref(15, 71)};
  return o;
}

// The archive goes in as the first member and further members, such as pictures, follow. This runs
// the full conversion, from package to document nodes.
ReaderOutcome convert(const Objects& objects, const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> members{{"Index/Document.iwa", iwa(objects)}};
  members.insert(members.end(), more.begin(), more.end());
  std::string zip = ptest::make_zip_of(members);
  return iwork_convert(from_bytes("doc.pages", InputFormat::pages, std::string_view(zip)));
}

TEST(PagesIwa, AWholeDocument) {
  auto doc = convert(a_document(), {{"Data/figure.png", png_bytes()}});
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  std::vector<std::string> seen;
  for (const auto& n : doc->nodes) seen.push_back(describe(n));
  // Body blocks come first, with an inline picture right after its paragraph, then floating
  // drawables, headers, footers, footnotes and finally the comments. The numbers 0 and 1 on the
  // annotated paragraph count into those comments. The underscore is escaped because the text is
  // written as Markdown.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "heading1 Survey\\_notes",
                      "annotated 0 1: styled We **measured** the [river](https://example.org/river).",
                      "item0 • Depth",
                      "picture 3x2",
                      "item1 ◦ Width",
                      "picture 3x2",  // the floating one; the inline one is not repeated
                      "furniture: text Running head",
                      "furniture: text Page foot",
                      "furniture: text A footnote.",
                      "comment [author: Ann]: Check the units",
                      "comment Done",
                  }));
}

TEST(PagesIwa, DrawablesReferringToEachOtherStillGiveADocument) {
  Objects o = a_document();
  // Appending to the payload adds another field to container 90. Groups 95 and 96 hold each other,
  // and wrapper 97 inside 96 leads back to 95, so the walk meets a group and a wrapper loop
  // together. Group 95 also holds wrapper 20, whose picture is already placed in the body.
  o[90].payload += ref(3, 95);
  o[95] = {3008, ref(2, 96) + ref(2, 20)};
  o[96] = {3008, ref(2, 95) + ref(2, 97)};
  o[97] = {2003, ref(1, 95)};
  auto doc = convert(o, {{"Data/figure.png", png_bytes()}});
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  size_t pictures = 0;
  for (const auto& n : doc->nodes) pictures += n.get<node::Picture>() != nullptr;
  EXPECT_EQ(pictures, 2u);  // the inline and the floating picture, each once
}

TEST(PagesIwa, Refusals) {
  Objects no_document = a_document();
  // With the root gone, the other objects are still readable, so the refusal concerns the missing
  // root and not a broken container.
  no_document.erase(1);
  Objects no_body = a_document();
  // The reference resolves, but to an object of the wrong type, so the type has to be checked as
  // well as the existence.
  no_body[1] = {10000, ref(4, 10)};  // a paragraph style, not a storage
  struct Case {
    Objects objects;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {no_document,
            "parse error: iwork: the Pages document has no TP.DocumentArchive; the container may be corrupt or "
            "password-protected"},
           {no_body, "parse error: iwork: the Pages document does not reference a body text storage"}}) {
    auto out = convert(c.objects);
    ASSERT_FALSE(out);
    EXPECT_EQ(display(out.error()), c.error);
  }
}

TEST(PagesIwa, StyleTables) {
  Objects o;
  // Objects 1 to 5 cover character properties, 6 to 8 names and links that give nothing, and 9 to
  // 11 list styles with parents. Object 6 has a name that is not valid UTF-8, 7 is a link without
  // a target, and 8 has a type that is no link.
  o[1] = {2021, char_style(field_varint(11, 3))};
  o[2] = {2021, char_style(field_varint(1, 0))};
  o[3] = {2021, char_style(field_varint(10, 1) + field_varint(10, 2))};
  o[4] = {2021, char_style(field_varint(10, 2))};
  o[5] = {2021, char_style(field_varint(10, 3))};
  o[6] = {2022, paragraph_style("\xff\xfe")};
  o[7] = {2032, field_varint(1, 1)};
  o[8] = {2022, paragraph_style("wrong type for a link")};
  o[9] = {2023, list_style({}, {"own"}, 10)};
  o[10] = {2023, list_style({3, 2}, {"", "p"})};
  o[11] = {2023, list_style({}, {}, 77)};  // a missing parent
  // A chain of eight without kinds.
  for (uint64_t k = 20; k < 28; ++k) o[k] = {2023, list_style({}, {}, k + 1)};
  // Object 28 points back to 20, so the parents form a ring of nine with no kinds anywhere. The
  // search for kinds has to end by itself.
  o[28] = {2023, list_style({}, {}, 20)};
  IwaObjects keep;
  ObjectIndex objects = index_of(o, keep);
  // Entry 404 refers to nothing, and the levels are given as 9, 4, 4 to show that they get sorted
  // by index.
  std::string storage = ref_table(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 404}}) + ref_table(5, {{0, 6}}) +
                        ref_table(11, {{0, 7}, {3, 8}}) + ref_table(7, {{0, 9}, {1, 11}, {2, 20}}) +
                        value_table(6, {{9, 1}, {4, 2}, {4, 3}});
  auto s = read_storage_styles(storage, objects);
  ASSERT_EQ(s.character_styles.size(), 6u);
  // A number in field 10 maps to the last member in reverse: 1 gives 2 and 2 gives 1, while 3
  // gives no format at all. An explicit 0 in field 1 likewise leaves no format, not one with
  // everything off.
  EXPECT_EQ(s.character_styles[0].second, (CharFormat{false, false, true, false, 0}));
  EXPECT_EQ(s.character_styles[1].second, std::nullopt);
  EXPECT_EQ(s.character_styles[2].second, (CharFormat{false, false, false, false, 2}));  // the first field 10 counts
  EXPECT_EQ(s.character_styles[3].second, (CharFormat{false, false, false, false, 1}));
  EXPECT_EQ(s.character_styles[4].second, std::nullopt);
  EXPECT_EQ(s.character_styles[5].second, std::nullopt);  // unresolved, but it ends the previous style
  ASSERT_EQ(s.paragraph_styles.size(), 1u);
  EXPECT_EQ(s.paragraph_styles[0].second, std::nullopt);
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[0].second, std::nullopt);
  EXPECT_EQ(s.links[1].second, std::nullopt);
  ASSERT_EQ(s.list_styles.size(), 3u);
  ASSERT_TRUE(s.list_styles[0].second);
  // Kinds and labels are taken together from the style that has kinds, so the label "own" on
  // object 9 is dropped.
  EXPECT_EQ(s.list_styles[0].second->kinds, (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(s.list_styles[0].second->labels, (std::vector<std::string>{"", "p"}));  // the parent's own labels
  // A missing parent gives no list style, whereas the ring below gives a style with empty kinds.
  EXPECT_FALSE(s.list_styles[1].second);
  ASSERT_TRUE(s.list_styles[2].second);
  EXPECT_TRUE(s.list_styles[2].second->kinds.empty());
  // Equal indexes keep table order; the later one is in effect.
  EXPECT_EQ(s.paragraph_levels, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 2}, {4, 3}, {9, 1}}));
  // At index 1 the unresolved entry is in effect. It ends the style that began at 0, so no marker
  // carries over.
  auto m = list_marker_at(s, 1);
  EXPECT_FALSE(m);
}

TEST(PagesIwa, RunsAndParagraphs) {
  Objects o;
  o[1] = {2021, char_style(field_varint(2, 1))};
  o[2] = {2032, field_bytes(2, "javascript:alert(1)")};
  IwaObjects keep;
  ObjectIndex objects = index_of(o, keep);
  StorageStyles none;
  // Outer spaces and the attachment character vanish without splitting the text, so "a" and "b"
  // stay in one run.
  std::u32string text = U"  a\uFFFCb  ";
  auto plain = paragraph_runs(text, 0, none);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "ab");
  auto styles = read_storage_styles(ref_table(8, {{12, 1}, {14, 404}}) + ref_table(11, {{13, 2}}), objects);
  std::u32string para = U"xyzé";  // indexes 11 to 14
  // The second argument is where the paragraph starts in the storage. Entries at 12, 13 and 14 cut
  // the text into x, y, z and é. The cut at 13 stays even though y and z end up with the same
  // format, because a link entry begins there.
  auto runs = paragraph_runs(para, 11, styles);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_FALSE(runs[0].format);
  EXPECT_TRUE(runs[1].format && runs[1].format->italic);
  EXPECT_FALSE(runs[2].link);  // a javascript: target is no link
  EXPECT_TRUE(runs[2].format && runs[2].format->italic);
  EXPECT_FALSE(runs[3].format);
  EXPECT_EQ(runs[3].text, "é");

  // Invalid UTF-8 in a text piece is replaced; the separator splits; the last paragraph may be empty.
  Objects s;
  // The text after the last separator is empty and adds no paragraph, so two are expected. The
  // byte 0xFF becomes the replacement character U+FFFD.
  s[5] = {2001, field_bytes(3, "a\xff\nb\n")};
  IwaObjects keep2;
  ObjectIndex idx = index_of(s, keep2);
  auto paragraphs = read_storage_paragraphs(idx, 5);
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraph_text(paragraphs[0]), "a\xEF\xBF\xBD");
  EXPECT_TRUE(read_storage_paragraphs(idx, 6).empty());
  EXPECT_TRUE(read_storage_paragraphs(idx, std::nullopt).empty());
}

TEST(PagesIwa, Drawables) {
  Objects o;
  o[1] = {2003, ref(1, 2)};
  o[2] = {3005, ref(15, 70) + ref(13, 71)};
  o[3] = {3008, ref(2, 4) + ref(2, 3) + ref(2, 5)};  // a group holding itself
  // Objects 4, 5 and 300 reach their text storage through fields 5, 9 and 1, so a shape's text is
  // found under each of them.
  o[4] = {2011, ref(5, 6)};
  o[5] = {2011, ref(9, 7)};
  o[6] = {2001, field_bytes(3, "first shape")};
  o[7] = {2001, field_bytes(3, "second shape")};
  o[8] = {3005, ref(15, 72)};
  o[9] = {5021, ""};
  o[80] = {11006, field_bytes(4, field_varint(1, 70) + field_bytes(4, "gone.png")) +
                      field_bytes(4, field_varint(1, 71) + field_bytes(4, "b.png"))};
  o[81] = {11006, field_bytes(4, field_varint(1, 72) + field_bytes(4, "late.png"))};
  // A chain of groups deeper than the nesting limit.
  for (uint64_t k = 100; k < 300; ++k) o[k] = {3008, ref(2, k + 1)};
  o[300] = {2011, ref(1, 6)};
  IwaObjects keep;
  ObjectIndex objects = index_of(o, keep);
  auto package = open_zip_package(ptest::make_zip_of({{"Data/b.png", "B"}}));
  ASSERT_TRUE(package);
  auto context = new_storage_context(objects, *package, "");
  // Gives a paragraph as its text and a picture as its name, followed by its bytes if they were
  // read. Other kinds of block are left out.
  auto texts = [](const std::vector<IworkBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) {
      if (auto* p = std::get_if<IworkParagraph>(&b.value)) out.push_back(paragraph_text(*p));
      if (auto* p = std::get_if<IworkPicture>(&b.value))
        out.push_back("picture " + p->name + (p->data ? " " + std::string(p->data->begin(), p->data->end()) : ""));
    }
    return out;
  };
  // The order of these calls matters: the context remembers what it has resolved. The wrapper
  // leads to picture 2, so afterwards both 1 and 2 come back empty. The self-reference in group 3
  // is skipped the same way, while its two shapes are kept.
  EXPECT_EQ(texts(resolve_drawable(context, 1)), (std::vector<std::string>{"picture Data/b.png B"}));
  EXPECT_TRUE(resolve_drawable(context, 1).empty());
  EXPECT_TRUE(resolve_drawable(context, 2).empty());
  EXPECT_EQ(texts(resolve_drawable(context, 3)), (std::vector<std::string>{"first shape", "second shape"}));
  EXPECT_EQ(texts(resolve_drawable(context, 8)), (std::vector<std::string>{"picture "}));  // a later metadata object
  EXPECT_TRUE(resolve_drawable(context, 9).empty());                                       // charts are off
  EXPECT_TRUE(resolve_drawable(context, 100).empty());                                     // nested past the limit
  // With a limit of 0 even the one-byte b.png cannot be read, and the picture keeps its first
  // candidate's name without data. A new context is needed because the old one has already used up
  // picture 2. The variable is removed afterwards so that later tests in the process are not
  // affected.
  setenv("VELLITH_MAX_PART_BYTES", "0", 1);
  auto again = new_storage_context(objects, *package, "");
  EXPECT_EQ(texts(resolve_drawable(again, 2)), (std::vector<std::string>{"picture Data/gone.png"}));
  unsetenv("VELLITH_MAX_PART_BYTES");
}

TEST(PagesIwa, CommentThreadsAndFrames) {
  Objects o;
  // Blank text adds no entry, but its reply is still followed. The blank author on 2 leaves out
  // the author prefix, and 3 pointing back to 2 ends the thread.
  o[1] = {3056, field_bytes(1, "  ") + ref(4, 2)};
  o[2] = {3056, field_bytes(1, "reply") + ref(3, 4) + ref(4, 3)};
  o[3] = {3056, field_bytes(1, "back") + ref(4, 2)};
  o[4] = {212, field_bytes(1, " ")};
  IwaObjects keep;
  ObjectIndex objects = index_of(o, keep);
  EXPECT_EQ(read_comment_thread(objects, 1), (std::vector<std::string>{"reply", "back"}));
  EXPECT_TRUE(read_comment_thread(objects, std::nullopt).empty());

  // Copies the bits instead of converting the number, since a fixed32 field stores the float's raw
  // pattern.
  auto f32 = [](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  };
  auto point = [&](float a, float b) { return field_fixed32(1, f32(a)) + field_fixed32(2, f32(b)); };
  std::string geometry = field_bytes(1, point(10, 20)) + field_bytes(2, point(30, 40));
  // The geometry lies two messages deep, so the reader has to go down to find it. Position (10,
  // 20) and size (30, 40) give x = 10 and height = 40.
  auto frame = read_drawable_frame(field_bytes(1, field_bytes(1, geometry)));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->x, 10);
  EXPECT_EQ(frame->height, 40);
  // A point has to be exactly two fixed32 fields. The three calls try an extra field, a varint in
  // place of a float, and a repeated field 2; none of them gives a frame.
  EXPECT_FALSE(read_drawable_frame(field_bytes(1, point(1, 2) + field_fixed32(3, 0)) + field_bytes(2, point(3, 4))));
  EXPECT_FALSE(
      read_drawable_frame(field_bytes(1, field_varint(1, 1) + field_fixed32(2, 0)) + field_bytes(2, point(3, 4))));
  EXPECT_FALSE(read_drawable_frame(field_bytes(1, point(1, 2) + field_fixed32(2, 0)) + field_bytes(2, point(3, 4))));
}

}  // namespace

namespace {

// Lowest byte first, whatever the byte order of the machine running the test. n must not exceed 8,
// the width of v.
std::string le_bytes(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return le_bytes(bits, 8);
}
// A decimal128 with a small coefficient.
std::string dec128(uint64_t coefficient, int exponent, bool negative) {
  // The exponent is stored with 6176 added and straddles the top two bytes, shifted up by one bit
  // because the lowest bit of byte 14 belongs to the coefficient. For exponent -2 the stored value
  // is 6174 = 48 × 128 + 30, so byte 14 is 60 and byte 15 is 48. The sign is the top bit of byte
  // 15.
  int biased = exponent + 6176;
  std::string s = le_bytes(coefficient, 8) + std::string(6, '\0');
  s.push_back(static_cast<char>((biased % 128) * 2));
  s.push_back(static_cast<char>((biased / 128) | (negative ? 0x80 : 0)));
  return s;
}
// A version 5 record: type, flags, then the fields.
std::string v5(uint8_t type, uint32_t flags, const std::string& fields) {
  // The flags start at byte 8 and the fields at byte 12. Fields must be passed in the order of
  // their flag bits, lowest first, because nothing in the record names them.
  return std::string{5, static_cast<char>(type), 0, 0, 0, 0, 0, 0} + le_bytes(flags, 4) + fields;
}

TEST(IwaTables, CellRecords) {
  TableDataLists lists;
  lists.strings[7] = "seven";
  lists.rich_texts[9] = "rich";
  struct Case {
    const char* what;
    std::string record;
    std::optional<std::string> text;
  };
  // The flags choose the fields: 0x1 a decimal of 16 bytes, 0x2 a double, 0x4 seconds, 0x8 a
  // string key, 0x10 a rich text key. With 0x3 the decimal must be stepped over to reach the
  // double. Dates count seconds from 2001-01-01, so 86400 is the next day. Version 4 has its flags
  // at byte 4, and its number row needs the four bytes after the double: with three it decodes to
  // nothing.
  const std::vector<Case> cases = {
      {"double", v5(2, 0x2, f64(3.5)), "3.5"},
      {"decimal", v5(2, 0x1, dec128(12345, -2, false)), "123.45"},
      {"small decimal", v5(2, 0x1, dec128(5, -3, false)), "0.005"},
      {"decimal with trailing zeros", v5(10, 0x1, dec128(1200, 0, true)), "-1200"},
      {"negative zero decimal", v5(2, 0x1, dec128(0, 3, true)), "-0"},
      {"a double wins over a decimal", v5(2, 0x3, dec128(1, 0, false) + f64(2)), "2"},
      {"infinity form of a decimal", v5(2, 0x1, std::string(15, '\0') + "\x78"), std::nullopt},
      {"date", v5(5, 0x4, f64(86400)), "2001-01-02 00:00:00"},
      {"boolean", v5(6, 0x2, f64(1)), "True"},
      {"duration", v5(7, 0x4, f64(90)), "0:01:30"},
      {"a duration out of range", v5(7, 0x4, f64(1e20)), std::nullopt},
      {"string", v5(3, 0x8, le_bytes(7, 4)), "seven"},
      {"rich text replaces the string", v5(9, 0x18, le_bytes(7, 4) + le_bytes(9, 4)), "rich"},
      {"missing string key", v5(3, 0x8, le_bytes(8, 4)), std::nullopt},
      {"style key only", v5(0, 0x20, le_bytes(1, 4)), std::nullopt},
      {"a field past the end", v5(2, 0x2, f64(1).substr(0, 7)), std::nullopt},
      {"too short", std::string{5, 2, 0, 0}, std::nullopt},
      {"version 4 number", std::string{4, 2, 0, 0} + le_bytes(0x3, 4) + std::string(8, '\0') + f64(4.25) + "pad!",
       "4.25"},
      {"version 4 number too short",
       std::string{4, 2, 0, 0} + le_bytes(0x3, 4) + std::string(8, '\0') + f64(4.25) + "pad", std::nullopt},
      {"version 4 string", std::string{4, 3, 0, 0} + le_bytes(0x1, 4) + std::string(4, '\0') + le_bytes(7, 4), "seven"},
      {"version 4 without flags", std::string{4, 2, 0, 0} + le_bytes(0, 4) + std::string(16, '\0'), std::nullopt},
      {"version 3", std::string{3, 2} + std::string(20, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_display_text(decode_cell(c.record, 0, lists)), c.text) << c.what;
  // An offset past the buffer, and one near 2^64, decode to nothing.
  std::string one = v5(2, 0x2, f64(1));
  EXPECT_FALSE(decode_cell(one, one.size(), lists));
  // Adding the 12-byte header to this offset would wrap round to 6, which looks like a position
  // inside the buffer, so the bounds check has to hold without that sum.
  EXPECT_FALSE(decode_cell(one, UINT64_MAX - 5, lists));
  // 25 × 10^-1 with the sign set gives -2.5.
  EXPECT_EQ(cell_number_value(CellNumber{CellNumber::decimal, true, -1, 25, 0}), -2.5);
}

TEST(IwaTables, InlineTableInAPagesBody) {
  // Two cells in row 0 (the second with an offset of a wide unit), row 1's first column empty.
  std::string cell_a = v5(3, 0x8, le_bytes(1, 4));
  std::string cell_b = v5(2, 0x2, f64(42));
  // Cell A is 16 bytes, already a multiple of 4, so the expression adds a full 4 zero bytes and
  // cell B starts at 20. Its stored offset is 20 / 4 = 5, which field 8 in the row marks as
  // counted in units of four bytes.
  std::string buffer = cell_a + std::string(4 - cell_a.size() % 4, '\0');
  const size_t b_at = buffer.size();
  buffer += cell_b;
  std::string offsets = le_bytes(0, 2) + le_bytes(b_at / 4, 2);
  std::string row0 = field_varint(1, 0) + field_bytes(6, buffer) + field_bytes(7, offsets) + field_varint(8, 1);
  // This row uses the other pair of fields, 3 and 4, with offsets in plain bytes. 0xFFFF means
  // that the column has no cell.
  std::string row1 =
      field_varint(1, 0) + field_bytes(3, cell_b) + field_bytes(4, std::string("\xff\xff", 2) + le_bytes(0, 2));
  Objects o = a_document();
  o[90].payload += ref(3, 200);  // a floating table
  o[200] = {6000, ref(2, 201)};
  // Both rows call themselves row 0 within their own tile; the expected result puts tile 203 after
  // 202. Object 204 supplies the string for key 1 that cell A refers to, and the 1 in field 9 is
  // the single header row.
  o[201] = {6001, field_bytes(4, field_bytes(3, field_bytes(1, field_varint(1, 0) + ref(2, 202)) +
                                                    field_bytes(1, field_varint(1, 1) + ref(2, 203))) +
                                     ref(4, 204)) +
                      field_varint(6, 2) + field_varint(7, 2) + field_varint(9, 1)};
  o[202] = {6002, field_bytes(5, row0)};
  o[203] = {6002, field_bytes(5, row1)};
  o[204] = {6005, field_bytes(3, field_varint(1, 1) + field_bytes(3, "Site"))};
  auto doc = convert(o, {{"Data/figure.png", png_bytes()}});
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  // Points into doc->nodes and stays valid only as long as doc does. If there were several tables,
  // the last one would be checked.
  const node::Table* table = nullptr;
  for (const auto& n : doc->nodes)
    if (auto* t = n.get<node::Table>()) table = t;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->table.rows, (std::vector<std::vector<std::string>>{{"Site", "42"}, {"", "42"}}));
  ASSERT_TRUE(table->table.explicit_cells);
  // Cells are listed row by row with two columns, so cell 0 is in the header row and cell 2
  // already in the row below.
  EXPECT_TRUE((*table->table.explicit_cells)[0].column_header);
  EXPECT_FALSE((*table->table.explicit_cells)[2].column_header);
}

}  // namespace
