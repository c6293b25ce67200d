/*
 * Runs the paper engine's commands inside the test process, against small HTTP servers that stand
 * in for the conversion service and for download hosts. A parse command answers at once with a key
 * and a job id, the job reports through events that a RecordingHost collects, and the result is
 * checked on disk and over the engine's own file server. Job slot, settings file and papers folder
 * are shared by the tests, so they wait for the slot to become free and remove what they stored.
 * Further tests cover the service address rules, the service's failure replies, the sealed key,
 * cancelling a worker process and the forms of a request.
 */
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "paper_engine/commands.h"
#include "paper_engine/job.h"
#include "paper_engine/paper.h"
#include "paper_engine/remote.h"
#include "paper_engine/settings.h"
#include "recording_host.h"
#include "test_server.h"
#include "test_util.h"

namespace json = base::json;

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

const fs::path kFixtures = fs::path(ZELTO_FIXTURES_DIR) / "paper_engine" / "map";

using paper_test::RecordingHost;

// Ties a handle to the recording host, so that events emitted through it can be read back by the
// test.
zelto::shell::AppHandle make_app(std::shared_ptr<RecordingHost> host) { return zelto::shell::AppHandle(host, nullptr); }

// Serves as both the body and the header callback, each with its own string. Returning less than s
// * n would make libcurl stop the transfer.
size_t collect(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

struct Fetched {
  long status = 0;
  std::string body, headers;
};
// An empty range asks for the whole file. The status stays 0 when no HTTP response arrives, and
// the raw header lines are kept so that Content-Range can be checked.
Fetched fetch(const std::string& url, const std::string& range = "") {
  Fetched f;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.headers);
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(c);
  return f;
}

// Used on both sides: as the file to parse and as the bytes the service looks for in the upload,
// so a changed or shortened upload is refused.
const std::string kPdf = "%PDF-1.4\n% a small stand-in for a paper\n%%EOF\n";

// A conversion service that answers "pending" `pending` times before "success".
struct FakeService {
  // Atomic because requests are answered while the test's own thread waits for events. It and
  // `document` stand before `server` so that they exist before the first request can arrive and
  // outlive the server when the object is destroyed.
  std::atomic<int> pending;
  std::string document = paper_test::slurp(kFixtures / "vellith.json");
  paper_test::TestServer server;
  explicit FakeService(int pending_polls)
      : pending(pending_polls), server([this](const paper_test::TestRequest& r) { return answer(r); }) {}
  paper_test::TestResponse answer(const paper_test::TestRequest& r) {
    if (r.method == "POST" && r.target == "/v1/convert/file/async") {
      // The upload must be a form with a part named "files" called paper.pdf, hold the exact PDF
      // bytes and mention "embedded". Otherwise the answer is 400, and the job fails instead of
      // passing with a wrong form.
      bool has_form = r.body.find("name=\"files\"; filename=\"paper.pdf\"") != std::string::npos &&
                      r.body.find(kPdf) != std::string::npos && r.body.find("embedded") != std::string::npos;
      return has_form ? paper_test::TestResponse{200, R"({"task_id":"task-1"})"}
                      : paper_test::TestResponse{400, "bad form"};
    }
    if (r.target == "/v1/status/poll/task-1") {
      // The count is tested before it drops: starting at 1, the first poll answers "pending" and
      // the second "success"; starting at 0, the first poll already succeeds.
      if (pending-- > 0) return {200, R"({"task_status":"pending"})"};
      return {200, R"({"task_status":"success"})"};
    }
    if (r.target == "/v1/result/task-1") return {200, "{\"document\":{\"json_content\":" + document + "}}"};
    if (r.target == "/paper.pdf") return {200, kPdf, {{"Content-Type", "application/pdf"}}};
    return {404, "no"};
  }
};

// Stores the settings where the jobs read them, so it must run before the parse command. They stay
// in force for later tests until they are replaced or the file is removed.
void use_remote(const std::string& url) {
  Settings s;
  s.engine = "vellith-serve";
  s.vellith_serve_url = url;
  ASSERT_TRUE(desktop_paper_engine_configure(s));
}

// The done event can arrive before the job slot is free, so tests wait here before they rely on
// it. It gives up quietly after 100 steps of 50 ms, about five seconds; a test that must know
// checks paper_job_busy itself.
void wait_until_idle() {
  for (int i = 0; i < 100 && paper_job_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Gives an empty string when jobId is null, as in an answer from the cache.
std::string job_id_of(const std::string& response) {
  auto v = json::parse(response);
  const auto* id = v->find("jobId");
  return id && id->is_string() ? id->as_string() : "";
}

// Follows one local PDF through the whole path: command, events, published folder, served URLs,
// cached answer and removal. The service answers "pending" once, so the job has to poll a second
// time.
TEST(PaperJob, RemoteEngineParsesALocalPdfAndPublishesIt) {
  FakeService service(1);
  use_remote(service.server.url());
  fs::path dir = paper_test::scratch("job-local");
  paper_test::spit(dir / "paper.pdf", kPdf);
  auto host = std::make_shared<RecordingHost>();
  // The fields are key, path, url and force. The space in the key is dropped, which is why the
  // answer and the folder use "mypaper".
  ParseRequest req{"my paper", (dir / "paper.pdf").string(), std::nullopt, false};
  auto started = paper_engine_parse_command(make_app(host), req);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(json::parse(*started)->find("key")->as_string(), "mypaper");
  auto done = host->wait_for("paper-engine-done");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->find("ok")->as_bool()) << json::quoted(done->find("error")->as_string());
  // The done event must carry the id the command returned, since that is how a caller matches the
  // two.
  EXPECT_EQ(done->find("jobId")->as_string(), job_id_of(*started));

  std::vector<std::string> stages;
  for (const auto& [e, p] : host->events())
    if (e == "paper-engine-progress") stages.push_back(json::parse(p)->find("stage")->as_string());
  // The size is asserted before indexing, because the next lines read the first two entries.
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages[0], "download");
  EXPECT_EQ(stages[1], "remote");
  EXPECT_EQ(host->events().back().first, "paper-engine-done");  // done comes after every progress event

  // The service received no key and the published folder carries the source.
  for (const auto& r : service.server.requests()) EXPECT_EQ(r.headers.count("x-api-key"), 0u);
  // Read back from disk rather than from the event, so this checks what was really published.
  auto meta = paper_meta_from_json(paper_test::slurp(*paper_dir("mypaper") / "meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->source, (dir / "paper.pdf").string());
  EXPECT_EQ(meta->engine, "vellith-serve");
  EXPECT_EQ(meta->title, "Sparse Readers for Long Papers");
  // Names starting with a dot would be working folders; once the job is done none may be left
  // beside the papers.
  for (const auto& e : fs::directory_iterator(paper_engine_root() / "papers"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();

  // The result's URLs are answered by the file server, whole and ranged.
  auto got = paper_engine_get_command("my paper");
  ASSERT_TRUE(got) << got.error();
  auto result = json::parse(*got);
  ASSERT_TRUE(result);
  std::string html_url = result->find("htmlUrl")->as_string();
  auto html = fetch(html_url);
  EXPECT_EQ(html.status, 200);
  // The placeholder must be gone from the served page, with this server's own address in its
  // place, or the page's figures would not load.
  EXPECT_EQ(html.body.find("{{PAPER_ASSET_BASE}}"), std::string::npos);
  // Cutting "/source.html" off the URL leaves the paper's base address, under which its assets are
  // served.
  std::string base = html_url.substr(0, html_url.size() - std::string("/source.html").size());
  EXPECT_NE(html.body.find(base + "/assets/figure_1.png"), std::string::npos);
  // Both ends of a range count, so 0-14 is fifteen bytes, and Content-Range must give the size of
  // the whole page after the slash.
  auto part = fetch(html_url, "0-14");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, html.body.substr(0, 15));
  EXPECT_NE(part.headers.find("Content-Range: bytes 0-14/" + std::to_string(html.body.size())), std::string::npos);
  // Bytes 1-3 of "%PDF" are "PDF", which shows that the offset is respected and not just the
  // length.
  auto pdf = fetch(result->find("pdfUrl")->as_string(), "1-3");
  EXPECT_EQ(pdf.status, 206);
  EXPECT_EQ(pdf.body, "PDF");
  const auto& blocks = result->find("blocks")->as_array();
  // Without this flag the loop would pass on a result that has no image at all.
  bool image_block = false;
  for (const auto& b : blocks)
    if (const auto* src = b.find("src")) {
      image_block = true;
      auto img = fetch(src->as_string());
      EXPECT_EQ(img.status, 200);
      EXPECT_EQ(img.body, paper_test::slurp(kFixtures / "expected" / "assets" / "figure_1.png"));
    }
  EXPECT_TRUE(image_block);

  // A second parse without force answers from the cache and starts nothing.
  auto again = paper_engine_parse_command(make_app(host), req);
  ASSERT_TRUE(again);
  // A null jobId tells the caller that no done event will follow and the paper is already there.
  EXPECT_TRUE(json::parse(*again)->find("jobId")->is_null());
  // The key is given in its raw form again; forget must reduce it to the same folder name as parse
  // did.
  EXPECT_TRUE(paper_engine_forget_command("my paper"));
  EXPECT_FALSE(fs::exists(*paper_dir("mypaper")));
  fs::remove_all(dir);
}

// The service address is given with "/v1/" at its end this time, and the job must still reach the
// same endpoints. With no key in the request, the key is derived from the URL.
TEST(PaperJob, RemoteEngineParsesAPdfUrl) {
  FakeService service(0);
  use_remote(service.server.url("/v1/"));
  auto host = std::make_shared<RecordingHost>();
  std::string url = service.server.url("/paper.pdf");
  auto started = paper_engine_parse_command(make_app(host), {std::nullopt, std::nullopt, url, false});
  ASSERT_TRUE(started) << started.error();
  std::string key = json::parse(*started)->find("key")->as_string();
  // The same URL must give the same key, or a second request for it could not find the paper.
  EXPECT_EQ(key, derive_paper_key(url));
  auto done = host->wait_for("paper-engine-done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->find("ok")->as_bool()) << done->find("error")->as_string();
  // The done event carries the paper itself, so its URLs can be used without a further get
  // command.
  const json::Value* paper = done->find("paper");
  ASSERT_TRUE(paper && paper->is_object());
  auto structure = fetch(paper->find("structureUrl")->as_string());
  EXPECT_EQ(structure.status, 200);
  // Image addresses inside the served structure must be full URLs on the local file server.
  EXPECT_NE(structure.body.find("\"image_url\":\"http://127.0.0.1:"), std::string::npos);
  auto download = host->events().front();
  EXPECT_EQ(download.first, "paper-engine-progress");
  // The first progress event already counts the complete download, so `completed` equals the size
  // of the PDF.
  EXPECT_EQ(json::parse(download.second)->find("completed")->to_u64(), kPdf.size());
  // The job must have let go of its slot before the paper is removed.
  wait_until_idle();
  EXPECT_TRUE(paper_engine_forget_command(key));
}

// The service stays pending, so the first job holds the slot until it is cancelled. The keys "a"
// and "b" differ, which shows that the slot is one for the whole engine and not one per paper.
TEST(PaperJob, SecondParseIsRefusedWhileOneRunsAndCancelFreesTheSlot) {
  FakeService service(1000000);  // never finishes
  use_remote(service.server.url());
  fs::path dir = paper_test::scratch("job-busy");
  paper_test::spit(dir / "paper.pdf", kPdf);
  auto host = std::make_shared<RecordingHost>();
  auto first = paper_engine_parse_command(make_app(host), {"a", (dir / "paper.pdf").string(), std::nullopt, false});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(paper_job_busy());
  auto second = paper_engine_parse_command(make_app(host), {"b", (dir / "paper.pdf").string(), std::nullopt, false});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有一个解析任务在进行，等它结束或者先取消");
  // Preparing the model takes the same slot as a parse and is refused with the same text.
  auto model = paper_engine_prepare_command(make_app(host));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "已有一个解析任务在进行，等它结束或者先取消");
  EXPECT_TRUE(paper_engine_cancel_command());
  EXPECT_TRUE(paper_engine_cancel_command());  // twice during one job is fine
  auto done = host->wait_for("paper-engine-done");
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->find("ok")->as_bool());
  // A cancelled job still ends with a done event, so a caller waiting for one is released; it
  // carries this text and a null paper.
  EXPECT_EQ(done->find("error")->as_string(), "已取消");
  EXPECT_TRUE(done->find("paper")->is_null());
  wait_until_idle();
  EXPECT_FALSE(paper_job_busy());
  // With no job running, cancel is an error rather than a silent success. The wait above is
  // needed, since the job may still hold the slot when its done event arrives.
  auto no_job = paper_engine_cancel_command();
  ASSERT_FALSE(no_job);
  EXPECT_EQ(no_job.error(), "没有正在进行的任务");
  EXPECT_FALSE(fs::exists(*paper_dir("a")));
  fs::remove_all(dir);
}

// Failures come by two routes: a request without a source is refused by the command itself, while
// a file that is not a PDF is found out by the job and reported in its done event.
TEST(PaperJob, BadSourcesFailWithTheirTexts) {
  FakeService service(0);
  use_remote(service.server.url());
  fs::path dir = paper_test::scratch("job-bad");
  paper_test::spit(dir / "page.html", "<html>not a pdf</html>");
  auto host = std::make_shared<RecordingHost>();
  EXPECT_EQ(paper_engine_parse_command(make_app(host), {"k", std::nullopt, std::nullopt, false}).error(),
            "没有给出 PDF 的来源");
  auto started = paper_engine_parse_command(make_app(host), {"k", (dir / "page.html").string(), std::nullopt, false});
  ASSERT_TRUE(started);
  auto done = host->wait_for("paper-engine-done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("error")->as_string(), "拿到的内容不是 PDF（文件已损坏，或者下载地址已失效）");
  wait_until_idle();
  // Counts everything under papers, so a paper left behind by an earlier test would fail here as
  // well. The folder may not exist yet, which counts as empty.
  EXPECT_EQ(fs::exists(paper_engine_root() / "papers")
                ? std::distance(fs::directory_iterator(paper_engine_root() / "papers"), fs::directory_iterator())
                : 0,
            0);
  fs::remove_all(dir);
}

// Spaces around the address are trimmed, a query and fragment are dropped, and the default port
// disappears. "/v1" is added once: an address already ending in it is not given a second one, and
// "/api//" becomes "/api/v1".
TEST(RemoteConfig, BaseUrlsAndRefusals) {
  struct Case {
    const char* url;
    const char* key;
    std::string expected;  // base URL, or the error text
    bool ok;
  };
  // A key changes what is allowed: the same plain http address is accepted without one and refused
  // with one unless the host is the local machine.
  const Case cases[] = {
      {"http://127.0.0.1:5001", "", "http://127.0.0.1:5001/v1", true},
      {"  http://127.0.0.1:5001/v1/ ", "", "http://127.0.0.1:5001/v1", true},
      {"https://127.0.0.1/api//", "", "https://127.0.0.1/api/v1", true},
      {"http://127.0.0.1:80/x?a=1#f", "", "http://127.0.0.1/x/v1", true},
      {"ftp://127.0.0.1/", "", "解析服务的地址要以 http:// 或 https:// 开头", false},
      {"", "", "解析服务的地址不是合法的网址", false},
      {"http://convert.example.org", "secret", "解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://",
       false},
      {"https://convert.example.org", "secret", "https://convert.example.org/v1", true},
      // The key goes over plain http only to a loopback address or to localhost itself.
      {"http://127.attacker.example/", "secret", "解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://",
       false},
      {"http://127.0.0.1.attacker.example/", "secret",
       "解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://", false},
      {"http://localhost.attacker.example/", "secret",
       "解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://", false},
      {"http://[::2]/", "secret", "解析服务的地址用的是 http://，密钥会以明文发出；请改用 https://", false},
      {"http://127.attacker.example/", "", "http://127.attacker.example/v1", true},
      {"http://127.0.0.1:5001", "secret", "http://127.0.0.1:5001/v1", true},
      {"http://127.9.8.7:5001", "secret", "http://127.9.8.7:5001/v1", true},
      {"http://localhost:5001", "secret", "http://localhost:5001/v1", true},
      {"http://[::1]:5001", "secret", "http://[::1]:5001/v1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Settings s;
    s.vellith_serve_url = c.url;
    s.vellith_serve_key = c.key;
    auto r = remote_engine_config(s);
    ASSERT_EQ(r.has_value(), c.ok);
    // `expected` holds the base URL or the error text, depending on `ok`; the assertion before it
    // makes sure the matching side of the result exists.
    EXPECT_EQ(c.ok ? r->base_url : r.error(), c.expected);
  }
}

// The host is judged as an address, not by how its text starts: the whole of 127.x.x.x counts, but
// a name beginning with "127." does not. IPv6 counts just in the brackets a URL uses, in short or
// long form, and an IPv4-mapped address is refused.
TEST(RemoteConfig, LoopbackMeansAnAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"localhost", true},
      {"LocalHost", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"127.attacker.example", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.", false},
      {"128.0.0.1", false},
      {"[::ffff:127.0.0.1]", false},
      {"::1", false},
      {"", false},
      {"0x7f.1", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(RemoteConvert, ServiceFailures) {
  // Selects the step that goes wrong: 0 and 1 spoil the upload's answer, 2 and 3 the status, and 4
  // the result. It is atomic because the server reads it while answering.
  std::atomic<int> mode{0};
  paper_test::TestServer server([&](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target.ends_with("/async")) {
      if (mode == 0) return {200, R"({"task_id": 7})"};
      // The body's line breaks and runs of spaces must come out as single spaces in the error, so
      // that it stays on one line.
      if (mode == 1) return {500, "<html>\n  <body>  broken\n</body></html>"};
      return {200, R"({"task_id":"t"})"};
    }
    if (r.target.find("/status/poll/") != std::string::npos) {
      if (mode == 2) return {200, R"({"task_status":"failure"})"};
      // Status words are matched with their case, so "SUCCESS" is an unknown status and not a
      // finished task.
      if (mode == 3) return {200, R"({"task_status":"SUCCESS"})"};
      return {200, R"({"task_status":"success"})"};
    }
    // Reached in mode 4 alone. The json_content is a string instead of an object, so the listed
    // errors become the message: " a " is trimmed, the empty entry is skipped, and the rest are
    // joined as "a；b".
    return {200, R"({"document":{"json_content":"{}"},"errors":[{"error_message":" a "},{},{"error_message":"b"}]})"};
  });
  RemoteEngineConfig config{server.url("/v1"), "k"};
  std::atomic<bool> cancel{false};
  const char* expected[] = {"解析服务没有返回任务编号", "解析服务返回 500：<html> <body> broken </body></html>",
                            "解析服务处理失败：没有说明原因", "解析服务返回了认不出的任务状态",
                            "解析服务处理失败：a；b"};
  for (int m = 0; m < 5; ++m) {
    mode = m;
    auto r = remote_convert(config, "%PDF", cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected[m]);
  }
  // The configured key must travel in the x-api-key header from the first request on.
  EXPECT_EQ(server.requests().front().headers.at("x-api-key"), "k");
  // Cancel is set before the call, so the conversion must give the cancel text instead of a
  // service error.
  cancel = true;
  EXPECT_EQ(remote_convert(config, "%PDF", cancel).error(), "已取消");
}

// Follows one key through the places it could show up: the settings file, the settings answer, the
// status answer and the configure answer. The engine itself must still read it back unchanged.
TEST(PaperSettings, SealedKeyNeverComesBackInClear) {
  Settings s;
  // The spaces round the engine and the address must be gone from the stored file, as the check on
  // its first lines shows.
  s.engine = " vellith-serve ";
  s.vellith_serve_url = " https://convert.example.org ";
  s.vellith_serve_key = "top-secret-key";
  auto stored = desktop_paper_engine_configure(s);
  ASSERT_TRUE(stored);
  std::string file = paper_test::slurp(paper_engine_root() / "settings.json");
  EXPECT_EQ(file.find("top-secret-key"), std::string::npos);
  // Pins the order, the indentation and, with the check on the ending, that no newline follows the
  // last brace.
  EXPECT_TRUE(file.starts_with(
      "{\n  \"engine\": \"vellith-serve\",\n  \"vellithServeUrl\": \"https://convert.example.org\",\n"));
  EXPECT_TRUE(file.ends_with("\"babeldocCommand\": \"babeldoc\"\n}"));
  // The key file must be readable and writable by its owner and by nobody else, since it opens the
  // sealed key.
  EXPECT_EQ((fs::status(paper_engine_root() / ".settings-key").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "top-secret-key");
  std::string shown = paper_engine_settings_command();
  EXPECT_EQ(shown.find("top-secret-key"), std::string::npos);
  // The mask is a fixed text and does not give away the key's length; vellithServeKeySet tells a
  // caller that a key is stored.
  EXPECT_NE(shown.find("\"vellithServeKey\":\"********\""), std::string::npos);
  EXPECT_NE(shown.find("\"vellithServeKeySet\":true"), std::string::npos);
  EXPECT_EQ(paper_engine_status_command().find("top-secret-key"), std::string::npos);
  // Sending the mask back keeps the stored key; the configure answer is masked too.
  auto again = paper_engine_configure_command(
      R"({"engine":"vellith-serve","vellithServeUrl":"https://convert.example.org","vellithServeKey":"********"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("top-secret-key"), std::string::npos);
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "top-secret-key");
  // A plain key of an older file is still read.
  paper_test::spit(paper_engine_root() / "settings.json", R"({"engine":"builtin","vellithServeKey":"old"})");
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "old");
  // Without a service address the remote engine cannot work, so the stored choice reads back as
  // "builtin".
  paper_test::spit(paper_engine_root() / "settings.json", R"({"engine":"vellith-serve"})");
  EXPECT_EQ(desktop_paper_engine_settings().engine, "builtin");
  // A file that names the same field twice must still give usable settings, with the default
  // babeldoc command.
  paper_test::spit(paper_engine_root() / "settings.json", R"({"engine":"vellith-serve","engine":"x"})");
  EXPECT_EQ(desktop_paper_engine_settings().babeldoc_command, "babeldoc");
  // Later tests read the same file, so it is removed and they start from the defaults.
  fs::remove(paper_engine_root() / "settings.json");
}

}  // namespace

namespace {

// Both downloads end in a done event with an error, one for an HTTP 404 and one for content that
// is not a PDF. Afterwards neither a paper nor a working folder may exist.
TEST(PaperJob, DownloadFailuresLeaveNothingBehind) {
  FakeService service(0);
  use_remote(service.server.url());
  paper_test::TestServer files([](const paper_test::TestRequest& r) -> paper_test::TestResponse {
    if (r.target == "/page.html") return {200, "<html>error page</html>"};
    return {404, "gone"};
  });
  struct Case {
    std::string path;
    // Compared as a prefix, because the text for a failed download goes on with the cause.
    std::string error_prefix;
  };
  const Case cases[] = {{"/missing.pdf", "下载 PDF 失败："},
                        {"/page.html", "拿到的内容不是 PDF（文件已损坏，或者下载地址已失效）"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets a host of its own, so wait_for cannot find the previous case's done event.
    auto host = std::make_shared<RecordingHost>();
    auto started = paper_engine_parse_command(make_app(host), {"dl", std::nullopt, files.url(c.path), true});
    ASSERT_TRUE(started) << started.error();
    auto done = host->wait_for("paper-engine-done");
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->find("ok")->as_bool());
    EXPECT_TRUE(done->find("error")->as_string().starts_with(c.error_prefix)) << done->find("error")->as_string();
    // The next case needs the slot, and the checks on the folder below need the job to be over.
    wait_until_idle();
    EXPECT_FALSE(fs::exists(*paper_dir("dl")));
    for (const auto& e : fs::directory_iterator(paper_engine_root() / "papers"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
  }
}

}  // namespace

namespace {

// Starts a job whose work is one worker process that cannot finish, then cancels it. The process
// must be gone, not just the job marked as ended, and the slot must be free again.
TEST(PaperJob, CancelDuringAWorkerRunEndsTheWorkerAndFreesTheSlot) {
  fs::path dir = paper_test::scratch("job-cancel-worker");
  // The worker blocks reading its document from a pipe nobody writes to.
  ASSERT_EQ(::mkfifo((dir / "vellith.json").c_str(), 0600), 0);
  auto host = std::make_shared<RecordingHost>();
  // Written by the watching thread and read by the test's thread, hence atomic; 0 means the
  // worker's pid is not known yet.
  std::atomic<pid_t> worker{0};
  auto id = start_job_with(
      make_app(host), [&](const PaperJobContext& job) -> std::expected<std::optional<PaperResult>, std::string> {
        // run_worker_process blocks the job until the worker ends, so a second thread has to pick
        // up the pid meanwhile. It looks up to 200 times, 10 ms apart, and takes the lock that
        // guards the pid for each look.
        std::thread watch([&] {
          for (int i = 0; i < 200 && !worker; ++i) {
            {
              std::lock_guard lock(job.child->lock);
              if (job.child->pid) worker = *job.child->pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        });
        auto r = run_worker_process(
            job, {"map", (dir / "vellith.json").string(), (dir / "out").string(), "vellith-serve", "-"});
        // The thread uses this call's `job` by reference, so it must end before the function
        // returns, on failure too.
        watch.join();
        if (!r) return std::unexpected(r.error());
        return std::optional<PaperResult>{};
      });
  ASSERT_TRUE(id) << id.error();
  for (int i = 0; i < 200 && !worker; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Cancelling is meant to hit a running worker, so the test goes on just when its pid was seen.
  ASSERT_NE(worker.load(), 0);
  EXPECT_TRUE(paper_job_busy());
  EXPECT_TRUE(paper_engine_cancel_command());
  auto done = host->wait_for("paper-engine-done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("error")->as_string(), "已取消");
  wait_until_idle();
  EXPECT_FALSE(paper_job_busy());
  // An empty text means the process is gone. Otherwise the state letter after the bracketed
  // command name must be Z, a process that has ended but is not yet reaped.
  std::string stat = paper_test::slurp("/proc/" + std::to_string(worker.load()) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  // The worker was stopped before it had its input, so no output folder may have been made.
  EXPECT_FALSE(fs::exists(dir / "out"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A request may be an object, where unknown fields are ignored and a null key counts as absent, or
// an array in the order key, path, url, force.
TEST(PaperCommands, ParseRequestForms) {
  auto obj = parse_request_from_json_text(R"({"key":null,"url":"http://127.0.0.1/a.pdf","force":true,"other":1})");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_FALSE(obj->key);
  EXPECT_EQ(obj->url, "http://127.0.0.1/a.pdf");
  EXPECT_TRUE(obj->force);
  auto arr = parse_request_from_json_text(R"(["k", "/a.pdf", null])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->path, "/a.pdf");
  // The array has three entries, and the missing fourth leaves force at false.
  EXPECT_FALSE(arr->force);
  // One entry is too few for the array form, and force may be left out but not null. A field given
  // twice is an error, so neither value is picked silently.
  EXPECT_FALSE(parse_request_from_json_text(R"(["k"])"));
  EXPECT_FALSE(parse_request_from_json_text(R"({"force":null})"));
  EXPECT_TRUE(parse_request_from_json_text(R"({"key":"a","key":"b"})").error().starts_with("duplicate field `key`"));
}

// An address of spaces counts as none: the engine falls back to "builtin", which is not ready
// here. With a real address the remote engine is ready at once, without a request to the service.
TEST(PaperCommands, StatusReadinessFollowsTheEngine) {
  Settings s;
  s.engine = "vellith-serve";
  s.vellith_serve_url = "   ";
  ASSERT_TRUE(desktop_paper_engine_configure(s));
  auto status = json::parse(paper_engine_status_command());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->find("ready")->as_bool());
  EXPECT_EQ(status->find("totalBytes")->to_u64(), 244541492u);
  EXPECT_EQ(status->find("settings")->find("engine")->as_string(), "builtin");
  s.vellith_serve_url = "https://convert.example.org";
  ASSERT_TRUE(desktop_paper_engine_configure(s));
  EXPECT_TRUE(json::parse(paper_engine_status_command())->find("ready")->as_bool());
  // Removes the stored settings so that the tests after this one find the defaults.
  fs::remove(paper_engine_root() / "settings.json");
  // Forgetting a paper that does not exist succeeds, so a caller may repeat it. An empty key is
  // refused, because it names no paper.
  EXPECT_TRUE(paper_engine_forget_command("never-parsed"));
  EXPECT_EQ(paper_engine_forget_command("").error(), "论文标识不能为空");
}

}  // namespace
