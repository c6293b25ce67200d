// The reader with the remote web service, end to end: the real program in its window on a
// private data folder, the service a loopback double speaking its protocol. The hub lists the
// service's recent items; a remote payload opens with its header facts and annotations; a
// text-view note revealed from the HTML view switches to the text view; a person's profile card;
// the reading activity of a signed-in user is in the store; and once the same key is parsed
// locally, the local files and blocks replace the remote ones. Screenshots go to the e2e output.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "test_server.h"
#include "tests/support/window_test.h"

namespace zelto::e2e {
namespace {

namespace json = base::json;
namespace fs = std::filesystem;

// MD5 as lower-case hex, by OpenSSL: the peer of the page's own avatar key.
std::string md5_hex(std::string_view text) {
  // EVP_MAX_MD_SIZE has room for the longest digest OpenSSL makes; MD5 fills 16 of the bytes and
  // sets n to 16, so the result is 32 characters long.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half of the byte first: 0x5a gives '5' and then 'a'. The digest is unsigned, so the
    // shift brings in no sign bits and the index stays between 0 and 15.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The reading activities in the store, one "action|targetType|targetId|duration|metadata|user" a row.
std::vector<std::string> activities(const fs::path& db) {
  std::vector<std::string> rows;
  sqlite3* h = nullptr;
  // Read-only, so the check cannot create the database ahead of the program. Until the file exists
  // the open fails and the caller gets no rows, which wait_for_activities treats as "not yet".
  // SQLite can hand back a handle even from a failed open, so it is closed here too.
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return rows;
  }
  // The program under test is running and may hold a lock on the store; a query waits up to two
  // seconds for it instead of failing at once as busy.
  sqlite3_busy_timeout(h, 2000);
  sqlite3_stmt* st = nullptr;
  // ifnull turns a missing duration or metadata into the text "null", so it can be told from an
  // empty string in the joined row. Ordering by rowid lets the test take rows[0] as the first
  // activity and rows[1] as the next. If the table is not there yet, prepare fails, st stays null
  // and the result is empty.
  if (sqlite3_prepare_v2(h,
                         "SELECT action, target_type, target_id, ifnull(duration_seconds, 'null'), "
                         "ifnull(metadata_json, 'null'), user_id FROM user_activities ORDER BY rowid",
                         -1, &st, nullptr) == SQLITE_OK) {
    // Anything but a row ends the loop, an error as well as the normal end, so the rows read up to
    // then are what the caller gets.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < 6; ++i) {
        if (i) row += '|';
        // SQLite converts a number to text here and returns null for an SQL NULL, which becomes an
        // empty field. The pointer is good only until the next step, so the text is copied into
        // row right away.
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "";
      }
      rows.push_back(row);
    }
  }
  // Runs after a failed prepare too: finalizing a null statement does nothing. The statement has
  // to go before the connection is closed.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

// Polls the store until `n` activities are there (a hang guard, not a deadline).
std::vector<std::string> wait_for_activities(const fs::path& db, size_t n) {
  std::vector<std::string> rows;
  // 300 tries with 100 ms between them make about 30 seconds, plus the time of the queries. On
  // running out, the last rows read are returned, so callers must check the count themselves; more
  // than n rows also end the wait.
  for (int i = 0; i < 300; ++i) {
    rows = activities(db);
    if (rows.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return rows;
}

// The words "Remote paragraph" stand in this page and not in the payload's blocks. Finding them
// shows that the HTML file was fetched and is on view, and their absence at the end of the test
// shows that the local HTML took its place.
const char* kRemoteHtml =
    "<!doctype html><html><body><article><h2 id=\"S1\">Remote HTML only</h2>"
    "<p id=\"S1.p1\">Remote paragraph of the service.</p></article></body></html>";

// Builds the reader payload for the one remote paper. The HTML address is a parameter because the
// double's own address is known only once it runs. Block b2 names a person by full name and by
// alias, annotation ra1 carries a text-view locator to b40, and ra2 is a locked paid note tied to
// b42 by its block id alone.
std::string payload(const std::string& html_url) {
  std::string blocks =
      R"({"id":"b1","type":"h2","text":"Introduction"},)"
      R"({"id":"b2","type":"paragraph","text":"Ada Lovelace described the engine; Lovelace wrote the notes.",)"
      R"("persons":[{"id":"p1","name":"Ada Lovelace","aliases":["Lovelace"],"email":"Ada@Example.org"}]})";
  // Adds b3 to b60, so with the two blocks above there are 60. The number in the text matches the
  // id (b40 holds "Paragraph 40"), and the length puts b40 well below the first screen, so
  // revealing it needs a real scroll.
  for (int i = 3; i <= 60; ++i)
    blocks += R"(,{"id":"b)" + std::to_string(i) + R"(","type":"paragraph","text":"Paragraph )" + std::to_string(i) +
              " of the remote text, long enough to wrap across the reading column of the window.\"}";
  // The address goes through json::quoted for its quotes and escapes; the blocks are JSON already
  // and are joined in as they are.
  return R"({"targetType":"PAPER","article":{"title":"Remote Readers at Scale","author":"Ada Lovelace","source":"arXiv",)"
         R"("htmlUrl":)" +
         json::quoted(html_url) +
         R"(,"pdfUrl":null,"structureUrl":null,"isPaper":true,"contentStatus":"AVAILABLE",)"
         R"("categories":["cs.CL","cs.IR"],"submittedAt":"2024-03-01T10:00:00Z","updatedAt":"2024-04-02T08:00:00Z",)"
         R"("influentialCitationCount":12,"comments":"Camera-ready version",)"
         R"("externalSources":[{"label":"Semantic Scholar","url":"https://s2.example/p/1"}],"content":[)" +
         blocks +
         R"(]},"annotations":[{"id":"ra1","blockId":"b40","text":"Paragraph 40","note":"remote note on paragraph 40",)"
         R"("type":"highlight","color":"green","author":"Bo","locator":{"version":2,"blockId":"b40","view":"text",)"
         R"("quote":{"exact":"Paragraph 40"}}},)"
         R"({"id":"ra2","blockId":"b42","text":"Paragraph 42","note":"","type":"paid","isPaid":true,"price":19,)"
         R"("isUnlocked":false,"author":"Bo"}]})";
}

// One long session whose steps build on each other: the note is edited before it is deleted by its
// edited text, the local annotation list is empty until the quick highlight, and the store's row
// counts are exact. Moving or inserting a step can change what later steps expect.
TEST(ReaderRemoteEndToEnd, PayloadHeaderPersonsActivityAndLocalOverride) {
  // A machine that cannot show a window skips the test; once windows are possible, a display that
  // fails to start is a failure.
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  // The remote web service: account, reader payloads and lists, person profiles, reader files.
  std::string self;
  // Atomic, because the service's handler counts up while the test reads the value further down.
  std::atomic<int> payment_polls = 0;
  // The handler captures by reference, so self and payment_polls are declared before the service
  // and outlive it. Targets are compared whole, and the first match wins.
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    // The page and the service have different origins, so the browser lets the page read a reply
    // only with these headers. PATCH and DELETE have to be named in the list of methods, and a
    // JSON body needs Content-Type among the allowed headers.
    std::vector<std::pair<std::string, std::string>> cors = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
        {"Content-Type", "application/json"}};
    // Preflights are answered ahead of the path checks. Falling through to the 404 would make the
    // browser hold back the PATCH or DELETE that the preflight asks about.
    if (r.method == "OPTIONS") return {204, "", cors};
    // Annotation edits, reports and deletes; unlocking ra2 through a payment that is pending on
    // its first poll and paid on the next.
    if (r.target == "/api/annotations/ra1" && (r.method == "PATCH" || r.method == "DELETE")) return {200, "{}", cors};
    if (r.target == "/api/annotations/ra1/report") return {200, R"({"ok":true})", cors};
    if (r.target == "/api/annotations/ra2/unlock") return {200, R"({"payment_id":"pay-1","status":"PENDING"})", cors};
    // The counter is raised before the comparison: the first poll makes it 1 and gets PENDING, the
    // second makes it 2 and gets PAID, as do later ones.
    if (r.target == "/api/payments/pay-1")
      return {200, ++payment_polls < 2 ? R"({"status":"PENDING"})" : R"({"status":"PAID"})", cors};
    if (r.target == "/api/annotations/ra2") return {200, R"({"id":"ra2","note":"the unlocked deep note"})", cors};
    if (r.target == "/api/account") return {200, R"({"id":"u1","name":"Ada"})", cors};
    if (r.target == "/api/reader/papers")
      return {200, R"([{"id":"remote-paper","title":"Remote Readers at Scale","abstract":"How readers scale."}])",
              cors};
    if (r.target == "/api/reader/articles")
      return {200, R"({"items":[{"id":"art_remote","title":"A remote article","summary":"Short."}]})", cors};
    // self is read when the request comes in, not when the handler is built, so it already holds
    // the address assigned below.
    if (r.target == "/api/reader/remote-paper") return {200, payload(self + "/files/reader.html"), cors};
    // The e-mail address has spaces around it and capital letters on purpose: the avatar check
    // further down expects the hash of the trimmed, lower-case form.
    if (r.target == "/api/persons/p1")
      return {200,
              R"({"id":"p1","name":"Ada Lovelace","title":"Analyst","affiliation":"Analytical Society",)"
              R"("bio":"Wrote the first published program.","email":"  Ada@Example.org "})",
              cors};
    if (r.target == "/files/reader.html")
      return {200, kRemoteHtml, {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "text/html"}}};
    // Unknown targets carry the cross-origin headers as well, so the page sees a 404 and not a
    // blocked request.
    return {404, "{}", cors};
  });
  // Set before the program is launched, so no payload can go out with an empty base address.
  self = service.url();

  // The conversion service for the local parse of the same key.
  const fs::path fixtures = ZELTO_FIXTURES_DIR;
  // The document is pasted unquoted into the converter's result, so an empty read would make that
  // reply invalid JSON and fail much later; the assertion stops the test here instead.
  const std::string document = slurp(fixtures / "paper_engine" / "map" / "vellith.json");
  ASSERT_FALSE(document.empty());
  // Plays the conversion in three steps: the upload returns task t1, the first status poll already
  // reports success, and the result wraps the fixture document as json_content.
  paper_test::TestServer converter([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target == "/v1/convert/file/async") return {200, R"({"task_id":"t1"})"};
    if (r.target == "/v1/status/poll/t1") return {200, R"({"task_status":"success"})"};
    if (r.target == "/v1/result/t1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
    return {404, ""};
  });

  // Rows or annotations left by an earlier run would break the exact counts below, so the home
  // folder starts empty.
  fs::path home = test_tmp_dir() / "reader-remote-e2e-home";
  fs::remove_all(home);
  fs::create_directories(home);
  fs::copy_file(fixtures / "e2e-ui" / "paper.pdf", home / "paper.pdf");
  // The test reads this file directly, beside the running program, to see what was really stored
  // and not just what the page shows.
  const fs::path db = home / "data" / "Zeltoria" / "local" / "knowledge.sqlite";
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, {home}, home);
  {
    // The session lives inside this block, so it is destroyed before the home folder is removed
    // after it. The reference s points into started and is valid just as long.
    auto started = Session::start(app, **display);
    ASSERT_TRUE(started) << started.error();
    Session& s = **started;
    ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");

    // Without a service address the reader asks nothing of it.
    ASSERT_TRUE(go(s, "/desktop/reader"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=reader-hub]"));
    // An absence cannot be waited for, so the hub gets half a second in which the remote section
    // could appear; the empty request log then shows that nothing was asked of the service either.
    EXPECT_FALSE(s.wait_for_selector("[data-testid=hub-remote]", std::chrono::milliseconds(500)));
    EXPECT_TRUE(service.requests().empty());

    // The address is stored in the page; after a reload the hub lists the service's items.
    ASSERT_TRUE(
        s.execute("localStorage.setItem('kv48-remote-service', arguments[0]); setTimeout(() => location.reload(), 0); "
                  "return true;",
                  json::Array{json::Value(service.url("/api"))}));
    // Gives the delayed reload time to begin, so the next script does not run in the page that is
    // about to be dropped.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The fallback object stands in for an element that is not there yet: the condition is then
    // false and polling goes on, where reading textContent of null would throw.
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-testid=hub-remote]')||{textContent:''}).textContent.includes('"
                   "Remote Readers at Scale')",
                   30s))
        << text_of(s, "body");
    EXPECT_NE(text_of(s, "[data-testid=hub-remote]").find("A remote article"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("reader-remote-hub"));

    // The remote payload opens in its HTML view with the header facts.
    ASSERT_TRUE(s.click("[data-testid=hub-remote] [data-record-id=remote-paper]"));
    ASSERT_TRUE(s.wait_for(
        "(document.querySelector('[data-testid=paper-title]')||{}).textContent === 'Remote Readers at Scale'"))
        << text_of(s, "[data-testid=section-content]");
    // Waits for text of the fetched HTML file. The title alone would not prove this view, since it
    // comes from the payload.
    ASSERT_TRUE(s.wait_for(
        "(document.querySelector('.paper-latexml')||{textContent:''}).textContent.includes('Remote paragraph')"))
        << text_of(s, "[data-testid=section-content]");
    std::string header = text_of(s, "[data-testid=paper-header]");
    // The dates are the payload's timestamps cut to the day: 2024-03-01T10:00:00Z is shown as
    // 2024-03-01. Labels and values are searched for one by one, so the order in the header is
    // left open.
    for (const char* want : {"cs.CL", "cs.IR", "提交时间 2024-03-01", "更新时间 2024-04-02", "高影响引用 12",
                             "说明 Camera-ready version", "外部来源 Semantic Scholar"})
      EXPECT_NE(header.find(want), std::string::npos) << want << " in " << header;
    // The toolbar's five highlight colours, yellow first and chosen.
    auto colours = s.execute(
        "return [...document.querySelectorAll('[data-highlight-color]')].map((b) => b.title + "
        "(b.getAttribute('aria-pressed') === "
        "'true' ? '*' : '')).join('|');");
    // The script joins the button titles in page order and puts a star after a pressed one, so the
    // single comparison below checks names, order, number and the chosen colour together.
    ASSERT_TRUE(colours && colours->is_string());
    EXPECT_EQ(colours->as_string(), "高亮颜色: 黄色*|高亮颜色: 绿色|高亮颜色: 蓝色|高亮颜色: 粉色|高亮颜色: 橙色");
    EXPECT_TRUE(s.save_screenshot("reader-remote-header"));

    // The signed-in user's opening of the reader is in the store, through the core's command.
    auto rows = wait_for_activities(db, 1);
    ASSERT_EQ(rows.size(), 1u);
    // A start has no duration, hence "null" in the fourth field, and the metadata after it begins
    // as a JSON object. The last field is "local", not the id u1 that the service gives for the
    // account.
    EXPECT_TRUE(rows[0].starts_with("READ_START|PAPER|remote-paper|null|{")) << rows[0];
    EXPECT_TRUE(rows[0].ends_with("|local")) << rows[0];

    // The payload's note has a text locator: revealing it from the HTML view opens the text view
    // with its paragraph at the top.
    ASSERT_TRUE(s.click("[data-testid=toggle-inspector]"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-testid=inspector-notes]')||{textContent:''}).textContent.includes('"
                   "remote note on paragraph 40')"))
        << text_of(s, "[data-testid=paper-reader]");
    // The button is found by the text of the note, and the click on it is what triggers the
    // reveal.
    ASSERT_TRUE(
        s.execute("[...document.querySelectorAll('[data-testid=inspector-notes] button')].find((b) => "
                  "b.textContent.includes('remote note')).click(); return true;"));
    // Needs three things at once: the block exists, the text viewer is on, and the block's top
    // lies within 60 pixels of the top of the scrolling area. An area starting at 100 accepts a
    // block at 140 but not one at 160. Switching the view without scrolling would therefore not
    // pass.
    ASSERT_TRUE(s.wait_for(R"(
      (() => {
        const el = document.getElementById('reader-block-b40');
        const area = document.querySelector('[data-testid=section-content]');
        return !!el && !!document.querySelector('[data-paper-viewer=text]') &&
          Math.abs(el.getBoundingClientRect().top - area.getBoundingClientRect().top) < 60;
      })())"))
        << text_of(s, "[data-testid=paper-reader]");
    // The selector matches the tab only while it is marked as selected, so the label is found just
    // when the switch also reached the tab bar.
    EXPECT_EQ(text_of(s, "[data-testid=view-text][aria-selected=true]"), "文本");
    EXPECT_TRUE(s.save_screenshot("reader-remote-reveal-text"));

    // Selecting the note also opened its detail dialog; an edit goes to the service.
    ASSERT_TRUE(s.wait_for_selector("[data-testid=note-dialog]"));
    EXPECT_NE(text_of(s, "[data-testid=note-dialog-body]").find("remote note on paragraph 40"), std::string::npos);
    EXPECT_NE(text_of(s, "[data-testid=note-dialog]").find("by Bo"), std::string::npos);
    ASSERT_TRUE(s.click("[data-testid=note-dialog-edit]"));
    // The value is set through the prototype's own setter, which goes past a value property the
    // page may have put on the element itself. The bubbling input event then tells listeners of
    // the change as typing would; without it the page could save the old text.
    ASSERT_TRUE(s.execute(
        "const t = document.querySelector('[data-testid=note-dialog-editor]'); "
        "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'edited remote note'); "
        "t.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
    ASSERT_TRUE(s.click("[data-testid=note-dialog-save]"));
    // The toast is awaited first, so the list and the request log are read after the edit has been
    // answered.
    ASSERT_TRUE(s.wait_for(toast_with("status", "批注已更新"))) << text_of(s, "[data-testid=toaster]");
    EXPECT_NE(text_of(s, "[data-testid=inspector-notes]").find("edited remote note"), std::string::npos);
    // Collects the bodies of the requests with exactly this method and target, in the order of the
    // service's log. Preflights to the same target drop out by their method. It reads the log anew
    // at each call, so it can be used in a polling loop.
    auto sent_to = [&](const std::string& method, const std::string& target) {
      std::vector<std::string> bodies;
      for (const auto& r : service.requests())
        if (r.method == method && r.target == target) bodies.push_back(r.body);
      return bodies;
    };
    // Comparing the whole list checks two things: one PATCH was sent, and it held the note and no
    // other field.
    EXPECT_EQ(sent_to("PATCH", "/api/annotations/ra1"), std::vector<std::string>{R"({"note":"edited remote note"})"});

    // A report with its reason.
    ASSERT_TRUE(s.click("[data-testid=note-dialog-report]"));
    ASSERT_TRUE(s.type("[data-testid=note-report-reason]", "off topic"));
    ASSERT_TRUE(s.click("[data-testid=note-report-send]"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "已举报，感谢反馈"))) << text_of(s, "[data-testid=toaster]");
    EXPECT_EQ(sent_to("POST", "/api/annotations/ra1/report"), std::vector<std::string>{R"({"reason":"off topic"})"});
    EXPECT_TRUE(s.save_screenshot("reader-remote-note-dialog"));
    ASSERT_TRUE(s.click("[data-testid=note-dialog] [aria-label=关闭]"));
    // The dialog must be gone before the next note is opened, or later checks inside note-dialog
    // could match this one.
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=note-dialog]')"));

    // The locked paid note: its chip of the block is locked; unlocking waits on the payment, polled
    // until the service says it is paid, then shows the note.
    ASSERT_TRUE(s.wait_for_selector("[data-block-extras=b42] [data-block-note=locked]"));
    EXPECT_NE(text_of(s, "[data-block-extras=b42]").find("付费批注 · ¥19"), std::string::npos);
    // The view was scrolled to b40, so the button may lie outside the visible part; centring it
    // puts it where a real click can land.
    ASSERT_TRUE(s.execute(
        "document.querySelector('[data-block-extras=b42] [data-testid=block-note-unlock]').scrollIntoView({block: "
        "'center'}); return true;"));
    ASSERT_TRUE(s.click("[data-block-extras=b42] [data-testid=block-note-unlock]"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=note-dialog-locked]"));
    EXPECT_NE(text_of(s, "[data-testid=note-dialog-locked]").find("Bo 的深度解析 · ¥19"), std::string::npos);
    // Starts the whole payment path: the unlock call returns payment pay-1 as pending, the page
    // polls that payment, and once it is paid the page gets the note's text from the service.
    ASSERT_TRUE(s.click("[data-testid=note-dialog-unlock]"));
    // This stage can be seen because the first poll still says PENDING; a double that paid at once
    // could let it pass before the test looks.
    ASSERT_TRUE(s.wait_for("!!document.querySelector('[data-pay-stage=waiting]')", 30s))
        << text_of(s, "[data-testid=note-dialog]");
    EXPECT_NE(text_of(s, "[data-testid=note-dialog-payment]").find("支付完成后将自动解锁批注"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("reader-remote-note-payment"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "付费批注已解锁，感谢支持创作者"), 60s))
        << text_of(s, "[data-testid=note-dialog]");
    // At least two, since one poll has to see PENDING and a later one PAID; further polls do no
    // harm.
    EXPECT_GE(payment_polls.load(), 2);
    // The payload gave ra2 an empty note, so this text can have come only from the request made
    // after the payment.
    EXPECT_NE(text_of(s, "[data-testid=note-dialog-body]").find("the unlocked deep note"), std::string::npos);
    EXPECT_NE(text_of(s, "[data-testid=note-dialog-body]").find("已解锁"), std::string::npos);
    ASSERT_TRUE(s.click("[data-testid=note-dialog] [aria-label=关闭]"));
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-testid=note-dialog]')"));

    // Creator tools: the paid switch of a note without a price sets 49; a price is chosen.
    ASSERT_TRUE(s.click("[data-creator-note=ra1] [data-testid=creator-paid]"));
    ASSERT_TRUE(s.wait_for_selector("[data-creator-note=ra1] [data-testid=creator-price]"));
    // The same way of setting a value as in the note editor, here on a select, where the page is
    // told by a change event.
    ASSERT_TRUE(
        s.execute("const sel = document.querySelector('[data-creator-note=ra1] [data-testid=creator-price]'); "
                  "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(sel, '99'); "
                  "sel.dispatchEvent(new Event('change', {bubbles: true})); return true;"));
    // Reads the value back from the page, so a select that fell back to its old price after the
    // change would be noticed.
    ASSERT_TRUE(
        s.wait_for("(() => { const s = document.querySelector('[data-creator-note=ra1] "
                   "[data-testid=creator-price]'); return !!s && s.value === '99'; })()"));
    // ra2 is paid, so the header says the paper holds paid notes.
    EXPECT_NE(text_of(s, "[data-testid=paper-header]").find("含付费批注"), std::string::npos);
    // No toast is awaited for the price updates, so the log itself is polled, for about 30 seconds
    // at most. Three entries are expected: the edited text from before and the two prices, in that
    // order.
    for (int i = 0; i < 300 && sent_to("PATCH", "/api/annotations/ra1").size() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent_to("PATCH", "/api/annotations/ra1"),
              (std::vector<std::string>{R"({"note":"edited remote note"})", R"({"is_paid":true,"price":49})",
                                        R"({"is_paid":true,"price":99})"}));

    // Deleting the note takes it out of the list.
    ASSERT_TRUE(
        s.execute("[...document.querySelectorAll('[data-testid=inspector-notes] button')].find((b) => "
                  "b.textContent.includes('edited remote note')).click(); return true;"));
    ASSERT_TRUE(s.wait_for_selector("[data-testid=note-dialog-delete]"));
    ASSERT_TRUE(s.click("[data-testid=note-dialog-delete]"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "批注已删除"))) << text_of(s, "[data-testid=toaster]");
    ASSERT_TRUE(
        s.wait_for("!document.querySelector('[data-testid=note-dialog]') && "
                   "!document.querySelector('[data-testid=inspector-notes]').textContent.includes('edited')"));
    // Only the number of deletions matters here; the body is left unchecked.
    EXPECT_EQ(sent_to("DELETE", "/api/annotations/ra1").size(), 1u);

    // A person named in the text: the profile card from the service, with the avatar of the
    // e-mail address (the profile has no picture of its own).
    ASSERT_TRUE(s.click("#reader-block-b2 [data-person-id=p1]"));
    ASSERT_TRUE(
        s.wait_for("(document.querySelector('[data-person-card=p1]')||{textContent:''}).textContent.includes('Wrote "
                   "the first published program.')"))
        << text_of(s, "[data-testid=paper-reader]");
    EXPECT_NE(text_of(s, "[data-person-card=p1]").find("Analyst · Analytical Society"), std::string::npos);
    // getAttribute gives the source as written in the page, where the src property would give the
    // resolved address.
    auto avatar =
        s.execute("return document.querySelector('[data-person-card=p1] [data-person-avatar]').getAttribute('src');");
    ASSERT_TRUE(avatar && avatar->is_string());
    // The page must trim the profile's address and lower its case before hashing, or the two
    // hashes differ. Just the hash is looked for, which leaves the rest of the picture's address
    // free.
    EXPECT_NE(avatar->as_string().find(md5_hex("ada@example.org")), std::string::npos) << avatar->as_string();
    // The first mark in the block covers the full name. Had the alias "Lovelace" been matched
    // ahead of it, the mark would hold the surname alone.
    EXPECT_EQ(text_of(s, "#reader-block-b2 [data-person-id=p1]"), "Ada Lovelace");
    EXPECT_TRUE(s.save_screenshot("reader-remote-person"));
    // A key event built this way does not bubble, so one sent to the document does not reach the
    // window; sending it to both reaches a listener on either.
    ASSERT_TRUE(
        s.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); window.dispatchEvent(new "
                  "KeyboardEvent('keydown', {key: 'Escape'})); return true;"));
    ASSERT_TRUE(s.wait_for("!document.querySelector('[data-person-card]')"));

    // Reading to the end logs the completion once, with the seconds since opening.
    ASSERT_TRUE(
        s.execute("const a = document.querySelector('[data-testid=section-content]'); a.scrollTop = a.scrollHeight; "
                  "return true;"));
    // Two rows now: the start from before and the completion caused by the scroll to the end.
    rows = wait_for_activities(db, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].starts_with("READ_COMPLETE|PAPER|remote-paper|")) << rows[1];
    // A missing duration would leave "remote-paper|null|" in the row, and missing metadata would
    // leave the same mark one field later, so this rules out both.
    EXPECT_EQ(rows[1].find("|null|"), std::string::npos) << rows[1];
    // Leaves the end and comes back to it, which is what could log a second completion.
    ASSERT_TRUE(
        s.execute("const a = document.querySelector('[data-testid=section-content]'); a.scrollTop = 0; a.scrollTop = "
                  "a.scrollHeight; return true;"));
    // There is nothing to wait for when no new row is expected, so half a second is allowed for a
    // wrong one to turn up before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(activities(db).size(), 2u);

    // One-step write-backs in the text view: a selection highlighted from its selection bar, a focused
    // block kept as a viewpoint with Ctrl+B, and Ctrl+H with nothing to work on.
    ASSERT_TRUE(s.execute(R"(
      const t = document.createTreeWalker(document.getElementById('reader-block-b5'), NodeFilter.SHOW_TEXT).nextNode();
      t.parentElement.scrollIntoView({block: 'center'});
      const range = document.createRange();
      range.setStart(t, 0);
      range.setEnd(t, 20);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
      return true;)"));
    ASSERT_TRUE(s.wait_for_selector("[data-text-selection-bar] [data-testid=selection-highlight]"))
        << text_of(s, "[data-testid=paper-reader]");
    ASSERT_TRUE(s.click("[data-testid=selection-highlight]"));
    ASSERT_TRUE(s.wait_for(toast_with("status", "选区已快速写入本地高亮队列"))) << text_of(s, "[data-testid=toaster]");
    // Reads the local list through the core's command. The size of one also shows that the
    // service's own annotations are not in it, so the quick highlight is the single entry.
    auto notes = s.invoke("list_annotations");
    ASSERT_TRUE(notes && notes->is_array() && notes->as_array().size() == 1)
        << (notes ? json::write(*notes) : notes.error());
    // Refers into notes, which is given a new value further down; it must not be used after that.
    const json::Value& quick = notes->as_array()[0];
    EXPECT_EQ(field(quick, "note"), "选区高亮：Paragraph 5 of the r");
    EXPECT_EQ(field(quick, "selectedText"), "Paragraph 5 of the r");
    EXPECT_EQ(field(quick, "sourceType"), "READER_SELECTION_HIGHLIGHT");
    // The source id is the paper's key and the block's id with a colon between them.
    EXPECT_EQ(field(quick, "sourceId"), "remote-paper:b5");
    // Violet is not among the toolbar's five colours, so the colour does not come from the yellow
    // chosen there.
    EXPECT_EQ(field(quick, "highlightColor"), "violet");
    EXPECT_EQ(field(quick, "targetId"), "remote-paper");
    EXPECT_TRUE(s.save_screenshot("reader-remote-quick-highlight"));

    // The selection is cleared first, so that Ctrl+B has the focused block to work on and not the
    // text highlighted before.
    ASSERT_TRUE(s.execute(R"(
      document.getSelection().removeAllRanges();
      document.getElementById('reader-block-b7').focus();
      window.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', ctrlKey: true, bubbles: true}));
      return true;)"));
    // Looks through the status toasts together, because one from an earlier step may still be on
    // show.
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-testid=toaster] [role=status]')].some((t) => "
                   "t.textContent.includes('正文片段已写入本地观点'))"))
        << text_of(s, "[data-testid=toaster]");
    auto viewpoints = s.invoke("list_viewpoints");
    ASSERT_TRUE(viewpoints && viewpoints->is_array() && viewpoints->as_array().size() == 1)
        << (viewpoints ? json::write(*viewpoints) : viewpoints.error());
    const json::Value& kept = viewpoints->as_array()[0];
    EXPECT_TRUE(field(kept, "content").starts_with("Paragraph 7 of the remote text")) << field(kept, "content");
    EXPECT_EQ(field(kept, "sourceType"), "READER_BLOCK");
    EXPECT_EQ(field(kept, "sourceId"), "remote-paper:b7");
    EXPECT_EQ(field(kept, "isPrivate"), "true");

    // With b7 no longer focused and the selection already cleared, Ctrl+H has nothing to act on
    // and must answer with the hint. Leaving the focus on b7 would give it a block.
    ASSERT_TRUE(s.execute(R"(
      document.activeElement && document.activeElement.blur && document.activeElement.blur();
      window.dispatchEvent(new KeyboardEvent('keydown', {key: 'h', ctrlKey: true, bubbles: true}));
      return true;)"));
    ASSERT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-testid=toaster] [role=status]')].some((t) => "
                   "t.textContent.includes('请先选择文本') && t.textContent.includes('框选段落后按 Ctrl+H 高亮标注'))"))
        << text_of(s, "[data-testid=toaster]");

    // The composer on a paragraph ("写批注" below it in the text view): a note in a colour of its
    // own, and one kept as a viewpoint (no colour).
    for (const char* kind : {"orange", "viewpoint"}) {
      ASSERT_TRUE(s.execute(R"(
        document.getSelection().removeAllRanges();
        document.querySelector('[data-block-extras=b9] [data-testid=block-compose]').scrollIntoView({block: 'center'});
        document.querySelector('[data-block-extras=b9] [data-testid=block-compose]').click();
        return true;)"));
      ASSERT_TRUE(s.wait_for_selector("[data-paper-composer]"));
      if (std::string(kind) == "orange")
        ASSERT_TRUE(s.click("[data-composer-color=orange]"));
      else
        ASSERT_TRUE(s.click("[data-testid=composer-type-viewpoint]"));
      ASSERT_TRUE(s.type("[data-testid=composer-note]", std::string("composer ") + kind));
      ASSERT_TRUE(s.click("[data-testid=composer-save]"));
      // Waits for the composer to close; otherwise the wait at the start of the second round could
      // be met by the first round's composer.
      ASSERT_TRUE(s.wait_for("!document.querySelector('[data-paper-composer]')"))
          << text_of(s, "[data-testid=toaster]");
    }
    EXPECT_TRUE(
        s.wait_for("[...document.querySelectorAll('[data-testid=toaster] [role=status]')].some((t) => "
                   "t.textContent.includes('观点已保存'))"))
        << text_of(s, "[data-testid=toaster]");
    notes = s.invoke("list_annotations");
    ASSERT_TRUE(notes && notes->is_array()) << (notes ? json::write(*notes) : notes.error());
    // Counts the records found. Without it, a note that was not saved would skip its checks and
    // the test would still pass; one saved twice makes the count 3 and fails.
    int composed = 0;
    for (const auto& n : notes->as_array()) {
      if (field(n, "note") == "composer orange") {
        ++composed;
        EXPECT_EQ(field(n, "type"), "highlight");
        EXPECT_EQ(field(n, "highlightColor"), "orange");
        EXPECT_EQ(field(n, "sourceType"), "READER_WORKBENCH");
        // Nothing was selected when the composer opened, so the whole paragraph is stored as the
        // selected text.
        EXPECT_EQ(field(n, "selectedText"),
                  "Paragraph 9 of the remote text, long enough to wrap across the reading column of the window.");
      } else if (field(n, "note") == "composer viewpoint") {
        ++composed;
        EXPECT_EQ(field(n, "type"), "viewpoint");
        EXPECT_EQ(field(n, "highlightColor"), "(none)");
      }
    }
    EXPECT_EQ(composed, 2) << json::write(*notes);

    // The same key parsed locally: its files and blocks replace the remote ones, the remote
    // title and header stay.
    auto configured = s.invoke(
        "desktop_paper_engine_configure",
        "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" + json::quoted(converter.url()) + "}}");
    ASSERT_TRUE(configured) << configured.error();
    // The key equals the id of the remote paper that is open, which is what ties the local result
    // to this page. The path goes through json::quoted because it may hold characters that JSON
    // must escape.
    auto parsed =
        s.invoke("desktop_paper_engine_parse", "{\"request\":{\"key\":\"remote-paper\",\"path\":" +
                                                   json::quoted((home / "paper.pdf").string()) + ",\"force\":true}}");
    ASSERT_TRUE(parsed) << parsed.error();
    // Both halves are needed: b40 gone shows that the remote blocks were dropped, and a block in
    // the text viewer shows that local ones came in. The first half alone would also be true of an
    // empty page.
    ASSERT_TRUE(
        s.wait_for("!document.getElementById('reader-block-b40') && !!document.querySelector('[data-paper-viewer=text] "
                   "[data-block-id]')",
                   60s))
        << text_of(s, "[data-testid=section-content]");
    EXPECT_EQ(text_of(s, "[data-testid=paper-title]"), "Remote Readers at Scale");
    EXPECT_NE(text_of(s, "[data-testid=paper-header]").find("高影响引用 12"), std::string::npos);
    ASSERT_TRUE(s.click("[data-testid=view-html]"));
    // The remote HTML file has no "Introduction" heading, so this wait cannot be met by the page
    // that was there before.
    ASSERT_TRUE(s.wait_for(
        "[...document.querySelectorAll('.paper-latexml h2')].some((h) => h.textContent.includes('Introduction'))", 30s))
        << text_of(s, "[data-testid=section-content]");
    EXPECT_EQ(text_of(s, ".paper-latexml").find("Remote paragraph"), std::string::npos);
    EXPECT_TRUE(s.save_screenshot("reader-remote-local-override"));
  }
  // With an error code, removal reports a failure instead of throwing, so leftover files cannot
  // fail a test that has done its checks.
  std::error_code ec;
  fs::remove_all(home, ec);
}

// Reading lists through the remote service, end to end: a list is created with its editor's
// note, an article of the service is added to it and a comment is written; each request body is
// checked at the loopback stand-in and what it then lists is shown.
TEST(RemotePlaylistsEndToEnd, CreateAddItemAndComment) {
  if (auto why = window_test_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto display = VirtualDisplay::ensure();
  ASSERT_TRUE(display) << display.error();

  // Guards the three lists and the counter, which the handler changes. They are declared before
  // the service and captured by reference, so they outlive it.
  std::mutex mu;
  std::vector<std::string> lists, items, comments;  // what the service holds, as JSON objects
  int remote_viewpoints = 0;
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    // No list of methods is needed here: the requests are GET and POST, which browsers accept
    // across origins without one. The JSON body still needs Content-Type to be allowed.
    std::vector<std::pair<std::string, std::string>> h = {{"Access-Control-Allow-Origin", "*"},
                                                          {"Access-Control-Allow-Headers", "Content-Type"},
                                                          {"Content-Type", "application/json"}};
    if (r.method == "OPTIONS") return {204, "", h};
    // Makes a JSON array of strings that are JSON already: none give "[]", two give "[a,b]".
    // Nothing is escaped here.
    auto joined = [](const std::vector<std::string>& v) {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
      return out + "]";
    };
    // Held until the handler returns, so a reply is built from the same state that its request
    // changed.
    std::lock_guard lock(mu);
    // The POST is tested before the bare path, so the line after this branch serves the list to
    // other methods. Items and comments follow the same order.
    if (r.target == "/api/playlists" && r.method == "POST") {
      auto body = json::parse(r.body);
      // The reply is made from the fields of the request, so the title and note that the page
      // shows later have been through the service. A body that does not parse gives empty strings.
      lists.push_back(R"({"id":"pl1","title":)" + json::quoted(body ? field(*body, "title") : "") +
                      R"(,"editor_note":)" + json::quoted(body ? field(*body, "editor_note") : "") +
                      R"(,"owner_name":"Ada","items_count":0})");
      return {200, lists.back(), h};
    }
    if (r.target == "/api/playlists") return {200, joined(lists), h};
    if (r.target == "/api/playlists/pl1") {
      if (lists.empty()) return {404, "{}", h};
      // Takes the closing brace off the stored object and adds the items behind it, so
      // {...,"items_count":0} becomes {...,"items_count":0,"items":[...]}. This works because the
      // stored text ends in that brace.
      std::string p = lists[0];
      p.pop_back();
      return {200, p + R"(,"items":)" + joined(items) + "}", h};
    }
    if (r.target == "/api/playlists/pl1/items" && r.method == "POST") {
      auto body = json::parse(r.body);
      std::string target = body ? field(*body, "target_id") : "";
      // The article gets a fixed record. Other targets are numbered by the items already held:
      // with the article in the list, the next is it2, titled "Curated rv1" for target rv1.
      if (target == "art1")
        items.push_back(R"({"id":"it1","target_id":"art1","target_type":"ARTICLE","title":"Remote Article",)"
                        R"("author_name":"Bo","summary":"Short."})");
      else
        items.push_back(R"({"id":"it)" + std::to_string(items.size() + 1) + R"(","target_id":)" + json::quoted(target) +
                        R"(,"target_type":"VIEWPOINT","title":"Curated )" + target + R"("})");
      return {200, items.back(), h};
    }
    if (r.target == "/api/viewpoints" && r.method == "POST") {
      // The ids run rv1, rv2 in the order of creation. The page has to send the id it gets here as
      // the target of the list item that follows.
      ++remote_viewpoints;
      return {200, R"({"id":"rv)" + std::to_string(remote_viewpoints) + R"("})", h};
    }
    if (r.target == "/api/playlists/pl1/items") return {200, joined(items), h};
    if (r.target == "/api/playlists/pl1/comments" && r.method == "POST") {
      auto body = json::parse(r.body);
      comments.push_back(R"({"id":"c1","author":"Ada","content":)" + json::quoted(body ? field(*body, "content") : "") +
                         "}");
      return {200, comments.back(), h};
    }
    if (r.target == "/api/playlists/pl1/comments") return {200, joined(comments), h};
    if (r.target == "/api/articles") return {200, R"([{"id":"art1","title":"Remote Article"}])", h};
    if (r.target == "/api/papers") return {200, "[]", h};
    return {404, "{}", h};
  });
  // Bodies of the POSTs to one target, in the order of the log; GETs of the same path are left
  // out.
  auto posted = [&](const std::string& target) {
    std::vector<std::string> bodies;
    for (const auto& r : service.requests())
      if (r.method == "POST" && r.target == target) bodies.push_back(r.body);
    return bodies;
  };

  fs::path home = test_tmp_dir() / "remote-playlists-e2e-home";
  fs::remove_all(home);
  fs::create_directories(home);
  AppLaunch app = desktop_launch(ZELTO_DESKTOP_BIN, {home}, home);
  auto started = Session::start(app, **display);
  ASSERT_TRUE(started) << started.error();
  Session& s = **started;
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]")) << text_of(s, "body");
  // Local material of the library, for the source shelf: a viewpoint and a paper.
  ASSERT_TRUE(s.invoke("create_viewpoint", R"({"content":"Anchors matter","isPrivate":true})"));
  // The null fields are there for a reason: the paper's text form, checked in step 5, must have no
  // line for its missing DOI.
  ASSERT_TRUE(s.invoke("replace_local_papers",
                       R"({"records":[{"id":"paper-anchor","title":"Anchored Reading","authors":["Ada","Bo"],)"
                       R"("year":2024,"arxivId":"2401.00001","doi":null,"sourceUrl":"https://example.org/anchor",)"
                       R"("pdfUrl":null,"abstractText":"Anchors first.","createdAt":"2026-01-02T03:04:05Z",)"
                       R"("updatedAt":"2026-01-02T03:04:05Z","syncStatus":"PENDING_PUSH","versionHash":"p1"}]})"));
  // The viewpoint's id is made by the program, so it is read back here for the source and tag that
  // step 4 expects.
  auto local_vps = s.invoke("list_viewpoints");
  ASSERT_TRUE(local_vps && local_vps->is_array() && local_vps->as_array().size() == 1) << string_of(local_vps);
  const std::string vp_id = field(local_vps->as_array()[0], "id");
  ASSERT_TRUE(
      s.execute("localStorage.setItem('kv48-remote-service', arguments[0]); setTimeout(() => location.reload(), 0); "
                "return true;",
                json::Array{json::Value(service.url("/api"))}));
  // The dashboard is on the old page too, so without this pause the next wait could succeed before
  // the reload has happened.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=dashboard]", 30s)) << text_of(s, "body");

  // 1. A new list with its editor's note.
  ASSERT_TRUE(go(s, "/desktop/playlists"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=playlist-title]")) << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(s.type("[data-testid=playlist-title]", "Sparse reading"));
  ASSERT_TRUE(s.type("[data-testid=playlist-note]", "Start with the anchors."));
  ASSERT_TRUE(s.click("[data-testid=playlist-create]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "桌面书单已创建"))) << text_of(s, "[data-testid=toaster]");
  // The form was given a title and a note; the private visibility is the page's own addition.
  EXPECT_EQ(posted("/api/playlists"),
            std::vector<std::string>{
                R"({"title":"Sparse reading","visibility":"private","editor_note":"Start with the anchors."})"});
  // The id in the path is the one from the service's reply, so the page has opened the list it has
  // just created.
  ASSERT_TRUE(s.wait_for("location.pathname === '/desktop/playlists/pl1'"))
      << string_of(s.execute("return location.href;"));
  ASSERT_TRUE(s.wait_for(
      "document.querySelector('[data-testid=section-content]').textContent.includes('Start with the anchors.')"))
      << text_of(s, "[data-testid=section-content]");
  EXPECT_TRUE(s.save_screenshot("playlists-01-created"));

  // 2. An article of the service added as an item.
  ASSERT_TRUE(s.wait_for(
      "[...document.querySelectorAll('[data-testid=playlist-add-item] option')].some((o) => o.value === 'art1')"))
      << text_of(s, "[data-testid=playlist-add-item]");
  ASSERT_TRUE(
      s.execute("const sel = document.querySelector('[data-testid=playlist-add-item] select'); "
                "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(sel, 'art1'); "
                "sel.dispatchEvent(new Event('change', {bubbles: true})); return true;"));
  // The last button of the form is the one that adds. A click on a disabled button does nothing,
  // so the choice has to take effect first.
  ASSERT_TRUE(s.wait_for("![...document.querySelectorAll('[data-testid=playlist-add-item] button')].pop().disabled"));
  ASSERT_TRUE(s.execute(
      "[...document.querySelectorAll('[data-testid=playlist-add-item] button')].pop().click(); return true;"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "桌面书单项已添加"))) << text_of(s, "[data-testid=toaster]");
  EXPECT_EQ(posted("/api/playlists/pl1/items"),
            std::vector<std::string>{R"({"target_type":"ARTICLE","target_id":"art1"})"});
  // The request held just a type and an id, so the title shown here was supplied by the service.
  ASSERT_TRUE(
      s.wait_for("(document.querySelector('[data-testid=playlist-item]')||{textContent:''}).textContent.includes('"
                 "Remote Article')"))
      << text_of(s, "[data-testid=section-content]");

  // 3. A comment, listed once the service has it.
  ASSERT_TRUE(s.type("[data-testid=playlist-comment]", "Good start"));
  ASSERT_TRUE(s.click("[data-testid=playlist-comment-send]"));
  ASSERT_TRUE(s.wait_for(toast_with("status", "评论已写入"))) << text_of(s, "[data-testid=toaster]");
  EXPECT_EQ(posted("/api/playlists/pl1/comments"), std::vector<std::string>{R"({"content":"Good start"})"});
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=playlist-comments]').textContent.includes('Good start')"))
      << text_of(s, "[data-testid=playlist-comments]");
  EXPECT_TRUE(s.save_screenshot("playlists-02-item-and-comment"));

  // 4. The local viewpoint as an item: a private remote viewpoint that remembers its local source,
  // then a VIEWPOINT item of the list, shown at once.
  const std::string shelf_button =
      "[...document.querySelectorAll('[data-testid=playlist-source-shelf] [data-testid=playlist-shelf-row]')]"
      ".find((r) => r.textContent.includes(arguments[0])).querySelectorAll('button')[1]";
  // Returns true after a click and false, without clicking, when the button is off. Step 6 relies
  // on that false; steps 4 and 5 require true.
  auto click_item = [&](const std::string& row) {
    return s.execute("const b = " + shelf_button + "; if (b.disabled) return false; b.click(); return true;",
                     json::Array{json::Value(row)});
  };
  ASSERT_TRUE(
      s.wait_for("document.querySelector('[data-testid=playlist-source-shelf]').textContent.includes("
                 "'Anchored Reading')"))
      << text_of(s, "[data-testid=playlist-source-shelf]");
  auto clicked = click_item("Anchors matter");
  // Three things are checked in turn: the script ran, it returned a boolean, and the button was
  // on.
  ASSERT_TRUE(clicked && clicked->is_bool() && clicked->as_bool()) << string_of(clicked);
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地观点已转为书单项"))) << text_of(s, "[data-testid=toaster]");
  {
    auto vps = posted("/api/viewpoints");
    // Stops the test before vps[0] is read from an empty list.
    ASSERT_EQ(vps.size(), 1u);
    auto body = json::parse(vps[0]);
    ASSERT_TRUE(body) << vps[0];
    EXPECT_EQ(field(*body, "content"), "Anchors matter");
    // The source and the tags name the same origin in two forms: one joined string, and two tags
    // for the type and the id.
    EXPECT_EQ(field(*body, "source"), "MANUAL:viewpoint:" + vp_id);
    EXPECT_EQ(json::write(*body->find("tags")), R"(["source-type:MANUAL","source-id:viewpoint:)" + vp_id + R"("])");
    EXPECT_EQ(json::write(*body->find("is_public")), "false");
    // The new item points at rv1, the id returned for the viewpoint, which shows the two requests
    // ran in that order. back() skips the article posted in step 2.
    EXPECT_EQ(posted("/api/playlists/pl1/items").back(), R"({"target_type":"VIEWPOINT","target_id":"rv1"})");
  }
  ASSERT_TRUE(
      s.wait_for("[...document.querySelectorAll('[data-testid=playlist-item]')].some((i) => "
                 "i.textContent.includes('Curated rv1'))"))
      << text_of(s, "[data-testid=playlist-canvas]");

  // 5. The local paper as an item: its text form, with the imported-paper tags.
  clicked = click_item("Anchored Reading");
  ASSERT_TRUE(clicked && clicked->is_bool() && clicked->as_bool()) << string_of(clicked);
  ASSERT_TRUE(s.wait_for(toast_with("status", "本地论文已加入书单项"))) << text_of(s, "[data-testid=toaster]");
  {
    auto vps = posted("/api/viewpoints");
    // The log keeps the viewpoint of step 4, so the paper's request is the second one, at index 1.
    ASSERT_EQ(vps.size(), 2u);
    auto body = json::parse(vps[1]);
    ASSERT_TRUE(body) << vps[1];
    // One line for each known part, with the authors joined by " / ". The null DOI and PDF address
    // leave no line behind.
    EXPECT_EQ(field(*body, "content"),
              "论文：Anchored Reading\n作者：Ada / Bo\narXiv：2401.00001\n摘要：Anchors "
              "first.\n来源：https://example.org/anchor");
    EXPECT_EQ(field(*body, "source"), "LOCAL_PAPER:paper-anchor");
    EXPECT_EQ(
        json::write(*body->find("tags")),
        R"(["desktop-imported-source","desktop-imported-paper","source-type:LOCAL_PAPER","source-id:paper-anchor",)"
        R"("playlist-curation"])");
    EXPECT_EQ(posted("/api/playlists/pl1/items").back(), R"({"target_type":"VIEWPOINT","target_id":"rv2"})");
  }
  EXPECT_TRUE(s.save_screenshot("playlists-03-local-items"));

  // 6. Flight mode: the shelf's item buttons are off, and the library is read from nowhere.
  ASSERT_TRUE(go(s, "/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=sync"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=sync-controls]")) << text_of(s, "[data-testid=section-content]");
  ASSERT_TRUE(
      s.execute("[...document.querySelectorAll('[data-testid=sync-controls] button')].find((b) => "
                "b.textContent === '切换飞行模式').click(); return true;"));
  // The mode must be on before requests are counted, so the chip in the top bar is awaited.
  ASSERT_TRUE(s.wait_for(
      "(document.querySelector('[data-testid=sync-chip]')||{textContent:''}).textContent.startsWith('飞行模式')"))
      << text_of(s, "[data-testid=top-bar]");
  // Taken once flight mode shows, so the earlier traffic is not held against it. The comparison at
  // the end covers both page visits in between.
  const size_t before = service.requests().size();
  ASSERT_TRUE(go(s, "/desktop/playlists/pl1"));
  ASSERT_TRUE(s.wait_for_selector("[data-testid=playlist-source-shelf]"))
      << text_of(s, "[data-testid=section-content]");
  clicked = click_item("Anchors matter");
  // The result must be a boolean before its value means anything: a script that failed to find the
  // row must not pass for a button that is off.
  ASSERT_TRUE(clicked && clicked->is_bool()) << string_of(clicked);
  EXPECT_FALSE(clicked->as_bool()) << "the viewpoint's item button is on in flight mode";
  ASSERT_TRUE(go(s, "/desktop/playlists"));
  // The service still holds pl1, so a count of zero shows that its lists were not read.
  ASSERT_TRUE(s.wait_for("document.querySelector('[data-testid=playlist-library]').textContent.includes('0 total')"))
      << text_of(s, "[data-testid=playlist-library]");
  EXPECT_EQ(service.requests().size(), before) << "a remote request left the machine in flight mode";
  EXPECT_TRUE(s.save_screenshot("playlists-04-air-gapped"));
}

}  // namespace
}  // namespace zelto::e2e
