// The page render thread and its slots: render-ahead, on-demand takes, cancellation and history.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <thread>

#include "pdf_writer.h"
#include "vellith-pdf/render/render_thread.h"
#include "vellith-pdf/render/stage_timing.h"

using namespace vellith::pdf::render;

namespace {

// Builds a one-page PDF in memory whose red fill covers the square from 0 to 100 on both axes, so
// one sampled pixel shows whether the page was drawn.
SharedRenderDocument red_page_doc() {
  render_test::PdfWriter w;
  w.add_page("1 0 0 rg 0 0 100 100 re f");
  auto doc = open_render_document(w.build());
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

// Checks the size and samples red and green of the first pixel. The ASSERT returns from this
// helper alone: it keeps the lines below from reading a missing image, while the calling test
// carries on.
void expect_red(const RenderReply& r, uint32_t w, uint32_t h) {
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->width, w);
  EXPECT_EQ(r->height, h);
  EXPECT_EQ(r->rgb[0], 255);
  EXPECT_EQ(r->rgb[1], 0);
}

}  // namespace

TEST(RenderHistoryTest, AdaptiveDecisionAndRing) {
  struct Case {
    std::vector<uint8_t> outcomes;
    bool ahead;
  };
  // A 1 stands for an image that was taken, a 0 for one released unused. With no outcomes or just
  // two the answer is true; one taken of three turns it off, two of three or two of four keep it
  // on.
  for (const auto& c :
       {Case{{}, true}, Case{{0, 0}, true}, Case{{0, 0, 1}, false}, Case{{0, 1, 1}, true}, Case{{1, 0, 0, 1}, true}}) {
    RenderHistory h;
    for (uint8_t o : c.outcomes) record_image_outcome(h, o, false);
    EXPECT_EQ(adaptive_render_ahead(h), c.ahead);
  }
  RenderHistory h;
  // Nine outcomes go in, a 1 and then eight 0s. The ring holds eight, so the oldest falls out.
  for (int i = 0; i < 9; ++i) record_image_outcome(h, i == 0 ? 1 : 0, false);
  EXPECT_EQ(h.outcomes.size(), 8u);
  EXPECT_EQ(h.outcomes.front(), 0);  // the first (1) was dropped
  record_image_outcome(h, 0, true);  // upgrade: the newest 0 becomes 1, nothing is added
  EXPECT_EQ(h.outcomes.size(), 8u);
  EXPECT_EQ(h.outcomes.back(), 1);
}

TEST(RenderThreadTest, EagerSlotIsRenderedAheadAndTakenOnce) {
  // Mode 0 asks for the image as soon as the slot is made; mode 2, used in the next test, waits
  // until it is taken.
  auto link = start_page_render_thread(red_page_doc(), 0);
  ASSERT_TRUE(link.has_value());
  auto slot = defer_page_image(*link, 0, 0.0, 30, 30, 20, 20);
  {
    std::lock_guard lk(slot->mu);
    EXPECT_TRUE(slot->reply != nullptr);  // requested at creation
  }
  expect_red(take_page_image(*slot), 20, 20);
  // A second take answers with an error instead of rendering again, and it records no outcome, so
  // the history still holds one entry.
  auto again = take_page_image(*slot);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, kResolvedTwice);
  EXPECT_EQ(link->history->outcomes.size(), 1u);
}

TEST(RenderThreadTest, OnDemandReleasedThenTakenUpgradesTheHistory) {
  auto link = start_page_render_thread(red_page_doc(), 2);
  ASSERT_TRUE(link.has_value());
  auto slot = defer_page_image(*link, 0, 0.0, 30, 30, 20, 20);
  EXPECT_TRUE(slot->reply == nullptr);  // nothing asked yet
  // Releasing records a 0. The later take still gets its image and turns that 0 into a 1 in place,
  // so one image stays one entry.
  release_page_image(*slot);
  ASSERT_EQ(link->history->outcomes.size(), 1u);
  EXPECT_EQ(link->history->outcomes.back(), 0);
  expect_red(take_page_image(*slot), 20, 20);
  EXPECT_EQ(link->history->outcomes.size(), 1u);
  EXPECT_EQ(link->history->outcomes.back(), 1);
}

TEST(RenderThreadTest, CancelledRequestIsSkippedAndAskedForAgain) {
  auto doc = red_page_doc();
  auto q = std::make_shared<RequestQueue>();
  // The link is put together by hand, without a thread, so that the request can be queued and
  // cancelled before anything reads the queue. Mode 0 queues it when the slot is made.
  RenderThreadLink link{std::make_shared<RequestSender>(q), std::make_shared<RenderHistory>(), 0};
  auto skipped = [] {
    for (const auto& s : vellith::pdf::stage_timings_snapshot())
      if (s.key == "render.skipped") return s.count;
    return uint64_t{0};
  };
  vellith::pdf::set_stage_timing_for_testing(true);
  // The counter may already hold counts from earlier work in this process, so the test compares a
  // difference.
  uint64_t before = skipped();
  auto slot = defer_page_image(link, 0, 0.0, 30, 30, 10, 10);
  release_page_image(*slot);  // cancels the queued request before the thread runs
  std::thread t([&] { run_page_render_thread(doc, q); });
  // The thread counts the cancelled request instead of rendering it; the take then asks again.
  for (int i = 0; i < 400 && skipped() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above gives up after 400 sleeps of 5 ms, about two seconds, so a thread that skips
  // nothing fails this check instead of hanging the test.
  EXPECT_EQ(skipped() - before, 1u);
  expect_red(take_page_image(*slot), 10, 10);
  vellith::pdf::set_stage_timing_for_testing(false);
  // The sender and the slot go before the join: the thread runs until no sender is left, and the
  // join would otherwise wait for ever.
  link.sender.reset();
  slot.reset();
  t.join();  // every sender gone: the thread ends
}

TEST(RenderThreadTest, TakeAfterTheThreadEndedFails) {
  auto q = std::make_shared<RequestQueue>();
  RenderThreadLink link{std::make_shared<RequestSender>(q), std::make_shared<RenderHistory>(), 2};
  {
    // No thread exists in this test. Setting the flag by hand makes the queue look like one whose
    // thread has ended, and mode 2 leaves the first request to the take.
    std::lock_guard lk(q->mu);
    q->receiver_gone = true;
  }
  auto slot = defer_page_image(link, 0, 0.0, 30, 30, 10, 10);
  auto r = take_page_image(*slot);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, kThreadEnded);
  EXPECT_EQ(r.error().kind, RenderErrorKind::Renderer);
}

TEST(RenderThreadTest, DroppingTheLinkEndsTheThreadAndReleasesTheDocument) {
  // The thread must be gone once the link is: a thread still freeing its object model while the
  // process exits crashes it. It reads a document of its own, so the caller's is not held either.
  for (uint8_t mode : {0, 2}) {
    auto doc = red_page_doc();
    // The move below hands over the test's one strong reference, so this weak pointer tells
    // whether anything still holds the document.
    std::weak_ptr<RenderDocument> watch = doc;
    auto link = start_page_render_thread(std::move(doc), mode);
    ASSERT_TRUE(link.has_value());
    ASSERT_NE(link->stop, nullptr);
    auto queue = link->stop->queue;
    auto slot = defer_page_image(*link, 0, 0.0, 30, 30, 10, 10);  // a slot outlives the link
    link.reset();
    {
      // The flag is read straight after the reset, with no wait in between, so dropping the link
      // must itself wait for the thread to finish.
      std::lock_guard lk(queue->mu);
      EXPECT_TRUE(queue->finished) << "mode " << int(mode);
    }
    EXPECT_TRUE(watch.expired());
    if (mode == 2) {  // never asked before the thread ended: asking now fails
      auto r = take_page_image(*slot);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, kThreadEnded);
    }
  }
}

TEST(RenderThreadTest, AnEncryptedDocumentIsReopenedWithItsPassword) {
  render_test::PdfWriter w;
  w.add_page("1 0 0 rg 0 0 100 100 re f");
  std::string plain = w.build();
  QPDF q;
  q.setSuppressWarnings(true);
  // QPDF reads from this buffer without copying it, so plain has to outlive q.
  q.processMemoryFile("in.pdf", plain.data(), plain.size());
  QPDFWriter qw(q);
  qw.setOutputMemory();
  qw.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  qw.write();
  auto buf = qw.getBufferSharedPointer();
  std::string locked(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  auto doc = open_render_document(locked, std::string("user"));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // No password is passed again, so the reopening has to work from what the opened document itself
  // holds.
  auto again = reopen_render_document(**doc);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(again->get(), doc->get());
  // The render thread draws the page from its own copy.
  auto link = start_page_render_thread(*doc, 0);
  ASSERT_TRUE(link.has_value());
  auto slot = defer_page_image(*link, 0, 0.0, 30, 30, 10, 10);
  expect_red(take_page_image(*slot), 10, 10);
}

TEST(RenderThreadTest, PageThatCannotBeDrawnAnswersWithTheNoRendererText) {
  auto link = start_page_render_thread(red_page_doc(), 0);
  ASSERT_TRUE(link.has_value());
  // Page indexes start at 0 while the message counts from 1, so index 5 is reported as page 6.
  auto slot = defer_page_image(*link, 5, 0.0, 30, 30, 10, 10);  // no such page
  auto r = take_page_image(*slot);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text.rfind("page 6: no page renderer", 0), 0u);
}

TEST(RenderThreadTest, RenderersOnSeveralThreadsDrawTheSamePage) {
  // The page names a font without embedding it, so the font folder is pinned. This happens before
  // the test starts its threads, because changing the environment while other threads read it is a
  // data race.
  setenv("VELLITH_FONT_DIRS", "/usr/share/fonts/opentype/urw-base35", 1);
  setenv("VELLITH_SYSTEM_FONTS", "0", 1);
  render_test::PdfWriter w;
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  w.add_page("BT /F1 14 Tf 5 50 Td (Threads share nothing) Tj ET 0 0 1 rg 10 10 30 20 re f",
             "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  std::string pdf = w.build();
  auto draw = [&] {
    auto doc = open_render_document(pdf);  // each thread opens its own document
    auto r = new_page_renderer(*doc, 0);
    return rasterize_page(r, 0, 200, 200, 0)->rgb;
  };
  auto expected = draw();
  // The vector has its final size before the threads start and each thread writes its own element,
  // so no lock is needed.
  std::vector<std::vector<uint8_t>> got(4);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { got[i] = draw(); });
  for (auto& t : ts) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}
