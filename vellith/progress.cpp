/*
 * Carries progress events from a conversion to its callbacks and draws them on a terminal or as
 * plain lines. A reporter is built once per document from the options; page reports pass through
 * its page set, so a repeated page goes no further, and then on to each callback in turn. The
 * printer is just one more such callback, and keeps a single current line that page, enrichment
 * and completion events update or finish. Reporter and printer guard their shared state with their
 * own mutexes, since events may come from several threads.
 */
#include "vellith/progress.h"

#include <cstdio>

#include <fmt/format.h>

#include "vellith/options.h"

namespace vellith {

std::string_view conversion_status_word(ConversionStatus s) {
  switch (s) {
    case ConversionStatus::success: return "success";
    case ConversionStatus::partial_success: return "partial_success";
    case ConversionStatus::failure: return "failure";
  }
  return "failure";
}

std::string_view progress_event_word(const ProgressEvent& e) {
  // The case numbers are positions in the ProgressEvent variant, so a reordered or extended
  // variant needs this switch changed with it.
  switch (e.index()) {
    case 0: return "document_started";
    case 1: return "page_completed";
    case 2: return "enrichment_progress";
    default: return "document_completed";
  }
}

ProgressCallback make_progress_callback(std::function<void(const ProgressUpdate&)> f) {
  return std::make_shared<const std::function<void(const ProgressUpdate&)>>(std::move(f));
}

std::shared_ptr<ProgressReporter> new_progress_reporter(const ConvertOptions& options, uint64_t document_index,
                                                        std::string_view name, const ProgressCallback& extra) {
  auto r = std::make_shared<ProgressReporter>();
  r->callbacks = options.progress_callbacks;
  if (options.progress_printer) {
    // The lambda holds its own shared_ptr, which keeps the printer alive as long as the reporter's
    // callback list.
    std::shared_ptr<ProgressPrinter> printer = options.progress_printer;
    r->callbacks.push_back(make_progress_callback([printer](const ProgressUpdate& u) { print_progress(*printer, u); }));
  }
  if (extra) r->callbacks.push_back(extra);
  r->name = std::string(name);
  r->document_index = document_index;
  return r;
}

void progress_reporter(ProgressReporter& r, const ProgressEvent& event) {
  if (r.callbacks.empty()) return;
  // The update only borrows the name and the event; a callback that keeps them after it returns
  // must copy both.
  ProgressUpdate u{r.name, event, r.document_index};
  for (const auto& cb : r.callbacks) {
    if (!cb || !*cb) continue;
    try {
      (*cb)(u);
    } catch (...) {
      std::fputs(fmt::format("vellith: warning: a progress callback panicked on {} of {}; ignored\n",
                             progress_event_word(event), r.name)
                     .c_str(),
                 stderr);
    }
  }
}

void report_page(ProgressReporter& r, uint64_t page, uint64_t total, bool converted) {
  if (page == 0 || r.callbacks.empty()) return;
  uint64_t done;
  {
    // The lock covers the insert and the count, so each new page gets its own `done` value. It is
    // released before the callbacks run, so they do not block other pages, but two threads may
    // deliver 4 before 3.
    std::lock_guard g(r.page_lock);
    if (!r.pages.insert(page).second) return;
    done = r.pages.size();
  }
  progress_reporter(r, progress::PageCompleted{converted, page, done, total});
}

void report_pages_completed(ProgressReporter& r, uint64_t first, uint64_t count) {
  if (r.callbacks.empty()) return;
  // A range whose end would wrap past UINT64_MAX is dropped whole; the loop bound below relies on
  // that.
  if (first > UINT64_MAX - count) return;
  for (uint64_t p = first; p < first + count; ++p) report_page(r, p, count, false);
}

void merge_ocr_notice(ProgressReporter& r, const OcrNotice& note) {
  if (!note) return;
  std::lock_guard g(r.notice_lock);
  // The first non-empty note stays; an empty one is kept only until a text arrives.
  if (!r.ocr_notice || r.ocr_notice->empty()) r.ocr_notice = note;
}

void reset_ocr_notice(ProgressReporter& r) {
  std::lock_guard g(r.notice_lock);
  r.ocr_notice.reset();
}

OcrNotice take_ocr_notice(ProgressReporter& r) {
  std::lock_guard g(r.notice_lock);
  OcrNotice n = std::move(r.ocr_notice);
  // A moved-from optional still counts as set, so it needs the reset to become unset again.
  r.ocr_notice.reset();
  return n;
}

namespace {
constexpr auto kRedrawGap = std::chrono::milliseconds(50);

void out(ProgressPrinter& p, std::string_view s) {
  if (p.write)
    p.write(s);
  else
    std::fwrite(s.data(), 1, s.size(), stderr);  // failed writes are ignored
}

std::string bar(const ProgressPrinter& p, const ProgressPrinter::Line& l) {
  std::string prefix = (p.document_total && *p.document_total > 1) ? fmt::format("[{}] ", l.document_index) : "";
  // The bar has 20 cells: 7 of 30 fills 140 / 30 = 4. A total of 0 shows a full bar instead of
  // dividing by zero, and the min keeps `done` above `total` from overfilling it.
  uint64_t k = l.total == 0 ? 20 : std::min(l.done, l.total) * 20 / l.total;
  std::string filled, empty;
  for (uint64_t i = 0; i < k; ++i) filled += "\xE2\x96\x88";
  for (uint64_t i = k; i < 20; ++i) empty += "\xE2\x96\x91";
  std::string on = p.colour ? "\x1B[38;5;208m" : "", off = p.colour ? "\x1B[0m" : "";
  return fmt::format("  {}{} {}/{} [{}{}{}{}]", prefix, l.label, l.done, l.total, on, filled, off, empty);
}

void draw(ProgressPrinter& p, bool force) {
  auto& l = *p.line;
  auto now = std::chrono::steady_clock::now();
  // Redraws closer than 50 ms are skipped, but the first draw and the one that reaches the total
  // get through.
  if (!force && l.drawn && l.done < l.total && now - l.last_draw < kRedrawGap) return;
  out(p, "\r\x1B[2K" + bar(p, l));
  l.drawn = true;
  l.last_draw = now;
}

void finish_line(ProgressPrinter& p) {
  if (!p.line) return;
  auto& l = *p.line;
  if (p.redraw) {
    out(p, "\r\x1B[2K" + bar(p, l) + "\n");
  } else {
    std::string prefix = (p.document_total && *p.document_total > 1) ? fmt::format("[{}] ", l.document_index) : "";
    out(p, fmt::format("  {}{} {}/{}\n", prefix, l.label, l.done, l.total));
  }
  p.line.reset();
}

void update_line(ProgressPrinter& p, uint64_t index, std::string_view label, uint64_t done, uint64_t total) {
  if (p.line && p.line->document_index == index && p.line->label == label) {
    p.line->done = done;
    p.line->total = total;
  } else {
    // A new document or label first closes the old line with its last counts. Without redraw mode
    // this is how counts get printed at all.
    finish_line(p);
    ProgressPrinter::Line l;
    l.document_index = index;
    l.label = std::string(label);
    l.done = done;
    l.total = total;
    l.last_draw = std::chrono::steady_clock::now() - kRedrawGap;
    p.line = std::move(l);
  }
  if (p.redraw) draw(p, false);
}

void print_message(ProgressPrinter& p, std::string_view msg) {
  bool cleared = false;
  if (p.line && p.line->drawn) {
    // The bar is erased before the message and drawn again below it, or the two would share one
    // terminal line.
    out(p, "\r\x1B[2K");
    cleared = true;
  }
  out(p, std::string(msg) + "\n");
  if (cleared) draw(p, true);
}
}  // namespace

void print_progress(ProgressPrinter& p, const ProgressUpdate& u) {
  std::lock_guard g(p.lock);
  if (std::holds_alternative<progress::DocumentStarted>(u.event)) {
    if (p.announce) {
      std::string idx = p.document_total ? fmt::format("{}/{}", u.document_index, *p.document_total)
                                         : fmt::format("{}", u.document_index);
      print_message(p, fmt::format("[{}] Converting {}", idx, u.name));
    }
  } else if (auto* pc = std::get_if<progress::PageCompleted>(&u.event)) {
    update_line(p, u.document_index, "pages", pc->done, pc->total);
  } else if (auto* ep = std::get_if<progress::EnrichmentProgress>(&u.event)) {
    update_line(p, u.document_index, ep->stage, ep->done, ep->total);
  } else if (auto* dc = std::get_if<progress::DocumentCompleted>(&u.event)) {
    // In a batch the current line may belong to another document, which must keep its line.
    if (p.line && p.line->document_index == u.document_index) finish_line(p);
    if (p.announce) print_message(p, fmt::format("Finished {}: {}", u.name, conversion_status_word(dc->status)));
  }
}

}  // namespace vellith
