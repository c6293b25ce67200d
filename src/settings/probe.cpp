/*
 * Builds a fresh record of the local search files and of a model server on this machine, and saves
 * it in the shell state. The probe first looks for the vector extension, the embedding model with
 * its runtime, and the tokenizer, then tries two loopback ports, and last derives the labels from
 * both results. The previous record supplies the paths to try first and the user's own names. The
 * command wraps the probe in a shell state update; the separate reader only peeks at the stored
 * record.
 */
#include "settings/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/env.h"
#include "base/files.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "paper_engine/job.h"
#include "search/model_files.h"
#include "search/vec.h"

namespace fs = std::filesystem;

namespace zelto::settings {

namespace {

// "<prefix> · <file name>", or the prefix alone when the path has no file name in UTF-8.
std::string labelled(std::string_view prefix, const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.empty() || !base::utf8::is_valid(name)) return std::string(prefix);
  return std::string(prefix) + " · " + name;
}

}  // namespace

// Tells only that something accepts connections on the port; no data is exchanged, so it does not
// show which server it is.
bool loopback_port_answers(std::uint16_t port, std::chrono::milliseconds timeout) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  // A non-blocking connect normally reports EINPROGRESS and finishes later. Any other error, such
  // as a refused connection, is final.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  // 0 means the time-out passed and -1 that poll failed; both count as no answer.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  // The socket also becomes writable when the connection attempt fails, so SO_ERROR has to be read
  // to tell a refusal from success.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

DesktopLocalModelConfig probe_local_models(const DesktopLocalModelConfig& previous, const ProbeOptions& options) {
  // Starts from the defaults, not from previous, so a file that has disappeared since the last
  // probe does not leave an old path or ready flag behind.
  DesktopLocalModelConfig r;
  r.last_checked_at = base::now_rfc3339();

  // The searches the embedding engine and the vector extension use themselves, so what the probe
  // reports is what search loads: the stored path, the environment, then the resource folders.
  auto blank_is_none = [](const std::optional<std::string>& p) {
    // A path of only white space counts as not set, so it is not handed to the searches as a
    // stored path.
    return p && base::has_non_space(*p) ? p : std::optional<std::string>();
  };
  const search::LocalModelPaths stored{blank_is_none(previous.ort_model_path),
                                       blank_is_none(previous.ort_tokenizer_path),
                                       blank_is_none(previous.sqlite_vec_path)};
  if (auto vec = search::find_sqlite_vec_extension(stored)) {
    r.sqlite_vec_path = base::utf8::replace_invalid(*vec);
    r.sqlite_vec_ready = true;
    r.sqlite_vec_label = labelled("sqlite-vec Asset", *vec);
  }
  auto model = search::find_ort_model(stored);
  if (model) {
    // The model file alone is not enough: without the runtime its path is still recorded, but
    // ready stays false and the label says what is missing.
    bool runtime = search::find_ort_runtime().has_value();
    r.ort_model_path = base::utf8::replace_invalid(*model);
    r.ort_model_ready = runtime;
    r.ort_model_label = labelled(runtime ? "ORT Embedding Asset" : "ORT 模型已就绪，缺少 runtime", *model);
  }
  // The tokenizer: the stored one, the environment's, one named after the model just found, then
  // search's own folders. A tokenizer found beside a folder's model is stored, so search finds
  // it first from then on.
  std::vector<std::filesystem::path> named;
  if (stored.ort_tokenizer_path) named.emplace_back(*stored.ort_tokenizer_path);
  if (auto env = search::first_env_path("ZELTO_ORT_TOKENIZER_PATH", "ORT_TOKENIZER_PATH")) named.emplace_back(*env);
  if (model)
    for (auto& p : search::tokenizer_paths_beside_model(*model)) named.emplace_back(p);
  // The order of the list is the priority. A stored path whose file no longer exists does not
  // block the search; the next candidate is tried.
  auto tokenizer = search::first_existing_file(named);
  if (!tokenizer) tokenizer = search::find_ort_tokenizer(stored);
  if (tokenizer) {
    *tokenizer = base::utf8::replace_invalid(*tokenizer);
    r.ort_tokenizer_path = *tokenizer;
    r.ort_tokenizer_ready = true;
    r.ort_tokenizer_label = labelled("ORT Tokenizer Asset", *tokenizer);
  }

  struct Profile {
    const char* endpoint;
    const char* model;
    const char* embedding_model;
    const char* provider;
    const char* label;
    const char* embeddings;
  };
  static constexpr Profile kOllama{"http://127.0.0.1:11434", "ollama-local", "nomic-embed-text", "ollama", "Ollama",
                                   "Ollama Embeddings"};
  static constexpr Profile kLmStudio{
      "http://127.0.0.1:1234", "lm-studio-local", "text-embedding-3-small", "lm-studio", "LM Studio",
      "LM Studio Embeddings"};
  const Profile* found = nullptr;
  // Ollama is tried first, and when it answers the second port is not tried. With the default
  // options the two waits add up to at most about 500 ms.
  if (loopback_port_answers(options.ollama_port, options.connect_timeout))
    found = &kOllama;
  else if (loopback_port_answers(options.lm_studio_port, options.connect_timeout))
    found = &kLmStudio;

  // The user's own names stay: a placeholder such as "ollama-local" names no model on the server.
  auto keep = [](const std::string& mine, const char* fallback) {
    return base::has_non_space(mine) ? mine : std::string(fallback);
  };
  if (found) {
    r.endpoint = found->endpoint;
    // With Ollama found, a previous model "mistral" stays "mistral", while a blank one becomes
    // "ollama-local". The endpoint, in contrast, is replaced by that of the found server.
    r.model = keep(previous.model, found->model);
    r.embedding_model = keep(previous.embedding_model, found->embedding_model);
    r.provider = found->provider;
    r.provider_label = found->label;
    r.enabled = r.detected = r.supports_embeddings = true;
  } else {
    // Without a server the user's endpoint is kept, and enabled and detected keep their default
    // values. Embeddings are then supported only if the local model and its runtime were both
    // found.
    r.endpoint = keep(previous.endpoint, "http://127.0.0.1:11434");
    r.model = keep(previous.model, "qwen2.5:7b-instruct");
    r.embedding_model = keep(previous.embedding_model, "nomic-embed-text");
    r.provider_label = std::string(kNoProviderLabel);
    r.supports_embeddings = r.ort_model_ready;
  }
  // A ready local model decides the embedding label even when a server was found; the server's own
  // label is used only without one.
  if (r.ort_model_ready)
    r.embedding_provider_label = found && r.ort_tokenizer_ready ? "ORT Embeddings + Tokenizer" : "ORT Embeddings";
  else
    r.embedding_provider_label = found ? found->embeddings : std::string(kNoEmbeddingLabel);
  r.is_checking = false;
  return r;
}

Result<DesktopLocalModelConfig> read_local_model_config() {
  auto state = peek_shell_state();
  if (!state) return std::unexpected(state.error());
  return std::move(state->ai_providers.local);
}

Result<DesktopLocalModelConfig> desktop_probe_local_models(const ProbeOptions& options) {
  DesktopLocalModelConfig result;
  // The probe runs inside the update, so the record it starts from and the one it replaces belong
  // to the same state. If the update fails, the caller gets the error and not the probed result.
  auto done = update_shell_state([&](DesktopShellState& s) -> Status {
    result = probe_local_models(s.ai_providers.local, options);
    s.ai_providers.local = result;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return result;
}

}  // namespace zelto::settings
