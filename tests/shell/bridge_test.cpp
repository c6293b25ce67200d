/*
 * Tests the way of a call from the page to the program and back. read_bridge_message turns a raw
 * message into a checked call, dispatch_call tests the permission and then passes the call to the
 * shell or the application handler, and the reply goes through a sink. The script functions build
 * the text that carries answers and events into the page. The dispatch tests run against a
 * headless app and count both handler calls and answers, because a refused call must not reach the
 * handler and must still be answered exactly once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/headless_host.h"

namespace zelto::shell {
namespace {

// Holds the last answer and how many came, so a call that is answered twice or not at all can be
// told from a correct one.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string payload;
};

// The sink keeps a reference to a, so the Answer must outlive every reply that can still arrive.
Reply::Sink record(Answer& a) {
  return [&a](bool ok, std::string p) {
    ++a.count;
    a.ok = ok;
    a.payload = std::move(p);
  };
}

TEST(BridgeMessage, CommandCallsNeedAWholePositiveIdAndAName) {
  BridgeMessage m;
  m.id = 7;
  m.cmd = "desktop_get_app_version";
  auto call = read_bridge_message(m);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->kind, CallKind::Command);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->args_json, "{}");  // no arguments sent

  struct Bad {
    std::optional<double> id;
    std::optional<std::string> cmd;
    std::optional<std::string> kind;
    const char* error;
  };
  // Each row gives the first complaint expected. 1e300 is a whole number but far outside any
  // integer type, so the range has to be checked before the conversion. The row with kind "eval"
  // has a valid id and name and fails on the kind alone; the confirm row fails because a confirm
  // needs an id for its answer.
  const Bad bad[] = {
      {std::nullopt, "x", std::nullopt, "bridge message without a valid call id"},
      {0, "x", std::nullopt, "bridge message without a valid call id"},
      {-3, "x", std::nullopt, "bridge message without a valid call id"},
      {1.5, "x", std::nullopt, "bridge message without a valid call id"},
      {1e300, "x", std::nullopt, "bridge message without a valid call id"},
      {2, std::nullopt, std::nullopt, "bridge message without a command name"},
      {2, "x", "eval", "unknown bridge message kind \"eval\""},
      {std::nullopt, std::nullopt, "confirm", "bridge message without a valid call id"},
  };
  for (const auto& b : bad) {
    BridgeMessage msg;
    msg.id = b.id;
    msg.cmd = b.cmd;
    msg.kind = b.kind;
    auto r = read_bridge_message(msg);
    ASSERT_FALSE(r) << b.error;
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(BridgeMessage, AlertNeedsNoIdAndConfirmCarriesOne) {
  // An alert expects no answer, so it passes without an id.
  BridgeMessage alert;
  alert.kind = "alert";
  alert.text = "hi";
  auto a = read_bridge_message(alert);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, CallKind::Alert);
  EXPECT_EQ(a->text, "hi");

  BridgeMessage confirm;
  confirm.kind = "confirm";
  confirm.id = 3;
  auto c = read_bridge_message(confirm);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CallKind::Confirm);
  EXPECT_EQ(c->id, 3u);
}

TEST(BridgeScripts, PayloadsTravelAsInertStringLiterals) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"</script><script>alert(1)</script>", "\"</script><script>alert(1)</script>\""},
      {"\xe2\x80\xa8 \xe2\x80\xa9", "\"\\u2028 \\u2029\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is no character
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(script_string(in), want);

  // The payload is JSON text and is quoted once more, so the page receives a string to parse: the
  // quotes around 1.0.3 arrive escaped. The leading && makes the script do nothing on a page
  // without the internals object.
  EXPECT_EQ(answer_script(4, true, "\"1.0.3\""),
            "window.__ZELTO_INTERNALS__&&window.__ZELTO_INTERNALS__.answer(4,true,\"\\\"1.0.3\\\"\");");
  EXPECT_EQ(event_script("paper-engine-done", "{}"),
            "window.__ZELTO_INTERNALS__&&window.__ZELTO_INTERNALS__.dispatch(\"paper-engine-done\",\"{}\");");
}

class DispatchTest : public ::testing::Test {
 protected:
  BridgeCall call(std::string cmd, std::string args = "{}") {
    BridgeCall c;
    c.id = 1;
    c.cmd = std::move(cmd);
    c.args_json = std::move(args);
    return c;
  }
  // The defaults are the combination that is allowed, so a test names only what it wants refused.
  // The context points to the fixture's handler, which lives as long as the test.
  CallContext context(std::string_view label = "main", PageOrigin origin = PageOrigin::Local) {
    CallContext ctx;
    ctx.window_label = label;
    ctx.origin = origin;
    ctx.handler = &handler;
    ctx.app = app;
    return ctx;
  }

  AppHandle app = make_headless_app({}, 1);
  int handler_calls = 0;
  std::string seen_args;
  // Returning true means the command was taken; false lets dispatch_call answer "not found".
  // Arguments are noted before the command is looked at, so they are recorded for unknown commands
  // too.
  std::function<bool(Invocation)> handler = [this](Invocation inv) {
    ++handler_calls;
    seen_args = inv.args_json;
    if (inv.command == "desktop_get_app_version") {
      inv.reply.resolve("\"" + inv.app.host().version() + "\"");
      return true;
    }
    // Throws before any reply is sent, so the rejection has to come from dispatch_call.
    if (inv.command == "desktop_force_sync") throw std::runtime_error("disk on fire");
    return false;
  };
};

TEST_F(DispatchTest, GrantedCommandReachesTheHandler) {
  Answer a;
  dispatch_call(call("desktop_get_app_version", R"({"x":1})"), context(), record(a));
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "\"1.0.3\"");
  EXPECT_EQ(seen_args, R"({"x":1})");
}

TEST_F(DispatchTest, RefusedCallsNeverReachTheHandler) {
  // Each row spoils one thing: the window, the page's origin or the command name. The answer reads
  // the same in all three, so it does not reveal which check failed.
  const std::tuple<std::string_view, PageOrigin, std::string> cases[] = {
      {"second", PageOrigin::Local, "desktop_get_app_version"},
      {"main", PageOrigin::Remote, "desktop_get_app_version"},
      {"main", PageOrigin::Local, "no_such_command_here"},
  };
  for (const auto& [label, origin, cmd] : cases) {
    Answer a;
    dispatch_call(call(cmd), context(label, origin), record(a));
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "Command " + cmd + " not allowed by ACL");
  }
  EXPECT_EQ(handler_calls, 0);
}

// The command has permission, so the handler is asked once and declines. This is a different
// answer from the ACL refusal, where the handler count stays at 0.
TEST_F(DispatchTest, UnhandledGrantedCommandIsNotFound) {
  Answer a;
  dispatch_call(call("desktop_list_workspaces"), context(), record(a));
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Command desktop_list_workspaces not found");
}

TEST_F(DispatchTest, ThrowingHandlerBecomesARejection) {
  Answer a;
  dispatch_call(call("desktop_force_sync"), context(), record(a));
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Command desktop_force_sync failed: disk on fire");
}

TEST_F(DispatchTest, ShellAnswersItsOwnQueries) {
  Answer version, closing, maximised;
  dispatch_call(call("core:app|version"), context(), record(version));
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.payload, "\"1.0.3\"");
  // Permission is checked for shell commands as well: close is refused in the same words as an
  // application command.
  dispatch_call(call("core:window|close"), context(), record(closing));
  EXPECT_EQ(closing.payload, "Command core:window|close not allowed by ACL");
  // Answers a single key and returns nullopt for others, which marks them as not handled here.
  ShellCommandHandler window_queries = [](std::string_view key, std::string_view) -> std::optional<std::string> {
    if (key == "core:window|is_maximized") return "false";
    return std::nullopt;
  };
  CallContext ctx = context();
  // The context holds just a pointer, so window_queries must stay alive until the dispatch is
  // done.
  ctx.shell_commands = &window_queries;
  dispatch_call(call("core:window|is_maximized"), ctx, record(maximised));
  EXPECT_TRUE(maximised.ok);
  EXPECT_EQ(maximised.payload, "false");
  // None of the three shell calls may fall through to the application handler.
  EXPECT_EQ(handler_calls, 0);
}

}  // namespace
}  // namespace zelto::shell
