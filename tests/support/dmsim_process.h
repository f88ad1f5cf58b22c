// Runs dmsim as a child process for the system tests (which define DMSIM_PATH
// and SOURCE_ROOT): its exit code and, as each test needs them, what it wrote
// on its standard streams. StartProgram and RunProgram do the same for another
// program (the Wine cases' helper script, python3), named by words[0].
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "text_files.h"

namespace dmsim {

// Where one of dmsim's output streams goes. File: DIR/stdout or DIR/stderr,
// read back into the result; Pipe (standard output only): the child's out.
enum class Sink { File, Null, Inherit, Pipe };

struct Options {
  std::filesystem::path dir;  // holds the File sinks
  Sink out = Sink::File;
  Sink err = Sink::File;
  bool nullStdin = false;         // else the test's own standard input
  std::string cwd = SOURCE_ROOT;  // relative paths (--image) start here; empty: the test's
  rlim_t fileSizeLimit = 0;       // > 0: RLIMIT_FSIZE on every file dmsim writes
};

struct Result {
  int exitCode = -1;    // -1 unless dmsim exited normally
  std::string out;      // with Sink::File
  std::string err;      // with Sink::File
  std::string failure;  // why dmsim did not exit normally, or could not be run
};

// A started dmsim; out is the read end of its standard output with Sink::Pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts the program words[0] with the rest of words; pid is -1 when it could
// not be.
inline Child StartProgram(std::vector<std::string> words, const Options& options) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string outPath = (options.dir / "stdout").string();
  const std::string errPath = (options.dir / "stderr").string();
  int pipeFds[2] = {-1, -1};
  if (options.out == Sink::Pipe && pipe(pipeFds) != 0) return {};

  const pid_t pid = fork();
  if (pid < 0) {
    if (pipeFds[0] >= 0) {
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    return {};
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const auto redirect = [&](Sink sink, const char* path, int fd) {
      int from = -1;
      switch (sink) {
        case Sink::Inherit:
          return true;
        case Sink::Pipe:
          from = pipeFds[1];
          break;
        case Sink::Null:
          from = open("/dev/null", O_WRONLY);
          break;
        case Sink::File:
          from = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
          break;
      }
      return from >= 0 && dup2(from, fd) >= 0;
    };
    if (!redirect(options.out, outPath.c_str(), STDOUT_FILENO) ||
        !redirect(options.err, errPath.c_str(), STDERR_FILENO)) {
      _exit(125);
    }
    if (pipeFds[0] >= 0) {
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    if (options.nullStdin) {
      const int in = open("/dev/null", O_RDONLY);
      if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(125);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    if (options.fileSizeLimit > 0) {
      const rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Starts dmsim with args; pid is -1 when it could not be.
inline Child Start(const std::vector<std::string>& args, const Options& options) {
  std::vector<std::string> words = {DMSIM_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return StartProgram(std::move(words), options);
}

// Runs the program words[0] to its end.
inline Result RunProgram(const std::vector<std::string>& words, const Options& options) {
  Result result;
  const Child child = StartProgram(words, options);
  if (child.pid < 0) {
    result.failure = "fork failed";
    return result;
  }
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) {
    result.failure = "waitpid failed";
    return result;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.failure = std::filesystem::path(words.at(0)).filename().string() +
                     " was killed by signal " + std::to_string(WTERMSIG(status));
  }
  if (options.out == Sink::File) result.out = systest::ReadAll(options.dir / "stdout");
  if (options.err == Sink::File) result.err = systest::ReadAll(options.dir / "stderr");
  return result;
}

// Runs dmsim with args to its end.
inline Result Run(const std::vector<std::string>& args, const Options& options) {
  std::vector<std::string> words = {DMSIM_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram(words, options);
}

}  // namespace dmsim
