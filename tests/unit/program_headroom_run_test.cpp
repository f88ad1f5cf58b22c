// Whole headroom runs on the default headset in virtual time: the largest
// copy count that keeps every vblank is what the scenario's numbers give,
// within one copy, in at most 12 trials, and the HEADROOM line and the JSON
// result say the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// The default scenario's numbers.
constexpr double kSubmitUs = 300.0;
constexpr double kCopyBytes = 2160.0 * 1200.0 * 4.0;  // one surface of format 90
constexpr double kCopyBytesPerUs = 100000.0;

struct HeadroomCase {
  const char* why;
  const char* mode;
  double hz;
};

// The copies that fit: the pattern's fixed time and n copies end before the
// next vblank (the loop's few microseconds of clock reads make the +-1).
double CopiesThatFit(double hz) {
  const double frameUs = 1e6 / hz;
  return std::floor((frameUs - kSubmitUs) / (kCopyBytes / kCopyBytesPerUs));
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

class HeadroomRun : public ::testing::TestWithParam<HeadroomCase> {};

TEST_P(HeadroomRun, FindsTheScenariosHeadroomAndSaysItTwice) {
  const HeadroomCase& c = GetParam();
  const fs::path json =
      fs::temp_directory_path() / ("dmcheck-headroom-" + std::to_string(::getpid()) + ".json");
  fixture::InstallForProgram("{}");
  testing::internal::CaptureStdout();
  const int code = fixture::RunProgram(
      {"dmcheck", "x", "1", "--mode", c.mode, "--headroom", "--json", json.string()});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0) << out;
  std::ifstream in(json);
  const nlohmann::json j = nlohmann::json::parse(in);
  fs::remove(json);
  const nlohmann::json& h = j["headroom"];
  ASSERT_TRUE(h.is_object()) << j.dump();

  const double copies = h["copies"].get<double>();
  EXPECT_LE(std::abs(copies - CopiesThatFit(c.hz)), 1.0) << c.why;
  EXPECT_LE(h["trials"].size(), 12u);
  EXPECT_NEAR(h["copyMs"].get<double>(), kCopyBytes / kCopyBytesPerUs / 1e3, 1e-9);

  // The HEADROOM line: its figure and share are the JSON's.
  const std::vector<std::string> result = Lines(out, "HEADROOM: ");
  ASSERT_EQ(result.size(), 1u) << out;
  double figure = 0, hz = 0, percent = 0, frame = 0;
  ASSERT_EQ(std::sscanf(result[0].c_str(),
                        "HEADROOM: %lf ms of GPU work per frame keeps every vblank at %lf Hz "
                        "(%lf %% of the %lf ms frame)",
                        &figure, &hz, &percent, &frame),
            4)
      << result[0];
  EXPECT_EQ(figure, h["gpuMsP99"].get<double>());
  EXPECT_EQ(hz, c.hz);
  EXPECT_NEAR(percent, h["fraction"].get<double>() * 100.0, 0.05);
  EXPECT_NEAR(frame, 1e3 / c.hz, 0.0005);
  // The largest passing trial's GPU time: the pattern and the copies.
  EXPECT_NEAR(figure, (kSubmitUs + copies * kCopyBytes / kCopyBytesPerUs) / 1e3, 0.0015);

  // One line a trial, in the JSON's order.
  const std::vector<std::string> trials = Lines(out, "HEADROOM trial ");
  ASSERT_EQ(trials.size(), h["trials"].size());
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const nlohmann::json& t = h["trials"][i];
    char gpu[32];
    std::snprintf(gpu, sizeof gpu, "%.3f", t["gpuMsP99"].get<double>());
    const std::string want = "HEADROOM trial " + std::to_string(i + 1) + ": " +
                             std::to_string(t["copies"].get<unsigned>()) + " copies, gpu p99 " +
                             gpu + " ms: PACING " + t["pacing"].get<std::string>();
    EXPECT_EQ(trials[i], want);
  }
  // The run's own figures are the first trial's, with no load.
  EXPECT_EQ(h["trials"][0]["copies"], 0);
  EXPECT_EQ(j["pacing"]["gpuMs"]["p99"], h["trials"][0]["gpuMsP99"]);
  EXPECT_EQ(j["verdict"], "PASS");
}

INSTANTIATE_TEST_SUITE_P(Modes, HeadroomRun,
                         ::testing::Values(HeadroomCase{"the default headset at 90 Hz", "0", 90.0},
                                           HeadroomCase{"the same headset at 120 Hz", "1", 120.0}),
                         [](const ::testing::TestParamInfo<HeadroomCase>& p) {
                           return std::string(p.param.mode == std::string("0") ? "At90Hz"
                                                                               : "At120Hz");
                         });

}  // namespace
