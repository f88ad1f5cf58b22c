// The program's option scan over a list of words, as a command line gives
// them (the words stay alive until the next call).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/options.h"

namespace fixture {

inline RunOptions Scan(std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : keep) argv.push_back(w.data());
  return ScanOptions(static_cast<int>(argv.size()), argv.data());
}

}  // namespace fixture
