#include "app/invoke_cli.h"

#include <charconv>
#include <string_view>

namespace zelto::app {
namespace {

constexpr std::string_view kUsage =
    "usage: zelto_invoke <command> ['<json-args>'] [--events] [--wait EVENT [--timeout S]] [--window LABEL]";

std::unexpected<std::string> usage(std::string_view why) {
  return std::unexpected(std::string(why) + "\n" + std::string(kUsage));
}

}  // namespace

std::expected<InvokeOptions, std::string> parse_invoke_args(int argc, const char* const* argv) {
  InvokeOptions opts;
  bool have_command = false;
  bool have_args = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)flag;
      return std::string(argv[++i]);
    };
    if (a == "--events") {
      opts.events = true;
    } else if (a == "--wait") {
      auto v = value(a);
      if (!v) return usage("--wait needs an event name");
      opts.wait_event = *v;
    } else if (a == "--timeout") {
      auto v = value(a);
      if (!v) return usage("--timeout needs a number of seconds");
      long long s = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
      if (ec != std::errc() || end != v->data() + v->size() || s < 0) return usage("--timeout needs a number of seconds");
      opts.timeout = std::chrono::seconds(s);
    } else if (a == "--window") {
      auto v = value(a);
      if (!v) return usage("--window needs a label");
      opts.window = *v;
    } else if (a.starts_with("--")) {
      return usage("unknown option " + std::string(a));
    } else if (!have_command) {
      opts.command = std::string(a);
      have_command = true;
    } else if (!have_args) {
      opts.args_json = std::string(a);
      have_args = true;
    } else {
      return usage("unexpected argument " + std::string(a));
    }
  }
  if (!have_command) return usage("no command given");
  return opts;
}

}  // namespace zelto::app
