// The archive form of Keynote, on packages of archives written here: a two-slide show with
// title and body placeholders, a text box, a picture, comments and presenter notes; the slide
// size, excluded and repeated drawables, missing slides, and media from an embedded Index.zip.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;
using namespace iwtest;

namespace {

using Objects = std::map<uint64_t, Message>;

std::string ref(uint32_t field, uint64_t id) { return field_bytes(field, reference(id)); }
// Copies the bit pattern, because the field writer takes an integer. A plain conversion would
// write the number 1920 and not the float's encoding.
uint32_t f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
// Position and size are two points in one geometry message, which is itself wrapped in field 1.
// The result is a single complete field, so callers can append the storage reference as field 2 of
// the same shape.
std::string frame(float x, float y, float w, float h) {
  auto point = [](float a, float b) { return field_fixed32(1, f32(a)) + field_fixed32(2, f32(b)); };
  return field_bytes(1, field_bytes(1, point(x, y)) + field_bytes(2, point(w, h)));
}
// A placeholder: its shape (field 1) holds the geometry and the text storage reference.
std::string placeholder(float y, uint64_t storage) { return field_bytes(1, frame(50, y, 900, 100) + ref(2, storage)); }

// The map is walked by rising identifier, so archives appear in that order however the objects
// were added.
std::string iwa(const Objects& objects) {
  std::string stream;
  for (const auto& [id, m] : objects) stream += archive(id, {m});
  return stored_chunk(stream);
}

// The identifiers form a graph: document 1 points to show 2, which lists the slide nodes 3, 90 and
// 4, and these point to the slides 10 and 20. Node 90 leads to 999, which does not exist, so two
// slides are expected. Tests change single entries of the returned map to make their variants.
Objects a_show() {
  Objects o;
  o[1] = {1, ref(2, 2)};
  o[2] = {2, field_bytes(3, ref(2, 3) + ref(2, 90) + ref(2, 4)) +
                 field_bytes(4, field_fixed32(1, f32(1920)) + field_fixed32(2, f32(1080)))};
  o[3] = {4, field_bytes(2, field_varint(1, 10))};
  o[4] = {4, field_bytes(2, field_varint(1, 20))};
  o[90] = {4, field_bytes(2, field_varint(1, 999))};  // a missing slide
  // Slide 1: title, body (also listed among the drawables), a text box, an excluded box, a comment.
  o[10] = {5, ref(5, 11) + ref(6, 12) + ref(7, 12) + ref(7, 13) + ref(7, 14) + ref(7, 16) + ref(20, 14) + ref(27, 17)};
  o[11] = {7, placeholder(20, 31)};
  o[12] = {7, placeholder(200, 32)};
  o[13] = {2011, frame(50, 600, 100, 20) + ref(2, 33)};
  o[14] = {2011, frame(50, 700, 100, 20) + ref(2, 34)};
  // The drawable points to comment 40, whose field 4 points to the reply 41. Both are expected in
  // one flat list, the comment before its reply.
  o[16] = {2014, ref(2, 40)};
  o[17] = {15, ref(1, 35)};
  // This storage and the text box in 33 use the same paragraph style, "Heading 1", yet only this
  // one is expected as a title. The heading therefore comes from the placeholder's role on the
  // slide and not from the style's name.
  o[31] = {2001, field_bytes(3, "Quarterly review") + field_bytes(5, field_bytes(1, field_varint(1, 0) + ref(2, 50)))};
  // The line feed separates two paragraphs, which come out as two items.
  o[32] = {2001, field_bytes(3, "Revenue grew\nCosts fell")};
  o[33] = {2001, field_bytes(3, "Text box") + field_bytes(5, field_bytes(1, field_varint(1, 0) + ref(2, 50)))};
  o[34] = {2001, field_bytes(3, "Left out")};
  o[35] = {2001, field_bytes(3, "Greet the room")};
  o[40] = {3056, field_bytes(1, "Looks good") + ref(4, 41)};
  o[41] = {3056, field_bytes(1, "Agreed")};
  o[50] = {2022, field_bytes(1, field_bytes(1, "Heading 1"))};
  // Slide 2: a picture without frame and a title.
  o[20] = {5, ref(5, 21) + ref(7, 22)};
  o[21] = {7, placeholder(20, 36)};
  // The picture names its data by identifier 70. Object 80 maps that to the file name p.png, and
  // the bytes are then looked up in the package under Data/.
  o[22] = {3005, ref(15, 70)};
  o[36] = {2001, field_bytes(3, "Next steps")};
  o[80] = {11006, field_bytes(4, field_varint(1, 70) + field_bytes(4, "p.png"))};
  return o;
}

// Calls the Keynote converter directly, so a test can choose the path prefix and whether the
// picture's bytes are in the package. Without a media member the picture keeps its name but has no
// data.
KeynoteShow read(const Objects& o, const std::string& prefix = "", const std::string& media_member = "") {
  IwaObjects keep;
  std::string stream;
  for (const auto& [id, m] : o) stream += archive(id, {m});
  keep.streams.push_back(stream);
  // Parses the copy already stored in keep, which lives as long as the objects read from it. Each
  // archive here has one message, so the flag makes no difference.
  read_iwa_objects(keep.streams.back(), false, keep.objects);
  std::vector<std::pair<std::string, std::string>> members{{"x", "y"}};
  if (!media_member.empty()) members.push_back({media_member, "PNG"});
  auto package = open_zip_package(ptest::make_zip_of(members));
  auto show = keynote_iwa_convert(keep.objects, *package, prefix);
  EXPECT_TRUE(show.has_value()) << (show ? "" : display(show.error()));
  // A failed conversion is recorded above and gives an empty show, so callers assert the number of
  // slides before they index into them.
  return show ? std::move(*show) : KeynoteShow{};
}

// Flattens a slide to one string per item so that order and content can be compared together.
// Blocks of other kinds are left out, and " bytes" is added only when the picture's data was
// found.
std::vector<std::string> items(const KeynoteSlide& s) {
  std::vector<std::string> out;
  for (const auto& it : s.items) {
    if (auto* p = std::get_if<IworkParagraph>(&it.block.value))
      out.push_back((p->heading_kind == 1 ? "title:" : "") + paragraph_text(*p));
    if (auto* p = std::get_if<IworkPicture>(&it.block.value))
      out.push_back("picture " + p->name + (p->data ? " bytes" : ""));
    if (auto* c = std::get_if<IworkChart>(&it.block.value)) out.push_back("chart " + c->kind);
  }
  return out;
}

TEST(KeynoteIwa, ATwoSlideShow) {
  auto show = read(a_show(), "", "Data/p.png");
  EXPECT_EQ(show.width, 1920);
  EXPECT_EQ(show.height, 1080);
  ASSERT_EQ(show.slides.size(), 2u);
  EXPECT_EQ(items(show.slides[0]),
            (std::vector<std::string>{"title:Quarterly review", "Revenue grew", "Costs fell", "Text box"}));
  std::vector<std::string> comments;
  for (const auto& c : show.slides[0].comments) {
    comments.push_back(c.text);
    EXPECT_EQ(c.anchor, "");
  }
  EXPECT_EQ(comments, (std::vector<std::string>{"Looks good", "Agreed"}));
  ASSERT_EQ(show.slides[0].notes.size(), 1u);
  EXPECT_EQ(paragraph_text(show.slides[0].notes[0]), "Greet the room");
  // The unframed picture goes after the framed title.
  EXPECT_EQ(items(show.slides[1]), (std::vector<std::string>{"title:Next steps", "picture Data/p.png bytes"}));

  // Through the entry: pages, groups and a break between the two slides.
  std::string zip = ptest::make_zip_of({{"Index/Document.iwa", iwa(a_show())}});
  // This package holds no picture file, and the conversion must still succeed.
  auto doc = iwork_convert(from_bytes("talk.key", InputFormat::key, std::string_view(zip)));
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  std::vector<std::string> kinds;
  for (const auto& n : doc->nodes) {
    if (n.get<node::PageInfo>()) kinds.push_back("page");
    if (n.get<node::PageBreak>()) kinds.push_back("break");
    if (auto* g = n.get<node::Group>()) kinds.push_back(*g->name);
  }
  // Each slide gives page information followed by its group, and the break stands only between
  // slides: two slides have one break, with none at the end.
  EXPECT_EQ(kinds, (std::vector<std::string>{"page", "slide-0", "break", "page", "slide-1"}));
}

TEST(KeynoteIwa, ChartsAreRead) {
  Objects o = a_show();
  o[20].payload += ref(7, 23);
  // The chart is listed after the picture but has a frame at y 400. It is expected below the title
  // at 20 and before the picture, which has no frame and goes last.
  o[23] = {5021, frame(0, 400, 10, 10) + field_bytes(10000, field_varint(1, 5))};
  auto show = read(o);
  ASSERT_EQ(show.slides.size(), 2u);
  EXPECT_EQ(items(show.slides[1]),
            (std::vector<std::string>{"title:Next steps", "chart pie_chart", "picture Data/p.png"}));
}

TEST(KeynoteIwa, SizesAndRefusals) {
  struct Case {
    std::string size;
    double w, h;
  };
  // The fallback of 1024 by 768 applies to the whole size: a valid width of 800 is dropped too
  // when the height is missing or zero. Values stored as varints do not count as floats. The last
  // case shows that the two fields may come in either order.
  for (const auto& c :
       std::vector<Case>{{field_varint(1, 1920) + field_varint(2, 1080), 1024, 768},
                         {field_fixed32(1, f32(800)), 1024, 768},
                         {field_fixed32(1, f32(800)) + field_fixed32(2, f32(0)), 1024, 768},
                         {field_fixed32(1, f32(8)) + field_fixed32(2, f32(6)) + field_fixed32(2, f32(6)), 1024, 768},
                         {field_fixed32(2, f32(600)) + field_fixed32(1, f32(800)), 800, 600}}) {
    Objects o = a_show();
    // Replaces the whole show payload, so the slide list goes with it. The slide objects are still
    // in the stream, but nothing leads to them, and the result is an empty show and not an error.
    o[2] = {2, field_bytes(4, c.size)};
    auto show = read(o);
    EXPECT_EQ(show.width, c.w);
    EXPECT_EQ(show.height, c.h);
    EXPECT_TRUE(show.slides.empty());
  }
  Objects no_document = a_show();
  no_document.erase(1);
  Objects no_show = a_show();
  // Object 3 exists but is a slide node of type 4, so the target's type is checked and not just
  // its presence.
  no_show[1] = {1, ref(2, 3)};
  struct Refusal {
    Objects o;
    const char* error;
  };
  for (const auto& r : std::vector<Refusal>{
           {no_document,
            "parse error: iwork: the Keynote document has no KN.DocumentArchive; the container may be corrupt or "
            "password-protected"},
           {no_show,
            "parse error: iwork: the Keynote document does not reference a KN.ShowArchive, so it has no slides"}}) {
    std::string zip = ptest::make_zip_of({{"Index/Document.iwa", iwa(r.o)}});
    auto out = iwork_convert(from_bytes("t.key", InputFormat::key, std::string_view(zip)));
    ASSERT_FALSE(out);
    EXPECT_EQ(display(out.error()), r.error);
  }
}

TEST(KeynoteIwa, MediaFromTheOuterPackage) {
  // The archives sit in an embedded Index.zip; the pictures in the outer package under its folder.
  std::string inner = ptest::make_zip_of({{"Index/Document.iwa", iwa(a_show())}});
  std::string zip = ptest::make_zip_of({{"Talk/Index.zip", inner}, {"Talk/Data/p.png", "PNG"}});
  auto doc = iwork_convert(from_bytes("talk.key", InputFormat::key, std::string_view(zip)));
  ASSERT_TRUE(doc.has_value()) << display(doc.error());
  // The conversion above only shows that the nested archive opens. This call passes the outer
  // folder as the prefix, to check where the picture is looked up.
  auto show = read(a_show(), "Talk/", "Talk/Data/p.png");
  ASSERT_EQ(show.slides.size(), 2u);
  // The bytes were found under Talk/Data/p.png, while the reported name leaves the prefix out.
  EXPECT_EQ(items(show.slides[1]).back(), "picture Data/p.png bytes");
}

}  // namespace
