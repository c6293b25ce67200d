// Word Pro files: recognition and refusals, the object index (leaves, inner nodes, a cycle back
// to the root), object bodies plain and compressed, stories by layout, paragraph chains, text
// pieces and their code pages, heading styles and furniture.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nodes.h"
#include "vellith/backend/lwp/lwp.h"
#include "vellith/error.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The indexed encoding with an explicit low: a zero byte, u32 low, u16 high.
std::string id(std::uint32_t low, unsigned high = 0) { return std::string(1, '\0') + le32(low) + le16(high); }
const std::string kNull = id(0);
std::string holder(std::string_view text) {
  if (text.empty()) return le16(0) + le16(0);
  return le16(static_cast<unsigned>(text.size() + 2)) + le16(static_cast<unsigned>(text.size())) + std::string(text);
}

// A file under construction: the header, then objects appended with their positions.
struct LwpFile {
  std::string bytes;
  std::map<std::uint32_t, std::uint32_t> positions;  // object low -> position
  explicit LwpFile(unsigned revision = 12) {
    bytes = std::string("WordPro\0", 8) + std::string(8, '\0') + "LWP7";
    bytes.resize(64, '\0');
    bytes.replace(48, 2, le16(revision));
  }
  // Adds an object; returns its position (file offset - 16).
  std::uint32_t add(std::uint16_t tag, std::string_view body, bool compressed = false) {
    auto pos = static_cast<std::uint32_t>(bytes.size() - 16);
    std::string stored(body);
    if (compressed) {
      // Literal runs of up to 64 bytes (control 11xxxxxx).
      stored.clear();
      for (std::size_t i = 0; i < body.size(); i += 64) {
        std::string_view part = body.substr(i, 64);
        stored += static_cast<char>(0xC0 | (part.size() - 1));
        stored += part;
      }
    }
    // Control: no version, one-byte reference count, u16 body size, compression bit.
    std::uint8_t control = 0x24 | (compressed ? 0x80 : 0);
    bytes += le16(tag);
    bytes += static_cast<char>(control);
    bytes += std::string("\x01\x00\x00", 3);  // identifier: table entry, high 0
    bytes += '\x01';                          // reference count
    bytes += le16(static_cast<unsigned>(stored.size()));
    bytes += stored;
    return pos;
  }
  void object(std::uint32_t low, std::uint16_t tag, std::string_view body, bool compressed = false) {
    positions[low] = add(tag, body, compressed);
  }
  // A leaf index of every object so far, made the root.
  std::string finish() {
    std::string body = le16(static_cast<unsigned>(positions.size()));
    bool first = true;
    for (auto [low, pos] : positions) {
      body += first ? le32(low) + le16(0) : std::string("\xFF", 1) + le32(low) + le16(0);
      first = false;
    }
    for (auto [low, pos] : positions) body += le32(pos);
    std::uint32_t root = add(0xFFFE, body);
    bytes.replace(62, 4, le32(root));
    return bytes;
  }
};

std::string story(std::uint32_t layout, std::uint32_t first_paragraph) {
  return kNull + kNull + kNull + kNull + holder("") + id(layout) + kNull + le16(0) + le16(0) + holder("") + kNull +
         kNull + std::string(1, '\0') + le16(0) + id(first_paragraph);
}

// A simple paragraph: next, flags 1, style, then the pieces.
std::string paragraph(std::uint32_t next, std::uint32_t style, std::string_view pieces) {
  return id(next) + kNull + std::string(1, '\x01') + le16(0) + id(style) + kNull + std::string(pieces) +
         std::string(2, '\0');
}
std::string piece(unsigned type, std::string_view data, std::string_view modifiers = {}) {
  std::string s(1, static_cast<char>(type));
  s += '\0';
  if (type & 0x80) s += std::string(modifiers) + std::string(1, '\0');
  return s + le16(static_cast<unsigned>(data.size())) + std::string(data);
}
std::string text(std::string_view t) { return piece(2, t); }
std::string style(std::string_view name) { return kNull + kNull + kNull + kNull + holder(name); }

ReaderOutcome convert(const std::string& b) { return lwp_convert("d.lwp", b); }
std::string error_of(const std::string& b) {
  auto r = convert(b);
  return r ? "(converted)" : display(r.error());
}
Lines lines(const std::string& b) {
  auto r = convert(b);
  EXPECT_TRUE(r) << (r ? "" : display(r.error()));
  Lines out;
  if (!r) return out;
  for (const auto& n : r->nodes) {
    if (auto* f = n.get<node::FurnitureText>()) {
      out.push_back("F" + f->label + " " + f->text);
      continue;
    }
    VellithDocument one = new_document("x");
    push_node(one, n);
    for (auto& l : oldwp_test::node_lines(one)) out.push_back(l);
  }
  return out;
}

TEST(WordPro, RecognitionAndRefusals) {
  const std::string bento =
      "parse error: lwp: a Bento-packaged (imploded) Word Pro file \u2014 only the unpacked form Word Pro writes by "
      "default is read";
  EXPECT_EQ(error_of("WordP"), "parse error: lwp: not a Lotus Word Pro file");
  EXPECT_EQ(error_of("WordPro"), bento);
  EXPECT_EQ(error_of(std::string("WordPro\0", 8) + std::string(8, '\0') + "LWP6xxxx"), bento);
  EXPECT_EQ(error_of(std::string(40, 'x')), "parse error: lwp: not a Lotus Word Pro file");
  EXPECT_EQ(error_of(LwpFile(10).finish()),
            "parse error: lwp: a Word Pro 96 file (file revision 10) \u2014 only Word Pro 97 and later are read");
  LwpFile empty(11);
  EXPECT_EQ(error_of(empty.finish()), "parse error: lwp: the object index is unreadable");
}

TEST(WordPro, StoriesParagraphsAndHeadings) {
  LwpFile f;
  f.object(1, 143, "");  // body layout
  f.object(2, 139, "");  // page header layout
  f.object(3, 7, "");    // another layout: other text
  f.object(4, 145, "");  // a layout whose story is skipped
  f.object(10, 13, story(1, 20));
  f.object(11, 13, story(2, 30));
  f.object(12, 13, story(3, 40));
  f.object(13, 13, story(4, 50));
  f.object(60, 99, style("Heading 2"));
  f.object(61, 99,
           style("\xDC"
                 "berschrift 7"));  // names are Windows-1252
  f.object(62, 99, style("Heading 0"));
  f.object(63, 99, style("Titre x"));
  f.object(20, 0, paragraph(21, 60, text("Intro  title")));
  f.object(21, 0, paragraph(22, 0, text("a_b <c>") + piece(4, "") + text("d") + piece(5, "")));
  f.object(22, 0, paragraph(23, 61, text("Deep")), true);
  f.object(23, 0, paragraph(24, 62, text("zero")));
  f.object(24, 0, paragraph(20, 63, text("letter")));  // back to the first: the chain ends
  f.object(30, 0, paragraph(0, 0, text("Header text")));
  f.object(40, 0, paragraph(0, 60, text("   ")));
  f.object(50, 0, paragraph(0, 0, text("skipped")));
  EXPECT_EQ(lines(f.finish()), (Lines{"H2 Intro title", "P a\\_b &lt;c&gt; d", "PB", "H6 Deep", "P zero", "P letter",
                                      "Fpage_header Header text"}));
}

TEST(WordPro, TextPieces) {
  LwpFile f;
  f.object(1, 143, "");
  f.object(10, 13, story(1, 20));
  std::string mixed = std::string("ab\0", 3) + std::string("\x3A\x04\x00\x00", 4) + "cd";    // ab, U+043A, cd
  std::string pieces = text(mixed) + piece(0x82, "gone ", std::string("\x02\x01\x01", 3)) +  // removed
                       piece(0x85, "", std::string("\x02\x01\x01", 3)) +                     // removed page break
                       piece(0x82, "\xE8", std::string("\x08\x02", 2) + le16(1250)) +        // code page 1250
                       piece(0xC2, "\xE8") +                                                 // Latin-1 flag
                       piece(9, "") + text("\x93q\x94");
  f.object(20, 0, paragraph(0, 0, pieces));
  EXPECT_EQ(lines(f.finish()), Lines{"P ab\u043Acd\u010D\u00E8 \u201Cq\u201D"});
  EXPECT_EQ(lwp_decode_text(std::string("a\0b\0\0\0c", 7), 0, false), "abc");
}

TEST(WordPro, IndexWalkIsBounded) {
  // An inner root whose children are itself and a leaf: the walk ends and the leaf's entries count.
  LwpFile f;
  f.object(1, 143, "");
  f.object(10, 13, story(1, 20));
  f.object(20, 0, paragraph(0, 0, text("still read")));
  std::string leaf_body = le16(3) + le32(1) + le16(0) + std::string("\xFF", 1) + le32(10) + le16(0) +
                          std::string("\xFF", 1) + le32(20) + le16(0) + le32(f.positions[1]) + le32(f.positions[10]) +
                          le32(f.positions[20]);
  std::uint32_t leaf = f.add(0xFFFE, leaf_body);
  auto root_pos = static_cast<std::uint32_t>(f.bytes.size() - 16);
  std::string inner = le16(1) + le32(5) + le16(0) + le32(f.positions[1]) + le32(root_pos) + le32(leaf);
  EXPECT_EQ(f.add(0xFFFD, inner), root_pos);
  f.bytes.replace(62, 4, le32(root_pos));
  EXPECT_EQ(lines(f.bytes), Lines{"P still read"});

  LwpObjectIndex index;
  lwp_walk_index(f.bytes, index, root_pos);
  EXPECT_LE(index.visits, 0x100001u);
  EXPECT_TRUE(index.map.contains(LwpObjectId{20, 0}.key()));
  // Two children that are both the root again: the visit limit ends the walk.
  LwpFile g;
  auto self = static_cast<std::uint32_t>(g.bytes.size() - 16);
  g.add(0xFFFD, le16(1) + le32(5) + le16(0) + le32(0) + le32(self) + le32(self));
  LwpObjectIndex cyclic;
  lwp_walk_index(g.bytes, cyclic, self);
  EXPECT_GT(cyclic.visits, 0x100000u);
  EXPECT_TRUE(cyclic.map.contains(LwpObjectId{5, 0}.key()));

  EXPECT_TRUE(lwp_index_insert(index, 20, 0, 7));
  EXPECT_FALSE(lwp_index_insert(index, 21, 0, 7));
}

}  // namespace
