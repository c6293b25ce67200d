#pragma once
// Paper keys, the paper-engine folder tree, atomic writes and `meta.json`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace zelto::paper_engine {

struct PaperMeta {
  std::optional<std::string> title;
  uint32_t pages = 0;
  std::string language;
  std::string engine;
  std::vector<std::string> warnings;
  std::optional<std::string> source;
  std::optional<std::string> bilingual_lang;
};

// <app data>/paper-engine, computed once per process.
const std::filesystem::path& paper_engine_root();
// Makes the data folder, the root and its papers folder when missing, each 0700, and takes the
// group and other bits off them when an older build left them readable by every account.
std::expected<void, std::string> prepare_paper_engine_root();
std::expected<std::filesystem::path, std::string> paper_dir(std::string_view key);
std::filesystem::path staging_dir(std::string_view job_id);

std::expected<std::string, std::string> sanitize_paper_key(std::string_view text);
std::string derive_paper_key(std::string_view source);

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

std::string paper_meta_to_json(const PaperMeta& meta);
std::expected<PaperMeta, std::string> paper_meta_from_json(std::string_view text);
std::expected<void, std::string> write_meta_file(const std::filesystem::path& path, const PaperMeta& meta);

// One paper's lock, shared by every process of the user (the window, zelto_invoke): an exclusive
// flock on "papers/{key}.lock" beside the folder, since a lock file inside it would leave with the
// folder when a new parse is published over it. Publishing a parse, forgetting the paper and each
// read-change-write of a file in its folder (meta.json, bilingual.pdf) hold it, so two processes
// never lose each other's changes. Keys hold no '.', so the lock is never a paper's folder.
std::expected<base::StateFileLock, std::string> lock_paper(std::string_view key);
// Rewrites the published paper's meta.json; the caller holds lock_paper(key) from its read of the
// old content on.
std::expected<void, std::string> write_paper_meta(std::string_view key, const PaperMeta& meta);

struct CachedPaper {
  std::string key;
  PaperMeta meta;
};
std::expected<std::optional<CachedPaper>, std::string> load_cached_paper(std::string_view key);

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);

}  // namespace zelto::paper_engine
