// The arena's plain-form scan against expat: where the scan answers, the tree must be expat's to
// the byte (names, attributes, texts, declarations, byte ranges), and the small form built from
// it must be the one expat's events build; where a text leaves the plain form the scan must give
// no answer, so the parse falls to expat and keeps its verdict and message. Hand-picked texts on
// each edge of the form, then mutations of a whole part.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vellith/detail/xml_tree.h"

using namespace vellith;

namespace {

// Everything a reader can see of a tree, one line per node.
std::string dump(const detail::XmlDocument& d) {
  std::string out;
  // The loop runs by index because ns_decls is asked by node number.
  for (uint32_t i = 0; i < d.nodes.size(); ++i) {
    const auto& n = d.nodes[i];
    // Tag numbers, parents, subtree ends and byte offsets are printed beside the names, so a tree
    // with the right content but one wrong offset still differs. The bar after the text keeps its
    // trailing spaces apart from the space that starts an attribute.
    out += std::to_string(static_cast<int>(n.kind)) + " " + std::to_string(n.tag) + " [" + n.ns + "]" + n.local +
           " p=" + std::to_string(n.parent) + " sub=" + std::to_string(n.subtree_end) +
           " at=" + std::to_string(n.begin) + "-" + std::to_string(n.end) + "/" + std::to_string(n.content_begin) +
           " text=" + n.text + "|";
    for (const auto& a : n.attrs) {
      out += " [" + a.ns + "]" + a.local + "=" + std::string(a.value) + "|";
      // This reads the byte just past the value on purpose, as callers may use c_str(). A NUL
      // missing from one tree only puts the marker in one dump and makes the comparison fail.
      if (a.value.c_str()[a.value.size()] != '\0') out += "(no NUL)";
    }
    // Declarations are printed in stored order, so the same set in another order counts as a
    // difference.
    for (const auto& decl : d.ns_decls(i)) out += " xmlns:" + decl.prefix + "=" + decl.uri;
    out += "\n";
  }
  return out;
}

// The small form, one line per element.
std::string dump_small(const std::optional<std::vector<detail::XmlElement>>& elements) {
  // Two refused parses both become "none" and so compare equal.
  if (!elements) return "none";
  std::string out;
  for (const auto& e : *elements) {
    // Quotes around a present text keep an empty first_text apart from an absent one.
    out += "[" + e.ns + "]" + e.local + " p=" + std::to_string(e.parent) + " d=" + std::to_string(e.depth) +
           " text=" + (e.first_text ? "'" + *e.first_text + "'" : "none") + " children=";
    for (uint32_t c : e.children) out += std::to_string(c) + ",";
    for (const auto& a : e.attrs) out += " [" + a.ns + "]" + a.local + "=" + a.value + "|";
    out += "\n";
  }
  return out;
}

std::string outcome(const std::expected<detail::XmlDocument, std::string>& r) {
  // The error text is part of the outcome, so two parses that both fail must also fail with the
  // same message.
  return r ? dump(*r) : "error: " + r.error();
}

// The scan's tree equals expat's where the scan answers, and the parse readers call gives
// expat's outcome whichever way it went. Returns whether the scan answered.
bool agrees(const std::string& text, const std::string& label) {
  // Both parsers run on the same text independently, and expat's result is the reference for the
  // checks that follow.
  auto by_expat = detail::parse_xml_document_by_expat(text);
  auto scanned = detail::parse_plain_xml_document(text);
  if (scanned) {
    // The streamed by_expat.error() is evaluated only when the check fails, which is the only time
    // an error exists to be read.
    EXPECT_TRUE(by_expat) << label << ": the scan read a text expat refuses: " << by_expat.error();
    // EXPECT_TRUE does not leave the function, so this guard keeps a refused text from being
    // dereferenced.
    if (by_expat) {
      EXPECT_EQ(dump(*scanned), dump(*by_expat)) << label;
    }
  }
  // This runs even when the scan gave no answer, which is how the fallback to expat gets tested.
  EXPECT_EQ(outcome(detail::parse_xml_document_checked(text, false)), outcome(by_expat)) << label;
  // The small form too: a comment after the document element changes nothing in it but leaves
  // the plain form, so the second text is always expat's to read.
  EXPECT_EQ(dump_small(detail::parse_xml_tree(text)), dump_small(detail::parse_xml_tree(text + "<!---->"))) << label;
  // A scan without an answer is no failure here. Each caller decides whether it wanted one.
  return scanned.has_value();
}

// The XML declaration must be the very first bytes, since white space before it makes the text
// ill-formed. Four prefixes are bound here, so a body that uses another, such as draw, has to
// declare it itself.
const std::string kOdfHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                             R"(<office:document-content xmlns:office="urn:o" xmlns:text="urn:t" xmlns:style="urn:s" )"
                             R"(xmlns:fo="urn:fo" office:version="1.2">)";
const std::string kOdfTail = "</office:document-content>";

std::string odf(const std::string& body) { return kOdfHead + body + kOdfTail; }

}  // namespace

TEST(XmlPlainScan, PlainTextsAreReadAsExpatReadsThem) {
  // The namespace rows check scope as well as lookup. In the row that binds a prefix again, p
  // means urn:one in the first p:a, urn:two inside b, and urn:one again after b closes.
  struct Case {
    const char* name;
    // A raw tab or line break in an attribute value reads as a space, while &#9; and &#10; keep
    // the real character. Rows of both kinds are needed, because a scan that treated them alike
    // would get one wrong.
    std::string text;
  } cases[] = {
      {"a text part", odf("<office:body><office:text><text:h text:outline-level=\"1\">Title</text:h>\n"
                          "  <text:p text:style-name=\"P1\">One <text:span>two</text:span> three<text:s/>"
                          "<text:s text:c=\"3\"/>four</text:p><text:p/></office:text></office:body>")},
      {"named entities in text and values",
       odf("<style:font-face style:name=\"A\" fo:font-family=\"&apos;Sans&apos; &amp; &quot;Serif&quot;\"/>"
           "<text:p>a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;</text:p>")},
      {"character references", odf("<text:p a=\"&#233;&#x20AC;&#9;&#10;&#13;&#x1F600;\">&#65;&#x42;&#xe9;&#13;"
                                   "&#x10FFFF;&#0065;</text:p>")},
      {"white space in values reads as spaces", odf("<text:p a=\"one\ttwo\nthree\" b=\" \"/>")},
      {"UTF-8 text and values", odf("<text:p a=\"\xC3\xA9\xE2\x82\xAC\">caf\xC3\xA9 \xE2\x82\xAC "
                                    "\xF0\x9F\x98\x80 \xC2\x80 \xEF\xBF\xBD \xED\x9F\xBF \xEE\x80\x80</text:p>")},
      {"no declaration, a default namespace", "<r xmlns=\"urn:d\" a=\"1\"><e b=\"2\">t</e><f/></r>"},
      {"the default namespace undeclared", "<r xmlns=\"\"><e/></r>"},
      {"a byte order mark and a standalone declaration",
       "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<r/>\n"},
      {"a declaration of the version alone", "<?xml version=\"1.0\"?><r>x</r>"},
      {"the xml prefix", "<r xmlns:p=\"urn:p\"><p:e xml:id=\"i1\" xml:lang=\"de\" p:k=\"v\"/></r>"},
      {"a prefix declared after its use", "<p:r p:a=\"1\" xmlns:p=\"urn:p\"><p:e/></p:r>"},
      {"declarations below the document element",
       "<r xmlns:p=\"urn:p\"><e xmlns:q=\"urn:q\" q:k=\"1\"><q:f p:k=\"2\"/></e><p:g/></r>"},
      {"a prefix bound again inside and out of scope after",
       "<r xmlns:p=\"urn:one\"><p:a/><b xmlns:p=\"urn:two\"><p:a p:k=\"x\"/></b><p:a p:k=\"y\"/></r>"},
      {"the default namespace changed and undeclared inside",
       "<r xmlns=\"urn:d\"><e xmlns=\"urn:e\"><f/><g xmlns=\"\"><h/></g><i/></e><j/></r>"},
      {"a declaration on an empty element", "<r><p:e xmlns:p=\"urn:p\" p:k=\"1\"/><e/></r>"},
      {"a drawing's nested declarations",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:drawing>"
       "<a:graphic xmlns:a=\"urn:a\"><a:graphicData><pic:pic xmlns:pic=\"urn:pic\">"
       "<pic:blipFill/></pic:pic></a:graphicData></a:graphic></w:drawing>"
       "<w:t>x</w:t></w:r></w:p></w:body></w:document>"},
      {"one namespace under two prefixes", "<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\"><a:e b:k=\"1\"/><b:e/></r>"},
      {"a name and a prefixed name alike", "<r xmlns:p=\"urn:p\" k=\"1\" p:k=\"2\"><e k=\"3\" p:k=\"4\"/></r>"},
      {"quotes, brackets and greater-than signs", "<r a='say \"hi\"' b=\"it's > that\">a > b ]] c ] d]</r>"},
      {"spaces inside tags", "<r  a = \"1\"\n\tb='2'  ><e   /><f></f  ></r  >"},
      {"an empty document element", "<r/>"},
      {"white space after the document element", "<r>x</r> \r\n\t\n"},
      {"names with digits, dots, hyphens and underscores",
       "<_r-1.x xmlns:a.b-c=\"u\"><a.b-c:e_2 x-y.z=\"\"/></_r-1.x>"},
      {"deep nesting",
       [] {
         std::string t;
         // Each level carries its own number, so an element attached to the wrong parent shows in
         // the dump. The end tags are all alike and could not reveal it.
         for (int i = 0; i < 500; ++i) t += "<e a=\"" + std::to_string(i) + "\">";
         for (int i = 0; i < 500; ++i) t += "</e>";
         return t;
       }()},
  };
  // The returned value matters as much as the comparisons: a scan that always gave up would pass
  // every check inside agrees.
  for (const auto& c : cases) EXPECT_TRUE(agrees(c.text, c.name)) << c.name << ": left to expat";
}

TEST(XmlPlainScan, TextsOutsideThePlainFormGoToExpat) {
  // Both groups of rows want no answer from the scan and differ only in what expat then does:
  // build the tree, or refuse with its own message.
  struct Case {
    const char* name;
    // Several refused rows sit one step past an accepted one in the test above: EF BF BD (U+FFFD)
    // is read there and EF BF BE (U+FFFE) is refused here, and likewise ED 9F BF (U+D7FF) against
    // ED A0 80 (U+D800).
    std::string text;
  } cases[] = {
      // Well-formed, but beyond the form: expat builds the tree.
      {"a comment", "<r><!-- c --></r>"},
      {"a processing instruction", "<r><?pi data?></r>"},
      {"a CDATA section", "<r><![CDATA[<x>]]></r>"},
      {"a comment before the document element", "<!-- c --><r/>"},
      {"a comment after it", "<r/><!-- c -->"},
      {"a document type declaration", "<!DOCTYPE r><r/>"},
      {"a carriage return in text", "<r>a\r\nb</r>"},
      {"a carriage return in a value", "<r a=\"x\ry\"/>"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>"},
      {"an encoding named in other capitals", "<?xml version=\"1.0\" encoding=\"Utf-8\"?><r/>"},
      {"spaces around a pseudo-attribute's sign", "<?xml version = \"1.0\"?><r/>"},
      {"a name beyond ASCII", "<r><\xC3\xA9l\xC3\xA9ment/></r>"},
      {"many attributes",
       [] {
         std::string t = "<r";
         // The names a0 to a99 are all different, so the text stays well-formed and only the
         // number of attributes takes it out of the plain form.
         for (int i = 0; i < 100; ++i) t += " a" + std::to_string(i) + "=\"v\"";
         return t + "/>";
       }()},
      {"the xml prefix declared", "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>"},
      {"a character reference with a capital X", "<r>&#X41;</r>"},
      // Not well-formed: expat's message stands.
      {"an undeclared entity", "<r>&nbsp;</r>"},
      {"an unbound prefix", "<r><p:e/></r>"},
      {"an unbound attribute prefix", "<r p:a=\"1\"/>"},
      {"a prefix used past its scope", "<r><e xmlns:p=\"urn:p\"/><p:f/></r>"},
      {"a prefix undeclared inside", "<r xmlns:p=\"urn:p\"><e xmlns:p=\"\"/></r>"},
      {"one attribute under a prefix bound inside",
       "<r xmlns:a=\"urn:x\"><e xmlns:b=\"urn:x\" a:k=\"1\" b:k=\"2\"/></r>"},
      {"a repeated attribute", "<r a=\"1\" a=\"2\"/>"},
      {"one attribute under two prefixes", "<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" a:k=\"1\" b:k=\"2\"/>"},
      {"a repeated declaration", "<r xmlns:a=\"urn:x\" xmlns:a=\"urn:y\"/>"},
      {"an undeclared prefix", "<r xmlns:a=\"\"/>"},
      {"the xmlns prefix declared", "<r xmlns:xmlns=\"urn:x\"/>"},
      {"a prefix bound to the xml namespace", "<r xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>"},
      {"the element prefix xmlns", "<xmlns:r/>"},
      {"a mismatched end tag", "<r><a></b></r>"},
      {"an end tag of another prefix", "<r xmlns:a=\"u\" xmlns:b=\"u\"><a:e></b:e></r>"},
      {"a CDATA end in text", "<r>a]]>b</r>"},
      {"invalid UTF-8", "<r>\xC3(</r>"},
      {"an overlong sequence", "<r>\xC0\xAF</r>"},
      {"an encoded surrogate", "<r>\xED\xA0\x80</r>"},
      {"U+FFFE", "<r>\xEF\xBF\xBE</r>"},
      {"a code point past U+10FFFF", "<r>\xF4\x90\x80\x80</r>"},
      {"a reference to NUL", "<r>&#0;</r>"},
      {"a reference to a surrogate", "<r a=\"&#xD800;\"/>"},
      {"a reference past U+10FFFF", "<r>&#x110000;</r>"},
      {"an empty reference", "<r>&#;</r>"},
      {"a reference without its semicolon", "<r>&amp</r>"},
      {"a control character", "<r>a\x01</r>"},
      {"a NUL", std::string("<r>a\0b</r>", 9)},
      {"text after the document element", "<r/>x"},
      {"two document elements", "<r/><r/>"},
      {"an unclosed element", "<r><e>"},
      {"a cut start tag", "<r a=\"1"},
      {"attributes run together", "<r a=\"1\"b=\"2\"/>"},
      {"an unquoted value", "<r a=1/>"},
      {"a less-than sign in a value", "<r a=\"<\"/>"},
      {"a colon in a local name", "<r xmlns:p=\"u\"><p:a:b/></r>"},
      {"a version other than 1.0", "<?xml version=\"1.1\"?><r/>"},
      {"a declaration after white space", " <?xml version=\"1.0\"?><r/>"},
      {"an empty text", ""},
      {"white space alone", " \n"},
  };
  // A true result is the failure here. The outcome check inside agrees still does its work, as the
  // parse readers call must return expat's own tree or error text.
  for (const auto& c : cases) EXPECT_FALSE(agrees(c.text, c.name)) << c.name << ": taken by the scan";
}

TEST(XmlPlainScan, MutatedPartsKeepExpatsVerdict) {
  // A part in the plain form, then thousands of copies with a byte replaced, dropped or doubled,
  // or a piece repeated elsewhere: wherever the scan still answers, expat must read the same tree.
  std::string base =
      odf("<office:automatic-styles><style:style style:name=\"P1\" style:family=\"paragraph\">"
          "<style:text-properties fo:font-weight=\"bold\" fo:color=\"#ff0000\"/></style:style>"
          "</office:automatic-styles><office:body><office:text>\n"
          "<text:h text:outline-level=\"2\">Head &amp; shoulders</text:h>"
          "<text:list xml:id=\"l1\"><text:list-item><text:p>caf\xC3\xA9 &#x20AC;5 &lt;ok&gt;</text:p></text:list-item>"
          "</text:list><text:p text:style-name='P1' a=\"x&#10;y\">tail]<text:s text:c=\"2\"/>end</text:p>"
          "<draw:frame xmlns:draw=\"urn:dr\" xmlns:text=\"urn:t2\" draw:name=\"f\"><text:p>in</text:p></draw:frame>"
          "</office:text></office:body>");
  // The run stops if the scan does not take the unchanged part, because copies of a text already
  // outside the form would test next to nothing.
  ASSERT_TRUE(agrees(base, "the unchanged part"));
  // These are markup and reference signs, white space with the carriage return that leaves the
  // plain form, and bytes such as \xFF that no valid UTF-8 sequence contains.
  const std::string bytes = "<>&;\"'/:=!?#x]\r\t\n \x80\xC3\xA9\xFF\x00a1-";
  // The seed is fixed, but the standard leaves the distribution's algorithm open, so a round
  // number names the same mutation only under the same standard library.
  std::mt19937 rng(20261228);
  int answered = 0;
  for (int round = 0; round < 4000; ++round) {
    // Each round starts again from the base, so a mutation is one small change and damage does not
    // pile up.
    std::string t = base;
    // Both bounds are inclusive, hence the minus one. The range is taken before the text changes,
    // so every position drawn is valid in the base too.
    std::uniform_int_distribution<size_t> pos(0, t.size() - 1);
    size_t at = pos(rng);
    // Taking the round modulo four gives each kind of mutation exactly 1000 of the 4000 rounds.
    switch (round % 4) {
      case 0: t[at] = bytes[rng() % bytes.size()]; break;
      // One to three bytes go, and erase stops at the end of the string if fewer remain.
      case 1: t.erase(at, 1 + rng() % 3); break;
      case 2: t.insert(at, 1, bytes[rng() % bytes.size()]); break;
      default: {
        // The piece is 1 to 24 bytes long, and substr shortens it near the end of the base. That
        // is enough to copy a whole short attribute or end tag, which can yield repeated
        // attributes or unbalanced elements.
        size_t from = pos(rng), len = 1 + rng() % 24;
        t.insert(at, base.substr(from, len));
      }
    }
    // Only rounds the scan answered are counted. Mismatches are reported inside agrees, with the
    // round number as label.
    if (agrees(t, "mutation " + std::to_string(round))) ++answered;
    // Expectations do not stop the loop by themselves, so without this break one fault could print
    // whole-tree dumps for thousands of rounds.
    if (::testing::Test::HasFailure()) break;
  }
  // Most mutations break the form; enough must keep it for the comparison to mean something.
  EXPECT_GT(answered, 200);
}
