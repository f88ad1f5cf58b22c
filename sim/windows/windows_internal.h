// Pieces of the simulated Windows shared between its source files.
#pragma once

#include <cstdint>
#include <string>

namespace sim::windows {

class System;

inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// The parts' own end-of-machine work, for System.
void RetireModules(System& system);
void FreeLocalBlocks(System& system);
void MemoryReportHeld(System& system);
void RegistryReportHeld(System& system);

}  // namespace sim::windows
