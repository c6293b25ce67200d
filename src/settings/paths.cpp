/*
 * Carries out the desktop commands that show a folder, delete cached entries and save an audio
 * clip. Both open commands reduce their path to a folder and start the file manager on it; one
 * waits for the exit status, the other returns at once. Deleting and audio caching first load the
 * shell state, since the folders they work in come from there and not from the caller. Deletion
 * runs in two passes, checking and then removing, over paths whose parent folders have been
 * resolved.
 */
#include "settings/paths.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "base/base64.h"
#include "base/data_dir.h"
#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"
#include "settings/storage.h"

namespace fs = std::filesystem;

namespace zelto::settings {

namespace json = base::json;

void path_outcome_to_json(const DesktopPathOutcome& o, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("ok", o.ok);
  w.member("message", o.message);
  w.member("path", o.path);
  w.end_object();
}

void audio_cache_result_to_json(const DesktopAudioCacheResult& r, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("path", r.path);
  w.member("bytes", r.bytes);
  w.member("mimeType", r.mime_type);
  w.end_object();
}

std::string file_manager_program() { return base::env_nonempty("ZELTO_FILE_MANAGER").value_or("xdg-open"); }

namespace {

// The folder the file manager is given: the path itself for a folder, else the folder that
// holds it, so that a file is shown and never opened (a script or a .desktop file is not run).
std::optional<fs::path> folder_to_show(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder and is returned as given. Only
  // when that fails does lstat tell a dangling link from a missing path.
  if (::stat(p.c_str(), &st) != 0) {
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;  // nothing there at all
    return fs::absolute(p).parent_path();                   // a dangling link: show its folder
  }
  if (S_ISDIR(st.st_mode)) return p;
  // Made absolute first, because a bare name such as "notes.txt" has an empty parent path.
  return fs::absolute(p).parent_path();
}

std::expected<base::Process, std::string> start_file_manager(const fs::path& folder) {
  base::ProcessOptions opts;
  opts.argv = {file_manager_program(), folder.string()};
  return base::Process::spawn(opts);
}

// `p` with every link of its folders resolved; the last component itself is kept as it is.
std::optional<fs::path> resolve_parent(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  // Only the parent is resolved. Resolving the last component as well would replace a link by its
  // target, and the target would then be checked and deleted instead of the link.
  fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) return std::nullopt;
  return parent / abs.filename();
}

bool strictly_inside(const fs::path& p, const fs::path& root) {
  // Compares whole path components. With root "/c", "/c/a.mp3" gives "a.mp3" and passes; "/c"
  // itself gives "." and "/c2/x" gives "../c2/x", and both are refused.
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != "." && !rel.is_absolute();
}

}  // namespace

// Blocks until the file manager program exits, and reports a non-zero exit as an error.
Result<DesktopCommandOutcome> desktop_open_path(const std::string& path) {
  fs::path p = base::expand_user_path(path);
  auto folder = folder_to_show(p);
  if (!folder) return std::unexpected("目标路径不存在。");
  auto proc = start_file_manager(*folder);
  if (!proc) return std::unexpected(proc.error());
  if (!proc->wait().success()) return std::unexpected("当前路径暂时无法打开。");
  return DesktopCommandOutcome{true, "已打开缓存目录。"};
}

// The path is used as given, without the user path expansion of desktop_open_path. Only a missing
// path or a failed start is reported; the program's exit status is dropped.
Result<DesktopPathOutcome> desktop_open_workspace_path(const std::string& path) {
  auto folder = folder_to_show(fs::path(path));
  if (!folder) return std::unexpected("path does not exist");
  auto proc = start_file_manager(*folder);
  if (!proc) return std::unexpected(proc.error());
  // Not waited for here; a thread reaps it when the file manager ends.
  std::thread([p = std::move(*proc)]() mutable { (void)p.wait(); }).detach();
  return DesktopPathOutcome{true, "path opened", path};
}

Result<DesktopCommandOutcome> desktop_delete_paths(const std::vector<std::string>& paths) {
  auto state = load_shell_state();
  if (!state) return std::unexpected(state.error());
  // The roots are resolved like the targets, so a cache folder reached through a link still
  // matches. A root that fails to resolve is left out; with none left, every existing path is
  // refused.
  std::vector<fs::path> roots;
  for (const std::string* root : {&state->storage.cache_path, &state->storage.export_path}) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(fs::path(*root), ec), ec);
    if (!ec && !r.empty()) roots.push_back(r);
  }
  // Every path is checked before anything is removed: one outside refuses the whole call.
  std::vector<fs::path> targets;
  for (const std::string& given : paths) {
    fs::path p = base::expand_user_path(given);
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link counts as present and can be deleted.
    if (::lstat(p.c_str(), &st) != 0) continue;  // missing: skipped, not counted
    auto resolved = resolve_parent(p);
    bool inside = false;
    if (resolved)
      for (const auto& root : roots) inside = inside || strictly_inside(*resolved, root);
    if (!inside) return std::unexpected(given + ": 只能清理缓存目录或导出目录中的文件。");
    targets.push_back(*resolved);
  }
  std::uint64_t count = 0;
  for (const fs::path& p : targets) {
    std::error_code ec;
    struct stat st {};
    // An earlier target may have contained this one: for "a" and "a/x.mp3" inside the cache,
    // removing "a" takes both, and the count is 1. A folder counts as one, whatever it held.
    if (::lstat(p.c_str(), &st) != 0) continue;  // vanished meanwhile
    if (S_ISDIR(st.st_mode))
      fs::remove_all(p, ec);
    else
      fs::remove(p, ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    // Stops at the first failure; entries removed before it stay removed.
    if (ec) return std::unexpected(p.string() + ": " + ec.message());
    ++count;
  }
  return DesktopCommandOutcome{true, "已清理 " + std::to_string(count) + " 个缓存文件。"};
}

// The comparison is exact, so a type with parameters, such as "audio/ogg; codecs=opus", gives
// "bin".
std::string audio_extension(std::string_view mime_type) {
  if (mime_type == "audio/mpeg" || mime_type == "audio/mp3") return "mp3";
  if (mime_type == "audio/wav" || mime_type == "audio/x-wav") return "wav";
  if (mime_type == "audio/ogg") return "ogg";
  return "bin";
}

std::string audio_stem(std::string_view track_id) {
  std::string out;
  // Each code point outside the kept set becomes one hyphen, whatever its byte length. Dots and
  // slashes are replaced too, so "../x" becomes "---x" and then "x", a plain file name within the
  // audio folder.
  base::utf8::for_each_code_point(track_id, [&](char32_t c, std::size_t, std::size_t) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += keep ? static_cast<char>(c) : '-';
  });
  std::size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "audio-track";
  std::size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

Result<DesktopAudioCacheResult> desktop_cache_audio_asset(const std::string& cache_path, const std::string& track_id,
                                                          const std::string& audio_base64,
                                                          const std::string& mime_type) {
  (void)cache_path;  // the stored cache folder is the only place written
  auto state = load_shell_state();
  if (!state) return std::unexpected(state.error());
  fs::path folder = fs::path(state->storage.cache_path) / "audio";
  if (auto made = make_folders(folder); !made) return std::unexpected(made.error());
  // Decoded before the file is named or written, so bad input leaves no file, though the folder
  // has already been made.
  auto bytes = base::base64_decode(audio_base64);
  if (!bytes) return std::unexpected("Invalid Base64: " + std::string("the audio is not standard padded Base64"));
  fs::path file = folder / (audio_stem(track_id) + "." + audio_extension(mime_type));
  if (auto w = base::write_file_atomic(file, *bytes, 0600); !w) return std::unexpected(w.error());
  // The size is that of the decoded audio: the four characters "AAAA" count as 3 bytes. The path
  // is made valid UTF-8 for the answer, while the file was written under its real name.
  return DesktopAudioCacheResult{base::utf8::replace_invalid(file.string()), bytes->size(), mime_type};
}

}  // namespace zelto::settings
