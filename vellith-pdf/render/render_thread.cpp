/*
 * Feeds one render thread from a locked queue and returns each picture over a channel of its own.
 * defer_page_image fills a slot and may queue its request at once; take_page_image queues one if
 * there is none, then waits. release_page_image raises a cancel flag, which the thread reads on
 * reaching the request: it then closes the channel without a reply, and a later take asks again.
 * The thread's loop takes no slot lock, so a take may wait while holding one.
 */
#include "vellith-pdf/render/render_thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <thread>

#include "vellith-pdf/render/page_record.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

std::string no_page_renderer_text(uint32_t page_number) {
  return fmt::format(
      "page {}: no page renderer — the file's object model could not be read, the vellith-parse renderer plug-in is "
      "not "
      "installed (default folder .vellith-parse/lib) and no other renderer is available in this build",
      page_number);
}

RequestSender::RequestSender(std::shared_ptr<RequestQueue> q) : q_(std::move(q)) {
  std::lock_guard lk(q_->mu);
  ++q_->senders;
}
// A copy counts itself because its destructor takes one off; otherwise the count would reach 0
// with senders left.
RequestSender::RequestSender(const RequestSender& o) : q_(o.q_) {
  std::lock_guard lk(q_->mu);
  ++q_->senders;
}
RequestSender::~RequestSender() {
  std::lock_guard lk(q_->mu);
  // The last sender wakes the thread, which ends once the queue is empty.
  if (--q_->senders == 0) q_->cv.notify_all();
}
bool RequestSender::send(RenderRequest r) {
  std::lock_guard lk(q_->mu);
  // Read under the lock the thread holds when it sets the flag, so no request enters a queue that
  // is no longer served.
  if (q_->receiver_gone) return false;
  q_->items.push_back(std::move(r));
  q_->cv.notify_one();
  return true;
}

void record_image_outcome(RenderHistory& h, uint8_t outcome, bool upgrade) {
  std::lock_guard lk(h.mu);
  // A page counted as not needed was taken after all: the newest 0 becomes 1, so 0 1 0 turns into
  // 0 1 1. With no 0 left in the window nothing changes.
  if (upgrade) {
    for (auto it = h.outcomes.rbegin(); it != h.outcomes.rend(); ++it)
      if (*it == 0) {
        *it = 1;
        break;
      }
    return;
  }
  if (h.outcomes.size() >= 8) h.outcomes.pop_front();
  h.outcomes.push_back(outcome);
}

bool adaptive_render_ahead(RenderHistory& h) {
  std::lock_guard lk(h.mu);
  size_t n = h.outcomes.size(), k = 0;
  for (uint8_t o : h.outcomes) k += o == 1;
  // With 5 outcomes, 3 needed give 6 >= 5 and rendering ahead; 2 give 4 and none.
  return n < 3 || 2 * k >= n;
}

namespace {

void send_reply(const std::shared_ptr<ReplyChannel>& ch, RenderReply r) {
  std::lock_guard lk(ch->mu);
  ch->reply = std::move(r);
  ch->cv.notify_all();
}
// Ends the channel without a reply. take_page_image asks again on this, whereas an error reply is
// final.
void drop_sender(const std::shared_ptr<ReplyChannel>& ch) {
  std::lock_guard lk(ch->mu);
  ch->sender_gone = true;
  ch->cv.notify_all();
}

}  // namespace

void run_page_render_thread(SharedRenderDocument doc, std::shared_ptr<RequestQueue> requests) {
  // Without a document every request answers the no-renderer text.
  PageRenderer renderer = doc ? new_page_renderer(doc, 0.0) : PageRenderer{};
  while (true) {
    RenderRequest req;
    {
      std::unique_lock lk(requests->mu);
      requests->cv.wait(lk, [&] { return !requests->items.empty() || requests->senders == 0 || requests->stop; });
      // With the senders gone, queued requests are still served; stop leaves them for the clean-up
      // after the loop.
      if (requests->items.empty() || requests->stop) {
        requests->receiver_gone = true;
        break;
      }
      req = std::move(requests->items.front());
      requests->items.pop_front();
    }
    // Checked once, before drawing: a release after this point does not stop the page.
    if (req.cancel && req.cancel->load()) {
      record_stage_time(stage::kRenderSkipped, 0);
      drop_sender(req.reply);  // the waiting side asks again
      continue;
    }
    // Made exactly as an immediate page image: the fast path first, then the own renderer.
    std::optional<PageImage> img;
    // Sides of 0 or less are not drawn and get the error reply.
    if (doc && req.render_w > 0 && req.render_h > 0) {
      auto w = static_cast<uint32_t>(req.render_w), h = static_cast<uint32_t>(req.render_h);
      img = timed_scan_raster(*doc, req.page_index, w, h);
      if (!img) img = timed_rasterize_page(renderer, req.page_index, w, h, req.image_scale_hint);
    }
    if (img)
      send_reply(req.reply, timed_resize(*img, req.final_w, req.final_h));
    else
      send_reply(req.reply,
                 std::unexpected(RenderError{RenderErrorKind::Other, no_page_renderer_text(req.page_index + 1)}));
  }
  {
    // Waiters on queued requests wake here, ask again, and fail in send because receiver_gone is
    // set.
    std::lock_guard lk(requests->mu);
    for (auto& r : requests->items) drop_sender(r.reply);
    requests->items.clear();
  }
  // Both are let go before returning, because the thread started below sets finished right
  // afterwards.
  renderer = PageRenderer{};
  doc.reset();
}

RenderThreadStop::~RenderThreadStop() {
  std::unique_lock lk(queue->mu);
  queue->stop = true;
  queue->cv.notify_all();
  queue->cv.wait(lk, [&] { return queue->finished; });
}

std::optional<RenderThreadLink> start_page_render_thread(SharedRenderDocument doc, uint8_t mode) {
  auto q = std::make_shared<RequestQueue>();
  RenderThreadLink link;
  link.sender = std::make_shared<RequestSender>(q);
  link.history = std::make_shared<RenderHistory>();
  link.mode = mode;
  try {
    // doc must not be null, as the thread reads through it.
    std::thread t([d = std::move(doc), q]() mutable {
      pthread_setname_np(pthread_self(), "vellith-pdf-render");
      // The page loop keeps using its document; this thread reads a copy of its own.
      auto own = reopen_render_document(*d);
      d.reset();
      // When the copy cannot be opened the thread still runs and answers requests with the error
      // text.
      run_page_render_thread(own ? std::move(*own) : nullptr, q);
      std::lock_guard lk(q->mu);
      q->finished = true;
      q->cv.notify_all();
    });
    t.detach();
    // Made only once the thread exists: its destructor waits for finished, which nothing would set
    // if the start had thrown.
    link.stop = std::make_shared<RenderThreadStop>(q);
  } catch (...) {
    return std::nullopt;
  }
  return link;
}

std::expected<void, RenderError> request_page_render(PageImageSlot& slot) {
  // Each request gets a new channel and flag. The slot keeps them only after a successful send, so
  // a set reply means a request was queued.
  auto reply = std::make_shared<ReplyChannel>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  RenderRequest r{reply,         cancel,        slot.image_scale_hint, slot.page_index,
                  slot.render_w, slot.render_h, slot.final_w,          slot.final_h};
  if (!slot.sender || !slot.sender->send(std::move(r)))
    return std::unexpected(RenderError{RenderErrorKind::Renderer, kThreadEnded});
  slot.reply = reply;
  slot.cancel = cancel;
  return {};
}

std::shared_ptr<PageImageSlot> defer_page_image(const RenderThreadLink& link, uint32_t page_index,
                                                double image_scale_hint, int32_t render_w, int32_t render_h,
                                                uint32_t final_w, uint32_t final_h) {
  bool ahead = link.mode == 0 || (link.mode == 1 && adaptive_render_ahead(*link.history));
  auto slot = std::make_shared<PageImageSlot>();
  slot->sender = link.sender;
  slot->history = link.history;
  slot->image_scale_hint = image_scale_hint;
  slot->page_index = page_index;
  slot->render_w = render_w, slot->render_h = render_h;
  slot->final_w = final_w, slot->final_h = final_h;
  if (ahead) {
    std::lock_guard lk(slot->mu);
    (void)request_page_render(*slot);  // a failure recurs when the image is taken
  }
  return slot;
}

RenderReply take_page_image(PageImageSlot& slot) {
  std::lock_guard lk(slot.mu);
  if (slot.taken) return std::unexpected(RenderError{RenderErrorKind::Other, kResolvedTwice});
  if (slot.outcome != 1) {
    // A page released earlier turns a 0 into 1; a pending one adds a new entry.
    record_image_outcome(*slot.history, 1, slot.outcome == 0);
    slot.outcome = 1;
  }
  while (true) {
    if (!slot.reply) {
      if (auto r = request_page_render(slot); !r) return std::unexpected(r.error());
    }
    // Withdraws an earlier release. If the thread has already skipped the request, sender_gone
    // ends the wait and the loop asks again.
    slot.cancel->store(false);
    std::unique_lock rl(slot.reply->mu);
    slot.reply->cv.wait(rl, [&] { return slot.reply->reply.has_value() || slot.reply->sender_gone; });
    if (slot.reply->reply) {
      RenderReply out = std::move(*slot.reply->reply);
      // Unlocked before the reset, which may destroy the channel and its mutex.
      rl.unlock();
      slot.taken = true;
      slot.reply.reset();
      slot.cancel.reset();
      return out;
    }
    rl.unlock();
    slot.reply.reset();  // skipped: ask again
    slot.cancel.reset();
  }
}

void release_page_image(PageImageSlot& slot) {
  std::lock_guard lk(slot.mu);
  // Only a pending outcome is recorded, so releasing twice or after a take adds nothing.
  if (slot.outcome == 2) {
    slot.outcome = 0;
    record_image_outcome(*slot.history, 0, false);
  }
  if (slot.reply && slot.cancel) slot.cancel->store(true);
}

}  // namespace vellith::pdf::render
