// The table of every command the web interface may call: name, owning family and whether it
// runs on the event-loop thread or as a task on the async runtime.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zelto::app {

enum class Family {
  library,       // library records
  reading,       // reading sessions and flashcards
  workspace,     // workspaces
  research,      // workspace research and graph
  paper_engine,  // paper engine and models
  desktop,       // desktop state, storage, bridge and export
  dispatcher,    // the dispatcher's own fifteen
};

enum class Mode { sync, async };

struct CommandInfo {
  std::string_view name;
  Family family;
  Mode mode;
};

inline constexpr std::size_t kCommandCount = 119;
inline constexpr std::size_t kMinCommandLength = 11;
inline constexpr std::size_t kMaxCommandLength = 47;

// All commands, ordered by name length and then by bytes.
std::span<const CommandInfo> command_table();

// Exact, case-sensitive match; nullptr when the name is no command. Allocates nothing.
const CommandInfo* find_command(std::string_view name);

// Position of `info` in command_table(); `info` must come from that table.
std::size_t command_index(const CommandInfo* info);

std::string_view family_name(Family family);

}  // namespace zelto::app
