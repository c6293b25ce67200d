// MediaWiki input: sniffing, gzip and tar, the limits and their messages, the export reader's
// revision choice, the page loop and the join of the pages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "../vellith-packages/zip_writer.h"
#include "support.h"
#include "vellith-core/json.h"
#include "vellith/source.h"

namespace {

namespace mw = vellith::mediawiki;

// A ustar archive holding one file.
std::string tar_of(std::string_view name, std::string_view body) {
  // One 512-byte header block filled with zero bytes, so every field written below ends in a zero
  // without further work. Each replace swaps equal lengths, which keeps the later offsets right;
  // the name must therefore fit the 100 bytes before the mode field.
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 7, "0000644");
  // The size is written as eleven octal digits: a body of 9 bytes gives 00000000011.
  h.replace(124, 11, fmt::format("{:011o}", body.size()));
  h.replace(136, 11, "00000000000");
  h[156] = '0';
  h.replace(257, 5, "ustar");
  // The checksum is defined over a header whose own checksum field holds eight spaces, so they
  // must be in place before the bytes are summed.
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six octal digits and a zero byte replace seven of the eight spaces; the last one stays.
  h.replace(148, 7, fmt::format("{:06o}", sum) + std::string(1, '\0'));
  std::string out = h + std::string(body);
  // Pads the body to a whole block and adds the two zero blocks that end an archive: 512 + 1 bytes
  // round up to 1024 and become 2048.
  out.resize((out.size() + 511) / 512 * 512 + 1024, '\0');
  return out;
}

// Converts and flattens the result for comparison: the texts of the document's nodes joined by " |
// ", or the message after "error: ". Format detection is not involved, since the format is given
// outright.
std::string convert(std::string_view bytes, std::string name = "input.wiki", mw::MediaWikiOptions o = {}) {
  auto src = vellith::from_bytes(std::move(name), vellith::InputFormat::mediawiki, bytes);
  auto doc = mw::mediawiki_convert(o, src);
  if (!doc) return "error: " + doc.error();
  std::string out;
  for (const auto& n : doc->nodes) {
    std::visit(
        [&](const auto& v) {
          // Node kinds without a text member compile to nothing here and leave no trace in the
          // result.
          if constexpr (requires { v.text; }) {
            if (!out.empty()) out += " | ";
            out += v.text;
          }
        },
        n.kind);
  }
  return out;
}

// Title and text go in unescaped here and in the next two helpers, so a test can place entities or
// markup inside them.
std::string page(std::string_view title, std::string_view revisions) {
  return fmt::format("<page><title>{}</title>{}</page>", title, revisions);
}
// The extra fields, such as id, timestamp or model, stand before the text inside the revision.
std::string rev(std::string_view text, std::string_view more = "") {
  return fmt::format("<revision>{}<text>{}</text></revision>", more, text);
}
std::string export_of(std::string_view body, std::string_view ns = "http://www.mediawiki.org/xml/export-0.11/") {
  return fmt::format("<mediawiki xmlns=\"{}\">{}</mediawiki>", ns, body);
}

TEST(MediawikiInput, ExactMessages) {
  EXPECT_EQ(convert("<!DOCTYPE mediawiki><mediawiki/>"), "error: MediaWiki XML exports cannot contain a DTD.");
  EXPECT_EQ(convert(export_of(page("x", rev("&copy;")))),
            "error: Could not parse the MediaWiki XML: undefined entity &copy;");
  EXPECT_EQ(convert(export_of(page("x", rev("&nbsp;")))),
            "error: Could not parse the MediaWiki XML: undefined entity &nbsp;");
  // A tar archive is refused even when its only member is a good export, bare or inside gzip; gzip
  // magic bytes without a valid stream give the same message.
  EXPECT_EQ(convert(tar_of("a.xml", export_of(page("T", rev("a"))))),
            "error: Expected one MediaWiki XML export or wikitext file.");
  EXPECT_EQ(convert(ptest::gzip_member(tar_of("a.xml", export_of(page("T", rev("a")))), 9, 9)),
            "error: Expected one MediaWiki XML export or wikitext file.");
  EXPECT_EQ(convert("\x1F\x8Bnot gzip at all"), "error: Expected one MediaWiki XML export or wikitext file.");
  mw::MediaWikiOptions small;
  small.max_page_chars = 3;
  EXPECT_EQ(convert(export_of(page("T", rev("abcd"))), "e.xml", small),
            "error: MediaWiki revision for 'T' exceeds max_page_chars (3).");
  // Bare wikitext has no title, so the message quotes an empty one.
  EXPECT_EQ(convert("abcd", "w.txt", small), "error: Wikitext page '' exceeds max_page_chars (3).");
  // The limit counts characters, not bytes: three two-byte letters fit, four do not.
  EXPECT_FALSE(convert("\xC3\xA4\xC3\xB6\xC3\xBC", "w.txt", small).starts_with("error"));
  EXPECT_EQ(convert("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xBC", "w.txt", small),
            "error: Wikitext page '' exceeds max_page_chars (3).");
  // The .gz ending is dropped from the name only when the bytes really were gzip'd; here they are
  // plain, so the name is kept whole.
  EXPECT_EQ(convert(export_of(page("T", "")), "dump.xml.gz"), "error: No MediaWiki content found in 'dump.xml.gz'.");
  EXPECT_EQ(convert(ptest::gzip_member(export_of(page("T", "")), 9, 9), "dump.xml.gz"),
            "error: No MediaWiki content found in 'dump.xml'.");
  EXPECT_EQ(convert(export_of(page("T", "")), "it's.xml"), "error: No MediaWiki content found in \"it's.xml\".");
  mw::MediaWikiOptions files;
  // The input below is eleven bytes, one over the limit.
  files.max_file_bytes = 10;
  EXPECT_EQ(convert("01234567890", "w.txt", files), "error: Wikitext input 'w.txt' exceeds max_file_bytes (10).");
  EXPECT_NE(convert(export_of(page("T", rev("01234567890"))), "e.xml", files).substr(0, 6), "error:")
      << "max_file_bytes is not applied to exports";
}

TEST(MediawikiInput, QuoteNameAndTar) {
  EXPECT_EQ(mw::quote_name("a.txt"), "'a.txt'");
  EXPECT_EQ(mw::quote_name("it's"), "\"it's\"");
  // A name with both kinds of quote stays in single quotes and escapes the inner one; a name with
  // only an apostrophe switches to double quotes.
  EXPECT_EQ(mw::quote_name("a\\b'\""), "'a\\\\b\\'\"'");
  EXPECT_TRUE(mw::is_tar_header(tar_of("x", "y")));
  // A block of zeros is what ends an archive, so it must not count as a header.
  EXPECT_FALSE(mw::is_tar_header(std::string(512, '\0')));
  EXPECT_FALSE(mw::is_tar_header("short"));
}

// The root element decides: it must be mediawiki, with no namespace or a MediaWiki export one, and
// nothing but a byte-order mark, declaration, comment or doctype may come before it. A doctype
// still counts as an export, so that conversion can answer with its DTD message. A sample that
// ends in the middle of a character is accepted, whereas a byte that can never occur in UTF-8 is
// not. The utf-16 case passes its length because the literal contains zero bytes.
TEST(MediawikiInput, Sniffing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool is_export;
  };
  std::vector<Case> cases = {
      {"namespaced export", export_of(""), true},
      {"https namespace", export_of("", "https://www.mediawiki.org/xml/export-0.10/"), true},
      {"no namespace", "<?xml version=\"1.0\"?><!-- c --><mediawiki><page/></mediawiki>", true},
      {"byte-order mark", "\xEF\xBB\xBF<mediawiki/>", true},
      {"other namespace", export_of("", "urn:x"), false},
      {"unbound prefix", "<m:mediawiki/>", false},
      {"doctype naming mediawiki", "<!DOCTYPE mediawiki [ ]><mediawiki/>", true},
      {"other root", "<html/>", false},
      {"text first", "x <mediawiki/>", false},
      {"no angle bracket", "plain wikitext", false},
      {"cut inside a character", "<mediawiki>\xC3", true},
      {"invalid byte", "<mediawiki>\xFF</mediawiki>", false},
      {"utf-16", std::string("<\0m\0", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(mw::sniff_export(c.bytes), c.is_export) << c.name;
}

// Revisions are ranked by timestamp in UTC, then by id, then by position in the file, and a valid
// timestamp outranks an unreadable one. 23:00 at -02:00 is 01:00 UTC on the next day, an hour
// after the first revision. The choice comes before the content check: when the newest revision is
// CSS the page is dropped, with no return to an older one.
TEST(MediawikiInput, RevisionChoice) {
  auto stamp = [](std::string_view t, std::string_view id = "") {
    return fmt::format("<id>{}</id><timestamp>{}</timestamp>", id, t);
  };
  struct Case {
    const char* name;
    std::string revisions;
    std::string text;
  };
  std::vector<Case> cases = {
      {"later in UTC wins",
       rev("first", stamp("2020-01-01T00:00:00Z")) + rev("second", stamp("2019-12-31T23:00:00-02:00")), "second"},
      {"equal stamps: larger id",
       rev("seven", stamp("2020-01-01T00:00:00Z", "7")) + rev("five", stamp("2020-01-01T00:00:00Z", "5")), "seven"},
      {"equal keys: later in the file", rev("a", stamp("2020-01-01", "5")) + rev("b", stamp("2020-01-01", "5")), "b"},
      {"valid stamp beats invalid", rev("valid", stamp("2020-01-01")) + rev("invalid", stamp("yesterday")), "valid"},
      {"newest is css", rev("old", stamp("2020-01-01")) + rev("x{}", stamp("2021-01-01") + "<model>css</model>"), ""},
      {"main content slot",
       "<revision><content><role>main</role><model>wikitext</model><text>slot</text></content></revision>", "slot"},
      {"slot role is exact", "<revision><content><role>Main</role><text>slot</text></content></revision>", ""},
      {"deleted text", "<revision><text deleted=\"deleted\">gone</text></revision>", ""},
      {"markup inside a field keeps the text before it", "<revision><text>a<b/>c</text></revision>", "a"},
  };
  for (const auto& c : cases) {
    auto pages = mw::read_export(export_of(page("T", c.revisions)), 1000);
    ASSERT_TRUE(pages) << c.name << ": " << pages.error();
    // An empty expected text means the page is missing from the result, not present with empty
    // text.
    if (c.text.empty()) {
      EXPECT_TRUE(pages->empty()) << c.name;
    } else {
      ASSERT_EQ(pages->size(), 1u) << c.name;
      EXPECT_EQ((*pages)[0].wikitext, c.text) << c.name;
    }
  }
  // When a page has two titles the later one counts.
  auto two = mw::read_export(export_of("<page><title>A</title><title>B</title>" + rev("x") + "</page>"), 100);
  ASSERT_TRUE(two && two->size() == 1);
  EXPECT_EQ((*two)[0].title, "B");
}

TEST(MediawikiInput, ExportLimitsAndStructure) {
  // One character over the title limit; as page text the same string is accepted, since only
  // max_page_chars applies there.
  std::string long_title(8193, 'a');
  EXPECT_EQ(mw::read_export(export_of(page(long_title, rev("x"))), 100000).error(),
            "MediaWiki XML field 'title' exceeds the metadata limit (8192 characters).");
  EXPECT_TRUE(mw::read_export(export_of(page("t", rev(long_title))), 100000));
  // Characters, not bytes, count against the limits, whatever their width and wherever they fall.
  for (std::size_t pad = 0; pad < 9; ++pad) {
    // Characters of two, three, four, three and one bytes, five in all in thirteen bytes, moved
    // along by the padding so that they fall on different offsets. The final b is a literal of its
    // own because a hex escape would otherwise swallow it as another digit.
    const std::string text = std::string(pad, 'a') +
                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE6\x97\xA5"
                             "b";
    const std::size_t chars = pad + 5;
    EXPECT_TRUE(mw::read_export(export_of(page("t", rev(text))), chars)) << pad;
    // One character less in the limit must fail, which pins the count exactly; a count of bytes
    // would already have failed the line before.
    EXPECT_EQ(mw::read_export(export_of(page("t", rev(text))), chars - 1).error(),
              fmt::format("MediaWiki revision for 't' exceeds max_page_chars ({}).", chars - 1))
        << pad;
    // Filled up to exactly 8192 characters, so the one added below goes over.
    const std::string title = std::string(8192 - chars, 'x') + text;
    EXPECT_TRUE(mw::read_export(export_of(page(title, rev("x"))), 100000)) << pad;
    EXPECT_FALSE(mw::read_export(export_of(page(title + "\xC3\xA9", rev("x"))), 100000)) << pad;
  }
  // The depth includes the root element, as the loop starts at 1: nested(256) holds 255 inner
  // elements and is the deepest that passes.
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 1; i < depth; ++i) {
      open += "<x>";
      close = "</x>" + close;
    }
    return "<mediawiki>" + open + close + "</mediawiki>";
  };
  EXPECT_EQ(mw::read_export(nested(257), 10).error(), "MediaWiki XML nesting exceeds the depth limit.");
  EXPECT_TRUE(mw::read_export(nested(256), 10));
  std::string cut = export_of(page("A", rev("a")) + page("B", rev("b")));
  // The last 30 bytes are the closing tags of revision, page and root, so page A is complete, yet
  // the read as a whole fails and does not return it.
  cut.resize(cut.size() - 30);
  EXPECT_TRUE(mw::read_export(cut, 100).error().starts_with("Could not parse the MediaWiki XML: "));
  EXPECT_EQ(mw::read_export("<other/>", 100).error(), "Expected a MediaWiki XML export.");

  auto based = mw::read_export(
      export_of("<siteinfo><base>https://host/wiki/Main_Page</base></siteinfo>" + page("A", rev("a"))), 100);
  ASSERT_TRUE(based && based->size() == 1);
  // The base keeps everything up to its last slash, so Main_Page is cut off.
  EXPECT_EQ((*based)[0].link_base, "https://host/wiki/");
  // A scheme other than http or https, or an address without a host, leaves the pages without a
  // link base; it is not an error.
  for (const char* base : {"ftp://host/wiki/x", "http://"}) {
    auto none = mw::read_export(
        export_of(fmt::format("<siteinfo><base>{}</base></siteinfo>", base) + page("A", rev("a"))), 100);
    ASSERT_TRUE(none && none->size() == 1);
    EXPECT_FALSE((*none)[0].link_base) << base;
  }
  // Elements of another namespace are passed over, so the export reads without error and has no
  // pages.
  auto foreign = mw::read_export(export_of("<page xmlns=\"urn:other\"><title>A</title>" + rev("a") + "</page>"), 100);
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->empty());
}

TEST(MediawikiInput, PagesJoinAndFallback) {
  std::string two = export_of(page("A", rev("first")) + page("B", rev("second")));
  // Each page's title comes first as a text of its own; bare wikitext, two lines down, has none.
  EXPECT_EQ(convert(two, "two.xml"), "A | first | B | second");
  EXPECT_EQ(convert(ptest::gzip_member(two, 9, 9), "two.xml.gz"), "A | first | B | second");
  EXPECT_EQ(convert("plain ''wikitext''"), "plain *wikitext*");

  // A page whose tokenizer work runs out is kept as plain text, and the next page still renders:
  // every opener finds its closer ahead and backtracks over the rest of the page.
  std::string hard;
  for (int i = 0; i < 3000; ++i) hard += "[[a|{{b|";
  hard += "]]}}";
  // The fallback notice goes to stderr, so it is captured around this one conversion.
  testing::internal::CaptureStderr();
  std::string out = convert(export_of(page("Hard", rev(hard)) + page("Next", rev("fine"))), "e.xml");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.starts_with("Hard | [[a|{{b|")) << out.substr(0, 80);
  // The min keeps the start of the printed tail from passing below zero when the output is shorter
  // than 80 bytes.
  EXPECT_TRUE(out.ends_with("]]}} | Next | fine")) << out.substr(out.size() - std::min<std::size_t>(out.size(), 80));
  EXPECT_EQ(err, "vellith: MediaWiki page 'Hard' exceeded the tokenizer work limit. Keeping the page as plain text.\n");

  mw::MediaWikiOptions tiny;
  // The limit over the whole input is an error, unlike the limit of a single page above, which
  // only turns that page into plain text.
  tiny.max_total_tokenizer_work = 5;
  EXPECT_EQ(convert("abcdefgh", "w.txt", tiny), "error: MediaWiki input exceeds max_total_tokenizer_work (5).");
}

// Pages are rendered from decoded text, so bytes that are not UTF-8 reach the document as the
// characters they were decoded to, on the direct page path as on the parser's.
TEST(MediawikiInput, UndecodedBytesArriveDecoded) {
  // A byte that is not valid UTF-8 arrives as the character of the same number: E9 as é, FF as ÿ.
  EXPECT_EQ(convert("== Caf\xE9 ==\n''\xFF'' & <b>x</b>", "w.txt"), "Café | *ÿ* &amp; **x**");
  EXPECT_EQ(convert("a <font>\xE9</font>", "w.txt"), "a é");
  // The XML reader turns the second reference into the text &#xFFFF;, which the wikitext step then
  // resolves; it names no character and adds nothing to the output.
  EXPECT_EQ(convert(export_of(page("T\xC3\xA9", rev("&#xE9;&amp;#xFFFF;"))), "e.xml"), "Té | é");
}

// The texts of an item tree in reading order, each node's parent link checked on the way.
std::string tree_texts(const vellith::ItemTree& tree) {
  // Walks the tree with an explicit stack. Roots and children are pushed in reverse, so the first
  // one is popped first and the texts come out in reading order. Each entry carries the parent it
  // was reached from, none for a root, and a mismatch replaces the whole result with a message,
  // which makes the comparison fail.
  std::string out;
  std::vector<std::pair<vellith::NodeIndex, std::optional<vellith::NodeIndex>>> stack;
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back({*it, std::nullopt});
  while (!stack.empty()) {
    auto [i, parent] = stack.back();
    stack.pop_back();
    const vellith::TreeNode& n = tree.nodes.at(i);
    if (n.parent != parent) return "bad parent link at " + std::to_string(i);
    if (const auto* t = std::get_if<vellith::item::Text>(&n.item)) out += t->text + "|";
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, i});
  }
  return out;
}

TEST(MediawikiInput, ManyPagesJoinLikeTheirParts) {
  // Pages of very different sizes, a small one first, so the joined arrays grow several times
  // on the way: the export reads as its pages one after another, in the flat list and the tree.
  std::vector<std::string> pages;
  for (int i = 0; i < 40; ++i) {
    std::string text = "== S" + std::to_string(i) + " ==\n";
    // The item count is 9 * (i % 7)^2 + 1: one item for i = 0, 325 for i = 6, then one again for i
    // = 7.
    for (int k = 0; k < (i % 7) * (i % 7) * 9 + 1; ++k) text += "* item " + std::to_string(k) + "\n** inner\n";
    text += "\npara  + std::to_string(i) + \n";
    pages.push_back(page("P" + std::to_string(i), rev(text)));
  }
  std::string all, flat, tree;
  for (const std::string& p : pages) {
    all += p;
    std::string one = convert(export_of(p), "one.xml");
    // The expected text is built from conversions of the single pages, with the same separator
    // that convert puts between nodes.
    flat += (flat.empty() ? "" : " | ") + one;
    auto doc = mw::mediawiki_convert({}, vellith::from_bytes("one.xml", vellith::InputFormat::mediawiki, export_of(p)));
    ASSERT_TRUE(doc && doc->tree);
    tree += tree_texts(*doc->tree);
  }
  // Only pages with i % 7 = 6 reach item 300, so this confirms that the large pages are really
  // there before the joined document is compared.
  ASSERT_NE(tree.find("item 300|inner|"), std::string::npos) << tree.substr(0, 200);
  EXPECT_EQ(convert(export_of(all), "all.xml"), flat);
  auto doc = mw::mediawiki_convert({}, vellith::from_bytes("all.xml", vellith::InputFormat::mediawiki, export_of(all)));
  ASSERT_TRUE(doc && doc->tree);
  // Parent links are checked here again, now on indices that had to be shifted when the pages were
  // joined.
  EXPECT_EQ(tree_texts(*doc->tree), tree);
}

// Reading only the tree leaves the pages' flat blocks out and writes the same document JSON; a
// page nested too deep for its tree makes the whole document flat, and its pages are read again
// with their flat blocks, a page's fallback notice still said once.
TEST(MediawikiInput, TreeOnlyReadsWriteTheSameJson) {
  std::string hard;
  for (int i = 0; i < 3000; ++i) hard += "[[a|{{b|";
  hard += "]]}}";
  const std::string deep = std::string(20, '*') + " deep";  // twenty lists one inside another
  const std::string pages = page("A", rev("== Head ==\n* one\n** '''two'''\n{|\n|a||b\n|}\n[[Link|text]] ''i''")) +
                            page("Hard", rev(hard)) + page("B", rev("plain\n\n# n"));
  struct Case {
    std::string bytes, name;
    bool flat;  // the document comes out without a tree
  };
  // The deep page stands near the end, at the start and alone, so the switch to a flat document is
  // tested both after pages have been read and before.
  const Case cases[] = {
      {export_of(pages), "e.xml", false},
      {export_of(pages + page("Deep", rev(deep)) + page("After", rev("''x''"))), "e.xml", true},
      {export_of(page("Deep", rev(deep)) + pages), "e.xml", true},
      {"== H ==\n" + deep, "w.wiki", true},
      {"* a\n*# b\n; t : d\n<ref>r</ref>", "w.wiki", false},
  };
  // A page nested deeper than twelve elements reads as flat text.
  setenv("VELLITH_MAX_HTML_DEPTH", "12", 1);
  for (const Case& c : cases) {
    // Indexed by tree_only: 0 holds the full read, 1 the tree-only read.
    std::string json[2], err[2];
    for (bool tree_only : {false, true}) {
      mw::MediaWikiOptions o;
      o.tree_only = tree_only;
      testing::internal::CaptureStderr();
      auto doc = mw::mediawiki_convert(o, vellith::from_bytes(c.name, vellith::InputFormat::mediawiki, c.bytes));
      err[tree_only] = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(!doc->tree, c.flat) << c.bytes.substr(0, 80);
      // Only a document that kept its tree may lack the flat blocks; one that came out flat has
      // nothing else to carry its content.
      if (tree_only && !c.flat) {
        EXPECT_TRUE(doc->nodes.empty()) << c.bytes.substr(0, 80);
      }
      json[tree_only] = vellith::document_to_json(*doc);
    }
    EXPECT_EQ(json[0], json[1]) << c.bytes.substr(0, 80);
    // Equal stderr shows that reading the pages a second time does not repeat the notice of the
    // Hard page.
    EXPECT_EQ(err[0], err[1]) << c.bytes.substr(0, 80);
  }
  unsetenv("VELLITH_MAX_HTML_DEPTH");
}

// With keep_bold off the markers vanish and the words stay, for a whole list item, for parts of
// one and for a paragraph.
TEST(MediawikiInput, EmphasisSwitches) {
  mw::MediaWikiOptions o;
  o.keep_bold = false;
  EXPECT_EQ(convert("* '''word'''\n* '''a''' and '''b'''\n\n'''para'''", "w.txt", o), "word | a and b | para");
}

TEST(MediawikiInput, HostileInputStaysBounded) {
  // 2 GiB of wikitext in gzip members: refused once the cap is passed, without holding more.
  std::string member = ptest::gzip_member(std::string(16 << 20, 'a'), 9, 9);
  // Gzip members may follow one another in one file and unpack as one stream: 128 of 16 MiB make 2
  // GiB, and the cap of 512 MiB is reached after 32 of them.
  std::string bomb;
  for (int i = 0; i < 128; ++i) bomb += member;
  EXPECT_EQ(convert(bomb, "bomb.wiki.gz"), "error: MediaWiki input exceeds max_total_bytes (536870912).");

  std::string braces;
  // 100000 openers that are never closed; the output must equal the input byte for byte.
  for (int i = 0; i < 100000; ++i) braces += "{{";
  std::string out = convert(braces);
  EXPECT_EQ(out, braces) << "every brace stays text";

  // The entities would expand to only 150 characters, 3 * 5 * 10, but the doctype alone is enough
  // for the refusal, whatever it declares.
  std::string entities = "<!DOCTYPE mediawiki [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
                         export_of(page("T", rev("&b;&b;&b;")));
  EXPECT_EQ(convert(entities), "error: MediaWiki XML exports cannot contain a DTD.");
}

}  // namespace
