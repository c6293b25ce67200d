#include "corpus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/hash.h"

namespace fs = std::filesystem;

namespace ptest {

namespace {
struct Entry {
  std::string source, package, version, path, sha256;
};

std::vector<Entry> manifest() {
  std::vector<Entry> out;
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/vellith-packages/corpus.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Entry e;
    s >> e.source >> e.package >> e.version >> e.path >> e.sha256;
    out.push_back(e);
  }
  return out;
}
}  // namespace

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
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[1 << 16];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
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

bool have_program(const std::string& name) { return run({"sh", "-c", "command -v \"$0\"", name}).status == 0; }

std::string probe_path() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

std::expected<fs::path, std::string> corpus_file(const std::string& suffix) {
  for (const auto& e : manifest()) {
    if (!e.path.ends_with(suffix)) continue;
    fs::path root = fs::path(ZELTO_SOURCE_DIR) / ".cache" / "corpus" / "vellith-packages" / "files" / e.package;
    fs::path file = root / e.path;
    if (!fs::exists(file)) {
      fs::path dl = root.string() + ".download";
      fs::remove_all(dl);
      fs::create_directories(dl);
      fs::create_directories(root);
      if (e.source == "deb") {
        auto got = run({"sh", "-c", "cd \"$0\" && apt-get download \"$1\"", dl.string(), e.package + "=" + e.version});
        if (got.status != 0) return std::unexpected("apt-get download " + e.package + " failed");
        for (const auto& f : fs::directory_iterator(dl))
          if (f.path().extension() == ".deb" && run({"dpkg", "-x", f.path().string(), root.string()}).status != 0)
            return std::unexpected("dpkg -x failed for " + e.package);
      } else {
        auto got = run({"sh", "-c", "cd \"$0\" && npm pack --silent \"$1\"", dl.string(), e.package + "@" + e.version});
        if (got.status != 0) return std::unexpected("npm pack " + e.package + " failed");
        for (const auto& f : fs::directory_iterator(dl))
          if (f.path().extension() == ".tgz" &&
              run({"tar", "-xzf", f.path().string(), "-C", root.string(), "--strip-components=1"}).status != 0)
            return std::unexpected("tar failed for " + e.package);
      }
      fs::remove_all(dl);
    }
    auto digest = base::sha256_file_hex(file);
    if (!digest || *digest != e.sha256) return std::unexpected(file.string() + " does not have the recorded digest");
    return file;
  }
  return std::unexpected("no manifest entry for " + suffix);
}

}  // namespace ptest
