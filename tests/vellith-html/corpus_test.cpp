// The real article (mediawiki's australia-untidy.html) and calibre's quick-start books through
// vellith_probe, against `pandoc -t json` on the same files: headings, list items, table
// shapes and the words in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/json.h"
#include "tests/support/corpus.h"
#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/converter.h"

namespace {

namespace bj = base::json;
using vellith::test::fetched_folder;
using vellith::test::read_file;
using vellith::test::run_program;
using vellith::test::shell_output;

// The script runs once per process and its folder is remembered. An empty result means that the
// files are not there; the tests check for it and skip.
const std::string& corpus() {
  static const std::string dir = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-html/fetch_corpus.sh");
  return dir;
}

// The tool is run as a program of its own, so it must have been built into the binary folder
// before these tests start.
std::string probe() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

// Creates the folder if needed and puts the process id after the whole name, extension included,
// as in html-corpus.json-4711, so that parallel runs do not share a file.
std::string tmp_path(const std::string& name) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  std::string d = t ? t : "/tmp";
  std::filesystem::create_directories(d);
  return d + "/" + name + "-" + std::to_string(::getpid());
}

// Typographic quotes and dashes as the reader writes them (its items keep the originals as orig).
std::string plain_typography(const std::string& text) {
  // The keys are UTF-8 byte sequences. Both dashes become "-", and the no-break space becomes a
  // plain one. The replacing loop goes on after the inserted text, so a replacement is never
  // scanned again.
  static const std::pair<std::string, std::string> map[] = {
      {"\xE2\x80\x98", "'"}, {"\xE2\x80\x99", "'"}, {"\xE2\x80\x9C", "\""},  {"\xE2\x80\x9D", "\""},
      {"\xE2\x80\x93", "-"}, {"\xE2\x80\x94", "-"}, {"\xE2\x80\xA6", "..."}, {"\xC2\xA0", " "}};
  std::string out = text;
  for (const auto& [from, to] : map)
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + to.size()))
      out.replace(p, from.size(), to);
  return out;
}

// Both sides go through this function, so they differ in words and not in typography or spacing.
// As the no-break space is replaced first, it separates words like any other space.
std::vector<std::string> words_of(const std::string& raw) {
  std::string text = plain_typography(raw);
  std::vector<std::string> out;
  std::string w;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // The check keeps a run of spaces from adding empty words.
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += static_cast<char>(c);
    }
  }
  // A text that does not end in a space still has its last word waiting here.
  if (!w.empty()) out.push_back(w);
  return out;
}

// What pandoc read from a file. The first four fields match those of Ours in type and meaning, so
// the tests can compare them directly.
struct Peer {
  std::vector<std::pair<int, std::string>> headings;
  std::vector<std::pair<std::size_t, std::size_t>> tables;  // rows, columns
  std::size_t list_items = 0;
  std::vector<std::string> words;
};

// Collects the text of pandoc's inline nodes, which are objects with a type in "t" and content in
// "c". Str pieces are joined without a space, because pandoc gives spaces as nodes of their own.
void inline_words(const bj::Value& v, std::string& out) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) inline_words(e, out);
    return;
  }
  // Bare strings and numbers end here, so a link's target or an attribute never gets among the
  // words.
  if (!v.is_object()) return;
  const bj::Value* t = v.find("t");
  const bj::Value* c = v.find("c");
  std::string tag = t && t->is_string() ? t->as_string() : "";
  if (tag == "Str" && c) {
    out += c->as_string();
  } else if (tag == "Space" || tag == "SoftBreak" || tag == "LineBreak") {
    // A line break counts as a space, so the words on its two sides stay apart.
    out += ' ';
  } else if (c) {
    // Emphasis, links and other wrappers are opened and their content is read in place.
    inline_words(*c, out);
  }
}

// Walks pandoc's blocks in document order, filling the headings, tables and list count in p and
// the running text in `text`.
void blocks(const bj::Value& v, Peer& p, std::string& text) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) blocks(e, p, text);
    return;
  }
  if (!v.is_object()) return;
  const bj::Value* t = v.find("t");
  const bj::Value* c = v.find("c");
  std::string tag = t && t->is_string() ? t->as_string() : "";
  if (tag == "Header" && c && c->is_array()) {
    std::string h;
    // A Header holds its level, its attributes and its inline content, in that order. The heading
    // is recorded and its words also join the text, as they do on our side.
    inline_words(c->as_array()[2], h);
    p.headings.emplace_back(static_cast<int>(c->as_array()[0].as_i64()), h);
    text += h + " ";
    return;
  }
  if ((tag == "BulletList" || tag == "OrderedList") && c) {
    // A bullet list's content is the items themselves, while an ordered list puts its numbering
    // attributes before them. There is no return here: the walk goes on into the items, so a list
    // of two items with a one-item list inside counts 2 + 1 = 3.
    const bj::Value& items = tag == "BulletList" ? *c : c->as_array()[1];
    p.list_items += items.as_array().size();
  }
  if (tag == "Table" && c && c->is_array()) {
    // pandoc 2.17: [attr, caption, colspecs, head, bodies, foot]
    const auto& a = c->as_array();
    // Rows are summed over the head, each body and the foot, and a body has head rows of its own
    // beside its normal ones. A head of one row and a body of three give 1 + 0 + 3 + 0 = 4. The
    // columns are the column specifications. The cells' words are read by the last line of this
    // function.
    std::size_t rows = 0;
    auto count_rows = [&](const bj::Value& rowsv) { rows += rowsv.as_array().size(); };
    count_rows(a[3].as_array()[1]);
    for (const auto& body : a[4].as_array()) {
      count_rows(body.as_array()[2]);
      count_rows(body.as_array()[3]);
    }
    count_rows(a[5].as_array()[1]);
    p.tables.emplace_back(rows, a[2].as_array().size());
  }
  // Plain and Para hold inline content, so the walk changes to inline_words here. The space after
  // it keeps the last word from running into the next block.
  if ((tag == "Plain" || tag == "Para") && c) {
    inline_words(*c, text);
    text += ' ';
    return;
  }
  // Containers without a rule of their own, and the lists and tables counted above, are entered
  // here.
  if (c) blocks(*c, p, text);
}

Peer pandoc(const std::string& file, const std::string& from) {
  Peer p;
  bj::ParseOptions deep;
  // Documents nest deeply in pandoc's JSON, so the parser's depth limit is raised far above what
  // they need.
  deep.max_depth = 100000;
  auto doc = bj::parse(shell_output("pandoc -f " + from + " -t json '" + file + "' 2>/dev/null"), deep);
  // If pandoc fails, its output does not parse and the result stays empty. The book tests look at
  // the words to notice this.
  if (!doc) return p;
  std::string text;
  if (const bj::Value* b = doc->find("blocks")) blocks(*b, p, text);
  p.words = words_of(text);
  return p;
}

struct Ours {
  std::vector<std::pair<int, std::string>> headings;
  std::vector<std::pair<std::size_t, std::size_t>> tables;
  std::size_t list_items = 0;
  std::vector<std::string> words;
  std::size_t pictures = 0, pictures_with_image = 0;
};

// Runs the probe on the file, reads the JSON it writes and rebuilds headings, list items and words
// by following the references from the body. `extra` is added to the command line as further
// options.
Ours ours(const std::string& file, const std::vector<std::string>& extra) {
  Ours o;
  std::string out = tmp_path("html-corpus.json");
  std::vector<std::string> argv = {probe(), "convert", file, "--json", out};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(run_program(argv)) << file;
  bj::ParseOptions deep;
  deep.max_depth = 100000;
  auto doc = bj::parse(read_file(out), deep);
  std::remove(out.c_str());
  if (!doc) return o;
  // The body in document order: texts, table cells (a rich cell through its group), captions;
  // items of an inline group carry their own spaces and join without a separator.
  std::string text;
  auto resolve = [&](const bj::Value& ref) -> std::pair<std::string, const bj::Value*> {
    // The last slash splits the reference: "#/texts/12" has it at position 7, so the collection is
    // the five characters from position 2, "texts", and the index is 12.
    std::string r = ref.find("$ref")->as_string();  // "#/texts/12"
    std::size_t slash = r.rfind('/');
    std::string collection = r.substr(2, slash - 2);
    const bj::Value* list = doc->find(collection);
    std::size_t k = std::stoul(r.substr(slash + 1));
    // An unknown collection or an index past its end gives a null item, which visit passes over.
    if (!list || k >= list->as_array().size()) return {collection, nullptr};
    return {collection, &list->as_array()[k]};
  };
  // A std::function, so that the lambda can call itself. `joined` says that the parent is an
  // inline group, whose pieces must not get a space between them.
  std::function<void(const bj::Value&, bool)> visit = [&](const bj::Value& ref, bool joined) {
    auto [collection, item] = resolve(ref);
    if (!item) return;
    const bj::Value* layer = item->find("content_layer");
    // An item outside the body layer is left out together with what hangs below it. An item that
    // names no layer counts as body.
    if (layer && layer->as_string() != "body") return;
    if (collection == "texts") {
      std::string label = item->find("label")->as_string();
      std::string s = item->find("text")->as_string();
      if (label == "title" || label == "section_header") {
        // Levels are moved to pandoc's numbering: a title is 1 and a section header of level 1
        // becomes 2.
        int level = label == "title" ? 1 : static_cast<int>(item->find("level")->as_i64()) + 1;
        o.headings.emplace_back(level, s);
      }
      if (label == "list_item") ++o.list_items;
      if (!joined) text += ' ';
      text += s;
    }
    if (collection == "tables") {
      for (const auto& cell : item->find("data")->find("table_cells")->as_array()) {
        // A rich cell refers to an item of its own, whose texts are read through visit; a plain
        // cell has its text beside it.
        if (const bj::Value* r = cell.find("ref")) {
          visit(*r, false);
        } else {
          text += ' ' + cell.find("text")->as_string();
        }
      }
      // The cells have given the table's text, so its list of children is not walked as well.
      return;
    }
    bool inline_group = collection == "groups" && item->find("label")->as_string() == "inline";
    // One space goes before the whole group; the pieces inside then follow each other directly, so
    // a word that is partly bold stays one word.
    if (inline_group) text += ' ';
    if (const bj::Value* kids = item->find("children"))
      for (const auto& k : kids->as_array()) visit(k, inline_group);
  };
  for (const auto& k : doc->find("body")->find("children")->as_array()) visit(k, false);
  // Table shapes and pictures come from the document's full lists and not from the walk, so those
  // outside the body layer count too.
  for (const auto& t : doc->find("tables")->as_array()) {
    const bj::Value* data = t.find("data");
    o.tables.emplace_back(data->find("num_rows")->as_i64(), data->find("num_cols")->as_i64());
  }
  for (const auto& p : doc->find("pictures")->as_array()) {
    ++o.pictures;
    o.pictures_with_image += p.find("image") != nullptr;
  }
  o.words = words_of(text);
  return o;
}

// The flat block list's body: headings, list items, table shapes and the words of its
// Markdown texts with the emphasis, code and link syntax taken off.
std::string markdown_words_text(std::string_view md) {
  std::string out;
  std::vector<std::size_t> open;  // where the "[" of each open bracket stands in `out`
  for (std::size_t i = 0; i < md.size(); ++i) {
    char c = md[i];
    // Bare marks are dropped, while a mark after a backslash is kept by the next step, which
    // copies the escaped character without looking at it.
    if (c == '*' || c == '~' || c == '`') continue;
    if (c == '\\' && i + 1 < md.size()) {
      out += md[++i];
      continue;
    }
    if (c == '[') {
      open.push_back(out.size());
      out += c;
      continue;
    }
    // A bracket pair not followed by "(" is no link, and both of its brackets stay in the text.
    if (c == ']' && !open.empty()) {
      std::size_t at = open.back();
      open.pop_back();
      if (i + 1 < md.size() && md[i + 1] == '(') {
        // A link: its text stays, the brackets and the destination go.
        out.erase(at, 1);
        // Counts parentheses so that a destination may hold pairs of them: "[a](b(c)d)e" becomes
        // "ae". Erasing the "[" above moves only the text after it, so the stored positions of
        // outer brackets, which lie before it, still hold.
        int depth = 0;
        for (++i; i < md.size(); ++i) {
          if (md[i] == '(') ++depth;
          if (md[i] == ')' && --depth == 0) break;
        }
        continue;
      }
    }
    out += c;
  }
  return vellith::unescape_markdown_text(out);
}

// Does for the flat node list what `ours` does for the JSON. It calls itself for rich cells, so
// headings, list items and tables inside a cell are counted as well.
void flat_nodes(const std::vector<vellith::DocNode>& nodes, Ours& o, std::string& text) {
  using namespace vellith;
  auto add = [&](std::string_view t) {
    text += ' ';
    text += markdown_words_text(t);
  };
  for (const auto& n : nodes) {
    // Notes with mode 0, like list items with mode_override 0 below, add neither words nor counts.
    if (const auto* w = n.get<node::NotesNode>(); w && w->mode == 0) continue;
    if (const auto* h = n.get<node::Heading>()) {
      o.headings.emplace_back(h->level, markdown_words_text(h->text));
      add(h->text);
    } else if (const auto* p = n.get<node::Paragraph>()) {
      add(p->text);
    } else if (const auto* sp = n.get<node::StyledParagraph>()) {
      add(sp->text);
    } else if (const auto* li = n.get<node::ListItem>()) {
      if (li->mode_override == 0) continue;
      ++o.list_items;
      add(li->text);
    } else if (const auto* t = n.get<node::Table>()) {
      const auto& rows = t->table.rows;
      // The width is that of the first row, and a table without rows is recorded as 0 by 0.
      o.tables.emplace_back(rows.size(), rows.empty() ? 0 : rows[0].size());
      // Each cell once (positions a span continues into repeat its text); a rich cell through
      // the nodes it holds.
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          const auto& sp = t->table.spans;
          // In a cell two columns wide, column 0 is read and column 1, marked as continuing to the
          // left, is skipped, so its words come once as in pandoc's text.
          if (sp && (sp->continues_left[r][c] || sp->continues_up[r][c])) continue;
          if (t->table.rich_cells && !(*t->table.rich_cells)[r][c].empty()) {
            flat_nodes((*t->table.rich_cells)[r][c], o, text);
          } else {
            add(rows[r][c]);
          }
        }
    } else if (const auto* pic = n.get<node::Picture>()) {
      // Only the caption gives words. The count of pictures with an image is not kept for the flat
      // list and stays 0.
      ++o.pictures;
      if (pic->caption) add(*pic->caption);
    } else if (const auto* cap = n.get<node::Caption>()) {
      add(cap->text);
    } else if (const auto* raw = n.get<node::RawMarkdown>()) {
      add(raw->text);
    }
  }
}

Ours flat_body(const vellith::VellithDocument& doc) {
  Ours o;
  std::string text;
  flat_nodes(doc.nodes, o, text);
  o.words = words_of(text);
  return o;
}

// pandoc is only tried when the files are there. Tests that compare against it skip when this is
// false.
bool ready() { return !corpus().empty() && run_program({"pandoc", "--version"}); }

}  // namespace

TEST(HtmlCorpus, AustraliaAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the mediawiki package or pandoc is not available";
  std::string page = corpus() + "/australia-untidy.html";
  Peer peer = pandoc(page, "html");
  Ours we = ours(page, {"--format", "html"});
  // Headings must agree exactly, in level, text and order.
  EXPECT_EQ(we.headings, peer.headings);
  // Every body word of ours stands in pandoc's text, in order. The lead before the first heading
  // ("Contents") is page furniture here and not counted; pandoc reads it as body.
  double common = static_cast<double>(ptest::common_words_in_order(we.words, peer.words));
  std::printf("australia-untidy.html: %.2f%% of our %zu body words in pandoc's, in order; %.2f%% of pandoc's %zu\n",
              100 * common / we.words.size(), we.words.size(), 100 * common / peer.words.size(), peer.words.size());
  // The share is taken of our words: it falls when we write words that pandoc does not have. What
  // pandoc has beyond ours is printed but not tested.
  EXPECT_GE(common / we.words.size(), 0.97);
  // pandoc reads the untidy markup with its own tag-soup rules, not the HTML5 tree construction:
  // list and table shapes are printed beside each other, not required to agree.
  std::printf("list items: ours %zu, pandoc %zu; tables: ours %zu, pandoc %zu\n", we.list_items, peer.list_items,
              we.tables.size(), peer.tables.size());
}

TEST(HtmlCorpus, AustraliaFlatBlocksAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the mediawiki package or pandoc is not available";
  std::string page = corpus() + "/australia-untidy.html";
  Peer peer = pandoc(page, "html");
  std::string bytes = read_file(page);
  // The reader is called directly here, without the probe, and with a resolver that supplies no
  // pictures, as only the text matters.
  vellith::EmptyImageResolver none;
  auto doc = vellith::html_convert("australia-untidy.html", vellith::decode_html_bytes(bytes).text(), none);
  Ours we = flat_body(doc);
  EXPECT_EQ(we.headings, peer.headings);
  double common = static_cast<double>(ptest::common_words_in_order(we.words, peer.words));
  std::printf("flat blocks: %.2f%% of our %zu body words in pandoc's, in order; %.2f%% of pandoc's %zu\n",
              100 * common / we.words.size(), we.words.size(), 100 * common / peer.words.size(), peer.words.size());
  EXPECT_GE(common / we.words.size(), 0.97);
  std::printf("flat list items: ours %zu, pandoc %zu; tables: ours %zu, pandoc %zu\n", we.list_items, peer.list_items,
              we.tables.size(), peer.tables.size());
}

TEST(HtmlCorpus, QuickStartBooksAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the calibre package or pandoc is not available";
  for (const char* name : {"eng.epub", "deu.epub"}) {
    std::string book = corpus() + "/" + name;
    Peer peer = pandoc(book, "epub");
    if (peer.words.empty()) {
      // pandoc 2.17 cannot open deu.epub ("No entry on path: OEBPS/../text/titlepage.xhtml").
      std::printf("%s: pandoc reads no words; compared by the shape of eng.epub only\n", name);
      Ours we = ours(book, {});
      // Without a peer, the test only asks that the book gives a fair amount of text.
      EXPECT_GT(we.words.size(), 1000u) << name;
      continue;
    }
    Ours we = ours(book, {});
    double common = static_cast<double>(ptest::common_words_in_order(we.words, peer.words));
    std::printf("%s: %.2f%% of pandoc's %zu words in order; %.2f%% of our %zu words in pandoc's\n", name,
                100 * common / peer.words.size(), peer.words.size(), 100 * common / we.words.size(), we.words.size());
    // Here the share is taken of pandoc's words, the other way round from the article, so it falls
    // when we lose text from the book.
    EXPECT_GE(common / peer.words.size(), 0.98) << name;
    // Chapters in spine order: the headings come in pandoc's order.
    std::vector<std::string> ours_h, peer_h;
    // Only the heading texts are compared for books; the levels may differ.
    for (const auto& [l, h] : we.headings) ours_h.push_back(h);
    for (const auto& [l, h] : peer.headings) peer_h.push_back(h);
    EXPECT_EQ(ours_h, peer_h) << name;
  }
}

TEST(HtmlCorpus, QuickStartBookFlatBlocksAgainstPandoc) {
  if (!ready()) GTEST_SKIP() << "the calibre package or pandoc is not available";
  std::string book = corpus() + "/eng.epub";
  Peer peer = pandoc(book, "epub");
  if (peer.words.empty()) GTEST_SKIP() << "pandoc reads no words of eng.epub";
  static const vellith::Converter converter;
  vellith::ConvertOptions o = vellith::default_convert_options();
  // The book goes through the converter in memory with the default options, and the flat nodes of
  // the result are read, not its JSON.
  auto r =
      vellith::convert_file(converter, vellith::file_bytes("eng.epub", read_file(book), vellith::InputFormat::epub), o);
  ASSERT_TRUE(r);
  Ours we = flat_body(r->document);
  double common = static_cast<double>(ptest::common_words_in_order(we.words, peer.words));
  std::printf("eng.epub flat blocks: %.2f%% of pandoc's %zu words in order; %.2f%% of our %zu words in pandoc's\n",
              100 * common / peer.words.size(), peer.words.size(), 100 * common / we.words.size(), we.words.size());
  // The same limit as for the JSON of this book, so neither form of the output may lose more than
  // the other is allowed to.
  EXPECT_GE(common / peer.words.size(), 0.98);
  std::vector<std::string> ours_h, peer_h;
  for (const auto& [l, h] : we.headings) ours_h.push_back(h);
  for (const auto& [l, h] : peer.headings) peer_h.push_back(h);
  EXPECT_EQ(ours_h, peer_h);
}

TEST(HtmlCorpus, MhtmlOfTheFirstChapter) {
  // This test needs the fetched files but not pandoc, so it does not call ready().
  if (corpus().empty()) GTEST_SKIP() << "the calibre package is not available";
  Ours we = ours(corpus() + "/eng-chapter.mhtml", {"--format", "mhtml", "--opt", "image_sources=local"});
  EXPECT_EQ(we.pictures, 2u);
  // Both pictures must carry image data, which shows that their references were matched to parts
  // of the archive.
  EXPECT_EQ(we.pictures_with_image, 2u);
}

TEST(HtmlProbe, WebBrowserOptionIsRefusedWithTheBuildOption) {
  std::string page = tmp_path("web-browser.html");
  { std::ofstream(page) << "<html><body><p>x</p></body></html>"; }
  // Error output is joined to normal output, so the message is caught on whichever of the two the
  // probe writes it.
  std::string err = shell_output("'" + probe() + "' convert '" + page + "' --opt web_browser=on 2>&1");
  std::remove(page.c_str());
  EXPECT_NE(err.find("this build has no web-browser support; rebuild with -DVELLITH_WEB_BROWSER=ON"), std::string::npos)
      << err;
}
