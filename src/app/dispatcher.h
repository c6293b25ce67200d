// The command dispatcher: selects a command's wrapper by its exact name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/wrappers.h"
#include "shell/invocation.h"

namespace zelto::app {

// True when the name is a command of the table: its wrapper then owns the invocation and
// answers it exactly once. False otherwise; the invocation is released unanswered and the
// shell rejects the call with its not-found message.
bool handle_invoke(shell::Invocation invocation);

// The wrapper of a command name, nullptr when the name is no command.
Wrapper find_wrapper(std::string_view name);

// Problems joining the family rows with the table: names without a wrapper, rows naming no
// command, rows given twice. Empty when sound.
std::vector<std::string> wrapper_table_problems();

}  // namespace zelto::app
