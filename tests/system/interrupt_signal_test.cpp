// Ctrl-C in real time: a SIGINT sent to dmsim reaches the program as the
// console's Ctrl-C. An endless run then ends cleanly with its result. Only
// lines and the exit code are asserted: the figures and the verdict depend on
// the host's scheduler.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dmsim_process.h"

namespace {

namespace fs = std::filesystem;

// A small mode at 1000 Hz (chosen by --mode 0: its score is too low), so that
// the first progress line (300 frames) comes within a fraction of a second.
const char kScenario[] =
    R"({"driver": {"displays": [{"modes": [{"width": 64, "height": 32,
                                            "refresh": [1000000, 1000], "format": 22}]}]}})";

// Reads until text contains what (true) or the stream ends or time runs out.
bool ReadUntil(int fd, const std::string& what, std::string* text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (what.empty() || text->find(what) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return what.empty();
    text->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RealTimeCtrlC, SigintEndsAnEndlessRunWithItsResult) {
  const fs::path dir = fs::temp_directory_path() / ("dmcheck-sigint-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path scenario = dir / "small.json";
  std::ofstream(scenario) << kScenario;
  const fs::path errPath = dir / "stderr";

  dmsim::Options options;
  options.dir = dir;
  options.out = dmsim::Sink::Pipe;
  options.cwd = "";
  const dmsim::Child child = dmsim::Start(
      {"--real-time", "--scenario", scenario.string(), "--", "x", "inf", "--mode", "0"}, options);
  ASSERT_GT(child.pid, 0);
  std::string out;
  // The first progress line: the loop runs and has caught Ctrl-C.
  const bool running = ReadUntil(child.out, "\n  t=", &out, 60000);
  if (running) kill(child.pid, SIGINT);
  const bool ended = ReadUntil(child.out, "", &out, 60000);
  if (!running || !ended) kill(child.pid, SIGKILL);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  ASSERT_TRUE(running) << "no progress line; output:\n" << out;
  ASSERT_TRUE(ended) << "the run did not end after SIGINT; output:\n" << out;

  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal; output:\n" << out;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 3].rfind("PRESENT RESULT: ", 0), 0u) << out;
  EXPECT_EQ(lines[n - 2], "display released") << out;
  EXPECT_EQ(lines[n - 1].rfind("VERDICT: ", 0), 0u) << out;
  std::ifstream err(errPath);
  const std::string errText((std::istreambuf_iterator<char>(err)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(errText, "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
