// Jupyter notebooks through the Markdown reader, and JSON lines as one code block: the Markdown
// text a notebook becomes, recognition, failures, outputs, and nbclient's test notebooks against
// pandoc's reading of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/json_doc/json_doc.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// JSON that does not parse is recorded as a non-fatal failure and gives an empty string. Every
// expected text in the table below has at least a newline, so the caller's comparison fails as
// well and the optional is not dereferenced while empty.
std::string markdown_of(const std::string& json, bool outputs = false) {
  auto v = base::json::parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v ? notebook_to_markdown(*v, outputs) : std::string();
}

// The bytes go to the converter from memory under the given name. The format is an argument of its
// own, which lets one name and one text be read both as ipynb and as json_vellith.
ConvertOutcome convert(const std::string& name, const std::string& bytes, InputFormat format,
                       ConvertOptions options = default_convert_options()) {
  return convert_file(Converter{}, file_bytes(name, bytes, format), options);
}

// One unbroken base64 string, so it can be spliced into a JSON string value as it is. The picture
// check further down expects an image of width 1 from it.
const char* kImagePng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the JSON parser then rejects at the call site.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns what the command writes to standard output. popen hands cmd to the shell, so quotes and
// redirections in it take effect, and a command that cannot be started gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Words: runs of letters and digits (ASCII case folded), so that markup on either side is left out.
std::vector<std::string> words(const std::string& text) {
  // For example, "**Foo**-bar 2" gives foo, bar, 2: the stars, the hyphen and the space all end a
  // word and are dropped.
  std::vector<std::string> out;
  std::string w;
  // unsigned char matters twice: std::isalnum is undefined for negative values, and with a signed
  // char the test against 0x80 could not be true.
  for (unsigned char c : text) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters. Counting them as letters keeps an
    // accented word in one piece instead of splitting it at each such byte.
    if (std::isalnum(c) || c >= 0x80) {
      w += static_cast<char>(std::tolower(c));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      // A moved-from string is valid but its content is unspecified, so it is emptied before the
      // next word is collected.
      w.clear();
    }
  }
  // A word that runs up to the end of the text has no separator after it to push it.
  if (!w.empty()) out.push_back(w);
  return out;
}

// Reads the notebook named by the first argument and writes the reduced one to the second. The
// script uses double quotes throughout because it is passed to the shell inside single quotes.
// Tracebacks are emptied rather than removed, so the key is still there for pandoc.
const char* kKeepScript =
    "import json, sys\n"
    "nb = json.load(open(sys.argv[1]))\n"
    "keep = {\"image/png\", \"image/jpeg\", \"image/gif\", \"image/webp\", \"image/bmp\", \"text/plain\"}\n"
    "for c in nb.get(\"cells\", []):\n"
    "  for o in c.get(\"outputs\", []):\n"
    "    if \"traceback\" in o: o[\"traceback\"] = []\n"
    "    if \"data\" in o: o[\"data\"] = {k: v for k, v in o[\"data\"].items() if k in keep}\n"
    "json.dump(nb, open(sys.argv[2], \"w\"))\n";

}  // namespace

// Each row gives the complete Markdown text, down to the final newline, so a missing or extra
// blank line between blocks fails as clearly as a wrong word.
TEST(NotebookMarkdown, Cases) {
  struct Case {
    const char* what;
    std::string json;
    // Passed on as the second argument of notebook_to_markdown; without it a code cell contributes
    // its source alone.
    bool outputs;
    std::string want;
  };
  // The rows share some rules: one blank line stands between blocks, and the result ends in one
  // newline even when there are no cells. Sources "x" and "print(1)\n" both get a single newline
  // before the closing fence. Parts of a source list that are not strings are passed over, so
  // [1,"kept",null] reads as "kept". A code cell with empty source writes no fence, yet its
  // outputs still appear.
  const Case cases[] = {
      {"no cells but a title", R"({"metadata":{"title":"  My notes "}})", false, "# My notes\n"},
      {"nothing at all", R"({})", false, "\n"},
      {"a first Markdown cell starting with # keeps its own title",
       R"({"metadata":{"title":"T"},"cells":[{"cell_type":"markdown","source":"  # Own"}]})", false, "  # Own\n"},
      {"a first Markdown cell without # gets the title",
       R"({"metadata":{"title":"T"},"cells":[{"cell_type":"markdown","source":["Text ","more\n"]}]})", false,
       "# T\n\nText more\n"},
      {"code without kernel metadata is python",
       R"({"cells":[{"cell_type":"code","source":"print(1)\n","outputs":[]}]})", false, "```python\nprint(1)\n```\n"},
      {"the kernel's language, trimmed",
       R"({"metadata":{"kernelspec":{"language":" julia "}},"cells":[{"cell_type":"code","source":"x"}]})", false,
       "```julia\nx\n```\n"},
      {"language_info when kernelspec has none",
       R"({"metadata":{"kernelspec":{"language":3},"language_info":{"name":"R"}},"cells":[{"cell_type":"code","source":"x"}]})",
       false, "```R\nx\n```\n"},
      {"three backticks in code give a fence of four", R"({"cells":[{"cell_type":"code","source":"s = '```'"}]})",
       false, "````python\ns = '```'\n````\n"},
      {"raw cells are fenced without a language", R"({"cells":[{"cell_type":"raw","source":"raw text"}]})", false,
       "```\nraw text\n```\n"},
      {"blank and unknown cells are skipped",
       R"({"cells":[{"cell_type":"markdown","source":"  \n"},{"cell_type":"heading","source":"H"},7,
         {"source":"x"},{"cell_type":"markdown","source":[1,"kept",null]}]})",
       false, "kept\n"},
      {"outputs are left out by default",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"stream","text":"out"}]}]})", false,
       "```python\n1\n```\n"},
      {"stream output",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"stream","text":["a\n","b\n"]}]}]})",
       true, "```python\n1\n```\n\n```\na\nb\n```\n"},
      {"error with a name only",
       R"({"cells":[{"cell_type":"code","source":"","outputs":[{"output_type":"error","ename":"KeyError","evalue":" ","traceback":["x"]}]}]})",
       true, "```\nKeyError\n```\n"},
      {"error with both",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"error","ename":"E","evalue":"bad"}]}]})",
       true, "```python\n1\n```\n\n```\nE: bad\n```\n"},
      {"an image wins over plain text",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"display_data","data":{"text/plain":"<Figure>","image/png":"iVBO\nRw=="}}]}]})",
       true, "```python\n1\n```\n\n![output](data:image/png;base64,iVBORw==)\n"},
      {"a blank image falls back to plain text",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"execute_result","data":{"image/png":" \n","text/plain":["4","2"]}}]}]})",
       true, "```python\n1\n```\n\n```\n42\n```\n"},
      {"other output types are skipped",
       R"({"cells":[{"cell_type":"code","source":"1","outputs":[{"output_type":"update_display_data","data":{"text/plain":"x"}},{"text":"y"}]}]})",
       true, "```python\n1\n```\n"},
  };
  for (const Case& c : cases) {
    // The trace names the row for the parse check inside markdown_of too, where the case is not in
    // sight.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(markdown_of(c.json, c.outputs), c.want);
  }
}

TEST(NotebookMarkdown, Recognition) {
  EXPECT_TRUE(is_notebook(R"({"nbformat":4,"cells":[]})"));
  // Neither a doubled byte order mark nor the white space after it hides the opening brace.
  EXPECT_TRUE(is_notebook("\xEF\xBB\xBF\xEF\xBB\xBF \n{\"nbformat\":4,\"cells\":[]}"));
  // The test is textual: the two keys inside a string value still count.
  EXPECT_TRUE(is_notebook(R"({"keys":["nbformat", "cells"]})"));
  // Both keys are present here, but the outermost value is an array. The next two rows have the
  // object and lack one key each.
  EXPECT_FALSE(is_notebook(R"([{"nbformat":4,"cells":[]}])"));
  EXPECT_FALSE(is_notebook(R"({"nbformat":4})"));
  EXPECT_FALSE(is_notebook(R"({"cells":[]})"));
}

TEST(Notebook, Failures) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Messages are compared in full. In the cut-off row the text is 11 characters long and the
  // bracket is the last of them, hence column 11.
  const Case cases[] = {
      {"[1, 2]", "parse error: ipynb: the notebook is not a JSON object"},
      {"\"text\"", "parse error: ipynb: the notebook is not a JSON object"},
      {"{\"cells\": [", "parse error: ipynb: EOF while parsing a list at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto r = convert("n.ipynb", c.bytes, InputFormat::ipynb);
    ASSERT_FALSE(r.has_value()) << c.bytes;
    EXPECT_EQ(display(r.error()), c.message);
  }
  // Nesting 100,000 deep ends with the JSON reader's limit, not a crash.
  std::string deep = "{\"cells\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = convert("deep.ipynb", deep, InputFormat::ipynb);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("recursion limit exceeded"), std::string::npos) << display(r.error());
}

TEST(Notebook, CellsBecomeTheMarkdownReadersItems) {
  // The raw string needs its own delimiter J because the code cell contains a parenthesis followed
  // by a quote, in print(x)", which would end a plain raw string.
  std::string nb = R"J({"nbformat":4,"metadata":{"title":"Study","kernelspec":{"language":"python"}},"cells":[
      {"cell_type":"markdown","source":["Some *text* here.\n"]},
      {"cell_type":"code","source":["x = 1\n","print(x)"],"outputs":[
        {"output_type":"stream","text":"1\n"},
        {"output_type":"display_data","data":{"image/png":")J" +
                   std::string(kImagePng) + R"J("}}]}]})J";
  // The two formats must give the same items: under json_vellith the content is what tells a
  // notebook from a stored document.
  for (InputFormat format : {InputFormat::ipynb, InputFormat::json_vellith}) {
    auto r = convert("study.ipynb", nb, format);
    ASSERT_TRUE(r.has_value()) << display(r.error());
    const auto& nodes = r->document.nodes;
    // The title as a heading, the Markdown cell, then the code. The title is added because the
    // first cell does not start with #; the cell's two outputs add nothing while the switch is
    // off.
    ASSERT_EQ(nodes.size(), 3u);
    auto* h = nodes[0].get<node::Heading>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->text, "Study");
    auto* code = nodes[2].get<node::CodeBlock>();
    ASSERT_NE(code, nullptr);
    // The source has no newline after its last line; the fence adds one and it stays in the code
    // text.
    EXPECT_EQ(code->text, "x = 1\nprint(x)\n");
    EXPECT_EQ(code->language, "python");
  }
  // With the outputs on, the stream is a code block and the image a picture (data URIs are
  // resolved even at the default image_sources level).
  ConvertOptions o = default_convert_options();
  o.reader_switches.notebook = true;
  auto r = convert("study.ipynb", nb, InputFormat::ipynb, o);
  ASSERT_TRUE(r.has_value()) << display(r.error());
  const auto& nodes = r->document.nodes;
  std::size_t codes = 0;
  bool stream = false, picture = false;
  for (const auto& n : nodes) {
    if (auto* c = n.get<node::CodeBlock>()) {
      ++codes;
      // The missing language is what sets the stream output apart from the code cell, which is
      // marked python.
      stream = stream || (c->text == "1\n" && !c->language);
    }
    if (auto* p = n.get<node::Picture>()) picture = p->image.has_value() && p->image->width == 1;
  }
  // One block from the cell's source and one from its stream output.
  EXPECT_EQ(codes, 2u);
  EXPECT_TRUE(stream);
  EXPECT_TRUE(picture);
  // A stored-document file that is not a notebook is read as a stored document (here an empty one).
  auto plain = convert("doc.json", R"({"schema_name":"VellithDocument"})", InputFormat::json_vellith);
  ASSERT_TRUE(plain.has_value()) << display(plain.error());
  EXPECT_TRUE(plain->document.nodes.empty());
}

TEST(Notebook, PicturesOfMarkdownCellsAreNeverReadFromDisk) {
  std::string nb =
      R"J({"nbformat":4,"cells":[{"cell_type":"markdown","source":"![a](file:///etc/passwd) ![b](../../x.png) ![c](/etc/hostname)"}]
})J";
  ConvertOptions o = default_convert_options();
  o.reader_switches.notebook = true;
  // At level 3 a stored document may load files from its own folder, as the stored JSON tests
  // show. Setting it here means a missing image cannot be put down to the default level.
  o.image_sources = 3;
  auto r = convert("n.ipynb", nb, InputFormat::ipynb, o);
  ASSERT_TRUE(r.has_value()) << display(r.error());
  for (const auto& n : r->document.nodes) {
    if (auto* p = n.get<node::Picture>()) {
      EXPECT_FALSE(p->image.has_value());
    }
  }
}

// nbclient's test notebooks: our texts hold pandoc's words in order (outputs included on both sides).
TEST(Notebook, NbclientNotebooksAgreeWithPandoc) {
  std::filesystem::path dir = "/usr/lib/python3/dist-packages/nbclient/tests/files";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "python3-nbclient is missing";
  ConvertOptions o = default_convert_options();
  o.reader_switches.notebook = true;
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path tmp = std::filesystem::path(base ? base : "/tmp") / "notebook-pandoc";
  std::filesystem::create_directories(tmp);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The folder may hold other files; the count below covers notebooks alone.
    if (entry.path().extension() != ".ipynb") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    auto r = convert_file(Converter{}, file_at(entry.path(), InputFormat::ipynb), o);
    ASSERT_TRUE(r.has_value()) << display(r.error());
    std::string ours = render_markdown_blocks_default(r->document);
    // pandoc is given what the reader is meant to keep: tracebacks are not written, and of an
    // output's data only the image types and plain text are read (not widget views, HTML, ...).
    std::filesystem::path kept = tmp / "kept.ipynb";
    // The script and both paths stand in single quotes, so none of them may contain a single quote
    // itself.
    std::string keep =
        "python3 -c '" + std::string(kKeepScript) + "' '" + entry.path().string() + "' '" + kept.string() + "'";
    // kept.ipynb is written anew for each notebook. Stopping when the script fails keeps pandoc
    // from reading the copy left by the previous one.
    ASSERT_EQ(std::system(keep.c_str()), 0) << keep;
    // Plain output leaves out most markup, and wrapping is off so that no line breaks are added to
    // long paragraphs.
    std::string theirs = run("pandoc -f ipynb -t plain --wrap=none '" + kept.string() + "' 2>/dev/null");
    auto a = words(ours), b = words(theirs);
    std::size_t common = ptest::common_words_in_order(a, b);
    // At least 95 percent in integer arithmetic: of 200 words 190 pass (19000 against 19000) and
    // 189 do not. The share is taken of pandoc's words, so additional words on our side do not
    // lower it.
    EXPECT_GE(common * 100, b.size() * 95) << common << " of pandoc's " << b.size() << " words\nours:\n"
                                           << ours << "\npandoc:\n"
                                           << theirs;
    // Every code cell is a code block in the notebook's language.
    auto nb = base::json::parse(slurp(entry.path()));
    ASSERT_TRUE(nb.has_value());
    std::size_t code_cells = 0, code_blocks = 0;
    // Cells with blank source are not counted, since the reader writes no block for them.
    if (const auto* cells = nb->find("cells"))
      for (const auto& c : cells->as_array())
        if (const auto* t = c.find("cell_type");
            t && t->if_string() && *t->if_string() == "code" && base::has_non_space(cell_source(c)))
          ++code_cells;
    // Outputs are switched on and arrive as code blocks too, but without a language, so the
    // language check leaves the cells' own code. This relies on each of these notebooks being a
    // Python one.
    for (const auto& n : r->document.nodes)
      if (auto* c = n.get<node::CodeBlock>(); c && c->language == "python") ++code_blocks;
    EXPECT_EQ(code_blocks, code_cells);
  }
  // Without this, a folder holding no notebooks would pass with nothing compared.
  EXPECT_GT(files, 10u);
  std::filesystem::remove_all(tmp);
}

TEST(JsonLines, OneCodeBlock) {
  struct Case {
    std::string text;
    // No value means that the document must have no nodes at all.
    std::optional<std::string> code;
  };
  // One final line feed is taken off and nothing more: a carriage return before it stays, and of
  // two line feeds one is left. Text that is not JSON is still accepted, while input of white
  // space alone gives no block.
  const Case cases[] = {
      {"", std::nullopt},
      {" \n\r\n\t\n", std::nullopt},
      {"{\"a\":1}\r\n", "{\"a\":1}\r"},
      {"{\"a\":1}\n{\"b\":2}\n\n", "{\"a\":1}\n{\"b\":2}\n"},
      {"plain prose, not JSON <at all> & more_words", "plain prose, not JSON <at all> & more_words"},
  };
  for (const Case& c : cases) {
    auto r = convert("rows.jsonl", c.text, InputFormat::jsonl);
    ASSERT_TRUE(r.has_value()) << display(r.error());
    const auto& nodes = r->document.nodes;
    if (!c.code) {
      EXPECT_TRUE(nodes.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(nodes.size(), 1u) << c.text;
    auto* code = nodes[0].get<node::CodeBlock>();
    ASSERT_NE(code, nullptr);
    // Unescaping first lets the table state the text as it was in the input, with its underscore,
    // ampersand and angle brackets.
    EXPECT_EQ(unescape_markdown_text(code->text), *c.code);
    EXPECT_EQ(code->language, "json");
  }
  // A declared encoding decides; one that cannot decode the bytes fails.
  ConvertSource s = from_bytes("rows.jsonl", InputFormat::jsonl, std::string("{\"k\":\"\xE9\"}"));
  s.encoding = "latin1";
  auto latin = jsonl_convert(s);
  ASSERT_TRUE(latin.has_value());
  // The byte E9 is U+00E9 in Latin-1, which UTF-8 writes as the two bytes C3 A9.
  EXPECT_EQ(latin->nodes.at(0).get<node::CodeBlock>()->text, "{\"k\":\"\xC3\xA9\"}");
  s.encoding = "no-such-encoding";
  EXPECT_FALSE(jsonl_convert(s).has_value());
}
