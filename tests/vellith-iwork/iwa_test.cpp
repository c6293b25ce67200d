// The archive form: protobuf fields read by number (a malformed field ends the message), the
// references between objects, the chunk framing of `.iwa` streams with stored chunks and raw
// Snappy blocks under the size budget, and the archives and message descriptors of a stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith/backend/iwork/iwa.h"
#include "vellith/backend/ooxml/package.h"

using namespace vellith;
using namespace vellith::iwork;
using namespace iwtest;

namespace {

// Sets an environment variable for the length of a scope. The destructor removes the variable and
// does not bring back a value it had before. Only the pointer to the name is kept, so the name
// must outlive the guard; a string literal does.
struct EnvGuard {
  const char* name;
  EnvGuard(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvGuard() { unsetenv(name); }
};

// The view is taken by value, so the reader consumes this copy and the caller's message stays
// whole. An empty result from the reader ends the loop, and it stands for both a finished message
// and a malformed field. Tests tell the two apart by the number of fields returned.
std::vector<ProtoField> all_fields(std::string_view m) {
  std::vector<ProtoField> out;
  while (auto f = read_proto_field(m)) out.push_back(*f);
  return out;
}

TEST(IwaFields, ReadsEachWireKindByNumber) {
  // The last field number, 536870911, is 2^29 - 1, the largest that protobuf allows. Shifted left
  // by three for the wire type it fills a 32-bit tag, so a reader that narrows the tag would lose
  // it. The value 300 needs two varint bytes, ac 02.
  std::string m = field_varint(1, 300) + field_bytes(2, "abc") + field_fixed32(3, 0xdeadbeef) +
                  field_fixed64(4, 0x0102030405060708ULL) + field_varint(536870911, 7);
  auto f = all_fields(m);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].number, 1u);
  EXPECT_EQ(f[0].kind, FieldKind::varint);
  EXPECT_EQ(f[0].value, 300u);
  EXPECT_EQ(f[1].kind, FieldKind::bytes);
  EXPECT_EQ(f[1].bytes, "abc");
  EXPECT_EQ(f[2].kind, FieldKind::fixed32);
  EXPECT_EQ(f[2].value, 0xdeadbeefu);
  EXPECT_EQ(f[3].kind, FieldKind::fixed64);
  EXPECT_EQ(f[3].value, 0x0102030405060708ULL);
  EXPECT_EQ(f[4].number, 536870911u);
}

TEST(IwaFields, MalformedFieldEndsTheMessageKeepingEarlierFields) {
  struct Case {
    const char* what;
    std::string tail;
  };
  // The low three bits of a tag byte are the wire type and the rest is the field number: 0x12 is
  // field 2 with wire type 2, 0x15 is field 2 with wire type 5. A literal is split where text
  // follows an escape, because a hex escape would take the letters a and b as further digits. The
  // last case has ten continuation bytes and then a final one, eleven in all.
  const std::vector<Case> cases = {
      {"unterminated tag", std::string("\x80\x80", 2)},
      {"unterminated value", std::string("\x10") + std::string(3, '\xff')},
      {"length past the end", std::string("\x12\x05"
                                          "ab",
                                          4)},
      {"fixed64 too short", std::string("\x11\x01\x02\x03", 4)},
      {"fixed32 too short", std::string("\x15\x01\x02", 3)},
      {"group start", std::string("\x13\x08\x01", 3)},
      {"group end", std::string("\x14", 1)},
      {"wire type 6", std::string("\x16\x01", 2)},
      {"wire type 7", std::string("\x17\x01", 2)},
      {"varint longer than ten bytes", std::string("\x08") + std::string(10, '\x81') + "\x01"},
  };
  for (const auto& c : cases) {
    // Nothing may follow an unterminated varint, or it would end it.
    std::string m = field_varint(1, 9) + c.tail;
    auto f = all_fields(m);
    // Exactly one field must come back: none would mean that the damage discarded the good field
    // in front, and two that part of the tail was accepted.
    ASSERT_EQ(f.size(), 1u) << c.what;
    EXPECT_EQ(f[0].value, 9u) << c.what;
  }
}

TEST(IwaFields, TenByteVarintKeepsTheLowSixtyFourBits) {
  std::string v = varint(0xffffffffffffffffULL);
  // Each varint byte carries seven bits, so nine bytes hold 63 and the tenth holds only bit 63.
  ASSERT_EQ(v.size(), 10u);
  std::string_view c = v;
  EXPECT_EQ(read_varint(c), 0xffffffffffffffffULL);
  // A tenth byte with high bits set still ends the varint; bits beyond 64 are lost.
  std::string w = std::string(9, '\x80') + "\x7f";
  std::string_view d = w;
  // The nine 0x80 bytes add nothing. The tenth holds 0x7f shifted by 63, of which only the lowest
  // bit still fits, so the result is 2^63.
  EXPECT_EQ(read_varint(d), 1ULL << 63);
}

TEST(IwaFields, FindersTakeTheFirstFieldOfTheRightKind) {
  // Fields 1 and 2 each occur with both kinds, and the kind asked for is not the first one. A
  // finder that stopped at the first matching number would miss "first" behind the varint 5, and
  // 42 behind the bytes "x".
  std::string m = field_varint(2, 5) + field_bytes(2, "first") + field_bytes(2, "second") + field_bytes(1, "x") +
                  field_varint(1, 42);
  EXPECT_EQ(find_bytes_field(m, 2), "first");
  EXPECT_EQ(find_varint_field(m, 2), 5u);
  EXPECT_EQ(read_reference(m), 42u);
  EXPECT_FALSE(find_bytes_field(m, 9).has_value());
  EXPECT_FALSE(read_reference(field_bytes(1, "x")).has_value());
}

TEST(IwaReferences, ListSkipsEntriesWithoutAnIdentifier) {
  // The third entry has the right field number, but its own field 1 holds bytes, so it gives no
  // identifier and is dropped. The entry for 99 is passed over because it is in field 5.
  std::string m = field_bytes(4, reference(10)) + field_bytes(5, reference(99)) + field_bytes(4, field_bytes(1, "no")) +
                  field_bytes(4, reference(11));
  EXPECT_EQ(read_reference_list(m, 4), (std::vector<uint64_t>{10, 11}));
}

TEST(IwaReferences, TableSortsByPositionKeepingTiesInOrder) {
  auto entry = [](uint64_t pos, uint64_t id) {
    return field_bytes(1, field_varint(1, pos) + field_bytes(2, reference(id)));
  };
  // Positions arrive as 7, 3, 1, 3. The entry at 1 has no reference and drops out, and the two at
  // 3 must stay as 100, then 200, which needs a stable sort.
  std::string table = entry(7, 300) + entry(3, 100) + field_bytes(1, field_varint(1, 1)) + entry(3, 200);
  // Only the first field 3 counts as the table. If the second were merged in, (0, 999) would head
  // the result.
  std::string m = field_bytes(3, table) + field_bytes(3, entry(0, 999));
  auto t = read_reference_table(m, 3);
  using P = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(t, (std::vector<P>{{3, 100}, {3, 200}, {7, 300}}));
}

TEST(IwaReferences, CollectSearchesFiveLevelsOfSubMessages) {
  std::unordered_set<uint64_t> ids;
  collect_iwa_references(field_bytes(9, reference(5)), 0, ids);
  EXPECT_EQ(ids, (std::unordered_set<uint64_t>{5}));

  // Each wrapping level adds padding so that the wrapper is longer than a reference.
  auto wrap = [](const std::string& inner) { return field_bytes(2, inner + field_varint(15, 123456789)); };
  std::string leaf = field_bytes(9, reference(77));
  std::string at4 = leaf;
  // Four wrappers put the field that holds the reference on the fifth level, the last one
  // searched. The further wrapper used below moves it to the sixth.
  for (int i = 0; i < 4; ++i) at4 = wrap(at4);
  ids.clear();
  collect_iwa_references(at4, 0, ids);
  EXPECT_TRUE(ids.contains(77));
  // The set is filled in place, so without this the 77 found by the previous call would still be
  // there and the check below would fail.
  ids.clear();
  collect_iwa_references(wrap(at4), 0, ids);
  EXPECT_FALSE(ids.contains(77));
}

TEST(IwaStream, StoredAndSnappyChunksConcatenate) {
  std::string a(5000, 'a');
  std::string b = "hello, world";
  // The three bytes at the end are fewer than the four of a chunk header. They are ignored and do
  // not count as a truncated chunk.
  auto out = read_iwa_stream(snappy_chunk(a) + stored_chunk(b) + "xyz", 1 << 20);
  ASSERT_TRUE(out.has_value()) << display(out.error());
  EXPECT_EQ(*out, a + b);
}

TEST(IwaStream, FramingErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // The header promises 100 payload bytes, but after the cut to 64 bytes only 60 follow the four
  // header bytes.
  std::string head100 = chunk(1, std::string(100, 'x')).substr(0, 64);
  // The two Snappy cases fail at different points. Six 0xff bytes never finish the length varint,
  // so the header is refused. In the other, 0x0a declares ten bytes, but the tag 0xff then needs a
  // four-byte offset and only two bytes are left.
  const std::vector<Case> cases = {
      {"truncated chunk", head100, "parse error: iwork: truncated IWA chunk"},
      {"unknown type",
       std::string("\x05\x03\x00\x00"
                   "abc",
                   7),
       "parse error: iwork: unknown IWA chunk type 5"},
      {"type 2", chunk(2, "zz"), "parse error: iwork: unknown IWA chunk type 2"},
      {"bad snappy header", chunk(0, std::string("\xff\xff\xff\xff\xff\xff", 6)),
       "parse error: iwork: snappy: corrupt block header"},
      {"bad snappy body", chunk(0, std::string("\x0a\xff\xff\xff", 4)), "parse error: iwork: snappy: corrupt block"},
  };
  for (const auto& c : cases) {
    auto out = read_iwa_stream(c.bytes, 1 << 20);
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(display(out.error()), c.error) << c.what;
  }
}

TEST(IwaStream, DeclaredLengthIsChargedBeforeDecoding) {
  // A block header declaring 4 GiB - 1 bytes followed by nothing: refused by the budget.
  std::string huge = varint(4'294'967'295ULL) + "\x00";
  // The budget here is 512 MiB. The refusal quotes the declared length, so it comes from the block
  // header and not from decoded output.
  auto out = read_iwa_stream(chunk(0, huge), 536'870'912);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(
      display(out.error()),
      "parse error: iwork: the document's IWA streams together (decompressed): 4294967295 bytes exceeds the limit of "
      "536870912 (VELLITH_OOXML_MAX_TOTAL_MB)");
  // Within the budget but beyond one stream's ceiling.
  out = read_iwa_stream(chunk(0, huge), ~0ULL);
  // The largest possible budget lets the chunk through, which leaves the fixed ceiling of 256 MiB
  // per stream to refuse it.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(display(out.error()), "parse error: iwork: IWA stream decompresses past 268435456 bytes");
  // A zero budget refuses the first non-empty chunk, stored or compressed, before its type is looked at.
  for (const auto& c : {stored_chunk("a"), snappy_chunk("a"), chunk(9, "a")}) {
    out = read_iwa_stream(c, 0);
    ASSERT_FALSE(out.has_value());
    // The charge is one byte in each case. For the Snappy chunk that is the declared decompressed
    // length, since the block itself is longer than one byte.
    EXPECT_EQ(display(out.error()),
              "parse error: iwork: the document's IWA streams together (decompressed): 1 bytes exceeds the limit of 0 "
              "(VELLITH_OOXML_MAX_TOTAL_MB)");
  }
}

TEST(IwaObjects, MultiMessageArchiveYieldsOneObjectPerMessageWhenAsked) {
  std::string s = archive(17, {{10000, "one"}, {2001, "two!"}, {3, "3"}}) + archive(18, {{1, "solo"}});
  std::vector<IwaObject> all, first;
  read_iwa_objects(s, true, all);
  // Without the flag an archive gives only its first message. The reader must still step over all
  // eight payload bytes of archive 17, or it would not find archive 18.
  read_iwa_objects(s, false, first);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].identifier, 17u);
  EXPECT_EQ(all[0].type, 10000u);
  EXPECT_EQ(all[0].payload, "one");
  EXPECT_EQ(all[1].type, 2001u);
  EXPECT_EQ(all[1].payload, "two!");
  EXPECT_EQ(all[2].identifier, 17u);
  EXPECT_EQ(all[2].payload, "3");
  EXPECT_EQ(all[3].identifier, 18u);
  EXPECT_EQ(all[3].payload, "solo");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].identifier, 18u);
}

TEST(IwaObjects, DamageStopsTheStreamKeepingWhatWasRead) {
  std::string good = archive(1, {{5, "abc"}});
  struct Case {
    const char* what;
    std::string tail;
    size_t objects;
  };
  // Inside a descriptor, field 1 is the message type and field 3 the payload length. This one
  // claims 50 bytes, while the case below supplies five.
  std::string overrun_header = field_varint(1, 2) + field_bytes(2, field_varint(1, 5) + field_varint(3, 50));
  std::string second_overruns = field_varint(1, 3) + field_bytes(2, field_varint(1, 5) + field_varint(3, 1)) +
                                field_bytes(2, field_varint(1, 6) + field_varint(3, 90));
  // Each count includes the object from the good archive in front. In the last case the two-byte
  // header is complete but describes no message, so it adds nothing and reading goes on to the
  // archive behind it, which gives two.
  const std::vector<Case> cases = {
      {"header length past the end", varint(200) + "xx", 1},
      {"unterminated header length", std::string("\xff\xff"), 1},
      {"payload past the end", varint(overrun_header.size()) + overrun_header + "short", 1},
      // The archive's first message is already taken when the second overruns.
      {"second payload past the end", varint(second_overruns.size()) + second_overruns + "ab", 2},
      {"header without descriptors, then an archive", varint(2) + field_varint(1, 4) + good, 2},
  };
  for (const auto& c : cases) {
    std::vector<IwaObject> out;
    read_iwa_objects(good + c.tail, true, out);
    EXPECT_EQ(out.size(), c.objects) << c.what;
  }
}

TEST(IwaObjects, PackageMembersLoadInOrderUnderOneBudget) {
  std::string doc = stored_chunk(archive(1, {{10000, "doc"}}));
  std::string meta = snappy_chunk(archive(2, {{11006, "meta"}, {11007, "more"}}));
  // The picture sits between the two streams and must be passed over, since it holds no chunks.
  // The second stream has one archive with two messages, and both are expected, so loading takes
  // every message.
  std::string zip =
      ptest::make_zip_of({{"Index/Document.iwa", doc}, {"Data/pic.png", "png"}, {"Index/Metadata.iwa", meta}});
  auto package = open_zip_package(zip);
  ASSERT_TRUE(package.has_value());
  auto loaded = load_iwa_objects(*package);
  ASSERT_TRUE(loaded.has_value()) << display(loaded.error());
  ASSERT_EQ(loaded->objects.size(), 3u);
  EXPECT_EQ(loaded->objects[0].payload, "doc");
  EXPECT_EQ(loaded->objects[1].identifier, 2u);
  EXPECT_EQ(loaded->objects[2].payload, "more");

  // Set only after the first load has succeeded. The same open package is then refused, which
  // shows that the limit is read on each load.
  EnvGuard mb("VELLITH_OOXML_MAX_TOTAL_MB", "0");
  auto refused = load_iwa_objects(*package);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(display(refused.error()).find("exceeds the limit of 0 (VELLITH_OOXML_MAX_TOTAL_MB)"), std::string::npos);
}

}  // namespace
