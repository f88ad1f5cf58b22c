// The one registry key the program reads, with the size rules of
// RegQueryValueExW.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "scenario/scenario.h"
#include "scenario/wide_text.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_calls.h"
#include "sim/windows/windows_internal.h"

namespace sim::windows {
namespace {

// OpenRegistryKey compares the subkey to this path without regard to case, and only under
// HKEY_LOCAL_MACHINE.
constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// This is the only value name QueryValue answers. Any other name, in any open key, gets
// ERROR_FILE_NOT_FOUND.
constexpr const char* kBuildValue = "CurrentBuildNumber";

// An HKEY here is the address of a SimRegistryKey record. A handle counts only while it matches a
// record that is still open, so a closed key's handle or any other pointer yields nullptr.
SimRegistryKey* OpenKey(System& system, HKEY key) {
  for (const auto& record : system.registry.keys) {
    if (record.get() == key && record->open) return record.get();
  }
  return nullptr;
}

// The predefined roots are fixed constants, not record addresses. This range lets open and close
// tell them apart from an unknown handle.
bool IsPredefined(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000006u;
}

// Makes the stored value one character longer, as a writer updating it
// between a reader's two queries would.
void Grow(RegistryValue& value) {
  // Example: the bytes '7',0,0,0 end in a zero character, so they become '7',0,'0',0,0,0 ("70",
  // still terminated). The unterminated '7',0 simply gets '0',0 appended.
  const bool terminated = value.bytes.size() >= 2 && value.bytes[value.bytes.size() - 1] == 0 &&
                          value.bytes[value.bytes.size() - 2] == 0;
  const std::uint8_t digit[2] = {'0', 0};
  value.bytes.insert(terminated ? value.bytes.end() - 2 : value.bytes.end(), digit, digit + 2);
}

// size receives the byte count reported to the caller, for the trace. It is left untouched when
// the call fails before a size is known.
LSTATUS QueryValue(System& system, HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, nlohmann::json* size) {
  // The handle is checked first, so an unknown handle gets ERROR_INVALID_HANDLE even when other
  // arguments are also bad.
  if (OpenKey(system, hKey) == nullptr) return ERROR_INVALID_HANDLE;
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::optional<RegistryValue>& stored = system.registry.buildNumber;
  // A scenario without a build number makes the value absent, which gives the same error as a
  // wrong name.
  if (!EqualsNoCase(Utf16ToUtf8(WideView(lpValueName)), kBuildValue) || !stored) {
    return ERROR_FILE_NOT_FOUND;
  }
  const auto needed = static_cast<DWORD>(stored->bytes.size());
  if (lpType != nullptr) *lpType = stored->type;
  // In a size-only query the size is reported first, then the value may grow. A reader whose next
  // call uses that size then gets ERROR_MORE_DATA.
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = needed;
    *size = needed;
    if (system.scenario().windows.registryGrowsBetweenQueries) Grow(*stored);
    return ERROR_SUCCESS;
  }
  // On ERROR_MORE_DATA, *lpcbData still receives the needed size and nothing is copied. For
  // example, a 6-byte value and a 4-byte buffer give ERROR_MORE_DATA with *lpcbData set to 6.
  const DWORD given = *lpcbData;
  *lpcbData = needed;
  *size = needed;
  if (given < needed) return ERROR_MORE_DATA;
  if (needed != 0) std::memcpy(lpData, stored->bytes.data(), needed);
  return ERROR_SUCCESS;
}

}  // namespace

void RegistryReportHeld(System& system) {
  Trace& trace = system.trace();
  if (!trace.Enabled()) return;
  for (const auto& key : system.registry.keys) {
    if (key->open) {
      trace.Emit("held", {{"kind", "handle"}, {"what", "registry key HKLM\\" + key->path}});
    }
  }
}

LSTATUS OpenRegistryKey(System& system, HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  const std::string subKey = Utf16ToUtf8(WideView(lpSubKey));
  LSTATUS result = ERROR_SUCCESS;
  if (phkResult == nullptr) {
    result = ERROR_INVALID_PARAMETER;
  } else if (hKey != HKEY_LOCAL_MACHINE) {
    // Other predefined roots, and keys this machine opened, lack the subkey, so they give
    // ERROR_FILE_NOT_FOUND. Anything else is an invalid handle.
    result = IsPredefined(hKey) || OpenKey(system, hKey) != nullptr ? ERROR_FILE_NOT_FOUND
                                                                    : ERROR_INVALID_HANDLE;
  } else if (!EqualsNoCase(subKey, kVersionKey) || !system.scenario().windows.registryKeyPresent) {
    result = ERROR_FILE_NOT_FOUND;
  }
  // Each success makes a new record, even for a key already open.
  if (result == ERROR_SUCCESS) {
    auto key = std::make_unique<SimRegistryKey>();
    key->path = subKey;
    key->open = true;
    *phkResult = key.get();
    system.registry.keys.push_back(std::move(key));
  } else if (phkResult != nullptr) {
    *phkResult = nullptr;
  }
  if (system.trace().Enabled()) {
    system.trace().Emit("RegOpenKeyExW", {{"key", subKey}, {"result", result}});
  }
  return result;
}

LSTATUS QueryRegistryValue(System& system, HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                           LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // This stays null in the trace when QueryValue returns before setting it.
  nlohmann::json size = nullptr;
  const LSTATUS result =
      QueryValue(system, hKey, lpValueName, lpReserved, lpType, lpData, lpcbData, &size);
  if (system.trace().Enabled()) {
    system.trace().Emit("RegQueryValueExW", {{"value", Utf16ToUtf8(WideView(lpValueName))},
                                             {"buffer", lpData != nullptr},
                                             {"size", size},
                                             {"result", result}});
  }
  return result;
}

LSTATUS CloseRegistryKey(System& system, HKEY hKey) {
  LSTATUS result = ERROR_SUCCESS;
  // Closing only marks the record closed, so a second close of the same handle finds no open
  // record and gets ERROR_INVALID_HANDLE. Predefined roots close with success.
  if (SimRegistryKey* key = OpenKey(system, hKey)) {
    key->open = false;
  } else if (!IsPredefined(hKey)) {
    result = ERROR_INVALID_HANDLE;
  }
  if (system.trace().Enabled()) system.trace().Emit("RegCloseKey", {{"result", result}});
  return result;
}

}  // namespace sim::windows
