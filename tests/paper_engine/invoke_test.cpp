// The paper commands through the real command layer: zelto_invoke runs one command through
// the permission table and dispatcher, prints its answer, then the events it waits for.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "base/base64.h"
#include "base/json.h"
#include "test_server.h"
#include "test_util.h"

namespace json = base::json;

namespace fs = std::filesystem;

namespace {

// The program is taken from the build tree, so it may be absent; the tests below check for that
// and skip.
const fs::path kInvoke = fs::path(ZELTO_BINARY_DIR) / "src" / "app" / "zelto_invoke";
const fs::path kFixtures = fs::path(ZELTO_FIXTURES_DIR) / "paper_engine" / "map";
// The first four bytes matter: the range request in the first test asks for bytes 0-3 and expects
// "%PDF".
const std::string kPdf = "%PDF-1.4\n% stand-in\n%%EOF\n";

// A running zelto_invoke with its standard output read line by line.
struct Invoke {
  // A pid of -1 means there is no process left to signal or wait for. A test that waits for the
  // process itself must set it back to -1, or the destructor would signal a number the system may
  // have given to another process.
  pid_t pid = -1;
  int out = -1;
  // Bytes read from the pipe but not yet handed out: possibly several lines, or the start of one
  // whose end has not arrived.
  std::string buffer;
  // Starts the program with its standard output on a pipe and its data folder set to `data`.
  // Processes given the same folder share settings and papers, which is how one command's effect
  // reaches the next.
  Invoke(const std::vector<std::string>& args, const fs::path& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child the write end becomes standard output, and the read end is closed because it
    // belongs to the parent alone.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> env_text;
    // An inherited XDG_DATA_HOME is left out, so the value added below is the single one the child
    // sees and the user's own data stays out of the test.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    env_text.push_back("XDG_DATA_HOME=" + data.string());
    std::vector<char*> envp, argv{const_cast<char*>(kInvoke.c_str())};
    // The pointers are taken after env_text is complete; a later push_back could move the strings
    // and leave these dangling. They are needed just until posix_spawn returns.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, kInvoke.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's copy of the write end is already closed, so a read reports end of file once the
    // processes holding the other copies are gone. With it open, line() would wait out its full
    // time after an exit.
    out = fds[0];
  }
  // Kills and reaps a process still running, so leaving a scope early, as a failed ASSERT does,
  // leaves no child behind. For `get` in the first test this is also the normal way to stop.
  ~Invoke() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
  }
  // The next line, waiting at most `seconds`.
  std::optional<std::string> line(int seconds = 60) {
    // Time is counted in empty polls of 100 ms, ten to a second, so 60 seconds is 600 of them.
    // Polls that bring data cost nothing, and a line already in the buffer is returned without
    // polling.
    for (int waited = 0; waited < seconds * 10;) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      pollfd p{out, POLLIN, 0};
      // A timeout and a poll error, such as an interrupted call, both count as one empty wait, so
      // the loop still ends.
      if (::poll(&p, 1, 100) <= 0) {
        ++waited;
        continue;
      }
      char chunk[4096];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      // End of file or a read error gives no line; text left in the buffer without a newline is
      // not returned.
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, size_t(n));
    }
    return std::nullopt;
  }
};

// The libcurl write callback. It must return the full byte count, since libcurl takes a different
// number as a failure and ends the transfer.
size_t collect(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}
// Fetches a URL and returns the status with the body. The status stays 0 when no HTTP response
// came, so a comparison with 200 or 206 also catches a failed connection. A range is written as
// libcurl wants it, for example "0-3", with both ends included.
std::pair<long, std::string> fetch(const std::string& url, const char* range = nullptr) {
  std::string body;
  long status = 0;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (range) curl_easy_setopt(c, CURLOPT_RANGE, range);
  curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return {status, body};
}

// Probes the worker role by passing its flag with no arguments and looking for the usage text on
// standard error. Existence of the program is not enough, because a parse needs it to start itself
// in that role.
bool invoke_runs_the_worker() {
  if (!fs::exists(kInvoke)) return false;
  auto dir = paper_test::scratch("invoke-probe");
  auto r = paper_test::run({kInvoke.string(), "--paper-engine-worker"}, dir);
  fs::remove_all(dir);
  return r.err.starts_with("用法：--paper-engine-worker");
}

// The remote conversion service: every file becomes one task that succeeds with `document`.
paper_test::TestResponse conversion_service(const paper_test::TestRequest& r, const std::string& document) {
  // The three requests of one conversion follow in order: the upload gives task t1, the poll
  // reports it finished at once, and the result carries `document`. The document is spliced in
  // unquoted, so it must be JSON text.
  if (r.target == "/v1/convert/file/async") return {200, R"({"task_id":"t1"})"};
  if (r.target == "/v1/status/poll/t1") return {200, R"({"task_status":"success"})"};
  if (r.target == "/v1/result/t1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
  return {404, ""};
}

// Each command runs in a process of its own, so settings and the published paper pass between them
// through the data folder alone. Both kinds of source must end in a paper whose HTML and PDF can
// be fetched.
TEST(InvokePaperCommands, RemoteParseOfALocalPdfAndAUrlThenServedFiles) {
  if (!invoke_runs_the_worker())
    GTEST_SKIP() << "zelto_invoke is not built, or does not start the paper worker role, in " << ZELTO_BINARY_DIR;
  const std::string document = paper_test::slurp(kFixtures / "vellith.json");
  paper_test::TestServer service([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    // One server plays both parts: it hosts the PDF for the URL source and answers the conversion
    // requests for both sources.
    if (r.target == "/paper.pdf") return {200, kPdf};
    return conversion_service(r, document);
  });
  fs::path dir = paper_test::scratch("invoke");
  fs::path data = dir / "data";
  paper_test::spit(dir / "paper.pdf", kPdf);
  {
    Invoke configure(
        {"desktop_paper_engine_configure",
         "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" + json::quoted(service.url()) + "}}"},
        data);
    // Reading the answer before the scope ends matters, because the destructor kills the process.
    // The engine name in it shows the setting was accepted.
    auto answer = configure.line();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"engine\":\"vellith-serve\""), std::string::npos) << *answer;
  }
  struct Source {
    std::string request, key;
  };
  const Source sources[] = {
      {"{\"key\":\"local\",\"path\":" + json::quoted((dir / "paper.pdf").string()) + "}", "local"},
      {"{\"key\":\"remote\",\"url\":" + json::quoted(service.url("/paper.pdf")) + "}", "remote"},
  };
  // Each source has its own key, so the second parse cannot be answered from the paper the first
  // one published.
  for (const auto& s : sources) {
    SCOPED_TRACE(s.key);
    // With --events the process prints events after its answer, and --wait names the one that ends
    // the run.
    Invoke parse({"desktop_paper_engine_parse", "{\"request\":" + s.request + "}", "--events", "--wait",
                  "paper-engine-done", "--timeout", "60"},
                 data);
    auto answer = parse.line();
    ASSERT_TRUE(answer);
    // The first line is the command's answer with the job's id; the outcome comes later in the
    // done event.
    auto started = json::parse(*answer);
    ASSERT_TRUE(started && started->find("jobId")) << *answer;
    bool progress = false, ok = false;
    // Stops at the done event, or when line() gives nothing because of a timeout or an exit. In
    // the second case `ok` stays false and the check after the loop fails.
    while (auto l = parse.line()) {
      auto event = json::parse(*l);
      ASSERT_TRUE(event) << *l;
      std::string name = event->find("event")->as_string();
      // The loop breaks at the done event, so `progress` can be set just by an event printed
      // before it.
      if (name == "paper-engine-progress") progress = true;
      if (name == "paper-engine-done") {
        const auto* payload = event->find("payload");
        ok = payload->find("ok")->as_bool();
        EXPECT_TRUE(ok) << *l;
        break;
      }
    }
    EXPECT_TRUE(progress);
    EXPECT_TRUE(ok);

    // get answers URLs that this process's file server serves while it stays up.
    Invoke get({"desktop_paper_engine_get", "{\"key\":\"" + s.key + "\"}", "--wait", "never", "--timeout", "20"}, data);
    // The process waits for an event named "never", which keeps it and its file server up until
    // the timeout. Both fetches below must happen while `get` is in scope.
    auto got = get.line();
    ASSERT_TRUE(got);
    auto result = json::parse(*got);
    ASSERT_TRUE(result && result->is_object()) << *got;
    auto [status, html] = fetch(result->find("htmlUrl")->as_string());
    EXPECT_EQ(status, 200);
    EXPECT_NE(html.find("Sparse Readers for Long Papers"), std::string::npos);
    // Bytes 0-3 are four bytes, and a served range answers 206 instead of 200.
    auto [part_status, part] = fetch(result->find("pdfUrl")->as_string(), "0-3");
    EXPECT_EQ(part_status, 206);
    EXPECT_EQ(part, "%PDF");
  }
  fs::remove_all(dir);
}

// The key sealed in a data folder's settings.json, opened with that folder's key file the way
// the engine does; absent when the file is missing, malformed or does not open.
std::optional<std::string> stored_key(const fs::path& data) {
  // The sealed key and the key file that opens it sit side by side in this folder, so a settings
  // file written against another process's key file would fail to open here.
  fs::path root = data / "Zeltoria" / "paper-engine";
  auto settings = json::parse(paper_test::slurp(root / "settings.json"));
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto* sealed = settings->find("vellithServeKey");
  std::string key = paper_test::slurp(root / ".settings-key");
  const std::string prefix = "sealed:v1:";
  // The key length is checked first because crypto_secretbox_open_easy takes a bare pointer and
  // reads crypto_secretbox_KEYBYTES from it.
  if (!sealed || !sealed->is_string() || !sealed->as_string().starts_with(prefix) ||
      key.size() != crypto_secretbox_KEYBYTES)
    return std::nullopt;
  auto box = base::base64_decode(sealed->as_string().substr(prefix.size()));
  // The box is the nonce followed by the authenticated ciphertext. With a 24-byte nonce and a
  // 16-byte tag, "last-key" takes 24 + 16 + 8 = 48 bytes; anything under 40 is refused, which also
  // keeps the size below from wrapping round.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string plain(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  // Opening fails unless the tag matches the key, the nonce and every ciphertext byte, so a mix of
  // two writes gives no value.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 box->size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  return plain;
}

// Which of the six keys wins is left open; what must hold is that the settings and the key file
// belong together afterwards. Twenty rounds give the processes many chances to interleave.
TEST(InvokePaperCommands, SixProcessesConfiguringAtOnceLeaveOneWholeDecryptableFile) {
  if (!fs::exists(kInvoke)) GTEST_SKIP() << "zelto_invoke is not built in " << ZELTO_BINARY_DIR;
  // stored_key uses libsodium in this process, which must be initialised first. A return of 1
  // means it already was, so just negative values fail.
  ASSERT_GE(sodium_init(), 0);
  fs::path dir = paper_test::scratch("configure-race");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh data folder each round, so the six also race to make the sealing key.
    fs::path data = dir / ("data-" + std::to_string(round));
    std::vector<std::string> keys;
    // Held by pointer because Invoke has a destructor and hence no implicit move: a growing vector
    // of plain values would copy them and then kill the processes by destroying the originals.
    std::vector<std::unique_ptr<Invoke>> running;
    // All six are started before an answer is read, so their writes can overlap.
    for (int i = 0; i < 6; ++i) {
      keys.push_back("key-" + std::to_string(round) + "-" + std::to_string(i));
      running.push_back(std::make_unique<Invoke>(
          std::vector<std::string>{
              "desktop_paper_engine_configure",
              "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":\"https://c.example\","
              "\"vellithServeKey\":\"" +
                  keys.back() + "\"}}"},
          data));
    }
    for (auto& p : running) {
      auto answer = p->line(60);
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->find("\"vellithServeKeySet\":true"), std::string::npos) << *answer;
      int status = 0;
      // The answer shows the setting was taken; waiting as well makes sure the process has ended
      // before the file is examined.
      ASSERT_EQ(::waitpid(p->pid, &status, 0), p->pid);
      p->pid = -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every write was whole: the file holds one of the six keys and opens with the key file.
    auto key = stored_key(data);
    ASSERT_TRUE(key) << paper_test::slurp(data / "Zeltoria" / "paper-engine" / "settings.json");
    EXPECT_NE(std::find(keys.begin(), keys.end(), *key), keys.end()) << *key;
    // A later write in the same folder is the one that stays.
    Invoke last({"desktop_paper_engine_configure", "{\"settings\":{\"vellithServeKey\":\"last-key\"}}"}, data);
    ASSERT_TRUE(last.line(60));
    int status = 0;
    ::waitpid(last.pid, &status, 0);
    last.pid = -1;
    // An absent key compares unequal to the text, so a file that does not open fails here too.
    EXPECT_EQ(stored_key(data), "last-key");
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The payload of the process's paper-engine-done event, after its answer line.
std::optional<json::Value> done_payload(Invoke& p) {
  // The 120 seconds apply to each line, not to the whole wait, so a job that keeps reporting
  // progress may take longer. The payload is returned as a copy because the parsed event ends with
  // the loop step.
  while (auto l = p.line(120)) {
    auto event = json::parse(*l);
    if (!event || !event->is_object()) continue;
    const auto* name = event->find("event");
    if (name && name->is_string() && name->as_string() == "paper-engine-done") return *event->find("payload");
  }
  return std::nullopt;
}

// Waits for the process to end by itself, without a signal, and clears the pid so the destructor
// leaves it alone.
void reap(Invoke& p) {
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  p.pid = -1;
}

// Several processes at once on one paper: parses published over it, each from a PDF of its own,
// and bilingual runs. Every parse publishes whole and leaves its own source in meta.json beside
// its own PDF; a bilingual run lands on the folder whose PDF it translated, with meta.json naming
// its language, or reports that the paper changed under it; no update of one process is lost.
TEST(InvokePaperCommands, ProcessesParsingAndTranslatingOnePaperAtOnceLoseNoUpdate) {
  if (!invoke_runs_the_worker())
    GTEST_SKIP() << "zelto_invoke is not built, or does not start the paper worker role, in " << ZELTO_BINARY_DIR;
  const std::string document = paper_test::slurp(kFixtures / "vellith.json");
  paper_test::TestServer service(
      [&](const paper_test::TestRequest& r) -> paper_test::TestResponse { return conversion_service(r, document); });
  fs::path dir = paper_test::scratch("paper-race");
  fs::path data = dir / "data";
  // A stand-in BabelDOC: its "translation" is the language and the bytes of the PDF it was given,
  // written a moment later, while the other processes go on.
  paper_test::executable(dir / "bin" / "fake-python", R"SH(#!/bin/sh
opts=$(cat)
field() { printf '%s' "$opts" | sed "s/.*\"$1\":\"\([^\"]*\)\".*/\1/"; }
out=$(field output); lang=$(field langOut); in=$(field input)
echo "V 0.5.0"
{ printf '%%PDF-1.7 bilingual %s\n' "$lang"; cat "$in"; } > "$out/paper.dual.tmp"
sleep 1
mv "$out/paper.dual.tmp" "$out/paper.dual.pdf"
echo "F $out/paper.dual.pdf"
)SH");
  // The command consists of a first line naming fake-python as its interpreter, so the script
  // above does the work.
  paper_test::executable(dir / "bin" / "babeldoc", "#!" + (dir / "bin" / "fake-python").string() + " -u\n");
  // The bilingual command is given an enabled provider to work with. The script makes no network
  // call, so it does not use this address or key.
  paper_test::spit(
      data / "Zeltoria" / "desktop-shell.json",
      R"({"aiProviders":{"openai":{"enabled":true,"baseUrl":"https://llm.example.org/v1","apiKey":"sk-1","model":"m"}}})");
  {
    Invoke configure({"desktop_paper_engine_configure",
                      "{\"settings\":{\"engine\":\"vellith-serve\",\"vellithServeUrl\":" + json::quoted(service.url()) +
                          ",\"babeldocCommand\":" + json::quoted((dir / "bin" / "babeldoc").string()) + "}}"},
                     data);
    ASSERT_TRUE(configure.line());
    reap(configure);
  }
  fs::path paper = data / "Zeltoria" / "paper-engine" / "papers" / "race";
  // Starts a forced parse of a new PDF that has its own name in its bytes. Force keeps a paper
  // already published under "race" from answering at once, and the bytes later tell whose PDF was
  // kept.
  auto parse = [&](const std::string& name) {
    fs::path pdf = dir / (name + ".pdf");
    paper_test::spit(pdf, "%PDF-1.4\n% " + name + "\n%%EOF\n");
    return std::make_unique<Invoke>(
        std::vector<std::string>{
            "desktop_paper_engine_parse",
            "{\"request\":{\"key\":\"race\",\"force\":true,\"path\":" + json::quoted(pdf.string()) + "}}", "--events",
            "--wait", "paper-engine-done", "--timeout", "120"},
        data);
  };
  {
    // One parse completes before the rounds, so the translations of round 0 find a paper to work
    // on.
    auto first = parse("first");
    ASSERT_TRUE(first->line());
    auto done = done_payload(*first);
    ASSERT_TRUE(done && done->find("ok")->as_bool());
  }
  // The one error accepted from a bilingual run: the paper was parsed again or deleted while the
  // translation was being made.
  const std::string changed = "生成双语版本期间这份论文被重新解析或删除了，请重新生成";
  // Carries the winning source from round to round; the last round has no parse, so it must find
  // this one unchanged.
  std::string last_source = (dir / "first.pdf").string();
  // Four rounds of parses and translations at once, then one of translations alone.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool translations_only = round == 4;
    struct Running {
      std::unique_ptr<Invoke> process;
      std::string name;
      bool bilingual = false;
    };
    std::vector<Running> running;
    std::vector<std::string> sources;
    if (translations_only) sources.push_back(last_source);
    for (int i = 0; i < 3; ++i) {
      // Each run gets a language of its own, for example "r2n1" for run 1 of round 2, so the
      // finished PDF names the process that made it.
      std::string lang = "r" + std::to_string(round) + "n" + std::to_string(i);
      running.push_back({std::make_unique<Invoke>(
                             std::vector<std::string>{"desktop_paper_engine_bilingual",
                                                      "{\"key\":\"race\",\"langOut\":\"" + lang + "\"}", "--events",
                                                      "--wait", "paper-engine-done", "--timeout", "120"},
                             data),
                         lang, true});
      if (translations_only) continue;
      std::string name = "parse-" + std::to_string(round) + "-" + std::to_string(i);
      sources.push_back((dir / (name + ".pdf")).string());
      running.push_back({parse(name), name, false});
    }
    // The processes are read one after another while all keep running; output of the later ones
    // waits in their pipes.
    for (auto& r : running) {
      SCOPED_TRACE(r.name);
      auto answer = r.process->line(120);
      ASSERT_TRUE(answer);
      auto started = json::parse(*answer);
      ASSERT_TRUE(started && started->is_object() && started->find("jobId")) << *answer;
      auto done = done_payload(*r.process);
      ASSERT_TRUE(done);
      // A translation may lose to a parse just in the mixed rounds. Parses must succeed in every
      // round, and so must translations when nothing replaces the paper.
      if (r.bilingual && !translations_only && !done->find("ok")->as_bool())
        EXPECT_EQ(done->find("error")->as_string(), changed);
      else
        EXPECT_TRUE(done->find("ok")->as_bool()) << done->find("error")->as_string();
      reap(*r.process);
    }
    auto meta = json::parse(paper_test::slurp(paper / "meta.json"));
    ASSERT_TRUE(meta && meta->is_object()) << paper_test::slurp(paper / "meta.json");
    // The source is one of this round's parses (the last round's with translations alone), and the
    // folder holds that parse's PDF.
    ASSERT_TRUE(meta->find("source") && meta->find("source")->is_string());
    std::string source = meta->find("source")->as_string();
    last_source = source;
    // Any parse of the round may have been published last. In round 4 the list holds just
    // last_source, so a translation that altered the source would show here.
    EXPECT_TRUE(std::find(sources.begin(), sources.end(), source) != sources.end()) << source;
    std::string original = paper_test::slurp(paper / "original.pdf");
    // Comparing whole files catches a folder that pairs one parse's meta.json with another's PDF.
    EXPECT_EQ(original, paper_test::slurp(source));
    // A bilingual PDF and the language in meta.json come together, and translate this folder's PDF.
    const auto* lang = meta->find("bilingualLang");
    if (translations_only) {
      EXPECT_TRUE(fs::exists(paper / "bilingual.pdf"));
    }
    // The script writes its header line and then its input, so language "r1n2" must give "%PDF-1.7
    // bilingual r1n2", a newline and the bytes of original.pdf. A translation of a replaced PDF
    // would differ in that tail.
    if (fs::exists(paper / "bilingual.pdf")) {
      ASSERT_TRUE(lang && lang->is_string());
      EXPECT_EQ(paper_test::slurp(paper / "bilingual.pdf"),
                "%PDF-1.7 bilingual " + lang->as_string() + "\n" + original);
    } else {
      EXPECT_TRUE(!lang || lang->is_null()) << lang->as_string();
    }
    // Just the paper and its lock may remain; a working folder left by one of the processes would
    // fail here.
    for (const auto& entry : fs::directory_iterator(paper.parent_path())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "race" || name == "race.lock") << name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
