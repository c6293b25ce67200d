// The ZIP reader and the package layer on archives built here, some of them lying.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "vellith/backend/ooxml/package.h"
#include "vellith/zip_archive.h"
#include "zip_writer.h"

using namespace vellith;
using ptest::make_zip;
using ptest::make_zip_of;
using ptest::ZipMember;

namespace {
// Holds one environment variable at a value for a scope, a null value meaning unset, and puts the
// earlier state back at the end. The name is kept as a pointer, so it must outlive the object, as
// a string literal does.
struct Env {
  Env(const char* n, const char* v) : name(n) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change to the environment.
    if (const char* o = std::getenv(n)) old = o;
    if (v)
      setenv(n, v, 1);
    else
      unsetenv(n);
  }
  ~Env() {
    if (old)
      setenv(name, old->c_str(), 1);
    else
      unsetenv(name);
  }
  const char* name;
  std::optional<std::string> old;
};

OoxmlPackage package_of(const std::string& zip) {
  auto p = open_zip_package(zip);
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}
}  // namespace

// The choice is made for the whole name: valid UTF-8 stays, and otherwise the bytes are mapped
// through the code page. 84 81 are continuation bytes without a lead, and E4 is a lead byte
// followed by a dot, so neither name is valid UTF-8.
TEST(ZipMemberNames, Utf8KeptElseCodePage437) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"word/document.xml", "word/document.xml"},
      {"caf\xC3\xA9.xml", "caf\xC3\xA9.xml"},
      {"\x84\x81", "\xC3\xA4\xC3\xBC"},  // a and u with diaeresis
      {"", ""},
      {"\xE4.txt", "\xCE\xA3.txt"},  // 0xE4 is capital sigma in code page 437
  };
  for (const auto& c : cases) EXPECT_EQ(decode_zip_member_name(c.raw), c.want) << c.raw;
}

TEST(ZipArchive, ReadsStoredAndDeflatedMembersAndFindsThemByEitherName) {
  std::string zip = make_zip({ZipMember{"a.txt", "stored text", false}, ZipMember{"b.xml", std::string(5000, 'x')},
                              ZipMember{"\x84.txt", "old name"}});
  auto z = ZipArchive::open(zip);
  ASSERT_TRUE(z);
  // The names are listed as stored, while the reads below accept both the stored bytes and the
  // decoded form.
  EXPECT_EQ(z->names(), (std::vector<std::string>{"a.txt", "b.xml", "\x84.txt"}));
  EXPECT_EQ(z->read("a.txt", 100), "stored text");
  // The cap is inclusive: 5000 bytes pass under a cap of 5000 and fail under 4999.
  EXPECT_EQ(z->read("b.xml", 5000), std::string(5000, 'x'));
  EXPECT_FALSE(z->read("b.xml", 4999));  // recorded size over the cap
  EXPECT_EQ(z->read("\xC3\xA4.txt", 100), "old name");
  EXPECT_EQ(z->read("\x84.txt", 100), "old name");
  EXPECT_FALSE(z->has("A.txt"));
}

TEST(ZipArchive, PrefixIsFoundOnlyWhenDetectionIsAsked) {
  // The 777 filler bytes move the archive away from byte 0, so opening it strictly must fail while
  // detection still finds the member.
  std::string zip = make_zip({ZipMember{"m.txt", "hello"}}, std::string(777, '#'));
  EXPECT_FALSE(ZipArchive::open(zip, ZipStart::at_byte_0));
  auto z = ZipArchive::open(zip, ZipStart::detect_prefix);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->read("m.txt", 10), "hello");
  // The one-argument form falls back to detection.
  ASSERT_TRUE(ZipArchive::open(zip));
  EXPECT_FALSE(ZipArchive::open("not a zip archive at all, but long enough"));
}

TEST(ZipArchive, BadMembersReadAsAbsent) {
  ZipMember encrypted{"enc", "secret"};
  // Bit 0 of a ZIP entry's flags marks it as encrypted.
  encrypted.flags = 1;
  ZipMember broken{"broken", "data"};
  broken.break_local_header = true;
  ZipMember bad_crc{"crc", "data"};
  bad_crc.crc = 12345;
  ZipMember truncated{"trunc", ""};
  // Keeps only the first ten bytes of the deflate stream while the record still promises 10000, so
  // inflating runs out of input.
  truncated.precompressed = ptest::raw_deflate(std::string(10000, 'q')).substr(0, 10);
  truncated.recorded_size = 10000;
  std::string zip = make_zip({encrypted, broken, bad_crc, truncated});
  auto z = ZipArchive::open(zip);
  ASSERT_TRUE(z);
  // The cap of 1 MiB is far above every member here, so it is the damage and not the size that
  // makes these reads fail.
  for (const char* n : {"enc", "broken", "crc", "trunc"}) EXPECT_FALSE(z->read(n, 1 << 20)) << n;
  // The argument is the position in the directory. Entry 1 has the broken local header and so no
  // offset, while entry 0 is encrypted yet can still be located.
  EXPECT_FALSE(z->data_offset(1));
  EXPECT_TRUE(z->data_offset(0));
}

TEST(ZipArchive, AMemberInflatingPastItsRecordSizeStopsAtTheCap) {
  // 1 KB recorded, 4 GiB inside: the read stops after cap + 1 bytes and the member is absent.
  ZipMember bomb{"bomb", ""};
  bomb.precompressed = ptest::deflate_zeros(uint64_t{4} << 30);
  bomb.recorded_size = 1024;
  std::string zip = make_zip({bomb});
  auto z = ZipArchive::open(zip);
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->read("bomb", 8 << 20));
  // The recorded 1024 bytes pass any check against the cap, so only counting the output can stop
  // this read. The bound is 8,388,608 + 65,536 + 1 bytes, which leaves room for 64 KiB of
  // overshoot.
  EXPECT_LE(z->bytes_inflated(), (uint64_t{8} << 20) + (1 << 16) + 1);
}

TEST(OoxmlLimits, EnvironmentValues) {
  struct Case {
    const char* value;
    uint64_t want;
  } cases[] = {
      {nullptr, 134'217'728},
      {"0", 0},
      {"1", 1'048'576},
      {"17592186044415", 18'446'744'073'708'503'040ull},
      {"17592186044416", UINT64_MAX},
      {"many", 134'217'728},
  };
  // Values are in MiB. Zero is a real limit and not "unlimited", and text that is no number gives
  // the same 128 MiB as an unset variable. 17592186044415 is the last value whose byte count fits
  // in 64 bits; one more would be 2^64, so the limit saturates instead of wrapping to 0.
  for (const auto& c : cases) {
    Env e("VELLITH_OOXML_MAX_MEMBER_MB", c.value);
    EXPECT_EQ(ooxml_limits_from_env().member_bytes, c.want) << (c.value ? c.value : "unset");
  }
  Env m("VELLITH_OOXML_MAX_MEMBERS", "7");
  EXPECT_EQ(ooxml_limits_from_env().members, 7u);
}

TEST(OoxmlLimits, MemberChecksRunInOrderOnTheDirectory) {
  ZipMember empty{"empty", ""};
  ZipMember broken{"broken", std::string(3000, 'b')};
  broken.break_local_header = true;
  std::string zip = make_zip({empty, ZipMember{"one", std::string(1000, 'a')}, broken, ZipMember{"two", "xy"}});
  auto p = package_of(zip);
  // An empty string stands for "within the limits", so passes and failures can be compared the
  // same way.
  auto text = [](const std::expected<void, LimitExceeded>& r) {
    return r ? std::string() : limit_exceeded_text(r.error());
  };

  // The fields are bytes per member, bytes in total and number of members. The total is 1000 + 2 =
  // 1002, since the empty member adds nothing and the broken one's 3000 bytes are left out.
  EXPECT_EQ(text(check_ooxml_member_limits(p, OoxmlLimits{1000, 1002, 4})), "");  // exactly at every limit
  // The member count, unlike the byte checks, takes in all four entries, including the empty and
  // the broken one.
  EXPECT_EQ(text(check_ooxml_member_limits(p, OoxmlLimits{1000, 1002, 3})),
            "the package: 4 members exceeds the limit of 3 (VELLITH_OOXML_MAX_MEMBERS)");
  EXPECT_EQ(text(check_ooxml_member_limits(p, OoxmlLimits{999, 5000, 10})),
            "member one: 1000 bytes exceeds the limit of 999 (VELLITH_OOXML_MAX_MEMBER_MB)");
  // The broken entry is neither checked nor counted.
  EXPECT_EQ(text(check_ooxml_member_limits(p, OoxmlLimits{1000, 1001, 10})),
            "the package's members together: 1002 bytes exceeds the limit of 1001 (VELLITH_OOXML_MAX_TOTAL_MB)");
  // Even a limit of 0 lets the empty member through, as 0 bytes do not exceed it, so the first
  // member reported is "one".
  EXPECT_EQ(text(check_ooxml_member_limits(p, OoxmlLimits{0, 5000, 10})),
            "member one: 1000 bytes exceeds the limit of 0 (VELLITH_OOXML_MAX_MEMBER_MB)");

  // Only the total limit matters here: the other two are 0 and still nothing is reported. Two
  // references to "one" make exactly 2000, and the missing part adds nothing.
  EXPECT_EQ(text(check_referenced_parts_total(p, {"one", "one", "missing"}, OoxmlLimits{0, 2000, 0})), "");
  // 1000 + 2 + 1000 = 2002, one byte over. A part referenced twice is charged twice.
  EXPECT_EQ(text(check_referenced_parts_total(p, {"one", "two", "one"}, OoxmlLimits{0, 2001, 0})),
            "the parts the document references, each once per reference: 2002 bytes exceeds the limit of 2001 "
            "(VELLITH_OOXML_MAX_TOTAL_MB)");
}

TEST(OoxmlPackage, MemberReadsAreExactAndCapped) {
  ZipMember liar{"liar", std::string(100, 'z')};
  liar.recorded_size = 10;
  auto p = package_of(make_zip({ZipMember{"word/document.xml", "<d/>"}, liar}));
  EXPECT_EQ(read_package_member(p, "word/document.xml", 100), "<d/>");
  // Names must match exactly: another letter case or a leading slash finds nothing.
  EXPECT_FALSE(read_package_member(p, "Word/Document.xml", 100));
  EXPECT_FALSE(read_package_member(p, "/word/document.xml", 100));
  EXPECT_FALSE(read_package_member(p, "word/document.xml", 3));
  EXPECT_FALSE(read_package_member(p, "liar", 50));  // claims 10, inflates past the cap
  {
    // These two readers take no cap argument and get theirs from the environment. The inner scope
    // restores the variable before the next value is set.
    Env cap("VELLITH_MAX_PART_BYTES", "3");
    EXPECT_FALSE(read_part_bytes(p, "word/document.xml"));
    EXPECT_FALSE(read_xml_part(p, "word/document.xml"));
  }
  // This is the largest 64-bit value, where a cap + 1 would wrap to 0. The part must still be
  // read.
  Env cap("VELLITH_MAX_PART_BYTES", "18446744073709551615");
  EXPECT_EQ(read_part_bytes(p, "word/document.xml"), "<d/>");
}

TEST(OoxmlPackage, ReadsAreHeldToTheMemberAndTotalLimitsWhateverTheDirectorySays) {
  // Each member claims 10 bytes; together they inflate to 3 MiB.
  std::vector<ZipMember> ms;
  for (const char* n : {"a", "b", "c"}) {
    ZipMember m{n, std::string(1 << 20, 'k')};
    m.recorded_size = 10;
    ms.push_back(m);
  }
  ZipMember big{"big", std::string(3 << 20, 'k')};
  big.recorded_size = 10;
  ms.push_back(big);
  std::string zip = make_zip(ms);
  // Both limits are in place before the package is opened, and they hold although the reads below
  // pass UINT64_MAX as their own cap.
  Env member("VELLITH_OOXML_MAX_MEMBER_MB", "2");
  Env total("VELLITH_OOXML_MAX_TOTAL_MB", "2");
  auto p = package_of(zip);
  // Honest about its data but not its size: over the member limit, so absent.
  EXPECT_FALSE(read_package_member(p, "big", UINT64_MAX));
  // Opening the package again starts a fresh tally, so the attempt on "big" cannot affect the sums
  // that follow.
  p = package_of(zip);
  EXPECT_TRUE(read_package_member(p, "a", UINT64_MAX));
  EXPECT_TRUE(read_package_member(p, "a", UINT64_MAX));  // a second read of the same member is not charged
  // Members "a" and "b" bring the tally to exactly 2 MiB, which is still allowed; "c" would make
  // it 3 MiB.
  EXPECT_TRUE(read_package_member(p, "b", UINT64_MAX));
  EXPECT_FALSE(read_package_member(p, "c", UINT64_MAX));  // the total is spent
}

TEST(OoxmlPackage, ReadsFromManyThreadsKeepTheirBytesAndOneTotal) {
  // Sixty-four members of 64 KiB under a 2 MiB total: whatever the threads' order, exactly 32
  // distinct members fit, every read gives its member's own bytes, and the tally stays whole.
  std::vector<ZipMember> ms;
  // The letter depends on the index, so a read that returned a neighbour's bytes would show. 2 MiB
  // / 64 KiB = 32 members fit.
  for (int i = 0; i < 64; ++i) ms.push_back(ZipMember{"m" + std::to_string(i), std::string(64 << 10, 'a' + i % 26)});
  Env total("VELLITH_OOXML_MAX_TOTAL_MB", "2");
  auto p = package_of(make_zip(ms));
  std::vector<int> got(64, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 64; ++k) {
        // Thread t visits only members whose index leaves t when divided by 8, and goes round them
        // eight times: thread 3 reads 3, 11, 19 up to 59, then 3 again. The repeats also exercise
        // reads that must not be charged twice.
        const int i = (k * 8 + t) % 64;
        auto bytes = read_package_member(p, "m" + std::to_string(i), UINT64_MAX);
        // Each slot of got belongs to a single thread, so the vector needs no lock. It is read
        // only after the joins.
        if (bytes && *bytes == std::string(64 << 10, 'a' + i % 26) && t == i % 8) got[i] = 1;
        if (bytes && *bytes != std::string(64 << 10, 'a' + i % 26))
          ADD_FAILURE() << "member " << i << " read wrong bytes";
      }
    });
  for (auto& th : threads) th.join();
  int readable = 0;
  // By now the total is spent, so this pass must find the members that were charged still readable
  // and the others still absent.
  for (int i = 0; i < 64; ++i) readable += read_package_member(p, "m" + std::to_string(i), UINT64_MAX) ? 1 : 0;
  EXPECT_EQ(readable, 32);
  int seen = 0;
  for (int v : got) seen += v;
  EXPECT_EQ(seen, 32);
}

TEST(OoxmlPackage, XmlPartsMustBeUtf8AndNotTooDeep) {
  // 600 open elements exceed the limit of 512. They are never closed, so the depth has to be
  // noticed on the way in.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<a>";
  auto p = package_of(make_zip_of({{"bad.xml", "<a>\xFF</a>"}, {"deep.xml", deep}, {"ok.xml", "<a><!-- c --></a>"}}));
  EXPECT_FALSE(read_xml_part(p, "bad.xml"));
  // Capturing starts after the read of bad.xml, so the text compared below holds only what
  // deep.xml causes.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_xml_part(p, "deep.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vellith: deep.xml: XML nested deeper than 512 elements (VELLITH_MAX_XML_DEPTH); part skipped\n");
  EXPECT_EQ(read_xml_part(p, "ok.xml"), "<a><!-- c --></a>");
  // The switch also takes effect for a part that was already read from this package unstripped.
  p.strip_markup = true;
  EXPECT_EQ(read_xml_part(p, "ok.xml"), "<a></a>");
}

TEST(Relationships, ParsedByTheirOwnScanner) {
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">\n"
      "<!-- <Relationship Id=\"commented\"/> -->\n"
      "<Relationship Id=\"rId1\" Type=\"http://t/image\" Target=\"media/a&amp;b.png\"/>\n"
      "<Relationship Id=\"rId2\" Type=\"t2\" Target=\"x.xml\" TargetMode=\"external\"></Relationship>\n"
      "<Relationship Id=\"rId3\" Type=\"t3\" Target=\"http://e/\" TargetMode=\"External\" Id=\"rId3b\"/>\n"
      "<r:Relationship Id=\"prefixed\"/>\n"
      "<Relationship Id=\"rId4\" Type=\"t4\" Target=\"bad\xFF\"/>\n"
      "<Relationship Id=\"after\" <oops";
  auto r = parse_relationships(rels);
  // Four remain: the commented, the prefixed and the unfinished element are all passed over
  // without spoiling the rest.
  ASSERT_EQ(r.size(), 4u);
  // Entities in a target are left undecoded, whereas an invalid UTF-8 byte, as in the last target,
  // becomes U+FFFD.
  EXPECT_EQ(r[0].target, "media/a&amp;b.png");
  EXPECT_FALSE(r[1].external);  // lower-case "external" is not the mode
  EXPECT_TRUE(r[2].external);
  EXPECT_EQ(r[2].id, "rId3b");  // a repeated attribute: the last counts
  EXPECT_EQ(r[3].target, "bad\xEF\xBF\xBD");
}

TEST(Relationships, TargetsResolveAgainstTheFolder) {
  struct Case {
    const char* folder;
    const char* target;
    const char* want;
  } cases[] = {
      {"word", "media/image1.png", "word/media/image1.png"},
      {"word", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word", "../../x.xml", "x.xml"},
      {"word", "/ppt/slides/s.xml", "ppt/slides/s.xml"},
      {"", "./a//b.xml", "a/b.xml"},
      {"word/sub", "%20x.png", "word/sub/%20x.png"},
  };
  // A leading slash ignores the folder, a ".." above the root is dropped, "." and empty segments
  // vanish, and percent escapes stay as written.
  for (const auto& c : cases) EXPECT_EQ(resolve_relationship_target(c.folder, c.target), c.want) << c.target;
  EXPECT_EQ(split_part_path("word/document.xml"),
            std::make_pair(std::string_view("word"), std::string_view("document.xml")));
  EXPECT_EQ(split_part_path("a.xml"), std::make_pair(std::string_view(), std::string_view("a.xml")));
}

TEST(PartAliases, FollowTheRootRelationships) {
  const std::string root_rels =
      R"(<Relationships><Relationship Id="r1" Type="http://x/officeDocument" Target="word/document2.xml"/></Relationships>)";
  const std::string main_rels = R"(<Relationships>
      <Relationship Id="a" Type="http://x/styles" Target="styles2.xml"/>
      <Relationship Id="b" Type="http://x/styles" Target="styles3.xml"/>
      <Relationship Id="c" Type="http://x/numbering" Target="numbering-missing.xml"/></Relationships>)";
  auto p = package_of(make_zip_of({{"_rels/.rels", root_rels},
                                   {"word/document2.xml", "<real/>"},
                                   {"word/_rels/document2.xml.rels", main_rels},
                                   {"word/styles2.xml", "<s2/>"},
                                   {"word/styles3.xml", "<s3/>"},
                                   {"word/styles.xml", "<s/>"},
                                   {"word/numbering.xml", "<n/>"}}));
  // The root relationships name document2.xml, so the conventional names become aliases for the
  // parts that the main part's relationships point to.
  install_part_aliases(p, "word/document.xml", docx_alias_table());
  EXPECT_EQ(read_part_bytes(p, "word/document.xml"), "<real/>");
  EXPECT_EQ(read_part_bytes(p, "word/styles.xml"), "<s2/>");    // the first relationship wins
  EXPECT_EQ(read_part_bytes(p, "word/numbering.xml"), "<n/>");  // named part missing: itself
  // The conventional name also leads to the relationships of document2.xml. All three are
  // returned, including the one whose target is missing.
  EXPECT_EQ(read_part_relationships(p, "word/document.xml").size(), 3u);

  // A conventional main part gets no aliases, whatever its relationships say.
  const std::string conventional =
      R"(<Relationships><Relationship Type="http://x/officeDocument" Target="/word/document.xml"/></Relationships>)";
  auto q = package_of(make_zip_of({{"_rels/.rels", conventional},
                                   {"word/document.xml", "<d/>"},
                                   {"word/_rels/document.xml.rels", main_rels},
                                   {"word/styles2.xml", "<s2/>"},
                                   {"word/styles.xml", "<s/>"}}));
  // The target has a leading slash but resolves to the conventional name, so styles.xml stays
  // itself although the relationships name styles2.xml.
  install_part_aliases(q, "word/document.xml", docx_alias_table());
  EXPECT_TRUE(q.aliases->empty());
  EXPECT_EQ(read_part_bytes(q, "word/styles.xml"), "<s/>");
  EXPECT_EQ(office_document_target(conventional), "word/document.xml");
  EXPECT_FALSE(office_document_target("<Relationships/>"));
}

TEST(StripMarkup, CommentsAndInstructionsGoDeclarationAndCdataStay) {
  struct Case {
    std::string in, want;
    std::vector<std::string> comments;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?><a/>", {}},
      {"<?xml version=\"1.0\"?><?xml-stylesheet href=\"s\"?><a/>", "<?xml version=\"1.0\"?><a/>", {}},
      {"<a><!-- one --><b/><!--   --><![CDATA[<!-- kept -->]]></a>", "<a><b/><![CDATA[<!-- kept -->]]></a>", {"one"}},
      {"<a>x<!-- open", "<a>x<!-- open", {}},
      {"<a><?pi open", "<a><?pi open", {}},
      {"<a><![CDATA[open", "<a><![CDATA[open", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // A processing instruction goes even when its name begins with "xml", as xml-stylesheet does.
    // An unclosed construct leaves the text untouched.
    EXPECT_EQ(strip_xml_comments_and_pis(c.in, &got), c.want) << c.in;
    // Comment texts are collected trimmed, and one made only of spaces is removed but not
    // collected. Processing instructions are never listed.
    EXPECT_EQ(got, c.comments) << c.in;
  }
}
