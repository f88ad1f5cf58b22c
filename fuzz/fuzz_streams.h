// Standard output and standard error of one run of the program's code, kept in
// files so that a target can check what was printed. The two files are made
// once per process and emptied for each run: a run per input must stay cheap.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"

namespace fuzz {

inline int NewStreamFile() {
  char name[] = "/tmp/fuzz_stream.XXXXXX";
  const int fd = mkstemp(name);
  FUZZ_CHECK(fd >= 0);
  unlink(name);
  return fd;
}

inline std::string ReadStreamFile(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(size), '\0');
  FUZZ_CHECK(pread(fd, text.data(), text.size(), 0) == size);
  return text;
}

// Captures both streams from construction until Restore() (or destruction),
// then puts the originals back.
class Streams {
 public:
  Streams() {
    static const int outFd = NewStreamFile();
    static const int errFd = NewStreamFile();
    // The program's streams are unbuffered; so are they here, for code that is
    // called without the program's own start-up.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = outFd;
    err_ = errFd;
    for (const int fd : {out_, err_}) {
      FUZZ_CHECK(ftruncate(fd, 0) == 0);
      FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    }
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
  }
  ~Streams() { Restore(); }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  void Restore() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }
  std::string Out() const { return ReadStreamFile(out_); }
  std::string Err() const { return ReadStreamFile(err_); }

 private:
  int out_ = -1;
  int err_ = -1;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

}  // namespace fuzz
