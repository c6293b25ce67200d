#pragma once
// Child processes of a job (the worker, BabelDOC): line-wise progress from standard output,
// the last standard-error line on failure, and a holder through which cancel kills the child.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto::paper_engine {

struct ChildHolder {
  std::mutex lock;
  std::optional<pid_t> pid;  // the child's process group leader while it runs
};

struct ChildCommand {
  std::string program;
  std::vector<std::string> args;  // after the program
};

// Kills the held child's whole process group, if one is held, and empties the holder.
void kill_held_child(ChildHolder& holder);

std::expected<void, std::string> run_child_with_progress(const std::atomic<bool>& cancel, ChildHolder& holder,
                                                         const ChildCommand& command,
                                                         const std::optional<std::string>& stdin_text,
                                                         const std::function<void(const std::string&)>& on_line);

// Progress line "P <done> <total>" → (done, total); every other line gives none.
std::optional<std::pair<uint64_t, uint64_t>> parse_worker_progress_line(const std::string& line);

// The running executable, for starting the worker.
std::expected<std::string, std::string> own_executable_path();

}  // namespace zelto::paper_engine
