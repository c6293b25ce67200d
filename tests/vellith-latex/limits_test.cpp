// The reader's limits: the macro expansion budget and its warning, included files, figures, and
// hostile sources that must end quickly with a document.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "latex_test_util.h"
#include "vellith/converter.h"

using ltest::body_outline;
using ltest::capture_stderr;
using ltest::convert;
using ltest::outline;

namespace {

// Sets a variable for one scope, or removes it when value is null, and puts the earlier state back
// at the end. The tests change process-wide limits through it, so no limit leaks into the next
// test.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // Copied into a string, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was not set, which differs from being set to an empty string and
  // decides between unsetenv and setenv.
  std::optional<std::string> old_;
};

// Runs f on a thread with a 256 MiB stack, as the exporter's serializer thread has.
void on_big_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256u << 20);
  pthread_t t;
  // The thread owns this copy and deletes it after the call.
  auto* fn = new std::function<void()>(f);
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* g = static_cast<std::function<void()>*>(p);
                  (*g)();
                  delete g;
                  return nullptr;
                },
                fn),
            0);
  // Waiting here keeps whatever f captured by reference alive while it runs.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Adds up Text items only, formulas included, while code and table cells are not counted. The tree
// must be present, so callers check it first.
std::size_t text_bytes(const vellith::VellithDocument& doc) {
  std::size_t n = 0;
  for (const auto& node : doc.tree->nodes)
    if (const auto* t = std::get_if<vellith::item::Text>(&node.item)) n += t->text.size();
  return n;
}

// Compared in full, so it fixes the wording. The count of 2 is the value the test sets; the
// 2000000 characters are the default, which the test leaves alone.
const char* kWarning2 =
    "warning: LaTeX macro expansion limit reached (max_macro_expansions=2, max_macro_expansion_chars=2000000); the "
    "remaining macros are kept unexpanded\n";

TEST(LatexLimits, WarningLineAtTheCountLimit) {
  EnvGuard g("VELLITH_LATEX_MAX_MACRO_EXPANSIONS", "2");
  std::string out;
  // The first two uses become M and spend the budget, so the third and the one in the formula keep
  // their source form.
  std::string err = capture_stderr([&] { out = body_outline("\\newcommand{\\m}{M}\\m\\ \\m\\ \\m\\ $\\m$"); });
  EXPECT_EQ(err, kWarning2);
  // Every later macro stays in its source form, in text and in formulas.
  EXPECT_EQ(out, "text \"\"\n  group group/inline\n    text \"M M \\m \"\n    formula \"\\m\"\n");
}

TEST(LatexLimits, CountAndCharacterLimits) {
  {
    // Zero is a real limit that allows no expansion, not a way to switch the limit off.
    EnvGuard g("VELLITH_LATEX_MAX_MACRO_EXPANSIONS", "0");
    std::string out;
    capture_stderr([&] { out = body_outline("\\newcommand{\\m}{M}\\m"); });
    EXPECT_EQ(out, "text \"\\m\"\n");
  }
  {
    // A value that is not a number leaves expansion working as usual, without a warning.
    EnvGuard g("VELLITH_LATEX_MAX_MACRO_EXPANSIONS", "many");
    std::string out;
    std::string err = capture_stderr([&] { out = body_outline("\\newcommand{\\m}{M}\\m"); });
    EXPECT_EQ(out, "text \"M\"\n");
    EXPECT_EQ(err, "");
  }
  {
    // Each use adds three characters. The first brings the total to 3, the second would bring it
    // to 6 and so stays as written.
    EnvGuard g("VELLITH_LATEX_MAX_MACRO_EXPANSION_CHARS", "5");
    std::string out;
    std::string err = capture_stderr([&] { out = body_outline("\\newcommand{\\m}{abc}\\m\\ \\m"); });
    EXPECT_EQ(out, "text \"abc \\m\"\n");
    EXPECT_NE(err.find("max_macro_expansion_chars=5"), std::string::npos);
  }
}

TEST(LatexLimits, MutualFormulaMacrosStop) {
  std::string out;
  // Each macro expands to the other, so a plain substitution loop would never end. The reader has
  // to stop and leave a macro name in the formula.
  std::string err = capture_stderr([&] { out = body_outline("\\newcommand{\\a}{\\b}\\newcommand{\\b}{\\a}$\\a$"); });
  EXPECT_EQ(out, "text \"\"\n  group group/inline\n    formula \"\\a\"\n");
}

TEST(LatexLimits, AliasSubstitutionDrawsOnTheBudget) {
  // \a is an alias (its body is a begin marker) of a megabyte, used 250,000 times.
  std::string src = "\\def\\a{\\begin{x" + std::string(1 << 20, 'y') + "}}";
  for (int k = 0; k < 250000; ++k) src += "\\a ";
  std::string err;
  vellith::VellithDocument doc;
  err = capture_stderr([&] { doc = convert(src); });
  EXPECT_NE(err.find("warning: LaTeX macro expansion limit reached"), std::string::npos);
  ASSERT_TRUE(doc.tree);
  // Leaves room for a few copies of the alias but not for thousands.
  EXPECT_LT(text_bytes(doc), 16u << 20);
}

TEST(LatexLimits, TenLevelsOfTenfoldMacros) {
  std::string src;
  for (int level = 1; level <= 10; ++level) {
    // Level 1 defines \mb as ten \ma, and level 10 defines \mk as ten \mj. One \mk would expand to
    // 10^10 x's.
    src += "\\newcommand{\\m" + std::string(1, char('a' + level)) + "}{";
    for (int k = 0; k < 10; ++k) src += "\\m" + std::string(1, char('a' + level - 1)) + " ";
    src += "}";
  }
  // The innermost macro goes in front, and \mk is used both in text and in a formula so that both
  // ways of expanding meet the budget.
  src = "\\newcommand{\\ma}{x}" + src + "\\mk $\\mk$";
  vellith::VellithDocument doc;
  capture_stderr([&] { doc = convert(src); });
  ASSERT_TRUE(doc.tree);
  EXPECT_LT(text_bytes(doc), 64u << 20);
}

TEST(LatexLimits, HundredThousandNestedBraces) {
  // The documents are created and destroyed inside this call, so freeing them runs on the big
  // stack too.
  on_big_stack([] {
    std::string src = std::string(100000, '{') + "x" + std::string(100000, '}');
    auto doc = convert(src);
    EXPECT_EQ(outline(doc), "text \"x\"\n");
    // The list is never ended and the braces around it close inside it. Only the presence of a
    // tree is checked, not its shape.
    auto env = convert(std::string(2000, '{') + "\\begin{itemize}\\item a" + std::string(2000, '}'));
    EXPECT_TRUE(env.tree);
  });
}

TEST(LatexIncludes, InputReadsFromTheSourceFolder) {
  ltest::TempDir dir;
  dir.write("src/chapter1.tex", "Chapter text \\input{chapter1}.");
  dir.write("src/other.txt", "Other");
  // This file exists, so its text missing from the outline shows that the folder boundary held and
  // not that the file was absent.
  dir.write("x.tex", "Outside");
  // The main file can be empty because convert() gets its text directly; its path only tells the
  // reader which folder to use.
  auto main = dir.write("src/main.tex", "");
  // A file that inputs itself is read once; a file outside the folder is skipped.
  auto doc = convert("\\input{chapter1} \\input{other.txt} \\input{../x} \\input{missing}", main);
  // chapter1 is found without its .tex extension, while other.txt is named in full. The full stop
  // after the skipped self-inclusion becomes a text item of its own.
  EXPECT_EQ(outline(doc), "text \"Chapter text\"\ntext \".\"\ntext \"Other\"\n");
  // Without a path nothing is read.
  EXPECT_EQ(body_outline("a\\input{chapter1}"), "text \"a\"\n");
}

TEST(LatexIncludes, ListItemsInAnIncludedFile) {
  ltest::TempDir dir;
  dir.write("items.tex", "\\item a \\item b");
  auto main = dir.write("main.tex", "");
  // The items must join the list opened in the including text, although they come from another
  // file.
  auto doc = convert("\\begin{itemize}\\input{items}\\end{itemize}", main);
  EXPECT_EQ(outline(doc), "group list/list\n  list_item- \"a\"\n  list_item- \"b\"\n");
}

TEST(LatexIncludes, TenfoldFanOutEndsQuickly) {
  ltest::TempDir dir;
  // Every file includes the next level ten times; without a budget this reads 10^9 files.
  for (int level = 0; level < 9; ++level) {
    std::string body = "L" + std::to_string(level) + " ";
    for (int k = 0; k < 10; ++k) body += "\\input{f" + std::to_string(level + 1) + "} ";
    dir.write("f" + std::to_string(level) + ".tex", body);
  }
  dir.write("f9.tex", "leaf");
  auto main = dir.write("main.tex", "");
  auto doc = convert("\\input{f0}", main);
  ASSERT_TRUE(doc.tree);
  std::size_t leaves = 0;
  // Counts text items that contain "leaf", not its occurrences, so several leaves in one item add
  // one.
  for (const auto& n : doc.tree->nodes)
    if (const auto* t = std::get_if<vellith::item::Text>(&n.item)) leaves += t->text.find("leaf") != std::string::npos;
  // Some leaf must be reached, so the budget may cut the fan-out short but not stop it before the
  // deepest level.
  EXPECT_GT(leaves, 0u);
  EXPECT_LE(leaves, 1000u);
}

// A PNG header (signature and IHDR) declaring the given size; enough for the size sniffer.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1A\n";
  // The explicit length is needed because the literal starts with zero bytes, where a plain C
  // string would end.
  s += std::string("\0\0\0\x0D", 4) + "IHDR";
  // Width and then height, most significant byte first, so 3 is written as 00 00 00 03.
  for (std::uint32_t v : {w, h}) {
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
  }
  // These five bytes complete the 13 that the chunk length 0x0D announces, and zeros fill the
  // checksum's place. There is no pixel data, so the picture can be measured but not decoded.
  s += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  s += std::string("\0\0\0\0", 4) + "IEND" + std::string(4, '\0');
  return s;
}

// Uses a converter with no stages installed, so the images come from the reader's own loading. A
// failed conversion is recorded, and an empty document lets the caller go on.
vellith::VellithDocument convert_with_converter(const std::filesystem::path& file) {
  vellith::Converter converter;
  auto r = vellith::convert_file(converter, vellith::file_at(file, vellith::InputFormat::latex), {});
  EXPECT_TRUE(r.has_value());
  return r ? std::move(r->document) : vellith::VellithDocument{};
}

TEST(LatexFigures, ImagesFromTheSourceFolder) {
  ltest::TempDir dir;
  dir.write("a.png", png_header(3, 2));
  dir.write("huge.png", png_header(100000, 100000));
  auto main = dir.write(
      "main.tex",
      "\\includegraphics{a.png}\\includegraphics{huge.png}\\includegraphics{../a.png}\\includegraphics{no.png}");
  auto doc = convert_with_converter(main);
  // Each of the four references keeps its caption and picture item. Only a.png gets an image; the
  // oversized, the outside and the missing file leave the item without one.
  EXPECT_EQ(
      outline(doc),
      "caption \"Image: a.png\"\npicture image=3x2 captions=1\ncaption \"Image: huge.png\"\npicture "
      "captions=1\ncaption \"Image: ../a.png\"\npicture captions=1\ncaption \"Image: no.png\"\npicture captions=1\n");
  // From bytes without a path no image is read.
  auto bytes = convert("\\includegraphics{a.png}");
  EXPECT_EQ(outline(bytes), "caption \"Image: a.png\"\npicture captions=1\n");
}

void check_prefetch_loads_each_path_once(const std::filesystem::path& main, bool files_present) {
  std::mutex m;
  std::map<std::string, int> calls;
  // The loader may run on several threads at once, so the mutex guards both this flag and the call
  // counts.
  bool all_on_this_thread = true;
  const std::thread::id caller = std::this_thread::get_id();
  vellith::LatexImageLoader loader = [&](const std::filesystem::path&,
                                         std::string_view p) -> std::optional<vellith::PictureImage> {
    std::lock_guard lock(m);
    ++calls[std::string(p)];
    if (std::this_thread::get_id() != caller) all_on_this_thread = false;
    // A failed load has to be remembered as well, otherwise the second use of "bad" would call the
    // loader again.
    if (p == "bad") return std::nullopt;
    vellith::PictureImage img;
    img.mimetype = "image/png";
    img.width = 7;
    img.height = 5;
    return img;
  };
  auto doc = convert(
      "\\includegraphics{a}\\begin{figure}\\includegraphics{a}\\end{figure}\\emph{\\includegraphics{a}}"
      "\\includegraphics{bad}\\includegraphics{bad}\\includegraphics{}",
      main, loader);
  // "a" is used three times, in the body, in a figure and inside \emph, and "bad" twice, yet each
  // reaches the loader once. The empty path must not reach it at all.
  EXPECT_EQ(calls["a"], 1);
  EXPECT_EQ(calls["bad"], 1);
  EXPECT_EQ(calls.count(""), 0u);
  std::size_t with_image = 0, without = 0;
  for (const auto& n : doc.tree->nodes)
    if (const auto* p = std::get_if<vellith::item::Picture>(&n.item)) (p->image ? with_image : without)++;
  // The picture inside \emph is its argument's text, not a picture item.
  EXPECT_EQ(with_image, 2u);
  // The two uses of "bad" account for both, so the empty path adds no picture item.
  EXPECT_EQ(without, 2u);
  // With files present the work may be shared between threads, but that is not required, so
  // nothing is asserted about threads then.
  if (!files_present) {
    EXPECT_TRUE(all_on_this_thread);
  }
}

// Without files beside the source the loads run one after another on the reading thread; with
// two or more they are shared between threads. Either way each path is loaded once and its picture lands at its uses.
TEST(LatexFigures, PrefetchLoadsEachPathOnce) {
  for (const bool files_present : {false, true}) {
    SCOPED_TRACE(files_present ? "files beside the source" : "no files beside the source");
    ltest::TempDir dir;
    auto main = dir.write("main.tex", "");
    // The names must equal the paths used in the source. The contents do not matter, as the test's
    // loader never opens the files.
    if (files_present) {
      dir.write("a", "a");
      dir.write("bad", "b");
    }
    check_prefetch_loads_each_path_once(main, files_present);
  }
}

}  // namespace
