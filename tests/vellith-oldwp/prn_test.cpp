// Printer files: the PostScript refusal, overstrike and overprint passes, ESC/P, PCL and PJL
// removal, pages, and paragraphs against column-aligned blocks.
#include <gtest/gtest.h>

#include <string>

#include "nodes.h"
#include "vellith/backend/prn/prn.h"
#include "vellith/error.h"

using namespace vellith;
using oldwp_test::Lines;

namespace {

Lines prn(const std::string& bytes) {
  auto doc = print_file_convert("t.prn", bytes);
  EXPECT_TRUE(doc) << (doc ? "" : display(doc.error()));
  return doc ? oldwp_test::node_lines(*doc) : Lines{};
}

constexpr const char* kPostScript =
    "parse error: prn: a PostScript print file \u2014 a program, not text; convert it to PDF (Ghostscript: `ps2pdf "
    "file.prn`) and convert that";

TEST(PrintFile, PostScriptIsRefused) {
  // The job line is 30 bytes long, so after 34 spaces it ends exactly at byte 64, the last place
  // where it still counts as a PostScript switch. With the 40 spaces used further down it ends at
  // 70.
  for (std::string ps : {std::string("%!PS-Adobe-3.0\n"), std::string("%!"),
                         std::string("\x1B%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS"),
                         std::string(34, ' ') + "@PJL ENTER LANGUAGE=POSTSCRIPT"}) {
    auto r = print_file_convert("t.prn", ps);
    ASSERT_FALSE(r) << ps;
    EXPECT_EQ(display(r.error()), kPostScript);
  }
  // The job-language switch ending past byte 64 is a job line like any other; one "%" is text.
  EXPECT_EQ(prn(std::string(40, ' ') + "@PJL ENTER LANGUAGE=POSTSCRIPT"), Lines{});
  // The job line is removed and leaves no blank line behind, so "x" and "y" remain lines of one
  // paragraph.
  EXPECT_EQ(prn(std::string(40, ' ') + "x\n@PJL ENTER LANGUAGE=POSTSCRIPT\ny"), (Lines{"P x y"}));
  EXPECT_EQ(prn("%"), Lines{"P %"});
}

TEST(PrintFile, ByteFilter) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  };
  // A backspace removes the character before it, so "B\bB" leaves one "B", but at a line start it
  // does nothing. Bit images must be skipped by their length, low byte first: \x03\x00 is 3 bytes,
  // while density \x21 uses 3 bytes per column, so 2 columns take 6. In PCL a lower-case letter
  // continues a sequence and a capital ends it, and "b4W" takes 4 raw bytes along. A length beyond
  // the end drops the rest. Literals are split where the next character would be read as a hex
  // digit.
  const Case cases[] = {
      {"overstruck bold", "B\bBo\bol\bld\bd\n", "Bold\n"},
      {"underline by overstrike", "_\bw_\bo\n", "wo\n"},
      {"backspace never crosses a line", "a\n\b\bb", "a\nb"},
      {"overprint pass read once", "text\rtext\nnext", "text\nnext"},
      {"carriage returns only", "one\rtwo\r", "one\ntwo\n"},
      {"CR LF", "one\r\ntwo", "one\ntwo"},
      {"controls dropped, tab kept", "a\x01\x0E\x7F\tb", "a\tb"},
      {"form feed kept", "a\fb", "a\fb"},
      {"ESC/P one-byte commands",
       "\x1B@\x1B"
       "E"
       "bold\x1B"
       "F\x1B"
       "4x",
       "boldx"},
      {"ESC/P three-byte commands",
       "\x1B!\x08"
       "a\x1B"
       "3\x18"
       "b\x1B-1c",
       "abc"},
      {"ESC/P bit image", std::string("\x1BK\x03\x00XYZok", 9), "ok"},
      {"ESC * bit image with 24-pin density",
       std::string("\x1B*\x21\x02\x00"
                   "abcdefok",
                   13),
       "ok"},
      {"ESC B tab list to NUL",
       std::string("\x1B"
                   "B\x05\x0A\x00ok",
                   7),
       "ok"},
      {"ESC C with NUL",
       std::string("\x1B"
                   "C\x00\x0Bok",
                   6),
       "ok"},
      {"PCL reset and page length",
       "\x1B"
       "E\x1B&l66P\x1B&l0o1E"
       "text",
       "text"},
      {"PCL raster data with W blocks", "\x1B*r1A\x1B*b4W\x01\x02\x03\x04\x1B*rBdone", "done"},
      {"PCL font selection",
       "\x1B(s0p12h10v0s0b3T"
       "A",
       "A"},
      {"lone escape at the end", "x\x1B", "x"},
      {"PJL lines vanish", "\x1B%-12345X@PJL JOB\r\n@PJL SET COPIES=1\nhello\x1B%-12345X@PJL EOJ", "hello"},
      {"PJL line ended by an escape",
       "@PJL COMMENT\x1B"
       "Ehi",
       "hi"},
      {"escape length past the end", "ok\x1BL\xFF\xFF", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_print_bytes(c.in), c.want) << c.what;
}

TEST(PrintFile, PagesParagraphsAndColumns) {
  struct Case {
    const char* what;
    std::string in;
    Lines want;
  };
  // Column blocks lose only their common indent, here 3, so the columns stay aligned. A page break
  // is written only between two pages that have content. A single byte that is not valid UTF-8
  // switches the whole file to code page 437, so even the valid pair \xC3\xA9 turns into two box
  // and sign characters.
  const Case cases[] = {
      {"lines of a paragraph join", "one  two\n  three_x <b>\n\nnext", {"P one two three\\_x &lt;b&gt;", "P next"}},
      {"columns kept as code",
       "   Name    Size\n   a.txt   12\n   b.txt   345",
       {"C Name    Size\na.txt   12\nb.txt   345"}},
      {"form feeds at the edges and twice give no break", "\fone\f\ftwo\f", {"P one", "PB", "P two"}},
      {"page of blanks gives no break", "one\f   \ftwo", {"P one", "PB", "P two"}},
      {"no node before the first break", "\f  \fone", {"P one"}},
      {"not UTF-8: code page 437 in full", "caf\x82 \xC3\xA9", {"P caf\u00E9 \u251C\u2310"}},
      {"UTF-8 stays UTF-8", "caf\xC3\xA9", {"P caf\u00E9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prn(c.in), c.want) << c.what;
}

TEST(PrintFile, LineHelpers) {
  std::vector<std::string_view> lines{"  a\tb ", "\u3000c"};
  // The ideographic space U+3000 separates words like a tab or blank, and words of all lines go
  // into one list.
  EXPECT_EQ(words_of_lines(lines), (std::vector<std::string>{"a", "b", "c"}));
  // With an indent of 1 the first line loses one space in front but all of them at its end, and a
  // line of blanks becomes empty.
  EXPECT_EQ(prn_strip_indent({"  ab  ", " ", "\u00E9x"}, 1), (std::vector<std::string>{" ab", "", ""}));
}

}  // namespace
