/*
 * Runs paper parsing and model download jobs on a detached background thread, one at a time. The
 * single slot g_slot holds the running job's id, cancel flag and child holder, which the job's own
 * context shares, so a cancel call reaches the work in progress. A paper job fetches the PDF into
 * a private staging folder, has a worker process parse it or map a remote engine's answer, then
 * swaps the staging folder into the paper's place. Progress and the final outcome go out as JSON
 * events, and the slot is freed after the final one.
 */
#include "paper_engine/job.h"

#include "base/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/env.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/models.h"
#include "paper_engine/server.h"
#include "paper_engine/settings.h"
#include "paper_engine/text.h"
#include "search/model_files.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

// 150 * 1048576 bytes, the 150 MB named in the error messages. A file of exactly this size is
// still accepted.
constexpr uint64_t kMaxPdf = 157286400;

// Copies share the same flag and child holder through the pointers, so the slot and the job thread
// act on one state.
struct ActivePaperJob {
  std::string job_id;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ChildHolder> child;
};

// Guards every access to g_slot.
std::mutex g_slot_lock;
std::optional<ActivePaperJob> g_slot;

// Runs on the job thread as its last step. The event is sent before the lock is taken, so
// g_slot_lock isn't held during emit. The id check makes sure a job clears only its own entry.
void finish_job(const PaperJobContext& job, const std::expected<std::optional<PaperResult>, std::string>& outcome) {
  job.app.emit("paper-engine-done", paper_done_event_json(job.job_id, outcome));
  std::lock_guard lock(g_slot_lock);
  if (g_slot && g_slot->job_id == job.job_id) g_slot.reset();
}

// Claims the slot and starts the thread under one lock, so two callers can't both find it free.
// The slot is filled before the thread exists; a body that ends at once waits in finish_job for
// this lock and then finds its own entry to clear. The returned string is the new job's id, the
// same one its events carry.
template <typename Body>
std::expected<std::string, std::string> start_job(shell::AppHandle app, Body body) {
  std::lock_guard lock(g_slot_lock);
  if (g_slot) return std::unexpected("已有一个解析任务在进行，等它结束或者先取消");
  ActivePaperJob active{new_ulid(), std::make_shared<std::atomic<bool>>(false), std::make_shared<ChildHolder>()};
  g_slot = active;
  PaperJobContext ctx{std::move(app), active.job_id, active.cancel, active.child};
  try {
    // The thread owns copies of the context and the body, because it is detached and outlives this
    // call.
    std::thread([ctx, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), "paper-job");  // Linux names fit 15 bytes
      finish_job(ctx, body(ctx));
    }).detach();
  } catch (const std::system_error& e) {
    // Without this reset, a failed thread start would leave the slot taken and every later job
    // refused. The lock is still held here.
    g_slot.reset();
    return std::unexpected(fmt::format("无法启动后台任务：{}", e.what()));
  }
  return active.job_id;
}

// State shared by the two curl callbacks and download_pdf. A callback can only tell curl to stop,
// so the reason travels back in error.
struct Download {
  std::ofstream out;
  const PaperJobContext* job = nullptr;
  uint64_t received = 0, total = 0;
  std::optional<std::string> error;
};

// Curl's write callback. Returning 0 for a non-empty chunk makes curl abort the transfer, which is
// how cancelling, the size cap and a disk error end a download.
size_t download_chunk(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t len = size * n;
  if (*d->job->cancel) {
    d->error = "已取消";
    return 0;
  }
  // Counting the bytes that really arrive enforces the cap even when the server sends no length or
  // a wrong one.
  d->received += len;
  if (d->received > kMaxPdf) {
    d->error = "这份 PDF 超过 150 MB 的上限";
    return 0;
  }
  d->out.write(data, std::streamsize(len));
  if (!d->out) {
    d->error = std::strerror(errno);
    return 0;
  }
  emit_paper_progress(*d->job, "download", d->received, d->total);
  return len;
}

// Curl calls this once for each header line, including those of redirect responses. The total
// stays 0 when no length is announced.
size_t download_header(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  std::string_view line(data, size * n);
  // A status line begins a new response, so the length of a redirect's own body must not carry
  // over to the PDF.
  if (line.starts_with("HTTP/")) d->total = 0;
  if (line.size() > 15 && (line[0] == 'C' || line[0] == 'c')) {
    // Curl's buffer isn't null-terminated, so the line is copied before strtoull reads it. The
    // prefix is 15 characters long: "Content-Length: 2048" is parsed from the space onward and
    // gives 2048.
    std::string lower(line);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("content-length:")) d->total = std::strtoull(lower.c_str() + 15, nullptr, 10);
  }
  return size * n;
}

// Streams the URL into dest. A failure can leave a partial file behind, which goes away when
// run_paper_job removes the staging folder.
std::expected<void, std::string> download_pdf(const std::string& url, const fs::path& dest,
                                              const PaperJobContext& job) {
  Download d;
  d.job = &job;
  d.out.open(dest, std::ios::binary | std::ios::trunc);
  if (!d.out) return std::unexpected(std::string(std::strerror(errno)));
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("下载 PDF 失败：无法创建 HTTP 客户端");
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zeltoria-desktop/1.0.3");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Both the first request and redirects are held to HTTP and HTTPS, so a redirect can't lead to
  // another scheme such as file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Turns HTTP statuses of 400 and above into a curl error, so a server's error page isn't saved
  // as the PDF.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Staying below 1 byte per second for 60 seconds ends the transfer. There is no limit on total
  // time, so a slow but steady download can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &download_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &download_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Pushes out buffered bytes now, so a late write failure such as a full disk shows up in the
  // stream check at the end.
  d.out.flush();
  // Checked before rc, since curl reports a callback abort only as a generic write error.
  if (d.error) return std::unexpected(*d.error);
  if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected("下载 PDF 中断：60 秒没有收到数据");
  if (rc != CURLE_OK)
    return std::unexpected("下载 PDF 失败：" + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  if (!d.out) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// The caller holds lock_paper(key).
std::expected<void, std::string> publish(const fs::path& staging, const std::string& key) {
  // Staging and the final folder must be on the same file system, because both paths below rely on
  // rename. On success nothing is left under the staging name.
  auto final_dir = paper_dir(key);
  if (!final_dir) return std::unexpected(final_dir.error());
  std::error_code ignore;
  // The new folder takes the old one's place in one step, so a reader in another process sees the
  // old paper or the new one, never none; the old folder leaves under the staging name.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_dir->c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange this path holds the old paper. Failing to delete it doesn't undo the
    // publish, so the error is ignored.
    fs::remove_all(staging, ignore);
    return {};
  }
  // No folder to exchange with yet, or a file system without exchange: move the old one aside.
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
    return std::unexpected("无法替换已有的解析结果：" + std::string(std::strerror(errno)));
  // A fresh name in the same parent folder keeps the move a plain rename and avoids clashing with
  // an earlier leftover.
  fs::path previous = final_dir->parent_path() / (".previous-" + new_ulid());
  std::error_code ec;
  bool moved = false;
  fs::rename(*final_dir, previous, ec);
  if (!ec) {
    // Records that there is an old paper to put back. A missing final folder is simply the first
    // publish of this key.
    moved = true;
  } else if (ec != std::errc::no_such_file_or_directory) {
    return std::unexpected("无法替换已有的解析结果：" + ec.message());
  }
  fs::rename(staging, *final_dir, ec);
  if (ec) {
    // Restores the old paper if the new one can't take its place.
    if (moved) fs::rename(previous, *final_dir, ignore);
    return std::unexpected("无法保存解析结果：" + ec.message());
  }
  fs::remove_all(previous, ignore);
  return {};
}

// Does the work of a paper job inside an existing staging folder, in fixed order: obtain the PDF,
// check it, parse it locally or remotely, publish. Everything before the publish touches only
// staging, so a failure or cancel up to there leaves the cached paper as it was. The caller cleans
// up staging.
std::expected<PaperResult, std::string> run_paper_job_in(const PaperJobContext& job, const fs::path& staging,
                                                         const std::string& key, const PaperSource& source,
                                                         const std::optional<RemoteEngineConfig>& remote) {
  fs::path pdf = staging / "original.pdf";
  std::error_code ec;
  if (source.is_url) {
    if (auto d = download_pdf(source.text, pdf, job); !d) return std::unexpected(d.error());
  } else {
    // The size is checked before copying, so an oversized file costs no disk space. For the
    // message, 209715200 bytes divide down to 200 MB.
    auto size = fs::file_size(source.text, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", source.text, ec.message()));
    if (size > kMaxPdf)
      return std::unexpected(fmt::format("这份 PDF 太大（{} MB），超过 150 MB 的上限", size / 1048576));
    fs::copy_file(source.text, pdf, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", source.text, ec.message()));
    // A local copy reports the same stage as a download, already complete, so listeners see one
    // sequence for both kinds of source.
    emit_paper_progress(job, "download", size, size);
  }
  {
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    // The marker may sit anywhere in the first 1024 bytes, so a few leading bytes are tolerated. A
    // shorter file makes read fail, but gcount still gives the bytes obtained, and the resize
    // drops the zero padding.
    std::string head(1024, '\0');
    in.read(head.data(), 1024);
    head.resize(size_t(in.gcount()));
    if (head.size() < 4 || head.find("%PDF") == std::string::npos)
      return std::unexpected("拿到的内容不是 PDF（文件已损坏，或者下载地址已失效）");
  }
  if (!remote) {
    auto ort = search::find_ort_runtime();
    if (!ort)
      return std::unexpected(
          "没有找到 ONNX Runtime 运行库，本机解析用不了。请把 libonnxruntime 放进应用的资源目录，或者用环境变量 "
          "ZELTO_ORT_DYLIB_PATH 指向它");
    emit_paper_progress(job, "verify", 0, 1);
    // Checked before each local parse, so a damaged or incomplete pack is reported here and not by
    // the worker.
    if (auto v = verify_model_pack(paper_engine_root(), *job.cancel); !v) return std::unexpected(v.error());
    unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, which is taken as 4. Otherwise 4
    // is the ceiling: 16 cores give 4 threads, 2 give 2.
    threads = threads == 0 ? 4 : std::min(threads, 4u);
    auto r = run_worker_process(job, {"parse", staging.string() + "/original.pdf", staging.string(),
                                      paper_engine_root().string(), std::to_string(threads), "en", *ort});
    if (!r) return std::unexpected(r.error());
  } else {
    auto bytes = read_file(pdf);
    if (!bytes) return std::unexpected(bytes.error());
    // A total of 0 marks progress of unknown size, since the remote call reports none on the way.
    emit_paper_progress(job, "remote", 0, 0);
    auto doc = remote_convert(*remote, *bytes, *job.cancel);
    if (!doc) return std::unexpected(doc.error());
    // The worker is a separate process, so the remote answer is handed over as a file in staging.
    if (auto w = write_file_atomically(staging / "vellith.json", *doc); !w) return std::unexpected(w.error());
    auto r = run_worker_process(job, {"map", (staging / "vellith.json").string(), staging.string(), "vellith-serve",
                                      staging.string() + "/original.pdf"});
    if (!r) return std::unexpected(r.error());
  }
  {
    // From the publish to the source written into meta.json: another process publishing or
    // rewriting this paper meanwhile waits, so the source lands in this parse's own folder.
    auto lock = lock_paper(key);
    if (!lock) return std::unexpected(lock.error());
    if (auto p = publish(staging, key); !p) return std::unexpected(p.error());
    // Reading the paper back confirms that the publish produced a loadable result and supplies the
    // metadata. Only the source field is changed, so the rest is written back as loaded.
    auto cached = load_cached_paper(key);
    if (!cached) return std::unexpected(cached.error());
    if (!*cached) return std::unexpected("解析结果没有保存下来");
    PaperMeta meta = (*cached)->meta;
    meta.source = source.text;
    if (auto w = write_paper_meta(key, meta); !w) return std::unexpected(w.error());
  }
  // The lock's scope has ended by now, so building the result doesn't hold up other processes.
  return build_paper_result(key);
}

}  // namespace

void emit_paper_progress(const PaperJobContext& job, std::string_view stage, uint64_t completed, uint64_t total) {
  std::string out = "{\"jobId\":";
  json::append_quoted(out, job.job_id);
  out += ",\"stage\":";
  json::append_quoted(out, stage);
  // In the format string the doubled brace prints the single one that closes the object: 5 of 10
  // ends the text with "completed":5,"total":10}.
  out += fmt::format(",\"completed\":{},\"total\":{}}}", completed, total);
  job.app.emit("paper-engine-progress", std::move(out));
}

// Encodes three outcomes. An error gives ok false with its message and a null paper; a success
// with a paper gives ok true and the paper; a success without one, as from a model job, gives ok
// true with both error and paper null.
std::string paper_done_event_json(const std::string& job_id,
                                  const std::expected<std::optional<PaperResult>, std::string>& r) {
  std::string out = "{\"jobId\":";
  json::append_quoted(out, job_id);
  out += ",\"ok\":";
  out += r ? "true" : "false";
  out += ",\"error\":";
  if (r)
    out += "null";
  else
    json::append_quoted(out, r.error());
  out += ",\"paper\":";
  if (r && *r)
    paper_result_to_json(**r, out);
  else
    out += "null";
  out += '}';
  return out;
}

// An empty optional means the paper is already cached and no job was started, so no events will
// follow; otherwise the value is the job id. A bad key, an unreadable cache or a faulty remote
// configuration is returned here, before the slot is claimed.
std::expected<std::optional<std::string>, std::string> start_paper_job(shell::AppHandle app, std::string key,
                                                                       PaperSource source, bool force) {
  auto clean = sanitize_paper_key(key);
  if (!clean) return std::unexpected(clean.error());
  if (!force) {
    auto cached = load_cached_paper(*clean);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) return std::optional<std::string>{};
  }
  // Settings are read once and the outcome is captured by the job, so a later change doesn't
  // affect a running parse. Any engine value other than this one means local parsing.
  Settings settings = desktop_paper_engine_settings();
  std::optional<RemoteEngineConfig> remote;
  if (settings.engine == "vellith-serve") {
    auto config = remote_engine_config(settings);
    if (!config) return std::unexpected(config.error());
    remote = std::move(*config);
  }
  auto id = start_job(std::move(app),
                      [key = *clean, source = std::move(source),
                       remote](const PaperJobContext& ctx) -> std::expected<std::optional<PaperResult>, std::string> {
                        auto r = run_paper_job(ctx, key, source, remote);
                        if (!r) return std::unexpected(r.error());
                        return std::optional<PaperResult>(std::move(*r));
                      });
  if (!id) return std::unexpected(id.error());
  return std::optional<std::string>(*id);
}

// Uses the same slot as paper jobs, so the model pack isn't downloaded while a parse is running.
// It ends with an empty optional, which makes the done event report success with a null paper.
std::expected<std::string, std::string> start_model_job(shell::AppHandle app) {
  return start_job(
      std::move(app), [](const PaperJobContext& ctx) -> std::expected<std::optional<PaperResult>, std::string> {
        // A placeholder of 0 out of 1 announces the stage before the real byte total is known.
        emit_paper_progress(ctx, "download", 0, 1);
        auto e = ensure_model_pack(
            paper_engine_root(),
            [&](uint64_t done, uint64_t total) { emit_paper_progress(ctx, "download", done, total); }, *ctx.cancel);
        if (!e) return std::unexpected(e.error());
        emit_paper_progress(ctx, "verify", 0, 1);
        if (auto v = verify_model_pack(paper_engine_root(), *ctx.cancel); !v) return std::unexpected(v.error());
        return std::optional<PaperResult>{};
      });
}

// Lets a caller supply its own body under the same rules: one slot, cancel flag, done event.
std::expected<std::string, std::string> start_job_with(shell::AppHandle app, JobBody body) {
  return start_job(std::move(app), std::move(body));
}

// Only a snapshot, as a job may start or end right after it returns. start_job makes its own check
// under the lock, so callers needn't ask first.
bool paper_job_busy() {
  std::lock_guard lock(g_slot_lock);
  return g_slot.has_value();
}

// Sets the flag for steps that poll it and kills the child for a worker that is running. It
// doesn't wait: the slot stays taken until the job thread reaches finish_job, so a new job can
// still be refused for a moment.
std::expected<void, std::string> cancel_paper_job() {
  std::lock_guard lock(g_slot_lock);
  if (!g_slot) return std::unexpected("没有正在进行的任务");
  *g_slot->cancel = true;
  kill_held_child(*g_slot->child);
  return {};
}

// Wraps run_paper_job_in with the staging folder's lifetime. The folder is named after the job id
// and removed on success and failure alike; after a publish it is usually gone already.
std::expected<PaperResult, std::string> run_paper_job(const PaperJobContext& job, const std::string& key,
                                                      const PaperSource& source,
                                                      const std::optional<RemoteEngineConfig>& remote) {
  fs::path staging = staging_dir(job.job_id);
  // The papers folder and everything above it in the data folder are the user's alone.
  if (auto made = prepare_paper_engine_root(); !made) return std::unexpected(made.error());
  if (auto made = base::create_private_dirs(staging); !made) return std::unexpected(made.error());
  std::error_code ec;
  auto r = run_paper_job_in(job, staging, key, source, remote);
  // A cleanup error lands in ec and is dropped, so it can't replace the job's own result.
  fs::remove_all(staging, ec);
  return r;
}

// Starts this same program again with a flag that selects worker mode, followed by the caller's
// arguments, so parsing runs in its own process that a cancel can kill. Output lines that parse as
// progress become "parse" events; others are ignored.
std::expected<void, std::string> run_worker_process(const PaperJobContext& job, const std::vector<std::string>& args) {
  auto exe = own_executable_path();
  if (!exe) return std::unexpected(exe.error());
  ChildCommand cmd{*exe, {"--paper-engine-worker"}};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  return run_child_with_progress(*job.cancel, *job.child, cmd, std::nullopt, [&](const std::string& line) {
    if (auto p = parse_worker_progress_line(line)) emit_paper_progress(job, "parse", p->first, p->second);
  });
}

}  // namespace zelto::paper_engine
