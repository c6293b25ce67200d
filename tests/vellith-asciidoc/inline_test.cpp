// The inline layer: each construct, its boundaries, and text that stays literal.
#include <gtest/gtest.h>

#include "vellith/backend/asciidoc/asciidoc.h"

using vellith::adoc::parse_asciidoc_inline;

namespace {

// Runs as "text" for plain text, "text->target" for links, with B, I and C flags before a "|".
std::string show(std::string_view text) {
  std::string out;
  for (const auto& r : parse_asciidoc_inline(text, false, false, std::nullopt)) {
    if (!out.empty()) out += " ";
    // The letters come in the fixed order B, I, C however the markup is nested: the inner run of
    // "*bold _both_*" prints as "[BI|both]".
    std::string flags = std::string(r.bold ? "B" : "") + (r.italic ? "I" : "") + (r.code ? "C" : "");
    // Brackets enclose each run so that its own spaces stay apart from the single space between
    // runs, as in "[B|bold ] [BI|both]".
    out += "[" + (flags.empty() ? "" : flags + "|") + r.text + (r.hyperlink ? "->" + *r.hyperlink : "") + "]";
  }
  return out;
}

TEST(AsciidocInline, Constructs) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"see ftp://h/a.", "[see ] [ftp://h/a->ftp://h/a] [.]"},
      {"(ftp://h/x)", "[(] [ftp://h/x->ftp://h/x] [)]"},
      {"xftp://h", "[xftp://h]"},
      {"FTP://h", "[FTP://h]"},
      {"ftp://h[Site]", "[Site->ftp://h]"},
      {"ftp://h[ ]", "[ftp://h->ftp://h] [ ]"},
      {"ftp://h[window=_blank]", "[ftp://h->ftp://h]"},
      {"ftp://h[Docs^]", "[Docs->ftp://h]"},
      {R"(ftp://h["A, B",role=x])", "[A, B->ftp://h]"},
      {"ftp://h[A, B]", "[A, B->ftp://h]"},
      {R"(ftp://h["Q"])", R"(["Q"->ftp://h])"},
      {"<ftp://h>", "[ftp://h->ftp://h]"},
      {"link:guide.html[The guide]", "[The guide->guide.html]"},
      {"\\link:guide.html[The guide]", "[\\link:guide.html[The guide]]"},
      {"mailto:a@b.c[]", "[a@b.c->mailto:a@b.c]"},
      {"ftp://h[a [b] c]", "[ftp://h->ftp://h] [[a [b] c]]"},
      {"a*b*c", "[a*b*c]"},
      {"**a**b", "[B|a] [b]"},
      {"*a *b", "[*a *b]"},
      {"*bold _both_*", "[B|bold ] [BI|both]"},
      {"`*x*`", "[C|*x*]"},
      {"__init__", "[I|init]"},
      {"*a\nb*", "[B|a\nb]"},
      {"ftp://h[see ftp://x]", "[see ->ftp://h] [ftp://x->ftp://h]"},
      {"https://e.org/a_b_c end", "[https://e.org/a_b_c->https://e.org/a_b_c] [ end]"},
      {"{attr} and +pass+ stay", "[{attr} and +pass+ stay]"},
      {"日本*語*", "[日本*語*]"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(show(c.in), c.out) << c.in;
}

// A nullopt result means the brackets hold no usable text; the Constructs row with
// "[window=_blank]" shows the target then standing in as the text.
TEST(AsciidocInline, LinkText) {
  using vellith::adoc::asciidoc_link_text;
  EXPECT_EQ(asciidoc_link_text(R"(a \[b\])"), std::optional<std::string>("a [b]"));
  // Quoted text ends at its closing quote, an escaped quote inside it becomes a plain one, and the
  // attribute after the comma is dropped.
  EXPECT_EQ(asciidoc_link_text(R"("say \"hi\"", window=_blank)"), std::optional<std::string>(R"(say "hi")"));
  EXPECT_EQ(asciidoc_link_text("role=x"), std::nullopt);
  // The name=value part after the comma is cut off, whereas the plain "A, B" in Constructs keeps
  // its comma.
  EXPECT_EQ(asciidoc_link_text("Text, role=x"), std::optional<std::string>("Text"));
  EXPECT_EQ(asciidoc_link_text("  "), std::nullopt);
  // A caret at the end is stripped, as from "Docs^" in Constructs, and here nothing remains.
  EXPECT_EQ(asciidoc_link_text("^"), std::nullopt);
}

}  // namespace
