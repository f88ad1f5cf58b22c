// File paths as the simulated loader compares them: text alone, so that the
// scenario reader, which refuses two entries for one file, needs no loader.
#pragma once

#include <string>

namespace sim::windows {

bool IsSeparator(char c);

// One spelling per file: backslashes, no "." or ".." or doubled separators.
std::string Canonical(const std::string& path);

// Whether two paths name one file as the loader sees them: case folded, either
// separator, "." and ".." resolved.
bool SamePath(const std::string& a, const std::string& b);

}  // namespace sim::windows
