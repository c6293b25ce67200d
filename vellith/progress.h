// Progress of a conversion: events to the caller's callbacks, each page reported once, and the
// "OCR unavailable" note carried back from the PDF pipeline. Also a ready-made stderr printer.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellith {

enum class ConversionStatus : uint8_t { success = 0, partial_success = 1, failure = 2 };
std::string_view conversion_status_word(ConversionStatus status);

namespace progress {
struct DocumentStarted {};
struct PageCompleted {
  bool converted = false;
  uint64_t page = 0, done = 0, total = 0;
};
struct EnrichmentProgress {
  uint8_t step = 0;
  uint64_t done = 0, total = 0;
  std::string stage;
};
struct DocumentCompleted {
  ConversionStatus status = ConversionStatus::success;
};
}  // namespace progress

using ProgressEvent = std::variant<progress::DocumentStarted, progress::PageCompleted, progress::EnrichmentProgress,
                                   progress::DocumentCompleted>;
// "document_started", "page_completed", "enrichment_progress", "document_completed".
std::string_view progress_event_word(const ProgressEvent& event);

struct ProgressUpdate {
  std::string_view name;
  const ProgressEvent& event;
  uint64_t document_index = 1;
};

// May be called from any thread of a conversion, also concurrently.
using ProgressCallback = std::shared_ptr<const std::function<void(const ProgressUpdate&)>>;
ProgressCallback make_progress_callback(std::function<void(const ProgressUpdate&)> f);

// Tri-state: unset (nullopt), set but empty (""), or a text.
using OcrNotice = std::optional<std::string>;

struct ProgressReporter {
  std::vector<ProgressCallback> callbacks;
  std::string name;
  uint64_t document_index = 1;
  std::mutex page_lock;
  std::set<uint64_t> pages;
  std::mutex notice_lock;
  OcrNotice ocr_notice;
};

struct ConvertOptions;

std::shared_ptr<ProgressReporter> new_progress_reporter(const ConvertOptions& options, uint64_t document_index,
                                                        std::string_view name, const ProgressCallback& extra_callback);
// Calls every callback; an exception escaping one is reported on stderr and ignored.
void progress_reporter(ProgressReporter& reporter, const ProgressEvent& event);
void report_page(ProgressReporter& reporter, uint64_t page, uint64_t total, bool converted);
void report_pages_completed(ProgressReporter& reporter, uint64_t first, uint64_t count);
void merge_ocr_notice(ProgressReporter& reporter, const OcrNotice& note);
void reset_ocr_notice(ProgressReporter& reporter);
OcrNotice take_ocr_notice(ProgressReporter& reporter);

// Draws a bar and status lines on standard error; one printer can follow a batch.
struct ProgressPrinter {
  std::optional<uint64_t> document_total;
  bool announce = false, redraw = false, colour = false;

  struct Line {
    uint64_t document_index = 0;
    std::string label;
    uint64_t done = 0, total = 0;
    std::chrono::steady_clock::time_point last_draw;
    bool drawn = false;
  };
  std::mutex lock;
  std::optional<Line> line;
  // Where the printer writes; standard error unless a test redirects it.
  std::function<void(std::string_view)> write;
};

void print_progress(ProgressPrinter& printer, const ProgressUpdate& update);

}  // namespace vellith
