/*
 * Produces a bilingual PDF of a parsed paper by running BabelDOC in its own Python interpreter,
 * and reports whether BabelDOC is installed. The command function answers from the stored PDF when
 * it can; otherwise it resolves launcher, interpreter and model, then starts a job. That job feeds
 * options to an embedded driver script, reads its tagged output lines, checks the reported file
 * and publishes it into the paper folder under the paper lock. The install probe is separate: it
 * runs on a detached thread and shares its result through globals guarded by one mutex.
 */
#include "paper_engine/babeldoc.h"

#include "base/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/env.h"

#include "base/utf8.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/settings.h"
#include "paper_engine/text.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

// Returned when the paper folder cannot be opened at the start, when another folder has taken its
// place by the end, or when no cached paper is left in it.
constexpr std::string_view kPaperChangedText = "生成双语版本期间这份论文被重新解析或删除了，请重新生成";

// Reads the options from standard input, runs one translation and reports on standard output.
constexpr const char* kDriverScript = R"PY(
import json, logging, sys
logging.basicConfig(level=logging.WARNING)
opts = json.loads(sys.stdin.read())
import babeldoc.assets.assets
from babeldoc.docvision.doclayout import DocLayoutModel
from babeldoc.format.pdf.high_level import async_translate
from babeldoc.format.pdf.translation_config import TranslationConfig, WatermarkOutputMode
from babeldoc.translator.translator import OpenAITranslator
import asyncio

def say(*fields):
    print(" ".join(" ".join(str(f).split()) for f in fields), flush=True)

async def main():
    translator = OpenAITranslator(lang_in=opts["langIn"], lang_out=opts["langOut"], model=opts["model"],
                                  base_url=opts["baseUrl"], api_key=opts["apiKey"])
    model = DocLayoutModel.load_onnx()
    try:
        import babeldoc
        version = getattr(babeldoc, "__version__", "unknown")
    except Exception:
        version = "unknown"
    say("V", version)
    config = TranslationConfig(input_file=opts["input"], output_dir=opts["output"], translator=translator,
                               lang_in=opts["langIn"], lang_out=opts["langOut"], pages=None, font=None,
                               debug=False, no_dual=False, no_mono=True, qps=4, report_interval=1.0,
                               watermark_output_mode=WatermarkOutputMode.NoWatermark, table_model=None,
                               auto_extract_glossary=False, skip_clean=False, doc_layout_model=model)
    if hasattr(model, "init_font_mapper"):
        model.init_font_mapper(config)
    async for event in async_translate(config):
        kind = event.get("type")
        if kind == "progress_update":
            say("P", int(event.get("overall_progress", 0)), 100)
        elif kind == "error":
            say("E", event.get("error"))
            sys.exit(3)
        elif kind == "finish":
            result = event.get("translate_result")
            seen = []
            for p in (getattr(result, "dual_pdf_path_no_watermark", None), getattr(result, "dual_pdf_path", None)):
                if p and str(p) not in seen:
                    seen.append(str(p))
                    say("F", p)
            sys.exit(0)
    say("E", "BabelDOC 没有返回结果")
    sys.exit(4)

try:
    asyncio.run(main())
except SystemExit:
    raise
except BaseException as e:
    say("E", type(e).__name__ + ": " + str(e))
    sys.exit(2)
)PY";

// Guards the two globals below, which the calling thread and the probe thread both use.
std::mutex g_probe_lock;
// The command that g_probe_state describes; nullopt until the first probe is asked for.
std::optional<std::string> g_probe_command;
// Holds finished JSON text, hence the inner quotes: a string for "probing" or "missing", an object
// once a version is known.
std::string g_probe_state = "\"probing\"";

// stat follows symlinks, so a link to an executable counts. Any one of the three execute bits is
// enough, which does not prove that this user may run it.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Runs "path --version" and returns its trimmed standard output. A failed pipe or fork, a run of
// more than about 20 seconds, death by a signal and a non-zero exit all give nullopt. It blocks
// its caller meanwhile, so it belongs on a background thread.
std::optional<std::string> probe_babeldoc(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::close(out[0]);
    ::execl(path.c_str(), path.c_str(), "--version", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false;
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  // Each round empties the pipe before checking for exit; a child with much to say would otherwise
  // block on a full pipe and never end. The read end is non-blocking, so a silent child cannot
  // hold the loop past its time limit.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    // Once the child is reaped the pipe is read again, because it may have written more between
    // the last read and its exit.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(out[0]);
  // The child made itself a group leader, so the negative pid also kills processes it started in
  // that group. The waitpid after it reaps the child, which would otherwise stay a zombie.
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  // A failed exec ends up here too, as the child then exits with 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // The output may hold any bytes, and the version is later placed in JSON text.
  std::string clean = base::utf8::replace_invalid(text);
  return trim(clean);
}

std::string app_data_folder() {
  auto dir = base::data_dir();
  return dir ? dir->string() : std::string();
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Accepts 1 to 16 ASCII letters, digits or hyphens after trimming, and lower-cases them: " zh-CN "
// gives "zh-cn". It checks the form only, not whether such a language exists. The casts matter
// because isalnum and tolower are undefined for negative char values.
std::expected<std::string, std::string> normalize_lang_code(std::string_view text) {
  std::string t = trim(text);
  bool ok = !t.empty() && t.size() <= 16;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-') || static_cast<unsigned char>(c) >= 0x80) ok = false;
  if (!ok) return std::unexpected("不支持的语言代码：" + t);
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// A command containing "/" is taken as a path and only has to be a regular file. A bare name is
// searched for in PATH order, and there the first match must also have an execute bit.
std::optional<std::string> find_on_path(std::string_view command) {
  if (command.empty()) return std::nullopt;
  std::error_code ec;
  if (command.find('/') != std::string_view::npos) {
    fs::path p(command);
    if (fs::is_regular_file(p, ec)) return std::string(command);
    return std::nullopt;
  }
  const auto path = base::env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // Empty entries are skipped: "/a::/b" searches "/a" and "/b", and never the current folder.
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / std::string(command);
      if (is_executable_file(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Finds the interpreter from the launcher's "#!" line, since that is the Python for which BabelDOC
// was installed. A launcher without such a line, for instance a binary, gives nullopt.
std::optional<std::string> babeldoc_python(const fs::path& launcher) {
  std::ifstream in(launcher, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(512, '\0');
  in.read(head.data(), 512);
  // A file shorter than 512 bytes would otherwise leave NUL characters at the end of the text.
  head.resize(size_t(in.gcount()));
  size_t nl = head.find('\n');
  std::string line = head.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() < 2 || !line.starts_with("#!")) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  // The added blank closes the last word, so no extra step is needed after the loop.
  for (char c : trim(line.substr(2)) + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty()) return std::nullopt;
  // "#!/usr/bin/env python3" splits into two words, and "python3" is then looked up in PATH. A
  // direct interpreter path is returned as written, without a check that it exists.
  if (words[0] == "env" || words[0].ends_with("/env")) {
    if (words.size() < 2) return std::nullopt;
    return find_on_path(words[1]);
  }
  return words[0];
}

// Picks the model from the saved shell settings. An empty optional means that nothing usable is
// configured, which includes a missing file; an error means that the file could not be read or
// parsed.
std::expected<std::optional<TranslationModel>, std::string> translation_model() {
  fs::path file = fs::path(app_data_folder()) / "desktop-shell.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<TranslationModel>{};
  auto text = read_file(file);
  if (!text) return std::unexpected(text.error());
  auto tree = parse_repaired(*text);
  if (!tree) return std::unexpected(tree.error());
  const json::Value* providers = tree->find("aiProviders");
  auto str = [](const json::Value* o, const char* k) -> std::string {
    const json::Value* v = o ? o->find(k) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
  };
  auto on = [](const json::Value* o) {
    const json::Value* v = o ? o->find("enabled") : nullptr;
    return v && v->is_bool() && v->as_bool();
  };
  const json::Value* local = providers ? providers->find("local") : nullptr;
  const json::Value* openai = providers ? providers->find("openai") : nullptr;
  TranslationModel m;
  // The local provider wins when both are enabled. One that is enabled but has a blank model name
  // is passed over, so the other still gets its turn.
  if (on(local) && !trim(str(local, "model")).empty()) {
    std::string endpoint = strip_trailing_slashes(str(local, "endpoint"));
    // Removes "/v1" before adding it back, so "host", "host/v1" and "host/v1/" all end as
    // "host/v1".
    if (endpoint.ends_with("/v1")) endpoint.resize(endpoint.size() - 3);
    m = {endpoint + "/v1", "ollama", str(local, "model")};
  } else if (on(openai) && !trim(str(openai, "model")).empty()) {
    m = {str(openai, "baseUrl"), str(openai, "apiKey"), str(openai, "model")};
  } else {
    return std::optional<TranslationModel>{};
  }
  m.base_url = strip_trailing_slashes(trim(m.base_url));
  m.api_key = trim(m.api_key);
  m.model = trim(m.model);
  return std::optional<TranslationModel>(m);
}

// Reads one line of the driver's output: a tag letter, a blank and a payload. Lines of another
// shape are ignored, and so is the "V" version line, which falls to the default case. The driver
// folds white space inside each message, so an error text always fits on one line.
void parse_babeldoc_line(BabeldocLineState& state, const std::string& line) {
  if (line.size() < 2 || line[1] != ' ') return;
  std::string payload = line.substr(2);
  switch (line[0]) {
    case 'E': state.error = payload; break;
    // The driver reports the path without a watermark first and drops a repeated path, so the
    // front entry is the preferred file.
    case 'F': state.outputs.push_back(payload); break;
    case 'P': {
      size_t sp = payload.find(' ');
      if (sp == std::string::npos) return;
      // "P 42 100" has the payload "42 100" and emits 42 out of 100; the second number is not
      // used. A first field that is not a number emits nothing.
      auto done = parse_unsigned(payload.substr(0, sp), UINT64_MAX);
      if (done && state.job) emit_paper_progress(*state.job, "translate", *done, 100);
      break;
    }
    default: break;
  }
}

// The key names must match those the driver reads from opts. The text goes to the driver's
// standard input, which keeps the API key off the command line, where other processes could see
// it.
std::string babeldoc_options_json(const TranslationModel& model, const std::string& input, const std::string& lang_in,
                                  const std::string& lang_out, const std::string& output) {
  return "{\"apiKey\":" + json::quoted(model.api_key) + ",\"baseUrl\":" + json::quoted(model.base_url) +
         ",\"input\":" + json::quoted(input) + ",\"langIn\":" + json::quoted(lang_in) +
         ",\"langOut\":" + json::quoted(lang_out) + ",\"model\":" + json::quoted(model.model) +
         ",\"output\":" + json::quoted(output) + "}";
}

namespace {

// Does the work of one job: it translates into the job's staging folder, checks the result and
// only then touches the paper folder. The caller removes the staging folder, whatever the outcome.
std::expected<PaperResult, std::string> run_babeldoc(const PaperJobContext& job, const std::string& key, PaperMeta meta,
                                                     const std::string& python, const TranslationModel& model,
                                                     const std::string& lang) {
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  fs::path staging = staging_dir(job.job_id);
  std::error_code ec;
  if (auto made = prepare_paper_engine_root(); !made) return std::unexpected(made.error());
  if (auto made = base::create_private_dirs(staging); !made) return std::unexpected(made.error());
  // The folder BabelDOC reads: a parse published over it or a forget while BabelDOC runs replaces
  // it, and the translation then belongs to no paper there. Held open, so its inode number cannot
  // pass to a folder made meanwhile.
  base::UniqueFd folder(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat before {};
  if (!folder || ::fstat(folder.get(), &before) != 0) return std::unexpected(std::string(kPaperChangedText));
  emit_paper_progress(job, "translate", 0, 100);
  auto lang_in = normalize_lang_code(meta.language);
  if (!lang_in) return std::unexpected(lang_in.error());
  auto lang_out = normalize_lang_code(lang);
  if (!lang_out) return std::unexpected(lang_out.error());
  std::string options =
      babeldoc_options_json(model, (*dir / "original.pdf").string(), *lang_in, *lang_out, staging.string());
  BabeldocLineState state{&job, {}, std::nullopt};
  auto run = run_child_with_progress(*job.cancel, *job.child, {python, {"-c", kDriverScript}}, options,
                                     [&](const std::string& line) { parse_babeldoc_line(state, line); });
  // The driver's own "E" text says more than the runner's error, so it is preferred. After a
  // cancel the runner's error is kept, because a message from the interrupted script would hide
  // the real cause.
  if (!run) return std::unexpected(state.error && !*job.cancel ? *state.error : run.error());
  if (state.outputs.empty()) return std::unexpected("BabelDOC 没有生成双语 PDF");
  // The reported file must be one BabelDOC wrote into this job's staging folder, and a PDF.
  fs::path produced = fs::weakly_canonical(state.outputs.front(), ec);
  fs::path root = fs::weakly_canonical(staging, ec);
  // Both paths have had symlinks and ".." resolved, so they can be compared as text. With staging
  // at "/s/j1", "/s/j1/out/a.pdf" gives "out/a.pdf" and passes, while "/s/b.pdf" gives "../b.pdf"
  // and is refused.
  auto rel = produced.lexically_relative(root);
  if (ec || rel.empty() || rel.native().starts_with("..") || !fs::is_regular_file(produced, ec))
    return std::unexpected("BabelDOC 报告的文件不在本次任务的目录里：" + state.outputs.front());
  // The whole PDF is read before the lock is taken, so the lock is not held during that read.
  auto bytes = read_file(produced);
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->starts_with("%PDF")) return std::unexpected("BabelDOC 生成的文件不是 PDF");
  {
    // The PDF and the language in meta.json change together, on the meta.json the folder holds now
    // (another process may have rewritten it since this job read it).
    auto lock = lock_paper(key);
    if (!lock) return std::unexpected(lock.error());
    struct stat now {};
    // Looks the path up again and compares device and inode with the folder opened at the start.
    // Under the lock, nobody else who takes it can replace the folder between this check and the
    // writes.
    if (::stat(dir->c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino)
      return std::unexpected(std::string(kPaperChangedText));
    auto cached = load_cached_paper(key);
    if (!cached) return std::unexpected(cached.error());
    if (!*cached) return std::unexpected(std::string(kPaperChangedText));
    PaperMeta current = (*cached)->meta;
    // The PDF goes first, so meta.json names the new language only once its file is in place.
    if (auto w = write_file_atomically(*dir / "bilingual.pdf", *bytes); !w) return std::unexpected(w.error());
    current.bilingual_lang = lang;
    if (auto w = write_paper_meta(key, current); !w) return std::unexpected(w.error());
  }
  return build_paper_result(key);
}

}  // namespace

// Returns JSON in one of two forms: a finished paper with a null jobId, or a null paper with the
// id of a started job. The checks before the start report a missing parse, tool or model at once
// instead of through a failed job.
std::expected<std::string, std::string> paper_engine_bilingual_command(shell::AppHandle app, std::string_view key_in,
                                                                       std::string_view lang_out) {
  auto key = sanitize_paper_key(key_in);
  if (!key) return std::unexpected(key.error());
  auto cached = load_cached_paper(*key);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return std::unexpected("先解析这份 PDF，再生成双语版本");
  PaperMeta meta = (*cached)->meta;
  auto dir = paper_dir(*key);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // Comes before the launcher and model checks, so a PDF that already exists can be shown even
  // when BabelDOC has been removed. The file itself is checked as well, since meta.json alone does
  // not prove that it is still there.
  if (meta.bilingual_lang && *meta.bilingual_lang == lang_out && fs::is_regular_file(*dir / "bilingual.pdf", ec)) {
    auto r = build_paper_result(*key);
    if (!r) return std::unexpected(r.error());
    std::string out = "{\"key\":" + json::quoted(*key) + ",\"paper\":";
    paper_result_to_json(*r, out);
    return out + ",\"jobId\":null}";
  }
  auto code = normalize_lang_code(lang_out);
  if (!code) return std::unexpected(code.error());
  auto launcher = find_on_path(desktop_paper_engine_settings().babeldoc_command);
  if (!launcher) return std::unexpected("没有找到 BabelDOC。它是独立安装的开源工具：uv tool install BabelDOC");
  auto python = babeldoc_python(*launcher);
  if (!python) return std::unexpected("找不到 BabelDOC 用的 Python 解释器。请用 uv tool install BabelDOC 的方式安装");
  auto model = translation_model();
  if (!model) return std::unexpected(model.error());
  if (!*model)
    return std::unexpected(
        "还没有配置 AI 模型。生成双语 PDF 要把论文文字发给一个大语言模型，请先在设置里配置本地模型或 OpenAI 兼容接口");
  std::string lang = *code;  // trimmed and lower-cased
  // The job holds its own copies of these values, so it does not depend on this call's locals, and
  // a later change of the model settings does not affect it.
  auto id = start_job_with(std::move(app),
                           [key = *key, meta, python = *python, m = **model, lang](
                               const PaperJobContext& job) -> std::expected<std::optional<PaperResult>, std::string> {
                             auto r = run_babeldoc(job, key, meta, python, m, lang);
                             std::error_code ignore;
                             // Runs on success and on failure alike. The finished PDF has been
                             // written to the paper folder by then, so nothing in staging is still
                             // needed.
                             fs::remove_all(staging_dir(job.job_id), ignore);
                             if (!r) return std::unexpected(r.error());
                             return std::optional<PaperResult>(std::move(*r));
                           });
  if (!id) return std::unexpected(id.error());
  return "{\"key\":" + json::quoted(*key) + ",\"paper\":null,\"jobId\":" + json::quoted(*id) + "}";
}

// Returns the known state at once and never waits for a probe. A probe starts only when the
// configured command differs from the last one probed, so repeated calls stay cheap and a result
// lasts until the command changes.
std::string babeldoc_probe_state_json() {
  std::string command = desktop_paper_engine_settings().babeldoc_command;
  std::lock_guard lock(g_probe_lock);
  if (!g_probe_command || *g_probe_command != command) {
    g_probe_command = command;
    g_probe_state = "\"probing\"";
    try {
      std::thread([command] {
        pthread_setname_np(pthread_self(), "paper-probe");
        // Stands for a command that was not found as well as for one that was found but failed its
        // version run.
        std::string state = "\"missing\"";
        if (auto path = find_on_path(command))
          if (auto version = probe_babeldoc(*path)) state = "{\"installed\":" + json::quoted(*version) + "}";
        std::lock_guard inner(g_probe_lock);
        // If the command was changed while this probe ran, its result belongs to the old one and
        // is dropped.
        if (g_probe_command && *g_probe_command == command) g_probe_state = state;
      }).detach();
    } catch (const std::system_error&) {}
  }
  return g_probe_state;
}

}  // namespace zelto::paper_engine
