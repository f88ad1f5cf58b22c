// Small helpers the system tests share for the files dmsim reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace systest {

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// text with every {tmp} replaced by tmp.
inline std::string ExpandTmp(std::string text, const std::string& tmp) {
  for (std::size_t at = text.find("{tmp}"); at != std::string::npos; at = text.find("{tmp}", at)) {
    text.replace(at, 5, tmp);
    at += tmp.size();
  }
  return text;
}

}  // namespace systest
