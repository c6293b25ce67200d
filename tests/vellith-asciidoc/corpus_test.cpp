// asciidoctor's README and its translations (Debian asciidoctor) against `asciidoctor -b html5`:
// section titles and levels equal its h1-h6, listings keep their declared languages, and the
// body words agree, in order, for at least 90% of asciidoctor's words (attribute references
// stay as written here, where asciidoctor replaces them).
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/corpus.h"
#include "../vellith-packages/corpus.h"
#include "adoc_test_util.h"
#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace {

using vellith::test::fetched_folder;
using vellith::test::read_file;
using vellith::test::shell_output;

const std::string& corpus_dir() {
  static const std::string dir = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-asciidoc/fetch_corpus.sh");
  return dir;
}

bool have_asciidoctor() { return !shell_output("command -v asciidoctor 2>/dev/null").empty(); }

std::string html_unescape(std::string_view s) {
  static const base::Regex entity = base::Regex::builtin(R"re(&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);)re");
  return entity.replace_all(s, [](const base::RegexMatch& m) -> std::string {
    std::string n = m.group(1);
    char32_t c = 0;
    if (n == "amp") return "&";
    if (n == "lt") return "<";
    if (n == "gt") return ">";
    if (n == "quot") return "\"";
    if (n == "apos") return "'";
    if (n == "nbsp") return " ";
    if (n[0] != '#') return m.group(0);
    c = static_cast<char32_t>(n[1] == 'x' ? std::stoul(n.substr(2), nullptr, 16) : std::stoul(n.substr(1)));
    std::string out;
    base::utf8::append(out, c);
    return out;
  });
}

// Words: runs of ASCII letters and digits, and every other letter one by one (CJK text has no
// spaces); punctuation and markup characters are not words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    auto d = base::utf8::decode(text, i);
    std::size_t n = d.length ? d.length : 1;
    char32_t c = d.code_point;
    bool ascii_word = c < 0x80 && std::isalnum(static_cast<unsigned char>(c));
    if (ascii_word) {
      cur += static_cast<char>(c);
    } else {
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
      if (c >= 0x80 && c != 0xA0 && !(c >= 0x2000 && c <= 0x206F) && !(c >= 0x3000 && c <= 0x303F) &&
          !(c >= 0xFF00 && c <= 0xFF0F))
        out.emplace_back(text.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct Html {
  std::vector<std::pair<int, std::string>> headings;  // level, text
  std::vector<std::string> languages;                 // data-lang of each listing
  std::string body_text;
};

Html read_html(const std::string& html) {
  static const base::Regex heading = base::Regex::builtin(R"re(<h([1-6])[^>]*>(.*?)</h\1>)re");
  static const base::Regex tag = base::Regex::builtin(R"re(<[^>]*>)re");
  static const base::Regex lang = base::Regex::builtin(R"re(data-lang="([^"]*)")re");
  Html out;
  std::string body = html.substr(0, html.find("<div id=\"footer\">"));
  body = body.substr(std::min(body.size(), body.find("<body")));
  std::size_t pos = 0;
  while (auto m = heading.find(body, pos)) {
    std::string text = html_unescape(tag.replace_all(m->view(2), [](const base::RegexMatch&) { return ""; }));
    out.headings.emplace_back(m->view(1)[0] - '0', std::string(base::trim_unicode_space(text)));
    pos = m->end();
  }
  pos = 0;
  while (auto m = lang.find(body, pos)) {
    out.languages.push_back(m->group(1));
    pos = m->end();
  }
  out.body_text = html_unescape(tag.replace_all(body, [](const base::RegexMatch&) { return " "; }));
  return out;
}

// Every text of the tree in document order: text and code items, then table cells.
void tree_text(const vellith::ItemTree& t, vellith::NodeIndex i, std::string& out) {
  const auto& n = t.nodes[i];
  if (n.content_layer == vellith::ContentLayer::Notes) return;
  if (auto* x = std::get_if<vellith::item::Text>(&n.item)) {
    out += x->text + "\n";
  } else if (auto* c = std::get_if<vellith::item::Code>(&n.item)) {
    out += c->text + "\n";
  } else if (auto* tb = std::get_if<vellith::item::Table>(&n.item)) {
    for (const auto& row : tb->table.rows)
      for (const auto& cell : row) out += cell + "\n";
  }
  for (auto c : n.children) tree_text(t, c, out);
}

TEST(AsciidocCorpus, ReadmesAgreeWithAsciidoctor) {
  if (corpus_dir().empty()) GTEST_SKIP() << "asciidoctor package not available";
  if (!have_asciidoctor()) GTEST_SKIP() << "asciidoctor not installed";
  for (std::string name : {"README.adoc", "README-de.adoc", "README-fr.adoc", "README-jp.adoc", "README-zh_CN.adoc"}) {
    SCOPED_TRACE(name);
    const std::string path = corpus_dir() + "/" + name;
    std::string source = read_file(path);
    ASSERT_FALSE(source.empty());
    Html peer = read_html(shell_output("asciidoctor -b html5 -o - '" + path + "' 2>/dev/null"));
    ASSERT_FALSE(peer.headings.empty());
    auto doc = adoctest::parse(source);

    std::vector<std::pair<int, std::string>> ours;
    for (const auto& n : doc.nodes)
      if (auto* h = n.get<vellith::node::Heading>())
        ours.emplace_back(h->level, vellith::unescape_markdown_text(h->text));
    // asciidoctor writes the document title and the sections as h1 to h6, in the same order.
    // It also turns an apostrophe between letters into U+2019, a replacement this reader does
    // not make: the titles are compared with that one character folded back.
    for (auto& h : peer.headings)
      for (std::size_t at = h.second.find("\u2019"); at != std::string::npos; at = h.second.find("\u2019", at))
        h.second.replace(at, 3, "'");
    EXPECT_EQ(ours, peer.headings);

    // Every listing that declares its language ([source,LANG] over "----"; a named attribute
    // such as subs=... is no language) keeps it. The
    // READMEs' own listings name none: asciidoctor's data-lang="ruby" comes from the
    // :source-language: attribute, which is not interpreted here.
    static const base::Regex declared =
        base::Regex::builtin(R"re(^\[source,\s*([\w+#.-]+)\s*(?:,[^\]]*)?\]\s*\n----)re");
    std::vector<std::string> wanted, got;
    for (std::size_t pos = 0; pos < source.size();) {
      std::size_t eol = source.find('\n', pos);
      if (auto m = declared.match_at(std::string_view(source).substr(pos), 0)) wanted.push_back(m->group(1));
      pos = eol == std::string::npos ? source.size() : eol + 1;
    }
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& n : doc.nodes)
      if (auto* c = n.get<vellith::node::CodeBlock>(); c && c->language) got.push_back(lower(*c->language));
    for (const auto& l : wanted)
      EXPECT_NE(std::find(got.begin(), got.end(), lower(l)), got.end()) << "listing language " << l;

    std::string text;
    for (auto r : doc.tree->roots) tree_text(*doc.tree, r, text);
    auto theirs = words(peer.body_text);
    auto mine = words(text);
    double share = theirs.empty() ? 0 : static_cast<double>(ptest::common_words_in_order(theirs, mine)) / theirs.size();
    std::cout << name << ": " << theirs.size() << " words, " << share * 100 << "% in order\n";
    EXPECT_GE(share, 0.90);
  }
}

}  // namespace
