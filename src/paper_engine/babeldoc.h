#pragma once
// Bilingual output: BabelDOC, installed by the user, run under its own Python interpreter
// with a small driver script that speaks a line protocol.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper_engine/job.h"

namespace zelto::paper_engine {

struct TranslationModel {
  std::string base_url, api_key, model;
};

std::expected<std::string, std::string> normalize_lang_code(std::string_view text);
// A bare name is looked up on PATH (a regular file with an execute bit); a path is taken as is.
std::optional<std::string> find_on_path(std::string_view command);
std::optional<std::string> babeldoc_python(const std::filesystem::path& launcher);
// From the desktop shell state's AI providers (desktop-shell.json); none when no model fits.
std::expected<std::optional<TranslationModel>, std::string> translation_model();

struct BabeldocLineState {
  const PaperJobContext* job = nullptr;
  std::vector<std::string> outputs;
  std::optional<std::string> error;
};
void parse_babeldoc_line(BabeldocLineState& state, const std::string& line);

std::string babeldoc_options_json(const TranslationModel& model, const std::string& input, const std::string& lang_in,
                                  const std::string& lang_out, const std::string& output);

// The command body: {key, paper, jobId} as compact JSON, or the error text.
std::expected<std::string, std::string> paper_engine_bilingual_command(shell::AppHandle app, std::string_view key,
                                                                       std::string_view lang_out);

// "probing", "missing" or {"installed": version} for the status command.
std::string babeldoc_probe_state_json();

}  // namespace zelto::paper_engine
