/*
 * Gives tests a private folder, whole-file reading and writing, and a way to run a program and
 * collect its exit code and output. A test usually makes a folder with scratch(), fills it with
 * spit(), passes it to run() for the captured streams, and removes it itself at the end.
 */
#pragma once
// Shared helpers of the paper engine tests: scratch folders and running a program.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace paper_test {

// The process id keeps parallel test processes apart. A second call with the same name in one
// process wipes the first folder.
inline std::filesystem::path scratch(const std::string& name) {
  const char* base = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path p =
      std::filesystem::path(base ? base : "/tmp") / "paper_engine" / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// A file that cannot be opened reads as "", just like an empty one.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A script or program file the owner may run.
inline void executable(const std::filesystem::path& p, const std::string& text) {
  spit(p, text);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

struct RunResult {
  // Stays -1 if the program cannot be started, and is also -1 if a signal ended it.
  int exit_code = -1;
  std::string out, err;
};

// Runs a program with an argument vector, standard streams captured through files.
inline RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  // The names are fixed, so a second run in the same folder overwrites the first run's output.
  std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  // There is no PATH search, so argv[0] has to be a path. The child inherits the environment,
  // including variables the test has set.
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace paper_test
