// Pieces of the simulated Windows shared between its source files and the
// scenario reader.
#pragma once

#include <cstdint>
#include <string>

namespace sim::windows {

class System;

inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// Whether two paths name one file as the loader sees them: case folded, either
// separator, "." and ".." resolved.
bool SamePath(const std::string& a, const std::string& b);

// The parts' own end-of-machine work, for System.
void RetireModules(System& system);
void FreeLocalBlocks(System& system);
void MemoryReportHeld(System& system);
void RegistryReportHeld(System& system);

}  // namespace sim::windows
