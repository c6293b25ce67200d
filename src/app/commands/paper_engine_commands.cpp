// Paper engine commands: parse, fetch, forget and cancel papers, the model pack, bilingual
// output, the engine settings and status.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "base/json.h"
#include "paper_engine/babeldoc.h"
#include "paper_engine/commands.h"

namespace zelto::app {
namespace {

using args::Decoder;
using args::ShapeOnlyRecord;
using shell::Invocation;

// Names the record type whose shape the decoder checks. The value that comes back is still JSON,
// which compact() then writes out for the engine.
constexpr ShapeOnlyRecord kParseRequest{"ParseRequest"};
constexpr ShapeOnlyRecord kSettings{"Settings"};

// The argument record as compact JSON text, which the paper engine's own readers take.
std::string compact(const args::Value& v) { return base::json::write(v, base::json::WriterOptions{}); }

// Commands that start a job take the application handle first, so the job thread can emit
// its progress and done events; it is released if a later key fails.
void invoke_desktop_paper_engine_parse(Invocation inv) {
  // A copy, so that the one moved into the command below leaves the invocation's own handle in
  // place for the reply.
  shell::AppHandle app = inv.app;
  Decoder d(inv);
  auto request = d.record("request", kParseRequest);
  if (!d.ok()) return reply::reject(inv, d.error());
  // Second stage of checking. The decoder has looked at the shape, and the engine's own reader now
  // turns the text into a request; a failure at either stage rejects the call before a job starts.
  auto parsed = paper_engine::parse_request_from_json_text(compact(request));
  if (!parsed) return reply::reject(inv, parsed.error());
  // `parsed` may be dereferenced only because the check above has returned on failure.
  reply::answer(inv, paper_engine::paper_engine_parse_command(std::move(app), *parsed),
                [](const std::string& json) { return json; });
}

void invoke_desktop_paper_engine_get(Invocation inv) {
  Decoder d(inv);
  auto key = d.text("key");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The command already returns JSON text, so the writer hands it through unchanged. Encoding it
  // again would give the caller a quoted string in place of an object.
  reply::answer(inv, paper_engine::paper_engine_get_command(key), [](const std::string& json) { return json; });
}

void invoke_desktop_paper_engine_forget(Invocation inv) {
  Decoder d(inv);
  auto key = d.text("key");
  if (!d.ok()) return reply::reject(inv, d.error());
  // Success carries no data, so no writer is given.
  reply::answer(inv, paper_engine::paper_engine_forget_command(key));
}

void invoke_desktop_paper_engine_cancel(Invocation inv) {
  reply::answer(inv, paper_engine::paper_engine_cancel_command());
}

void invoke_desktop_paper_engine_prepare(Invocation inv) {
  // There are no keys to decode, but the handle is still copied first, as in parse, and the copy
  // is moved into the command.
  shell::AppHandle app = inv.app;
  reply::answer(inv, paper_engine::paper_engine_prepare_command(std::move(app)),
                [](const std::string& json) { return json; });
}

void invoke_desktop_paper_engine_status(Invocation inv) {
  // The command returns its JSON directly, with no error result to test, so this resolves the call
  // without going through reply::answer. The settings command below works the same way.
  reply::resolve_json(inv, paper_engine::paper_engine_status_command());
}

void invoke_desktop_paper_engine_settings(Invocation inv) {
  reply::resolve_json(inv, paper_engine::paper_engine_settings_command());
}

void invoke_desktop_paper_engine_configure(Invocation inv) {
  Decoder d(inv);
  auto settings = d.record("settings", kSettings);
  if (!d.ok()) return reply::reject(inv, d.error());
  // The record goes to the command as text, without the separate parsing step that the parse
  // wrapper has. An error in the content is therefore reported through the command's own result.
  reply::answer(inv, paper_engine::paper_engine_configure_command(compact(settings)),
                [](const std::string& json) { return json; });
}

void invoke_desktop_paper_engine_bilingual(Invocation inv) {
  // Follows the order described above parse: handle first, then the keys. If either key fails, the
  // return destroys this copy and no job is started.
  shell::AppHandle app = inv.app;
  Decoder d(inv);
  auto key = d.text("key");
  auto lang_out = d.text("langOut");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, paper_engine::paper_engine_bilingual_command(std::move(app), key, lang_out),
                [](const std::string& json) { return json; });
}

// The PDF picker shares the name prefix of these commands but has its row in
// dispatcher_wrappers(), because it opens a dialog through the host.
constexpr WrapperRow kRows[] = {
    {"desktop_paper_engine_parse", invoke_desktop_paper_engine_parse},
    {"desktop_paper_engine_get", invoke_desktop_paper_engine_get},
    {"desktop_paper_engine_status", invoke_desktop_paper_engine_status},
    {"desktop_paper_engine_cancel", invoke_desktop_paper_engine_cancel},
    {"desktop_paper_engine_forget", invoke_desktop_paper_engine_forget},
    {"desktop_paper_engine_prepare", invoke_desktop_paper_engine_prepare},
    {"desktop_paper_engine_settings", invoke_desktop_paper_engine_settings},
    {"desktop_paper_engine_configure", invoke_desktop_paper_engine_configure},
    {"desktop_paper_engine_bilingual", invoke_desktop_paper_engine_bilingual},
};

}  // namespace

// Returns a view of the static table, so callers must not expect a copy they can change.
std::span<const WrapperRow> paper_engine_wrappers() { return kRows; }

}  // namespace zelto::app
