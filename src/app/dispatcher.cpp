/*
 * Joins the rows of all wrapper families with the command table and routes invocations through the
 * result. A name is looked up in the table, its index selects a slot, and the wrapper in that slot
 * takes over the invocation. Mismatches are gathered as texts, so a bad row doesn't stop the other
 * commands.
 */
#include "app/dispatcher.h"

#include <array>
#include <initializer_list>

#include "app/command_table.h"

namespace zelto::app {
namespace {

struct Joined {
  std::array<Wrapper, kCommandCount> by_index{};
  std::vector<std::string> problems;
};

const Joined& joined() {
  // Built on the first lookup, once even when threads race for it, and only read afterwards, so
  // lookups need no lock.
  static const Joined table = [] {
    Joined j;
    const std::initializer_list<std::span<const WrapperRow>> families = {
        library_wrappers(),   reading_wrappers(),  paper_engine_wrappers(), dispatcher_wrappers(),
        search_wrappers(),    settings_wrappers(), export_wrappers(),       bridge_wrappers(),
        workspace_wrappers(), research_wrappers(), not_built_wrappers(),
    };
    for (auto rows : families) {
      for (const WrapperRow& row : rows) {
        const CommandInfo* info = find_command(row.name);
        if (!info) {
          j.problems.push_back("wrapper row names no command: " + std::string(row.name));
          continue;
        }
        Wrapper& slot = j.by_index[command_index(info)];
        if (slot) j.problems.push_back("command has two wrappers: " + std::string(row.name));
        // With two rows for one command the later one wins, besides being reported.
        slot = row.wrapper;
      }
    }
    for (const CommandInfo& info : command_table()) {
      if (!j.by_index[command_index(&info)]) j.problems.push_back("command has no wrapper: " + std::string(info.name));
    }
    return j;
  }();
  return table;
}

}  // namespace

Wrapper find_wrapper(std::string_view name) {
  const CommandInfo* info = find_command(name);
  return info ? joined().by_index[command_index(info)] : nullptr;
}

bool handle_invoke(shell::Invocation invocation) {
  Wrapper wrapper = find_wrapper(invocation.command);
  // Also covers a known command whose slot is empty.
  if (!wrapper) return false;
  wrapper(std::move(invocation));
  return true;
}

std::vector<std::string> wrapper_table_problems() { return joined().problems; }

}  // namespace zelto::app
