/*
 * Reduces Windows-style paths to a single spelling, so that text comparison alone, with case
 * folded, decides whether two paths name one file.
 */
#include "scenario/paths.h"

#include <vector>

#include "scenario/wide_text.h"

namespace sim::windows {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Canonical(const std::string& path) {
  std::string prefix;
  std::size_t start = 0;
  // Two leading separators keep a "\\" prefix and one keeps "\"; either separator character
  // counts.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    prefix = "\\\\";
    start = 2;
  } else if (!path.empty() && IsSeparator(path[0])) {
    prefix = "\\";
    start = 1;
  }
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      // Never above the drive or share.
      if (parts.size() > 1 || (parts.size() == 1 && !prefix.empty())) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  // "C:/a/./b/../c//d" gives the parts C:, a, c, d and then "C:\a\c\d".
  for (std::size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      flush();
    } else {
      part += path[i];
    }
  }
  flush();
  std::string out = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '\\';
    out += parts[i];
  }
  return out;
}

bool SamePath(const std::string& a, const std::string& b) {
  // Both sides are made canonical first, so "C:\X\..\y.dll" matches "c:/Y.DLL".
  return EqualsNoCase(Canonical(a), Canonical(b));
}

}  // namespace sim::windows
