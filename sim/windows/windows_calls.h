// The behaviour of the simulated Windows functions that act on the machine's
// Windows: each takes the System it acts on. Their entry points, the
// functions the program calls, are in windows_entries.cpp.
#pragma once

#include "platform/platform.h"
#include "sim/validation.h"

namespace sim::windows {

class System;

// loader.cpp
HMODULE LoadModule(System& system, LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
FARPROC ModuleProc(System& system, HMODULE hModule, LPCSTR lpProcName);
BOOL FreeModule(System& system, HMODULE hLibModule);
UINT SystemDirectory(System& system, LPWSTR lpBuffer, UINT uSize);
DWORD ModuleFileName(System& system, HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// registry.cpp
LSTATUS OpenRegistryKey(System& system, HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
LSTATUS QueryRegistryValue(System& system, HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                           LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS CloseRegistryKey(System& system, HKEY hKey);

// memory.cpp: the local heap, and the critical sections (which live in the
// program's memory, not the machine's, and need only the validations).
HLOCAL AllocLocal(System& system, UINT uFlags, SIZE_T uBytes);
HLOCAL FreeLocal(System& system, HLOCAL hMem);
void InitializeSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection);
void EnterSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection);
void LeaveSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection);
void DeleteSection(Validations& validations, CRITICAL_SECTION* lpCriticalSection);

// version.cpp
BOOL VerifyVersion(System& system, LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                   DWORDLONG dwlConditionMask);

}  // namespace sim::windows
