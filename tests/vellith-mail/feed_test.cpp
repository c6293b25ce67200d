// Feed input: dialects, channel and item fields, content candidates, link rewriting, failures,
// and hand-written RSS 2.0, RSS 1.0 and Atom feeds against python3-feedparser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vellith-packages/corpus.h"
#include "vellith-core/document.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/feed/feed.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// Lists the converted document as one string per node, in document order: a level 1 heading reads
// "H1 My Site", a paragraph is its bare text, and a picture shows whether it holds an image. Node
// kinds not probed here add nothing, so an expected vector says nothing about them.
std::vector<std::string> flat(const VellithDocument& doc) {
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back(p->text);
    if (auto* c = n.get<node::CodeBlock>()) out.push_back("[code " + c->language.value_or("") + "]");
    if (auto* p = n.get<node::Picture>()) out.push_back(p->image ? "[picture]" : "[empty picture]");
  }
  return out;
}

// Names the format outright, and returns the outcome unopened so that a test can look at either
// the document or the error. With the default level of 0, data URI pictures are not loaded.
ReaderOutcome convert(const std::string& xml, std::uint8_t image_sources = 0) {
  ImageLimits limits;
  limits.image_sources = image_sources;
  return feed_convert(limits, from_bytes("feed.xml", InputFormat::feed, xml));
}

// EXPECT_TRUE records a failure but does not stop, so the outcome is tested again before it is
// dereferenced. A failed conversion gives an empty string, and the caller's comparison then fails
// as well.
std::string markdown(const std::string& xml) {
  auto doc = convert(xml);
  EXPECT_TRUE(doc.has_value());
  return doc ? render_markdown_blocks(*doc, false, markdown_export_defaults()).text : std::string();
}

// The Markdown blocks of a converted feed.
std::vector<std::string> blocks(const std::string& xml) {
  // Cuts at blank lines: "# A\n\nB\n" gives "# A" and "B". A block that holds a blank line itself,
  // such as a code block, would come out in pieces.
  std::string md = markdown(xml);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < md.size()) {
    std::size_t end = md.find("\n\n", pos);
    // The last block has no blank line after it, so the search gives npos and the rest of the text
    // is taken.
    std::string b = md.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!b.empty() && b.back() == '\n') b.pop_back();
    // A longer run of newlines leaves an empty piece between two cuts, which is dropped here.
    if (!b.empty()) out.push_back(b);
    pos = end == std::string::npos ? md.size() : end + 2;
  }
  return out;
}

// The title runs over two lines and must come out as one. The first item has its own link, and
// both a description with escaped HTML and a content:encoded in CDATA. The second has no link, so
// its relative address can only resolve against the channel's, and its blank pubDate must not give
// a date line.
const std::string kRss2 = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel>
  <title>Site
    News</title>
  <link>https://example.org/blog/</link>
  <description>All the news</description>
  <item>
    <title>First post</title>
    <link>https://example.org/a/b/page.html</link>
    <pubDate>Tue, 02 Jan 2024 09:00:00 GMT</pubDate>
    <description>&lt;p&gt;Intro with &lt;a href="../img/x.png?v=1"&gt;a picture&lt;/a&gt;&lt;/p&gt;</description>
    <content:encoded><![CDATA[<p>Body <a href="/x">root</a> <a href="//cdn/x">cdn</a> <a href="#top">top</a> <a href="mailto:a@b">mail</a></p>]]></content:encoded>
  </item>
  <item>
    <title>Second post</title>
    <pubDate>   </pubDate>
    <description>&lt;p&gt;See &lt;a href="more.html"&gt;more&lt;/a&gt;&lt;/p&gt;</description>
  </item>
</channel>
</rss>
)";

// The feed's xml:base (/feed/) differs from its own link (/), so a resolved address shows which of
// them was used. The first entry has an alternate link to serve as base; the second has one
// without href.
const std::string kAtom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://example.com/feed/">
  <title>Atom Site</title>
  <subtitle>Sub title</subtitle>
  <link href="https://example.com/"/>
  <entry>
    <title>Entry one</title>
    <link rel="alternate" href="https://example.com/2024/01/one.html"/>
    <updated>2024-01-02T09:00:00Z</updated>
    <summary>Plain summary &amp; more</summary>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Rich <a href="two.html">link</a></p><p>End</p></div></content>
  </entry>
  <entry>
    <title>Entry two</title>
    <link rel="alternate"/>
    <content type="html">&lt;p&gt;Relative &lt;a href="three.html"&gt;three&lt;/a&gt;&lt;/p&gt;</content>
  </entry>
</feed>
)";

// For the peer: bases that both readings take the same way (an entry's own xml:base, else the
// feed's link), since the peer applies a feed-level xml:base before an entry's alternate link.
const std::string kAtomPeer = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom Site</title>
  <link href="https://example.com/"/>
  <entry>
    <title>Entry two</title>
    <link rel="alternate" href="https://example.com/posts/two"/>
    <content type="html">&lt;p&gt;Relative &lt;a href="three.html"&gt;three&lt;/a&gt;&lt;/p&gt;</content>
  </entry>
  <entry xml:base="https://example.com/2024/01/">
    <title>Entry one</title>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Rich <a href="two.html">link</a></p></div></content>
  </entry>
</feed>
)";

// In RSS 1.0 the items stand beside the channel, not inside it, and the date comes from the Dublin
// Core namespace.
const std::string kRdf = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel rdf:about="https://example.net/">
    <title>RDF Site</title>
    <link>https://example.net/</link>
    <description>Old school</description>
  </channel>
  <item rdf:about="https://example.net/n/1">
    <title>Item A</title>
    <link>https://example.net/n/1</link>
    <dc:date>2024-01-03</dc:date>
    <description>&lt;p&gt;Read &lt;a href="2"&gt;next&lt;/a&gt;&lt;/p&gt;</description>
  </item>
</rdf:RDF>
)";

}  // namespace

TEST(FeedReader, Rss2) {
  EXPECT_EQ(blocks(kRss2),
            (std::vector<std::string>{
                "# Site News", "All the news", "## First post", "Published on: Tue, 02 Jan 2024 09:00:00 GMT",
                "Intro with [a picture](https://example.org/a/img/x.png?v=1)",
                "Body [root](https://example.org/x) [cdn](https://cdn/x) [top](#top) [mail](mailto:a@b)",
                "## Second post", "See [more](https://example.org/blog/more.html)"}));
}

// The parser turns the summary's &amp; into a plain ampersand, and the Markdown writer escapes it
// again, hence &amp; in the expected block.
TEST(FeedReader, AtomAndXhtmlContent) {
  // The summary and the content both show; xhtml content is the wrapper's inner markup; the
  // alternate link without href falls back to the feed's base.
  EXPECT_EQ(blocks(kAtom),
            (std::vector<std::string>{"# Atom Site", "Sub title", "## Entry one", "Updated on: 2024-01-02T09:00:00Z",
                                      "Plain summary &amp; more", "Rich [link](https://example.com/2024/01/two.html)",
                                      "End", "## Entry two", "Relative [three](https://example.com/feed/three.html)"}));
}

// A dc:date gets the same "Published on" label as a pubDate. The link "2" replaces the last
// segment of /n/1, which gives /n/2.
TEST(FeedReader, Rss1) {
  EXPECT_EQ(blocks(kRdf), (std::vector<std::string>{"# RDF Site", "Old school", "## Item A", "Published on: 2024-01-03",
                                                    "Read [next](https://example.net/n/2)"}));
}

TEST(FeedReader, LinkResolution) {
  // The last segment, page.html, is not a folder, so relative values start from /a/b/.
  const std::string base = "https://h.org/a/b/page.html";
  struct Case {
    std::string value, resolved;
  } cases[] = {
      {"../img/x.png?v=1", "https://h.org/a/img/x.png?v=1"},
      {"/x", "https://h.org/x"},
      {"//cdn/x", "https://cdn/x"},
      {"#top", "#top"},
      {"mailto:a@b", "mailto:a@b"},
      {"javascript:x()", "javascript:x()"},
      {"http://other/x", "http://other/x"},
      {"", ""},
      {"  c.html  ", "https://h.org/a/b/c.html"},
      {"./d/", "https://h.org/a/b/d/"},
      {"../../../../up", "https://h.org/up"},
      {"e.html#frag", "https://h.org/a/b/e.html#frag"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_feed_url(c.value, base), c.resolved) << c.value;
  // A base without a path still needs a slash between the host and the value.
  EXPECT_EQ(resolve_feed_url("x", "https://h.org"), "https://h.org/x");
  // Only the value and the blanks around the equals sign change; the attribute keeps its upper
  // case and its single quotes.
  EXPECT_EQ(rewrite_feed_links("<a HREF = 'x.html'>x</a>", base), "<a HREF='https://h.org/a/b/x.html'>x</a>");
  // Another scheme, or white space before the base, leaves the HTML alone.
  EXPECT_EQ(rewrite_feed_links("<a href=\"x\">", "ftp://h.org/"), "<a href=\"x\">");
  // A link's value is trimmed before it is resolved, as "  c.html  " shows above, but the base is
  // taken as it stands.
  EXPECT_EQ(rewrite_feed_links("<a href=\"x\">", " https://h.org/"), "<a href=\"x\">");
  // Each line loses its outer white space, carriage return included, and empty lines vanish. The
  // double space inside "a  b" stays, since only line ends are joined.
  EXPECT_EQ(join_trimmed_lines("  a  b \r\n\n  c\n"), "a  b c");
}

// Well-formed XML that does not qualify as a feed is no error: it becomes a single xml code block.
// The three inputs are an Atom root without its namespace, an rss root without a channel, and an
// unrelated root.
TEST(FeedReader, NonFeedXmlFallsBack) {
  for (std::string xml : {"<feed><title>x</title></feed>", "<rss version=\"2.0\"><item/></rss>", "<note>hi</note>"}) {
    auto doc = convert(xml);
    ASSERT_TRUE(doc.has_value()) << xml;
    EXPECT_EQ(flat(*doc), (std::vector<std::string>{"[code xml]"})) << xml;
  }
}

TEST(FeedReader, Failures) {
  // Both elements are left open, so the text ends before the XML is complete.
  auto doc = convert("<rss><channel>");
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().text.starts_with("feed: not well-formed XML (")) << doc.error().text;
  // An entity bomb stops at the parser's amplification limit, in bounded time and memory.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [\n<!ENTITY a0 \"dodododododododododo\">\n";
  // Each entity is ten references to the one before it, so a10 would expand to ten billion copies
  // of a0 from a text of a few lines.
  for (int i = 1; i <= 10; ++i)
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&a" + std::to_string(i - 1) + ";";
      return s;
    }() + "\">\n";
  bomb += "]>\n<rss><channel><title>&a10;</title></channel></rss>\n";
  doc = convert(bomb);
  ASSERT_FALSE(doc.has_value());
  // Any parse error would leave the outcome empty, so the message is searched to show that this
  // limit was the one that stopped the parse.
  EXPECT_NE(doc.error().text.find("amplification"), std::string::npos) << doc.error().text;
  // A small internal subset is read.
  auto ok = convert("<!DOCTYPE rss [<!ENTITY site \"My Site\">]><rss><channel><title>&site;</title></channel></rss>");
  ASSERT_TRUE(ok.has_value());
  // The entity's text reaches the heading, so a document type declaration alone does not get a
  // feed refused.
  EXPECT_EQ(flat(*ok), (std::vector<std::string>{"H1 My Site"}));
}

TEST(FeedReader, DataUriPicturesFollowTheImagePolicy) {
  std::string feed =
      "<rss><channel><item><description>&lt;p&gt;x&lt;img src=\"data:image/png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==\"&gt;&lt;/"
      "p&gt;</description></item></channel></rss>";
  // The same feed is converted twice and only the image level differs, so a difference in pictures
  // comes from the level.
  auto off = convert(feed, 0);
  ASSERT_TRUE(off.has_value());
  auto on = convert(feed, 1);
  ASSERT_TRUE(on.has_value());
  // A picture node counts only if it holds an image, so the level 0 check passes whether the node
  // is left out or kept empty.
  auto has_picture = [](const VellithDocument& d) {
    for (const auto& n : d.nodes)
      if (auto* p = n.get<node::Picture>(); p && p->image) return true;
    return false;
  };
  EXPECT_FALSE(has_picture(*off));
  EXPECT_TRUE(has_picture(*on));
}

TEST(FeedPeer, TitlesAndLinksMatchFeedparser) {
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/feedparser"))
    GTEST_SKIP() << "python3-feedparser is not installed (scripts/setup)";
  std::filesystem::path dir = ptest::scratch_folder("feeds");
  ASSERT_FALSE(dir.empty());
  // A failed ASSERT returns from the test at once; the destructor still removes the folder then.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  // The first element spells out its pair type so that the type of the whole braced list can be
  // deduced. Atom is compared through kAtomPeer, not kAtom.
  for (const auto& [name, xml] :
       {std::pair<std::string, std::string>{"rss2.xml", kRss2}, {"atom.xml", kAtomPeer}, {"rdf.xml", kRdf}}) {
    SCOPED_TRACE(name);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // Python script opens it.
    std::ofstream(dir / name, std::ios::binary) << xml;
    auto peer =
        ptest::run({"/usr/bin/python3", ZELTO_SOURCE_DIR "/tests/vellith-mail/feed_links.py", (dir / name).string()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    auto doc = convert(xml);
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> ours, theirs;
    // Builds the lines the script prints: for the RDF feed, "feed|RDF Site" and then "title|Item
    // A".
    for (const auto& n : doc->nodes)
      if (auto* h = n.get<node::Heading>()) ours.push_back((h->level == 1 ? "feed|" : "title|") + h->text);
    std::string md = render_markdown_blocks(*doc, false, markdown_export_defaults()).text;
    std::vector<std::string> our_links;
    for (std::size_t pos = md.find("]("); pos != std::string::npos; pos = md.find("](", pos + 2))
      our_links.push_back("link|" + md.substr(pos + 2, md.find(')', pos) - pos - 2));
    std::istringstream in(peer.out);
    std::vector<std::string> peer_links;
    // Links and headings go to separate lists, so each kind is compared in its own order and how
    // the script interleaves them does not matter.
    for (std::string line; std::getline(in, line);) (line.starts_with("link|") ? peer_links : theirs).push_back(line);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(our_links, peer_links);
  }
}
