#pragma once
// The single job slot, the job threads and the parse job.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "paper_engine/child.h"
#include "paper_engine/remote.h"
#include "paper_engine/result.h"
#include "shell/app_handle.h"

namespace zelto::paper_engine {

struct PaperJobContext {
  shell::AppHandle app;
  std::string job_id;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ChildHolder> child;
};

struct PaperSource {
  bool is_url = false;
  std::string text;
};

void emit_paper_progress(const PaperJobContext& job, std::string_view stage, uint64_t completed, uint64_t total);
std::string paper_done_event_json(const std::string& job_id,
                                  const std::expected<std::optional<PaperResult>, std::string>& r);

// A job id, none (a cached result exists), or the error text.
std::expected<std::optional<std::string>, std::string> start_paper_job(shell::AppHandle app, std::string key,
                                                                       PaperSource source, bool force);
std::expected<std::string, std::string> start_model_job(shell::AppHandle app);
bool paper_job_busy();

// Takes the slot and starts a job thread with `body`; the thread emits the done event and
// then frees the slot. Refused while another job runs.
using JobBody = std::function<std::expected<std::optional<PaperResult>, std::string>(const PaperJobContext&)>;
std::expected<std::string, std::string> start_job_with(shell::AppHandle app, JobBody body);
std::expected<void, std::string> cancel_paper_job();

std::expected<PaperResult, std::string> run_paper_job(const PaperJobContext& job, const std::string& key,
                                                      const PaperSource& source,
                                                      const std::optional<RemoteEngineConfig>& remote);
std::expected<void, std::string> run_worker_process(const PaperJobContext& job, const std::vector<std::string>& args);

}  // namespace zelto::paper_engine
