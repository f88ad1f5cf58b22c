// The version query: the machine confirms builds up to versionQueryBuild, and
// only the build number is modelled.
#include "platform/platform.h"
#include "scenario/scenario.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_calls.h"

namespace {

constexpr DWORD kVerEqual = 1;
constexpr DWORD kVerGreater = 2;
constexpr DWORD kVerGreaterEqual = 3;
constexpr DWORD kVerLess = 4;
constexpr DWORD kVerLessEqual = 5;
constexpr unsigned kBuildNumberBit = 2;  // VER_BUILDNUMBER is 1 << 2

// Each type bit owns three bits of the condition mask, in bit order.
DWORD ConditionFor(ULONGLONG mask, unsigned typeBit) {
  // Example: typeBit 2 reads bits 6 to 8, so VerSetConditionMask(0, VER_BUILDNUMBER,
  // VER_GREATER_EQUAL) yields 3 here.
  return static_cast<DWORD>((mask >> (3 * typeBit)) & 7);
}

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  if (TypeMask == 0) return ConditionMask;
  // Only the low eight type bits are handled. Each set bit has its three-bit field cleared before
  // the new condition is written, so a later call replaces an earlier condition for that type.
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((TypeMask & (1u << bit)) == 0) continue;
    ConditionMask &= ~(ULONGLONG{7} << (3 * bit));
    ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (3 * bit);
  }
  return ConditionMask;
}

namespace sim::windows {

BOOL VerifyVersion(System& system, LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                   DWORDLONG dwlConditionMask) {
  BOOL result = FALSE;
  DWORD error = ERROR_SUCCESS;
  DWORD build = 0;
  // The order of checks decides the error: a bad structure size gives ERROR_INVALID_PARAMETER
  // before a zero mask or type is considered.
  if (lpVersionInformation == nullptr ||
      lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    error = ERROR_INVALID_PARAMETER;
  } else if (dwTypeMask == 0 || dwlConditionMask == 0) {
    error = ERROR_BAD_ARGUMENTS;
  } else if (dwTypeMask != VER_BUILDNUMBER) {
    system.validations().Record(
        "VerifyVersionInfoW: only VER_BUILDNUMBER is modelled on this machine");
    error = ERROR_BAD_ARGUMENTS;
  } else {
    build = lpVersionInformation->dwBuildNumber;
    // The build comes from versionQueryBuild, a scenario field apart from the registry value.
    const std::uint32_t actual = system.scenario().windows.versionQueryBuild;
    bool confirmed = false;
    switch (ConditionFor(dwlConditionMask, kBuildNumberBit)) {
      case kVerEqual:
        confirmed = actual == build;
        break;
      case kVerGreater:
        confirmed = actual > build;
        break;
      case kVerGreaterEqual:
        confirmed = actual >= build;
        break;
      case kVerLess:
        confirmed = actual < build;
        break;
      case kVerLessEqual:
        confirmed = actual <= build;
        break;
      // A build field of 0, 6 or 7 is refused, as when the mask set conditions only for other
      // types.
      default:
        error = ERROR_BAD_ARGUMENTS;
        break;
    }
    if (error == ERROR_SUCCESS) {
      result = confirmed ? TRUE : FALSE;
      if (!confirmed) error = ERROR_OLD_WIN_VERSION;
    }
  }
  // The last error is set only on failure, so a confirmed check leaves the earlier code in place.
  if (error != ERROR_SUCCESS) system.lastError().Set(error);
  if (system.trace().Enabled()) {
    system.trace().Emit("VerifyVersionInfoW", {{"build", build}, {"result", result != FALSE}});
  }
  return result;
}

}  // namespace sim::windows
