// The compound-file reader, its sniffer and the content-types lookup, on files built here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cfb_writer.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/cfb/content_types.h"
#include "vellith/format.h"

using namespace vellith;

namespace {
uint32_t get32(const std::string& s, size_t o) {
  return uint32_t(uint8_t(s[o])) | uint32_t(uint8_t(s[o + 1])) << 8 | uint32_t(uint8_t(s[o + 2])) << 16 |
         uint32_t(uint8_t(s[o + 3])) << 24;
}
void put32(std::string& s, size_t o, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[o + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
size_t fat_entry(uint32_t id) { return 512 + 4 * size_t{id}; }  // the first FAT sector is sector 0
size_t dir_entry(const std::string& f, uint32_t id) { return 512 + 512 * size_t{get32(f, 0x30)} + 128 * size_t{id}; }

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

const std::vector<ptest::CfbStream> kStreams = {
    {"WordDocument", pattern(5000, 'a')}, {"1Table", pattern(100, 'b')},
    {"Dup", "in storage", "Store"},       {"Dup", "at the root"},
    {"Exact4096", pattern(4096, 'c')},    {"Small4095", pattern(4095, 'd')},
};
}  // namespace

TEST(CompoundFile, ReadsStreamsThroughTheFatAndTheMiniStream) {
  std::string f = ptest::make_cfb(kStreams);
  auto cfb = open_cfb(f);
  ASSERT_TRUE(cfb);
  for (const auto& s : kStreams) {
    if (!s.storage.empty()) continue;
    auto id = find_cfb_stream(*cfb, s.name);
    ASSERT_TRUE(id) << s.name;
    EXPECT_EQ(read_cfb_stream(*cfb, *id), s.data) << s.name;
    // The extents cover exactly the stream's bytes.
    auto ext = cfb_stream_extents(*cfb, *id);
    ASSERT_TRUE(ext) << s.name;
    std::string joined;
    for (auto [b, e] : *ext) joined += f.substr(b, e - b);
    EXPECT_EQ(joined, s.data) << s.name;
  }
  // The root's copy wins over the storage's, whatever their ids.
  EXPECT_EQ(read_named_cfb_stream(*cfb, "Dup"), "at the root");
  EXPECT_FALSE(find_cfb_stream(*cfb, "worddocument"));
  EXPECT_FALSE(read_cfb_stream(*cfb, 0));  // the root is no stream
  EXPECT_FALSE(read_cfb_stream(*cfb, 999));
  std::vector<std::string> root;
  for (uint32_t id : cfb_storage_children(*cfb)) root.push_back(cfb->entries[id].name);
  EXPECT_EQ(root.size(), 6u);
  auto store = std::find(root.begin(), root.end(), "Store");
  ASSERT_NE(store, root.end());
}

// A stream whose chain leaves sector order is read in place as several runs: its bytes, reads and
// slices are those of the copy, at and across each run's ends and past the stream's end, and a
// slice across two runs is copied once and outlives a move of the view.
TEST(CompoundFile, AStreamViewReadsTheBytesOfItsCopy) {
  // Bytes that differ from sector to sector (the shared pattern repeats every 256).
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i / 512 * 31 + i % 251);
  std::string f = ptest::make_cfb({{"WordDocument", data}, {"1Table", pattern(100, 'b')}});
  const uint32_t word = *find_cfb_stream(*open_cfb(f), "WordDocument");
  const uint32_t s = open_cfb(f)->entries[word].start;
  put32(f, fat_entry(s), s + 2);  // s, s + 2, s + 1, s + 3 ... s + 9
  put32(f, fat_entry(s + 2), s + 1);
  put32(f, fat_entry(s + 1), s + 3);
  auto cfb = open_cfb(f);
  ASSERT_TRUE(cfb);
  const auto copy = read_cfb_stream(*cfb, word);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->size(), 5000u);
  ASSERT_EQ(copy->substr(512, 512), data.substr(1024, 512));  // the chain took effect
  auto view = CfbStreamView::of(*cfb, word);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->runs().size(), 4u);
  EXPECT_EQ(view->size(), copy->size());
  std::string joined;
  for (const auto& r : view->runs()) {
    EXPECT_EQ(r.at, joined.size());
    joined += r.bytes;
  }
  EXPECT_EQ(joined, *copy);

  const std::string_view c = *copy;
  auto byte = [&](uint64_t at) { return at < c.size() ? static_cast<uint8_t>(c[at]) : uint8_t{0}; };
  for (uint64_t at : {0, 1, 509, 510, 511, 512, 1022, 1023, 1024, 1535, 1536, 1537, 4996, 4998, 4999, 5000, 5001}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(view->u8(at), byte(at));
    EXPECT_EQ(view->u16(at), at + 2 <= c.size() ? byte(at) | byte(at + 1) << 8 : 0);
    EXPECT_EQ(view->u32(at), at + 4 <= c.size() ? uint32_t{byte(at)} | uint32_t{byte(at + 1)} << 8 |
                                                      uint32_t{byte(at + 2)} << 16 | uint32_t{byte(at + 3)} << 24
                                                : 0u);
    for (uint64_t len : {0, 1, 2, 600, 1100, 5000}) {
      const bool inside = at <= c.size() && len <= c.size() - at;
      EXPECT_EQ(view->slice(at, len), inside ? c.substr(at, len) : std::string_view{}) << len;
    }
  }
  const std::string_view across = view->slice(500, 1100);
  EXPECT_EQ(view->slice(500, 1100).data(), across.data());  // copied once
  const CfbStreamView moved = std::move(*view);
  EXPECT_EQ(across, c.substr(500, 1100));
  EXPECT_EQ(moved.slice(1000, 100), c.substr(1000, 100));

  const CfbStreamView whole(c);
  EXPECT_EQ(whole.runs().size(), 1u);
  EXPECT_EQ(whole.slice(4990, 10), c.substr(4990, 10));
  EXPECT_EQ(whole.u16(4999), 0);
  EXPECT_TRUE(CfbStreamView(std::string_view{}).runs().empty());
}

TEST(CompoundFile, DamageIsRefusedOrWorkedAroundAsItDeserves) {
  const std::string good = ptest::make_cfb(kStreams);
  auto id_of = [&](const std::string& f, std::string_view name) { return *find_cfb_stream(*open_cfb(f), name); };
  const uint32_t word = id_of(good, "WordDocument");
  const uint32_t word_start = open_cfb(good)->entries[word].start;
  const uint32_t dir = get32(good, 0x30);

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool opens;
  } cases[] = {
      {"shorter than the header", [](std::string& f) { f.resize(511); }, false},
      {"sector shift 6", [](std::string& f) { f[0x1E] = 6; }, false},
      {"sector shift 17", [](std::string& f) { f[0x1E] = 17; }, false},
      {"bad signature", [](std::string& f) { f[0] = 'X'; }, false},
      {"directory ends in a free sector", [&](std::string& f) { put32(f, fat_entry(dir), 0xFFFFFFFF); }, false},
      {"directory loops on itself", [&](std::string& f) { put32(f, fat_entry(dir), dir); }, false},
      {"a free DIFAT slot before a used one",
       [](std::string& f) {
         put32(f, 0x4C + 4, get32(f, 0x4C));
         put32(f, 0x4C, 0xFFFFFFFF);
       },
       true},
      {"a FAT sector past the end", [](std::string& f) { put32(f, 0x4C + 4, 0x00100000); }, true},
  };
  for (const auto& c : cases) {
    std::string f = good;
    c.damage(f);
    EXPECT_EQ(open_cfb(f).has_value(), c.opens) << c.what;
  }
  EXPECT_EQ(cfb_open_error("doc", "short"), "doc: not a compound file");
  EXPECT_EQ(cfb_open_error("ppt", good.substr(0, 100)), "ppt: damaged compound file (truncated or corrupt)");
  EXPECT_EQ(cfb_missing_stream("doc", "WordDocument"), "doc: no WordDocument stream");
  EXPECT_EQ(cfb_unreadable_stream("doc", "1Table"), "doc: 1Table stream unreadable (file truncated or corrupt)");

  // An early end of chain gives a shorter stream; names of length 0 or 66 leave empty entries.
  std::string early = good;
  put32(early, fat_entry(word_start), 0xFFFFFFFE);
  EXPECT_EQ(read_cfb_stream(*open_cfb(early), word)->size(), 512u);
  std::string names = good;
  names[dir_entry(names, word) + 64] = 0;
  names[dir_entry(names, 1) + 64] = 66;
  auto cfb = open_cfb(names);
  ASSERT_TRUE(cfb);
  EXPECT_EQ(cfb->entries[word].type, 0);
  EXPECT_EQ(cfb->entries[word].name, "");
  EXPECT_EQ(cfb->entries[1].type, 0);
  EXPECT_EQ(cfb->entries.size(), open_cfb(good)->entries.size());
  // With 512-byte sectors the size's high word is not read.
  std::string high = good;
  put32(high, dir_entry(high, word) + 124, 7);
  EXPECT_EQ(read_cfb_stream(*open_cfb(high), word)->size(), 5000u);
}

TEST(CompoundFile, PartLimitAdmitsStreamsUpToItsSize) {
  std::string f = ptest::make_cfb({{"a", std::string(1000, 'a')}, {"b", std::string(1001, 'b')}});
  setenv("VELLITH_MAX_PART_BYTES", "1000", 1);
  auto cfb = open_cfb(f);
  ASSERT_TRUE(cfb);
  EXPECT_TRUE(read_named_cfb_stream(*cfb, "a"));
  EXPECT_FALSE(read_named_cfb_stream(*cfb, "b"));
  EXPECT_FALSE(cfb_stream_extents(*cfb, *find_cfb_stream(*cfb, "b")));
  unsetenv("VELLITH_MAX_PART_BYTES");
}

TEST(CompoundFile, HostileTablesEndQuickly) {
  // 1 MiB in 64 KiB sectors whose DIFAT sector lists FAT sector 1 over and over and links to
  // itself: read as written, the FAT would hold four billion entries.
  std::string f(1 << 20, '\0');
  f.replace(0, 8, std::string(kCfbSignature));
  f[0x1E] = 16;
  for (size_t i = 0; i < 109; ++i) put32(f, 0x4C + 4 * i, 0xFFFFFFFF);
  put32(f, 0x30, 2);
  put32(f, 0x3C, 0xFFFFFFFE);
  put32(f, 0x44, 0);
  for (size_t i = 0; i + 4 < 65536; i += 4) put32(f, 65536 + i, 1);
  put32(f, 65536 + 65532, 0);
  EXPECT_FALSE(open_cfb(f));
  EXPECT_EQ(cfb_open_error("xls", f), "xls: damaged compound file (truncated or corrupt)");

  // A DIFAT that does not loop but names far more FAT sectors than the file has: the FAT stops
  // at the sectors the file holds.
  std::string g = ptest::make_cfb(kStreams);
  for (size_t i = 1; i < 109; ++i) put32(g, 0x4C + 4 * i, 0);
  auto cfb = open_cfb(g);
  ASSERT_TRUE(cfb);
  EXPECT_LE(cfb->fat.size(), 128u);
  EXPECT_EQ(read_named_cfb_stream(*cfb, "WordDocument"), pattern(5000, 'a'));
}

TEST(CompoundFile, SniffedByTheStreamsUnderTheRoot) {
  using F = InputFormat;
  struct Case {
    std::vector<ptest::CfbStream> streams;
    F want;
  } cases[] = {
      {{{"WordDocument", "x"}, {"Workbook", "x"}}, F::doc},
      {{{"Workbook", "x"}}, F::xls},
      {{{"Book", "x"}}, F::xls},
      {{{"PowerPoint Document", "x"}}, F::ppt},
      {{{"__properties_version1.0", "x"}}, F::email},
      {{{"FileHeader", "x"}, {"DocInfo", "x"}}, F::hwp},
      {{{"FileHeader", "x"}}, F::unknown},
      {{{"PowerPoint Document", "x", "Sub"}}, F::unknown},
      {{{"Inner", "x", "WordDocument"}, {"Workbook", "x"}}, F::xls},  // a storage named WordDocument is ignored
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(ptest::make_cfb(c.streams)), c.want) << c.streams[0].name;
  std::string damaged = ptest::make_cfb({{"WordDocument", "x"}});
  damaged[0x1E] = 3;
  EXPECT_EQ(sniff_format(damaged), F::unknown);
}

TEST(ContentTypes, OverrideBeforeDefault) {
  const std::string ct = R"(<?xml version="1.0"?><Types xmlns="t">
    <Default Extension="xml" ContentType="application/xml"/>
    <Default Extension="XML" ContentType="application/xml2"/>
    <Override PartName="/word/document.xml" ContentType="application/vnd.main+xml"/>
    <x:Override PartName="/word/other.xml" ContentType="prefixed"/>
    <Override PartName="/a&amp;b.xml" ContentType="amp"/></Types>)";
  struct Case {
    const char* part;
    std::optional<std::string> want;
  } cases[] = {
      {"word/document.xml", "application/vnd.main+xml"},
      {"//word/document.xml", "application/vnd.main+xml"},
      {"/Word/Document.xml", "application/xml2"},  // PartName is case-sensitive; the extension is not
      {"word/other.xml", "application/xml2"},
      {"/a&b.xml", "amp"},
      {"x.png", std::nullopt},
  };
  // The table read once answers every part as the single lookup does.
  const ContentTypeTable table = read_content_type_table(ct);
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_types(ct, c.part), c.want) << c.part;
    EXPECT_EQ(content_type_of(table, c.part), c.want) << c.part;
  }
  EXPECT_EQ(parse_content_types("<Types><Default Extension=\"xml\" ContentType=\"d\"/><broken", "a.xml"), "d");
  // The first Override of a name and the last Default of an extension count; an Override without
  // a type leaves the part without one.
  const std::string repeated =
      "<Types><Default Extension=\"png\" ContentType=\"one\"/><Default Extension=\"PNG\" ContentType=\"two\"/>"
      "<Override PartName=\"/p.xml\" ContentType=\"first\"/><Override PartName=\"/p.xml\" ContentType=\"second\"/>"
      "<Override PartName=\"/q.xml\"/><Default Extension=\"xml\" ContentType=\"x\"/></Types>";
  const ContentTypeTable twice = read_content_type_table(repeated);
  for (const auto& c :
       std::vector<Case>{{"a.png", "two"}, {"p.xml", "first"}, {"q.xml", std::nullopt}, {"r.xml", "x"}}) {
    EXPECT_EQ(content_type_of(twice, c.part), c.want) << c.part;
    EXPECT_EQ(parse_content_types(repeated, c.part), c.want) << c.part;
  }
}

TEST(Windows1252, DecodesEveryByte) {
  std::string out = "x";
  decode_windows_1252("ab", out);
  EXPECT_EQ(out, "xab");
  out.clear();
  decode_windows_1252("\x80\x81\x9F\xA0\xFF", out);
  EXPECT_EQ(out, "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC2\xA0\xC3\xBF");
  out.clear();
  decode_windows_1252("", out);
  EXPECT_EQ(out, "");
}
