// The entry points of the simulated Windows: the functions the program calls,
// each passing its arguments to the behaviour (windows_calls.h) on the running
// machine's parts.
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/windows/sim_windows_state.h"
#include "sim/windows/windows_calls.h"

namespace {

// Each call looks up the current machine anew, so the entry points act on whichever machine is
// running at that moment.
sim::windows::System& Running() { return sim::CurrentMachine().windows(); }

// Critical-section calls need only the validations, not the Windows part of the machine.
sim::Validations& Validations() { return sim::CurrentMachine().validations; }

}  // namespace

// The last error is held by the current machine rather than in this file.
void SetLastError(DWORD dwErrCode) { sim::CurrentMachine().lastError.Set(dwErrCode); }

DWORD GetLastError() { return sim::CurrentMachine().lastError.code; }

// hFile and dwFlags pass to the loader unchanged.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return sim::windows::LoadModule(Running(), lpLibFileName, hFile, dwFlags);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  return sim::windows::ModuleProc(Running(), hModule, lpProcName);
}

BOOL FreeLibrary(HMODULE hLibModule) { return sim::windows::FreeModule(Running(), hLibModule); }

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return sim::windows::SystemDirectory(Running(), lpBuffer, uSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return sim::windows::ModuleFileName(Running(), hModule, lpFilename, nSize);
}

// The reserved options and the access mask are dropped unnamed, so the simulated open never sees
// them.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return sim::windows::OpenRegistryKey(Running(), hKey, lpSubKey, phkResult);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  return sim::windows::QueryRegistryValue(Running(), hKey, lpValueName, lpReserved, lpType, lpData,
                                          lpcbData);
}

LSTATUS RegCloseKey(HKEY hKey) { return sim::windows::CloseRegistryKey(Running(), hKey); }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return sim::windows::AllocLocal(Running(), uFlags, uBytes);
}

HLOCAL LocalFree(HLOCAL hMem) {
  // Freeing nothing needs no machine.
  if (hMem == nullptr) return nullptr;
  // Any other value goes to FreeLocal on the running machine, including one this machine never
  // handed out.
  return sim::windows::FreeLocal(Running(), hMem);
}

void InitializeCriticalSection(CRITICAL_SECTION* lpCriticalSection) {
  sim::windows::InitializeSection(Validations(), lpCriticalSection);
}

void EnterCriticalSection(CRITICAL_SECTION* lpCriticalSection) {
  sim::windows::EnterSection(Validations(), lpCriticalSection);
}

void LeaveCriticalSection(CRITICAL_SECTION* lpCriticalSection) {
  sim::windows::LeaveSection(Validations(), lpCriticalSection);
}

void DeleteCriticalSection(CRITICAL_SECTION* lpCriticalSection) {
  sim::windows::DeleteSection(Validations(), lpCriticalSection);
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                        DWORDLONG dwlConditionMask) {
  // Only the build-number check is modelled; other type masks are refused by VerifyVersion.
  return sim::windows::VerifyVersion(Running(), lpVersionInformation, dwTypeMask, dwlConditionMask);
}
