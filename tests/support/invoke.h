// Test support: one command through the real `zelto_invoke` program (permission table,
// dispatcher, argument decoding, the subsystem behind it), with the data folder pointed into a
// test's own folder. HOME, XDG_DATA_HOME and APPDATA never reach the host's own folders.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto::testing {

struct InvokeOutcome {
  int exit_code = -1;
  std::string out, err;  // without their trailing line breaks
};

// Runs `program command args` with HOME and XDG_DATA_HOME set to `data` (so the library is
// `data/Zeltoria/...`). Each entry of `env` is "NAME=value" to set or a bare "NAME" to clear, after
// the data folder is set. Standard output and error go to files in `data` and are read back.
inline InvokeOutcome invoke_program(const std::string& program, const std::filesystem::path& data,
                                    const std::string& command, const std::string& args,
                                    const std::vector<std::string>& env = {}) {
  auto out_path = data / ".invoke-stdout.txt";
  auto err_path = data / ".invoke-stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::unsetenv("APPDATA");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("HOME", data.c_str(), 1);
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const char* argv[] = {program.c_str(), command.c_str(), args.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  InvokeOutcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  o.out = slurp(out_path);
  o.err = slurp(err_path);
  std::error_code ec;
  std::filesystem::remove(out_path, ec);
  std::filesystem::remove(err_path, ec);
  return o;
}

#ifdef ZELTO_INVOKE_PATH
// The build's own zelto_invoke (its path is given to the test binaries that link this).
inline InvokeOutcome invoke(const std::filesystem::path& data, const std::string& command, const std::string& args,
                            const std::vector<std::string>& env = {}) {
  return invoke_program(ZELTO_INVOKE_PATH, data, command, args, env);
}
#endif

}  // namespace zelto::testing
