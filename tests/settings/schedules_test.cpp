// The local model probe, the flashcard reminder and the feed poller, against real listeners, a
// real database and a loopback feed server; the clock is the test's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/http_server.h"
#include "base/time.h"
#include "settings/feeds.h"
#include "settings/probe.h"
#include "settings/reminder.h"
#include "settings_test_support.h"
#include "store/db.h"

namespace zelto::settings {
namespace {

namespace fs = std::filesystem;
using test::spit;

// A listener on a port the system chose; closed ports are found by closing one.
struct Listener {
  // -1 means no open socket; close() relies on it to do nothing the second time.
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero from the braces above, which asks the system for a free one, and the
    // address is loopback only. Nothing here ever calls accept: the kernel completes a connection
    // from the listen backlog, so connecting is all that a probe can succeed at.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    // The chosen port is known only after bind, so it is read back from the socket; it arrives in
    // network byte order and ntohs turns it round.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  // May be called more than once. closed_port() closes by hand and the destructor then runs as
  // well; without the reset to -1 the second call could close an unrelated descriptor that had
  // been given the same number.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Gets a port that refuses connections by letting the system pick a free one and then giving it
// up. The number is copied out first and the socket is closed before the return.
std::uint16_t closed_port() {
  Listener l;
  std::uint16_t p = l.port;
  l.close();
  return p;
}

class Probe : public test::DataFolderTest {
 protected:
  // Environment variables belong to the whole process, so the ones set by a test are removed here,
  // before the next test could find assets through them.
  void TearDown() override {
    for (const char* v :
         {"ZELTO_SQLITE_VEC_PATH", "ZELTO_ORT_MODEL_PATH", "ZELTO_ORT_TOKENIZER_PATH", "ZELTO_ORT_DYLIB_PATH"})
      ::unsetenv(v);
    DataFolderTest::TearDown();
  }
};

TEST_F(Probe, TheFirstAnsweringPortWinsAndTheUsersModelNamesStay) {
  Listener ollama, lm_studio;
  // The first port is the Ollama one, the second LM Studio's. Both listen here, so only the order
  // of the probe can decide the winner.
  ProbeOptions both{ollama.port, lm_studio.port};
  DesktopLocalModelConfig previous = default_ai_providers().local;
  previous.model = "llama3.1:8b";
  previous.embedding_model = "";
  auto r = probe_local_models(previous, both);
  EXPECT_EQ(r.provider.value_or(""), "ollama");
  EXPECT_EQ(r.provider_label, "Ollama");
  // The port probed was ollama.port, chosen by the system, yet the record carries 11434: the
  // options change where the probe connects, not the endpoint it reports.
  EXPECT_EQ(r.endpoint, "http://127.0.0.1:11434");
  EXPECT_EQ(r.model, "llama3.1:8b");                 // never the placeholder "ollama-local"
  EXPECT_EQ(r.embedding_model, "nomic-embed-text");  // blank: the profile's
  EXPECT_TRUE(r.enabled && r.detected && r.supports_embeddings);
  EXPECT_EQ(r.embedding_provider_label, "Ollama Embeddings");
  EXPECT_TRUE(r.last_checked_at);

  // With the first port closed the probe moves on to the second. The previous config is a default
  // one without a model name of its own, so the profile's "lm-studio-local" fills in.
  auto second = probe_local_models(DesktopLocalModelConfig{}, ProbeOptions{closed_port(), lm_studio.port});
  EXPECT_EQ(second.provider.value_or(""), "lm-studio");
  EXPECT_EQ(second.model, "lm-studio-local");
  EXPECT_EQ(second.embedding_provider_label, "LM Studio Embeddings");

  // The same previous config that kept its model name above now meets no server: the provider is
  // empty, the flags are off and both labels fall back to their constants.
  auto none = probe_local_models(previous, ProbeOptions{closed_port(), closed_port()});
  EXPECT_FALSE(none.provider);
  EXPECT_FALSE(none.detected || none.enabled || none.supports_embeddings);
  EXPECT_EQ(none.provider_label, kNoProviderLabel);
  EXPECT_EQ(none.embedding_provider_label, kNoEmbeddingLabel);
}

TEST_F(Probe, AssetsAndTheirLabels) {
  spit(root_ / "m" / "model.onnx", "onnx");
  // No variable names this file. It is found through the model: model.onnx leads to
  // model.tokenizer.json in the same folder.
  spit(root_ / "m" / "model.tokenizer.json", "{}");
  spit(root_ / "vec0.so", "so");
  spit(root_ / "libonnxruntime.so.1", "so");
  ::setenv("ZELTO_SQLITE_VEC_PATH", (root_ / "vec0.so").c_str(), 1);
  ::setenv("ZELTO_ORT_MODEL_PATH", (root_ / "m" / "model.onnx").c_str(), 1);
  ::setenv("ZELTO_ORT_DYLIB_PATH", (root_ / "nothing.so").c_str(), 1);
  // Both ports are closed so that whatever the records below report comes from the files and
  // variables alone.
  ProbeOptions no_server{closed_port(), closed_port()};
  auto without_runtime = probe_local_models(DesktopLocalModelConfig{}, no_server);
  EXPECT_EQ(without_runtime.sqlite_vec_label, "sqlite-vec Asset · vec0.so");
  EXPECT_EQ(without_runtime.ort_model_path.value_or(""), (root_ / "m" / "model.onnx").string());
  // The model file exists but the runtime path points at nothing.so, which was never written. A
  // path is therefore reported without being ready, and embeddings stay off, since the model
  // cannot run without its runtime.
  EXPECT_FALSE(without_runtime.ort_model_ready);
  EXPECT_TRUE(without_runtime.ort_model_label.starts_with("ORT 模型已就绪，缺少 runtime · "));
  EXPECT_FALSE(without_runtime.supports_embeddings);
  EXPECT_EQ(without_runtime.ort_tokenizer_label, "ORT Tokenizer Asset · model.tokenizer.json");

  ::setenv("ZELTO_ORT_DYLIB_PATH", (root_ / "libonnxruntime.so.1").c_str(), 1);
  // Only the runtime variable has changed since the last probe, so it alone turns the model ready.
  // Embeddings are now supported although detected is false: that flag speaks of a server, not of
  // the local model.
  auto all = probe_local_models(DesktopLocalModelConfig{}, no_server);
  EXPECT_TRUE(all.ort_model_ready);
  EXPECT_TRUE(all.supports_embeddings);
  EXPECT_FALSE(all.detected);
  EXPECT_EQ(all.embedding_provider_label, "ORT Embeddings");  // no server: not the "+ Tokenizer" form
  Listener ollama;
  auto with_server = probe_local_models(DesktopLocalModelConfig{}, ProbeOptions{ollama.port, closed_port()});
  EXPECT_EQ(with_server.embedding_provider_label, "ORT Embeddings + Tokenizer");
}

// Without stored paths or variables the assets are found in the data folder's resource folders,
// as the search engine and the vector extension find them; a stored path that exists comes first,
// and one that is relative is never looked up from the working folder.
TEST_F(Probe, ResourceFoldersAndStoredPathsAreSearchedAsSearchDoes) {
  for (const char* v : {"SQLITE_VEC_PATH", "ORT_MODEL_PATH", "ORT_TOKENIZER_PATH"}) ::unsetenv(v);
  ProbeOptions no_server{closed_port(), closed_port()};
  // The starting point: the data folder holds no assets yet, so all three paths are empty. Without
  // this check a file found later might have come from somewhere else.
  auto nothing = probe_local_models(DesktopLocalModelConfig{}, no_server);
  EXPECT_FALSE(nothing.sqlite_vec_path || nothing.ort_model_path || nothing.ort_tokenizer_path);
  EXPECT_EQ(nothing.sqlite_vec_label, kNoSqliteVecLabel);

  // The three files lie in differently placed folders on purpose: the model under resources, the
  // extension and the tokenizer directly under the data folder. All of them have to be found.
  spit(data() / "extensions" / "vec0.so", "so");
  spit(data() / "resources" / "ort-models" / "all-MiniLM-L6-v2.onnx", "onnx");
  spit(data() / "ort-tokenizers" / "tokenizer.json", "{}");
  auto found = probe_local_models(DesktopLocalModelConfig{}, no_server);
  EXPECT_EQ(found.sqlite_vec_path.value_or(""), (data() / "extensions" / "vec0.so").string());
  EXPECT_EQ(found.sqlite_vec_label, "sqlite-vec Asset · vec0.so");
  EXPECT_EQ(found.ort_model_path.value_or(""),
            (data() / "resources" / "ort-models" / "all-MiniLM-L6-v2.onnx").string());
  EXPECT_EQ(found.ort_tokenizer_path.value_or(""), (data() / "ort-tokenizers" / "tokenizer.json").string());

  // A model found in a folder brings the tokenizer named after it, before the folders' own.
  spit(data() / "resources" / "ort-models" / "all-MiniLM-L6-v2.tokenizer.json", "{}");
  // Both tokenizers are on disk now. all-MiniLM-L6-v2.onnx leads to
  // all-MiniLM-L6-v2.tokenizer.json beside it, which must beat the tokenizer.json found a moment
  // ago.
  auto beside = probe_local_models(DesktopLocalModelConfig{}, no_server);
  EXPECT_EQ(beside.ort_tokenizer_path.value_or(""),
            (data() / "resources" / "ort-models" / "all-MiniLM-L6-v2.tokenizer.json").string());

  // The assets in the data folder are still there, so getting the stored paths back shows that
  // they take precedence and not merely that they are accepted.
  DesktopLocalModelConfig stored;
  spit(root_ / "own" / "vec0.so", "so");
  spit(root_ / "own" / "e5.onnx", "onnx");
  stored.sqlite_vec_path = (root_ / "own" / "vec0.so").string();
  stored.ort_model_path = (root_ / "own" / "e5.onnx").string();
  auto own = probe_local_models(stored, no_server);
  EXPECT_EQ(own.sqlite_vec_path, stored.sqlite_vec_path);
  EXPECT_EQ(own.ort_model_path, stored.ort_model_path);

  // This file and own/e5.onnx make both relative paths valid as seen from root_. With root_ as the
  // working folder a careless lookup would succeed, so the fallback to the data folder's assets
  // proves that none was made.
  spit(root_ / "vec0.so", "so");
  stored.sqlite_vec_path = "vec0.so";
  stored.ort_model_path = "own/e5.onnx";
  // The working folder is shared by the whole process; it is put back right after the probe,
  // before the expectations, so that later tests start from where they expect.
  const auto was = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  auto relative = probe_local_models(stored, no_server);
  std::filesystem::current_path(was);
  EXPECT_EQ(relative.sqlite_vec_path.value_or(""), (data() / "extensions" / "vec0.so").string());
  EXPECT_EQ(relative.ort_model_path.value_or(""),
            (data() / "resources" / "ort-models" / "all-MiniLM-L6-v2.onnx").string());
}

TEST_F(Probe, TheCommandStoresTheRecordAndAnUnreadableFileStaysUntouched) {
  Listener ollama;
  auto r = desktop_probe_local_models(ProbeOptions{ollama.port, closed_port()});
  ASSERT_TRUE(r) << r.error();
  auto stored = load_shell_state();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->ai_providers.local.detected);
  // Equal timestamps show that the stored record is the one the command returned, not the result
  // of a second probe.
  EXPECT_EQ(stored->ai_providers.local.last_checked_at, r->last_checked_at);
  // An unfinished array, so the state cannot be parsed. The command has to fail and leave the byte
  // as it is; saving defaults plus the new record would wipe out whatever the user could still
  // rescue from the file.
  spit(state_file(), "[");
  EXPECT_FALSE(desktop_probe_local_models(ProbeOptions{ollama.port, closed_port()}));
  EXPECT_EQ(test::slurp(state_file()), "[");
}

// For literals in valid RFC 3339 form only: the parse result is dereferenced without a check.
base::SystemTime at(const char* rfc3339) { return *base::parse_rfc3339(rfc3339); }

class Reminder : public test::DataFolderTest {
 protected:
  std::string db() { return (root_ / "k.sqlite").string(); }
  // Creates the schema before each statement, so a test can call this or card() in any order
  // without a set-up step. A failed ASSERT leaves only this helper, not the test that called it.
  void sql(const std::string& text) {
    ASSERT_TRUE(store::init_local_schema(db()));
    auto c = store::open_connection(db());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec(text)) << text;
  }
  // Inserts one card whose due time is days after reviewed, or after updated when reviewed is
  // null. The values are pasted into the SQL as they are, so the arguments must not contain a
  // quote.
  void card(const char* id, int days, const char* reviewed, const char* updated) {
    sql(std::string("INSERT INTO flashcards (id, front, back, source, days_until_review, last_reviewed_at, created_at, "
                    "updated_at) VALUES ('") +
        id + "', 'q', 'a', 's', " + std::to_string(days) + ", " +
        (reviewed ? "'" + std::string(reviewed) + "'" : "NULL") + ", 'c', '" + updated + "')");
  }
};

TEST_F(Reminder, FiresOnceInThePreferredHourWithCountsThatDoNotOverlap) {
  // Due times, seen from 14:30 UTC on 10 March: the two "yesterday" cards fall on 9 March at 10:00
  // and, as 11:00+02:00 is 09:00 UTC, at 09:00. "this-morning", "later-today" and "sqlite-text"
  // fall on the 10th, "tomorrow" on the 11th and "next-week" on the 17th.
  card("yesterday-1", 1, "2026-03-08T10:00:00Z", "x");
  card("yesterday-2", 0, "2026-03-09T11:00:00+02:00", "x");
  card("this-morning", 0, "2026-03-10T01:00:00Z", "x");
  card("later-today", 0, "2026-03-10T20:00:00Z", "x");
  card("tomorrow", 1, "2026-03-10T08:00:00Z", "x");
  card("sqlite-text", 3, nullptr, "2026-03-07 08:00:00");  // due 2026-03-10 08:00 UTC
  card("next-week", 7, "2026-03-10T08:00:00Z", "x");
  sql("INSERT INTO flashcard_reminder_config (id, user_id, frequency, preferred_hour, max_cards_per_session, enabled, "
      "created_at, updated_at) VALUES ('r', 'local', 'daily', 14, 20, 1, 'c', 'u')");
  FlashcardReminder reminder(db());
  std::vector<std::string> events;
  auto emit = [&](std::string_view name, std::string payload) { events.push_back(std::string(name) + " " + payload); };

  // tick() gets its time from base::now(), which this clock controls; set_test_clock then moves it
  // on without any waiting.
  base::ScopedTestClock clock(at("2026-03-10T13:59:59Z"));
  EXPECT_FALSE(reminder.tick(base::now(), emit));  // not the hour yet
  base::set_test_clock(at("2026-03-10T14:30:00Z"));
  EXPECT_TRUE(reminder.tick(base::now(), emit));   // the start-up tick
  EXPECT_FALSE(reminder.tick(base::now(), emit));  // the timer's first tick right after it
  base::set_test_clock(at("2026-03-10T15:30:00Z"));
  EXPECT_FALSE(reminder.tick(base::now(), emit));
  ASSERT_EQ(events.size(), 1u);
  // A card counts as due today by its date, even when its time is still ahead, as with the one at
  // 20:00. The total is overdue plus today, 2 + 3 = 5; tomorrow's card is reported but left out of
  // it.
  EXPECT_EQ(events[0], R"(flashcard-reminder-available {"totalDue":5,"overdue":2,"dueToday":3,"dueTomorrow":1})");

  base::set_test_clock(at("2026-03-11T14:30:00Z"));  // the next day's hour fires again
  EXPECT_TRUE(reminder.tick(base::now(), emit));
  // The next tick comes on a fresh day in the right hour with cards still due, so nothing but the
  // enabled flag can hold it back.
  sql("UPDATE flashcard_reminder_config SET enabled = 0");
  base::set_test_clock(at("2026-03-12T14:30:00Z"));
  EXPECT_FALSE(reminder.tick(base::now(), emit));
}

TEST_F(Reminder, NoDueCardSendsNothingAndAnEmptyConfigMeansNineOClock) {
  card("next-week", 7, "2026-03-10T08:00:00Z", "x");
  FlashcardReminder reminder(db());
  int sent = 0;
  // No config row is ever inserted in this test, so 09:10 lies in the hour used by default.
  base::ScopedTestClock clock(at("2026-03-10T09:10:00Z"));
  EXPECT_FALSE(reminder.tick(base::now(), [&](std::string_view, std::string) { ++sent; }));
  card("due", 0, "2026-03-10T08:00:00Z", "x");
  // Same clock, same reminder object: the tick that found no due card must not have used up the
  // day's reminder, or this card would go unannounced until tomorrow.
  EXPECT_TRUE(reminder.tick(base::now(), [&](std::string_view, std::string) { ++sent; }));
  EXPECT_EQ(sent, 1);
}

// A loopback feed server: an RSS feed, an Atom feed, a 404 and a body that never comes.
class Feeds : public test::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    base::http::ServerOptions opts;
    // More than one thread, because a request for /stall keeps its thread blocked while the other
    // feeds still have to be answered.
    opts.threads = 4;
    auto s = base::http::Server::start(opts, [this](const base::http::ServerRequest& r) {
      base::http::ServerResponse resp;
      if (r.target == "/rss") {
        resp.body = kRss;
      } else if (r.target == "/atom") {
        resp.body = kAtom;
      } else if (r.target == "/stall") {
        // Holds the answer back until TearDown sets released_, or for 60 seconds at the latest.
        // The predicate also covers a release that came before the wait began.
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        resp.body = kRss;
      } else {
        // The body is a well-formed feed with a linked item on purpose: a fetcher that ignored the
        // status would store it, and the row would show up in the item list of the test below.
        resp.status = 404;
        resp.body = "<rss><item><title>not a feed</title><link>https://e.org/404</link></item></rss>";
      }
      return resp;
    });
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  // The order matters. released_ is set under the lock so that a handler about to sleep cannot
  // miss it, then the waiters are woken, and only then does the server go; otherwise a stalled
  // handler could linger for up to a minute.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.reset();
    DataFolderTest::TearDown();
  }
  std::string db() { return (root_ / "k.sqlite").string(); }
  // Returns the first column of each row, with an SQL NULL as the text "NULL". A failing step ends
  // the loop just as the last row does, so an error shows up as a list that is too short.
  std::vector<std::string> column(const std::string& q) {
    std::vector<std::string> out;
    auto c = store::open_connection(db());
    auto st = c->prepare(q);
    while (st && st->step().value_or(false)) out.push_back(st->column_type(0) == 5 ? "NULL" : st->column_text(0));
    return out;
  }
  // Fills in three columns and leaves the rest to the table's defaults. The tables must exist
  // already, so ensure_feed_tables has to run first.
  void subscribe(const char* id, const std::string& url) {
    auto c = store::open_connection(db());
    ASSERT_TRUE(c->exec("INSERT INTO subscriptions (id, user_id, feed_url) VALUES ('" + std::string(id) + "', 'u', '" +
                        url + "')"));
  }

  // Four items of which two are kept: the one without a link is dropped, and "Again" repeats the
  // first item's link. The item with an empty title stays and is stored as "(untitled)". The
  // description wraps markup and an entity in CDATA with spaces around it.
  static constexpr const char* kRss =
      "<rss><channel><title>Channel</title>"
      "<item><title>First</title><link>https://e.org/1</link><description><![CDATA[ <p>Hi &amp; bye</p> ]]>"
      "</description><dc:creator>Ann</dc:creator><pubDate>Mon, 09 Mar 2026 10:00:00 GMT</pubDate></item>"
      "<item><title></title><link>https://e.org/2</link></item>"
      "<item><title>No link</title></item>"
      "<item><title>Again</title><link>https://e.org/1</link></item>"
      "</channel></rss>";
  // Two entries, both kept. The first lists a plain link ahead of the rel="alternate" one, which
  // must win all the same; the second has just a plain link, which then serves. Its text is in
  // content instead of summary, and it has neither author nor date.
  static constexpr const char* kAtom =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title>"
      "<entry><title type=\"html\">Typed</title><link href=\"https://a.org/plain\"/>"
      "<link rel=\"alternate\" href=\"https://a.org/alt\"/><summary>S &lt;b&gt;</summary>"
      "<author><name>Bo</name></author><updated>2026-03-01T00:00:00Z</updated></entry>"
      "<entry><title>Only plain</title><link href=\"https://a.org/only\"/><content>C</content></entry>"
      "</feed>";

  // Declared before the mutex and the condition variable its handler uses, so it would be
  // destroyed after them; TearDown therefore resets it while they still exist.
  std::unique_ptr<base::http::Server> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(Feeds, OnePassStoresTheFeedsRecordsTheFailuresAndIsBoundedInTime) {
  // Has to come before subscribe(), which inserts into a table created here.
  ASSERT_TRUE(ensure_feed_tables(db()));
  std::string base = server_->base_url();
  // The ids are numbered so that ORDER BY id gives a fixed list below. The stalling feed comes
  // first and a non-HTTP address last: neither may keep the two good feeds from being stored.
  subscribe("s1-stall", base + "/stall");
  subscribe("s2-missing", base + "/missing");
  subscribe("s3-rss", base + "/rss");
  subscribe("s4-atom", base + "/atom");
  subscribe("s5-not-http", "file:///etc/passwd");
  std::vector<std::string> events;
  FeedFetchOptions options;
  options.connect_timeout = std::chrono::milliseconds(2000);
  // This limit is what ends the /stall fetch: the connection itself succeeds at once, and the
  // server would otherwise sit on the answer for up to 60 seconds.
  options.total_timeout = std::chrono::milliseconds(1500);
  auto pass = run_feed_pass(
      db(), [&](std::string_view name, std::string payload) { events.push_back(std::string(name) + " " + payload); },
      options);
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(events, (std::vector<std::string>{R"(feed-items-updated {"subscription_id":"s3-rss","new_items":2})",
                                              R"(feed-items-updated {"subscription_id":"s4-atom","new_items":2})"}));
  // In SQL, joining text with NULL gives NULL, so ifnull keeps a missing date from swallowing the
  // whole row. The snippets show that tags go before entities are decoded: the real <p>
  // disappears, while the escaped &lt;b&gt; survives as <b>.
  EXPECT_EQ(
      column("SELECT title || '|' || url || '|' || content_snippet || '|' || author || '|' || "
             "ifnull(published_at, 'NULL') FROM feed_items ORDER BY url"),
      // A title element with an attribute is not read: the tag scanner takes bare tags only.
      (std::vector<std::string>{
          "(untitled)|https://a.org/alt|S <b>|Bo|2026-03-01T00:00:00Z", "Only plain|https://a.org/only|C||NULL",
          "First|https://e.org/1|Hi & bye|Ann|Mon, 09 Mar 2026 10:00:00 GMT", "(untitled)|https://e.org/2|||NULL"}));
  // Each row reads as id, error count, whether an error is stored and whether a fetch time is
  // stored. Failed feeds get a fetch time too, so they wait for their interval like the others
  // instead of being tried again on the next pass.
  EXPECT_EQ(column("SELECT id || ' ' || error_count || ' ' || (last_error IS NOT NULL) || ' ' || "
                   "(last_fetched_at IS NOT NULL) FROM subscriptions ORDER BY id"),
            (std::vector<std::string>{"s1-stall 1 1 1", "s2-missing 1 1 1", "s3-rss 0 0 1", "s4-atom 0 0 1",
                                      "s5-not-http 1 1 1"}));
  EXPECT_NE(column("SELECT last_error FROM subscriptions WHERE id = 's2-missing'")[0].find("404"), std::string::npos);
  // Fetched rows wait for their interval; the next pass fetches nothing.
  events.clear();
  ASSERT_TRUE(run_feed_pass(
      db(), [&](std::string_view n, std::string p) { events.push_back(std::string(n) + p); }, options));
  EXPECT_TRUE(events.empty());
}

TEST(FeedScanner, ElementTextEntitiesAndSnippets) {
  // An opening tag with an attribute does not match, and the answer is then empty text, not an
  // error.
  EXPECT_EQ(feed_tag_text("<title type=\"x\">T</title>", "title"), "");
  // Not right after the tag: the text between the tags, CDATA markers and all.
  EXPECT_EQ(feed_tag_text("<title> <![CDATA[ a ]]> </title>", "title"), "<![CDATA[ a ]]>");
  // With the marker right after the tag the CDATA wrapper is removed and the inside trimmed, while
  // markup within it is left for later steps.
  EXPECT_EQ(feed_tag_text("<title><![CDATA[ a <b> ]]></title>", "title"), "a <b>");
  // Text escaped twice is fully decoded: &amp;lt; becomes &lt; and then <. The run of newline, tab
  // and space shrinks to a single space.
  EXPECT_EQ(decode_feed_entities("&amp;lt;p&amp;gt; x\n\t y"), "<p> x y");
  // Exactly 300 is still within the limit and comes back unchanged; from 301 on the text is cut to
  // 300 and gains an ellipsis, which is not counted.
  EXPECT_EQ(truncate_feed_snippet(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(truncate_feed_snippet(std::string(301, 'a')), std::string(300, 'a') + "…");
  // The limit counts bytes. Each of the two characters takes three in UTF-8, making 305, and byte
  // 300 falls inside the first of them, so the cut moves back to 299.
  std::string cut = truncate_feed_snippet(std::string(299, 'a') + "中文");
  EXPECT_EQ(cut, std::string(299, 'a') + "…");  // never half a character
}

}  // namespace
}  // namespace zelto::settings
