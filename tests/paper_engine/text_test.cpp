/*
 * Pins down the text rules of the paper engine with short inputs and exact results: heading
 * numbers, captions, footnotes, references, links, escaping, data URIs, base64 and UTF-8 decoding.
 * The tests share no state and call the functions directly. Many inputs come in pairs that differ
 * in one detail, to show on which side of a rule each one falls.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "paper_engine/text.h"

using namespace zelto::paper_engine;

namespace {

TEST(TextHeuristics, HeadingNumbers) {
  struct Case {
    const char* text;
    bool bare;
    const char* title;
    std::optional<std::string> number;
  };
  // The dot after a number belongs to neither part: "3.2." gives number 3.2 and an empty title.
  // Titles come back trimmed whether or not a number was found.
  const Case cases[] = {
      {"3.2 Results", false, "Results", "3.2"},
      {"3.2.", false, "", "3.2"},
      {"II. Related Work", false, "Related Work", "II"},
      {"三、实验", false, "实验", "三"},
      {"B Proofs", true, "Proofs", "B"},
      {"B Proofs", false, "B Proofs", std::nullopt},
      {"I Introduction", true, "I Introduction", std::nullopt},
      {"  Deep Nets for X ", false, "Deep Nets for X", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto h = parse_heading_number(c.text, c.bare);
    EXPECT_EQ(h.title, c.title);
    EXPECT_EQ(h.number, c.number);
  }
}

TEST(TextHeuristics, CaptionsAndNumberLabels) {
  struct Case {
    const char* text;
    const char* rest;
    std::optional<std::string> label;
  };
  // The separator after the label may be a dot, a colon or a dash, and is dropped. IIII is not a
  // well-formed Roman numeral, so that caption comes back whole and without a label.
  const Case cases[] = {
      {"Fig. 2. Results", "Results", "2"},
      {"Table IV: Ablation", "Ablation", "IV"},
      {"Figure IIII: x", "Figure IIII: x", std::nullopt},
      {"Figure", "Figure", std::nullopt},
      {"Table Comparison of methods", "omparison of methods", "C"},
      {"Figure 3a – Overview", "Overview", "3a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_caption(c.text);
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_EQ(r.label, c.label);
  }
  // Outer spaces and trailing dots go, a letter suffix becomes lower case and Roman numerals
  // become upper case.
  EXPECT_EQ(normalise_number_label(" 3A.. "), "3a");
  EXPECT_EQ(normalise_number_label("iv"), "IV");
  EXPECT_EQ(normalise_number_label("12"), "12");
  // VX and IC use Roman letters in an order that forms no numeral, and 1000 is refused although it
  // is all digits.
  for (const char* bad : {"IIII", "VX", "IC", "1000", ""}) EXPECT_FALSE(normalise_number_label(bad)) << bad;
}

TEST(TextHeuristics, FootnotesReferencesAndInlineNotes) {
  auto f = parse_footnote("1 This work was supported");
  EXPECT_EQ(f.marker, "1");
  EXPECT_EQ(f.body, "This work was supported");
  EXPECT_EQ(parse_footnote("†Equal contribution").marker, "†");
  // No space is needed between the marker and the text, even when the text is a link.
  auto url = parse_footnote("2https://example.org/x");
  EXPECT_EQ(url.marker, "2");
  EXPECT_EQ(url.body, "https://example.org/x");
  // A four-digit number at the start is not taken as a marker, and the body is still trimmed.
  auto none = parse_footnote(" 1234 words ");
  EXPECT_FALSE(none.marker);
  EXPECT_EQ(none.body, "1234 words");

  auto ref = parse_reference_number("[12] A. Author");
  EXPECT_EQ(ref.label, "12");
  EXPECT_EQ(ref.rest, "A. Author");
  EXPECT_EQ(parse_reference_number("7. B").label, "7");
  EXPECT_FALSE(parse_reference_number("Plain").label);

  // The second argument lists known markers. With "2" in it, a 2 before a comma is accepted; with
  // an empty list, "results1." still matches, but "results1," and "results12." do not.
  auto trailing = match_inline_note("as shown by Smith2,", {"2"});
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->before, "as shown by Smith");
  EXPECT_EQ(trailing->marker, "2");
  EXPECT_EQ(trailing->after, ",");
  EXPECT_TRUE(match_inline_note("results1.", {}));
  EXPECT_FALSE(match_inline_note("results12.", {}));
  EXPECT_FALSE(match_inline_note("results1,", {}));
  // A marker glued to the front of a word is a leading note: the rest of the text goes to body
  // rather than to before and after.
  auto leading = match_inline_note("1Department of Physics", {});
  ASSERT_TRUE(leading);
  EXPECT_EQ(leading->kind, InlineNote::Kind::Leading);
  EXPECT_EQ(leading->marker, "1");
  EXPECT_EQ(leading->body, "Department of Physics");
}

TEST(TextHeuristics, HeadingPredicates) {
  EXPECT_TRUE(is_abstract_heading(" Abstract: "));
  EXPECT_TRUE(is_abstract_heading("摘要："));
  EXPECT_FALSE(is_abstract_heading("Abstracts"));
  EXPECT_TRUE(is_references_heading("References and Notes"));
  EXPECT_FALSE(is_references_heading("Reference"));
  EXPECT_TRUE(is_known_section_heading("Related Work"));
  EXPECT_TRUE(is_known_section_heading("Experiments: setup"));
  EXPECT_FALSE(is_known_section_heading("Deep Nets for X"));
  EXPECT_TRUE(is_unnumbered_heading("Appendix B: Proofs"));
  EXPECT_TRUE(is_unnumbered_heading("Acknowledgments"));
  // Two commas are enough and one is not, though an ampersand makes up for it. The last input has
  // two commas as well, but it is 303 characters long and is refused.
  EXPECT_TRUE(looks_like_author_line("A. Smith, B. Jones, C. Wu"));
  EXPECT_FALSE(looks_like_author_line("A. Smith, B. Jones"));
  EXPECT_TRUE(looks_like_author_line("Smith & Jones"));
  EXPECT_FALSE(looks_like_author_line(std::string(301, 'a') + ",,"));
}

TEST(TextHeuristics, LinksIdsAndEscaping) {
  // The closing bracket and full stop belong to the sentence around the identifier and are cut
  // off.
  EXPECT_EQ(find_doi("doi:10.1234/abc.5)."), "10.1234/abc.5");
  EXPECT_EQ(first_url("see (https://a.org/x)."), "https://a.org/x");
  EXPECT_EQ(find_arxiv_id("arXiv:2101.00001v2 [cs]"), "2101.00001v2");
  EXPECT_EQ(find_arxiv_id("https://arxiv.org/abs/1234.56789"), "1234.56789");
  EXPECT_EQ(find_equation_number("x = y (3a) "), "3a");
  EXPECT_EQ(html_escape("a&<b>\"c'"), "a&amp;&lt;b&gt;&quot;c'");
  // The full stop after the first link stays outside the anchor, while the bracket closing "(y)"
  // is kept as part of the second address.
  EXPECT_EQ(
      render_caption("see https://a.org/x. and http://b.org/(y)"),
      "see <a href=\"https://a.org/x\">https://a.org/x</a>. and <a href=\"http://b.org/(y)\">http://b.org/(y)</a>");
  // Without caption text there is no figcaption at all, not even for the label.
  EXPECT_EQ(render_float_caption("ltx_tag_figure", "Figure 2", ""), "");
  EXPECT_EQ(render_float_caption("ltx_tag_figure", "Figure 2", "a<b"),
            "<figcaption class=\"ltx_caption\"><span class=\"ltx_tag ltx_tag_figure\">Figure 2: "
            "</span>a&lt;b</figcaption>\n");
}

TEST(TextHeuristics, SmallTextHelpers) {
  EXPECT_EQ(fix_punctuation_spacing("a , b ;c"), "a, b;c");
  // The limit includes the ellipsis: six characters cut to 5 leave four and the mark. Characters
  // are counted, not bytes, as the Chinese example shows.
  EXPECT_EQ(truncate_chars("abcdef", 5), "abcd…");
  EXPECT_EQ(truncate_chars("abcde", 5), "abcde");
  EXPECT_EQ(truncate_chars("中文字符串很长", 3), "中文…");
  // The space in front of the marker decides: "Alice ∗" asks for a space before the next text,
  // "Alice∗" for none.
  EXPECT_EQ(join_separator("Alice ∗", "Equal contribution"), " ");
  EXPECT_EQ(join_separator("Alice∗", "Equal contribution"), "");
  EXPECT_EQ(join_separator("∗", " Equal"), "");
  EXPECT_EQ(join_separator("∗", ""), "");
  EXPECT_EQ(heading_title_key("3.1 Related Work"), "31relatedwork");
  EXPECT_EQ(trim("\u3000 a b\u00A0\n"), "a b");
  auto roman = roman_digit_values("XIV");
  ASSERT_TRUE(roman);
  // The values come digit by digit and are not combined: XIV gives 10, 1, 5 rather than 14. Lower
  // case is refused, while empty text gives an empty list.
  EXPECT_EQ(*roman, (std::vector<uint32_t>{10, 1, 5}));
  EXPECT_FALSE(roman_digit_values("xiv"));
  EXPECT_TRUE(roman_digit_values("")->empty());
}

TEST(TextHeuristics, DataUris) {
  auto ok = decode_data_uri("data:image/png;base64,aGVsbG8=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mime, "image/png");
  EXPECT_EQ(ok->bytes, "hello");
  auto empty_type = decode_data_uri("data:;base64,aGVsbG8=");
  ASSERT_TRUE(empty_type);
  EXPECT_EQ(empty_type->mime, "");
  // The base64 word is matched in lower case only, and a URI without it is refused.
  EXPECT_FALSE(decode_data_uri("data:image/png;BASE64,aGVsbG8="));
  EXPECT_FALSE(decode_data_uri("data:image/png,aGVsbG8="));
  EXPECT_FALSE(decode_data_uri("data:image/png;base64,aGVsbG9="));  // non-zero trailing bits
  EXPECT_FALSE(decode_data_uri("https://example.org/a.png"));
}

// The shared codec: every length class round-trips, and only the canonical text decodes.
TEST(TextHeuristics, Base64Canonical) {
  // The last input starts with a zero byte, so its length is given explicitly; otherwise the
  // string would end there.
  const std::pair<std::string, std::string> round_trips[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="}};
  for (const auto& [bytes, text] : round_trips) {
    EXPECT_EQ(base::base64_encode(bytes), text);
    EXPECT_EQ(base::base64_decode(text), bytes) << text;
  }
  // In "Zh==" the h stands for 33, binary 100001, and its low four bits must be zero because one
  // output byte does not use them; g, 32, is the valid form. The others have wrong padding, a
  // space, or a character from the URL alphabet.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=v", "Zg==Zg==", "Zm 9v", "Zm9-"})
    EXPECT_FALSE(base::base64_decode(bad)) << bad;
}

// Overlong forms and encoded surrogates are not text: each ill-formed part reads as U+FFFD.
TEST(TextHeuristics, DecodeRefusesIllFormedSequences) {
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
  // C0 cannot start a sequence, so both bytes are replaced separately.
  EXPECT_EQ(decode_utf8("a\xC0\x80"
                        "b"),
            (std::vector<char32_t>{U'a', 0xFFFD, 0xFFFD, U'b'}));
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
  // E2 82 is the valid start of a three-byte sequence, so the two bytes together give one
  // replacement, and the A after them is kept.
  EXPECT_EQ(decode_utf8("\xE2\x82"
                        "A"),
            (std::vector<char32_t>{0xFFFD, U'A'}));
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80"), (std::vector<char32_t>{0x1F600}));
}

}  // namespace
