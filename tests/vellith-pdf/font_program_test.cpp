// Embedded font programs: our Type 1 reader and the text that symbolic fonts carry only in their
// programs. The programs come from Debian's font packages (URW base35, DejaVu); tests skip
// without them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pdf_builder.h"
#include "vellith-pdf/fonts/font_program.h"
#include "vellith-pdf/fonts/glyph_names.h"
#include "vellith-pdf/text_layer.h"

namespace pdf = vellith::pdf;

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* kTrueType = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One page showing `text` with an embedded symbolic font and no encoding or ToUnicode.
std::string symbolic_font_page(const std::string& program, const char* file_key, const std::string& text) {
  pdftest::PdfBuilder b;
  int ff = b.add_stream(std::string(file_key) == "FontFile" ? "/Length1 0 /Length2 0 /Length3 0" : "", program, true);
  int desc = b.add(
      "<< /Type /FontDescriptor /FontName /ABCDEF+Embedded /Flags 4 /Ascent 900 /Descent -200 /FontBBox [0 -200 1000 "
      "900] /" +
      std::string(file_key) + " " + std::to_string(ff) + " 0 R >>");
  std::string subtype = std::string(file_key) == "FontFile2" ? "TrueType" : "Type1";
  int font = b.add("<< /Type /Font /Subtype /" + subtype + " /BaseFont /ABCDEF+Embedded /FontDescriptor " +
                   std::to_string(desc) + " 0 R >>");
  b.add_page("BT /E 12 Tf 72 700 Td (" + text + ") Tj ET", "<< /Font << /E " + std::to_string(font) + " 0 R >> >>");
  return b.build();
}

std::string page_line(const std::string& bytes) {
  auto doc = pdf::open_pdf_document(bytes, std::nullopt);
  if (!doc) return "(no document)";
  auto t = pdf::read_page_text(*doc, 0);
  return t.lines.empty() ? std::string() : t.lines[0].text;
}

}  // namespace

TEST(Type1Programs, ReadsPlainAndPfbForms) {
  std::string prog = read(kType1);
  if (prog.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  auto f = pdf::parse_type1_font(prog);
  ASSERT_TRUE(f);
  EXPECT_GT(f->charstrings.size(), 500u);
  EXPECT_GT(f->subrs.size(), 4u);
  EXPECT_EQ(f->encoding[65], "A");
  EXPECT_DOUBLE_EQ(f->font_matrix[0], 0.001);
  EXPECT_EQ(pdf::type1_glyph_ink(*f, "A"), pdf::GlyphInk::Drawn);
  EXPECT_EQ(pdf::type1_glyph_ink(*f, "space"), pdf::GlyphInk::Empty);
  EXPECT_EQ(pdf::type1_glyph_ink(*f, "no-such-glyph"), pdf::GlyphInk::Missing);
  // The same program wrapped as PFB segments (clear text, binary, trailer).
  size_t ee = prog.find("eexec") + 6;
  size_t tail = prog.find("cleartomark");
  ASSERT_NE(tail, std::string::npos);
  size_t zeros = prog.rfind("\n", prog.rfind("0000", tail));
  std::string bin = prog.substr(ee, zeros - ee);  // this program keeps its encrypted part in binary
  auto seg = [](int type, const std::string& data) {
    std::string s = {static_cast<char>(0x80), static_cast<char>(type)};
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    return s + data;
  };
  std::string pfb = seg(1, prog.substr(0, ee)) + seg(2, bin) + seg(1, prog.substr(zeros)) + std::string("\x80\x03", 2);
  auto g = pdf::parse_type1_font(pfb);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->charstrings.size(), f->charstrings.size());
  EXPECT_EQ(g->charstrings["A"], f->charstrings["A"]);
  EXPECT_FALSE(pdf::parse_type1_font("no program here"));
}

TEST(Type1Programs, DecryptionMatchesTheFormat) {
  // Encrypting is the same recurrence with the cipher byte fed back.
  std::string plain = "abcd/Private dict";
  std::string cipher;
  uint16_t r = 55665;
  for (unsigned char p : plain) {
    unsigned char c = static_cast<unsigned char>(p ^ (r >> 8));
    cipher.push_back(static_cast<char>(c));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  EXPECT_EQ(pdf::type1_decrypt(cipher, 55665, 4), "/Private dict");
  EXPECT_EQ(pdf::type1_decrypt("abc", 55665, 4), "");
  // Every length against every skip, for both keys: the decryption runs four bytes at a time,
  // so the lengths around multiples of four and the skips inside a group matter.
  uint32_t seed = 12345;
  for (uint16_t key : {uint16_t{55665}, uint16_t{4330}})
    for (size_t len = 0; len <= 41; ++len)
      for (size_t skip : {0, 1, 3, 4, 5, 8}) {
        std::string text, enc;
        uint16_t k = key;
        for (size_t i = 0; i < len; ++i) {
          seed = seed * 1103515245u + 12345u;
          auto p = static_cast<unsigned char>(seed >> 16);
          text.push_back(static_cast<char>(p));
          auto c = static_cast<unsigned char>(p ^ (k >> 8));
          enc.push_back(static_cast<char>(c));
          k = static_cast<uint16_t>((c + k) * 52845u + 22719u);
        }
        EXPECT_EQ(pdf::type1_decrypt(enc, key, skip), len <= skip ? std::string() : text.substr(skip))
            << "key " << key << " length " << len << " skip " << skip;
      }
}

TEST(FontPrograms, SymbolicType1TextComesFromItsEncoding) {
  std::string prog = read(kType1);
  if (prog.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  EXPECT_EQ(page_line(symbolic_font_page(prog, "FontFile", "Hello")), "Hello");
}

TEST(FontPrograms, SymbolicTrueTypeTextComesFromItsGlyphNames) {
  std::string prog = read(kTrueType);
  if (prog.empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  auto p = pdf::load_font_program(pdf::Obj::newNull());
  EXPECT_FALSE(p);
  EXPECT_EQ(page_line(symbolic_font_page(prog, "FontFile2", "World")), "World");
}
