/*
 * Turns command arguments into calls on the job, cache, model and settings code and assembles the
 * replies as JSON text. A parse request is first read from JSON into a ParseRequest, then resolved
 * to a source and a key, and either starts a job or is answered from the stored paper. The
 * functions keep no state of their own; errors from the layers below are passed on unchanged.
 * Replies are built by appending fragments, so each fragment must already be valid JSON.
 */
#include "paper_engine/commands.h"

#include <fmt/format.h>

#include "paper_engine/babeldoc.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/job.h"
#include "paper_engine/models.h"
#include "paper_engine/settings.h"
#include "paper_engine/text.h"
#include "search/model_files.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

// Accepts an object with named fields or an array in the order key, path, url, force. Both forms
// go through the same `read` function, so type errors are worded alike.
std::expected<ParseRequest, std::string> parse_request_from_json_text(std::string_view text) {
  auto doc = parse_placed(text);
  if (!doc) return std::unexpected(doc.error());
  const PlacedJson& placed = **doc;
  const json::Value* tree = &placed.value;
  ParseRequest r;
  std::optional<std::string>* texts[3] = {&r.key, &r.path, &r.url};
  // The order ties three things together: the index passed to `read`, the slots in `texts` and the
  // array positions. A new field has to be added to all of them.
  static constexpr std::string_view names[4] = {"key", "path", "url", "force"};
  auto read = [&](size_t i, const json::Value& v) -> std::optional<std::string> {
    // Unlike the three texts, force may not be null; it is either a boolean or left out.
    if (i == 3) {
      if (!v.is_bool()) return type_fault_at(placed, v, "a boolean");
      r.force = v.as_bool();
      return std::nullopt;
    }
    // Null means the same as an absent field: the optional stays empty.
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return type_fault_at(placed, v, "a string");
    *texts[i] = v.as_string();
    return std::nullopt;
  };
  if (tree->is_object()) {
    bool seen[4] = {};
    if (auto e = visit_fields(placed, tree->as_object(), names, seen, read)) return std::unexpected(*e);
  } else if (tree->is_array()) {
    // The last element may be left out: ["k","/a.pdf",null] is accepted and force stays false,
    // while two elements give an error.
    if (tree->as_array().size() != 3 && tree->as_array().size() != 4)
      return std::unexpected(
          fmt::format("invalid length {}, expected struct ParseRequest with 4 elements", tree->as_array().size()));
    for (size_t i = 0; i < tree->as_array().size(); ++i)
      if (auto e = read(i, tree->as_array()[i])) return std::unexpected(*e);
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct ParseRequest", json::describe(*tree)));
  }
  return r;
}

// The cache lookup only decides whether there is a paper; the reply itself comes from
// build_paper_result. An unknown paper is no error but the JSON text null.
std::expected<std::string, std::string> paper_engine_get_command(std::string_view key) {
  auto cached = load_cached_paper(key);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return std::string("null");
  auto r = build_paper_result(key);
  if (!r) return std::unexpected(r.error());
  std::string out;
  paper_result_to_json(*r, out);
  return out;
}

// Replies with a jobId and a null paper when a job was started, or with the paper and a null jobId
// when none was needed. The key is in both replies, since the caller may not have given one.
std::expected<std::string, std::string> paper_engine_parse_command(shell::AppHandle app, const ParseRequest& request) {
  if (!request.path && !request.url) return std::unexpected("没有给出 PDF 的来源");
  // The path wins when both are given; the flag in PaperSource is true for a URL.
  PaperSource source = request.path ? PaperSource{false, *request.path} : PaperSource{true, *request.url};
  std::string key;
  std::string trimmed = request.key ? trim(*request.key) : std::string();
  // A key of blanks counts as not given, so it is derived from the path or URL text. A given key
  // must pass sanitize_paper_key, whose error ends the command before a job starts.
  if (!trimmed.empty()) {
    auto k = sanitize_paper_key(trimmed);
    if (!k) return std::unexpected(k.error());
    key = *k;
  } else {
    key = derive_paper_key(source.text);
  }
  auto started = start_paper_job(std::move(app), key, source, request.force);
  if (!started) return std::unexpected(started.error());
  std::string out = "{\"key\":" + json::quoted(key);
  // An empty optional is success without a job, so the stored result is built straight away.
  if (*started) {
    out += ",\"paper\":null,\"jobId\":" + json::quoted(**started) + "}";
    return out;
  }
  auto r = build_paper_result(key);
  if (!r) return std::unexpected(r.error());
  out += ",\"paper\":";
  paper_result_to_json(*r, out);
  out += ",\"jobId\":null}";
  return out;
}

std::expected<void, std::string> paper_engine_forget_command(std::string_view key) {
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  // Under the paper's lock, so a parse or translation of another process finishing meanwhile
  // either lands before the removal or finds the paper gone.
  auto lock = lock_paper(key);
  if (!lock) return std::unexpected(lock.error());
  std::error_code ec;
  fs::remove_all(*dir, ec);
  // A directory that is already gone counts as forgotten, so repeating the command succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> paper_engine_cancel_command() { return cancel_paper_job(); }

// Gives null when no model file is missing; otherwise starts the download job and returns its id
// as a JSON string.
std::expected<std::string, std::string> paper_engine_prepare_command(shell::AppHandle app) {
  if (missing_model_files(paper_engine_root()).missing.empty()) return std::string("null");
  auto id = start_model_job(std::move(app));
  if (!id) return std::unexpected(id.error());
  return json::quoted(*id);
}

// Looks up models, settings and runtime again on each call, so a change shows in the next reply.
std::string paper_engine_status_command() {
  auto missing = missing_model_files(paper_engine_root());
  Settings settings = desktop_paper_engine_settings();
  bool runtime = search::find_ort_runtime().has_value();
  bool models_ready = missing.missing.empty();
  // Only the two engines named below have conditions here; another engine value stays ready. For
  // "vellith-serve" a URL that is not blank is enough, as no connection is tried.
  bool ready = true;
  if (settings.engine == "builtin") ready = models_ready && runtime;
  if (settings.engine == "vellith-serve") ready = !trim(settings.vellith_serve_url).empty();
  // Doubled braces are fmt's escape for one brace. The object stays open here and is closed by the
  // last append below.
  std::string out = fmt::format(
      "{{\"ready\":{},\"modelsReady\":{},\"downloadedBytes\":{},\"totalBytes\":{},"
      "\"runtimeAvailable\":{},",
      ready, models_ready, missing.present_bytes, model_manifest().total, runtime);
  // The probe state is JSON already, a quoted word or an object, so it must not be quoted again.
  out += "\"babeldoc\":" + babeldoc_probe_state_json() + ",\"busy\":";
  out += paper_job_busy() ? "true" : "false";
  out += ",\"settings\":";
  paper_engine_settings_to_json(settings, out);
  out += '}';
  return out;
}

std::string paper_engine_settings_command() {
  std::string out;
  paper_engine_settings_to_json(desktop_paper_engine_settings(), out);
  return out;
}

// Replies with the settings as stored, not as sent, so the caller sees what is in effect.
std::expected<std::string, std::string> paper_engine_configure_command(std::string_view settings_json) {
  auto s = paper_engine_settings_update_from_json_text(settings_json);
  if (!s) return std::unexpected(s.error());
  auto stored = desktop_paper_engine_configure(*s);
  if (!stored) return std::unexpected(stored.error());
  std::string out;
  paper_engine_settings_to_json(*stored, out);
  return out;
}

}  // namespace zelto::paper_engine
