// The references in docs/ against dmsim itself: the scenario reference holds
// exactly what `dmsim --scenario-keys` prints, and the trace reference names
// every event and field that runs write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/text_files.h"

namespace {

namespace fs = std::filesystem;

// dmsim's standard output, run in the source root.
std::string DmsimOutput(const std::string& args) {
  // SOURCE_ROOT and DMSIM_PATH are string-literal macros joined at compile time; args is pasted
  // unquoted into a shell command, and standard error is discarded, so only standard output is
  // returned.
  const std::string command = "cd " SOURCE_ROOT " && " DMSIM_PATH " " + args + " 2>/dev/null";
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  // A failed popen yields empty output, which the scenario-keys test rejects with its
  // ASSERT_FALSE.
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // dmsim's exit status is dropped; callers judge only by what it printed.
  pclose(pipe);
  return out;
}

TEST(ReferenceDocs, ScenarioReferenceHoldsEveryKeyDmsimReads) {
  const std::string doc = systest::ReadAll(fs::path(SOURCE_ROOT) / "docs/scenario.md");
  const std::string begin = "<!-- dmsim --scenario-keys -->\n";
  const std::string end = "<!-- end of dmsim --scenario-keys -->";
  const std::size_t from = doc.find(begin);
  const std::size_t to = doc.find(end);
  ASSERT_NE(from, std::string::npos) << "docs/scenario.md lacks the line " << begin;
  ASSERT_NE(to, std::string::npos) << "docs/scenario.md lacks the line " << end;
  // The text strictly between the two markers. The begin marker includes its newline, so the
  // listed keys start on the line after it.
  const std::string listed = doc.substr(from + begin.size(), to - from - begin.size());
  const std::string keys = DmsimOutput("--scenario-keys");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(listed, keys) << "docs/scenario.md's table of keys differs from dmsim --scenario-keys;"
                             " replace it with that output and describe the new keys above it";
}

TEST(ReferenceDocs, TraceReferenceNamesEveryEventAndField) {
  const std::string doc = systest::ReadAll(fs::path(SOURCE_ROOT) / "docs/trace.md");
  char pattern[] = "/tmp/dmcheck-docs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path trace = fs::path(pattern) / "t.jsonl";
  std::set<std::string> calls;
  std::set<std::string> fields;
  // The stutter mix flips late and stalls; Windows 7 reads the registry; the
  // plain run leaves held things.
  for (const std::string args :
       {"--scenario scenarios/stutter-mix.json", "--scenario scenarios/windows7.json", ""}) {
    // All three runs write the same trace path, each replacing the last, so every file is read
    // right after its run and the sets accumulate across runs.
    DmsimOutput(args + " --trace " + trace.string() + " -- --no-force-dsc 2");
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      // The throwing parse makes a malformed trace line fail the test.
      const nlohmann::json event = nlohmann::json::parse(line);
      calls.insert(event.at("call").get<std::string>());
      for (auto it = event.begin(); it != event.end(); ++it) fields.insert(it.key());
    }
  }
  fs::remove_all(pattern);
  // Confirms the runs actually produced these events, so the doc check below cannot pass on a
  // narrower set.
  for (const char* expected : {"flip", "stall", "present", "held", "driver", "Release"}) {
    EXPECT_TRUE(calls.count(expected)) << "the runs wrote no " << expected << " event";
  }
  for (const std::string& call : calls) {
    // An event must appear as a table cell such as "| `flip` |". A field only needs to appear
    // somewhere in backticks.
    EXPECT_NE(doc.find("| `" + call + "` |"), std::string::npos) << "event " << call;
  }
  for (const std::string& field : fields) {
    EXPECT_NE(doc.find("`" + field + "`"), std::string::npos) << "field " << field;
  }
}

}  // namespace
