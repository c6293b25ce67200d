// Stage timing of the text layer on one file: open, the page walk with its clean-up, words and
// lines, and freeing the document. Usage: vellith_pdf_text_stages FILE [PASSWORD]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "vellith-pdf/objects/allocator.h"
#include "vellith-pdf/text_layer.h"

namespace pdf = vellith::pdf;
using Clock = std::chrono::steady_clock;

// Seconds as a double, from a monotonic clock, so a change of system time during a run cannot skew
// a stage.
static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main(int argc, char** argv) {
  vellith::pdf::tune_allocator_for_documents();  // as the programs do
  if (argc < 2) {
    std::fputs("usage: vellith_pdf_text_stages FILE [PASSWORD]\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  std::optional<std::string> password;
  // Without the argument this stays nullopt, which is distinct from an empty password given as "".
  if (argc > 2) password = argv[2];
  // The clock starts once the file is in memory, so disk reading counts towards no stage.
  auto t0 = Clock::now();
  auto doc = pdf::open_pdf_document(bytes, password);
  if (!doc) {
    std::fputs("cannot open\n", stderr);
    return 1;
  }
  double open_s = since(t0);
  double walk_s = 0, words_s = 0;
  size_t lines = 0, glyphs = 0;
  for (size_t i = 0; i < doc->pages.size(); ++i) {
    auto t1 = Clock::now();
    auto raw = pdf::page_text_runs(*doc, doc->pages[i]);
    walk_s += since(t1);
    auto t2 = Clock::now();
    auto wl = pdf::build_words_and_lines(raw.glyphs, raw.height, doc->word_gap);
    words_s += since(t2);
    // Counting, and freeing raw and wl at the end of each pass, fall outside both timers.
    lines += wl.lines.size();
    glyphs += raw.glyphs.size();
  }
  // Read before the reset below, after which doc holds nothing to ask.
  size_t pages = doc->pages.size();
  auto t3 = Clock::now();
  // Destroying the document here puts its cost inside the timer; left to scope exit, it would come
  // after the report.
  doc.reset();
  double free_s = since(t3);
  std::printf("pages %zu glyphs %zu lines %zu\nopen %.3f s\nwalk %.3f s\nwords %.3f s\nfree %.3f s\ntotal %.3f s\n",
              pages, glyphs, lines, open_s, walk_s, words_s, free_s, open_s + walk_s + words_s + free_s);
  return 0;
}
