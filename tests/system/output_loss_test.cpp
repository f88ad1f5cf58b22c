// dmsim's own outputs (the trace, the captures) arrive whole or are reported:
// one line naming the file and the reason, exit 74, and no empty or half
// file left behind. A full file system is made by a file-size limit on the
// child, which holds for root as well.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/dmsim_process.h"
#include "../support/text_files.h"

namespace {

namespace fs = std::filesystem;

struct LossCase {
  const char* name;
  std::vector<std::string> args;  // {tmp}: the case's own directory
  rlim_t limitBytes;              // 0: none
  int exitCode;
  const char* stderrText;           // whole, after {tmp}
  std::vector<const char*> absent;  // files that must not exist afterwards
  const char* wholeTrace;           // a trace that must hold only whole lines, or null
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class OutputLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(OutputLoss, IsReportedOnceAndLeavesNoPartialFile) {
  const LossCase& c = GetParam();
  char pattern[] = "/tmp/dmcheck-loss-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string tmp = pattern;
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(systest::ExpandTmp(arg, tmp));
  // Standard error goes to {tmp}/stderr, under the case's file-size limit.
  dmsim::Options options;
  options.dir = tmp;
  options.out = dmsim::Sink::Null;
  options.cwd = "";
  options.fileSizeLimit = c.limitBytes;
  const dmsim::Result run = dmsim::Run(args, options);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(run.err, systest::ExpandTmp(c.stderrText, tmp));
  for (const char* file : c.absent) {
    EXPECT_FALSE(fs::exists(systest::ExpandTmp(file, tmp))) << file;
  }
  if (c.wholeTrace != nullptr) {
    const std::string trace = systest::ReadAll(systest::ExpandTmp(c.wholeTrace, tmp));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
    if (entry.is_regular_file() && entry.path().filename() != "stderr") {
      EXPECT_GT(entry.file_size(), 0u) << entry.path();
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
  fs::remove_all(tmp);
}

const std::vector<std::string> kRun = {"--", "--no-force-dsc", "0.05"};

std::vector<std::string> With(std::vector<std::string> options) {
  options.insert(options.end(), kRun.begin(), kRun.end());
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputLoss,
    ::testing::Values(
        LossCase{"trace_on_a_full_device",
                 With({"--trace", "/dev/full"}),
                 0,
                 74,
                 "dmsim: /dev/full: cannot write the trace: No space left on device\n",
                 {},
                 nullptr},
        LossCase{"trace_beyond_the_file_size_limit",
                 With({"--trace", "{tmp}/t.jsonl"}),
                 4000,
                 74,
                 "dmsim: {tmp}/t.jsonl: cannot write the trace: File too large\n",
                 {},
                 "{tmp}/t.jsonl"},
        LossCase{"capture_cut_half_way",
                 With({"--capture", "{tmp}/c", "--capture-frames", "1"}),
                 4000,
                 74,
                 "dmsim: {tmp}/c/frame-1.png: cannot write the capture: File too large\n",
                 {"{tmp}/c/frame-1.png", "{tmp}/c/frame-1.png.tmp"},
                 nullptr},
        // A vblank's capture is a capture like a frame's: whole or not at all.
        LossCase{"vblank_capture_cut_half_way",
                 With({"--capture", "{tmp}/c", "--capture-vblanks", "1:1"}),
                 4000,
                 74,
                 "dmsim: {tmp}/c/vblank-000001.png: cannot write the capture: File too large\n",
                 {"{tmp}/c/vblank-000001.png", "{tmp}/c/vblank-000001.png.tmp"},
                 nullptr},
        // Each lost output has its own line, in the order lost; --strict
        // changes nothing.
        LossCase{"trace_and_capture_with_strict",
                 With({"--strict", "--trace", "{tmp}/t.jsonl", "--capture", "{tmp}/c",
                       "--capture-frames", "0"}),
                 4000,
                 74,
                 "dmsim: {tmp}/t.jsonl: cannot write the trace: File too large\n"
                 "dmsim: {tmp}/c/frame-0.png: cannot write the capture: File too large\n",
                 {"{tmp}/c/frame-0.png"},
                 "{tmp}/t.jsonl"},
        // A folder that exists but takes no file is refused before the run,
        // as one that cannot be created is.
        LossCase{"capture_folder_that_takes_no_file",
                 With({"--capture", "/proc/self"}),
                 0,
                 64,
                 "dmsim: /proc/self: cannot write in the capture directory: No such file or "
                 "directory\n",
                 {},
                 nullptr},
        LossCase{"capture_folder_under_a_file",
                 With({"--capture", "{tmp}/stderr/c"}),
                 0,
                 64,
                 "dmsim: {tmp}/stderr/c: cannot create the capture directory: Not a directory\n",
                 {},
                 nullptr}),
    [](const ::testing::TestParamInfo<LossCase>& p) { return std::string(p.param.name); });

}  // namespace
