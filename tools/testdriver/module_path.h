// Paths of files in a module's folder, for the test driver and its runner.
#pragma once

#include <string>

#include "platform/win/win_platform.h"

namespace testdriver {

// The path of fileName in the folder of module (null: the program's own), as
// long as the path is; fileName alone if the module's path cannot be had.
inline std::wstring BesideModule(HMODULE module, const wchar_t* fileName) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fileName;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    // Cut short: try again with room for a longer path.
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + fileName;
}

}  // namespace testdriver
