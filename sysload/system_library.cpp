/*
 * Loads a named DLL only from the system directory, never by the default search.
 * LoadSystemLibraryW refuses empty names and names with a path separator, primes the cached build
 * number, then calls LoadFromSystemDirectory. That function decides once, by a version check
 * against kSearchFlagBuild, whether to pass LOAD_LIBRARY_SEARCH_SYSTEM32 or to build a full path
 * with MakeSystemDirectoryPath. Before the load it runs PreloadSystemDependencies, which loads a
 * fixed list of system DLLs once per process, unless the image is mfpmp. IsWindowsBuildAtLeast
 * falls back to reading CurrentBuildNumber through Advapi32 exports resolved on first use;
 * ReadRegistryValue sizes the buffer with a first query.
 */
#include "sysload/system_library.h"

#include <cstring>

namespace {

constexpr DWORD kEntryBuildGate = 14308;
constexpr DWORD kSearchFlagBuild = 9200;
constexpr DWORD kOlderSystemMarker = 7600;
constexpr DWORD kMaskWithoutSystem32 = 0x1708;
constexpr DWORD kFullSearchMask = 0x1F08;

constexpr int kDependencyCount = 6;
const WCHAR* const kDependencies[kDependencyCount] = {
    DM_WIDE("msasn1.dll"), DM_WIDE("cryptnet.dll"), DM_WIDE("drvstore.dll"),
    DM_WIDE("devobj.dll"), DM_WIDE("wldp.dll"),     DM_WIDE("cryptbase.dll"),
};

using RegOpenKeyExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using RegQueryValueExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using RegCloseKeyFn = LSTATUS(WINAPI*)(HKEY);

// Process-wide caches: filled on first need, never released.
DWORD cachedBuildNumber = 0;
// This is 0 until the first LoadFromSystemDirectory. After that it holds kSearchFlagBuild or
// kOlderSystemMarker, which only chooses between the two load paths.
DWORD systemLoadBuild = 0;
// It starts TRUE, so an mfpmp image, which skips the preload, still passes.
BOOL preloadResult = TRUE;
// A non-null entry means a preload already ran, and its stored result is reused. If a preload
// failed before any module loaded, every entry stays null and the next call tries again.
HMODULE dependencyModules[kDependencyCount] = {};
HMODULE advapiModule = nullptr;
RegOpenKeyExWFn regOpenKeyExW = nullptr;
RegQueryValueExWFn regQueryValueExW = nullptr;
RegCloseKeyFn regCloseKey = nullptr;

template <class Fn>
Fn ResolveExport(HMODULE module, const char* name) {
  // GetProcAddress hands out a generic function pointer; the export's real
  // type is known by name.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool VersionQueryConfirms(DWORD build) {
  const ULONGLONG mask = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL);
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  info.dwBuildNumber = build;
  return VerifyVersionInfoW(&info, VER_BUILDNUMBER, mask) != 0;
}

bool EnsureAdvapi() {
  // Advapi32 is loaded through LoadFromSystemDirectory, so it goes through the same preload.
  if (advapiModule == nullptr) advapiModule = LoadFromSystemDirectory(DM_WIDE("Advapi32.dll"), 0);
  return advapiModule != nullptr;
}

size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool ImageIsMfpmp() {
  char image[MAX_PATH];
  std::memset(image, 0, sizeof image);
  const DWORD length = GetModuleFileNameA(nullptr, image, MAX_PATH);
  // The path must be at least as long as "\mfpmp.exe" (10), yet only its
  // first 7 characters, "\mfpmp.", are compared: any extension is exempt.
  if (length == 0 || length < 10) return false;
  const char* last = std::strrchr(image, '\\');
  // Without any backslash the whole path is compared, so a bare "mfpmp.exe" never matches the
  // leading backslash.
  const char* from = last != nullptr ? last : image;
  return std::strncmp(from, "\\mfpmp.exe", 7) == 0;
}

}  // namespace

HMODULE LoadSystemLibraryW(LPCWSTR name, DWORD flags) {
  SetLastError(0);
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (LPCWSTR p = name; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/') {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return nullptr;
    }
  }
  // Evaluated for its effect: it reads and caches the build number. With
  // LOAD_LIBRARY_SEARCH_SYSTEM32 in flags the answer changes nothing below.
  (void)IsWindowsBuildAtLeast(kEntryBuildGate);
  return LoadFromSystemDirectory(name, flags);
}

HMODULE LoadFromSystemDirectory(LPCWSTR name, DWORD flags) {
  flags &= ~kMaskWithoutSystem32;
  if (systemLoadBuild == 0) {
    systemLoadBuild =
        VersionQueryConfirms(kSearchFlagBuild) ? kSearchFlagBuild : kOlderSystemMarker;
  }
  // useFullPath is true only for kOlderSystemMarker, that is, when the version query did not
  // confirm kSearchFlagBuild.
  const bool useFullPath = systemLoadBuild < kSearchFlagBuild;
  if (!PreloadSystemDependencies(useFullPath)) return nullptr;

  if (!useFullPath) return LoadLibraryExW(name, nullptr, flags | LOAD_LIBRARY_SEARCH_SYSTEM32);

  // Below 9200 the search flags may not exist: form the path ourselves. When
  // no path can be formed the load fails rather than fall back to the bare
  // name, whose default search would find a copy beside the program first.
  flags &= ~kFullSearchMask;
  LPWSTR path = MakeSystemDirectoryPath(name);
  if (path == nullptr) return nullptr;
  HMODULE module = LoadLibraryExW(path, nullptr, flags);
  // LocalFree may change the last error, so the load's error is saved and restored around it.
  const DWORD error = GetLastError();
  LocalFree(path);
  SetLastError(error);
  return module;
}

bool PreloadSystemDependencies(bool useFullPath) {
  if (ImageIsMfpmp()) return preloadResult != 0;
  for (HMODULE held : dependencyModules) {
    if (held != nullptr) return preloadResult != 0;
  }
  // The result is held FALSE while the loads run, so a failure leaves FALSE cached.
  preloadResult = FALSE;
  LPWSTR paths[kDependencyCount] = {};
  bool allPassed = true;
  // Example: with useFullPath false, each DLL loads by bare name with
  // LOAD_LIBRARY_SEARCH_SYSTEM32. A missing one (ERROR_MOD_NOT_FOUND) is tolerated, and any other
  // failure stops the loop.
  for (int i = 0; i < kDependencyCount; ++i) {
    LPCWSTR target = kDependencies[i];
    DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (useFullPath) {
      paths[i] = MakeSystemDirectoryPath(kDependencies[i]);
      if (paths[i] == nullptr) {
        // No path to pass: counts as failed, like a refused load.
        allPassed = false;
        break;
      }
      target = paths[i];
      flags = 0;
    }
    dependencyModules[i] = LoadLibraryExW(target, nullptr, flags);
    if (dependencyModules[i] == nullptr && GetLastError() != ERROR_MOD_NOT_FOUND) {
      allPassed = false;
      break;
    }
  }
  if (allPassed) preloadResult = TRUE;
  if (useFullPath) {
    const DWORD error = GetLastError();
    for (LPWSTR path : paths) {
      if (path != nullptr) LocalFree(path);
    }
    SetLastError(error);
  }
  return preloadResult != 0;
}

LPWSTR MakeSystemDirectoryPath(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  const UINT needed = GetSystemDirectoryW(nullptr, 0);
  if (needed == 0) return nullptr;
  const size_t nameLength = WideLength(name);
  auto* buffer =
      static_cast<LPWSTR>(LocalAlloc(LMEM_ZEROINIT, (nameLength + needed + 1) * sizeof(WCHAR)));
  if (buffer == nullptr) return nullptr;
  UINT length = GetSystemDirectoryW(buffer, needed);
  // A failed or grown second answer leaves no directory to build on.
  if (length == 0 || length >= needed) {
    LocalFree(buffer);
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  // Example: C:\Windows\System32 (19 characters) gets a backslash at index 19 and the name from
  // index 20.
  if (buffer[length - 1] != u'\\') buffer[length++] = u'\\';
  std::memcpy(buffer + length, name, nameLength * sizeof(WCHAR));
  return buffer;
}

bool IsWindowsBuildAtLeast(DWORD build) {
  // Once a registry number is cached, it alone answers. A version-query success caches nothing, so
  // later calls query again.
  if (cachedBuildNumber != 0) return cachedBuildNumber >= build;
  if (VersionQueryConfirms(build)) return true;

  LSTATUS status = 0;
  DWORD type = 0;
  BYTE* data = nullptr;
  if (!EnsureAdvapi()) {
    status = static_cast<LSTATUS>(GetLastError());
  } else {
    if (regOpenKeyExW == nullptr) {
      regOpenKeyExW = ResolveExport<RegOpenKeyExWFn>(advapiModule, "RegOpenKeyExW");
    }
    if (regCloseKey == nullptr) {
      regCloseKey = ResolveExport<RegCloseKeyFn>(advapiModule, "RegCloseKey");
    }
    if (regOpenKeyExW == nullptr || regCloseKey == nullptr) {
      status = static_cast<LSTATUS>(GetLastError());
    } else {
      HKEY key = nullptr;
      status = regOpenKeyExW(HKEY_LOCAL_MACHINE,
                             DM_WIDE("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), 0,
                             KEY_QUERY_VALUE, &key);
      if (status == 0) {
        status = ReadRegistryValue(key, DM_WIDE("CurrentBuildNumber"), &type, &data);
        regCloseKey(key);
      }
    }
  }
  // Only REG_SZ is parsed. Digits accumulate left to right, so "9200" gives 9, 92, 920, 9200, and
  // any non-digit resets the number to 0.
  if (status == 0 && type == REG_SZ && data != nullptr) {
    const auto* text = reinterpret_cast<const WCHAR*>(data);
    for (size_t i = 0; text[i] != 0; ++i) {
      if (text[i] < u'0' || text[i] > u'9') {
        cachedBuildNumber = 0;
        break;
      }
      cachedBuildNumber = cachedBuildNumber * 10 + static_cast<DWORD>(text[i] - u'0');
    }
  }
  if (data != nullptr) LocalFree(data);
  // If the read failed, the number is still 0 and the answer is false for any build above 0.
  return cachedBuildNumber >= build;
}

LSTATUS ReadRegistryValue(HKEY key, LPCWSTR valueName, DWORD* type, BYTE** data) {
  if (!EnsureAdvapi()) return static_cast<LSTATUS>(GetLastError());
  if (regQueryValueExW == nullptr) {
    regQueryValueExW = ResolveExport<RegQueryValueExWFn>(advapiModule, "RegQueryValueExW");
    if (regQueryValueExW == nullptr) return static_cast<LSTATUS>(GetLastError());
  }
  DWORD valueType = 0;
  DWORD size = 0;
  // The first query learns the size. The second reuses it, so a value that grew in between makes
  // the second call fail and the block is freed.
  LSTATUS status = regQueryValueExW(key, valueName, nullptr, &valueType, nullptr, &size);
  if (status != 0) return status;
  // A zero-size value returns success and leaves *data untouched.
  if (size == 0) return 0;
  DWORD extra = 0;
  // Extra zero bytes terminate string data stored without a terminator: 2 bytes for one UTF-16
  // zero, 4 for a multi-string's double zero.
  if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) extra = 2;
  if (valueType == REG_MULTI_SZ) extra = 4;
  // Whole UTF-16 characters, so odd-length string data still ends in a whole
  // zero character inside the block.
  const SIZE_T rounded = (static_cast<SIZE_T>(size) + 1) & ~static_cast<SIZE_T>(1);
  *data = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, rounded + extra));
  if (*data == nullptr) return static_cast<LSTATUS>(GetLastError());
  status = regQueryValueExW(key, valueName, nullptr, type, *data, &size);
  if (status != 0) {
    LocalFree(*data);
    *data = nullptr;
    return status;
  }
  return 0;
}
