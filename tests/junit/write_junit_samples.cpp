// Writes each report of the samples' table to DIR/FILE, for the schema test
// to validate with xmllint. Usage: write_junit_samples DIR
#include <cstdio>
#include <string>

#include "app/junit_report.h"
#include "junit_samples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_junit_samples DIR\n");
    return 2;
  }
  for (const junit_samples::Sample& sample : junit_samples::Samples()) {
    const std::string path = std::string(argv[1]) + "/" + sample.file;
    const std::string text = FormatJunitReport(sample.report);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr &&
                         std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                         std::fclose(file) == 0;
    if (!written) {
      std::fprintf(stderr, "write_junit_samples: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
