/*
 * Walks a workspace folder, tests whether it can be written, reads titles and front matter from
 * text, and replaces files in it. The walk keeps its own stack of folders and puts what it cannot
 * take into a second list, so trouble below the root does not end it. Three of the text functions
 * share one loop: cut at a line feed, drop a carriage return before it, stop after the last piece.
 * No state is kept between calls.
 */
#include "workspace/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/files.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;

std::string os_error(const std::string& path, int code) { return path + ": " + std::strerror(code); }

// Tested before the entry's type, so a plain file with one of these names is left out too, and
// none of them is reported as skipped.
bool skipped_name(std::string_view name) { return name == ".git" || name == kProgramFolder || name == "node_modules"; }

// Compares relative paths component by component, each component by its bytes, so "a/b.md"
// sorts before "a-b.md".
bool component_less(std::string_view a, std::string_view b) {
  while (true) {
    auto ea = a.find('/');
    auto eb = b.find('/');
    std::string_view ca = a.substr(0, ea), cb = b.substr(0, eb);
    if (int c = ca.compare(cb); c != 0) return c < 0;
    // With "a" against "a/b.md" the first components are equal and only the left side has run out,
    // so the shorter path sorts first. Equal paths run out together and give false, as a strict
    // ordering needs.
    if (ea == std::string_view::npos || eb == std::string_view::npos) return ea == std::string_view::npos && eb != ea;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

// A folder waiting to be listed. It is opened by name against its parent's descriptor, so a rename
// higher up does not send the walk elsewhere.
struct Pending {
  std::shared_ptr<base::UniqueFd> parent;  // kept open while children wait on the stack
  std::string name;                        // entry name inside the parent
  std::string relative;                    // path below the root, "/" separated
};

}  // namespace

std::string io_error_text(const std::filesystem::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

std::expected<WalkResult, std::string> walk_workspace_dir(const fs::path& root) {
  WalkResult out;
  std::vector<std::string> files;
  std::vector<Pending> stack;
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::unexpected(os_error(root.string(), errno));
  auto root_holder = std::make_shared<base::UniqueFd>(root_fd);
  stack.push_back({root_holder, "", ""});
  bool first = true;
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    int fd;
    if (first) {
      // The directory stream will own and close this descriptor, so it gets a duplicate and the
      // holder keeps its own.
      fd = ::dup(p.parent->get());
    } else {
      // Never through a link: a folder swapped for a link after the listing is refused here.
      fd = ::openat(p.parent->get(), p.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int code = errno;
      if (first) return std::unexpected(os_error(root.string(), code));
      out.skipped.push_back({p.relative, std::strerror(code)});
      continue;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      // Read before close, which may set errno itself.
      int code = errno;
      ::close(fd);
      if (first) return std::unexpected(os_error(root.string(), code));
      out.skipped.push_back({p.relative, std::strerror(code)});
      continue;
    }
    first = false;
    // closedir takes the stream's descriptor with it, so the subfolders found below share this
    // duplicate; it closes when the last of them is done.
    auto self = std::make_shared<base::UniqueFd>(::dup(::dirfd(dir)));
    while (true) {
      // readdir answers null both at the end and on an error, so errno is cleared first to tell
      // them apart. Entries read before an error are kept.
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) out.skipped.push_back({p.relative, std::strerror(errno)});
        break;
      }
      std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      std::string name = base::utf8::replace_invalid(raw);
      if (skipped_name(name)) continue;
      std::string relative = p.relative.empty() ? name : p.relative + "/" + name;
      unsigned char type = e->d_type;
      // Some file systems leave the type out; the entry is then looked up without following a
      // link. DT_FIFO stands in for whatever is neither folder, file nor link, which leads to the
      // last branch.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          out.skipped.push_back({relative, std::strerror(errno)});
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_LNK) {
        out.skipped.push_back({relative, "symbolic link"});
      } else if (type == DT_DIR) {
        // The raw bytes go on the stack because openat needs the name exactly as stored, while the
        // relative path carries the cleaned text.
        stack.push_back({self, std::string(raw), relative});
      } else if (type == DT_REG) {
        files.push_back(std::move(relative));
      } else {
        out.skipped.push_back({relative, "not a regular file"});
      }
    }
    ::closedir(dir);
  }
  // readdir promises no order and the stack takes the last folder found first, so the sort is what
  // makes the result repeatable.
  std::stable_sort(files.begin(), files.end(), component_less);
  out.files.reserve(files.size());
  for (const auto& f : files) out.files.push_back(root / f);
  return out;
}

// The root is tested before anything is created, so that create_directories does not bring a
// missing root into being. A program folder that cannot be made is an error text, not a state.
std::expected<std::string, std::string> check_workspace_writable(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::string(kMissing);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("workspace root must be a directory"));
  fs::path folder = root / kProgramFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error_text(folder, ec));
  fs::path probe = folder / ".write-check";
  // O_NOFOLLOW makes a link at the probe's name count as not writable instead of writing to where
  // it points.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::string(kNotWritable);
  bool ok = ::write(fd, "ok", 2) == 2;
  // close can report a failure that write did not, so both must succeed; it stands first in the
  // test so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  ::unlink(probe.c_str());
  if (!ok) return std::string(kNotWritable);
  return std::string(kAvailable);
}

std::optional<std::string> first_heading_title(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (line.starts_with("# ")) {
      auto t = base::trim_unicode_space(line.substr(2));
      // An empty heading ends the search; a later "# Title" is not tried.
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  if (!text.starts_with("---\n")) return std::nullopt;
  std::string_view rest = text.substr(4);
  // For "---\ntitle: A\n---\nBody" the rest starts at "title", the close is found at 8, the block
  // is "title: A" and what follows is "\nBody", line feed included. Both views point into the
  // caller's text and live no longer than it does.
  auto close = rest.find("\n---");
  // "..." only as a whole line, so prose opening with an ellipsis does not end the block.
  for (auto dots = rest.find("\n..."); dots != std::string_view::npos && dots < close;
       dots = rest.find("\n...", dots + 1)) {
    std::string_view tail = rest.substr(dots + 4);
    if (tail.empty() || tail.starts_with('\n') || tail.starts_with("\r\n")) {
      close = dots;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  return FrontMatterSplit{rest.substr(0, close), rest.substr(close + 4)};
}

// Reads flat "key: value" lines, not full YAML; a line without a colon or with an empty key is
// passed over. Without a block only the title is filled.
ParsedFrontMatter parse_front_matter(std::string_view text) {
  ParsedFrontMatter out;
  std::optional<std::string_view> block;
  if (auto split = split_front_matter(text)) block = split->block;
  if (!block) {
    out.title = first_heading_title(text);
    return out;
  }
  base::json::Object map;
  std::string_view b = *block;
  std::size_t pos = 0;
  while (pos <= b.size()) {
    auto end = b.find('\n', pos);
    std::string_view line = b.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    // The first colon splits, so "time: 10:30" gives the value "10:30".
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto key = base::trim_unicode_space(line.substr(0, colon));
      if (!key.empty()) {
        auto value = base::trim_unicode_space(line.substr(colon + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
        while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
        map.set(key, base::json::Value(std::string(value)));
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  map.sort_by_key();
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto* v = map.find(key)) return v->as_string();
    return std::nullopt;
  };
  // A key that is found wins over its fallback. These reads must come before the map is moved into
  // the result.
  out.title = text_of("title");
  if (!out.title) out.title = first_heading_title(text);
  out.source_url = text_of("source_url");
  if (!out.source_url) out.source_url = text_of("sourceUrl");
  out.zelto_id = text_of("zelto_id");
  if (!out.zelto_id) out.zelto_id = text_of("zeltoId");
  out.front_matter = base::json::Value(std::move(map));
  return out;
}

std::string normalize_extracted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    std::string cleaned(line);
    // Done before trimming, so a line made only of NULs counts as blank and is dropped.
    std::replace(cleaned.begin(), cleaned.end(), '\0', ' ');
    auto t = base::trim_unicode_space(cleaned);
    if (!t.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(t);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

// The target's folder must exist already; only the program folder is created here. A failure
// before the rename leaves the target as it was and removes the temporary file.
std::expected<void, std::string> write_below_root(const fs::path& root, std::string_view relative,
                                                  std::string_view data) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(io_error_text(root, ec));
  // Normalised before the test, so "a/../../b" is seen as "../b" and refused, while "a/../b"
  // becomes "b".
  fs::path rel = fs::path(relative).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
    return std::unexpected(std::string("path escapes workspace"));
  fs::path folder = fs::canonical(real_root / rel.parent_path(), ec);
  if (ec) return std::unexpected(io_error_text(real_root / rel.parent_path(), ec));
  // Compared by component, not as text, so the root "/x/a" does not accept "/x/ab". Both paths are
  // resolved, which also refuses a subfolder linking out of the root.
  auto r = real_root.begin();
  auto f = folder.begin();
  for (; r != real_root.end(); ++r, ++f)
    if (f == folder.end() || *r != *f) return std::unexpected(std::string("path escapes workspace"));
  fs::path target = folder / rel.filename();
  // Stays zeroed when the target does not exist; the choice of mode further down relies on that.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(target.string() + ": not a regular file");
  fs::path tmp_dir = real_root / kProgramFolder;
  fs::create_directories(tmp_dir, ec);
  if (ec) return std::unexpected(io_error_text(tmp_dir, ec));
  // mkostemp writes the final name into this string, so the later rename and unlink calls name the
  // real file.
  std::string tmp = (tmp_dir / ".write-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(tmp + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(target.string() + ": " + std::strerror(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file for its owner only, so the mode is set here: that of the file
  // replaced, or 0644 for a new one. fsync precedes the rename so that a crash does not leave the
  // new name on missing bytes.
  if (::fchmod(fd, S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(target.string() + ": " + std::strerror(code));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(target.string() + ": " + std::strerror(code));
  }
  return {};
}

std::string normalize_root_text(std::string_view root) {
  // " /x// " becomes "/x".
  std::string s(base::trim_unicode_space(root));
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Links in the existing part are resolved, so two spellings of one folder give one key; if that
// fails, the key rests on the text alone.
std::string canonical_root_key(std::string_view root) {
  fs::path p(normalize_root_text(root));
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = p.lexically_normal();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace zelto::workspace
