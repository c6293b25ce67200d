#pragma once
// Worker mode of the desktop program: a second copy of the executable that converts one
// paper and writes the reader files, so a cancel or a converter crash stays out of the app.

#include <optional>
#include <span>
#include <string>

namespace zelto::paper_engine {

// Called by start-up with the full argument list (program path first) before anything else.
// Returns nullopt when the process was not started in worker mode; otherwise the exit code
// the process must end with at once.
std::optional<int> paper_worker_main(std::span<const std::string> args);

}  // namespace zelto::paper_engine
