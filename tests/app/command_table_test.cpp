/*
 * Checks the table of commands and the dispatcher that runs them. The table tests fix the counts,
 * the name lengths and the exact matching of names, and show that a lookup allocates no memory.
 * The dispatcher tests send calls through handle_invoke and wait for the answers, first with
 * arguments meant to be valid and then with empty ones, from one thread and from several. Tests
 * that count answers shut the runtime down before counting, so that a late second answer would be
 * seen. The remaining tests cover the pickers, a blocked asynchronous command and commands that
 * check their arguments before answering.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "shell/headless_host.h"
#include "shell/runtime.h"
#include "test_support.h"

// Heap allocations of this test binary so far (alloc_counter.cpp).
std::size_t allocation_count();

namespace zelto::app {
namespace {

using testing::Call;

TEST(CommandTable, HoldsEveryCommandOnceWithItsFamilyAndMode) {
  auto table = command_table();
  // The family counts below add up to this number: 20 + 11 + 22 + 19 + 13 + 19 + 15 = 119. A new
  // command therefore changes the total and its family, and perhaps also the asynchronous and the
  // prefix count.
  ASSERT_EQ(table.size(), 119u);
  std::set<std::string_view> names;
  std::map<Family, int> per_family;
  int async_count = 0;
  int desktop_prefixed = 0;
  for (const auto& c : table) {
    // insert reports false in `second` when the name is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    ++per_family[c.family];
    if (c.mode == Mode::async) ++async_count;
    if (c.name.starts_with("desktop_")) ++desktop_prefixed;
    // Lower-case letters and underscores only; a digit in a name would fail here.
    for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.name;
  }
  EXPECT_EQ(per_family[Family::library], 20);
  EXPECT_EQ(per_family[Family::reading], 11);
  EXPECT_EQ(per_family[Family::workspace], 22);
  EXPECT_EQ(per_family[Family::research], 19);
  EXPECT_EQ(per_family[Family::paper_engine], 13);
  EXPECT_EQ(per_family[Family::desktop], 19);
  EXPECT_EQ(per_family[Family::dispatcher], 15);
  EXPECT_EQ(async_count, 4);
  EXPECT_EQ(desktop_prefixed, 84);
}

TEST(CommandTable, AsyncCommandsAreTheFourThatWait) {
  std::set<std::string_view> async;
  for (const auto& c : command_table())
    if (c.mode == Mode::async) async.insert(c.name);
  // Compared as sets, so the order of the rows in the table does not matter.
  EXPECT_EQ(async, (std::set<std::string_view>{"desktop_check_for_update", "desktop_download_and_install_update",
                                               "desktop_pick_workspace_directory", "desktop_paper_engine_pick_pdf"}));
}

TEST(CommandTable, NoNameHasTheLengthsThatNoCommandHas) {
  for (const auto& c : command_table()) {
    const auto n = c.name.size();
    // Together the two checks leave the lengths 11, 15 to 40 and 47. "embed_texts" has 11 bytes
    // and "desktop_list_workspace_organization_suggestions" has 47. A new command of any other
    // length fails here.
    EXPECT_TRUE(n >= 11 && n <= 47) << c.name;
    EXPECT_FALSE(n == 12 || n == 13 || n == 14 || (n >= 41 && n <= 46)) << c.name;
  }
}

TEST(CommandTable, EveryNameFindsItselfAndHasAWrapper) {
  // Compared with an empty list instead of asking for its size, so that a failure prints the
  // problems themselves.
  EXPECT_EQ(wrapper_table_problems(), std::vector<std::string>{});
  for (const auto& c : command_table()) {
    const CommandInfo* found = find_command(std::string(c.name));  // a copy: matching is by bytes
    // ASSERT and not EXPECT, because the next line reads through the pointer.
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->name, c.name);
    EXPECT_NE(find_wrapper(c.name), nullptr) << c.name;
  }
}

TEST(CommandTable, NearMissNamesMatchNothing) {
  for (const auto& c : command_table()) {
    std::string name(c.name);
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // Each variant is one byte away from a real name. The last one ends in a real zero byte, which
    // a comparison of C strings would overlook. The test also relies on no variant being a command
    // itself: adding "embed_text" beside "embed_texts" would make it fail.
    for (const std::string& miss : {name.substr(0, name.size() - 1), name.substr(1), upper, name + " ", " " + name,
                                    name + "_", name + std::string(1, '\0')}) {
      EXPECT_EQ(find_command(miss), nullptr) << '"' << miss << '"';
    }
    // One letter dropped from the middle.
    std::string dropped = name;
    // For "embed_texts" the index is 11 / 2 = 5, which drops the underscore and leaves
    // "embedtexts".
    dropped.erase(name.size() / 2, 1);
    EXPECT_EQ(find_command(dropped), nullptr) << dropped;
  }
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command("embed_text"), nullptr);
  EXPECT_EQ(find_command("Embed_texts"), nullptr);
  EXPECT_EQ(find_command("embed-texts"), nullptr);
  // One byte longer than the longest name; the 4096 bytes below show that far greater lengths are
  // simply not found.
  EXPECT_EQ(find_command(std::string(48, 'a')), nullptr);
  EXPECT_EQ(find_command("desktop_list_workspace_organization_suggestions_"), nullptr);  // 48 bytes
  EXPECT_EQ(find_command(std::string(4096, 'd')), nullptr);
}

TEST(CommandTable, SelectingACommandAllocatesNothing) {
  find_wrapper("embed_texts");  // the wrapper rows are joined once, on first use
  // Views on literals, so that preparing the names needs no heap memory.
  const std::string_view misses[] = {"embed_text", "Embed_texts", "desktop_get_app_version ", "x",
                                     "desktop_list_workspace_organization_suggestions_"};
  // The counter covers the whole process, so nothing else may allocate between this line and the
  // comparison, neither in this loop nor on another thread.
  const std::size_t before = allocation_count();
  std::size_t found = 0;
  // Each hit adds one and each miss below adds nothing, so `found` must end equal to the size of
  // the table.
  for (const auto& c : command_table()) found += find_wrapper(c.name) != nullptr;
  for (auto m : misses) found += find_command(m) != nullptr;
  EXPECT_EQ(allocation_count() - before, 0u);
  EXPECT_EQ(found, command_table().size());
}

TEST(Dispatcher, UnknownNameIsReleasedUnanswered) {
  for (const char* name : {"no_such_command", "LIST_ANNOTATIONS", "list_annotations ", ""}) {
    Call call;
    // For an unknown name the call returns false and leaves the reply untouched, so the caller can
    // tell it from a command that failed, which returns true and answers with an error.
    EXPECT_FALSE(handle_invoke(call.invocation(name, "{}")));
    EXPECT_EQ(call.answer_count(), 0u) << name;
  }
}

// Every command called with valid arguments gets past decoding and reaches its operation: the
// answer is the operation's own (a value, its error text, or the honest "not built" text naming
// the command), never a decoding failure.
TEST(Dispatcher, EveryCommandWithValidArgumentsReachesItsOperation) {
  const std::string scratch = testing::use_scratch_data_folder("dispatcher-valid-args");
  // One JSON object holds the arguments of all commands. That works because a command reads only
  // the keys it asks for and ignores the others.
  std::string args = testing::read_fixture("valid_args.json");
  ASSERT_FALSE(args.empty());
  // Paths of the fixture point into this test's scratch folder.
  for (std::size_t at; (at = args.find("@SCRATCH@")) != std::string::npos;) args.replace(at, 9, scratch);
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<shell::AsioRuntime>();
  shell::AppHandle app(host, runtime);
  for (const auto& c : command_table()) {
    // Commands that this helper picks out are left out of the test, so they are not covered here.
    if (testing::reaches_outside(c.name)) continue;
    Call call;
    std::string these = args;
    // The storage scan makes the database it is given: one inside the scratch folder.
    if (c.name == "desktop_scan_storage") {
      const std::string outside = "/nonexistent/knowledge.sqlite";
      // Works on this command's own copy, so the others keep the path that does not exist. The
      // fixture must contain that path: if find fails, replace throws std::out_of_range.
      these.replace(these.find(outside), outside.size(), scratch + "/db/knowledge.sqlite");
    }
    ASSERT_TRUE(handle_invoke(call.invocation(std::string(c.name), these, app))) << c.name;
    auto answer = call.wait();
    ASSERT_TRUE(answer) << c.name << " never answered";
    // A value is proof enough that the operation ran; only error texts need a closer look.
    if (answer->ok) continue;
    EXPECT_FALSE(answer->payload.starts_with("invalid args ")) << c.name << " -> " << answer->payload;
    if (answer->payload.ends_with(" is not built yet")) {
      // An answer of this kind must name the command that was called, so a row wired to the wrong
      // name is noticed.
      EXPECT_TRUE(answer->payload.starts_with(std::string(c.name) + ": ")) << answer->payload;
    }
  }
  runtime->shutdown();
}

TEST(Dispatcher, EachCallIsAnsweredExactlyOnce) {
  testing::use_scratch_data_folder("dispatcher-once");
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<shell::AsioRuntime>();
  shell::AppHandle app(host, runtime);
  std::vector<Call> calls(command_table().size());
  std::size_t i = 0;
  for (const auto& c : command_table()) {
    if (testing::reaches_outside(c.name)) {
      // Drops an unused slot from the end while `i` fills the slots from the front. With 119
      // commands and 3 of them skipped, 116 slots are left and all are in use, so the wait below
      // does not meet a call that was never sent.
      calls.pop_back();
      continue;
    }
    // Empty arguments are enough here: a rejection for a missing key is an answer too, and only
    // the number of answers counts.
    ASSERT_TRUE(handle_invoke(calls[i++].invocation(std::string(c.name), "{}", app)));
  }
  for (auto& call : calls) ASSERT_TRUE(call.wait());
  runtime->shutdown();  // every task has run to its end
  for (auto& call : calls) EXPECT_EQ(call.answer_count(), 1u);
}

TEST(Dispatcher, CallsFromSeveralThreadsAtOnceAreEachAnsweredOnce) {
  testing::use_scratch_data_folder("dispatcher-threads");
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<shell::AsioRuntime>();
  shell::AppHandle app(host, runtime);
  constexpr int kThreads = 8;
  std::vector<std::vector<Call>> calls(kThreads);
  for (auto& per_thread : calls) per_thread.resize(command_table().size());  // each its own answers
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::size_t i = 0;
      for (const auto& c : command_table()) {
        if (testing::reaches_outside(c.name)) {
          // The slot keeps its place and is answered by hand, unlike in the test above, so the
          // checks below can treat all slots alike.
          calls[t][i++].invocation("", "{}").reply.resolve("null");  // keeps one answer per slot
          continue;
        }
        // The result is not checked on this thread; a call that was not taken stays without an
        // answer and fails the wait below.
        handle_invoke(calls[t][i++].invocation(std::string(c.name), "{}", app));
      }
    });
  }
  // All threads must be done before the slots are read, since each thread still fills its own row
  // until then.
  for (auto& th : threads) th.join();
  for (auto& per_thread : calls)
    for (auto& call : per_thread) ASSERT_TRUE(call.wait());
  runtime->shutdown();
  for (auto& per_thread : calls)
    for (auto& call : per_thread) EXPECT_EQ(call.answer_count(), 1u);
}

TEST(Dispatcher, AppVersionAnswersTheHostVersion) {
  auto host = std::make_shared<testing::TestHost>();
  Call call;
  // This command is not asynchronous, so it is given no runtime and must answer without one.
  ASSERT_TRUE(handle_invoke(call.invocation("desktop_get_app_version", "{}", shell::AppHandle(host, nullptr))));
  auto answer = call.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The payload is JSON, so the version carries its quotes.
  EXPECT_EQ(answer->payload, "\"1.0.3\"");
}

TEST(Dispatcher, PickersAnswerFromTheHost) {
  struct Case {
    const char* command;
    std::optional<std::string> choice;
    std::string expected;
  };
  // No choice is a successful answer of null and not an error. A folder is answered as a JSON
  // string, with the quotes in its name escaped, and a PDF as an object with its key and path.
  const Case cases[] = {
      {"desktop_pick_workspace_directory", std::nullopt, "null"},
      {"desktop_pick_workspace_directory", "/home/u/research \"notes\"", R"("/home/u/research \"notes\"")"},
      {"desktop_paper_engine_pick_pdf", std::nullopt, "null"},
      // "lpdf_" and the first 8 bytes of SHA-256("/tmp/a.pdf").
      {"desktop_paper_engine_pick_pdf", "/tmp/a.pdf", R"({"key":"lpdf_0678bc69459b859f","path":"/tmp/a.pdf"})"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<testing::TestHost>();
    // Both pickers get the same choice, so one loop serves both commands.
    host->picked_file = c.choice;
    host->picked_folder = c.choice;
    auto runtime = std::make_shared<shell::AsioRuntime>();
    Call call;
    ASSERT_TRUE(handle_invoke(call.invocation(c.command, "{}", shell::AppHandle(host, runtime))));
    auto answer = call.wait();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(answer->payload, c.expected) << c.command;
    runtime->shutdown();
    if (std::string_view(c.command) == "desktop_paper_engine_pick_pdf") {
      // Read after the shutdown, when no task is left that could still write to the host.
      ASSERT_EQ(host->last_filters.size(), 1u);
      EXPECT_EQ(host->last_filters[0].name, "PDF");
      EXPECT_EQ(host->last_filters[0].extensions, std::vector<std::string>{"pdf"});
    }
  }
}

TEST(Dispatcher, FolderPickerClosedWithoutAnAnswerFailsWithItsText) {
  shell::HeadlessOptions opts;
  // A picker that goes away without a result is an error, unlike one that returns no choice, which
  // answers null in the test above.
  opts.folder_picker_closes = true;
  opts.print_dialogs = false;
  shell::AppHandle app = shell::make_headless_app(opts, 1);
  Call call;
  ASSERT_TRUE(handle_invoke(call.invocation("desktop_pick_workspace_directory", "{}", app)));
  auto answer = call.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->payload, "directory picker was closed before returning a result");
}

TEST(Dispatcher, AsyncCommandAnswersFromTheRuntimeWhileOthersRun) {
  // A picker that blocks until released: the dispatcher call itself must return at once.
  struct BlockingHost : testing::TestHost {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::optional<std::string> pick_folder(std::string_view) override {
      std::unique_lock lock(m);
      // The condition is checked under the lock before and after each wake-up, so a release that
      // comes before the wait begins is not missed and a spurious wake-up does not end the wait.
      cv.wait(lock, [&] { return released; });
      return std::nullopt;
    }
  };
  auto host = std::make_shared<BlockingHost>();
  auto runtime = std::make_shared<shell::AsioRuntime>();
  shell::AppHandle app(host, runtime);
  Call picker;
  // The release comes only further down, so if the picker ran on the calling thread, the test
  // would hang here instead of going on.
  ASSERT_TRUE(handle_invoke(picker.invocation("desktop_pick_workspace_directory", "{}", app)));
  Call version;
  ASSERT_TRUE(handle_invoke(version.invocation("desktop_get_app_version", "{}", app)));
  ASSERT_TRUE(version.wait());
  // The second command was answered while the first is still blocked, so neither waits for the
  // other.
  EXPECT_EQ(picker.answer_count(), 0u);
  {
    // The flag is set under the same mutex that the picker waits with; without it the change could
    // fall between its check and its sleep, and the wake-up would be lost.
    std::lock_guard lock(host->m);
    host->released = true;
  }
  host->cv.notify_all();
  auto answer = picker.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, "null");
  runtime->shutdown();
}

}  // namespace
}  // namespace zelto::app

namespace zelto::app {
namespace {

// The not-built table decodes each command's arguments in order before its honest answer, and
// answers the asynchronous ones from a task.
TEST(NotBuiltTable, ArgumentsFirstThenTheHonestAnswer) {
  testing::use_scratch_data_folder("not-built-table");
  auto host = std::make_shared<testing::TestHost>();
  auto runtime = std::make_shared<shell::AsioRuntime>();
  shell::AppHandle app(host, runtime);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // Empty means that the exact text is not fixed and only the decoder's lead is asked for.
    std::string answer;
  } cases[] = {
      {"desktop_list_poster_exports", R"({"exportPath":"/x","limit":"ten"})", false, ""},
      // Built since: a folder that does not exist lists no posters.
      {"desktop_list_poster_exports", R"({"exportPath":"/nonexistent/x","limit":10})", true, "[]"},
      {"desktop_export_poster_packet", R"({"exportPath":"/x"})", false,
       "invalid args `title` for command `desktop_export_poster_packet`: command desktop_export_poster_packet "
       "missing required key title"},
      // Built since: a blank repository id answers at once, without a request.
      {"desktop_download_ort_repository", R"({"repoId":"  "})", true,
       R"({"ok":false,"compatibility":"empty","repoId":"  ","rootPath":"","downloadedFiles":[],"modelCandidates":[],)"
       R"("tokenizerCandidates":[],"selectedModelPath":null,"selectedTokenizerPath":null,)"
       R"("message":"先输入一个 Hugging Face 仓库 ID。"})"},
      // Built since: the target must be a text.
      {"desktop_check_note_target_health", R"({"target":5})", false, ""},
      {"authorize_extension", R"({"extensionId":" \t "})", false, "extension_id is required"},
      {"authorize_extension", R"({"extensionId":7})", false, ""},
  };
  // The two authorize_extension rows show the order: the number 7 is stopped by the decoder, while
  // a blank text passes decoding and is refused afterwards with a message of its own, without the
  // "invalid args" lead.
  for (const auto& c : cases) {
    Call call;
    ASSERT_TRUE(handle_invoke(call.invocation(c.command, c.args, app))) << c.command;
    auto answer = call.wait();
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command;
    // Rows with a text are compared in full; the others must at least be rejections by the
    // decoder, which shows that the arguments are read before anything else is answered.
    if (!c.answer.empty())
      EXPECT_EQ(answer->payload, c.answer) << c.command << " " << c.args;
    else
      EXPECT_TRUE(answer->payload.starts_with("invalid args ")) << c.command << " -> " << answer->payload;
  }
  runtime->shutdown();
}

}  // namespace
}  // namespace zelto::app
