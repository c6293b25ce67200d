// Every command the web interface sends is one the core answers: the names are read from the
// interface's own sources (each command goes out as a quoted name through `call` in
// lib/commands.ts or through invokeDesktopCommand), then each must pass the main window's real
// permission check and have a wrapper in the real dispatcher. A name sent only from a computed
// text would slip past the reading, so such a send is itself a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "shell/permissions.h"

namespace {

namespace fs = std::filesystem;

// A name sent as a literal: `call('x'`, `call<T>('x'`, `invokeDesktopCommand<T>('x'` (a method
// `.call(` is no send).
const std::regex kLiteralSend(
    R"((?:^|[^.\w$])(?:call|invokeDesktopCommand)\s*(?:<[^()]*>)?\s*\(\s*['"]([a-z][a-z0-9_]*)['"])");
// A send whose first argument is not a plain quoted name (a variable, a template text).
const std::regex kComputedSend(R"((?:^|[^.\w$])(call|invokeDesktopCommand)\s*(?:<[^()]*>)?\s*\(\s*[^'"\s)])");

std::set<std::string> literal_sends(const std::string& source) {
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kLiteralSend); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Lines that send a computed name, apart from the two places that forward one by design: the
// bridge itself and the one `call` helper of the command wrappers. `call` is that helper only in
// lib/commands.ts.
std::vector<std::string> computed_sends(const std::string& file, const std::string& source) {
  std::vector<std::string> out;
  if (file == "lib/bridge.ts") return out;
  std::istringstream lines(source);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, kComputedSend)) continue;
    if (m[1] == "call" && file != "lib/commands.ts") continue;
    if (file == "lib/commands.ts" &&
        (line.find("function call<T>(cmd: string") != std::string::npos ||
         line.find("return invokeDesktopCommand<T>(cmd, compactArgs(args));") != std::string::npos))
      continue;
    out.push_back(file + ": " + line);
  }
  return out;
}

bool is_test_file(const fs::path& p) {
  const auto name = p.filename().string();
  return name.find(".test.") != std::string::npos;
}

struct Sources {
  std::map<std::string, std::set<std::string>> sent_from;  // command -> files that send it
  std::vector<std::string> computed;
};

Sources read_interface(const fs::path& root) {
  Sources s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const auto ext = e.path().extension();
    if ((ext != ".ts" && ext != ".tsx") || is_test_file(e.path())) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const auto rel = fs::relative(e.path(), root).generic_string();
    for (const auto& name : literal_sends(buf.str())) s.sent_from[name].insert(rel);
    for (auto& line : computed_sends(rel, buf.str())) s.computed.push_back(std::move(line));
  }
  return s;
}

TEST(InterfaceCommands, TheReadingFindsEachFormOfSend) {
  struct Case {
    const char* source;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"export const a = () => call<T[]>('list_viewpoints', { dbPath });", {"list_viewpoints"}},
      {"call('desktop_get_app_version')", {"desktop_get_app_version"}},
      {"call<T | null>(\n  'desktop_paper_engine_get', { key })", {"desktop_paper_engine_get"}},
      {"await invokeDesktopCommand('log_reading_activity', compactArgs(entry));", {"log_reading_activity"}},
      {"invokeDesktopCommand<Foo>(\"create_annotation\", {})", {"create_annotation"}},
      {"fn.call(this, 'not_a_command_send')", {}},  // Function.prototype.call is no send
      {"recall('x_y')", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(literal_sends(c.source), c.names) << c.source;

  EXPECT_EQ(computed_sends("reader/X.tsx", "invokeDesktopCommand(name, {})").size(), 1u);
  EXPECT_EQ(computed_sends("reader/X.tsx", "invokeDesktopCommand<T>(`list_${kind}`)").size(), 1u);
  EXPECT_EQ(computed_sends("lib/commands.ts", "export const f = () => call<T>(name, {});").size(), 1u);
  EXPECT_TRUE(computed_sends("reader/X.tsx", "handler.call(this, event)").empty());
  EXPECT_TRUE(computed_sends("lib/bridge.ts", "return invokeDesktopCommand(cmd, args)").empty());
}

TEST(InterfaceCommands, EveryCommandTheInterfaceSendsIsAllowedAndAnswered) {
  const fs::path root = ZELTO_WEB_SRC;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const auto s = read_interface(root);
  EXPECT_TRUE(s.computed.empty()) << "sends whose command name is computed:\n"
                                  << [&] {
                                       std::string all;
                                       for (const auto& l : s.computed) all += "  " + l + "\n";
                                       return all;
                                     }();
  // The reading must have found the interface's sends at all (the library writes are the oldest).
  ASSERT_TRUE(s.sent_from.contains("create_annotation")) << "no command sends found under " << root;
  ASSERT_TRUE(s.sent_from.contains("log_reading_activity"));

  for (const auto& [name, files] : s.sent_from) {
    std::string where;
    for (const auto& f : files) where += (where.empty() ? "" : ", ") + f;
    const auto refusal = zelto::shell::check_call("main", zelto::shell::PageOrigin::Local, name);
    EXPECT_FALSE(refusal.has_value()) << name << " (sent from " << where << "): " << refusal.value_or("");
    EXPECT_TRUE(zelto::app::find_wrapper(name) != nullptr)
        << name << " (sent from " << where << ") has no wrapper in the dispatcher";
  }
}

}  // namespace
