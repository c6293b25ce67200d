/*
 * Supplies tests with real package files and with helpers for comparing a reader's text against
 * another program's. A file is looked up by path suffix in a manifest, fetched through external
 * tools if it is not cached, and handed out only when its digest matches. The process runner
 * underlies both the fetching and the check for installed programs. For comparison, text is split
 * into words, the longest common subsequence of two word lists is counted, and that count is
 * turned into a share of the peer's words.
 */
#include "corpus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/hash.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace ptest {

namespace {
struct Entry {
  std::string source, package, version, path, sha256;
};

// Reads the manifest afresh on each call. A manifest that cannot be opened gives an empty list,
// which corpus_file reports as a missing entry.
std::vector<Entry> manifest() {
  std::vector<Entry> out;
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/vellith-packages/corpus.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Entry e;
    // Fields are separated by whitespace, so none may contain a space; a short line leaves its
    // remaining fields empty.
    s >> e.source >> e.package >> e.version >> e.path >> e.sha256;
    out.push_back(e);
  }
  return out;
}
}  // namespace

// Forks, then drains both pipes in the parent until each reaches its end, and only then collects
// the exit status. Waiting first could hang, since a child that fills a pipe blocks until someone
// reads it.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  RunResult r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // Set after the fork, so the variables reach the child and leave the test process's own
    // environment alone.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process. A program
    // that cannot be started therefore reports 127.
    _exit(127);
  }
  // The parent must drop its write ends, or the pipes would never report end of file and the loop
  // below would not finish.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[1 << 16];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // A closed pipe may report POLLHUP without POLLIN; it still has to be read so that the zero
      // result closes it.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        // poll ignores negative descriptors, so the finished pipe keeps its slot and the other
        // stays matched to its sink.
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The name travels as the shell's $0 instead of being pasted into the command, so spaces or quotes
// in it are not interpreted.
bool have_program(const std::string& name) { return run({"sh", "-c", "command -v \"$0\"", name}).status == 0; }

std::string probe_path() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

namespace {

// Fetches one package into `root`. Several test processes may ask for the same package at once
// (ctest -j), so each downloads and unpacks into folders of its own and moves the result into
// place in one rename; a process that loses the race keeps the winner's copy.
std::expected<void, std::string> fetch_package(const Entry& e, const fs::path& root) {
  const std::string own = "." + std::to_string(::getpid());
  // Both folders sit beside root, on the same file system, which the final rename needs.
  const fs::path dl = root.string() + ".download" + own;
  const fs::path stage = root.string() + ".stage" + own;
  std::error_code ec;
  // Process ids are reused, so folders left by an earlier run may carry the same name.
  fs::remove_all(dl, ec);
  fs::remove_all(stage, ec);
  fs::create_directories(dl, ec);
  fs::create_directories(stage, ec);
  if (ec) return std::unexpected("cannot make " + dl.string() + ": " + ec.message());
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(dl, ignored);
    fs::remove_all(stage, ignored);
  };
  std::vector<fs::path> fetched;
  if (e.source == "deb") {
    // apt-get download writes to the current folder, hence the cd; paths and versions are passed
    // as arguments, not as shell text.
    auto got = run({"sh", "-c", "cd \"$0\" && apt-get download \"$1\"", dl.string(), e.package + "=" + e.version});
    // The comma runs the cleanup first and then returns the error on its right.
    if (got.status != 0) return cleanup(), std::unexpected("apt-get download " + e.package + " failed");
  } else {
    auto got = run({"sh", "-c", "cd \"$0\" && npm pack --silent \"$1\"", dl.string(), e.package + "@" + e.version});
    if (got.status != 0) return cleanup(), std::unexpected("npm pack " + e.package + " failed");
  }
  for (fs::directory_iterator it(dl, ec), end; !ec && it != end; it.increment(ec)) fetched.push_back(it->path());
  for (const auto& f : fetched) {
    if (e.source == "deb" && f.extension() == ".deb" && run({"dpkg", "-x", f.string(), stage.string()}).status != 0)
      return cleanup(), std::unexpected("dpkg -x failed for " + e.package);
    // npm archives wrap their content in one top folder; stripping it makes the manifest's paths
    // start at the package root.
    if (e.source != "deb" && f.extension() == ".tgz" &&
        run({"tar", "-xzf", f.string(), "-C", stage.string(), "--strip-components=1"}).status != 0)
      return cleanup(), std::unexpected("tar failed for " + e.package);
  }
  fs::create_directories(root.parent_path(), ec);
  // The error is not examined here, because corpus_file checks afterwards that the wanted file
  // exists, whichever process supplied it.
  fs::rename(stage, root, ec);  // fails when another process put its copy there first
  cleanup();
  return {};
}

}  // namespace

// The first manifest entry whose path ends with the suffix wins, so suffixes should be specific
// enough to match one file.
std::expected<fs::path, std::string> corpus_file(const std::string& suffix) {
  for (const auto& e : manifest()) {
    if (!e.path.ends_with(suffix)) continue;
    fs::path root = fs::path(ZELTO_SOURCE_DIR) / ".cache" / "corpus" / "vellith-packages" / "files" / e.package;
    fs::path file = root / e.path;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      // An empty folder left by an older run is replaced by the rename; a full one is another
      // process's finished copy and stays.
      if (auto got = fetch_package(e, root); !got) return std::unexpected(got.error());
      if (!fs::exists(file, ec)) return std::unexpected(file.string() + " is not in the fetched package");
    }
    // Checked on each call, for cached files too. The cache folder is named by package without its
    // version, so the digest is what ties a file to its manifest line.
    auto digest = base::sha256_file_hex(file);
    if (!digest || *digest != e.sha256) return std::unexpected(file.string() + " does not have the recorded digest");
    return file;
  }
  return std::unexpected("no manifest entry for " + suffix);
}

std::vector<std::string> letter_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t off, size_t len) {
    // Below 0xC0 only ASCII letters and digits count, so punctuation and no-break spaces split
    // words: "**two** a_b" gives "two", "a", "b".
    bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0;
    if (word && !base::is_unicode_space(c)) {
      cur.append(text.substr(off, len));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      cur.clear();
    }
  });
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::size_t common_words_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // One bit per word of `a`; each word of `b` advances the row of the dynamic programme by one
  // addition and one subtraction over the mask of the places where it occurs in `a`.
  const std::size_t n = a.size(), blocks = (n + 63) / 64;
  // The keys are views into the strings of a, which outlive this local map.
  std::unordered_map<std::string_view, std::vector<std::uint64_t>> masks;
  for (std::size_t i = 0; i < n; ++i) {
    auto& m = masks[a[i]];
    if (m.empty()) m.assign(blocks, 0);
    m[i / 64] |= std::uint64_t(1) << (i % 64);
  }
  // A zero bit at i means the common subsequence grows by one at word i. For a = {x, y} and b =
  // {y}, the mask is binary 10; the sum leaves bit 1 clear, as does the difference, so one zero
  // remains and the result is 1.
  std::vector<std::uint64_t> v(blocks, ~std::uint64_t(0));
  for (const auto& x : b) {
    auto it = masks.find(x);
    // A word absent from a has an empty mask and would leave the row as it is.
    if (it == masks.end()) continue;
    std::uint64_t carry = 0, borrow = 0;
    for (std::size_t w = 0; w < blocks; ++w) {
      const std::uint64_t cur = v[w], u = cur & it->second[w];
      const std::uint64_t s1 = cur + u, s2 = s1 + carry;
      // Either addition can wrap, the second when a carry meets all ones; the carry joins the
      // 64-bit blocks into one long number.
      carry = (s1 < cur) | (s2 < s1);
      // u holds only bits that are set in cur, so subtracting it simply clears them.
      const std::uint64_t d1 = cur - u, d2 = d1 - borrow;
      borrow = (cur < u) | (d1 < borrow);
      v[w] = s2 | d2;
    }
  }
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < n; ++i) zeros += ((v[i / 64] >> (i % 64)) & 1) == 0;
  return zeros;
}

// Divides by the peer's count alone, so extra words of ours cost nothing: three of the peer's four
// words found in order give 0.75.
double word_agreement(const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
  if (peer.empty()) return 1.0;
  return static_cast<double>(common_words_in_order(ours, peer)) / static_cast<double>(peer.size());
}

fs::path scratch_folder(const std::string& prefix) {
  const char* base = std::getenv("ZELTO_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the trailing X characters in place, so it needs the string's own writable
  // buffer.
  char* made = mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

}  // namespace ptest
