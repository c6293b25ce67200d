// The commands whose subsystem is not in this build yet, as one table. Each row names the command,
// its subsystem and the arguments its wrapper decodes first, in order, so a malformed call gets
// the argument error it will get once the subsystem exists, and a well-formed one the honest
// "<command>: <subsystem> is not built yet". A subsystem's issue replaces its rows with real
// wrappers in its own command family.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using shell::Invocation;

[[maybe_unused]] constexpr std::string_view kIndexing = "workspace indexing";

// How one argument is decoded: the decoder call of the same name; `record` checks the shape of
// the named record type.
enum class Arg : std::uint8_t { text, opt_text, boolean, opt_bool, opt_u64, texts, record };

struct ArgSpec {
  std::string_view key;
  Arg kind;
  std::string_view record_type = {};
};

struct NotBuiltCommand {
  std::string_view name;
  std::string_view subsystem;
  std::vector<ArgSpec> args;
  bool async = false;  // answered from a task on the runtime, as the real command will be
};

[[maybe_unused]] constexpr ArgSpec kLimit{"limit", Arg::opt_u64};

[[maybe_unused]] ArgSpec text(std::string_view key) { return {key, Arg::text}; }
[[maybe_unused]] ArgSpec opt_text(std::string_view key) { return {key, Arg::opt_text}; }

const std::vector<NotBuiltCommand>& not_built_commands() {
  static const std::vector<NotBuiltCommand> rows = {
      // Workspace indexing.

  };
  return rows;
}

const NotBuiltCommand* find_row(std::string_view name) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const NotBuiltCommand*> m;
    for (const auto& row : not_built_commands()) m.emplace(row.name, &row);
    return m;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

void decode_and_answer(Invocation& inv, const NotBuiltCommand& row) {
  args::Decoder d(inv);
  for (const ArgSpec& a : row.args) {
    switch (a.kind) {
      case Arg::text: (void)d.text(a.key); break;
      case Arg::opt_text: (void)d.opt_text(a.key); break;
      case Arg::boolean: (void)d.boolean(a.key); break;
      case Arg::opt_bool: (void)d.opt_bool(a.key); break;
      case Arg::opt_u64: (void)d.opt_u64(a.key); break;
      case Arg::texts: (void)d.texts(a.key); break;
      case Arg::record: (void)d.record(a.key, args::ShapeOnlyRecord{a.record_type}); break;
    }
  }
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, row.subsystem);
}

void invoke_not_built(Invocation inv) {
  const NotBuiltCommand* row = find_row(inv.command);
  if (!row) return reply::reject(inv, inv.command + ": no such command in the not-built table");
  if (!row->async) return decode_and_answer(inv, *row);
  run_async(std::move(inv), [row](Invocation& call) { decode_and_answer(call, *row); });
}

}  // namespace

std::span<const WrapperRow> not_built_wrappers() {
  static const std::vector<WrapperRow> rows = [] {
    std::vector<WrapperRow> out;
    for (const auto& row : not_built_commands()) out.push_back({row.name, &invoke_not_built});
    return out;
  }();
  return rows;
}

}  // namespace zelto::app
