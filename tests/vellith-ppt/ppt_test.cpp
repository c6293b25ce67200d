// The PowerPoint 97-2003 reader on presentations written here record by record: the outline
// text, paragraph runs and master bullets, numbering, slide drawings with reading order and
// grid tables, the edit chain, and hostile inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "../vellith-packages/cfb_writer.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/backend/ppt/ppt.h"
#include "vellith/source.h"

using namespace vellith;

namespace {

// Builds PowerPoint streams in memory from nested records, packs them into a compound file and
// checks what the reader makes of them, mostly as one outline string. Bytes go from the small
// writers through slide_list, master or drawing into ppt_file; convert then runs the reader and
// prints its nodes through outline_of. Offsets used by the edit chain are the stream's length just
// before a record is appended, so the order of the appends matters. The encrypted deck is built
// the same way, and its outline record is then enciphered in place without changing its length.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, so 0x00012345 becomes the bytes 45 23 01 00.
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

std::string rec(uint16_t type, const std::string& body, uint16_t instance = 0, uint16_t ver = 0) {
  // The version takes the low 4 bits of the first word and the instance the upper 12: version 0xF
  // with instance 1 gives 0x001F. The length counts the body alone, not these 8 header bytes.
  return le16(static_cast<uint16_t>(ver | (instance << 4))) + le16(type) + le32(static_cast<uint32_t>(body.size())) +
         body;
}
std::string container(uint16_t type, const std::string& body, uint16_t instance = 0) {
  // Version 0xF marks a record whose body is itself a run of records.
  return rec(type, body, instance, 0xF);
}
std::string chars(const std::u16string& t) {
  std::string b;
  for (char16_t c : t) b += le16(c);
  return rec(4000, b);
}
// Gives the text type of the chars record that follows it, so it has to be written before that
// text.
std::string header(uint32_t type) { return rec(3999, le32(type)); }

// One paragraph run: count, level, and a bullet flag when given.
std::string pf_run(uint32_t count, uint16_t level, int bullet = -1) {
  // The count includes the carriage return that ends the paragraph, so "aaa" takes a run of 4.
  std::string s = le32(count) + le16(level);
  if (bullet < 0) return s + le32(0);
  // Mask bit 0 announces the 16-bit bullet flag. Without that bit the field must be absent, or the
  // next run would be read from the wrong place.
  return s + le32(1) + le16(static_cast<uint16_t>(bullet));
}
std::string runs(const std::vector<std::string>& r) {
  std::string b;
  for (const auto& x : r) b += x;
  return rec(4001, b);
}

// One text of a slide's outline. The runs string holds a finished record from runs(), or is empty
// when the text has no paragraph properties.
struct Block {
  uint32_t type;
  std::u16string text;
  std::string runs;
};

std::string slide_list(const std::vector<std::vector<Block>>& slides) {
  std::string b;
  for (const auto& slide : slides) {
    // This record opens a slide, and the texts up to the next one belong to it. A slide without
    // blocks still writes it, which is how the tests make an empty slide.
    b += rec(1011, std::string(20, '\0'));
    for (const auto& blk : slide) b += header(blk.type) + chars(blk.text) + blk.runs;
  }
  return container(4080, b);
}

// Each pair is a text type, stored as the record instance, and one bullet setting per level:
// negative for unset, 0 for off, 1 for on.
std::string master(const std::vector<std::pair<uint16_t, std::vector<int>>>& styles) {
  std::string b;
  for (const auto& [instance, levels] : styles) {
    std::string body = le16(static_cast<uint16_t>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i) {
      // From instance 5 on, each level starts with its own number; lower instances go straight to
      // the paragraph mask.
      if (instance >= 5) body += le16(static_cast<uint16_t>(i));
      body += levels[i] < 0 ? le32(0) : le32(1) + le16(static_cast<uint16_t>(levels[i]));
      body += le32(0);  // character exception: nothing set
    }
    b += rec(4003, body, instance);
  }
  return container(1016, b);
}

std::string ppt_file(const std::string& document, const std::string& current_user = "") {
  std::vector<ptest::CfbStream> streams{{"PowerPoint Document", document, ""}};
  // Without edit data the stream is left out altogether, so those tests also show that the reader
  // works with no Current User stream.
  if (!current_user.empty()) streams.push_back({"Current User", current_user, ""});
  return ptest::make_cfb(streams);
}

// Prints one line per node so that a test can compare a whole result at once. A list item shows
// its level, a plus when it starts a new list, a hash when it is enumerated, then its number, its
// marker or a dash, and its text.
std::string outline_of(const std::vector<DocNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (const auto* h = n.get<node::Heading>()) out += "H" + std::to_string(h->level) + " " + h->text;
    if (const auto* p = n.get<node::Paragraph>()) out += "P " + p->text;
    if (const auto* l = n.get<node::ListItem>())
      out += "L" + std::to_string(l->level) + (l->starts_new_list ? "+ " : " ") + (l->enumerated ? "#" : "") +
             std::to_string(l->number) + " " + l->marker.value_or("-") + " " + l->text;
    if (const auto* t = n.get<node::Table>()) {
      out += "T ";
      for (size_t r = 0; r < t->table.rows.size(); ++r) {
        if (r) out += "/";
        for (size_t c = 0; c < t->table.rows[r].size(); ++c) {
          if (c) out += "|";
          // A cell that continues its left neighbour prints as an arrow instead of its text, which
          // tells a merged cell from an empty one.
          bool cont = t->table.spans && t->table.spans->continues_left[r][c];
          out += cont ? ">" : t->table.rows[r][c];
        }
      }
    }
    if (n.get<node::PageBreak>()) out += "--";
    out += "\n";
  }
  return out;
}

std::string convert(const std::string& bytes) {
  auto r = ppt_convert(from_bytes("t.ppt", InputFormat::ppt, std::string_view(bytes)));
  // Failures become text as well, so expected errors are compared the same way as outlines.
  if (!r) return "ERROR " + display(r.error());
  return outline_of(r->nodes);
}

TEST(PptReader, OpeningFailures) {
  EXPECT_EQ(convert("plain text"), "ERROR parse error: ppt: not a compound file");
  EXPECT_EQ(convert(ptest::make_cfb({{"WordDocument", "x", ""}})),
            "ERROR parse error: ppt: no PowerPoint Document stream");
}

TEST(PptReader, TitlesBodiesAndPageBreaks) {
  // A carriage return ends a paragraph, so the title gives two headings and the blank line in the
  // body gives no node. The empty second slide adds no break of its own: a single page break
  // stands between the first and the last slide. Text of type 4 comes out as a plain paragraph.
  std::string doc = container(1000, slide_list({{{0, u"Deck title\rsecond line", ""}, {1, u"a\r\rb", ""}},
                                                {},
                                                {{0, u"Last", ""}, {4, u"note text", ""}}}));
  EXPECT_EQ(convert(ppt_file(doc)), "H1 Deck title\nH1 second line\nP a\nP b\n--\nH1 Last\nP note text\n");
}

TEST(PptReader, TwoDocumentContainersAreBothRead) {
  std::string doc = container(1000, slide_list({{{0, u"One", ""}}})) + container(1000, slide_list({{{0, u"Two", ""}}}));
  // The second container counts as a further slide, so a page break separates the two titles.
  EXPECT_EQ(convert(ppt_file(doc)), "H1 One\n--\nH1 Two\n");
}

TEST(PptReader, RunsAndMasterBulletsGiveLevels) {
  // Body text of five paragraphs; levels 0, 1, 1, 0 and a run past the text; the master says
  // body level 0 has bullets, so every level inherits them.
  std::string r = runs({pf_run(4, 0), pf_run(4, 1), pf_run(4, 1), pf_run(4, 0), pf_run(9, 0)});
  std::string doc = master({{1, {1}}}) + container(1000, slide_list({{{1, u"aaa\rbbb\rccc\rddd", r}}}));
  // Just the first item starts a list; the change to level 1 and back stays within it. Number 0
  // and the dash show that no numbering or marker was found.
  EXPECT_EQ(convert(ppt_file(doc)), "L0+ 0 - aaa\nL1 0 - bbb\nL1 0 - ccc\nL0 0 - ddd\n");
  // Explicit "no bullet" wins over the master.
  std::string off = runs({pf_run(4, 0, 0)});
  std::string plain = master({{1, {1}}}) + container(1000, slide_list({{{1, u"aaa", off}}}));
  EXPECT_EQ(convert(ppt_file(plain)), "P aaa\n");
}

TEST(PptStyles, ParagraphRunsStopPastTheText) {
  // The text has 9 characters. The first run covers 4 and the second reaches 10, so the third is
  // not read. Level 300 does not fit the result's range and is held at 255.
  std::string body = pf_run(4, 300) + pf_run(6, 0) + pf_run(2, 0);
  auto r = ppt::paragraph_runs(body, 9);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].level, 255);
  EXPECT_EQ(r[1].count, 6u);
  // A flagged tab-stop list whose count does not fit ends the reading.
  std::string broken = le32(3) + le16(0) + le32(1u << 20);
  EXPECT_TRUE(ppt::paragraph_runs(broken, 3).empty());
}

TEST(PptStyles, MasterBulletLookups) {
  // The map goes from text type to five bullet settings, one per level. An unspecified level has
  // to be looked up elsewhere before it gives an answer.
  ppt::MasterStyles st;
  st[1] = {ppt::Bullet::yes, ppt::Bullet::unspecified, ppt::Bullet::unspecified, ppt::Bullet::unspecified,
           ppt::Bullet::unspecified};
  st[5] = {ppt::Bullet::no, ppt::Bullet::unspecified, ppt::Bullet::unspecified, ppt::Bullet::unspecified,
           ppt::Bullet::unspecified};
  // Level 3 is unset, and the answer comes from level 0 of the same type.
  EXPECT_TRUE(ppt::master_bullet(st, 1, 3));
  EXPECT_FALSE(ppt::master_bullet(st, 5, 0));
  EXPECT_TRUE(ppt::master_bullet(st, 5, 1));  // unset there: the body type decides
  // Type 7 has no entry here, and the one yes in the map belongs to body type 1. Type 4, checked
  // next, has no entry either but does not take the body's bullet.
  EXPECT_TRUE(ppt::master_bullet(st, 7, 0));
  EXPECT_FALSE(ppt::master_bullet(st, 4, 0));
  // Seven levels claimed: five are read.
  std::string body = le16(7);
  for (int i = 0; i < 7; ++i) body += le32(1) + le16(1) + le32(0);
  auto parsed = ppt::master_styles(rec(4003, body, 1));
  ASSERT_TRUE(parsed.count(1));
  // Index 4 is the last of the five levels kept. Levels 6 and 7 of the record are passed over
  // without spoiling the result.
  EXPECT_EQ(parsed[1][4], ppt::Bullet::yes);
}

TEST(PptStyles, AutoNumbersAndMarkers) {
  // The first 16-bit value after the mask is the scheme and the second the start number. A start
  // of 0 is read as 1, which the check on the first entry shows.
  std::string entry = le32(1u << 25) + le16(8) + le16(0) + le32(0) + le32(0);
  std::string arabic = le32(1u << 25) + le16(3) + le16(3) + le32(0) + le32(0);
  // This entry differs in having 4 where the others have 0 after the numbering. It is not
  // returned, while the two entries before it are kept.
  std::string bad = le32(1u << 25) + le16(1) + le16(1) + le32(4) + le32(0);
  auto a = ppt::style9_autonumbers(entry + arabic + bad);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[0].numbered);
  EXPECT_EQ(a[0].start, 1);
  EXPECT_EQ(ppt::autonumber_marker(a[0].scheme, 2), "(b)");
  EXPECT_EQ(a[1].start, 3);
  // Letters and Roman numerals keep their punctuation; every other scheme (the Arabic ones
  // among them) gives the number and a full stop, as in PPTX files.
  struct Case {
    uint16_t scheme;
    uint64_t n;
    // Letters past z repeat instead of counting on: 28 is 26 + 2, so it gives the second letter
    // twice, BB and not AB.
    std::string marker;
  } cases[] = {{0, 1, "a."},  {1, 28, "BB."},   {3, 4, "4."},  {2, 4, "4."}, {12, 4, "4."}, {7, 4, "IV."},
               {5, 9, "ix)"}, {14, 3, "(III)"}, {13, 7, "7."}, {9, 3, "c)"}, {16, 3, "3."}};
  for (const auto& c : cases) EXPECT_EQ(ppt::autonumber_marker(c.scheme, c.n), c.marker) << c.scheme;
}

// ----- Drawings

std::string anchor(int32_t l, int32_t t, int32_t r, int32_t b) {
  // The edges are written as left, top, right, bottom in 32-bit fields; negative values pass
  // through the unsigned cast unchanged in their bits.
  return rec(0xF00F, le32(static_cast<uint32_t>(l)) + le32(static_cast<uint32_t>(t)) + le32(static_cast<uint32_t>(r)) +
                         le32(static_cast<uint32_t>(b)));
}
std::string text_shape(int32_t l, int32_t t, int32_t r, int32_t b, const std::u16string& text, uint32_t type = 4) {
  // The text sits in an inner container with its type first. The default type 4 keeps these shapes
  // plain paragraphs instead of headings.
  return container(0xF004,
                   rec(0xF00A, le32(1) + le32(0)) + anchor(l, t, r, b) + container(0xF00D, header(type) + chars(text)));
}
std::string ref_shape(int32_t l, int32_t t, uint32_t ref) {
  // Holds no text of its own, just the index of a text in the slide's outline.
  return container(0xF004, anchor(l, t, l + 100, t + 100) + container(0xF00D, rec(3998, le32(ref))));
}
// Stands first in a group and describes the group itself, so it adds no text to the result.
std::string group_shape() { return container(0xF004, rec(0xF009, std::string(16, '\0'))); }
std::string drawing(const std::string& shapes) {
  // The outer group is the drawing's root. Shapes given here are its direct children, while a grid
  // test passes a further group to be nested inside it.
  return container(1006, container(0xF002, container(0xF003, group_shape() + shapes)));
}

TEST(PptDrawing, ReadingOrderByRowsThenLeft) {
  // The tops 100 and 120 are close enough to form one row, which is then read by left edge: 100
  // before 500. The top at 200 starts a new row, and the shape without an anchor comes last.
  std::string shapes = text_shape(500, 100, 600, 150, u"right") + text_shape(100, 120, 200, 150, u"left") +
                       text_shape(100, 200, 200, 250, u"below") + container(0xF004, container(0xF00D, chars(u"loose")));
  EXPECT_EQ(convert(ppt_file(drawing(shapes))), "P left\nP right\nP below\nP loose\n");
  // Tops 29 apart make two rows, so the higher shape comes first although it lies further right.
  // With 28 below they share a row and the left one comes first; the pair pins the limit from both
  // sides.
  std::string apart = text_shape(100, 129, 200, 150, u"second") + text_shape(500, 100, 600, 150, u"first");
  EXPECT_EQ(convert(ppt_file(drawing(apart))), "P first\nP second\n");
  std::string close = text_shape(100, 128, 200, 150, u"second") + text_shape(500, 100, 600, 150, u"first");
  EXPECT_EQ(convert(ppt_file(drawing(close))), "P second\nP first\n");
}

TEST(PptDrawing, OutlineReferencesAreNotRepeated) {
  // The reference points at outline text 0, and the other shape repeats the words of the second
  // outline text. Both texts must still appear once.
  std::string doc = container(1000, slide_list({{{0, u"Heading", ""}, {1, u"Body text", ""}}})) +
                    drawing(ref_shape(0, 0, 0) + text_shape(0, 500, 100, 600, u"Body text", 1));
  EXPECT_EQ(convert(ppt_file(doc)), "H1 Heading\nP Body text\n");
}

TEST(PptDrawing, GroupsOnAGridBecomeTables) {
  auto grid_group = [](const std::string& cells) { return container(0xF003, group_shape() + cells); };
  // The edges meet at 0, 100, 200 across and 0, 50, 100 down, so four shapes fill a grid of two by
  // two. Inside a cell the blank line is kept and the trailing space is dropped.
  std::string two_by_two = grid_group(text_shape(0, 0, 100, 50, u"a") + text_shape(100, 0, 200, 50, u"b") +
                                      text_shape(0, 50, 100, 100, u"c") + text_shape(100, 50, 200, 100, u"d\r\re "));
  EXPECT_EQ(convert(ppt_file(drawing(two_by_two))), "T a|b/c|d\n\ne\n");
  // The wide shape runs from 0 to 200 across the column edge at 100, so it takes two of the three
  // columns and the second is marked as a continuation.
  std::string merged = grid_group(text_shape(0, 0, 200, 50, u"wide") + text_shape(200, 0, 300, 50, u"x") +
                                  text_shape(0, 50, 100, 100, u"1") + text_shape(100, 50, 200, 100, u"2") +
                                  text_shape(200, 50, 300, 100, u"3"));
  EXPECT_EQ(convert(ppt_file(drawing(merged))), "T wide|>|x/1|2|3\n");
  // Three shapes leave one cell of the two by two grid open, and the group is read as ordinary
  // shapes.
  std::string three = grid_group(text_shape(0, 0, 100, 50, u"a") + text_shape(100, 0, 200, 50, u"b") +
                                 text_shape(0, 50, 100, 100, u"c"));
  EXPECT_EQ(convert(ppt_file(drawing(three))), "P a\nP b\nP c\n");
  // Five shapes lie on a grid of three by three with four cells open, so no table is made. They
  // are read by rows: a and e at top 0, b at 50, d and c at 100.
  std::string sparse = grid_group(text_shape(0, 0, 100, 50, u"a") + text_shape(100, 50, 200, 100, u"b") +
                                  text_shape(200, 100, 300, 150, u"c") + text_shape(0, 100, 100, 150, u"d") +
                                  text_shape(200, 0, 300, 50, u"e"));
  EXPECT_EQ(convert(ppt_file(drawing(sparse))), "P a\nP e\nP b\nP d\nP c\n");
}

TEST(PptDrawing, DeepNestingGivesNothing) {
  std::string inner = text_shape(0, 0, 10, 10, u"deep");
  // Each pass wraps the last group in another one. At 40 levels the reader gives up on the text
  // but still returns an empty result instead of an error.
  for (int i = 0; i < 40; ++i) inner = container(0xF003, group_shape() + inner);
  EXPECT_EQ(convert(ppt_file(drawing(inner))), "");
}

// ----- Edit chain

std::string user_edit(uint32_t last, uint32_t persist_dir, std::optional<uint32_t> crypt) {
  // The previous edit's offset lies at byte 8 and the persist directory's at byte 12. The
  // encryption id, when present, follows at byte 28, so its presence shows in the record's length.
  std::string body = std::string(8, '\0') + le32(last) + le32(persist_dir) + std::string(12, '\0');
  if (crypt) body += le32(*crypt);
  return rec(0x0FF5, body);
}
std::string persist(uint32_t id, const std::vector<uint32_t>& offs) {
  // The low 20 bits hold the first id and the upper 12 the number of offsets. The ids count up
  // from there: persist(1, {10, 20}) puts object 1 at 10 and object 2 at 20.
  std::string b = le32(id | (static_cast<uint32_t>(offs.size()) << 20));
  for (uint32_t o : offs) b += le32(o);
  return rec(0x1772, b);
}
// The offset of the newest edit lies at byte 16, so at least 20 bytes are needed to read it.
std::string current_user(uint32_t edit) { return std::string(16, '\0') + le32(edit) + std::string(8, '\0'); }

TEST(PptEditChain, NewestEditWinsAndCyclesEnd) {
  std::string doc = container(1000, slide_list({{{0, u"Hello", ""}}}));
  uint32_t pd1 = static_cast<uint32_t>(doc.size());
  doc += persist(1, {10, 20});
  uint32_t ue1 = static_cast<uint32_t>(doc.size());
  // A previous offset of 0 ends the chain, which makes this the oldest edit.
  doc += user_edit(0, pd1, std::nullopt);
  uint32_t pd2 = static_cast<uint32_t>(doc.size());
  doc += persist(2, {99});
  uint32_t ue2 = static_cast<uint32_t>(doc.size());
  // The newest edit points back to the older one and carries an encryption id of 0. The field
  // counts as present, yet the presentation still opens as a plain one.
  doc += user_edit(ue1, pd2, 0);
  auto dir = ppt::read_persist_directory(current_user(ue2), doc);
  ASSERT_TRUE(dir);
  // Object 1 is listed in the older edit alone, so it keeps 10. Object 2 is in both, and 99 from
  // the newer edit replaces 20.
  EXPECT_EQ(dir->offsets.at(1), 10u);
  EXPECT_EQ(dir->offsets.at(2), 99u);
  // The entry list keeps overridden offsets too, newest edit first: one from the second directory
  // and two from the first.
  ASSERT_EQ(dir->entries.size(), 3u);
  EXPECT_EQ(dir->entries[0], (std::pair<uint32_t, uint32_t>{2, 99}));
  ASSERT_TRUE(dir->encryption);
  EXPECT_EQ(dir->encryption->first, 0u);
  EXPECT_EQ(convert(ppt_file(doc, current_user(ue2))), "H1 Hello\n");

  // An edit pointing at itself ends after the bounded number of visits.
  std::string cyc = container(1000, slide_list({{{0, u"Loop", ""}}}));
  uint32_t self = static_cast<uint32_t>(cyc.size());
  // Offset 0 holds the outline container and not a persist directory, and reading the chain
  // succeeds all the same.
  cyc += user_edit(self, 0, std::nullopt);
  EXPECT_TRUE(ppt::read_persist_directory(current_user(self), cyc));
  EXPECT_EQ(convert(ppt_file(cyc, current_user(self))), "H1 Loop\n");
  // One byte too short to hold the edit offset, so there is no chain to start from.
  EXPECT_FALSE(ppt::read_persist_directory(std::string(19, '\0'), cyc));
}

TEST(PptEditChain, AnEncryptedPresentationNeedsAPassword) {
  std::string doc = container(1000, slide_list({{{0, u"Secret", ""}}}));
  uint32_t ue = static_cast<uint32_t>(doc.size());
  // The non-zero encryption id is enough to stop the reader, although no persist directory lists
  // an object 3.
  doc += user_edit(0, 0, 3);
  EXPECT_EQ(convert(ppt_file(doc, current_user(ue))),
            "ERROR parse error: ppt: document is encrypted (a password is required to open it)");
}

// ----- CryptoAPI RC4, encrypted here per persist object

std::string sha1(const std::string& d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), out, &n, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// RC4 over the data in place. Each call sets up the key afresh, so a second call with the same key
// restores the data, and parts that share one stream must be passed together in one call.
void keystream(const std::string& key, std::string& data) {
  unsigned char st[256];
  for (int k = 0; k < 256; ++k) st[k] = static_cast<unsigned char>(k);
  unsigned j = 0;
  for (int k = 0; k < 256; ++k) {
    j = (j + st[k] + static_cast<unsigned char>(key[static_cast<size_t>(k) % key.size()])) & 0xFF;
    std::swap(st[k], st[j]);
  }
  unsigned a = 0, b = 0;
  for (char& c : data) {
    a = (a + 1) & 0xFF;
    b = (b + st[a]) & 0xFF;
    std::swap(st[a], st[b]);
    c = static_cast<char>(static_cast<unsigned char>(c) ^ st[(st[a] + st[b]) & 0xFF]);
  }
}

// A deck protected with a password, the slides' persist offset listed twice.
std::string encrypted_deck(const std::string& pw) {
  const std::string salt = "SALTSALTSALTSALT";
  std::string upw;
  // Widens each character to two bytes, low byte first, which is right for the ASCII passwords
  // used here.
  for (char c : pw) upw += std::string{c, '\0'};
  std::string h0 = sha1(salt + upw);
  // Each block number gets its own 16-byte key from the salted password hash. Block 0 serves the
  // verifier, and other blocks use the persist id of the object they protect.
  auto block_key = [&](uint32_t n) { return sha1(h0 + le32(n)).substr(0, 16); };
  std::string verifier = "0123456789ABCDEF";
  std::string v = verifier + sha1(verifier);
  // The verifier and its hash are enciphered as one run of 36 bytes, so the hash continues the key
  // stream at byte 16. A fresh start for the hash would not match.
  keystream(block_key(0), v);
  std::string fields = le32(0) + le32(0) + le32(0x6801) + le32(0x8004) + le32(128) + le32(1) + le32(0) + le32(0);
  // The eight fields make up the 32 bytes announced before them. The enciphered run is split into
  // 16 bytes of verifier and 20 of hash, each after its length. This local name hides the header
  // function from here on.
  std::string header =
      le16(4) + le16(2) + le32(4) + le32(32) + fields + le32(16) + salt + v.substr(0, 16) + le32(20) + v.substr(16);

  std::string slides = container(1000, slide_list({{{0, u"Secret deck", ""}, {1, u"Hidden body", ""}}}));
  std::string doc = slides;
  uint32_t crypt_at = static_cast<uint32_t>(doc.size());
  doc += rec(0x2F14, header, 0, 0xF);
  uint32_t pd_old = static_cast<uint32_t>(doc.size());
  doc += persist(1, {0});
  uint32_t ue_old = static_cast<uint32_t>(doc.size());
  // The older edit has no encryption id; the newer one alone says that the deck is protected.
  doc += user_edit(0, pd_old, std::nullopt);
  // The newest edit lists the slides' offset again under the same id.
  uint32_t pd_new = static_cast<uint32_t>(doc.size());
  doc += persist(1, {0, crypt_at});
  uint32_t ue_new = static_cast<uint32_t>(doc.size());
  // Id 2 is the second offset of the newest directory, the encryption header, which itself stays
  // in plain form.
  doc += user_edit(ue_old, pd_new, 2);
  std::string record = doc.substr(0, slides.size());
  // Key block 1 matches the persist id of the outline record. The record's own 8-byte header is
  // enciphered with its body, and the length stays the same, so the offsets taken above remain
  // valid.
  keystream(block_key(1), record);
  doc.replace(0, record.size(), record);
  return ppt_file(doc, current_user(ue_new));
}

std::string open_deck(const std::string& file, const std::optional<std::string>& password) {
  auto d = offcrypto::decrypt_office_input(InputFormat::ppt, file, password);
  if (!d) return "ERROR " + display(d.error());
  // An empty inner result means there was nothing to decrypt, and the file is then read as it is.
  return convert(*d ? **d : file);
}

TEST(PptRc4, PersistObjectsDecryptOnceEachWithThePassword) {
  std::string file = encrypted_deck("Sesame");
  // The outline's offset is listed by both edits. Applying the key stream twice would bring back
  // the enciphered bytes, so the readable text shows that the object was decrypted once.
  EXPECT_EQ(open_deck(file, "Sesame"), "H1 Secret deck\nP Hidden body\n");
  EXPECT_NE(open_deck(file, "wrong").find("document is encrypted and the password is wrong"), std::string::npos);
  EXPECT_NE(open_deck(file, std::nullopt).find("a password is required"), std::string::npos);
}

// A read-only deck is protected with the documented default password and opens without one.
TEST(PptRc4, TheReadOnlyDefaultOpensWithoutAPassword) {
  EXPECT_EQ(open_deck(encrypted_deck("/01Hannes Ruescher/01"), std::nullopt), "H1 Secret deck\nP Hidden body\n");
}

}  // namespace
