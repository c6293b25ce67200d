// The page render thread and its image slots: pages whose image may never be needed get a slot;
// the image is rendered ahead on the thread "vellith-pdf-render" or on demand when the page step
// takes it, and a release cancels a request the thread has not started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "vellith-pdf/render/render.h"

namespace vellith::pdf::render {

// Failure texts of the slot protocol.
inline constexpr const char* kThreadEnded = "page render thread ended early";
inline constexpr const char* kResolvedTwice = "page bitmap resolved twice";
std::string no_page_renderer_text(uint32_t page_number);

enum class RenderErrorKind { Renderer, Other };
struct RenderError {
  RenderErrorKind kind;
  std::string text;
};
using RenderReply = std::expected<PageImage, RenderError>;

// One reply, at most; the receiver sees a disconnected channel when the sender is dropped unused.
struct ReplyChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<RenderReply> reply;
  bool sender_gone = false;
};

struct RenderRequest {
  std::shared_ptr<ReplyChannel> reply;
  std::shared_ptr<std::atomic<bool>> cancel;
  double image_scale_hint = 0;
  uint32_t page_index = 0;
  int32_t render_w = 0, render_h = 0;
  uint32_t final_w = 0, final_h = 0;
};

// Unbounded multi-producer request queue; disconnected once the receiver ends or every sender is gone.
struct RequestQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<RenderRequest> items;
  size_t senders = 0;
  bool receiver_gone = false;
  bool stop = false;      // the link is gone: end after the page in hand
  bool finished = false;  // the thread has let go of its document and renderer
};
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestQueue> q);
  RequestSender(const RequestSender& o);
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender();
  bool send(RenderRequest r);  // false when the render thread has ended

 private:
  std::shared_ptr<RequestQueue> q_;
};

struct RenderHistory {
  std::mutex mu;
  std::deque<uint8_t> outcomes;  // at most 8, oldest first
};
void record_image_outcome(RenderHistory& h, uint8_t outcome, bool upgrade);
// Adaptive render-ahead: fewer than 3 outcomes, or at least half of them needed.
bool adaptive_render_ahead(RenderHistory& h);

// Held by the link: when its last copy goes, the thread is told to end and is waited for, so the
// thread never outlives the conversion (a detached thread still freeing its document while the
// process exits would crash it). Requests still queued then fail with kThreadEnded.
struct RenderThreadStop {
  std::shared_ptr<RequestQueue> queue;
  explicit RenderThreadStop(std::shared_ptr<RequestQueue> q) : queue(std::move(q)) {}
  RenderThreadStop(const RenderThreadStop&) = delete;
  RenderThreadStop& operator=(const RenderThreadStop&) = delete;
  ~RenderThreadStop();
};

struct RenderThreadLink {
  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<RenderHistory> history;
  uint8_t mode = 1;  // 0 eager, 1 adaptive, 2 on demand
  std::shared_ptr<RenderThreadStop> stop;
};

struct PageImageSlot {
  std::mutex mu;
  std::shared_ptr<RequestSender> sender;
  std::shared_ptr<ReplyChannel> reply;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<RenderHistory> history;
  double image_scale_hint = 0;
  uint32_t page_index = 0;
  int32_t render_w = 0, render_h = 0;
  uint32_t final_w = 0, final_h = 0;
  bool taken = false;
  uint8_t outcome = 2;  // 2 pending, 1 needed, 0 not needed
};

// Starts the detached thread with its own renderer for the document; none when it cannot start.
std::optional<RenderThreadLink> start_page_render_thread(SharedRenderDocument doc, uint8_t mode);
// The body of the thread (exposed for tests that drive it on a thread of their own).
void run_page_render_thread(SharedRenderDocument doc, std::shared_ptr<RequestQueue> requests);

// A new slot for a deferred page, requested at once as the link's mode says.
std::shared_ptr<PageImageSlot> defer_page_image(const RenderThreadLink& link, uint32_t page_index,
                                                double image_scale_hint, int32_t render_w, int32_t render_h,
                                                uint32_t final_w, uint32_t final_h);
// Called with the slot's lock held.
std::expected<void, RenderError> request_page_render(PageImageSlot& slot);
// The page step's two operations on a slot.
RenderReply take_page_image(PageImageSlot& slot);
void release_page_image(PageImageSlot& slot);

}  // namespace vellith::pdf::render
