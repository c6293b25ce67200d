// The headless call behind zelto_invoke, with a dispatcher of the test's own making so events
// can be emitted on cue.
#include <gtest/gtest.h>

#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/invoke_cli.h"
#include "shell/permissions.h"

namespace zelto::app {
namespace {

struct Captured {
  std::vector<std::string> out, err;
  InvokeIo io() {
    return {[this](std::string_view l) { out.emplace_back(l); }, [this](std::string_view l) { err.emplace_back(l); }};
  }
};

InvokeOptions options(std::string command, std::string args = "{}") {
  InvokeOptions o;
  o.command = std::move(command);
  o.args_json = std::move(args);
  return o;
}

// Answers at once, then emits from another thread, like a job that starts and reports later.
bool answering_then_emitting(shell::Invocation inv) {
  // Taken out of inv because the thread may still be emitting after this function has returned;
  // the lambda holds its own copy of the handle.
  shell::AppHandle app = inv.app;
  inv.reply.resolve(R"({"jobId":"01J"})");
  std::thread([app] {
    app.emit("paper-engine-progress", R"({"fraction":0.5})");
    app.emit("paper-engine-done", R"({"ok":true})");
  }).detach();
  return true;
}

TEST(InvokeCli, ParsesItsCommandLine) {
  const char* argv[] = {"zelto_invoke",
                        "desktop_paper_engine_parse",
                        R"({"request":{}})",
                        "--events",
                        "--wait",
                        "paper-engine-done",
                        "--timeout",
                        "5",
                        "--window",
                        "main"};
  auto o = parse_invoke_args(10, argv);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->command, "desktop_paper_engine_parse");
  EXPECT_EQ(o->args_json, R"({"request":{}})");
  EXPECT_TRUE(o->events);
  EXPECT_EQ(o->wait_event, "paper-engine-done");
  EXPECT_EQ(o->timeout, std::chrono::seconds(5));
  EXPECT_EQ(o->window, "main");

  const char* only_command[] = {"zelto_invoke", "desktop_get_app_version"};
  auto d = parse_invoke_args(2, only_command);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->args_json, "{}");
  EXPECT_FALSE(d->events);

  // The cases are no command, a timeout that is not a number, a negative timeout, a third
  // positional argument, and an option without its value. The first element spells out its type
  // because the list's element type is deduced from it; bare inner braces give none.
  for (std::vector<const char*> bad : {std::vector<const char*>{"zelto_invoke"},
                                       {"zelto_invoke", "x", "--timeout", "soon"},
                                       {"zelto_invoke", "x", "--timeout", "-1"},
                                       {"zelto_invoke", "x", "{}", "extra"},
                                       {"zelto_invoke", "x", "--window"}}) {
    auto r = parse_invoke_args(static_cast<int>(bad.size()), bad.data());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("usage: zelto_invoke"), std::string::npos);
  }
}

TEST(InvokeCli, EventsAreJsonLinesAndTheAwaitedOneEndsTheRun) {
  Captured c;
  auto o = options("desktop_paper_engine_parse");
  o.events = true;
  o.wait_event = "paper-engine-done";
  // An upper bound only: the run is expected to end as soon as the awaited event arrives.
  o.timeout = std::chrono::seconds(10);
  EXPECT_EQ(run_invoke(o, c.io(), answering_then_emitting), 0);
  // Fatal on purpose, since the lines below index into out.
  ASSERT_GE(c.out.size(), 3u);
  EXPECT_EQ(c.out[0], R"({"jobId":"01J"})");
  EXPECT_EQ(c.out[1], R"({"event":"paper-engine-progress","payload":{"fraction":0.5}})");
  EXPECT_EQ(c.out[2], R"({"event":"paper-engine-done","payload":{"ok":true}})");
  EXPECT_TRUE(c.err.empty());
}

TEST(InvokeCli, AnEventBeforeTheAnswerStillCounts) {
  Captured c;
  auto o = options("desktop_paper_engine_parse");
  o.wait_event = "paper-engine-done";
  // With zero seconds to wait, the run can succeed only if an event that came before the answer
  // was remembered.
  o.timeout = std::chrono::seconds(0);
  auto emit_first = [](shell::Invocation inv) {
    inv.app.emit("paper-engine-done", "{}");
    inv.reply.resolve("null");
    return true;
  };
  EXPECT_EQ(run_invoke(o, c.io(), emit_first), 0);
  EXPECT_EQ(c.out, std::vector<std::string>{"null"});  // events are printed only with --events

  // With --events, an event that beat the answer is printed right after it.
  Captured e;
  o.events = true;
  EXPECT_EQ(run_invoke(o, e.io(), emit_first), 0);
  EXPECT_EQ(e.out, (std::vector<std::string>{"null", R"({"event":"paper-engine-done","payload":{}})"}));
}

TEST(InvokeCli, TimeoutRejectionAndRefusalEndWithOne) {
  {
    Captured c;
    auto o = options("desktop_get_app_version");
    o.wait_event = "never";
    // Nothing emits this event, so the wait runs out at once. The answer is still printed, and
    // only the return code and the error line tell of the timeout.
    o.timeout = std::chrono::seconds(0);
    EXPECT_EQ(run_invoke(o, c.io(), handle_invoke), 1);
    EXPECT_EQ(c.out, std::vector<std::string>{"\"1.0.3\""});
    ASSERT_EQ(c.err.size(), 1u);
    EXPECT_EQ(c.err[0], "timed out after 0 s waiting for the event never");
  }
  {
    Captured c;
    // The command rejects the call itself: its text goes to err and out stays empty, with no null
    // line in place of an answer.
    EXPECT_EQ(run_invoke(options("embed_texts", R"({"texts":5})"), c.io(), handle_invoke), 1);
    EXPECT_TRUE(c.out.empty());
    EXPECT_EQ(c.err,
              std::vector<std::string>{
                  "invalid args `texts` for command `embed_texts`: invalid type: integer `5`, expected a sequence"});
  }
  {
    Captured c;
    bool dispatched = false;
    auto o = options("desktop_get_app_version");
    o.window = "no-such-window";
    // The handler only records that it was reached; the assignment also yields the true it
    // returns. An unknown window has to be turned away before that.
    EXPECT_EQ(run_invoke(o, c.io(), [&](shell::Invocation) { return dispatched = true; }), 1);
    EXPECT_FALSE(dispatched);
    ASSERT_EQ(c.err.size(), 1u);
  }
}

// The shell's permission table and the dispatcher's command table name the same 119 commands,
// and the main window may call every one of them.
TEST(InvokeCli, MainWindowIsGrantedExactlyTheCommandsOfTheTable) {
  // One direction of the comparison: each command in the table is known to the shell and open to
  // the main window for a local page.
  for (const auto& c : command_table()) {
    EXPECT_TRUE(shell::is_application_command(c.name)) << c.name;
    EXPECT_EQ(shell::check_call("main", shell::PageOrigin::Local, c.name), std::nullopt) << c.name;
  }
  const auto& permissions = shell::application_permissions();
  // Two permissions per command, so a table of 3 commands needs 6. A command added to only one
  // side breaks this count.
  EXPECT_EQ(permissions.size(), 2 * command_table().size());
  // The other direction: a permission that allows or denies a name the table lacks fails here,
  // with its identifier in the message.
  for (const auto& p : permissions) {
    for (const auto& name : p.allow) EXPECT_NE(find_command(name), nullptr) << p.identifier;
    for (const auto& name : p.deny) EXPECT_NE(find_command(name), nullptr) << p.identifier;
  }
}

TEST(InvokeCli, PickersAnswerThePresetPath) {
  Captured c;
  auto o = options("desktop_pick_workspace_directory");
  // The preset path stands in for the user's choice, and the command answers with it as a JSON
  // string.
  o.pick = "/srv/research";
  EXPECT_EQ(run_invoke(o, c.io(), handle_invoke), 0);
  EXPECT_EQ(c.out, std::vector<std::string>{"\"/srv/research\""});
}

}  // namespace
}  // namespace zelto::app
