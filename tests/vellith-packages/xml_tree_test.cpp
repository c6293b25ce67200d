// The XML arena's storage: nodes refer to names, texts and attributes the document owns, so
// copies, moves and assignments must keep them alive, and attribute blocks must never move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/mman.h>

#include "vellith/detail/xml_tree.h"

using namespace vellith;

namespace {

std::string many_attrs(size_t n) {
  std::string t = "<r>";
  for (size_t i = 0; i < n; ++i) t += "<e a=\"" + std::to_string(i) + "\" b=\"v" + std::to_string(i) + "\"/>";
  return t + "</r>";
}

}  // namespace

TEST(XmlArenaStorage, CopiesMovesAndAssignmentsOutliveTheOriginal) {
  const std::string t =
      "<r xmlns=\"urn:a\" xmlns:q=\"urn:q\"><q:e k=\"a long attribute value past the inline size\">"
      "a text node long enough to live on the heap</q:e><!--a comment--><?pi some data?></r>";
  auto check = [](const detail::XmlDocument& d) {
    ASSERT_EQ(d.nodes.size(), 5u);
    EXPECT_TRUE(d.nodes[0].is("urn:a", "r"));
    EXPECT_TRUE(d.nodes[1].is("urn:q", "e"));
    ASSERT_NE(d.nodes[1].attr("k"), nullptr);
    EXPECT_EQ(d.nodes[1].attr("k")->value, "a long attribute value past the inline size");
    EXPECT_EQ(d.nodes[2].text, "a text node long enough to live on the heap");
    EXPECT_EQ(d.nodes[3].text, "a comment");
    EXPECT_EQ(d.nodes[4].text, "pi some data");
    ASSERT_EQ(d.ns_decls(0).size(), 2u);
    EXPECT_EQ(d.ns_decls(0)[1].uri, "urn:q");
    EXPECT_EQ(d.lookup_prefix(1, "q"), "urn:q");
  };
  detail::XmlDocument copy, assigned, moved;
  {
    auto d = detail::parse_xml_document(t);
    ASSERT_TRUE(d);
    copy = *d;
    detail::XmlDocument second(*d);
    assigned = second;
    moved = std::move(*d);
  }
  check(copy);
  check(assigned);
  check(moved);
  // Assigning over a document drops its old storage only once no node refers to it.
  auto other = detail::parse_xml_document("<x y=\"z\"/>");
  ASSERT_TRUE(other);
  copy = *other;
  ASSERT_EQ(copy.nodes.size(), 1u);
  EXPECT_EQ(copy.nodes[0].attr("y")->value, "z");
  check(assigned);
}

TEST(XmlArenaStorage, AttributesStayInPlaceAcrossBlocks) {
  // Nodes whose attributes fill block after block, and one element with more attributes than a
  // block holds: every node keeps its own, in document order.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"many small elements", many_attrs(10000)}, {"one wide element", [] {
                                                              std::string t = "<r";
                                                              for (int i = 0; i < 5000; ++i)
                                                                t += " a" + std::to_string(i) + "=\"" +
                                                                     std::to_string(i) + "\"";
                                                              return t + "><e a=\"after\"/></r>";
                                                            }()}};
  for (const auto& c : cases) {
    auto d = detail::parse_xml_document(c.text);
    ASSERT_TRUE(d) << c.name;
    if (std::string_view(c.name) == "many small elements") {
      ASSERT_EQ(d->nodes.size(), 10001u);
      for (size_t i = 1; i < d->nodes.size(); ++i) {
        const auto& n = d->nodes[i];
        ASSERT_EQ(n.attrs.size(), 2u);
        EXPECT_EQ(n.attrs[0].local, "a");
        EXPECT_EQ(n.attrs[0].value, std::to_string(i - 1));
        EXPECT_EQ(n.attr("b")->value, "v" + std::to_string(i - 1));
      }
    } else {
      const auto& r = d->nodes[0];
      ASSERT_EQ(r.attrs.size(), 5000u);
      size_t k = 0;
      for (const auto& a : r.attrs) {
        EXPECT_EQ(a.local, "a" + std::to_string(k));
        EXPECT_EQ(a.value, std::to_string(k));
        ++k;
      }
      EXPECT_EQ(d->nodes[1].attr("a")->value, "after");
    }
  }
}

TEST(XmlArenaStorage, AttributeValuesKeepTheirCharactersAcrossCharacterBlocks) {
  // Values of every size class beside each other: empty, decoded from references, just under and
  // over the length that takes a block of its own, longer than a whole block, and enough middling
  // ones to fill several blocks. Each must read back whole and end in a NUL.
  std::vector<std::string> want;
  std::string t = "<r>";
  auto add = [&](std::string value, std::string source) {
    t += "<e v=\"" + source + "\"/>";
    want.push_back(std::move(value));
  };
  auto plain = [&](std::string value) { add(value, value); };
  plain("");
  plain("x");
  add("a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  add("tab\tline\nspace", "tab&#9;line&#10;space");
  add("one two", "one\ntwo");  // a raw line break in a value reads as a space
  add("\xC3\xA9\xE2\x82\xAC", "&#233;&#x20AC;");
  for (size_t n : {size_t{16383}, size_t{16384}, size_t{16385}, size_t{65535}, size_t{65536}, size_t{200000}})
    plain(std::string(n, static_cast<char>('a' + n % 26)));
  for (int i = 0; i < 300; ++i) plain(std::to_string(i) + std::string(997, static_cast<char>('A' + i % 26)));
  plain("last");
  t += "</r>";
  auto d = detail::parse_xml_document(t);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->nodes.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    const detail::XmlAttr* a = d->nodes[i + 1].attr("v");
    ASSERT_NE(a, nullptr) << i;
    EXPECT_EQ(std::string_view(a->value), want[i]) << i;
    EXPECT_EQ(a->value.c_str()[a->value.size()], '\0') << i;
    EXPECT_EQ(std::string(a->value), want[i]) << i;
  }
}

TEST(XmlArenaStorage, TheNodeArrayIsReservedCloseToItsNodes) {
  // The array is reserved once before the parse: it must hold every node without growing (a
  // regrowth copies the whole array at twice its size) and must not reserve for end tags.
  auto repeat = [](std::string_view piece, int n) {
    std::string t = "<r>";
    for (int i = 0; i < n; ++i) t += piece;
    return t + "</r>";
  };
  std::string sparse;  // one text in a hundred ends in ">", which the estimate misses
  for (int i = 0; i < 99; ++i) sparse += "<e>a</e>";
  sparse += "<e>b></e>";
  struct Case {
    const char* name;
    std::string text;
    double at_most;  // reserved per node
  } cases[] = {
      {"tags alone", repeat("<a:lnTo xmlns:a=\"urn:a\"><a:pt x=\"1\" y=\"2\"/></a:lnTo>", 20000), 1.125},
      {"text in every element", repeat("<w:t xmlns:w=\"urn:w\">word</w:t>", 20000), 1.125},
      {"mixed text and empty elements", repeat("x<b/>y<c/>", 20000), 1.125},
      {"indented", repeat("\n  <e>\n    <f/>\n  </e>", 20000), 1.125},
      {"comments and instructions", repeat("<!--c--><?p d?>t<e/>", 20000), 1.125},
      {"a few texts ending in a greater-than sign", repeat(sparse, 200), 1.125},
      // A CDATA section's opening counts as markup too, though its characters join the text.
      {"CDATA sections", repeat("t<![CDATA[x]]><e/>", 20000), 1.75},
  };
  for (const auto& c : cases) {
    auto d = detail::parse_xml_document(c.text);
    ASSERT_TRUE(d) << c.name;
    const size_t nodes = d->nodes.size(), reserved = d->nodes.capacity();
    EXPECT_GT(nodes, 20000u) << c.name;
    EXPECT_GE(reserved, nodes) << c.name;
    EXPECT_LE(static_cast<double>(reserved), c.at_most * static_cast<double>(nodes) + 16) << c.name;
  }
}

TEST(XmlArenaStorage, NamesAreSharedAndNamespacesKeptApart) {
  // The same local name in two namespaces, and the same namespace under two prefixes.
  auto d = detail::parse_xml_document(
      "<r xmlns:a=\"urn:one\" xmlns:b=\"urn:two\" xmlns:c=\"urn:one\"><a:x a:k=\"1\"/><b:x b:k=\"2\"/><c:x k=\"3\"/>"
      "<x/></r>");
  ASSERT_TRUE(d);
  const auto& n = d->nodes;
  ASSERT_EQ(n.size(), 5u);
  EXPECT_TRUE(n[1].is("urn:one", "x"));
  EXPECT_TRUE(n[2].is("urn:two", "x"));
  EXPECT_TRUE(n[3].is("urn:one", "x"));
  EXPECT_TRUE(n[4].is("", "x"));
  EXPECT_EQ(&n[1].ns, &n[3].ns);
  EXPECT_EQ(&n[1].local, &n[2].local);
  EXPECT_EQ(n[1].attr("urn:one", "k")->value, "1");
  EXPECT_EQ(n[2].attr("urn:one", "k"), nullptr);
  EXPECT_EQ(n[2].attr("urn:two", "k")->value, "2");
  EXPECT_EQ(n[3].attr("k")->value, "3");
  EXPECT_TRUE(n[0].text.empty());
  EXPECT_TRUE(n[4].attrs.empty());
}

TEST(XmlArenaStorage, NamesAlikeInLengthAndEndingStayApart) {
  // Element and attribute names of one length and one ending, in two namespaces and none,
  // alternating: each node must keep its own names however its predecessors were named.
  std::string t = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">";
  std::vector<std::pair<std::string, std::string>> want;  // namespace, local name
  for (int round = 0; round < 3; ++round)
    for (char c = 'a'; c <= 'z'; ++c) {
      for (const char* prefix : {"p", "q", ""}) {
        std::string local = std::string(1, c) + "end";
        std::string qname = *prefix ? std::string(prefix) + ":" + local : local;
        t += "<" + qname + " " + (*prefix ? std::string(prefix) + ":" : "") + local + "=\"" + qname + "\"/>";
        want.emplace_back(*prefix ? "urn:" + std::string(prefix) : "", local);
      }
    }
  t += "</r>";
  auto d = detail::parse_xml_document(t);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->nodes.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& n = d->nodes[i + 1];
    const auto& [ns, local] = want[i];
    EXPECT_TRUE(n.is(ns, local)) << i << " " << n.ns << " " << n.local;
    ASSERT_EQ(n.attrs.size(), 1u) << i;
    EXPECT_EQ(n.attrs[0].ns, ns) << i;
    EXPECT_EQ(n.attrs[0].local, local) << i;
  }
}

TEST(XmlArenaFeeding, NodesAcrossMebibyteBoundariesKeepTheirBytes) {
  // The text is parsed in slices of a mebibyte: tags, attribute values, comments and a text of
  // several slices all straddle a boundary somewhere, and every byte range must still be exact.
  std::string t = "<r>";
  for (size_t i = 0; t.size() < (size_t{3} << 20); ++i) {
    t += "<e n=\"" + std::string(i % 97, 'v') + "\">" + std::string(i % 89 + 1, 't') + "</e>";
    if (i % 50 == 0) t += "<!--" + std::string(i % 71, 'c') + "-->";
  }
  const size_t long_text_at = t.size();
  t += "<long>" + std::string(size_t{5} << 19, 'x') + "</long></r>";

  auto d = detail::parse_xml_document(t);
  ASSERT_TRUE(d);
  size_t elements = 0, comments = 0;
  for (const auto& n : d->nodes) {
    std::string_view whole = std::string_view(t).substr(n.begin, n.end - n.begin);
    if (n.kind == detail::XmlNodeKind::element) {
      ++elements;
      ASSERT_TRUE(whole.starts_with("<" + n.local)) << n.begin;
      ASSERT_TRUE(whole.ends_with(n.local + ">") || whole.ends_with("/>")) << n.begin;
      ASSERT_EQ(t[n.content_begin - 1], '>') << n.begin;
    } else if (n.kind == detail::XmlNodeKind::text) {
      ASSERT_EQ(whole, n.text) << n.begin;
    } else if (n.kind == detail::XmlNodeKind::comment) {
      ++comments;
      ASSERT_EQ(whole, "<!--" + n.text + "-->") << n.begin;
    }
  }
  EXPECT_GT(comments, 0u);
  const auto& last = d->nodes[d->nodes.size() - 2];
  EXPECT_TRUE(last.is("", "long"));
  EXPECT_EQ(last.begin, long_text_at);
  EXPECT_EQ(d->nodes.back().text.size(), size_t{5} << 19);

  // The small form reads the same elements, the long text whole.
  auto small = detail::parse_xml_tree(t);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), elements);
  ASSERT_TRUE(small->back().first_text);
  EXPECT_EQ(small->back().first_text->size(), size_t{5} << 19);

  // An error past the first slices is placed by line and column of the whole text.
  std::string bad = t.substr(0, long_text_at) + "\n\n  <oops></r>";
  auto failed = detail::parse_xml_document_checked(bad, false);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("at line 3 column 11"), std::string::npos) << failed.error();
}

TEST(XmlArenaStorage, DeclarationsAreKeptByTheDocument) {
  auto d = detail::parse_xml_document("<r xmlns=\"urn:a\"><x xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:y/></x><z/></r>");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->nodes.size(), 4u);
  const detail::XmlDocument copy = *d;
  d.reset();
  ASSERT_EQ(copy.ns_decls(0).size(), 1u);
  EXPECT_EQ(copy.ns_decls(0)[0].uri, "urn:a");
  ASSERT_EQ(copy.ns_decls(1).size(), 2u);
  EXPECT_EQ(copy.ns_decls(1)[1].prefix, "q");
  EXPECT_TRUE(copy.ns_decls(2).empty());
  EXPECT_TRUE(copy.ns_decls(3).empty());
  EXPECT_TRUE(copy.ns_decls(99).empty());
  EXPECT_EQ(copy.lookup_prefix(2, "p"), "urn:p");
  EXPECT_EQ(copy.lookup_prefix(2, ""), "urn:a");
  EXPECT_FALSE(copy.lookup_prefix(3, "p"));
  auto scope = copy.namespaces_in_scope(2);
  ASSERT_EQ(scope.size(), 3u);
  EXPECT_EQ(scope[0].prefix, "p");
  EXPECT_EQ(scope[2].uri, "urn:a");
  EXPECT_LE(sizeof(detail::XmlNode), 64u);
}

TEST(XmlArenaFeeding, TextsOf4GiBOrMoreAreRefusedUnread) {
  // Byte offsets are 32-bit. Five GiB of untouched zero pages: the parse must refuse before it
  // reads a byte of them.
  const size_t size = size_t{5} << 30;
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "no address space for 5 GiB";
  auto d = detail::parse_xml_document_checked(std::string_view(static_cast<const char*>(p), size), false);
  munmap(p, size);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "a text of 4 GiB or more is not read");
}
