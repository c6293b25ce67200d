/*
 * Checks how progress events reach their callbacks and how the printer turns them into terminal
 * text. Callbacks are attached to the conversion options, a reporter is made from those options
 * for one document, and the report functions send events through it to a Recorder that keeps what
 * arrived. These tests cover page counting, several threads, a throwing callback and the order of
 * calls. The printer test hands updates straight to print_progress, with no reporter between.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vellith/options.h"
#include "vellith/progress.h"

using namespace vellith;

namespace {
// The recording callback fills both lists under m, since pages may be reported from several
// threads. The callback holds a reference, so a Recorder must outlive the reporter that uses it.
struct Recorder {
  std::mutex m;
  std::vector<std::string> events;
  std::vector<progress::PageCompleted> pages;
};

ProgressCallback recording(Recorder& r) {
  return make_progress_callback([&r](const ProgressUpdate& u) {
    std::lock_guard g(r.m);
    r.events.emplace_back(progress_event_word(u.event));
    // The event is a variant: each one leaves its word in events, but only a completed page also
    // leaves its details in pages.
    if (auto* p = std::get_if<progress::PageCompleted>(&u.event)) r.pages.push_back(*p);
  });
}
}  // namespace

TEST(ProgressReporter, EachPageOnceAndTimeLimitCompletion) {
  Recorder rec;
  ConvertOptions o = add_progress_callback(default_convert_options(), recording(rec));
  auto r = new_progress_reporter(o, 1, "a.pdf", nullptr);
  // Of these five calls three count: the second report of page 1 is a repeat, and page 0 is
  // ignored because pages are numbered from 1.
  report_page(*r, 1, 5, true);
  report_page(*r, 1, 5, true);
  report_page(*r, 0, 5, true);
  report_page(*r, 3, 5, true);
  report_page(*r, 2, 5, true);
  // Covers five pages starting at page 1. Pages 1 to 3 are already counted, so only 4 and 5 are
  // sent, marked as not converted, and the done count goes on from 3 to 4 and 5.
  report_pages_completed(*r, 1, 5);
  ASSERT_EQ(rec.pages.size(), 5u);
  EXPECT_EQ(rec.pages[3].page, 4u);
  EXPECT_FALSE(rec.pages[3].converted);
  EXPECT_EQ(rec.pages[3].done, 4u);
  EXPECT_EQ(rec.pages[4].done, 5u);
  report_pages_completed(*r, UINT64_MAX, 2);  // overflows: nothing
  EXPECT_EQ(rec.pages.size(), 5u);
}

TEST(ProgressReporter, ConcurrentPagesCountOnce) {
  Recorder rec;
  ConvertOptions o = add_progress_callback(default_convert_options(), recording(rec));
  auto r = new_progress_reporter(o, 1, "a.pdf", nullptr);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      // Four threads report the same 50 pages, 200 calls in all. Exactly 50 events may come out,
      // so the check for a repeat and the marking of the page must be one step.
      for (uint64_t p = 1; p <= 50; ++p) report_page(*r, p, 50, true);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(rec.pages.size(), 50u);
}

TEST(ProgressReporter, PanickingCallbackIsReportedAndTheOthersRun) {
  Recorder rec;
  int calls = 0;
  auto bad = make_progress_callback([&](const ProgressUpdate& u) {
    ++calls;
    // Throws on the first event only. The count of 2 below then shows that a callback that threw
    // is still called for the next event.
    if (std::holds_alternative<progress::DocumentStarted>(u.event)) throw std::runtime_error("boom");
  });
  ConvertOptions o = add_progress_callback(add_progress_callback(default_convert_options(), bad), recording(rec));
  auto r = new_progress_reporter(o, 1, "x.docx", nullptr);
  testing::internal::CaptureStderr();
  progress_reporter(*r, progress::DocumentStarted{});
  progress_reporter(*r, progress::DocumentCompleted{ConversionStatus::success});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vellith: warning: a progress callback panicked on document_started of x.docx; ignored\n");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"document_started", "document_completed"}));
}

TEST(ProgressReporter, ExtraCallbackComesLastAndNoticeFirstTextWins) {
  std::vector<int> order;
  ConvertOptions o = add_progress_callback(default_convert_options(),
                                           make_progress_callback([&](const ProgressUpdate&) { order.push_back(1); }));
  // The callback given here belongs to this reporter alone and runs after those from the options.
  // The 3 is the document index, which the update must carry.
  auto r = new_progress_reporter(o, 3, "n", make_progress_callback([&](const ProgressUpdate& u) {
                                   EXPECT_EQ(u.document_index, 3u);
                                   order.push_back(2);
                                 }));
  progress_reporter(*r, progress::DocumentStarted{});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // An absent notice changes nothing, while an empty string counts as a notice without text. The
  // first real text replaces that empty one, later texts are ignored, and taking the notice clears
  // it.
  merge_ocr_notice(*r, std::nullopt);
  EXPECT_FALSE(r->ocr_notice);
  merge_ocr_notice(*r, std::string());
  EXPECT_EQ(r->ocr_notice, std::string());
  merge_ocr_notice(*r, std::string("first"));
  merge_ocr_notice(*r, std::string("second"));
  EXPECT_EQ(take_ocr_notice(*r), std::string("first"));
  EXPECT_FALSE(r->ocr_notice);
}

TEST(ProgressPrinter, BarsAndLines) {
  ProgressPrinter p;
  std::string out;
  p.write = [&](std::string_view s) { out += s; };
  p.redraw = true;
  // A total of zero must not lead to a division: the bar is drawn full, with 20 cells.
  progress::PageCompleted all{true, 1, 0, 0};
  print_progress(p, ProgressUpdate{"a", ProgressEvent(all), 1});
  std::string full;
  for (int i = 0; i < 20; ++i) full += "\xE2\x96\x88";
  // The carriage return and the erase sequence let each redraw replace the line before it.
  EXPECT_EQ(out, "\r\x1B[2K  pages 0/0 [" + full + "]");

  out.clear();
  ProgressPrinter q;
  q.write = [&](std::string_view s) { out += s; };
  q.redraw = true;
  q.colour = true;
  // With 20 pages and 20 cells, 7 finished pages fill 7 cells and leave 13 light ones. The colour
  // codes enclose the filled cells only.
  print_progress(q, ProgressUpdate{"a", ProgressEvent(progress::PageCompleted{true, 7, 7, 20}), 1});
  std::string seven, rest;
  for (int i = 0; i < 7; ++i) seven += "\xE2\x96\x88";
  for (int i = 0; i < 13; ++i) rest += "\xE2\x96\x91";
  EXPECT_EQ(out, "\r\x1B[2K  pages 7/20 [\x1B[38;5;208m" + seven + "\x1B[0m" + rest + "]");

  // Without redraw, a new stage finishes the previous line first; announce writes the status.
  out.clear();
  ProgressPrinter s;
  s.write = [&](std::string_view x) { out += x; };
  s.announce = true;
  s.document_total = 2;
  print_progress(s, ProgressUpdate{"a.pdf", ProgressEvent(progress::DocumentStarted{}), 1});
  // The stage line is left open so that its count can grow. The change to another stage, and later
  // the end of the document, supplies the missing line break.
  print_progress(s, ProgressUpdate{"a.pdf", ProgressEvent(progress::EnrichmentProgress{0, 1, 2, "picture OCR"}), 1});
  print_progress(s, ProgressUpdate{"a.pdf", ProgressEvent(progress::EnrichmentProgress{0, 1, 4, "code"}), 1});
  print_progress(s, ProgressUpdate{"a.pdf", ProgressEvent(progress::DocumentCompleted{ConversionStatus::failure}), 1});
  EXPECT_EQ(out, "[1/2] Converting a.pdf\n  [1] picture OCR 1/2\n  [1] code 1/4\nFinished a.pdf: failure\n");
}
