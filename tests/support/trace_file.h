// Reads dmsim's trace (--trace FILE: one JSON object a line) for the runners
// that check it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace systest {

// The trace's events in order; lines that are not JSON are left out and
// listed in *notJson, one a line.
inline std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& path,
                                             std::string* notJson) {
  std::vector<nlohmann::json> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      *notJson += line + "\n";
    } else {
      events.push_back(std::move(event));
    }
  }
  return events;
}

}  // namespace systest
