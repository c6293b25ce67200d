// The conversion options that concern the exporters: the converter copies them into the
// document a reader built, and the Markdown export then follows them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../vellith-packages/corpus.h"
#include "vellith-core/markdown.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// The built-in readers alone, as a program that links no stage has them.
const Converter kReadersOnly;

// A reader (registered for ".pages") whose document has its own export settings and two pages.
ConvertOptions with_reader(ConvertOptions o, std::function<void(VellithDocument&)> own_settings) {
  // Wraps `o` so that a file named "*.pages" goes to a reader made here. The reader looks only at
  // the source's name, so tests can pass any bytes, and the two paragraphs around a page break
  // give the Markdown tests something to show a placeholder in.
  RegisteredBackend b;
  b.extensions = {"pages"};
  b.convert = std::make_shared<const std::function<ReaderOutcome(const ConvertSource&)>>(
      [own_settings](const ConvertSource& s) -> ReaderOutcome {
        VellithDocument d = new_document(s.name);
        d.metadata.title = "Two pages";
        push_node(d, node::Paragraph{"first page"});
        push_node(d, node::PageBreak{});
        push_node(d, node::Paragraph{"second page"});
        // Runs last, so a test can overwrite anything the lines above or new_document put into the
        // document, but still before the converter applies its options.
        own_settings(d);
        return d;
      });
  // A new list is made instead of pushing into the one `o` may already point to, because copies of
  // ConvertOptions share that list through the pointer.
  o.registered_backends = std::make_shared<std::vector<RegisteredBackend>>();
  o.registered_backends->push_back(std::move(b));
  return o;
}

// The five export settings of a document in comparable form. The placeholder stays optional
// because "not set" and "set to an empty string" are different results in the cases below.
struct Fields {
  bool tidy, compact, alt_text;
  std::uint8_t front_matter;
  std::optional<std::string> placeholder;
};

Fields fields_of(const VellithDocument& d) {
  // The values are matched to Fields by position. Three neighbouring members are bool, so a
  // swapped order would compile and compare the wrong settings.
  return {d.markdown_tidy, d.markdown_compact_tables, d.markdown_alt_text, d.markdown_front_matter_mode,
          d.page_break_placeholder};
}

// A scratch folder of this test process, removed at the end of the test.
struct Scratch {
  // The folder name holds only the process id, so two Scratch objects alive at once in one process
  // would share a folder and the first destroyed would empty it for the other. Keep one per test.
  std::filesystem::path path;
  Scratch() {
    const char* tmp = std::getenv("ZELTO_TEST_TMP");
    path = (tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path()) /
           ("export-options-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left, so a test cannot read old
    // output as its own.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the path is handed to a probe process. Opening it also truncates an existing
    // file.
    std::ofstream(path / name, std::ios::binary) << bytes;
    return path / name;
  }
  // Reads in binary mode so that line ends are compared exactly. A file that cannot be opened
  // gives an empty string, not an error.
  std::string read(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace

TEST(ExportOptions, AreOffByDefaultAndLeaveANewDocumentAsItIs) {
  ConvertOptions o = default_convert_options();
  EXPECT_FALSE(o.markdown_tidy);
  EXPECT_FALSE(o.markdown_compact_tables);
  EXPECT_FALSE(o.markdown_alt_text);
  EXPECT_EQ(o.markdown_front_matter_mode, 0);
  EXPECT_FALSE(o.page_break_placeholder);

  // No reader is registered here, so the text goes through a built-in one and the settings checked
  // below come from the new document and the converter alone.
  auto r = convert_entry(kReadersOnly, o, from_bytes("n.txt", InputFormat::text, std::string_view("hello\n")));
  ASSERT_TRUE(r) << display(r.error());
  Fields f = fields_of(r->document);
  EXPECT_FALSE(f.tidy);
  EXPECT_FALSE(f.compact);
  EXPECT_FALSE(f.alt_text);
  EXPECT_EQ(f.front_matter, 0);
  EXPECT_FALSE(f.placeholder);
}

TEST(ExportOptions, AreCopiedIntoTheDocumentAReaderBuilt) {
  // What the reader set itself, what the options ask for, and what the document holds after.
  struct Case {
    const char* what;
    // Applied while the document is being built, whereas `options` changes the request before the
    // conversion starts. The converter therefore sees the reader's values first and decides which
    // survive.
    std::function<void(VellithDocument&)> reader;
    std::function<void(ConvertOptions&)> options;
    Fields want;
  };
  auto nothing = [](VellithDocument&) {};
  // Gives the five settings values other than their defaults, so a setting the converter resets
  // shows up as a difference.
  auto reader_sets_all = [](VellithDocument& d) {
    d.markdown_tidy = true;
    d.markdown_compact_tables = true;
    d.markdown_alt_text = true;
    d.markdown_front_matter_mode = 2;
    d.page_break_placeholder = "<!-- reader -->";
  };
  const std::vector<Case> cases = {
      {"all on",
       nothing,
       [](ConvertOptions& o) {
         o.markdown_tidy = true;
         o.markdown_compact_tables = true;
         o.markdown_alt_text = true;
         o.markdown_front_matter_mode = 2;
         o.page_break_placeholder = "---page---";
       },
       {true, true, true, 2, "---page---"}},
      {"another mode byte is copied as it is",
       nothing,
       [](ConvertOptions& o) { o.markdown_front_matter_mode = 1; },
       {false, false, false, 1, std::nullopt}},
      // Tidy is always the options'; the other four only replace the reader's when on or set.
      {"options off keep the reader's own settings except tidy",
       reader_sets_all,
       [](ConvertOptions&) {},
       {false, true, true, 2, "<!-- reader -->"}},
      {"a set placeholder replaces the reader's",
       reader_sets_all,
       [](ConvertOptions& o) { o.page_break_placeholder = ""; },
       {false, true, true, 2, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's options are applied on top of the registered reader. They touch only the Markdown
    // and placeholder settings, so the registration stays in place.
    ConvertOptions o = with_reader(default_convert_options(), c.reader);
    c.options(o);
    // The name's extension selects the registered reader even though the format passed is text.
    auto r = convert_entry(kReadersOnly, o, from_bytes("d.pages", InputFormat::text, std::string_view("x")));
    ASSERT_TRUE(r) << display(r.error());
    Fields got = fields_of(r->document);
    EXPECT_EQ(got.tidy, c.want.tidy);
    EXPECT_EQ(got.compact, c.want.compact);
    EXPECT_EQ(got.alt_text, c.want.alt_text);
    EXPECT_EQ(got.front_matter, c.want.front_matter);
    EXPECT_EQ(got.placeholder, c.want.placeholder);
  }
}

TEST(ExportOptions, ReachTheMarkdownOfTheConvertedDocument) {
  ConvertOptions o = with_reader(default_convert_options(), [](VellithDocument&) {});
  auto plain = convert_entry(kReadersOnly, o, from_bytes("d.pages", InputFormat::text, std::string_view("x")));
  ASSERT_TRUE(plain) << display(plain.error());
  // Tidy is passed as an argument, while the other settings travel inside the document. With no
  // placeholder set, the page break leaves no trace: the paragraphs are separated by a single
  // blank line.
  EXPECT_EQ(render_markdown_blocks(plain->document, plain->document.markdown_tidy, markdown_export_defaults()).text,
            "first page\n\nsecond page\n");

  // The same options object is reused, so the reader and its document are unchanged and the new
  // front matter and page break line can only come from these two settings.
  o.markdown_front_matter_mode = 2;
  o.page_break_placeholder = "<!-- page break -->";
  auto r = convert_entry(kReadersOnly, o, from_bytes("d.pages", InputFormat::text, std::string_view("x")));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(render_markdown_blocks(r->document, r->document.markdown_tidy, markdown_export_defaults()).text,
            "---\ntitle: Two pages\n---\n\nfirst page\n\n<!-- page break -->\n\nsecond page\n");
}

// The probe takes the same options with --opt and hands them to the conversion.
TEST(ExportOptions, ProbeTakesThemAsConversionOptions) {
  Scratch dir;
  auto html = dir.write("n.html",
                        "<html><body><p>Prices</p><table><tr><td>a</td><td>bbbbbb</td></tr>"
                        "<tr><td>c</td><td>d</td></tr></table></body></html>");
  auto md = (dir.path / "n.md").string();
  auto padded = ptest::run({ptest::probe_path(), "convert", html.string(), "--md", md});
  ASSERT_EQ(padded.status, 0) << padded.err;
  // In padded form the columns here are as wide as their longest cell plus two: "a" fills 3 and
  // "bbbbbb" fills 8, and the dashes add the two spaces around a cell, giving 5 and 10. The first
  // row becomes the header although the HTML has no header cells.
  EXPECT_EQ(dir.read(md), "Prices\n\n| a   | bbbbbb   |\n|-----|----------|\n| c   | d        |\n");

  // Writes to the same path as the padded run. The input has no page break, so the placeholder
  // only has to be accepted without a message; its value also contains spaces and must arrive as
  // one argument.
  auto compact = ptest::run({ptest::probe_path(), "convert", html.string(), "--opt", "markdown_compact_tables=on",
                             "--opt", "page_break_placeholder=<!-- page -->", "--md", md});
  ASSERT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(compact.err, "");
  EXPECT_EQ(dir.read(md), "Prices\n\n| a | bbbbbb |\n| - | - |\n| c | d |\n");

  // A value that is no mode falls back with one line; an unknown name is a usage error.
  auto bad = ptest::run({ptest::probe_path(), "convert", html.string(), "--opt", "markdown_front_matter_mode=x"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.err,
            "vellith: markdown_front_matter_mode \"x\" is not on|off or a number from 0 to 255; using the default\n");
  EXPECT_EQ(ptest::run({ptest::probe_path(), "convert", html.string(), "--opt", "markdown_tidiness=on"}).status, 2);
}

// The probe's outputs replace whatever the path held before, longer or shorter than the new
// bytes, and a path that cannot be written is reported as an error.
TEST(ExportOptions, ProbeOutputsReplaceWhatThePathHeld) {
  Scratch dir;
  auto html = dir.write("r.html", "<html><body><p>Replaced</p></body></html>");
  // Nothing exists at this path yet, so its bytes serve as the reference. The later comparisons
  // rely on the JSON being the same for the same input, whatever the output path.
  auto fresh = (dir.path / "fresh.json").string();
  auto first = ptest::run({ptest::probe_path(), "convert", html.string(), "--json", fresh});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string json = dir.read(fresh);
  // Keeps the "shorter" case honest: its two bytes must really be fewer than the new output.
  ASSERT_GT(json.size(), 10u);
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"longer", std::string(json.size() * 3 + 70'000, 'x')},
      {"shorter", "{}"},
      {"same length", std::string(json.size(), ' ')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old content back at the same path for each case. If the probe wrote without
    // truncating, the longer case would keep a tail of "x" after the new JSON.
    auto out = dir.write("out.json", c.before);
    auto r = ptest::run({ptest::probe_path(), "convert", html.string(), "--json", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read(out), json);
    auto md = dir.write("out.md", c.before);
    auto m = ptest::run({ptest::probe_path(), "convert", html.string(), "--md", md.string()});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(dir.read(md), "Replaced\n");
  }
  // A folder cannot be opened as an output file even by a privileged user, which makes it a
  // steadier failure than a file without write permission. The status is 1, apart from the 2 given
  // for a usage error.
  auto folder = dir.path / "a-folder";
  std::filesystem::create_directories(folder);
  auto r = ptest::run({ptest::probe_path(), "convert", html.string(), "--json", folder.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "i/o error: " + folder.string() + ": cannot write the document JSON\n");
}
