// Test support: real files that a script fetches at test time (from Debian packages into the
// git-ignored cache), and the output of peer tools run as shell lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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

// The rows of a comma-separated text as peer tools write it: double quotes around a field, a
// doubled quote within one, CR LF or LF line ends.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        field += ch;
      }
      continue;
    }
    if (ch == '"') {
      quoted = true;
      any = true;
    } else if (ch == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (ch == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else if (ch != '\r') {
      field += ch;
      any = true;
    }
  }
  if (!field.empty() || any) rows.back().push_back(std::move(field));
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Two number texts of the same value: a peer writing up to 20 significant digits against the
// shortest round-trip text.
inline bool same_number(const std::string& a, const std::string& b) {
  double x = 0, y = 0;
  auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  if (ra.ec != std::errc() || rb.ec != std::errc() || ra.ptr != a.data() + a.size() || rb.ptr != b.data() + b.size())
    return false;
  return x == y || std::abs(x - y) <= 1e-15 * std::max(std::abs(x), std::abs(y));
}

}  // namespace vellith::test
