// List items from their text: bullets, the enumeration patterns in their order, numbered items.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/list_items.h"

namespace as = vellith::pdf::assembly;
namespace node = vellith::node;
using vellith::DocNode;

namespace {

// Bullets and enumerations go through the same call, and the expected marker is the exact byte
// run, closing punctuation included: "1.2.3 Scope" gives "1.2.3", while "1.2. Scope" keeps its
// last dot.
TEST(ListMarkers, PatternsAreTriedInTheirOrder) {
  struct Case {
    const char* text;
    const char* marker;  // "" for none
  } cases[] = {
      {"1.2.3 Scope", "1.2.3"},
      {"1.2. Scope", "1.2."},  // the end after the "." first
      {"1. Scope", "1."},
      {"1a. part", "1a."},
      {"1.a) part", "1.a)"},
      {"(1a) part", "(1a)"},
      {"(3) item", "(3)"},
      {"[12] item", "[12]"},
      {"4) item", "4)"},
      {"b) item", "b)"},
      {"B. item", "B."},
      {"iv. item", "iv."},
      {"XIV. item", "XIV."},
      {"mix. well", "mix."},  // any run of Roman letters
      {"i. item", "i."},
      {"\xC2\xB2) note", "\xC2\xB2)"},  // a superscript two is a number
      {"\xD9\xA3. item", "\xD9\xA3."},  // an Arabic-Indic three
      {"(a) item", ""},
      {"a item", ""},
      {"a", ""},
      {"", ""},
      {"12.", ""},   // nothing after the marker
      {"12.x", ""},  // no white space after it
      {"\xE2\x80\xA2\xE2\x80\xA2 item", ""},
      {"\xE2\x80\xA2 First point", "\xE2\x80\xA2"},
      {"\xEF\x82\xB7 symbol font bullet", "\xEF\x82\xB7"},
      {"\xE2\x9C\x93 ticked", "\xE2\x9C\x93"},
      {"-\xC2\xA0no-break space", "-"},  // any white space ends the marker
  };
  for (const auto& c : cases) {
    auto m = as::parse_list_marker(c.text);
    // An empty expected marker means the parse must fail, so the row ends here and the empty
    // result is never dereferenced.
    if (!*c.marker) {
      EXPECT_FALSE(m) << c.text << " gave " << (m ? m->marker : "");
      continue;
    }
    // A fatal check, because the next line reads through the optional; a failure here also ends
    // the rows that follow.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->marker, c.marker) << c.text;
  }
}

TEST(ListMarkers, RestKeepsFurtherSpaceAndLeadingBulletsTrim) {
  // Exactly one white space character is consumed after the marker, so the second space stays at
  // the front of the rest.
  auto m = as::parse_list_marker("1.  two spaces");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rest, " two spaces");
  // The second argument is the byte offset where the marker ends, here 2 for "1.". With no text
  // after that point, or only a space, there is no rest at all rather than an empty one.
  EXPECT_FALSE(as::rest_after_marker("1.", 2));
  EXPECT_FALSE(as::rest_after_marker("1. ", 2));
  // Three different ornaments in a row are stripped, but the space behind them is kept, so a
  // caller has to trim it separately.
  EXPECT_EQ(as::trim_leading_bullets("*\xC2\xB7\xE2\x80\xA2 x"), " x");
  EXPECT_EQ(as::trim_leading_bullets("- x"), "- x");  // a dash is a bullet, not a leading ornament
  // Pins the size of the pattern table; adding or removing a pattern means updating this number
  // and the cases above.
  EXPECT_EQ(as::enumeration_marker_patterns().size(), 14u);
}

// The node must hold a ListItem, since the pointer is dereferenced unchecked. The reference points
// into the node, so the node has to outlive it.
const node::ListItem& item(const DocNode& n) { return *n.get<node::ListItem>(); }

// Each item carries two readings of one text. The node keeps a marker of its own for bullets and
// plain numbers, and a middle dot when none was parsed; for other enumerations, such as "a)
// alpha", the whole text stays together and the marker is absent. The override splits those too,
// into "a)" and "alpha", and counts them as enumerated.
TEST(ListItems, NodesByMarkerKind) {
  struct Case {
    const char* text;
    const char* node_text;
    const char* node_marker;  // "" for absent
    bool enumerated;
    // Leading zeros drop out, so "007." gives 7. A number too large for 64 bits gives 0 while the
    // item stays enumerated, so 0 alone does not mean unnumbered.
    uint64_t number;
    // The original text after doubled leading bullets are trimmed: "•• 2. item" is recorded as "2.
    // item", and its marker is then parsed from that.
    const char* src_orig;
    const char* src_marker;
    // Raw text, unlike the node's text, which has underscores, angle brackets and ampersands
    // escaped.
    const char* src_text;
    bool src_enumerated;
  } cases[] = {
      {"\xE2\x80\xA2 First point", "First point", "\xE2\x80\xA2", false, 0, "\xE2\x80\xA2 First point", "\xE2\x80\xA2",
       "First point", false},
      {"12. Results", "Results", "12.", true, 12, "12. Results", "12.", "Results", true},
      {"007. x", "x", "007.", true, 7, "007. x", "007.", "x", true},
      {"9999999999999999999999999. big", "big", "9999999999999999999999999.", true, 0, "9999999999999999999999999. big",
       "9999999999999999999999999.", "big", true},
      {"a) alpha", "a) alpha", "", false, 0, "a) alpha", "a)", "alpha", true},
      {"iv. four", "iv. four", "", false, 0, "iv. four", "iv.", "four", true},
      {"[3] A. Author", "[3] A. Author", "", false, 0, "[3] A. Author", "[3]", "A. Author", true},
      {"1.2. Scope", "1.2. Scope", "", false, 0, "1.2. Scope", "1.2.", "Scope", true},
      {"1.", "1.", "\xC2\xB7", false, 0, "1.", "", "1.", false},
      {"\xE2\x80\xA2\xE2\x80\xA2 item", "item", "\xC2\xB7", false, 0, "item", "", "item", false},
      {"\xE2\x80\xA2\xE2\x80\xA2 2. item", "item", "2.", true, 2, "2. item", "2.", "item", true},
      {"a_b <c> & d", "a\\_b &lt;c&gt; &amp; d", "\xC2\xB7", false, 0, "a_b <c> & d", "", "a_b <c> & d", false},
      {"- x_y", "x\\_y", "-", false, 0, "- x_y", "-", "x_y", false},
  };
  for (const auto& c : cases) {
    // The 7 and the true have to come back as the position's box and the new-list flag, checked
    // below.
    DocNode n = as::list_item_from_text(c.text, 7, true);
    const auto& li = item(n);
    EXPECT_EQ(li.text, c.node_text) << c.text;
    EXPECT_EQ(li.marker.value_or(""), c.node_marker) << c.text;
    EXPECT_EQ(li.enumerated, c.enumerated) << c.text;
    EXPECT_EQ(li.number, c.number) << c.text;
    ASSERT_TRUE(li.override_) << c.text;
    EXPECT_EQ(li.override_->orig, c.src_orig) << c.text;
    EXPECT_EQ(li.override_->marker, c.src_marker) << c.text;
    EXPECT_EQ(li.override_->text, c.src_text) << c.text;
    EXPECT_EQ(li.override_->enumerated, c.src_enumerated) << c.text;
    EXPECT_EQ(li.level, 0);
    EXPECT_EQ(li.mode_override, 255);
    EXPECT_TRUE(li.starts_new_list);
    EXPECT_EQ(li.position.box, 7u);
    // Only an enumeration that is neither a bullet nor numbered keeps its marker beside the text.
    EXPECT_EQ(li.extra.has_value(), !*c.node_marker) << c.text;
  }
}

}  // namespace
