// MacWrite documents written by the test (plain and compressed paragraph records, format runs,
// Mac OS Roman letters, a header and a footer) read by the reader and by LibreOffice, whose text
// of the same file is the one to agree with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "vellith/backend/macwp/macwp.h"
#include "vellith/error.h"
#include "vellith/source.h"

namespace fs = std::filesystem;
using namespace vellith;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites bytes at a position, growing the string with zeros first, because
// std::string::replace throws when the position lies past the end.
void put(std::string& b, std::size_t at, std::string_view bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), '\0');
  b.replace(at, bytes.size(), bytes);
}
std::string be16(std::uint32_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// Four-bit units: the fifteen common characters, else an escape and the byte's two halves.
std::string compress(std::string_view text) {
  constexpr std::string_view kCommon = " etnroaisdlhcfp";
  std::vector<std::uint8_t> units;
  for (unsigned char c : text) {
    if (auto k = kCommon.find(static_cast<char>(c)); k != std::string_view::npos) {
      // The unit is the character's index in kCommon: space is 0, "e" is 1 and "p" is 14, which
      // leaves 15 free as the escape.
      units.push_back(static_cast<std::uint8_t>(k));
    } else {
      units.push_back(15);
      units.push_back(c >> 4);
      units.push_back(c & 0x0F);
    }
  }
  // Fills the last byte. "et\r" gives units 1 2 15 0 13 and a padding 0, stored as 12 F0 D0. The
  // extra unit would read as a space, but the length word written before the text ends it.
  if (units.size() % 2) units.push_back(0);
  std::string out;
  for (std::size_t i = 0; i < units.size(); i += 2) out += static_cast<char>(units[i] << 4 | units[i + 1]);
  return out;
}

// Run starts count characters of the uncompressed text, also in compressed paragraphs. The
// carriage return is included in the stored length.
struct Para {
  std::string text;  // Mac OS Roman, ending with a carriage return
  bool compressed = false;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> runs;  // start, style byte
};

// Version 6 layout: the footer, header and main entries at 172, 218 and 264, records at 400.
std::string macwrite6(const std::vector<Para>& main, const std::vector<Para>& header, const std::vector<Para>& footer) {
  std::string b;
  put(b, 0, be16(6));
  b.resize(400, '\0');
  // Both positions run on across the three zones, so their records and data do not overlap. The
  // table has room for 475 records of 16 bytes before it would reach the data at 8000.
  std::size_t table = 400, data = 8000;
  const std::vector<Para>* zones[3] = {&footer, &header, &main};
  for (std::size_t i = 0; i < 3; ++i) {
    put(b, 172 + 46 * i,
        be32(static_cast<std::uint32_t>(table)) + be16(static_cast<std::uint32_t>(16 * zones[i]->size())));
    for (const Para& p : *zones[i]) {
      // Paragraph data is the length before compression, the stored text, a zero if the size is
      // odd so that the run list starts on an even offset, the byte size of that list, and six
      // bytes for each run.
      std::string d = be16(static_cast<std::uint32_t>(p.text.size()));
      d += p.compressed ? compress(p.text) : p.text;
      if (d.size() % 2) d += '\0';
      d += be16(static_cast<std::uint32_t>(6 * p.runs.size()));
      for (auto [start, style] : p.runs) d += be16(start) + '\0' + static_cast<char>(style) + std::string(2, '\0');
      put(b, table, be16(1));
      // Byte 8 holds the compression flag, and bytes 9 to 11 the data position in 24 bits: 8000 is
      // 00 1F 40. The data size follows at 12.
      put(b, table + 8, std::string(1, p.compressed ? '\x08' : '\0') + static_cast<char>(data >> 16));
      put(b, table + 10, be16(data & 0xFFFF) + be16(static_cast<std::uint32_t>(d.size())));
      put(b, data, d);
      data += d.size();
      table += 16;
    }
  }
  return b;
}

// Joins the text of three node kinds and leaves out the labels, whose words are not in the
// document's own text. An error becomes text too, so that a failed comparison prints it.
std::string our_text(const std::string& bytes) {
  auto doc = mac_wp_convert(from_bytes("t.mw", InputFormat::mac_wp, bytes));
  if (!doc) return "error " + display(doc.error());
  std::string out;
  for (const auto& n : doc->nodes) {
    if (const auto* p = n.get<node::Paragraph>()) out += p->text + "\n";
    if (const auto* s = n.get<node::StyledParagraph>()) out += s->text + "\n";
    if (const auto* l = n.get<node::LabeledText>()) out += l->text + "\n";
  }
  return out;
}

TEST(MacWpLibreOffice, MacWriteDocumentsAgreeWithLibreOfficeText) {
  if (!ptest::have_program("soffice")) GTEST_SKIP() << "soffice is not installed";
  const fs::path dir = ptest::scratch_folder("macwp-lo");
  ASSERT_FALSE(dir.empty());
  const std::vector<Para> prose = {
      {"Classic Macintosh word processors kept their documents in small records.\r",
       false,
       {{0, 0}, {8, 0x01}, {18, 0}}},
      {"Each paragraph has its text, then a list of format runs telling where bold, italic and "
       "underlined words begin.\r",
       true,
       {{0, 0}, {70, 0x01}, {74, 0}, {76, 0x02}, {82, 0}, {87, 0x04}, {97, 0}}},
      {"Common letters take four bits each; any other byte is escaped and written as two halves.\r", true, {}},
      {"Accented letters come from the Mac OS Roman table: caf\x8E, na\x95ve, \x8Al\x8Fve, "
       "\x87t\x8E and \xD2quoted\xD3 words.\r",
       false,
       {}},
      {"Superscripts such as x2 and subscripts such as H2O are kept as styles of the runs.\r",
       false,
       {{0, 0}, {22, 0x20}, {23, 0}, {48, 0x40}, {49, 0}}},
      {"The last paragraph ends the main text of this document.\r", true, {}},
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"prose.mw", macwrite6(prose, {{"A running head\r"}}, {{"Page footer text\r"}})},
      {"short.mw", macwrite6({prose[0], prose[2]}, {}, {})},
  };
  // A profile of its own under the scratch folder keeps the run apart from the user's LibreOffice
  // settings. Both files are then converted by one start of the program.
  std::vector<std::string> args = {
      "soffice",      "--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile").string(),
      "--convert-to", "txt:Text",   "--outdir",    (dir / "txt").string()};
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the file is written out before
    // soffice starts.
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    args.push_back((dir / c.name).string());
  }
  auto run = ptest::run(args, {{"HOME", dir.string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases) {
    const fs::path txt = dir / "txt" / fs::path(c.name).replace_extension(".txt");
    ASSERT_TRUE(fs::exists(txt)) << c.name << ": " << run.out << run.err;
    std::string peer = read_file(txt);
    if (peer.starts_with("\xEF\xBB\xBF")) peer.erase(0, 3);  // LibreOffice starts its text with a byte-order mark
    const std::string ours = our_text(c.bytes);
    const auto peer_words = ptest::letter_words(peer);
    // Without a minimum, an almost empty conversion would leave too little to compare.
    ASSERT_GT(peer_words.size(), 10u) << c.name << ": " << peer;
    const double share = ptest::word_agreement(ptest::letter_words(ours), peer_words);
    std::cout << c.name << ": " << share << " of LibreOffice's " << peer_words.size() << " words in order\n";
    EXPECT_GE(share, 0.95) << c.name << "\nours:\n" << ours << "\nlibreoffice:\n" << peer;
  }
  // An ASSERT that fails returns earlier and leaves the folder with its files.
  fs::remove_all(dir);
}

}  // namespace
