// Test support: real files that a script fetches at test time (from Debian packages into the
// git-ignored cache), and the output of peer tools run as shell lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vellith::test {

// The standard output of a shell line; empty when it cannot be started.
inline std::string shell_output(const std::string& line) {
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs a peer tool with an argument vector (found on PATH); true when it exits with 0.
inline bool run_program(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder a fetch script prints, without its line end; empty when the files could not be had
// (the script prints nothing then, and the tests that need them skip).
inline std::string fetched_folder(const std::string& script) {
  std::string d = shell_output("sh '" + script + "' 2>/dev/null");
  while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
  return d;
}

// The text layer's corpus (Debian documentation PDFs), fetched once per process.
inline const std::string& pdf_corpus_dir() {
  static const std::string dir = fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-pdf/fetch_corpus.sh");
  return dir;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How often each white-space separated word occurs: texts compared with a peer tool's without
// regard to line breaks and layout.
inline std::map<std::string, size_t> words_of(const std::string& text) {
  std::map<std::string, size_t> m;
  std::istringstream in(text);
  std::string w;
  while (in >> w) ++m[w];
  return m;
}

}  // namespace vellith::test
