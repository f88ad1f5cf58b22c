// LocalAlloc and LocalFree, counted so that the end of a run shows what the
// program did not free, and the critical sections' bookkeeping.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_calls.h"
#include "sim/windows/windows_internal.h"

namespace sim::windows {
namespace {

// Fresh blocks without LMEM_ZEROINIT are filled with this, so that a program
// that relies on zeroed memory it did not ask for shows it.
constexpr unsigned char kUninitialisedFill = 0xCD;

// Bytes after each block: UTF-16 "9999999" and a terminator, so that a string
// read past its block's end reads digits, and a build number parsed from it
// comes out wrong under any build, not only under a sanitizer.
constexpr unsigned char kGuard[] = {'9', 0, '9', 0, '9', 0, '9', 0, '9', 0, '9', 0, '9', 0, 0, 0};

struct CriticalSectionState {
  bool initialised = false;
  std::uint32_t depth = 0;
};

// Critical sections live in the program's memory, not the machine's: a lock
// the program initialised stays initialised across machines, as the program's
// own statics do in a process that runs several.
std::unordered_map<const CRITICAL_SECTION*, CriticalSectionState>& Sections() {
  static std::unordered_map<const CRITICAL_SECTION*, CriticalSectionState> sections;
  return sections;
}

// The state of an initialised critical section; null, with the fault recorded
// against call, for one that is not.
CriticalSectionState* Initialised(Validations& validations, const CRITICAL_SECTION* section,
                                  const char* call) {
  auto it = Sections().find(section);
  if (it == Sections().end() || !it->second.initialised) {
    validations.Record(std::string(call) + " of a critical section that is not initialised");
    return nullptr;
  }
  return &it->second;
}

}  // namespace

void MemoryReportHeld(System& system) {
  Trace& trace = system.trace();
  if (!trace.Enabled()) return;
  std::map<std::uint64_t, std::size_t> bySerial;
  for (const auto& [pointer, block] : system.localBlocks) bySerial[block.serial] = block.size;
  for (const auto& [serial, size] : bySerial) {
    trace.Emit("held", {{"kind", "localAlloc"},
                        {"what", "LocalAlloc block #" + std::to_string(serial + 1) + " of " +
                                     std::to_string(size) + " bytes"}});
  }
}

void FreeLocalBlocks(System& system) {
  for (auto& [pointer, block] : system.localBlocks) std::free(pointer);
  system.localBlocks.clear();
}

HLOCAL AllocLocal(System& system, UINT uFlags, SIZE_T uBytes) {
  if (system.ForcedFailure("LocalAlloc")) {
    system.lastError().Set(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T bytes = uBytes == 0 ? 1 : uBytes;
  if (bytes > SIZE_MAX - sizeof kGuard) {
    system.lastError().Set(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(bytes + sizeof kGuard));
  if (block == nullptr) {
    system.lastError().Set(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memset(block, (uFlags & LMEM_ZEROINIT) != 0 ? 0 : kUninitialisedFill, bytes);
  std::memcpy(block + bytes, kGuard, sizeof kGuard);
  system.localBlocks[block] = LocalBlock{system.nextLocalSerial++, uBytes};
  return block;
}

HLOCAL FreeLocal(System& system, HLOCAL hMem) {
  if (hMem == nullptr) return nullptr;
  auto it = system.localBlocks.find(hMem);
  if (it == system.localBlocks.end()) {
    // A block that is not ours, or one freed already: Windows fails the call;
    // the real heap may corrupt itself first.
    system.validations().Record(
        "LocalFree of a block that LocalAlloc did not hand out or that was freed");
    system.lastError().Set(ERROR_INVALID_HANDLE);
    return hMem;
  }
  const std::size_t bytes = it->second.size == 0 ? 1 : it->second.size;
  if (std::memcmp(static_cast<unsigned char*>(hMem) + bytes, kGuard, sizeof kGuard) != 0) {
    system.validations().Record("LocalFree of a block written past its end (LocalAlloc block #" +
                                std::to_string(it->second.serial + 1) + " of " +
                                std::to_string(it->second.size) + " bytes)");
  }
  std::free(hMem);
  system.localBlocks.erase(it);
  return nullptr;
}

void InitializeSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection) {
  if (lpCriticalSection == nullptr) {
    validations.Record("InitializeCriticalSection of a null critical section");
    return;
  }
  *lpCriticalSection = CRITICAL_SECTION{nullptr, -1, 0, nullptr, nullptr, 0};
  Sections()[lpCriticalSection] = CriticalSectionState{true, 0};
}

void EnterSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection) {
  auto* state = Initialised(validations, lpCriticalSection, "EnterCriticalSection");
  if (state == nullptr) return;
  ++state->depth;
  lpCriticalSection->recursionCount = static_cast<LONG>(state->depth);
}

void LeaveSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection) {
  auto* state = Initialised(validations, lpCriticalSection, "LeaveCriticalSection");
  if (state == nullptr) return;
  if (state->depth == 0) {
    validations.Record("LeaveCriticalSection without a matching EnterCriticalSection");
    return;
  }
  --state->depth;
  lpCriticalSection->recursionCount = static_cast<LONG>(state->depth);
}

void DeleteSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection) {
  auto* state = Initialised(validations, lpCriticalSection, "DeleteCriticalSection");
  if (state == nullptr) return;
  if (state->depth != 0) {
    validations.Record("DeleteCriticalSection of a critical section that is still entered");
  }
  Sections().erase(lpCriticalSection);
}

}  // namespace sim::windows
