// EPUB books and MHTML archives built here: spine order, links, pictures, confinement, errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../vellith-packages/zip_writer.h"
#include "support.h"
#include "vellith-core/json.h"
#include "vellith/backend/html.h"
#include "vellith/backend/mhtml_urls.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// A 1 x 1 PNG.
const std::string kPng = [] {
  const unsigned char b[] = {137, 80,  78, 71, 13, 10,  26,  10, 0,   0,   0,   13,  73,  72,  68,  82, 0, 0,
                             0,   1,   0,  0,  0,  1,   8,   6,  0,   0,   0,   31,  21,  196, 137, 0,  0, 0,
                             13,  73,  68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31,  0,   5,   0,  1, 255,
                             137, 153, 61, 29, 0,  0,   0,   0,  73,  69,  78,  68,  174, 66,  96,  130};
  // The length is passed because the picture holds zero bytes; a string built from the pointer
  // alone would end at the first of them.
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}();

// The body goes in as it stands, with no escaping, so a caller passes ready markup and can break
// the page on purpose.
std::string chapter(const std::string& body) {
  return "<?xml version='1.0' encoding='utf-8'?><html xmlns='http://www.w3.org/1999/xhtml'><head><title>c</title>"
         "</head><body>" +
         body + "</body></html>";
}

// The path lands unescaped inside a single-quoted attribute, so it must hold no single quote. The
// default is the member name under which book() stores its package document.
std::string container(const std::string& path = "OEBPS/content.opf") {
  return "<?xml version='1.0'?><container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
         "<rootfile full-path='" +
         path + "' media-type='application/oebps-package+xml'/></rootfiles></container>";
}

// Manifest and spine are separate arguments so that a test can give them different orders, or name
// an item in one that the other lacks.
std::string opf(const std::string& manifest, const std::string& spine) {
  return "<?xml version='1.0'?><package xmlns='http://www.idpf.org/2007/opf' version='2.0'><manifest>" + manifest +
         "</manifest><spine>" + spine + "</spine></package>";
}

// Converts bytes held in memory as format f and hands back the outcome unchecked, so callers can
// test success and failure alike. The options come as pairs of text; a key not listed below is
// passed over without a word, so a misspelt one leaves the default in place.
ConvertOutcome run(const std::string& bytes, InputFormat f,
                   std::vector<std::pair<std::string, std::string>> opts = {}) {
  // One converter is built on the first call and then serves the later ones.
  static const Converter converter;
  ConvertOptions o = default_convert_options();
  for (const auto& [k, v] : opts) {
    // Only the exact word "local" turns local pictures on; another value sets 0. The switches
    // below work alike: "on" is true and anything else is false.
    if (k == "image_sources") o.image_sources = v == "local" ? kImageSourcesLocal : 0;
    if (k == "web_browser") o.web_browser = v == "on";
    if (k == "source_blocks") o.source_blocks = v == "on";
    if (k == "item_tree_only") o.item_tree_only = v == "on";
  }
  // The set holds just the format under test, so the options leave no other one open.
  o.allowed_formats = std::set<InputFormat>{f};
  // The file name agrees with the format, so name and declared format do not contradict each
  // other. A format outside the three named here gets the wiki name.
  const char* name = f == InputFormat::epub    ? "book.epub"
                     : f == InputFormat::mhtml ? "page.mhtml"
                     : f == InputFormat::html  ? "page.html"
                                               : "page.wiki";
  return convert_file(converter, file_bytes(name, bytes, f), o);
}

// Lists the non-empty texts in the order in which htest::walk gives them, which is what lets a
// test check reading order. The tree is dereferenced without a check, so the document must have
// one.
std::vector<std::string> texts(const VellithDocument& doc) {
  std::vector<std::string> out;
  for (const auto& s : htest::walk(*doc.tree))
    if (s.kind.starts_with("text:") && !s.text.empty()) out.push_back(s.text);
  return out;
}

// A picture item without image data is not counted, so 0 can mean that there are no pictures or
// that none of them was loaded.
int pictures_with_images(const VellithDocument& doc) {
  int n = 0;
  for (const auto& node : doc.tree->nodes)
    if (auto* p = std::get_if<item::Picture>(&node.item); p && p->image) ++n;
  return n;
}

// The manifest lists c1, c2, c3 while the spine asks for c2, c1, a name that is not in the
// manifest, and c3, so manifest order and reading order can be told apart. One href is
// percent-encoded where the member name has a space, and c3 lies above the package folder, reached
// through "..".
std::string book(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::vector<std::pair<std::string, std::string>> m = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", container()},
      {"OEBPS/content.opf",
       opf("<item id='c1' href='Text/c1.xhtml'/><item id='c2' href='Text/Chapter%202.xhtml'/>"
           "<item id='c3' href='../c3.xhtml'/>",
           "<itemref idref='c2'/><itemref idref='c1'/><itemref idref='missing'/><itemref idref='c3'/>")},
      {"OEBPS/Text/c1.xhtml", chapter("<h2 id='one'>First</h2><p>see <a href='Chapter%202.xhtml#two'>two</a> <a "
                                      "href='ftp://host/a.html#b'>out</a></p><img src='../Images/p.png'/>")},
      {"OEBPS/Text/Chapter 2.xhtml", chapter("<h2 id='two'>Second</h2><p>text of two</p>")},
      {"c3.xhtml", chapter("<p>third</p>")},
      {"OEBPS/Images/p.png", kPng},
  };
  // Extra members go after the standard ones and replace nothing in this list: a path used above
  // then appears twice.
  for (const auto& e : extra) m.push_back(e);
  return ptest::make_zip_of(m);
}

}  // namespace

TEST(Epub, ChaptersInSpineOrderWithTheirLinksAndPictures) {
  // The expected texts begin with chapter two because the spine does. The spine entry with the
  // unknown idref adds no text and does not fail the book, and the spaces around the links survive
  // as texts of their own.
  auto r = run(book(), InputFormat::epub);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(texts(r->document),
            (std::vector<std::string>{"Second", "text of two", "First", "see ", "two", " ", "out", "third"}));
  std::string json = document_to_json(r->document);
  // A link from one chapter to another loses its file name, since both chapters now stand in one
  // document: Chapter%202.xhtml#two becomes #two. The link to the other host must keep its whole
  // address.
  EXPECT_NE(json.find("\"hyperlink\": \"#two\""), std::string::npos);
  EXPECT_NE(json.find("ftp://host/a.html#b"), std::string::npos);
  EXPECT_EQ(pictures_with_images(r->document), 0);  // pictures need image_sources

  // The same book with local pictures on: ../Images/p.png, taken from OEBPS/Text, leads to
  // OEBPS/Images/p.png and gives the one image.
  auto local = run(book(), InputFormat::epub, {{"image_sources", "local"}});
  ASSERT_TRUE(local);
  EXPECT_EQ(pictures_with_images(local->document), 1);
}

// The cases fail one step further along each time: the zip itself, the container, the rootfile
// entry, the package document it names, and the XML inside that document.
TEST(Epub, BrokenBooks) {
  std::string no_container = ptest::make_zip_of({{"mimetype", "application/epub+zip"}, {"a.txt", "x"}});
  std::string no_rootfile = ptest::make_zip_of({{"META-INF/container.xml", "<container><rootfiles/></container>"}});
  // The path is percent-encoded here while the expected error has a plain space, so the case also
  // shows that the path is decoded before the lookup.
  std::string missing = ptest::make_zip_of({{"META-INF/container.xml", container("OEBPS/My%20Book.opf")}});
  // The package document declares an entity and uses it. For this case only the "epub: " prefix of
  // the error is checked, not the wording after it.
  std::string doctype = ptest::make_zip_of(
      {{"META-INF/container.xml", container("p.opf")},
       {"p.opf", "<?xml version='1.0'?><!DOCTYPE package [<!ENTITY x 'y'>]><package>&x;</package>"}});
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"not a zip", "plain text, no archive", "epub: not a zip"},
      {"no container", no_container, "epub: no container.xml"},
      {"no rootfile", no_rootfile, "epub: no rootfile"},
      {"missing package document", missing, "epub: missing OEBPS/My Book.opf"},
      {"a DOCTYPE in the package document", doctype, "epub: "},
  };
  for (const auto& c : cases) {
    auto r = run(c.bytes, InputFormat::epub);
    ASSERT_FALSE(r) << c.what;
    // The expected text may stand anywhere in the message, so words around it can change without
    // breaking the test.
    EXPECT_NE(display(r.error()).find(c.error), std::string::npos) << c.what << ": " << display(r.error());
  }
}

TEST(Epub, AChapterInflatingPastTheMemberLimit) {
  // The limit has to be in the environment before run() is called. With 1 MB allowed, the chapter
  // below, which inflates to 3 x 1,048,576 = 3,145,728 bytes, is well past it.
  setenv("VELLITH_OOXML_MAX_MEMBER_MB", "1", 1);
  ptest::ZipMember big{"OEBPS/Text/c1.xhtml", "", true};
  big.precompressed = ptest::deflate_zeros(3u << 20);
  // The recorded size is the true one, so the header and the inflated data agree about how large
  // the member is.
  big.recorded_size = 3u << 20;
  std::string zip =
      ptest::make_zip({{"META-INF/container.xml", container()},
                       {"OEBPS/content.opf", opf("<item id='c1' href='Text/c1.xhtml'/>", "<itemref idref='c1'/>")},
                       big});
  auto r = run(zip, InputFormat::epub);
  // The variable goes before the assertions: ASSERT_FALSE leaves the test at once when it fails,
  // and the small limit would then stay on for later tests in this process.
  unsetenv("VELLITH_OOXML_MAX_MEMBER_MB");
  ASSERT_FALSE(r);
  EXPECT_NE(display(r.error()).find("epub"), std::string::npos) << display(r.error());
}

TEST(Epub, NothingOutsideThePackageIsRead) {
  // The page tries two ways out of the book, a path climbing with ".." and an absolute one. Here
  // the package document and the chapter both lie at the root of the zip.
  std::string zip = ptest::make_zip_of(
      {{"META-INF/container.xml", container("p.opf")},
       {"p.opf", opf("<item id='c' href='c.xhtml'/>", "<itemref idref='c'/>")},
       {"c.xhtml", chapter("<p>x</p><img src='../../../../etc/hostname'/><img src='/etc/hostname'/>")}});
  for (const char* sources : {"", "local"}) {
    auto r = run(zip, InputFormat::epub, {{"image_sources", sources}});
    ASSERT_TRUE(r) << display(r.error());
    // The conversion must succeed and simply leave the pictures without data, also when local
    // pictures are allowed.
    EXPECT_EQ(pictures_with_images(r->document), 0);
  }
}

TEST(Epub, WebBrowserSwitch) {
  // Asking for the browser must give an error and not a quiet fallback to the normal reader. The
  // expected message belongs to a build without browser support.
  auto r = run(book(), InputFormat::epub, {{"web_browser", "on"}});
  ASSERT_FALSE(r);
  EXPECT_NE(display(r.error()).find("this build has no web-browser support; rebuild with"), std::string::npos);
}

namespace {

// Base64 with padding and without line breaks, used to put the picture into the MIME parts. Three
// bytes become four characters: "Man" is 77, 97, 110, which gives the indexes 19, 22, 5, 46 and so
// "TWFu".
std::string b64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size is unsigned: size - 2 would wrap to a huge number for an
  // input shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts a byte above 127 could be negative where char is signed, and its sign bits
    // would spill over the bytes next to it.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    // No mask is needed here: v has 24 bits, so the shift leaves a number from 0 to 63.
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left over. One gives two characters and two "=" signs, as "M" gives
  // "TQ=="; two give three characters and one "=". An input whose length divides by three, or an
  // empty one, skips this.
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Builds a page part and two picture parts, one known by its Content-ID and one by its
// Content-Location. start_param is glued to the Content-Type header, so it has to bring its own
// leading "; ". The page is quoted-printable: "=3D" stands for "=", and "=" at a line end joins
// the lines. Its cid reference differs from the Content-ID in letter case, and nothing.png matches
// no part.
std::string archive(const std::string& start_param, const std::string& html_location) {
  return "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"" + start_param +
         "\r\n\r\n--B\r\nContent-Type: text/html; charset=utf-8\r\nContent-ID: <Page@X>\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\nContent-Location: " +
         html_location +
         "\r\n\r\n<html><body><p>Hello =\r\nworld</p><img src=3D\"cid:ONE@x\"><img src=3D\"b.png\">"
         "<img src=3D\"nothing.png\"></body></html>\r\n"
         "--B\r\nContent-Type: image/png\r\nContent-ID: <one@X>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         b64(kPng) +
         "\r\n--B\r\nContent-Type: image/png\r\nContent-Location: file:///C:/saved/b.png\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         b64(kPng) + "\r\n--B--\r\n";
}

}  // namespace

TEST(Mhtml, PicturesByContentIdAndFileUrl) {
  std::string a = archive("", "file:///C:/saved/page.htm");
  auto r = run(a, InputFormat::mhtml, {{"image_sources", "local"}});
  ASSERT_TRUE(r) << display(r.error());
  // One text, not two: the soft line break inside "Hello world" disappears in decoding.
  EXPECT_EQ(texts(r->document), (std::vector<std::string>{"Hello world"}));
  EXPECT_EQ(pictures_with_images(r->document), 2);
  auto off = run(a, InputFormat::mhtml);
  ASSERT_TRUE(off);
  EXPECT_EQ(pictures_with_images(off->document), 0);
}

// Each input lacks one thing the reader needs. The whole message is compared, prefix included, so
// a change of wording in the reader has to be made here too.
TEST(Mhtml, Failures) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no MIME message", "just some words\n", "MHTML input has no MIME Content-Type header."},
      {"a start that names no part", archive("; start=\"<nobody@x>\"", "page.html"),
       "The MHTML start part was not found."},
      {"alternative without related",
       "Content-Type: multipart/alternative; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nx\r\n"
       "--B\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--B--\r\n",
       "MHTML input has no multipart/related root."},
      {"an empty html part",
       "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/html\r\n\r\n   \r\n--B--\r\n",
       "The MHTML HTML root part is empty."},
      {"no html representation",
       "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--\r\n",
       "The MHTML root entity has no HTML representation."},
  };
  for (const auto& c : cases) {
    auto r = run(c.bytes, InputFormat::mhtml);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(display(r.error()), "parse error: mhtml: " + c.error) << c.what;
  }
  // The start parameter and the page's Content-ID differ only in letter case, and the page must
  // still be found.
  auto matched = run(archive("; start=\"<PAGE@x>\"", "page.html"), InputFormat::mhtml);
  EXPECT_TRUE(matched) << "a start in capitals matches the lower-case Content-ID";
  // A message that is a single text/html entity is accepted as the page, although it has no
  // multipart root.
  auto single = run("Content-Type: text/html\r\n\r\n<p>one page</p>\r\n", InputFormat::mhtml);
  ASSERT_TRUE(single);
  EXPECT_EQ(texts(single->document), (std::vector<std::string>{"one page"}));
}

TEST(Mhtml, ReferenceResolution) {
  // A relative reference replaces the last segment of the base, then ".." takes off one folder:
  // /pages/index.html gives /pages/, and ../img/a.png from there gives /img/a.png. A query stays,
  // a bare fragment keeps the whole base path, a base with only a host gains a slash, and a
  // reference with its own web address ignores the base.
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"thismessage:/pages/index.html", "../img/a.png", "thismessage:/img/a.png"},
      {"thismessage:/", "img.png", "thismessage:/img.png"},
      {"thismessage:/C:/dir/p.htm", "img/a.png", "thismessage:/C:/dir/img/a.png"},
      {"ftp://host/a/page.html", "../b.png?x=1", "ftp://host/b.png?x=1"},
      {"ftp://host", "b.png", "ftp://host/b.png"},
      {"ftp://host/a/page.html", "#top", "ftp://host/a/page.html#top"},
      // A file URL is a place on the disk: it resolves as that place, not under the page's folder.
      {"thismessage:/C:/dir/p.htm", "file:///C:/dir/b.png", "thismessage:/C:/dir/b.png"},
      {"thismessage:/C:/dir/p.htm", "https://x.org/a.png", "https://x.org/a.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(mhtml::resolve_reference(c.base, c.reference), c.resolved) << c.reference;
  // The base comes from the page's Content-Location. Without one, or with a relative one, it is
  // placed under thismessage:/; a file URL becomes a path there, a web address stays, and an
  // address starting with "//" gets https.
  struct Base {
    std::optional<std::string> location;
    const char* base;
  } bases[] = {{std::nullopt, "thismessage:/"},
               {"ftp://host/a/page.html", "ftp://host/a/page.html"},
               {"file:///C:/saved/page.htm", "thismessage:/C:/saved/page.htm"},
               {"pages/index.html", "thismessage:/pages/index.html"},
               {"//host/p.html", "https://host/p.html"}};
  for (const auto& b : bases) EXPECT_EQ(mhtml::base_of_location(b.location), b.base);
  // The host of a file URL is kept as a leading //server, and %20 is decoded. In the next check
  // %zz is not a valid escape and stays as written.
  EXPECT_EQ(mhtml::local_path_of_location("file://server/share/a%20b.png"), "//server/share/a b.png");
  EXPECT_EQ(mhtml::local_path_of_location("file:///x%zz"), "/x%zz");
}

TEST(HtmlFormat, PicturesFromThePageFolderStayInIt) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  fs::path dir = fs::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
                 ("html-images-" + std::to_string(getpid()));
  fs::create_directories(dir / "page");
  std::ofstream(dir / "page" / "in.png", std::ios::binary) << kPng;
  std::ofstream(dir / "out.png", std::ios::binary) << kPng;
  std::error_code ec;
  // The link lies inside the page folder but its target lies outside. A failure to create it is
  // ignored: link.png is then simply missing, and the expected count does not change.
  fs::create_symlink(dir / "out.png", dir / "page" / "link.png", ec);
  // Four pictures: one in the page folder, one reached through "..", one by absolute path and one
  // through the link. Only the first may load, hence the count of 1 below.
  std::ofstream(dir / "page" / "p.html") << "<html><body><img src='in.png'><img src='../out.png'><img src='"
                                         << (dir / "out.png").string() << "'><img src='link.png'></body></html>";
  static const Converter converter;
  ConvertOptions o = default_convert_options();
  o.image_sources = kImageSourcesLocal;
  // The page is given by its path and not as bytes, because its folder is the limit being tested.
  auto r = convert_file(converter, file_at(dir / "page" / "p.html", InputFormat::html), o);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(pictures_with_images(r->document), 1);
  // The image budget is shared by the page's walks: reading only the tree spends it as reading
  // everything does, so the tree's pictures are the same.
  o.max_images = 1;
  std::ofstream(dir / "page" / "two.html") << "<html><body><img src='in.png'><p>x</p><img src='in.png'></body></html>";
  std::string want;
  // The first pass stores the JSON of the full reading, and the second compares the tree-only
  // reading with it.
  for (bool tree_only : {false, true}) {
    o.item_tree_only = tree_only;
    testing::internal::CaptureStderr();
    auto two = convert_file(converter, file_at(dir / "page" / "two.html", InputFormat::html), o);
    // The capture ends before the assertion, which may leave the test; a capture still open would
    // upset the next one.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(two) << display(two.error());
    if (!tree_only)
      want = document_to_json(two->document);
    else
      EXPECT_EQ(document_to_json(two->document), want);
  }
  fs::remove_all(dir);
}

// The source blocks say where each item came from; the document JSON does not read them, so
// leaving them out (alone, or with the flat walk as a JSON-only run does) writes the same JSON.
TEST(HtmlFormat, SourceBlocksLeaveTheDocumentJsonAsItIs) {
  // The page mixes many kinds of block: hidden and script content, nested lists, a list starting
  // at 3, a rich cell with a row span, a figure, code, a checkbox and an empty span with an id.
  // The book case uses it again from its first div on, without the head.
  const std::string page =
      "<html><head><title>T</title></head><body><div id='nav' class='menu'><a href='#a'>skip</a></div>"
      "<h1 id='a'>Head</h1><p class='lead'>Some <b>bold</b> and <code>code</code> text<br>next</p>"
      "<ul><li>one<ul><li>two</li></ul></li><li><p>three</p></li></ul><ol start=3><li>n</li></ol>"
      "<dl><dt>term</dt><dd>def</dd></dl><h2>Tables</h2><table><caption>Cap</caption><tr><th>h</th>"
      "<td rowspan=2><p>rich</p><ul><li>x</li></ul></td></tr><tr><td>plain <i>cell</i></td></tr></table>"
      "<figure><img src='p.png' alt='pic'><figcaption>Fig</figcaption></figure>"
      "<pre><code class='language-cpp'>int x;\n</code></pre><p hidden>gone</p><script>var s;</script>"
      "<p><input type=checkbox checked> box<span id='lone'></span></p><div>loose <em>text</em></div></body></html>";
  const std::string wiki =
      "== Head ==\n* one\n** '''two'''\n# n\n; t : d\n{|\n! h\n|-\n| a || b\n|}\n"
      "[[File:x.png|thumb|A picture]]\n<pre>code\n</pre>\n <span id=\"s\">indented</span>\n<ref>r</ref>\n";
  struct Case {
    const char* what;
    std::string bytes;
    InputFormat format;
  } cases[] = {
      {"page", page, InputFormat::html},
      {"book", book({{"OEBPS/Text/c1.xhtml", chapter(page.substr(page.find("<div")))}}), InputFormat::epub},
      {"archive", archive("", "file:///C:/saved/page.htm"), InputFormat::mhtml},
      {"wiki page", wiki, InputFormat::mediawiki},
  };
  for (const Case& c : cases) {
    // Each input gets its own reference: the JSON of its first run, with source blocks on and the
    // full reading. The other three combinations must equal it.
    std::string want;
    for (const char* blocks : {"on", "off"})
      for (const char* tree_only : {"off", "on"}) {
        auto r = run(c.bytes, c.format,
                     {{"image_sources", "local"}, {"source_blocks", blocks}, {"item_tree_only", tree_only}});
        ASSERT_TRUE(r) << c.what << ": " << display(r.error());
        ASSERT_TRUE(r->document.tree) << c.what;
        const ItemTree& tree = *r->document.tree;
        // The string_view makes this a comparison of the text; two const char pointers would be
        // compared by address.
        const bool kept = blocks == std::string_view("on");
        EXPECT_EQ(tree.elements.empty(), !kept) << c.what << " blocks " << blocks;
        // The node flags must agree with the element list: some node refers to an element when the
        // blocks are kept, and no node does when they are left out.
        EXPECT_EQ(std::any_of(tree.nodes.begin(), tree.nodes.end(), [](const TreeNode& n) { return n.element; }), kept)
            << c.what << " blocks " << blocks;
        if (!kept) {
          EXPECT_TRUE(tree.tags.empty()) << c.what;
        }
        std::string json = document_to_json(r->document);
        if (want.empty())
          want = json;
        else
          EXPECT_EQ(json, want) << c.what << " blocks " << blocks << ", tree only " << tree_only;
      }
  }
}

TEST(Robustness, DamagedPagesBooksAndArchives) {
  const std::string page =
      "<html><head><title>t</title></head><body><h2>a</h2><table><tr><td rowspan=3 colspan=2><p>x</p><p>y</p></td>"
      "</tr></table><ol start=2><li>i<ul><li>j</li></ul></li></ol><dl><dt>t<dd>d</dl><pre>c<br>d</pre>"
      "<figure><img src='a.png' alt=x><figcaption>f</figcaption></figure><span data-math-tex='x'>m</span></body>"
      "</html>";
  const std::string inputs[] = {page, book(), archive("", "file:///C:/p.htm")};
  const InputFormat formats[] = {InputFormat::html, InputFormat::epub, InputFormat::mhtml};
  // A fixed seed makes the damage the same in each run, so a failure can be repeated. The sequence
  // runs on across the three formats: changing the rounds or the draws also changes the damage
  // done to the later inputs.
  std::uint32_t seed = 7;
  // The unsigned arithmetic wraps at 32 bits by design. From 7 the first value is 7 x 1664525 +
  // 1013904223 = 1025555898.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k)
    for (int round = 0; round < 150; ++round) {
      std::string b = inputs[k];
      // The right side of the assignment is evaluated first, so the first draw gives the new byte
      // and the second its place. The first byte written is 1025555898 & 0xFF = 186.
      for (int n = 0; n < 6; ++n) b[next() % b.size()] = static_cast<char>(next() & 0xFF);
      // Cuts 0 to 15 bytes off the end, where a zip keeps its directory and an archive its closing
      // boundary.
      b.resize(b.size() - (next() % 16));
      auto r = run(b, formats[k], {{"image_sources", "local"}});
      // An error is an accepted result for damaged input. What the test asks is that the call
      // returns, and that a document which does come back can be written as JSON.
      if (r) {
        EXPECT_FALSE(document_to_json(r->document).empty());
      }
    }
  testing::internal::GetCapturedStderr();
}
