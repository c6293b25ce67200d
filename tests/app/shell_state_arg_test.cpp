/*
 * Checks how the shell state argument is read from JSON, in both its object and its array form,
 * down to the exact error text. Each case goes through read(), which parses the text, hands the
 * value to read_shell_state_arg and flattens the result into one line, so a single string
 * comparison covers success and failure.
 */
#include <gtest/gtest.h>

#include "app/commands/shell_state_arg.h"

namespace zelto::app {
namespace {

std::string read(std::string_view json) {
  auto value = base::json::parse(json);
  // The prefix keeps a malformed test input apart from an error of the reader under test.
  if (!value) return "parse: " + value.error().text();
  auto state = read_shell_state_arg(*value);
  if (!state) return state.error();
  // Absent optional texts show as null, and preferences only as given or default, since their
  // content is not compared here.
  return "ok schema=" + std::to_string(state->schema_version) + " airGapped=" + (state->air_gapped ? "true" : "false") +
         " sync=" + state->sync_status + " synced=" + state->last_synced_at.value_or("null") +
         " error=" + state->last_sync_error.value_or("null") + " prefs=" + (state->preferences ? "given" : "default");
}

TEST(ShellStateArgument, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Only aiProviders and storage are required; schemaVersion falls back to 2 and syncStatus to
  // idle, and an unknown key such as theme is ignored. 4294967295 is the largest u32, so one more
  // is an invalid value, while 2.5 is an invalid type. A null is fine for lastSyncError but not
  // for airGapped. In the array form the required pair sits at positions 5 and 6, counted from 0:
  // an empty array therefore reports length 5, six elements report 6, and seven pass with default
  // preferences.
  const Case cases[] = {
      {R"({"aiProviders":{},"storage":{}})",
       "ok schema=2 airGapped=false sync=idle synced=null error=null prefs=default"},
      {R"({"aiProviders":{},"storage":[],"theme":"dark","schemaVersion":4294967295,"lastSyncError":null})",
       "ok schema=4294967295 airGapped=false sync=idle synced=null error=null prefs=default"},
      {R"({"aiProviders":{},"storage":{},"airGapped":true,"syncStatus":"synced","lastSyncedAt":"2026-01-01T00:00:00Z","preferences":{}})",
       "ok schema=2 airGapped=true sync=synced synced=2026-01-01T00:00:00Z error=null prefs=given"},
      {R"({"aiProviders":{}})", "missing field `storage`"},
      {R"({})", "missing field `aiProviders`"},
      {R"({"storage":{}})", "missing field `aiProviders`"},
      // Present keys are read first, in ascending key order: airGapped sorts before syncStatus.
      {R"({"syncStatus":5,"airGapped":"yes","aiProviders":{},"storage":{}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"airGapped":null,"aiProviders":{}})", "invalid type: null, expected a boolean"},
      {R"({"syncStatus":null,"aiProviders":{},"storage":{}})", "invalid type: null, expected a string"},
      {R"({"preferences":null,"aiProviders":{},"storage":{}})",
       "invalid type: null, expected struct DesktopPreferences"},
      {R"({"aiProviders":"x","storage":{}})", "invalid type: string \"x\", expected struct DesktopAiProviders"},
      {R"({"aiProviders":{},"storage":7})", "invalid type: integer `7`, expected struct DesktopStorageState"},
      {R"({"schemaVersion":-1,"aiProviders":{},"storage":{}})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296,"aiProviders":{},"storage":{}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":2.5,"aiProviders":{},"storage":{}})", "invalid type: floating point `2.5`, expected u32"},
      {R"([2,false,"idle",null,null,{},{}])",
       "ok schema=2 airGapped=false sync=idle synced=null error=null prefs=default"},
      {R"([3,true,"error",null,"boom",{},{},{}])",
       "ok schema=3 airGapped=true sync=error synced=null error=boom prefs=given"},
      {R"([2,false,"idle",null,null,{}])", "invalid length 6, expected struct DesktopShellState with 8 elements"},
      {R"([2,false,"idle",null,null])", "invalid length 5, expected struct DesktopShellState with 8 elements"},
      {R"([])", "invalid length 5, expected struct DesktopShellState with 8 elements"},
      {R"([2,false,"idle",null,null,{},{},{},1])", "invalid length 9, expected fewer elements in array"},
      // An element that does not fit fails before the length is judged.
      {R"([2,"no"])", "invalid type: string \"no\", expected a boolean"},
      {R"("state")", "invalid type: string \"state\", expected struct DesktopShellState"},
      {R"(null)", "invalid type: null, expected struct DesktopShellState"},
  };
  // The JSON text is added to the message because all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace zelto::app
