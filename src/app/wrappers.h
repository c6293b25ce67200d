// The wrapper rows each command family exports: name -> wrapper. The dispatcher joins them with
// the command table; a table name without a wrapper, or a wrapper without a table name, fails
// the table check at start of the test suite.
#pragma once

#include <span>
#include <string_view>

#include "shell/invocation.h"

namespace zelto::app {

// A wrapper owns the invocation and answers it exactly once.
using Wrapper = void (*)(shell::Invocation invocation);

struct WrapperRow {
  std::string_view name;
  Wrapper wrapper;
};

std::span<const WrapperRow> library_wrappers();
std::span<const WrapperRow> reading_wrappers();
std::span<const WrapperRow> workspace_wrappers();
std::span<const WrapperRow> research_wrappers();
std::span<const WrapperRow> paper_engine_wrappers();
std::span<const WrapperRow> desktop_wrappers();
std::span<const WrapperRow> dispatcher_wrappers();

}  // namespace zelto::app
