// Pieces of the simulated Windows shared between its source files and the
// scenario reader.
#pragma once

#include <cstdint>
#include <string>

namespace sim::windows {

inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// Whether two paths name one file as the loader sees them: case folded, either
// separator, "." and ".." resolved.
bool SamePath(const std::string& a, const std::string& b);

void LoaderReset();
void MemoryReset();
void MemoryReportHeld();
void RegistryReset();
void RegistryReportHeld();

}  // namespace sim::windows
