/*
 * Checks how an input's format is decided: by its name, by its bytes, by its XML dialect, and by
 * bytes and file extension together. The samples are built in memory, with make_zip for packages
 * and compound_file for binary containers, so no fixture files are needed. Most tests are tables
 * whose case name is printed on failure. The later tests for choose_declared_format reuse
 * compound_file and rest on the order in which evidence counts: what sniff_format finds, then
 * older signatures, then the extension.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/format.h"
#include "vellith/zip_archive.h"

using namespace vellith;
using F = InputFormat;

// The fixed numbers pin the enumerators' values, so inserting a format in the middle of the enum
// fails here. The loop then checks that name and value convert both ways for each number below
// kInputFormatCount. Lookup is case-sensitive, and "txt" is refused because the word for that
// format is "text".
TEST(InputFormatNames, EveryValueHasItsWordAndReadsBack) {
  EXPECT_EQ(input_format_name(F::docx), "docx");
  EXPECT_EQ(input_format_name(F::text), "text");
  EXPECT_EQ(input_format_name(F::plugin), "plugin");
  EXPECT_EQ(static_cast<int>(F::plugin), 64);
  EXPECT_EQ(static_cast<int>(F::mediawiki), 63);
  EXPECT_EQ(static_cast<int>(F::mac_wp), 53);
  for (int i = 0; i < kInputFormatCount; ++i) {
    auto f = static_cast<F>(i);
    auto back = input_format_from_name(input_format_name(f));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, f);
  }
  EXPECT_FALSE(input_format_from_name("DOCX"));
  EXPECT_FALSE(input_format_from_name("txt"));
}

namespace {
// Overwrites part of a filler string, so the length stays at total as long as the mark fits. For
// example, at(1019, "%PDF-", 2000) puts the mark in bytes 1019 to 1023 of 2000.
std::string at(size_t offset, std::string_view mark, size_t total) {
  std::string s(total, 'x');
  s.replace(offset, mark.size(), mark);
  return s;
}
}  // namespace

// The PDF mark must lie wholly within the first 1024 bytes: starting at 1019 it ends on the last
// allowed byte, at 1020 its final character falls outside. A byte-order mark and common white
// space before a signature are skipped, but a vertical tab is not. A compound file signature with
// no readable structure behind it is not enough to name a format.
TEST(SniffFormat, PlainBytesTable) {
  struct Case {
    std::string name, bytes;
    F want;
  };
  const std::vector<Case> cases = {
      {"pdf marker ending at byte 1024", at(1019, "%PDF-", 2000), F::pdf},
      {"pdf marker crossing byte 1024", at(1020, "%PDF-", 2000), F::unknown},
      {"bom, blank lines, rtf", "\xEF\xBB\xBF\n\r\n \t{\\rtf1 hello}", F::rtf},
      {"vertical tab before rtf", "\x0B{\\rtf1 hello}", F::unknown},
      {"html doctype in capitals", "<!DOCTYPE HTML><p>x", F::html},
      {"xml declaration then html root", "<?xml version=\"1.0\"?><html><body/></html>", F::html},
      {"body start", "  <body>hi", F::html},
      {"markup without html marks", "<note>hi</note>", F::unknown},
      {"empty", "", F::unknown},
      {"only white space", " \n\t\r\n", F::unknown},
      {"plain text", "hello world", F::unknown},
      {"compound file signature only", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), F::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(c.bytes), c.want) << c.name;
}

// Builds the smallest header that passes, then changes one field per copy, so each refusal has a
// single cause. The text end is checked against the real length: 32 fits in the 64 bytes, 100 does
// not.
TEST(SniffFormat, EarlyWordFiles) {
  std::string doc(64, '\0');
  doc[0] = '\x9B';
  doc[1] = '\xA5';
  doc[2] = 5;    // version 5
  doc[24] = 32;  // text ends before the file does
  EXPECT_EQ(sniff_format(doc), F::doc);
  std::string short_file = doc;
  short_file[24] = 100;  // claims more bytes than the file has
  EXPECT_EQ(sniff_format(short_file), F::unknown);
  std::string bad_version = doc;
  bad_version[2] = 0;
  EXPECT_EQ(sniff_format(bad_version), F::unknown);
}

// Packages are told apart by their main part or by their mimetype member. When both a Word and a
// workbook part are present, Word wins. A template type maps to the same format as its document,
// and a line break after the mimetype text is tolerated.
TEST(SniffFormat, ZipPackages) {
  using vtest::make_zip;
  struct Case {
    std::string name, bytes;
    F want;
  };
  const std::string odt_template = "application/vnd.oasis.opendocument.text-template";
  const std::vector<Case> cases = {
      {"word and workbook", make_zip({{"word/document.xml", "<w/>"}, {"xl/workbook.xml", "<x/>"}}), F::docx},
      {"workbook binary", make_zip({{"xl/workbook.bin", "x"}}), F::xlsx},
      {"presentation", make_zip({{"ppt/presentation.xml", "<p/>"}}), F::pptx},
      {"visio", make_zip({{"visio/document.xml", "<v/>"}}), F::visio},
      {"odt template", make_zip({{"mimetype", odt_template}}, false), F::odt},
      {"epub with line break", make_zip({{"mimetype", "application/epub+zip\n"}}, false), F::epub},
      {"hwp", make_zip({{"mimetype", "application/hwp+zip"}}, false), F::hwp},
      {"ods", make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}), F::ods},
      {"odp", make_zip({{"mimetype", "application/vnd.oasis.opendocument.presentation"}}), F::odp},
      {"nothing known", make_zip({{"readme.txt", "hi"}}), F::unknown},
      {"broken zip", std::string("PK\x03\x04garbage", 11), F::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_format(c.bytes), c.want) << c.name;
}

// When the main part is not at its usual place, the root relationship leads to it and the content
// type names the format. The target "/main/./body.xml" has to be normalised to "main/body.xml" to
// match both the override and the archive member. The second call leaves that member out, and the
// package is then unknown although its declarations still say Word.
TEST(SniffFormat, OfficePackageWithMainPartElsewhere) {
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "officeDocument\" Target=\"/main/./body.xml\"/></Relationships>";
  const std::string types =
      "<Types><Override PartName=\"/main/body.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  EXPECT_EQ(
      sniff_format(vtest::make_zip({{"_rels/.rels", rels}, {"[Content_Types].xml", types}, {"main/body.xml", "<d/>"}})),
      F::docx);
  EXPECT_EQ(sniff_format(vtest::make_zip({{"_rels/.rels", rels}, {"[Content_Types].xml", types}})), F::unknown);
}

// The fallback for unrecognised XML is xml_jats, so that result means no other dialect matched.
// The patent marks are found even inside a comment or in capitals, while "doclang" must be in
// lower case. A feed root needs the Atom namespace, and a risdok root bound to a foreign namespace
// is not accepted.
TEST(SniffXml, DialectTable) {
  struct Case {
    std::string name, text;
    F want;
  };
  const std::vector<Case> cases = {
      {"patdoc inside a comment", "<?xml version=\"1.0\"?><!-- patdoc --><root/>", F::xml_uspto},
      {"us-patent in capitals", "<US-PATENT-GRANT/>", F::xml_uspto},
      {"doclang", "<doclang version=\"1\"/>", F::xml_doclang},
      {"doclang in capitals", "<DocLang/>", F::xml_jats},
      {"atom feed", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title/></feed>", F::feed},
      {"feed without atom namespace", "<feed><title/></feed>", F::xml_jats},
      {"rss", "<?xml version=\"1.0\"?><rss version=\"2.0\"/>", F::feed},
      {"rss 1.0", "<rdf:RDF xmlns:rdf=\"x\" xmlns=\"http://purl.org/rss/1.0/\"/>", F::feed},
      {"xbrl", "<xbrl xmlns:xbrli=\"x\"><xbrli:context/></xbrl>", F::xml_xbrl},
      {"ris without namespace", "<risdok><x/></risdok>", F::xml_ris},
      {"ris under another namespace", "<r:risdok xmlns:r=\"urn:other\"/>", F::xml_jats},
      {"mediawiki export", "<mediawiki xmlns=\"http://www.mediawiki.org/xml/export-0.10/\"><page/></mediawiki>",
       F::mediawiki},
      {"anything else", "<article/>", F::xml_jats},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_xml_dialect(c.text), c.want) << c.name;
}

// skip_xml_prolog yields the first start tag alone, without the content after it, and nothing when
// a comment is left open or no tag exists. looks_like_xml wants a declaration or a doctype other
// than html; a bare element is not enough. has_jats_doctype needs more than the article name,
// whereas is_jats_text accepts an article root without a doctype.
TEST(SniffXml, PrologAndTextTests) {
  EXPECT_EQ(skip_xml_prolog("<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE a><a x=\"1\">b</a>").value(), "<a x=\"1\">");
  EXPECT_FALSE(skip_xml_prolog("<!-- never closed"));
  EXPECT_FALSE(skip_xml_prolog("no markup"));

  EXPECT_FALSE(looks_like_xml("<!DOCTYPE html>"));
  EXPECT_TRUE(looks_like_xml("<!doctype article>"));
  EXPECT_TRUE(looks_like_xml("<!DOCTYPE     "));
  EXPECT_TRUE(looks_like_xml("  <?xml version=\"1.0\"?><a/>"));
  EXPECT_FALSE(looks_like_xml("<?xm"));
  EXPECT_FALSE(looks_like_xml("<a>b</a>"));

  EXPECT_TRUE(has_jats_doctype("<!DOCTYPE article PUBLIC \"-//NLM//DTD JATS-archive 1.0//EN\" \"x.dtd\"><article/>"));
  EXPECT_FALSE(has_jats_doctype("<!DOCTYPE article><article/>"));
  EXPECT_TRUE(is_jats_text("<?xml version=\"1.0\"?><article><front/></article>"));
  EXPECT_FALSE(is_jats_text("<book/>"));

  EXPECT_TRUE(is_grounded_ocr_text("intro\n<|ref|>title<|/ref|><|det|>[[10, 20, 30, 40]]<|/det|>\r\nHello"));
  // The ref and det markers are optional; four numbers in double brackets are what counts, which
  // is why the wiki-style link below fails.
  EXPECT_TRUE(is_grounded_ocr_text("  text[[1,2,3,4]]  "));
  EXPECT_FALSE(is_grounded_ocr_text("a [[link]] in prose"));
  EXPECT_FALSE(is_grounded_ocr_text("no brackets at all"));
}

// The size cap is inclusive and a member over it is refused rather than cut: 1000 bytes are read
// with a limit of 1000 and give nothing with 999. Member names are matched with their case.
TEST(ZipArchiveReader, CapsMembersAndRejectsNonArchives) {
  std::string z = vtest::make_zip({{"a.txt", std::string(1000, 'a')}, {"b.txt", "bb"}});
  auto za = ZipArchive::open(z);
  ASSERT_TRUE(za);
  EXPECT_TRUE(za->has("a.txt"));
  EXPECT_FALSE(za->has("A.TXT"));
  EXPECT_EQ(za->read("a.txt", 1000).value().size(), 1000u);
  EXPECT_FALSE(za->read("a.txt", 999));
  EXPECT_FALSE(za->read("missing", 1000));
  EXPECT_FALSE(ZipArchive::open("not a zip at all, just some words"));
}

namespace {
// A version-3 compound file: sector 0 holds the FAT, sector 1 the directory.
std::string compound_file(const std::vector<std::string>& streams) {
  // Both writers store the low byte first, as the compound file format requires, whatever the byte
  // order of the host.
  auto put32 = [](std::string& s, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[o + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [](std::string& s, size_t o, uint16_t v) {
    s[o] = static_cast<char>(v & 0xFF);
    s[o + 1] = static_cast<char>(v >> 8);
  };
  // Three blocks of 512 bytes: the header, then sector 0 at offset 512 and sector 1 at 1024.
  // Sector n therefore starts at 512 * (n + 1). The zero fill also supplies name terminators and
  // empty stream sizes.
  std::string f(512 * 3, '\0');
  f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(f, 0x18, 0x3E);
  put16(f, 0x1A, 3);
  put16(f, 0x1C, 0xFFFE);
  // The sector size as a power of two: 1 << 9 is 512, which must agree with the offsets used
  // throughout this function.
  put16(f, 0x1E, 9);
  put16(f, 0x20, 6);
  put32(f, 0x2C, 1);           // one FAT sector
  put32(f, 0x30, 1);           // directory starts at sector 1
  put32(f, 0x3C, 0xFFFFFFFE);  // no mini FAT
  put32(f, 0x44, 0xFFFFFFFE);  // no DIFAT sectors
  // The header's list of FAT sectors: slot 0 points to sector 0 and the other 108 are marked free.
  for (size_t i = 0; i < 109; ++i) put32(f, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  size_t fat = 512;
  // 128 entries of 4 bytes fill the FAT sector. All are set free first; the next two writes then
  // mark sector 0 as the FAT itself and sector 1 as the end of the directory chain, so they must
  // follow the loop.
  for (size_t i = 0; i < 128; ++i) put32(f, fat + 4 * i, 0xFFFFFFFF);
  put32(f, fat, 0xFFFFFFFD);
  put32(f, fat + 4, 0xFFFFFFFE);
  // Type 5 marks the root entry and type 2 a stream. The root must be entry 0.
  std::vector<std::pair<std::string, uint8_t>> entries = {{"Root Entry", 5}};
  for (const auto& s : streams) entries.emplace_back(s, 2);
  // A directory entry is 128 bytes, so one sector holds four: the root and up to three streams.
  // Further names are dropped without notice; a test that needs more has to add a sector and
  // extend the chain.
  for (size_t e = 0; e < entries.size() && e < 4; ++e) {
    size_t o = 1024 + 128 * e;
    const auto& [name, type] = entries[e];
    // Widens each character to UTF-16, which is right for ASCII names. A name must stay below 32
    // characters, since its field ends at 0x40 where the length is written.
    for (size_t k = 0; k < name.size(); ++k) put16(f, o + 2 * k, static_cast<uint16_t>(name[k]));
    // The length is in bytes and includes the two-byte terminator: "Workbook" gives 2 * 8 + 2 =
    // 18.
    put16(f, o + 0x40, static_cast<uint16_t>(2 * name.size() + 2));
    f[o + 0x42] = static_cast<char>(type);
    // The root's child is the first stream; the streams hang on one another as right siblings.
    put32(f, o + 0x44, 0xFFFFFFFF);
    // With three streams entry 1 points to 2 and 2 to 3, while the root and the last entry have no
    // sibling.
    put32(f, o + 0x48, e > 0 && e + 1 < entries.size() && e + 1 < 4 ? static_cast<uint32_t>(e + 1) : 0xFFFFFFFF);
    put32(f, o + 0x4C, e == 0 && entries.size() > 1 ? 1 : 0xFFFFFFFF);
  }
  return f;
}
}  // namespace

TEST(SniffFormat, CompoundFilesByTheirStreams) {
  // The literal is split because "\x01C" would be read as one hexadecimal escape and swallow the C
  // of CompObj. These three names use up the room in the directory sector.
  EXPECT_EQ(sniff_format(compound_file({"\x01"
                                        "CompObj",
                                        "WordDocument", "1Table"})),
            F::doc);
  EXPECT_EQ(sniff_format(compound_file({"Workbook"})), F::xls);
  EXPECT_EQ(sniff_format(compound_file({"PowerPoint Document"})), F::ppt);
  EXPECT_EQ(sniff_format(compound_file({"__properties_version1.0"})), F::email);
  // Binary Visio drawings have no reader; their files are chosen by extension.
  EXPECT_EQ(sniff_format(compound_file({"VisioDocument"})), F::unknown);
  EXPECT_EQ(sniff_format(compound_file({"Contents"})), F::unknown);
  // A directory chain that loops on itself is a damaged file; a truncated file gives unknown.
  std::string loop = compound_file({"Workbook"});
  // FAT entry 1 belongs to the directory sector. Setting it to 1 makes the chain return to itself,
  // and all four bytes are written because the end mark filled them with ones.
  loop[512 + 4] = 1;
  loop[512 + 5] = loop[512 + 6] = loop[512 + 7] = 0;
  EXPECT_EQ(sniff_format(loop), F::unknown);
  // 700 bytes end inside the FAT sector, so the directory at offset 1024 is gone.
  EXPECT_EQ(sniff_format(compound_file({"WordDocument"}).substr(0, 700)), F::unknown);
}

// Overwrites six bytes per round for 500 rounds and checks that sniffing still returns a plausible
// answer. The fixed seed makes the same damage on each run, so a failure can be repeated.
TEST(SniffFormat, DamagedCompoundFilesGiveAnAnswer) {
  std::string good = compound_file({"WordDocument"});
  uint32_t seed = 99;
  for (int round = 0; round < 500; ++round) {
    std::string b = good;
    for (int k = 0; k < 6; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Offsets run from 8 to 1535, which spares the signature and keeps each round on the
      // compound file path. The unsigned arithmetic wraps by definition.
      b[8 + (seed >> 8) % (b.size() - 8)] = static_cast<char>(seed >> 24);
    }
    F f = sniff_format(b);
    EXPECT_TRUE(f == F::doc || f == F::unknown || f == F::xls || f == F::ppt || f == F::visio);
  }
}

TEST(ChooseDeclaredFormat, OlderWordProcessorFilesBySignatureThenExtension) {
  // An extension of nullopt stands for a source without one, so such a case is decided by its
  // bytes alone.
  struct Case {
    std::string name;
    std::optional<std::string> extension;
    std::string bytes;
    F want;
  };
  // Pads with zeros up to total but does not shorten a longer string, then writes the mark over
  // what is there. An empty mark therefore just pads. Texts containing a zero byte are passed with
  // an explicit length, because construction from a plain literal stops at the first zero.
  auto bytes_at = [](std::string s, size_t offset, std::string_view mark, size_t total) {
    s.resize(std::max(total, s.size()), '\0');
    s.replace(offset, mark.size(), mark);
    return s;
  };
  const std::string pad(200, '\0');
  // Weak evidence needs the extension as support. The two-byte MacWrite version word counts only
  // with .mw, and a Macintosh Word file of 100 bytes, below the 128 its signature needs, is
  // accepted with .mcw. The version byte before BOBO matters too: 1 and 5 pass, 7 does not. A
  // strong signature beats the name, so RTF called .wps is still RTF.
  const std::vector<Case> cases = {
      // Signatures decide without an extension.
      {"WordPerfect prefix", std::nullopt, bytes_at("\xFFWPC", 0, "", 16), F::wordperfect},
      {"WordPerfect prefix, file too short", std::nullopt, "\xFFWPC\x10", F::unknown},
      {"Word Pro", std::nullopt, bytes_at(std::string("WordPro\0", 8), 16, "LWP7", 20), F::lwp},
      {"Word Pro without its version mark", std::nullopt, bytes_at(std::string("WordPro\0", 8), 16, "LWP6", 20),
       F::unknown},
      {"PalmDOC book", std::nullopt, bytes_at("book", 60, "TEXtREAd", 78), F::palmdoc},
      {"TealDoc book", std::nullopt, bytes_at("book", 60, "TEXtTlDc", 78), F::palmdoc},
      {"zTXT book", std::nullopt, bytes_at("book", 60, "zTXTGPlm", 78), F::palmdoc},
      {"eReader book without an extension", std::nullopt, bytes_at("book", 60, "PNRdPPrs", 78), F::unknown},
      {"eReader book named .pdb goes to the reader that refuses it", "pdb", bytes_at("book", 60, "PNRdPPrs", 78),
       F::palmdoc},
      {"Word for Macintosh FE32", std::nullopt, bytes_at("\xFE\x32\x00\x00", 0, "", 128), F::mac_wp},
      {"Word for Macintosh FE34", std::nullopt, bytes_at(std::string("\xFE\x34\x00\x00", 4), 0, "", 128), F::mac_wp},
      {"Word for Macintosh FE37 1C", std::nullopt, bytes_at(std::string("\xFE\x37\x00\x1C", 4), 0, "", 128), F::mac_wp},
      {"Word for Macintosh FE37 23", std::nullopt, bytes_at(std::string("\xFE\x37\x00\x23", 4), 0, "", 128), F::mac_wp},
      {"Word for Macintosh under 128 bytes", std::nullopt, bytes_at(std::string("\xFE\x37\x00\x1C", 4), 0, "", 100),
       F::unknown},
      {"Word for Macintosh under 128 bytes named .mcw", "mcw", bytes_at(std::string("\xFE\x37\x00\x1C", 4), 0, "", 100),
       F::mac_wp},
      {"ClarisWorks 5", std::nullopt, bytes_at("\x05", 4, "BOBO", 16), F::mac_wp},
      {"ClarisWorks 1", std::nullopt, bytes_at("\x01", 4, "BOBO", 8), F::mac_wp},
      {"BOBO with version 7", std::nullopt, bytes_at("\x07", 4, "BOBO", 16), F::unknown},
      {"MacWrite version word alone", std::nullopt, bytes_at(std::string("\x00\x06", 2), 0, "", 300), F::unknown},
      {"MacWrite named .mw", "mw", bytes_at(std::string("\x00\x06", 2), 0, "", 300), F::mac_wp},
      {"ClarisWorks named .cwk", "cwk", "not really", F::mac_wp},
      {"AbiWord", std::nullopt,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE abiword PUBLIC \"-//ABISOURCE//DTD AWML 1.0 Strict//EN\" "
       "\"http://www.abisource.com/awml.dtd\">\n<abiword version=\"3.0\"><section/></abiword>",
       F::abiword},
      {"AbiWord after a byte-order mark", std::nullopt, "\xEF\xBB\xBF<abiword><section/></abiword>", F::abiword},
      {"other XML", std::nullopt, "<?xml version=\"1.0\"?><note/>", F::unknown},
      {"text that mentions the root", std::nullopt, "see <abiword> below", F::unknown},
      {"gzipped AbiWord by its extension", "zabw", "\x1F\x8B\x08\x00", F::abiword},
      {"AbiWord template", "awt", "<awml/>", F::abiword},
      {"Works container", std::nullopt, compound_file({"MN0"}), F::works},
      {"StarOffice 5 writer", std::nullopt, compound_file({"StarWriterDocument"}), F::staroffice5},
      {"HWP 5 container", std::nullopt, compound_file({"FileHeader", "DocInfo"}), F::hwp},
      {"Works legacy file by its extension", "wps", std::string("\x01\xFE", 2) + pad, F::works},
      {"StarOffice 5 by its extension", "sdw", "bytes", F::staroffice5},
      {"T602 by its extension", "602", "@CT 0\nText\n", F::t602},
      {"printer file by its extension", "prn", "\x1B@Text\r\n\x0C", F::prn},
      {"HWP 3 by its extension", "hwp", "HWP Document File V3.00 \x1A\x01\x02\x03\x04\x05", F::hwp},
      {"extension in capitals", "WPS", "x", F::works},
      // What sniff_format finds comes first, whatever the extension says.
      {"RTF named .wps", "wps", "{\\rtf1 hi}", F::rtf},
      {"PDF named .prn", "prn", "%PDF-1.7\n", F::pdf},
      {"Word binary container named .wps", "wps", compound_file({"WordDocument"}), F::doc},
      // Nothing fits.
      {"plain text", std::nullopt, "hello world", F::unknown},
      {"plain text named .txt", "txt", "hello world", F::unknown},
      {"empty", std::nullopt, "", F::unknown},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call because c refers to the
    // table element.
    std::optional<std::string_view> ext;
    if (c.extension) ext = *c.extension;
    // Comparing names instead of enum values makes a failure print words such as "works" rather
    // than numbers.
    EXPECT_EQ(input_format_name(choose_declared_format(ext, c.bytes)), input_format_name(c.want)) << c.name;
  }
}
